#include "tamo/ui/MenuRow.h"

#include "tamo/ui/Appearance.h"
#include "tamo/ui/Pixels.h"
#include "tamo/ui/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

namespace {

constexpr qreal selectionInset = 5;
constexpr qreal selectionRadius = 4;
constexpr qreal accessorySide = 16;
constexpr qreal accessoryFromRight = 14;
constexpr qreal textBeforeAccessory = 6;
constexpr qreal textFromRight = 16;
constexpr qreal detailGap = 20;
constexpr qreal slack = 2;
const QSizeF checkSize(11, 11);
constexpr int spinnerSpokes = 8;
constexpr int spinnerInterval = 80;

std::optional<MenuRow::Measured>& measurement() {
    static std::optional<MenuRow::Measured> value;
    return value;
}

qreal textWidth(const QString& text) {
    return std::ceil(QFontMetricsF(MenuRow::menuFont()).horizontalAdvance(text));
}

qreal widest(const QStringList& texts) {
    qreal result = 0;
    for (const QString& text : texts) result = std::max(result, textWidth(text));
    return result;
}

bool insideMenuRow(const QWidget* widget, const QWidget* stop) {
    for (const QWidget* w = widget; w && w != stop; w = w->parentWidget()) {
        if (dynamic_cast<const MenuRow*>(w)) return true;
    }
    return false;
}

// Depth first in child order; a row's own subtree is never searched.
const QLabel* firstStandardTitle(const QWidget* widget) {
    if (dynamic_cast<const MenuRow*>(widget)) return nullptr;
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        if (!childWidget || childWidget->isWindow()) continue;
        if (const auto* label = qobject_cast<const QLabel*>(childWidget); label && !insideMenuRow(label, widget)) {
            return label;
        }
        if (const QLabel* found = firstStandardTitle(childWidget)) return found;
    }
    return nullptr;
}

class MenuRowAccessible : public QAccessibleWidget {
public:
    explicit MenuRowAccessible(MenuRow* row) : QAccessibleWidget(row, QAccessible::MenuItem) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return row()->accessibleLabel();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = !row()->content().enabled;
        return state;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) row()->press();
    }

private:
    MenuRow* row() const { return static_cast<MenuRow*>(widget()); }
};

QAccessibleInterface* accessibleRow(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<MenuRow*>(object)) return new MenuRowAccessible(row);
    return nullptr;
}

}  // namespace

MenuRow::MenuRow(const Content& content, qreal width, QWidget* parent)
    : QWidget(parent), content_(content), width_(width) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&accessibleRow);
        return true;
    }();
    (void)factoryInstalled;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
    resize(static_cast<int>(std::ceil(width)), rowHeight);
    spinner_.setInterval(spinnerInterval);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + 1) % spinnerSpokes;
        update();
    });
    restyle();
}

MenuRow::~MenuRow() = default;

QFont MenuRow::menuFont() { return QApplication::font("QMenu"); }

std::optional<MenuRow::Measured> MenuRow::measured() { return measurement(); }

void MenuRow::forgetMeasured() { measurement().reset(); }

QSize MenuRow::sizeHint() const { return {static_cast<int>(std::ceil(width_)), rowHeight}; }

void MenuRow::setContent(const Content& content) {
    if (content == content_) return;
    content_ = content;
    restyle();
}

void MenuRow::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    restyle();
}

bool MenuRow::press() {
    if (!content_.enabled) return false;
    if (onClick) onClick();
    return true;
}

QWidgetAction* MenuRow::makeItem(MenuRow* row, QObject* parent) {
    auto* action = new QWidgetAction(parent);
    action->setDefaultWidget(row);
    row->item_ = action;
    QObject::connect(action, &QAction::triggered, row, [row] {
        row->press();
        // Triggering a checkable action flips it; the row's content decides.
        row->mirrorItem();
    });
    row->mirrorItem();
    return action;
}

qreal MenuRow::widthFor(const QStringList& titles, const QStringList& details, bool accessory) {
    const qreal x = std::max(guessedTitleX, measurement() ? measurement()->x : 0.0);
    const qreal title = widest(titles);
    if (accessory) return std::ceil(x + slack + title + textBeforeAccessory + accessorySide + accessoryFromRight);
    const qreal detail = details.isEmpty() ? 0 : widest(details) + detailGap;
    return std::ceil(x + slack + title + detail + textFromRight);
}

QString MenuRow::accessibleLabel() const {
    if (!content_.detail) return content_.title;
    return content_.title + QStringLiteral(", ") + *content_.detail;
}

QColor MenuRow::titleColor() const {
    if (!content_.enabled) return Appearance::current().tertiary;
    return selectionVisible() ? palette().color(QPalette::HighlightedText) : Appearance::current().primary;
}

QColor MenuRow::detailColor() const {
    return selectionVisible() ? palette().color(QPalette::HighlightedText) : Appearance::current().secondary;
}

std::optional<QRectF> MenuRow::detailFrame() const { return content_.detail ? detailFrame_ : std::nullopt; }

std::optional<QRectF> MenuRow::accessoryFrame() const {
    return content_.accessory == Accessory::none ? std::nullopt : accessoryFrame_;
}

std::optional<QRectF> MenuRow::checkFrame() const { return content_.checked ? checkFrame_ : std::nullopt; }

QRectF MenuRow::selectionFrame() const {
    return QRectF(rect()).adjusted(selectionInset, 0, -selectionInset, 0);
}

void MenuRow::restyle() {
    if (content_.accessory == Accessory::spinner) {
        if (!spinner_.isActive()) spinner_.start();
    } else {
        spinner_.stop();
    }
    mirrorItem();
    setAccessibleName(accessibleLabel());
    relayout();
    update();
}

void MenuRow::mirrorItem() {
    if (!item_) return;
    item_->setText(content_.title);
    // Only a checked row shows as a toggle, as a standard item in the off state shows nothing.
    item_->setCheckable(content_.checked);
    item_->setChecked(content_.checked);
}

std::optional<MenuRow::Found> MenuRow::menuTitle() const {
    const QWidget* root = window();
    if (!root) return std::nullopt;
    const QLabel* label = firstStandardTitle(root);
    if (!label || !label->parentWidget()) return std::nullopt;
    const QWidget* parent = label->parentWidget();
    const QPointF labelOrigin = label->mapTo(root, QPoint(0, 0));
    const QPointF parentOrigin = parent == root ? QPointF(0, 0) : QPointF(parent->mapTo(root, QPoint(0, 0)));
    return Found{QRectF(labelOrigin, QSizeF(label->size())), QRectF(parentOrigin, QSizeF(parent->size()))};
}

void MenuRow::relayout() {
    const qreal rowWidth = width();
    if (const std::optional<Found> found = menuTitle()) {
        if (found->frame.height() > 0) {
            const QPointF inRow = mapFrom(window(), found->frame.topLeft().toPoint());
            measurement() = Measured{inRow.x(), found->superBounds.bottom() - found->frame.bottom(),
                                     found->frame.height()};
        } else if (!remeasuring_) {
            // The menu has not laid out its own items yet: look again once it has.
            remeasuring_ = true;
            QTimer::singleShot(0, this, [this] {
                remeasuring_ = false;
                relayout();
                update();
            });
        }
    }

    qreal x = guessedTitleX;
    qreal height = std::ceil(QFontMetricsF(menuFont()).height());
    qreal y = (rowHeight - height) / 2;
    if (const auto& m = measurement()) {
        x = m->x;
        height = m->height;
        y = rowHeight - m->y - m->height;
    }

    qreal limit = rowWidth - textFromRight;
    accessoryFrame_.reset();
    if (content_.accessory != Accessory::none) {
        accessoryFrame_ = QRectF(rowWidth - accessoryFromRight - accessorySide, (rowHeight - accessorySide) / 2,
                                 accessorySide, accessorySide);
        limit = accessoryFrame_->left() - textBeforeAccessory;
    }
    detailFrame_.reset();
    if (content_.detail) {
        const qreal w = textWidth(*content_.detail);
        detailFrame_ = QRectF(limit - w, y, w, height);
        limit = detailFrame_->left() - detailGap;
    }
    titleFrame_ = QRectF(x, y, std::max(limit - x, 0.0), height);
    checkFrame_ = QRectF(x - checkSize.width(), std::floor((rowHeight - checkSize.height()) / 2), checkSize.width(),
                         checkSize.height());
}

void MenuRow::resizeEvent(QResizeEvent*) { relayout(); }

void MenuRow::showEvent(QShowEvent*) { restyle(); }

void MenuRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MenuRow::mouseReleaseEvent(QMouseEvent* event) {
    // Accepted either way, so the menu never handles the click a second time.
    event->accept();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) press();
}

void MenuRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selectionVisible()) {
        QPainterPath selection;
        selection.addRoundedRect(selectionFrame(), selectionRadius, selectionRadius);
        painter.fillPath(selection, palette().color(QPalette::Highlight));
    }
    const QColor ink = titleColor();
    if (content_.checked) Symbols::paint(painter, Symbol::checkmark, *checkFrame_, ink);

    painter.setFont(menuFont());
    const QFontMetricsF metrics(menuFont());
    painter.setPen(ink);
    painter.drawText(titleFrame_, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(content_.title, Qt::ElideRight, titleFrame_.width()));
    if (content_.detail && detailFrame_) {
        painter.setPen(detailColor());
        painter.drawText(*detailFrame_, Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(*content_.detail, Qt::ElideRight, detailFrame_->width()));
    }
    if (!accessoryFrame_) return;
    const QRectF square = *accessoryFrame_;
    switch (content_.accessory) {
    case Accessory::spinner: {
        const QPointF centre = square.center();
        for (int i = 0; i < spinnerSpokes; ++i) {
            const int age = (spinnerPhase_ - i + spinnerSpokes) % spinnerSpokes;
            QColor spoke = Appearance::current().secondary;
            spoke.setAlphaF(spoke.alphaF() * static_cast<float>(1.0 - age / static_cast<double>(spinnerSpokes)));
            const double angle = 2 * 3.14159265358979323846 * i / spinnerSpokes;
            const QPointF direction(std::sin(angle), -std::cos(angle));
            painter.setPen(QPen(spoke, 1.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(centre + direction * 3.5, centre + direction * 7);
        }
        break;
    }
    case Accessory::done:
        Symbols::paint(painter, Symbol::checkmark, square, Appearance::current().tertiary);
        break;
    case Accessory::dot: {
        const QColor fill = selectionVisible() ? palette().color(QPalette::HighlightedText) : Pixels::glow();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(Pixels::flippedPath(Pixels::dot(), square.center() - QPointF(3, 3), 1), fill);
        break;
    }
    case Accessory::none:
        break;
    }
}

}  // namespace tamo::ui
