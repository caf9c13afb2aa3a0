#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "desktop/menu_actions.hpp"
#include "presentation/menu_model.hpp"
#include "shell/app_model.hpp"

class QVBoxLayout;

namespace vantorel {

// The small window that stands in for the tray where the desktop has none: the menu's items, in
// the menu's order, as labels, buttons and check boxes, each message whole. It follows the model
// as the menu does, in place: each item keeps its widget for as long as it is shown, a change sets
// only the texts and states that changed, and the window keeps its place. Nothing it follows
// raises it or takes the keyboard focus; only present() does. Closing it only hides it: Vantorel
// keeps serving, and starting it again shows the window. Main thread only.
class MainWindow final : public QWidget {
    Q_OBJECT

  public:
    // Its width, unless an item that cannot wrap (a check box, a button, a drop-down) needs more
    // in the desktop's language and font: then the window grows to fit it.
    static constexpr int fixedWidth = 360;

    // `model` and `windows` outlive the window. Not shown yet.
    MainWindow(AppModel& model, AppWindows& windows, MenuActions::Hooks hooks = {},
               QWidget* parent = nullptr);

    // Shows the window in front, or brings it there, with the keyboard focus.
    void present();
    // Shows the window without taking the keyboard focus from what the user is typing into (at
    // start, and when a tray goes away).
    void showQuietly();

    // What is drawn now, top to bottom.
    const std::vector<MenuModel::Item>& drawnItems() const { return drawn_; }

  private:
    void redraw();
    void redrawSoon();
    QWidget* makeWidget(const MenuModel::Item& item);
    static void apply(QWidget& widget, const MenuModel::Item& item);
    void fitHeight();

    AppModel& model_;
    MenuActions actions_;
    QVBoxLayout* stack_ = nullptr;
    std::vector<MenuModel::Item> drawn_;
    // The widget that draws each item of drawn_, in the same order.
    std::vector<QWidget*> widgets_;
    std::optional<IconState> iconState_;
    bool redrawPending_ = false;
    AppModel::Observation observation_;
};

}  // namespace vantorel
