/*
 * Shows a meeting's notes as one widget tree, which setMeeting replaces whole when the notes or
 * the voices differ from those last shown. build puts the sections together from heading, bullet
 * and next-step rows. A tick changes nothing here: it passes the meeting id and the step's index
 * to MeetingActions, and the new look comes from a later setMeeting. The object names given while
 * building are also the keys by which headings, tick, task and owner find their widgets again.
 */
#include "tamo/ui/NotesBody.h"

#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/MeetingActions.h"
#include "tamo/ui/Say.h"
#include "tamo/ui/Speakers.h"
#include "tamo/ui/SymbolButton.h"
#include "tamo/ui/WrappingLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tamo::ui {

namespace {

QLabel* wrapping(const QString& text, const QFont& font, QWidget* parent) {
    return new WrappingLabel(text, font, parent);
}

// The 5 × 5 gradient square before a summary point.
class Square : public QWidget {
public:
    explicit Square(QWidget* parent) : QWidget(parent) { setFixedSize(5, 5); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Brand::gradient(rect()));
    }
};

// Lines up a leading widget of `height` with the first baseline of `font`:
// its bottom on the baseline, then `raise` higher.
int baselineOffset(const QFont& font, int height, int raise) {
    // With an ascent of 13, the 5 pixel square raised by 2 gets 13 - 5 - 2 = 6 pixels above it. A
    // widget taller than the ascent, such as a 16 pixel tick on the same font, would give -3 and
    // is held at 0, since a margin cannot pull it up.
    return std::max(0, QFontMetrics(font).ascent() - height - raise);
}

}  // namespace

NotesBody::NotesBody(const Meeting& meeting, const Meeting::Notes& notes, MeetingActions& actions, QWidget* parent)
    : QWidget(parent), actions_(actions), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    setMeeting(meeting, notes);
}

void NotesBody::setMeeting(const Meeting& meeting, const Meeting::Notes& notes) {
    // Stored before the early return, because the tick handlers read meetingId_ when clicked: a
    // meeting with equal notes but another id keeps the widgets and must still get its own ticks.
    meetingId_ = meeting.id;
    // Voices count too, since the owner labels take their text from meeting.name(). Other changes,
    // such as the times, keep the widgets as they are.
    if (content_ && shownMeeting_.notes == notes && shownMeeting_.voices == meeting.voices) return;
    shownMeeting_ = meeting;
    // Must follow the assignment above, which overwrites the notes. The next comparison is then
    // against the notes really shown, even where they differ from the meeting's own.
    shownMeeting_.notes = notes;
    if (content_) {
        // The tick that was just pressed lives in it: let its event finish.
        content_->hide();
        // Leaving the layout does not end the parenthood: the old tree stays a child of this
        // widget until the event loop deletes it, which is why it is hidden first.
        column_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = build(meeting, notes);
    column_->addWidget(content_);
}

QWidget* NotesBody::build(const Meeting& meeting, const Meeting::Notes& notes) {
    auto* content = new QWidget(this);
    content->setObjectName("notes");
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(22);

    // Each call of section() points this at the new section's column, so the rows added next land
    // under that heading.
    QVBoxLayout* items = nullptr;
    // The summary heading appears even without points, unlike the two sections below, which are
    // left out when empty.
    sections->addWidget(section(say("Summary"), content, items));
    for (const std::string& point : notes.summary) items->addWidget(bullet(point, content));
    if (!notes.decisions.empty()) {
        sections->addWidget(section(say("Decisions"), content, items));
        for (const std::string& decision : notes.decisions) items->addWidget(bullet(decision, content));
    }
    if (!notes.actions.empty()) {
        sections->addWidget(section(say("Next steps"), content, items));
        for (size_t i = 0; i < notes.actions.size(); ++i) {
            // The index is the action's place in notes.actions; it names the row and is what
            // toggleAction receives.
            items->addWidget(nextStep(meeting, notes.actions[i], static_cast<int>(i), content));
        }
    }
    return content;
}

QWidget* NotesBody::section(const QString& title, QWidget* parent, QVBoxLayout*& items) {
    auto* box = new QWidget(parent);
    items = new QVBoxLayout(box);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(10);
    QLabel* heading = Brand::title(title.toUpper(), 13, box);
    heading->setObjectName("heading");
    setTextColor(heading, Appearance::current().secondary);
    items->addWidget(heading);
    return box;
}

QWidget* NotesBody::bullet(const std::string& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("bullet");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QFont font = Brand::font(14);
    auto* squareColumn = new QVBoxLayout;
    squareColumn->setContentsMargins(0, baselineOffset(font, 5, 2), 0, 0);
    squareColumn->addWidget(new Square(row));
    // Takes up the height below the square, so it stays beside the first line when the text wraps.
    squareColumn->addStretch(1);
    layout->addLayout(squareColumn);
    layout->addWidget(wrapping(QString::fromStdString(text), font, row), 1);
    return row;
}

QWidget* NotesBody::nextStep(const Meeting& meeting, const Meeting::Action& action, int index, QWidget* parent) {
    const Appearance& look = Appearance::current();
    // An action without a stored value counts as not done.
    bool done = action.done.value_or(false);
    auto* row = new QWidget(parent);
    row->setObjectName(QString("step%1").arg(index));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    QFont taskFont = Brand::font(14);
    auto* tick = new SymbolButton(done ? Symbol::checkmarkCircleFill : Symbol::circle, 16,
                                  done ? Brand::candy(0) : look.secondary, {}, row);
    tick->setObjectName("tick");
    tick->setAccessibleName(QString::fromStdString(action.task));
    // Captures the index but reads meetingId_ through `this`, so the click uses the id of the
    // latest setMeeting.
    connect(tick, &QAbstractButton::clicked, this, [this, index] { actions_.toggleAction(meetingId_, index); });
    auto* tickColumn = new QVBoxLayout;
    tickColumn->setContentsMargins(0, baselineOffset(taskFont, 16, 0), 0, 0);
    tickColumn->addWidget(tick);
    tickColumn->addStretch(1);
    layout->addLayout(tickColumn);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    if (done) taskFont.setStrikeOut(true);
    QLabel* task = wrapping(QString::fromStdString(action.task), taskFont, row);
    task->setObjectName("task");
    if (done) setTextColor(task, look.secondary);
    auto* owner = new QLabel(QString::fromStdString(meeting.name(action.owner)), row);
    owner->setObjectName("owner");
    owner->setFont(Brand::font(11, QFont::DemiBold));
    owner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The colour follows the stored owner label and not the displayed name.
    setTextColor(owner, Speakers::color(action.owner));
    texts->addWidget(task);
    texts->addWidget(owner);
    layout->addLayout(texts, 1);
    return row;
}

QStringList NotesBody::headings() const {
    QStringList titles;
    if (!content_) return titles;
    for (QLabel* label : content_->findChildren<QLabel*>("heading")) titles.append(label->text());
    return titles;
}

// Every step names its button "tick", so the row is found first and the search goes on inside it.
// An index without a row gives null, as in task() and owner().
SymbolButton* NotesBody::tick(int index) const {
    QWidget* row = content_ ? content_->findChild<QWidget*>(QString("step%1").arg(index)) : nullptr;
    return row ? row->findChild<SymbolButton*>("tick") : nullptr;
}

QLabel* NotesBody::task(int index) const {
    QWidget* row = content_ ? content_->findChild<QWidget*>(QString("step%1").arg(index)) : nullptr;
    return row ? row->findChild<QLabel*>("task") : nullptr;
}

QLabel* NotesBody::owner(int index) const {
    QWidget* row = content_ ? content_->findChild<QWidget*>(QString("step%1").arg(index)) : nullptr;
    return row ? row->findChild<QLabel*>("owner") : nullptr;
}

}  // namespace tamo::ui
