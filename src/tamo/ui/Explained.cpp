/*
 * Stacks a title over a smaller wrapping detail text, 3 px apart and without outer margins. Only
 * the detail label is kept in a field, as setDetail changes it later; both labels are children of
 * the widget and go with it.
 */
#include "tamo/ui/Explained.h"

#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tamo::ui {

Explained::Explained(const QString& title, const QString& detail, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName("title");
    auto* detailLabel = detail_ = new QLabel(detail, this);
    detailLabel->setObjectName("detail");
    detailLabel->setFont(Brand::font(11));
    detailLabel->setWordWrap(true);
    setTextColor(detailLabel, Appearance::current().secondary);
    column->addWidget(titleLabel);
    column->addWidget(detailLabel);
}

void Explained::setDetail(const QString& detail) { detail_->setText(detail); }

}  // namespace tamo::ui
