#include "shell/update_checker.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "vantorel/update_check.hpp"
#include "vantorel/version.hpp"

namespace vantorel {

UpdateChecker::Platform UpdateChecker::platformFor(HttpFetch& http, MainQueue& mainQueue,
                                                   StartTimer startTimer) {
    return Platform{.http = http,
                    .mainQueue = mainQueue,
                    .startTimer = std::move(startTimer),
                    .manifestURL = kUpdateManifestURL,
                    .runningVersion = kVersion};
}

std::shared_ptr<UpdateChecker> UpdateChecker::create(AppModel& model, Platform platform) {
    return std::shared_ptr<UpdateChecker>(new UpdateChecker(model, std::move(platform)));
}

UpdateChecker::UpdateChecker(AppModel& model, Platform platform)
    : model_(model), platform_(std::move(platform)) {}

void UpdateChecker::start() {
    check();
    if (!platform_.startTimer) return;
    timer_ = platform_.startTimer(checkInterval, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->check();
    });
}

void UpdateChecker::invalidate() {
    timer_.reset();
}

void UpdateChecker::check() {
    HttpRequest request{.url = platform_.manifestURL,
                        .timeout = requestTimeout,
                        .headers = {{"Accept", "application/json"}},
                        .ignoreCachedData = true};
    platform_.http.get(request, [weak = weak_from_this()](HttpResponse response) {
        if (const auto self = weak.lock()) self->handle(response);
    });
}

// Runs on the fetch's thread: only the model assignments go to the main queue.
void UpdateChecker::handle(const HttpResponse& response) {
    if (!response.body || response.status != 200) return;

    UpdateCheck::Manifest manifest;
    try {
        manifest = UpdateCheck::parse(*response.body);
    } catch (const std::exception&) {
        return;  // not JSON or not a usable manifest: silent
    }
    if (!UpdateCheck::isNewer(manifest.version, platform_.runningVersion)) return;

    platform_.mainQueue.post([weak = weak_from_this(), manifest = std::move(manifest)] {
        if (const auto self = weak.lock()) self->model_.setUpdateAvailable(manifest.version);
        if (const auto self = weak.lock()) self->model_.setUpdateURL(manifest.url);
    });
}

}  // namespace vantorel
