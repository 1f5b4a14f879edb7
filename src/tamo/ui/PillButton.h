// The capsule button: ink on the brand gradient when prominent, else the
// primary text colour on a faint capsule; faded while disabled.
//
//   auto* retry = new tamo::ui::PillButton("Try Again", true, [&] { ... });
#pragma once

#include <QAbstractButton>

#include <functional>

namespace tamo::ui {

class PillButton : public QAbstractButton {
public:
    PillButton(const QString& title, bool prominent, std::function<void()> action, QWidget* parent = nullptr);

    bool prominent() const { return prominent_; }
    void setProminent(bool prominent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool prominent_;
};

}  // namespace tamo::ui
