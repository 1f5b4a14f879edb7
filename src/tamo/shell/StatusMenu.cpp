#include "tamo/shell/StatusMenu.h"

#include "tamo/core/TamoState.h"
#include "tamo/core/Update.h"
#include "tamo/core/Words.h"
#include "tamo/shell/StatusLine.h"
#include "tamo/ui/MenuRow.h"
#include "tamo/update/Updater.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace tamo::shell {

namespace {

constexpr auto rowClick = "tamoRowClick";  // marks actions whose click keeps the menu open

// The off-state image of the status line: it keeps the line indented like
// the entries that can show a check mark.
const QIcon& blankState() {
    static const QIcon icon = [] {
        QPixmap blank(13, 11);
        blank.fill(Qt::transparent);
        return QIcon(blank);
    }();
    return icon;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

using ui::MenuRow;

// Stands in for a version the server has not named yet: long enough that
// any real one fits the row.
constexpr auto longVersion = "10.10.10";

MenuRow::Content rowContent(const RowContent& content) {
    return MenuRow::Content{q(content.title),
                            content.detail.empty() ? std::nullopt : std::optional<QString>(q(content.detail)),
                            content.checked, content.enabled, MenuRow::Accessory::none};
}

MenuRow::Content rowContent(const update::UpdateRowState& state) {
    MenuRow::Accessory accessory = MenuRow::Accessory::none;
    switch (state.accessory()) {
        case update::UpdateRowState::Accessory::spinner: accessory = MenuRow::Accessory::spinner; break;
        case update::UpdateRowState::Accessory::done: accessory = MenuRow::Accessory::done; break;
        case update::UpdateRowState::Accessory::dot: accessory = MenuRow::Accessory::dot; break;
        case update::UpdateRowState::Accessory::none: break;
    }
    return MenuRow::Content{q(state.text), std::nullopt, false, state.enabled(), accessory};
}

MenuRow* rowOf(QAction* action) {
    auto* item = qobject_cast<QWidgetAction*>(action);
    return item ? dynamic_cast<MenuRow*>(item->defaultWidget()) : nullptr;
}

int widthOf(const QStringList& titles, bool accessory) {
    return static_cast<int>(std::ceil(MenuRow::widthFor(titles, {}, accessory)));
}

// A meeting's title in a Recent row: at most `recentTitleLength` characters,
// cut with "…", so its status after it always shows.
constexpr qsizetype recentTitleLength = 40;

std::string shortTitle(const Meeting& meeting) {
    const QString title = q(meeting.title());
    if (title.size() <= recentTitleLength) return meeting.title();
    return (title.left(recentTitleLength - 1).trimmed() + QStringLiteral("…")).toStdString();
}

// `waiting`: the speech models are not ready, so nothing is being written.
std::string meetingTitle(const Meeting& meeting, bool waiting) {
    const std::string title = shortTitle(meeting);
    switch (meeting.status) {
        case Meeting::Status::failed: return Words::say("%@ (no notes)", {title});
        case Meeting::Status::processing:
            if (waiting) return Words::say("%@ (waiting…)", {title});
            return Words::say("%@ (writing…)", {title});
        case Meeting::Status::recording: return Words::say("%@ (recording…)", {title});
        case Meeting::Status::ready:
            // A transcript only, as when no notes model could write them.
            if (meeting.lacksNotes()) return Words::say("%@ (no notes)", {title});
            break;
    }
    return title;
}

// Keeps the menu open when an entry that switches in place is chosen.
class InPlaceFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu) return false;
        if (event->type() == QEvent::KeyPress && triggerShortcut(*menu, *static_cast<QKeyEvent*>(event))) return true;
        QAction* action = nullptr;
        if (event->type() == QEvent::MouseButtonRelease)
            action = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) action = menu->activeAction();
        }
        if (!action || !action->isEnabled() || !action->property(rowClick).toBool()) return false;
        action->trigger();
        return true;
    }

private:
    // An open menu takes every key itself: the shortcut it shows beside an
    // entry (Ctrl+Q on Quit) must still work then. The menu closes first.
    static bool triggerShortcut(QMenu& menu, const QKeyEvent& key) {
        const QKeySequence pressed(key.keyCombination());
        for (QAction* action : menu.actions()) {
            if (action->shortcut().isEmpty() || action->shortcut() != pressed || !action->isEnabled()) continue;
            menu.hide();
            action->trigger();
            return true;
        }
        return false;
    }
};

// The pointer over a row highlights it; leaving it clears the highlight.
// (The menu itself reports only the keyboard's and plain entries' changes.)
class RowHover : public QObject {
public:
    RowHover(StatusMenu& menu, QAction* action) : QObject(action), menu_(menu), action_(action) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) menu_.highlight(action_);
        else if (event->type() == QEvent::Leave) {
            if (auto* row = dynamic_cast<MenuRow*>(watched)) row->setHighlighted(false);
        }
        return false;
    }

private:
    StatusMenu& menu_;
    QAction* action_;
};

}  // namespace

StatusMenu::StatusMenu(TamoState& state, StatusMenuActions actions, update::MainLoop& loop, update::Updater* updater,
                       std::function<Date()> now)
    : state_(state),
      actions_(std::move(actions)),
      loop_(loop),
      updater_(updater),
      now_(std::move(now)),
      menu_(std::make_unique<QMenu>()) {
    menu_->installEventFilter(new InPlaceFilter(menu_.get()));
    // A status line cut short shows whole under the pointer.
    menu_->setToolTipsVisible(true);
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusMenu::willOpen);
    connect(menu_.get(), &QMenu::aboutToHide, this, &StatusMenu::didClose);
    connect(menu_.get(), &QMenu::hovered, this, &StatusMenu::highlight);
    // Told before a value changes: the line is read again once it has.
    stateWatch_ = state_.objectWillChange.subscribe([this] {
        if (!open_ || statusRefreshQueued_) return;
        statusRefreshQueued_ = true;
        loop_.onMain([self = QPointer<StatusMenu>(this)] {
            if (self) self->refreshStatusLine();
        });
    });
}

StatusMenu::~StatusMenu() { state_.objectWillChange.unsubscribe(stateWatch_); }

void StatusMenu::refreshStatusLine() {
    statusRefreshQueued_ = false;
    if (open_ && status_) showStatusLine(StatusLine::text(state_, now_()));
}

int StatusMenu::statusLineWidth() const {
    const QScreen* screen = menu_->screen() ? menu_->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 2 * statusLineMaximum;
    return std::min(screenWidth * 3 / 4, statusLineMaximum);
}

void StatusMenu::showStatusLine(const std::string& line) {
    const QString whole = q(line);
    // "&" would be read as a mnemonic's mark and not shown.
    const QString shown = menu_->fontMetrics().elidedText(whole, Qt::ElideRight, statusLineWidth());
    status_->setText(QString(shown).replace(u'&', QStringLiteral("&&")));
    status_->setToolTip(shown == whole ? QString() : whole);
}

void StatusMenu::afterMenu(std::function<void()> action) {
    if (!open_) return action();
    afterMenu_.push_back(std::move(action));
    menu_->close();
}

std::function<void()> StatusMenu::later(std::function<void()> action) {
    QPointer<StatusMenu> self(this);
    return [self, action = std::move(action)] {
        if (self) self->afterMenu(action);
    };
}

void StatusMenu::willOpen() {
    actions_.opened();
    rebuild();
    open_ = true;
}

// Qt hides the menu before it emits the chosen entry's triggered signal, so
// the close is taken one turn of the event loop later, once that entry has
// queued its action.
void StatusMenu::didClose() {
    highlight(nullptr);
    closing_ = loop_.after(std::chrono::milliseconds(0), [self = QPointer<StatusMenu>(this)] {
        if (self) self->closed();
    });
}

void StatusMenu::closed() {
    open_ = false;
    updateRow_.reset();
    std::vector<std::function<void()>> actions;
    actions.swap(afterMenu_);
    if (actions.empty()) return;
    deferred_ = loop_.after(afterMenuDelay, [actions = std::move(actions)] {
        for (const auto& action : actions) action();
    });
}

QAction* StatusMenu::row(const QStringList& titles, std::function<RowContent()> content, std::function<void()> click) {
    auto* view = new MenuRow(rowContent(content()), widthOf(titles, false));
    view->source = [content] { return rowContent(content()); };
    QPointer<MenuRow> weak(view);
    view->onClick = [weak, click] {
        click();
        // A row that changes in place (Sound) shows its new content at once.
        if (weak && weak->source) weak->setContent(weak->source());
    };
    QWidgetAction* action = MenuRow::makeItem(view, menu_.get());
    view->installEventFilter(new RowHover(*this, action));
    menu_->addAction(action);
    return action;
}

void StatusMenu::highlight(QAction* active) {
    for (QAction* action : menu_->actions())
        if (MenuRow* view = rowOf(action)) view->setHighlighted(action == active);
}

QStringList StatusMenu::updateLines(const std::string& running, const std::string& found) {
    QStringList lines;
    for (const std::string& line :
         {Words::say("Check for Updates"), Words::say("Checking for Updates…"), Words::say("Can't check now, try later"),
          Words::say("Update to Tamo %@", {found}), Words::say("Updating to Tamo %@…", {found}),
          Words::say("Tamo %@ is up to date", {running}), Words::say("Tamo %@ did not install", {found})})
        lines << q(line);
    return lines;
}

QAction* StatusMenu::plain(const std::string& title, std::function<void()> click) {
    QAction* action = menu_->addAction(q(title));
    connect(action, &QAction::triggered, action, [click] { click(); });
    return action;
}

void StatusMenu::toggleSound() {
    if (!state_.muted) actions_.play(Chime::check(false));
    state_.muted = !state_.muted;
    state_.save();
    if (!state_.muted) actions_.play(Chime::check(true));
}

QAction* StatusMenu::updateItem() {
    const std::optional<std::string> available = updater_ ? updater_->available() : std::nullopt;
    const int width = widthOf(updateLines(Update::running(), available.value_or(longVersion)), true);
    const update::UpdateRowState state =
        updater_ ? updater_->updateState() : update::UpdateRowState::action(Words::say("Check for Updates"));
    MenuRow::Content content = rowContent(state);
    // Without the update flow (the menu on its own) the row cannot check.
    if (!updater_) content.enabled = false;
    auto* view = new MenuRow(content, width);
    QWidgetAction* action = MenuRow::makeItem(view, menu_.get());
    view->installEventFilter(new RowHover(*this, action));
    menu_->addAction(action);
    if (!updater_) return action;

    updateRow_ = std::make_unique<update::UpdateRowModel>(loop_, state);
    action->setProperty(rowClick, true);
    QPointer<MenuRow> weak(view);
    updateRow_->onChange = [this, weak](const update::UpdateRowState& shown) {
        if (weak) weak->setContent(rowContent(shown));
        if (shown.kind == update::UpdateRowState::Kind::said) actions_.play(Chime::Sound::refused);
        if (shown.kind == update::UpdateRowState::Kind::done) actions_.play(Chime::check(true));
    };
    view->onClick = [this] {
        actions_.play(Chime::Sound::select);
        updater_->checkForUpdate(true);
        if (updateRow_) updateRow_->setState(updater_->updateState());
    };
    return action;
}

void StatusMenu::rebuild() {
    menu_->clear();
    updateRow_.reset();
    const Date now = now_();

    const std::string about = Words::say("About Tamo %@", {Update::running()});
    const QStringList callTitles{q(Words::say("Take Notes of This Call")), q(Words::say("Stop Taking Notes"))};
    QAction* status = menu_->addAction(blankState(), QString());
    status->setEnabled(false);
    status_ = status;
    showStatusLine(StatusLine::text(state_, now));
    const QString statusLine = status->text();

    if (state_.modelFailed) plain(Words::say("Try Again"), actions_.retryModels);
    if (state_.microphone.get() != true || state_.systemAudio.get() != true)
        plain(Words::say("Finish Setting Up…"), actions_.openWelcome);
    // Recording needs no models: a call taken before they are ready waits for them.
    const bool canRecord = state_.microphone.get() == true && state_.systemAudio.get() == true;
    if (state_.phase == TamoState::Phase::idle && canRecord) {
        const RowContent start{Words::say("Take Notes of This Call"), {}, false, true};
        row(callTitles, [start] { return start; }, later(actions_.startNotes));
    } else if (state_.phase == TamoState::Phase::recording) {
        const RowContent stop{Words::say("Stop Taking Notes"), {}, false, true};
        row(callTitles, [stop] { return stop; }, later(actions_.stopNotes));
    }

    const std::vector<Meeting>& meetings = state_.meetings.get();
    // The Recent rows are as wide as their titles and times: none is cut.
    int recentWidth = 0;
    if (!meetings.empty()) {
        menu_->addSeparator();
        menu_->addSection(q(Words::say("Recent")));
        for (std::size_t i = 0; i < meetings.size() && i < recentMeetings; ++i) {
            const RowContent content{meetingTitle(meetings[i], !state_.modelReady), StatusLine::ago(meetings[i].startedAt, now)};
            recentWidth = std::max(recentWidth, static_cast<int>(std::ceil(MenuRow::widthFor(
                                                    QStringList{q(content.title)}, QStringList{q(content.detail)}, false))));
            row({}, [content] { return content; },
                later([open = actions_.openMeeting, id = meetings[i].id] { open(id); }));
        }
        const RowContent all{Words::say("All Notes…"), {}, false, true};
        row({q(all.title)}, [all] { return all; }, later(actions_.showAllNotes));
    }

    menu_->addSeparator();
    QAction* sound = row({q(Words::say("Sound"))}, [this] { return RowContent{Words::say("Sound"), {}, !state_.muted, true}; },
                         [this] { toggleSound(); });
    sound->setProperty(rowClick, true);
    const RowContent settings{Words::say("Settings…"), {}, false, true};
    row({q(settings.title)}, [settings] { return settings; }, later(actions_.openSettings));

    menu_->addSeparator();
    // After the menu, like the rows: without a browser they say where the
    // page is in a toast, and a toast waits for no open menu.
    plain(about, later(actions_.openSite));
    plain(Words::say("What's New"), later(actions_.openChangelog));
    updateItem();
    plain(Words::say("Made by Tamo's makers"), later(actions_.openAuthor));
    menu_->addSeparator();
    plain(Words::say("Quit Tamo"), actions_.quit)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    menu_->setMinimumWidth(std::max(recentWidth, widthOf(QStringList{statusLine} << callTitles << q(Words::say("Sound"))
                                                         << q(settings.title) << q(Words::say("All Notes…")) << q(about),
                                                     false)));
}

}  // namespace tamo::shell
