#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

#include "shell/app_model.hpp"

class QVBoxLayout;

namespace vantorel {

// "Set Up Vantorel": step 1 asks for input access and moves on by itself once it is there; step 2
// points to the phone app. It starts at step 2 when input access is already there (always on X11,
// where nothing needs granting) and never goes back to step 1.
class OnboardingWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 400;
    // Where the companion phone app is found.
    static constexpr std::string_view phoneAppURL = "https://vantorel.app/iphone";

    // How step 1's button grants input access.
    enum class Grant {
        guide,   // opens the guide (X11 without XTEST, uinput): the user acts outside Vantorel
        portal,  // asks the desktop's remote desktop portal, which shows its own dialog
    };

    // `model` outlives the window; `done` runs when the user presses Done.
    OnboardingWindow(AppModel& model, std::function<void()> done, Grant grant = Grant::guide,
                     QWidget* parent = nullptr);

    int step() const { return step_; }

  private:
    void build();

    AppModel& model_;
    std::function<void()> done_;
    Grant grant_;
    AppModel::Observation observation_;
    int step_;
    QWidget* page_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace vantorel
