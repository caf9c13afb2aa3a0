#include "desktop/app_windows.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <string>
#include <utility>

#include "desktop/onboarding_window.hpp"
#include "desktop/trusted_devices_window.hpp"
#include "presentation/trusted_device_rows.hpp"

namespace vantorel {

namespace {

// The context lupdate files the texts of this class's members under.
QString tr(const char* text) {
    return QCoreApplication::translate("vantorel::AppWindows", text);
}

}  // namespace

AppWindows::AppWindows(AppModel& model, WindowCoordinator& coordinator,
                       PairingWindow::PairingAddressSource pairingAddress)
    : model_(model), coordinator_(coordinator), pairingAddress_(std::move(pairingAddress)) {}

void AppWindows::showOnboarding() {
    coordinator_.show(std::string(onboardingId), tr("Set Up Vantorel"), [this] {
        return new OnboardingWindow(
            model_,
            [coordinator = QPointer<WindowCoordinator>(&coordinator_)] {
                if (coordinator) coordinator->close(std::string(onboardingId));
            },
            inputAccessThroughPortal_ ? OnboardingWindow::Grant::portal : OnboardingWindow::Grant::guide);
    });
}

void AppWindows::showTrustedDevices() {
    coordinator_.show(std::string(trustedId), TrustedDeviceRows::title(),
                      [this] { return new TrustedDevicesWindow(model_); });
}

void AppWindows::showPairing() {
    coordinator_.show(std::string(pairingId), tr("Connect New Device"),
                      [this] {
                          return new PairingWindow(model_, pairingAddress_,
                                                   [coordinator = QPointer<WindowCoordinator>(&coordinator_)] {
                                                       if (coordinator) coordinator->close(std::string(pairingId));
                                                   });
                      });
}

void AppWindows::showOnboardingIfFirstLaunch() {
    if (model_.didShowOnboarding()) return;
    model_.setDidShowOnboarding();
    showOnboarding();
}

}  // namespace vantorel
