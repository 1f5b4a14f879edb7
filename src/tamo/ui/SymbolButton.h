// A borderless button showing a symbol, optionally followed by a text.
#pragma once

#include "tamo/ui/Symbols.h"

#include <QAbstractButton>

namespace tamo::ui {

class SymbolButton : public QAbstractButton {
public:
    SymbolButton(Symbol symbol, int symbolSize, const QColor& color, const QString& text = {},
                 QWidget* parent = nullptr);

    void setSymbol(Symbol symbol, const QColor& color);
    Symbol symbol() const { return symbol_; }
    QColor color() const { return color_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_;
    int symbolSize_;
    QColor color_;
};

}  // namespace tamo::ui
