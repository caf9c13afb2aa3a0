#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

#include "shell/app_model.hpp"

class QLabel;
class QPushButton;

namespace vantorel {

// "Set Up Vantorel": step 1 asks for input access and moves on by itself once it is there; step 2
// points to the phone app. It starts at step 2 when input access is already there (always on X11,
// where nothing needs granting) and never goes back to step 1. Both steps' widgets are made once;
// moving on shows the other step's in place, without raising the window or moving the focus.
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
    void showStep();

    AppModel& model_;
    std::function<void()> done_;
    Grant grant_;
    AppModel::Observation observation_;
    int step_;
    QLabel* title_ = nullptr;
    // Step 1: what is asked, its button, and that it moves on by itself.
    QLabel* need_ = nullptr;
    QPushButton* grantButton_ = nullptr;
    QLabel* caption_ = nullptr;
    // Step 2: the phone app's code, what to do with it, and Done.
    QWidget* code_ = nullptr;
    QLabel* scan_ = nullptr;
    QPushButton* doneButton_ = nullptr;
};

}  // namespace vantorel
