// A speaker's capsule: a coloured dot and the speaker's name.
//
//   auto* me = new tamo::ui::Chip("Me", tamo::ui::Speakers::color("Me"));
#pragma once

#include <QColor>
#include <QWidget>

class QPainter;

namespace tamo::ui {

class Chip : public QWidget {
public:
    Chip(const QString& text, const QColor& color, QWidget* parent = nullptr);

    void setContent(const QString& text, const QColor& color);
    QString text() const { return text_; }
    QColor color() const { return color_; }
    // Where the dot is drawn, in the chip's coordinates.
    QRectF dotRect() const;

    QSize sizeHint() const override;

    // Shared with the naming chip's button, which looks the same.
    static QSize measure(const QString& text);
    static void paint(QPainter& painter, const QRect& bounds, const QString& text, const QColor& color);
    static QRectF dotRect(const QRect& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

}  // namespace tamo::ui
