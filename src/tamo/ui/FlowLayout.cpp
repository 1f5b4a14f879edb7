/*
 * Lays items out in wrapping lines. Two static functions do the arithmetic: place turns sizes into
 * rectangles starting at 0,0, and measure takes their extent. The size queries go through measure
 * and setGeometry through place, so a height reported for a width rests on the same line breaks as
 * the final layout. Both sides take their sizes from itemSizes, which leaves out empty items. The
 * layout owns its items and deletes those left in it.
 */
#include "tamo/ui/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamo::ui {

FlowLayout::FlowLayout(qreal spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

std::vector<QRectF> FlowLayout::place(const std::vector<QSizeF>& sizes, qreal spacing, qreal maxWidth) {
    std::vector<QRectF> rects;
    rects.reserve(sizes.size());
    qreal x = 0;
    qreal y = 0;
    qreal lineHeight = 0;
    for (const QSizeF& size : sizes) {
        // The test on x keeps the first item of a line in place however wide it is. With widths
        // 50, 40 and 30, spacing 8 and a maximum of 100, the second item ends at 98 and fits; the
        // third would end at 136 and opens a new line.
        if (x > 0 && x + size.width() > maxWidth) {
            y += lineHeight + spacing;
            lineHeight = 0;
            x = 0;
        }
        rects.emplace_back(x, y, size.width(), size.height());
        lineHeight = std::max(lineHeight, size.height());
        x += size.width() + spacing;
    }
    return rects;
}

QSizeF FlowLayout::measure(const std::vector<QSizeF>& sizes, qreal spacing, std::optional<qreal> proposedWidth) {
    // Without a proposed width no line ever breaks, so sizeHint describes a single line.
    qreal maxWidth = proposedWidth.value_or(std::numeric_limits<qreal>::infinity());
    qreal right = 0;
    qreal bottom = 0;
    for (const QRectF& rect : place(sizes, spacing, maxWidth)) {
        right = std::max(right, rect.right());
        bottom = std::max(bottom, rect.bottom());
    }
    // A proposed width is returned as it is, even when an item sticks out beyond it.
    return {proposedWidth.value_or(right), bottom};
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
    // Null past the end is what stops loops that call takeAt(0) until nothing is left, such as the
    // destructor's.
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

std::vector<QSizeF> FlowLayout::itemSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(items_.size());
    for (QLayoutItem* item : items_) {
        // A hidden widget takes no room.
        if (item->isEmpty()) continue;
        sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    QMargins margins = contentsMargins();
    qreal inner = width - margins.left() - margins.right();
    QSizeF size = measure(itemSizes(), spacing_, inner);
    // Rounded up, so that a fractional height does not lose its last pixel.
    return static_cast<int>(std::ceil(size.height())) + margins.top() + margins.bottom();
}

QSize FlowLayout::sizeHint() const {
    QMargins margins = contentsMargins();
    QSizeF size = measure(itemSizes(), spacing_, std::nullopt);
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())))
           .grownBy(margins);
}

QSize FlowLayout::minimumSize() const {
    // Items overflow rather than forcing the row wider; the height follows
    // the width through heightForWidth.
    QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    QRect inner = rect.marginsRemoved(contentsMargins());
    std::vector<QSizeF> sizes = itemSizes();
    std::vector<QRectF> rects = place(sizes, spacing_, inner.width());
    size_t next = 0;
    for (QLayoutItem* item : items_) {
        // Must skip exactly what itemSizes skips: rects has no entry for an empty item, and next
        // would otherwise run ahead and past the end.
        if (item->isEmpty()) continue;
        const QRectF& placed = rects[next++];
        item->setGeometry(QRect(inner.left() + static_cast<int>(placed.x()), inner.top() + static_cast<int>(placed.y()),
                                static_cast<int>(placed.width()), static_cast<int>(placed.height())));
    }
}

}  // namespace tamo::ui
