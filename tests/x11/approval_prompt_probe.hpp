#pragma once

// What the tests of the pairing prompt look at: the prompt on the screen, and the answers given.

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <vector>

#include "platform/approval_presenting.hpp"

namespace vantorel::testing {

// The pairing prompt now shown, or null.
inline QDialog* shownPrompt() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("approvalPrompt") && widget->isVisible())
            return qobject_cast<QDialog*>(widget);
    }
    return nullptr;
}

// Collects the answers one request gets.
struct Answers {
    std::vector<bool> got;
    ApprovalPresenting::Decide callback() {
        return [this](bool allow) { got.push_back(allow); };
    }
};

}  // namespace vantorel::testing
