#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_model.hpp"
#include "vantorel/trusted_device.hpp"

class QLabel;
class QVBoxLayout;

namespace vantorel {

// "Trusted Devices": TrustedDeviceRows drawn, each row with a Delete button that revokes the
// device through the server. The list is read afresh when the window opens and after every
// Delete.
class TrustedDevicesWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 400;

    // `model` outlives the window.
    explicit TrustedDevicesWindow(AppModel& model, QWidget* parent = nullptr);

    // Revokes the device through the model and reloads the list; a failure is shown in the window.
    void remove(const std::string& deviceId);

    const std::vector<TrustedDevice>& devices() const { return devices_; }
    const std::optional<QString>& error() const { return error_; }

  private:
    void reload();
    void rebuild();

    AppModel& model_;
    std::vector<TrustedDevice> devices_;
    std::optional<QString> error_;
    std::optional<QString> errorCause_;  // what error_ says after "Could not delete: "
    QWidget* list_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace vantorel
