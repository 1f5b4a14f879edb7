/*
 * Lays out one checklist step from left to right: symbol, texts, then perhaps a button. All of it
 * is decided in the constructor and there are no setters, so a step whose progress changes needs a
 * new row. The colours are likewise those of the appearance at construction.
 */
#include "tamo/ui/StepRow.h"

#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tamo::ui {

StepRow::StepRow(bool done, bool next, const QString& title, const QString& detail, std::optional<QString> button,
                 std::function<void()> action, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const Appearance& look = Appearance::current();
    symbol_ = new SymbolView(done ? Symbol::checkmarkCircleFill : Symbol::circle, 18,
                             done ? Brand::candy(0) : look.secondary, this);
    // Top alignment keeps the symbol beside the title when the detail wraps onto more lines.
    row->addWidget(symbol_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName("title");
    titleLabel->setFont(Brand::font(14, QFont::DemiBold));
    auto* detailLabel = new QLabel(detail, this);
    detailLabel->setObjectName("detail");
    detailLabel->setFont(Brand::font(12));
    detailLabel->setWordWrap(true);
    setTextColor(detailLabel, look.secondary);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    // The stretch gives the texts the spare width, which pushes the button to the right edge.
    row->addLayout(texts, 1);
    row->addSpacing(8);

    // Otherwise `button_` stays null and `action` is dropped without being called.
    if (!done && button) {
        button_ = new PillButton(*button, next, std::move(action), this);
        row->addWidget(button_, 0, Qt::AlignTop);
    }
}

}  // namespace tamo::ui
