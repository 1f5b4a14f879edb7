// A custom row of the tray menu: a title, an optional right-aligned detail, an
// optional check mark and an optional accessory (spinner, done tick or a
// small dot), lined up with the standard items of the same menu. It sits in a
// QWidgetAction; the action's own text and checked state mirror the row, so
// a desktop that exports menus over D-Bus (and drops widget actions) still
// shows a usable plain item.
//
//   using tamo::ui::MenuRow;
//   const qreal width = MenuRow::widthFor({"Open Notes", "Settings…"}, {}, false);
//   auto* row = new MenuRow({"Open Notes"}, width);
//   row->onClick = [] { openNotes(); };
//   menu.addAction(MenuRow::makeItem(row, &menu));
#pragma once

#include <QAction>
#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QWidgetAction;

namespace tamo::ui {

class MenuRow : public QWidget {
public:
    enum class Accessory { none, spinner, done, dot };

    struct Content {
        QString title;
        std::optional<QString> detail{};
        bool checked = false;
        bool enabled = true;
        Accessory accessory = Accessory::none;
        bool operator==(const Content&) const = default;
    };

    // Where the title of a standard item of the open menu starts, relative to
    // its row: its left edge (from the menu's style, drawing one of the
    // menu's own plain items), the title's distance from the row's bottom
    // edge and its height.
    struct Measured {
        qreal x = 0;
        qreal y = 0;
        qreal height = 0;
    };

    static constexpr int rowHeight = 22;
    // The title's left edge when the style draws no text to measure.
    static constexpr qreal guessedTitleX = 21;

    // A row `width` wide (it then follows its menu's width) and 22 high.
    MenuRow(const Content& content, qreal width, QWidget* parent = nullptr);
    ~MenuRow() override;

    const Content& content() const { return content_; }
    // Restyles only when `content` differs from the current one.
    void setContent(const Content& content);
    bool highlighted() const { return highlighted_; }
    // Set by the menu's owner while the pointer or keyboard is on the row.
    void setHighlighted(bool highlighted);

    // Fresh content for the owner to re-read after an action; never called by the row.
    std::function<Content()> source;
    std::function<void()> onClick;

    // Runs onClick when the row is enabled; returns whether it was.
    bool press();

    // A menu item holding `row` (which it then owns): its text and checked
    // state follow the row, and triggering it (the keyboard) presses the row.
    static QWidgetAction* makeItem(MenuRow* row, QObject* parent);

    // One width for a group of rows, so every row is as wide as the widest.
    static qreal widthFor(const QStringList& titles, const QStringList& details, bool accessory);
    // The standard menu font every row uses.
    static QFont menuFont();

    static std::optional<Measured> measured();
    // Drops the measurement, as if no menu had been laid out yet.
    static void forgetMeasured();
    // Where titles start: the measurement, or before any, where a plain menu
    // of the application's style starts its items' text.
    static qreal titleX();

    // The state the row is drawn in (after the latest restyle and layout).
    QRectF titleFrame() const { return titleFrame_; }
    std::optional<QRectF> detailFrame() const;
    std::optional<QRectF> accessoryFrame() const;
    std::optional<QRectF> checkFrame() const;
    bool selectionVisible() const { return highlighted_ && content_.enabled; }
    QRectF selectionFrame() const;
    QColor titleColor() const;
    QColor detailColor() const;
    bool spinnerRunning() const { return spinner_.isActive(); }
    QString accessibleLabel() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restyle();
    void relayout();
    void mirrorItem();

    Content content_;
    bool highlighted_ = false;
    qreal width_;
    QPointer<QAction> item_;
    QTimer spinner_;
    int spinnerPhase_ = 0;
    QRectF titleFrame_;
    std::optional<QRectF> detailFrame_;
    std::optional<QRectF> accessoryFrame_;
    std::optional<QRectF> checkFrame_;
};

}  // namespace tamo::ui
