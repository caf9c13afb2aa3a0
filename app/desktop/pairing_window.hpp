#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "presentation/pairing_content.hpp"
#include "shell/app_model.hpp"

class QLabel;
class QVBoxLayout;

namespace vantorel {

class QrView;

// "Connect New Device": PairingContent drawn, the URL as a QR code. Follows the model as it changes
// and the computer's address (looked at every addressPollMilliseconds: a new network, a VPN
// switched on). Once a phone has paired while it is open it says "Paired with NAME" and, after
// closeAfterPairingMilliseconds, asks to be closed.
class PairingWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 360;
    static constexpr int addressPollMilliseconds = 2000;
    static constexpr int closeAfterPairingMilliseconds = 2000;

    // Where the phone can reach this computer now; none when there is no usable address.
    using PairingAddressSource = std::function<std::optional<std::string>()>;

    // `model` outlives the window. `pairingAddress` empty: currentPairingAddress(). `done` runs
    // when the window has said a pairing succeeded; empty: nothing.
    explicit PairingWindow(AppModel& model, PairingAddressSource pairingAddress = {},
                           std::function<void()> done = {}, QWidget* parent = nullptr);

  private:
    void refresh();
    void showPaired();

    AppModel& model_;
    PairingAddressSource pairingAddress_;
    std::function<void()> done_;
    std::uint64_t pairingsAtOpen_;
    bool paired_ = false;
    QTimer addressPoll_;
    AppModel::Observation observation_;
    std::optional<PairingContent> shown_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QrView> qr_;
    QLabel* hint_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace vantorel
