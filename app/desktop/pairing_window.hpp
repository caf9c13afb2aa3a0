#pragma once

#include <QPointer>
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

// "Connect New Device": PairingContent drawn, the URL as a QR code. Follows the model as it changes.
class PairingWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 360;

    // Where the phone can reach this computer now; none when there is no usable address.
    using PairingAddressSource = std::function<std::optional<std::string>()>;

    // `model` outlives the window. `pairingAddress` empty: currentPairingAddress().
    explicit PairingWindow(AppModel& model, PairingAddressSource pairingAddress = {},
                           QWidget* parent = nullptr);

  private:
    void refresh();

    AppModel& model_;
    PairingAddressSource pairingAddress_;
    AppModel::Observation observation_;
    std::optional<PairingContent> shown_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<QrView> qr_;
    QLabel* hint_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace vantorel
