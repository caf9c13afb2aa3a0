#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/approval_presenting.hpp"
#include "platform/pasteboard.hpp"
#include "platform/system_log.hpp"
#include "shell/app_delegate.hpp"

namespace vantorel {

class PortalEventPoster;

// The platform objects that both front ends run on, wired for the delegate: the main queue, the
// settings, the autostart entry, the Avahi advertiser, logind's wake signal, HTTPS for the update
// check, and the input backend, chosen once when they are built. Built before the delegate and
// gone after it. Needs a QCoreApplication; main thread only.
class AppServices {
  public:
    // What only the front end knows.
    struct FrontEnd {
        // The desktop's clipboard, or none. Outlives the delegate.
        Pasteboard& pasteboard;
        // The desktop's URL opener; empty: nothing is opened.
        std::function<void(const std::string& url)> openUrl;
        // The pairing prompt.
        std::function<std::shared_ptr<ApprovalPresenting>()> makeApprovalPresenter;
        // The first-launch onboarding step; empty: none.
        std::function<void()> onboarding;
        // Tells the user about a phone that took control; empty: nobody is told.
        std::function<void(const PhoneAnnouncement&)> announce{};
    };

    // Chooses the input backend and says which in `log`, which outlives the services.
    explicit AppServices(SystemLog& log);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // The delegate's platform: these services and the front end's parts. `port` is asked for
    // first (0: any port); `updateManifestURL` empty: the build's own address.
    AppDelegate::Platform platform(FrontEnd frontEnd, std::uint16_t port,
                                   const std::string& updateManifestURL);

    // Before the delegate launches: a consent given to the portal at an earlier start comes back
    // without asking.
    void resume();

    SystemLog& log() { return log_; }
    // The remote desktop portal's poster when input goes through it; otherwise null.
    const std::shared_ptr<PortalEventPoster>& portal() const;

  private:
    struct Parts;
    SystemLog& log_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace vantorel
