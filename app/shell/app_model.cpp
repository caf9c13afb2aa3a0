#include "shell/app_model.hpp"

#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/user_text.hpp"
#include "shell/error_description.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/keychain_item.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/trusted_device_codec.hpp"
#include "vantorel/unavailable_trust_store.hpp"

namespace vantorel {

namespace {

// The user-visible texts carry one "%@" for a name or a cause.
std::string fillIn(std::string_view text, std::string_view value) {
    std::string out(text);
    if (const auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace

// The observer list, shared with the observations and the pending notification, which hold it
// weakly so that either side may go first.
class AppModel::Observers {
  public:
    std::uint64_t add(std::function<void()> onChange) {
        std::lock_guard lock(mutex_);
        const auto id = ++lastId_;
        entries_.emplace(id, std::make_shared<std::function<void()>>(std::move(onChange)));
        return id;
    }

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
    }

    // True when no notification is on its way yet.
    bool markPending() {
        std::lock_guard lock(mutex_);
        return !std::exchange(pending_, true);
    }

    void notify() {
        std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> snapshot;
        {
            std::lock_guard lock(mutex_);
            pending_ = false;
            snapshot.assign(entries_.begin(), entries_.end());
        }
        // Outside the lock: an observer may add or drop observers, or change the model again.
        for (const auto& [id, onChange] : snapshot) {
            if (isRegistered(id)) (*onChange)();
        }
    }

  private:
    bool isRegistered(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return entries_.count(id) != 0;
    }

    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> entries_;
    std::uint64_t lastId_ = 0;
    bool pending_ = false;
};

AppModel::Observation::Observation(Observation&& other) noexcept
    : observers_(std::move(other.observers_)), id_(std::exchange(other.id_, 0)) {}

AppModel::Observation& AppModel::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        observers_ = std::move(other.observers_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void AppModel::Observation::reset() {
    if (const auto observers = observers_.lock()) observers->remove(id_);
    observers_.reset();
    id_ = 0;
}

AppModel::AppModel(Platform platform, bool accessibilityGranted, std::shared_ptr<TrustStore> trust)
    : platform_(std::move(platform)),
      observers_(std::make_shared<Observers>()),
      accessibilityGranted_(accessibilityGranted),
      sendClipboard_(platform_.defaults.preference(Preferences::sendMacClipboardToPhone)),
      notifyWhenPhoneConnects_(platform_.defaults.preference(Preferences::notifyWhenPhoneConnects)),
      commandKey_(platform_.defaults.preference(Preferences::commandKeyIsSuper) ? CommandKey::super
                                                                                : CommandKey::ctrl),
      unicodeEntry_(platform_.defaults.preference(Preferences::unicodeEntryForMissingCharacters)),
      trust_(std::move(trust)) {
    if (trust_) return;
    try {
        const auto root =
            platform_.keychainRoot.empty() ? KeychainItem::defaultRoot() : platform_.keychainRoot;
        trust_ =
            std::make_shared<KeychainTrustStore>(std::string(KeychainTrustStore::applicationService), root);
    } catch (const std::exception& error) {
        // No server starts without the list; the item stays as it is for the next start.
        const auto cause = describeError(error);
        platform_.log.log(fillIn("Vantorel: failed to load trusted devices: %@", cause));
        trust_ = std::make_shared<UnavailableTrustStore>();
        trustLoaded_ = false;
        serverStatus_ = ServerStatus::failed(
            UserText::fillIn(UserText::translate("AppModel", "Could not load trusted devices (%@)"), cause));
    }
}

AppModel::Observation AppModel::addObserver(std::function<void()> onChange) {
    return Observation(observers_, observers_->add(std::move(onChange)));
}

template <class T>
void AppModel::publish(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    changed();
}

void AppModel::changed() {
    if (!observers_->markPending()) return;
    platform_.mainQueue.post([observers = std::weak_ptr<Observers>(observers_)] {
        if (const auto alive = observers.lock()) alive->notify();
    });
}

void AppModel::setServerStatus(ServerStatus status) {
    publish(serverStatus_, std::move(status));
}

void AppModel::setConnectedDevice(std::optional<std::string> name) {
    publish(connectedDevice_, std::move(name));
}

void AppModel::setAccessibilityGranted(bool granted) {
    publish(accessibilityGranted_, granted);
}

void AppModel::setUpdateAvailable(std::optional<std::string> version) {
    publish(updateAvailable_, std::move(version));
}

void AppModel::setMacId(std::optional<std::string> macId) {
    publish(macId_, std::move(macId));
}

void AppModel::setSendClipboard(bool send) {
    platform_.defaults.setPreference(Preferences::sendMacClipboardToPhone, send);
    publish(sendClipboard_, send);
}

void AppModel::setAlert(std::optional<std::string> text) {
    publish(alert_, std::move(text));
}

void AppModel::setInputPaused(bool paused) {
    if (inputPaused_ == paused) return;
    publish(inputPaused_, paused);
    if (pauseInput_) pauseInput_(paused);
}

void AppModel::setClipboardAvailable(bool available) {
    if (clipboardAvailable_ == available) return;
    publish(clipboardAvailable_, available);
}

void AppModel::setNotifyWhenPhoneConnects(bool notify) {
    platform_.defaults.setPreference(Preferences::notifyWhenPhoneConnects, notify);
    publish(notifyWhenPhoneConnects_, notify);
}

void AppModel::setUnicodeEntry(bool on) {
    platform_.defaults.setPreference(Preferences::unicodeEntryForMissingCharacters, on);
    publish(unicodeEntry_, on);
}

void AppModel::setUnicodeEntryOffered(bool offered) {
    publish(unicodeEntryOffered_, offered);
}

void AppModel::setCommandKey(CommandKey key) {
    platform_.defaults.setPreference(Preferences::commandKeyIsSuper, key == CommandKey::super);
    publish(commandKey_, key);
}

std::filesystem::path AppModel::setAsideTrustedDevices() {
    if (trustLoaded_) return {};
    const auto root = platform_.keychainRoot.empty() ? KeychainItem::defaultRoot() : platform_.keychainRoot;
    const auto item = root / KeychainTrustStore::applicationService / KeychainTrustStore::account;

    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    auto kept = item;
    kept += std::string(".unreadable-") + stamp;
    for (int n = 2; std::filesystem::exists(kept); ++n) {
        kept = item;
        kept += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(item, kept);
    std::shared_ptr<TrustStore> fresh;
    try {
        fresh =
            std::make_shared<KeychainTrustStore>(std::string(KeychainTrustStore::applicationService), root);
    } catch (...) {
        // Put back as it was: the user may still want to repair it by hand.
        std::error_code ignored;
        std::filesystem::rename(kept, item, ignored);
        throw;
    }
    trust_ = std::move(fresh);
    trustLoaded_ = true;
    platform_.log.log("Vantorel: set the unreadable trusted devices aside as " + kept.string() +
                      "; starting with no trusted phones");
    publish(serverStatus_, ServerStatus::starting());
    if (onTrustReplaced_) onTrustReplaced_();
    return kept;
}

void AppModel::setLastPairedDevice(std::string name) {
    lastPairedDevice_ = std::move(name);
    ++pairings_;
    changed();
}

IconState AppModel::iconState() const {
    if (!accessibilityGranted_ || serverStatus_.isFailed()) return IconState::warning;
    if (connectedDevice_) return IconState::connected;
    return IconState::idle;
}

void AppModel::setLoginItem(bool enabled) {
    std::optional<std::string> error;
    try {
        if (enabled) {
            platform_.loginItems.registerItem();
        } else {
            platform_.loginItems.unregisterItem();
        }
    } catch (const LoginItemError& failure) {
        error =
            UserText::fillIn(UserText::translate("AppModel", "Login item failed: %@"), failure.description());
    } catch (const std::exception& failure) {
        error = UserText::fillIn(UserText::translate("AppModel", "Login item failed: %@"), failure.what());
    }
    // The menu shortens it; the log keeps it whole.
    if (error) platform_.log.log("Vantorel: " + *error);
    publish(loginItemError_, std::move(error));
    publish(loginItemEnabled_, platform_.loginItems.isEnabled());
}

void AppModel::setUpLoginItemIfNeeded() {
    // A program run from its build folder leaves the first start to the installed one.
    if (platform_.defaults.boolValue(Preferences::didSetUpLoginItem.key) != true &&
        platform_.loginItems.isInstalledProgram()) {
        // Stored first: a registration that fails is reported, not retried at every launch.
        platform_.defaults.setPreference(Preferences::didSetUpLoginItem, true);
        setLoginItem(true);
        if (loginItemEnabled_) {
            // Said once: the key above keeps this from happening again.
            platform_.log.log(
                "Vantorel: added to the programs started at login; \"Launch at Login\" in "
                "the menu switches it off");
        }
    } else {
        publish(loginItemEnabled_, platform_.loginItems.isEnabled());
    }
}

void AppModel::openAccessibilitySettings() {
    if (platform_.openUrl) platform_.openUrl(std::string(inputAccessHelpUrl));
}

bool AppModel::didShowOnboarding() const {
    return platform_.defaults.preference(Preferences::didShowOnboarding);
}

void AppModel::setDidShowOnboarding() {
    platform_.defaults.setPreference(Preferences::didShowOnboarding, true);
}

}  // namespace vantorel
