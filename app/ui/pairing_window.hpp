#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_model.hpp"

class QLabel;
class QVBoxLayout;

namespace vantorel {

class QrView;

// "Connect New Device": the QR code a phone scans to pair, with the address it carries, while the
// server is ready and the computer has an address on the local network; otherwise why not. Follows
// the model as it changes.
class PairingWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 360;

    // Where the phone can reach this computer now; none when there is no usable address.
    using PairingAddressSource = std::function<std::optional<std::string>()>;

    // What the window shows for a server status, identifier and address.
    struct Content {
        std::string pairingURL{};   // empty: show `message` instead
        std::string addressLine{};  // "ADDRESS:PORT"
        QString message{};          // "The server is not ready" or "No network address found"
        friend bool operator==(const Content&, const Content&) = default;
    };
    static Content contentFor(const ServerStatus& status, const std::optional<std::string>& macId,
                              const std::optional<std::string>& address);

    // `model` outlives the window. `pairingAddress` empty: currentPairingAddress().
    explicit PairingWindow(AppModel& model, PairingAddressSource pairingAddress = {},
                           QWidget* parent = nullptr);

  private:
    void refresh();

    AppModel& model_;
    PairingAddressSource pairingAddress_;
    AppModel::Observation observation_;
    std::optional<Content> shown_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QrView> qr_;
    QLabel* hint_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace vantorel
