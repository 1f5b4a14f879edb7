// The thin progress bar: a gradient fill over a faint track, or, while the
// progress is unknown, a gradient segment swinging from edge to edge.
//
//   auto* bar = new tamo::ui::CandyBar(0.42);   // fill 42 %, accessible value "42%"
//   bar->setShare(std::nullopt);                  // swinging segment
#pragma once

#include <QTimer>
#include <QWidget>

#include <optional>

namespace tamo::ui {

class CandyBar : public QWidget {
public:
    explicit CandyBar(std::optional<double> share, QWidget* parent = nullptr);

    // Values outside 0 to 1 are clamped; a value that is not a number counts as 0.
    void setShare(std::optional<double> share);
    std::optional<double> share() const { return share_; }

    // The width of the gradient fill (known share) or of the swinging segment.
    qreal fillWidth() const;
    // The fill's left edge: 0 for a known share, the swing's position otherwise.
    qreal fillLeft() const;
    // The accessible value: the whole percentage, or empty while unknown.
    QString accessibleValue() const;
    bool animating() const { return timer_.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateAnimation();

    std::optional<double> share_;
    QTimer timer_;
};

}  // namespace tamo::ui
