// A label whose text the user can select, made cheap enough for the hundreds
// a long transcript holds: the selection machinery (a text document per
// label) is set up only when the pointer first comes over the label, and a
// wrapping label remembers its height for the last width asked, which nested
// layouts ask many times per pass.
#pragma once

#include <QLabel>

namespace tamo::ui {

class WrappingLabel : public QLabel {
public:
    WrappingLabel(const QString& text, const QFont& font, QWidget* parent = nullptr, bool wrap = true);

    int heightForWidth(int width) const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    mutable int cachedWidth_ = -1;
    mutable int cachedHeight_ = 0;
};

}  // namespace tamo::ui
