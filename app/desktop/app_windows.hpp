#pragma once

#include <string_view>

#include "desktop/pairing_window.hpp"
#include "desktop/window_coordinator.hpp"
#include "shell/app_model.hpp"

namespace vantorel {

// The application's three windows, each opened at most once at a time through the coordinator.
// Main thread only.
class AppWindows {
  public:
    static constexpr std::string_view onboardingId = "onboarding";
    static constexpr std::string_view trustedId = "trusted";
    static constexpr std::string_view pairingId = "pairing";

    // `model` and `coordinator` outlive this object. `pairingAddress` empty: the computer's
    // current pairing address.
    AppWindows(AppModel& model, WindowCoordinator& coordinator,
               PairingWindow::PairingAddressSource pairingAddress = {});

    // Whether input access is granted through the desktop's portal, for the onboarding's wording.
    void setInputAccessThroughPortal(bool portal) { inputAccessThroughPortal_ = portal; }

    void showOnboarding();      // "Set Up Vantorel"
    void showTrustedDevices();  // "Trusted Devices"
    void showPairing();         // "Connect New Device"

    // At launch: opens the onboarding window if it has never been shown, and records that it has.
    void showOnboardingIfFirstLaunch();

    WindowCoordinator& coordinator() { return coordinator_; }

  private:
    AppModel& model_;
    WindowCoordinator& coordinator_;
    PairingWindow::PairingAddressSource pairingAddress_;
    bool inputAccessThroughPortal_ = false;
};

}  // namespace vantorel
