// One step of a checklist: a done/undone symbol, a title over a wrapping
// detail, and a pill button while the step is not done and has one.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tamo::ui {

class PillButton;
class SymbolView;

class StepRow : public QWidget {
public:
    StepRow(bool done, bool next, const QString& title, const QString& detail, std::optional<QString> button,
            std::function<void()> action, QWidget* parent = nullptr);

    // None when the step is done or has no button.
    PillButton* button() const { return button_; }
    SymbolView* symbol() const { return symbol_; }

private:
    SymbolView* symbol_ = nullptr;
    PillButton* button_ = nullptr;
};

}  // namespace tamo::ui
