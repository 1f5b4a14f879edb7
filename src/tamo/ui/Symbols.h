// The small symbols the views draw (ticks, crosses, chevrons...), as filled
// painter paths of our own so that they look the same everywhere and need no
// icon theme.
//
//   QPainterPath tick = tamo::ui::Symbols::path(tamo::ui::Symbol::checkmarkCircleFill, 18);
//   tamo::ui::Symbols::paint(painter, tamo::ui::Symbol::trash, rect, color);
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace tamo::ui {

enum class Symbol {
    checkmark,
    checkmarkCircleFill,
    circle,
    xmark,
    trash,
    docOnDoc,
    waveform,
    chevronDown,
    chevronRight,
};

struct Symbols {
    // The symbol's outline to fill, inside the square (0, 0, size, size).
    static QPainterPath path(Symbol symbol, qreal size);
    // Fills the symbol centred in `rect` at the size of its shorter side.
    static void paint(QPainter& painter, Symbol symbol, const QRectF& rect, const QColor& color);
};

// A symbol shown as a fixed-size widget.
class SymbolView : public QWidget {
public:
    SymbolView(Symbol symbol, int size, const QColor& color, QWidget* parent = nullptr);
    void setSymbol(Symbol symbol, const QColor& color);
    Symbol symbol() const { return symbol_; }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    QColor color_;
};

}  // namespace tamo::ui
