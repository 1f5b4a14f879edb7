// The status menu: rebuilt from the state every time it is about to show,
// with the status line, the call row, the five newest meetings, Sound,
// Settings, the update row and the fixed entries. The rows are MenuRow
// widgets lined up with the plain entries and highlighted under the pointer
// or the keyboard selection. Most entries run their action 0.1 s after the
// menu has closed; Sound switches in place and the menu stays open. Main
// thread only.
//
//   tamo::shell::StatusMenu menu(state, actions, loop, &updater);
//   tray.setContextMenu(nullptr);  // the tray shows menu.menu() itself on either click
//   menu.menu()->popup(anchor.bottomLeft());
#pragma once

#include "tamo/core/InternetDate.h"
#include "tamo/shell/StatusMenuActions.h"
#include "tamo/update/MainLoop.h"
#include "tamo/update/UpdateRowModel.h"

#include <QStringList>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace tamo {
class TamoState;
}
namespace tamo::update {
class Updater;
}

namespace tamo::shell {

// What one row shows.
struct RowContent {
    std::string title;
    std::string detail;
    bool checked = false;
    bool enabled = true;
    bool operator==(const RowContent&) const = default;
};

class StatusMenu : public QObject {
public:
    StatusMenu(TamoState& state, StatusMenuActions actions, update::MainLoop& loop, update::Updater* updater = nullptr,
               std::function<Date()> now = [] { return std::chrono::system_clock::now(); });
    ~StatusMenu() override;

    QMenu* menu() const { return menu_.get(); }

    // Between the menu's opening and its close.
    bool isOpen() const { return open_; }
    // The update row while the open menu shows it, else null.
    update::UpdateRowModel* updateRow() const { return open_ ? updateRow_.get() : nullptr; }
    // Runs `action` once the open menu has closed (and closes it), or at once
    // when no menu is open.
    void afterMenu(std::function<void()> action);

    // The menu's opening and closing; Qt's aboutToShow and aboutToHide call them.
    void willOpen();
    void didClose();

    // Fills the menu from the state; willOpen calls it.
    void rebuild();

    static constexpr std::chrono::milliseconds afterMenuDelay{100};
    static constexpr int recentMeetings = 5;
    // The widest, in pixels, the status line is shown.
    static constexpr int statusLineMaximum = 720;

    // Every line the update row can show, for measuring its width: `found`
    // is the version the server named (a long stand-in when none).
    static QStringList updateLines(const std::string& running, const std::string& found);

    // Highlights the row of `active` and no other; null clears them all.
    void highlight(QAction* active);

private:
    // A MenuRow as wide as the widest of `titles` (no titles: the base width).
    QAction* row(const QStringList& titles, std::function<RowContent()> content, std::function<void()> click);
    QAction* plain(const std::string& title, std::function<void()> click);
    QAction* updateItem();
    std::function<void()> later(std::function<void()> action);
    void toggleSound();
    void closed();
    // The open menu's first line follows the state: a look taken as the menu
    // opened (a notes model file replaced since it failed) answers after the
    // menu is built.
    void refreshStatusLine();
    // Puts `line` on the status entry, which is there: cut with "…" to statusLineWidth(),
    // the whole of it in the entry's tooltip when cut.
    void showStatusLine(const std::string& line);
    // The widest a status line is shown: three quarters of the screen's
    // width, at most statusLineMaximum, so a long one (a model folder's
    // missing parts) keeps the menu, its shortcut column included, on the
    // screen.
    int statusLineWidth() const;

    TamoState& state_;
    StatusMenuActions actions_;
    update::MainLoop& loop_;
    update::Updater* updater_;
    std::function<Date()> now_;
    std::unique_ptr<QMenu> menu_;
    bool open_ = false;
    std::vector<std::function<void()>> afterMenu_;
    std::unique_ptr<update::UpdateRowModel> updateRow_;
    std::shared_ptr<update::MainLoop::Timer> closing_;
    std::shared_ptr<update::MainLoop::Timer> deferred_;
    QPointer<QAction> status_;
    std::size_t stateWatch_ = 0;
    bool statusRefreshQueued_ = false;
};

}  // namespace tamo::shell
