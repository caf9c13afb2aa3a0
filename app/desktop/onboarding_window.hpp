#pragma once

#include <QWidget>
#include <functional>
#include <string_view>

#include "shell/app_model.hpp"

class QVBoxLayout;

namespace vantorel {

// "Set Up Vantorel": step 1 asks for the permission to post input and moves on by itself once it
// is there; step 2 points to the phone app. It starts at step 2 when the permission is already
// there and never goes back to step 1.
class OnboardingWindow final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int fixedWidth = 400;
    // Where the companion phone app is found.
    static constexpr std::string_view phoneAppURL = "https://vantorel.app/iphone";

    // `model` outlives the window; `done` runs when the user presses Done.
    OnboardingWindow(AppModel& model, std::function<void()> done, QWidget* parent = nullptr);

    int step() const { return step_; }

  private:
    void build();

    AppModel& model_;
    std::function<void()> done_;
    AppModel::Observation observation_;
    int step_;
    QWidget* page_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace vantorel
