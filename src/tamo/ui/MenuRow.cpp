/*
 * Draws a custom tray menu row and places its text where the surrounding menu's style would start
 * a standard item's title. To find that position, the style renders a sample item into an image,
 * which is scanned for its first inked column; the result is stored once for all rows. Changes of
 * content or highlight go through restyle(), which runs or stops the spinner, updates the linked
 * action, computes the frames in relayout() and requests a repaint. Painting only reads those
 * frames, so relayout() must have run first, as the constructor ensures. Mouse, keyboard and
 * accessibility activation all end in press().
 */
#include "tamo/ui/MenuRow.h"

#include "tamo/ui/Appearance.h"
#include "tamo/ui/Pixels.h"
#include "tamo/ui/Symbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace tamo::ui {

namespace {

// Horizontal distances in a row, shared by widthFor(), which adds them up, and relayout(), which
// subtracts them from the right edge. The two must stay in step, or a row of the computed width
// would cut its title short.
constexpr qreal selectionInset = 5;
constexpr qreal selectionRadius = 4;
constexpr qreal accessorySide = 16;
constexpr qreal accessoryFromRight = 14;
constexpr qreal textBeforeAccessory = 6;
constexpr qreal textFromRight = 16;
constexpr qreal detailGap = 20;
// Spare width, so that a title measured by widthFor() still fits unelided after rounding.
constexpr qreal slack = 2;
const QSizeF checkSize(11, 11);
constexpr int spinnerSpokes = 8;
// Milliseconds per step: 8 spokes at 80 ms make one turn in 640 ms.
constexpr int spinnerInterval = 80;

// One value shared by all rows, returned by reference so that relayout() can write it and
// forgetMeasured() can clear it. It stays empty until a row is laid out inside a menu.
std::optional<MenuRow::Measured>& measurement() {
    static std::optional<MenuRow::Measured> value;
    return value;
}

// Rounded up to whole pixels, so a frame of this width isn't narrower than its text.
qreal textWidth(const QString& text) {
    return std::ceil(QFontMetricsF(MenuRow::menuFont()).horizontalAdvance(text));
}

qreal widest(const QStringList& texts) {
    qreal result = 0;
    for (const QString& text : texts) result = std::max(result, textWidth(text));
    return result;
}

// Reaches QMenu's own style option for one of its items.
struct MenuAccess : QMenu {
    using QMenu::initStyleOption;
};

// The first item of `menu` that the menu draws itself: not a separator, not
// a widget of its own.
const QAction* plainAction(const QMenu& menu) {
    for (const QAction* action : menu.actions()) {
        if (action->isVisible() && !action->isSeparator() && !qobject_cast<const QWidgetAction*>(action)) return action;
    }
    return nullptr;
}

// The leftmost column holding ink, or none.
std::optional<int> firstInkColumn(const QImage& image) {
    // Columns form the outer loop, so the first hit is the leftmost one whatever its height. The
    // alpha threshold of 96 out of 255 skips the faint edge pixels of antialiased text.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) > 96) return x;
        }
    }
    return std::nullopt;
}

// Where the style starts the title of a plain item `size` big, drawn with
// `option` (its text, icon, check and state replaced by a bare "H"): the
// item drawn by the style, compared with an "H" drawn at x = 0.
std::optional<qreal> styleTitleX(const QStyle& style, QStyleOptionMenuItem option, QSize size, const QWidget* menu) {
    // The option is a by-value copy, so these changes don't reach the caller. An icon, check mark
    // or selection background left in place could be the first ink found and would be taken for
    // the title.
    option.text = QStringLiteral("H");
    option.icon = QIcon();
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    option.checked = false;
    option.state = (option.state | QStyle::State_Enabled) & ~(QStyle::State_Selected | QStyle::State_Sunken |
                                                               QStyle::State_On | QStyle::State_Off);
    option.rect = QRect(QPoint(0, 0), size);
    // Opaque black in each role a style may use for text keeps the ink above the alpha threshold,
    // whatever the menu's own colours are.
    option.palette.setColor(QPalette::Text, Qt::black);
    option.palette.setColor(QPalette::ButtonText, Qt::black);
    option.palette.setColor(QPalette::WindowText, Qt::black);

    QImage item(size, QImage::Format_ARGB32_Premultiplied);
    item.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read.
        QPainter painter(&item);
        style.drawControl(QStyle::CE_MenuItem, &option, &painter, menu);
    }
    QImage reference(size, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        painter.setFont(option.font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, option.text);
    }
    // Subtracting the reference removes the blank space that belongs to the glyph itself: with "H"
    // inked from column 28 in the item and from column 1 in the reference, titles start at 27.
    const auto drawn = firstInkColumn(item);
    const auto bearing = firstInkColumn(reference);
    if (!drawn || !bearing) return std::nullopt;
    return *drawn - *bearing;
}

// A plain item of `menu`, or of a menu of the application's style when none.
std::optional<qreal> standardTitleX(const QMenu* menu, qreal rowWidth) {
    QStyleOptionMenuItem option;
    // Fallback size for the sample: the row's width, but at least 120, by 22. It is replaced below
    // when a plain item of the menu has a usable frame.
    QSize size(static_cast<int>(std::ceil(std::max<qreal>(rowWidth, 120))), MenuRow::rowHeight);
    const QStyle* style = QApplication::style();
    if (menu) {
        style = menu->style();
        if (const QAction* plain = plainAction(*menu)) {
            (menu->*(&MenuAccess::initStyleOption))(&option, plain);
            // The sample then has the size of a real item, as the menu laid it out. This call can
            // trigger a layout of the menu and so re-enter relayout(), which guards against
            // measuring twice.
            const QRect frame = menu->actionGeometry(const_cast<QAction*>(plain));
            if (frame.isValid() && !frame.isEmpty()) size = frame.size();
        } else {
            option.initFrom(menu);
        }
    }
    // Replaces the font of the item or menu, so the sample is drawn in the same font as the rows.
    option.font = MenuRow::menuFont();
    if (!style) return std::nullopt;
    return styleTitleX(*style, option, size, menu);
}

// Presents a row to assistive technology as a menu item whose name includes the detail and whose
// press action runs the same code as a click.
class MenuRowAccessible : public QAccessibleWidget {
public:
    explicit MenuRowAccessible(MenuRow* row) : QAccessibleWidget(row, QAccessible::MenuItem) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return row()->accessibleLabel();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // Taken from the content, because a disabled row is not disabled as a widget.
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
    // MenuRow declares no meta-object of its own, so the class name passed in can't identify it
    // and a dynamic_cast is used. Returning null leaves other objects to the remaining factories.
    if (auto* row = dynamic_cast<MenuRow*>(object)) return new MenuRowAccessible(row);
    return nullptr;
}

}  // namespace

MenuRow::MenuRow(const Content& content, qreal width, QWidget* parent)
    : QWidget(parent), content_(content), width_(width) {
    // The static initialiser installs the factory once per process, with the first row created.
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

qreal MenuRow::titleX() {
    // A measurement from a real menu takes precedence over the estimate below.
    if (const auto& m = measurement()) return m->x;
    // Nothing measured in a menu yet: a plain menu of the application's
    // style, worked out once per style.
    static const QStyle* styleSeen = nullptr;
    static qreal x = guessedTitleX;
    // The estimate is redone when the application's style object changes; if that style yields no
    // ink, guessedTitleX is used.
    if (QApplication::style() != styleSeen) {
        styleSeen = QApplication::style();
        x = standardTitleX(nullptr, 200).value_or(guessedTitleX);
    }
    return x;
}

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
    // A disabled row never calls onClick. An enabled one returns true even when no onClick is set.
    if (!content_.enabled) return false;
    if (onClick) onClick();
    return true;
}

QWidgetAction* MenuRow::makeItem(MenuRow* row, QObject* parent) {
    auto* action = new QWidgetAction(parent);
    action->setDefaultWidget(row);
    // Held in a QPointer, so it turns null when the action is destroyed and mirrorItem() then does
    // nothing.
    row->item_ = action;
    QObject::connect(action, &QAction::triggered, row, [row] {
        row->press();
        // Triggering a checkable action flips it; the row's content decides.
        row->mirrorItem();
    });
    row->mirrorItem();
    return action;
}

// With x at 21 and a title 100 wide, a row with an accessory needs 21 + 2 + 100 + 6 + 16 + 14 =
// 159, and the details are ignored. Without one, a detail 30 wide gives 21 + 2 + 100 + (30 + 20) +
// 16 = 189. The result depends on titleX() at the time of the call.
qreal MenuRow::widthFor(const QStringList& titles, const QStringList& details, bool accessory) {
    const qreal x = titleX();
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
        // Starting an active timer restarts its interval, so repeated restyles would hold the
        // animation back.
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

void MenuRow::relayout() {
    const qreal rowWidth = width();
    // In a menu, its own style and items say where a title starts. Asking
    // the menu for an item's frame may lay the rows out again, which must
    // not measure a second time.
    static bool measuring = false;
    // Only a row whose window is a menu measures. The flag is shared by all rows, so a layout
    // triggered by the measurement uses the values already known.
    if (const auto* menu = qobject_cast<const QMenu*>(window()); menu && !measuring) {
        measuring = true;
        const auto x = standardTitleX(menu, rowWidth);
        measuring = false;
        if (x) {
            const qreal height = std::ceil(QFontMetricsF(menuFont()).height());
            // The vertical distance is counted from the bottom edge: a 16-high font in a 22-high
            // row gives 3. It is turned back into a top coordinate below.
            measurement() = Measured{*x, (rowHeight - height) / 2, height};
        }
    }

    qreal x = titleX();
    qreal height = std::ceil(QFontMetricsF(menuFont()).height());
    qreal y = (rowHeight - height) / 2;
    if (const auto& m = measurement()) {
        height = m->height;
        y = rowHeight - m->y - m->height;
    }

    // The right edge still free for text, moved left as the accessory and then the detail take
    // their space. In a row 189 wide with a detail 30 wide, it goes from 173 to 143 and then to
    // 123, leaving a title at x = 21 a width of 102.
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
    // In a row too narrow for its parts the width stops at 0 instead of going negative.
    titleFrame_ = QRectF(x, y, std::max(limit - x, 0.0), height);
    // Ends where the title begins. It is computed for unchecked rows too; checkFrame() hides it
    // from callers. Rounding down keeps it on a whole pixel: (22 - 11) / 2 = 5.5 becomes 5.
    checkFrame_ = QRectF(x - checkSize.width(), std::floor((rowHeight - checkSize.height()) / 2), checkSize.width(),
                         checkSize.height());
}

void MenuRow::resizeEvent(QResizeEvent*) { relayout(); }

// The row may have been created or changed outside its menu, so it is measured and laid out again
// when shown.
void MenuRow::showEvent(QShowEvent*) { restyle(); }

// Accepting the press keeps it from passing on to the menu as the parent widget.
void MenuRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MenuRow::mouseReleaseEvent(QMouseEvent* event) {
    // Accepted either way, so the menu never handles the click a second time.
    event->accept();
    // Other buttons are swallowed without pressing the row.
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
            // Steps since the bright spoke passed this one; adding the spoke count keeps the
            // remainder from being negative. At phase 2, spoke 2 has age 0 and full strength,
            // spoke 1 has 7/8 and spoke 3, next in turn, has 1/8.
            const int age = (spinnerPhase_ - i + spinnerSpokes) % spinnerSpokes;
            QColor spoke = Appearance::current().secondary;
            spoke.setAlphaF(spoke.alphaF() * static_cast<float>(1.0 - age / static_cast<double>(spinnerSpokes)));
            const double angle = 2 * 3.14159265358979323846 * i / spinnerSpokes;
            // Spoke 0 points up and the rest follow clockwise, since y grows downwards. An outer
            // radius of 7 plus the round cap's 0.75 stays inside the 16-wide square.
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
        // Without antialiasing, the dot's path is filled with hard pixel edges.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(Pixels::flippedPath(Pixels::dot(), square.center() - QPointF(3, 3), 1), fill);
        break;
    }
    case Accessory::none:
        break;
    }
}

}  // namespace tamo::ui
