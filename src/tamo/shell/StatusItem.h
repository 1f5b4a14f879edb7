// The tray icon: the 11 × 11 pixel sprite at scale 3 (16.5 points on a
// 2× display), tinted to suit the panel's palette, opening the status menu on
// either click. Without a tray the application still runs; the menu and the
// toasts then hang from the top-right corner of the primary screen.
//
//   tamo::shell::StatusItem item(state, menu);
//   item.show(tamo::shell::StatusItem::listening());
//   item.pop([&](QRect under) { toast.show(style, under); });   // dropped while the menu is open
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class QSystemTrayIcon;

namespace tamo {
class TamoState;
}

namespace tamo::shell {

class StatusMenu;

class StatusItem : public QObject {
public:
    static const QStringList& resting();    // at rest
    static const QStringList& listening();  // on loud ticks while recording
    static const QStringList& happy();      // notes are ready

    static constexpr int scale = 3;
    static constexpr qreal pixelRatio = 2.0;  // 33 pixels shown as 16.5 points

    // Dark cells on a light panel, light cells on a dark one.
    static QColor spriteColor(const QPalette& palette);
    // The sprite's pixmap, or a null pixmap when there are no cells at all.
    static QPixmap sprite(const QStringList& rows, const QPalette& palette);

    // The tray icon's rectangle, or, when the tray reports none, a square of
    // the icon's size in the top-right corner of `screen` (the primary
    // screen's available area).
    static QRect anchor(const QRect& tray, const QRect& screen);

    // A copy that runs from a temporary place neither updates nor records
    // its version. On Linux that is an AppImage's mount, which its runtime
    // makes directly in the temporary folder ($TMPDIR, else /tmp) as
    // ".mount_<name><random>"; a build or a clone under /tmp is no such copy.
    static bool runsFromTemporaryCopy(const std::filesystem::path& executable,
                                      const std::filesystem::path& temporaryFolder);
    // Against /tmp and $TMPDIR; without an executable, this process's own.
    static bool runsFromTemporaryCopy(const std::filesystem::path& executable);
    static bool runsFromTemporaryCopy();

    StatusItem(TamoState& state, StatusMenu& menu);
    ~StatusItem() override;

    bool hasTray() const { return tray_ != nullptr; }
    // Shows a sprite, placing the icon in the tray the first time (or logging
    // "no tray"); an empty list changes nothing.
    void show(const QStringList& rows);
    const QStringList& shown() const { return shown_; }

    QRect anchor() const;
    // Opens the menu under the icon.
    void showMenu();
    // Calls `show` with the anchor, unless the menu is open: then the toast is dropped.
    void pop(const std::function<void(QRect under)>& show);
    // One tick of the ear animation: listening above 0.02, else resting; no
    // change while the menu is open or when no call is recorded.
    void earTick(float loudness);

    // Notes became ready since the menu was last opened (the happy sprite shows).
    bool unseen = false;

private:
    void placeIcon(const QIcon& icon);

    TamoState& state_;
    StatusMenu& menu_;
    bool placed_ = false;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QStringList shown_;
};

}  // namespace tamo::shell
