#include "tamo/shell/StatusMenu.h"

#include "tamo/core/TamoState.h"
#include "tamo/core/Update.h"
#include "tamo/core/Words.h"
#include "tamo/shell/StatusLine.h"
#include "tamo/update/Updater.h"

#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>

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

void apply(QAction* action, const RowContent& content) {
    action->setText(content.detail.empty() ? q(content.title) : q(content.title) + '\t' + q(content.detail));
    action->setCheckable(content.checked);
    action->setChecked(content.checked);
    action->setEnabled(content.enabled);
}

RowContent contentOf(const update::UpdateRowState& state) {
    std::string mark;
    switch (state.accessory()) {
        case update::UpdateRowState::Accessory::spinner: mark = "⟳"; break;
        case update::UpdateRowState::Accessory::done: mark = "✓"; break;
        case update::UpdateRowState::Accessory::dot: mark = "●"; break;
        case update::UpdateRowState::Accessory::none: break;
    }
    return RowContent{state.text, mark, false, state.enabled()};
}

std::string meetingTitle(const Meeting& meeting) {
    switch (meeting.status) {
        case Meeting::Status::failed: return Words::say("%@ (no notes)", {meeting.title()});
        case Meeting::Status::recording:
        case Meeting::Status::processing: return Words::say("%@ (writing…)", {meeting.title()});
        case Meeting::Status::ready: break;
    }
    return meeting.title();
}

// Keeps the menu open when an entry that switches in place is chosen.
class InPlaceFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu) return false;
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
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusMenu::willOpen);
    connect(menu_.get(), &QMenu::aboutToHide, this, &StatusMenu::didClose);
}

StatusMenu::~StatusMenu() = default;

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
    rebuild();
    open_ = true;
}

// Qt hides the menu before it emits the chosen entry's triggered signal, so
// the close is taken one turn of the event loop later, once that entry has
// queued its action.
void StatusMenu::didClose() {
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

QAction* StatusMenu::row(std::function<RowContent()> content, std::function<void()> click) {
    auto* action = new QAction(menu_.get());
    apply(action, content());
    QPointer<QAction> weak(action);
    connect(action, &QAction::triggered, action, [weak, content, click] {
        click();
        if (weak) apply(weak, content());
    });
    menu_->addAction(action);
    return action;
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
    auto* action = new QAction(menu_.get());
    if (!updater_) {
        apply(action, RowContent{Words::say("Check for Updates"), {}, false, false});
        menu_->addAction(action);
        return action;
    }
    updateRow_ = std::make_unique<update::UpdateRowModel>(loop_, updater_->updateState());
    apply(action, contentOf(updateRow_->shown()));
    action->setProperty(rowClick, true);
    QPointer<QAction> weak(action);
    updateRow_->onChange = [this, weak](const update::UpdateRowState& shown) {
        if (weak) apply(weak, contentOf(shown));
        if (shown.kind == update::UpdateRowState::Kind::said) actions_.play(Chime::Sound::refused);
        if (shown.kind == update::UpdateRowState::Kind::done) actions_.play(Chime::check(true));
    };
    connect(action, &QAction::triggered, action, [this] {
        actions_.play(Chime::Sound::select);
        updater_->checkForUpdate(true);
        if (updateRow_) updateRow_->setState(updater_->updateState());
    });
    menu_->addAction(action);
    return action;
}

void StatusMenu::rebuild() {
    menu_->clear();
    updateRow_.reset();
    const Date now = now_();

    QAction* status = menu_->addAction(blankState(), q(StatusLine::text(state_, now)));
    status->setEnabled(false);

    if (state_.modelFailed) plain(Words::say("Try Again"), actions_.retryModels);
    if (state_.microphone.get() != true || state_.systemAudio.get() != true)
        plain(Words::say("Finish Setting Up…"), actions_.openWelcome);
    if (state_.phase == TamoState::Phase::idle && state_.ready()) {
        const RowContent start{Words::say("Take Notes of This Call"), {}, false, true};
        row([start] { return start; }, later(actions_.startNotes));
    } else if (state_.phase == TamoState::Phase::recording) {
        const RowContent stop{Words::say("Stop Taking Notes"), {}, false, true};
        row([stop] { return stop; }, later(actions_.stopNotes));
    }

    const std::vector<Meeting>& meetings = state_.meetings.get();
    if (!meetings.empty()) {
        menu_->addSeparator();
        menu_->addSection(q(Words::say("Recent")));
        for (std::size_t i = 0; i < meetings.size() && i < recentMeetings; ++i) {
            const RowContent content{meetingTitle(meetings[i]), StatusLine::ago(meetings[i].startedAt, now)};
            row([content] { return content; },
                later([open = actions_.openMeeting, id = meetings[i].id] { open(id); }));
        }
        const RowContent all{Words::say("All Notes…"), {}, false, true};
        row([all] { return all; }, later(actions_.showAllNotes));
    }

    menu_->addSeparator();
    QAction* sound = row([this] { return RowContent{Words::say("Sound"), {}, !state_.muted, true}; },
                         [this] { toggleSound(); });
    sound->setProperty(rowClick, true);
    const RowContent settings{Words::say("Settings…"), {}, false, true};
    row([settings] { return settings; }, later(actions_.openSettings));

    menu_->addSeparator();
    plain(Words::say("About Tamo %@", {Update::running()}), actions_.openSite);
    plain(Words::say("What's New"), actions_.openChangelog);
    updateItem();
    plain(Words::say("Made by Tamo's makers"), actions_.openAuthor);
    menu_->addSeparator();
    plain(Words::say("Quit Tamo"), actions_.quit)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

}  // namespace tamo::shell
