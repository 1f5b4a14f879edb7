/*
 * Shows one meeting as a scrolling page. The constructor builds the lasting widgets once, and
 * setMeeting fills them and shows those that fit the meeting's state; the notes body is made when
 * notes first appear. The view keeps its own copy of the meeting, and the buttons read the id from
 * it when clicked. User actions go out through actions_, a reference that must outlive the view,
 * and their results come back through reload. refresh redoes only what can change while the
 * meeting stays the same, such as its length or the processing step.
 */
#include "tamo/ui/MeetingView.h"

#include "tamo/core/Library.h"
#include "tamo/core/Words.h"
#include "tamo/ui/Appearance.h"
#include "tamo/ui/Brand.h"
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/Clock.h"
#include "tamo/ui/DateText.h"
#include "tamo/ui/MeetingActions.h"
#include "tamo/ui/NotesBody.h"
#include "tamo/ui/PeopleRow.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/Say.h"
#include "tamo/ui/SymbolButton.h"
#include "tamo/ui/TranscriptView.h"

#include <QHBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tamo::ui {

namespace {

QLabel* label(const QString& text, int size, QWidget* parent, const char* name) {
    auto* result = new QLabel(text, parent);
    result->setObjectName(name);
    result->setFont(Brand::font(size));
    result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return result;
}

bool hasAudioToRetry(const std::string& id) {
    std::optional<std::filesystem::path> folder = Library::folder(id);
    std::error_code error;
    // The overload with an error code returns false on failure instead of throwing, so an
    // unreadable folder counts as having no audio.
    return folder && std::filesystem::exists(*folder / "others.pcm", error);
}

// Rows of lazily built transcript within this distance below the visible
// area are built ahead of the scroll.
constexpr int lookAhead = 800;

}  // namespace

MeetingView::MeetingView(const Meeting& meeting, MeetingActions& actions, QWidget* parent)
    : QScrollArea(parent), meeting_(meeting), actions_(actions) {
    // The page follows the viewport's width, which lets the texts wrap; there is no horizontal
    // scroll bar to reach anything wider.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* page = new QWidget;
    page->setObjectName("page");
    auto* frame = new QHBoxLayout(page);
    frame->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget(page);
    body->setObjectName("column");
    body->setMaximumWidth(760);
    // Narrower than the page, a widget of a box layout keeps its maximum
    // width at the left edge.
    frame->addWidget(body);
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(28, 28, 28, 28);
    column_->setSpacing(22);

    column_->addWidget(buildHeader(body));
    people_ = new PeopleRow(meeting_, actions_, body);
    people_->setObjectName("people");
    column_->addWidget(people_);
    buildStatusBlocks(body, column_);
    // Has to exist before setMeeting runs: showNotes uses its parent and its place in the column
    // to insert the notes body.
    transcript_ = new TranscriptView(meeting_, body);
    transcript_->setObjectName("transcript");
    column_->addWidget(transcript_);
    closing_ = label({}, 12, body, "closing");
    closing_->setWordWrap(true);
    setTextColor(closing_, Appearance::current().secondary);
    column_->addWidget(closing_);
    column_->addStretch(1);
    // The scroll area takes ownership of the page, which was created without a parent.
    setWidget(page);

    // Rows can come within reach by scrolling, by a change of the page's or the window's height,
    // and by a click on the heading. Rows that make the page taller change the range, which calls
    // fillTranscript again until enough is built.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fillTranscript(); });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { fillTranscript(); });
    connect(transcript_->heading(), &QAbstractButton::clicked, this, [this] { fillTranscript(); });
    // Comes last, as it fills and shows the widgets created above.
    setMeeting(meeting_);
}

// Builds the header with empty labels; showHeader fills in the title, date and app, and refresh
// the length. The caller adds the result to the column.
QWidget* MeetingView::buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName("header");
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    title_ = label({}, 26, header, "title");
    title_->setFont(Brand::font(26, QFont::Bold));
    title_->setWordWrap(true);
    column->addWidget(title_);

    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    QColor secondary = Appearance::current().secondary;
    date_ = label({}, 12, header, "date");
    length_ = label({}, 12, header, "length");
    app_ = label({}, 12, header, "app");
    QLabel* dot1 = label("·", 12, header, "dot");
    QLabel* dot2 = label("·", 12, header, "dot");
    for (QLabel* part : {date_, dot1, length_, dot2, app_}) {
        setTextColor(part, secondary);
        info->addWidget(part);
    }
    info->addStretch(1);
    copy_ = new SymbolButton(Symbol::docOnDoc, 13, secondary, say("Copy as Markdown"), header);
    copy_->setObjectName("copy");
    copy_->setFont(Brand::font(12));
    connect(copy_, &QAbstractButton::clicked, this, [this] { actions_.copyNotes(meeting_.id); });
    // The button has no text, so the tooltip and the accessible name carry the word.
    trash_ = new SymbolButton(Symbol::trash, 14, secondary, {}, header);
    trash_->setObjectName("trash");
    trash_->setToolTip(say("Delete"));
    trash_->setAccessibleName(say("Delete"));
    connect(trash_, &QAbstractButton::clicked, this, [this] { askToDelete(); });
    info->addWidget(copy_);
    info->addWidget(trash_);
    column->addLayout(info);
    return header;
}

// Adds the blocks for recording, processing and failure straight to the column, followed by the
// offer to write notes. Here they are only created; showStatus and refresh decide which are
// visible.
QWidget* MeetingView::buildStatusBlocks(QWidget* parent, QVBoxLayout* column) {
    recording_ = new QWidget(parent);
    recording_->setObjectName("recording");
    auto* recordingRow = new QHBoxLayout(recording_);
    recordingRow->setContentsMargins(0, 0, 0, 0);
    recordingRow->setSpacing(6);
    recordingRow->addWidget(new SymbolView(Symbol::waveform, 14, Appearance::current().primary, recording_));
    recordingRow->addWidget(label(say("Tamo is taking notes of this call."), 13, recording_, "recordingText"));
    recordingRow->addStretch(1);
    column->addWidget(recording_);

    processing_ = new QWidget(parent);
    processing_->setObjectName("processing");
    auto* processingColumn = new QVBoxLayout(processing_);
    processingColumn->setContentsMargins(0, 0, 0, 0);
    processingColumn->setSpacing(8);
    processingText_ = label({}, 13, processing_, "step");
    // Never given a share, so it keeps swinging while visible; hiding the block also stops its
    // timer.
    processingBar_ = new CandyBar(std::nullopt, processing_);
    processingBar_->setMaximumWidth(260);
    processingColumn->addWidget(processingText_);
    processingColumn->addWidget(processingBar_);
    column->addWidget(processing_);

    failed_ = new QWidget(parent);
    failed_->setObjectName("failed");
    auto* failedColumn = new QVBoxLayout(failed_);
    failedColumn->setContentsMargins(0, 0, 0, 0);
    failedColumn->setSpacing(8);
    failureText_ = label({}, 13, failed_, "failure");
    failureText_->setWordWrap(true);
    setTextColor(failureText_, Appearance::current().secondary);
    retry_ = new PillButton(say("Try Again"), true, [this] { actions_.retryMeeting(meeting_.id); }, failed_);
    retry_->setObjectName("retry");
    failedColumn->addWidget(failureText_);
    // The alignment keeps the button at its own width instead of stretching it across the column.
    failedColumn->addWidget(retry_, 0, Qt::AlignLeft);
    column->addWidget(failed_);

    // Near the top: the transcript below it can be long.
    writeNotes_ = new PillButton(say("Write Notes"), true, [this] { actions_.writeNotes(meeting_.id); }, parent);
    writeNotes_->setObjectName("writeNotes");
    column->addWidget(writeNotes_, 0, Qt::AlignLeft);
    return failed_;
}

// Replaces the stored meeting first, because the steps after it read the field. It can be called
// repeatedly: widgets are refilled, not rebuilt.
void MeetingView::setMeeting(const Meeting& meeting) {
    meeting_ = meeting;
    showHeader();
    people_->setMeeting(meeting_);
    people_->setVisible(PeopleRow::shows(meeting_));
    showStatus();
    showNotes();
    transcript_->setMeeting(meeting_);
    // turns is optional, so its presence is checked before its content; a missing and an empty
    // transcript are both hidden.
    transcript_->setVisible(meeting_.turns && !meeting_.turns->empty());
    refresh();
}

void MeetingView::reload(const std::vector<Meeting>& meetings) {
    auto found = std::find_if(meetings.begin(), meetings.end(),
                              [this](const Meeting& candidate) { return candidate.id == meeting_.id; });
    // A meeting that is no longer in the list leaves the view as it was.
    if (found != meetings.end()) setMeeting(*found);
}

// Works from the stored meeting, the clock and the two fields of the actions, so it can be called
// at any time after construction without new data.
void MeetingView::refresh() {
    length_->setText(QString::fromStdString(lengthText(meeting_, Clock::now())));
    std::optional<std::string> step = actions_.processingStep();
    processingText_->setText(step ? QString::fromStdString(*step) : say("Writing the notes…"));
    // The closing line is only for a finished meeting without notes. Its text is chosen below in
    // any case, and the first case that fits wins: no words, then a known problem, then the model
    // not being ready.
    bool closing = !meeting_.notes && meeting_.status == Meeting::Status::ready;
    // Whether anything was heard is the transcript's to say: the notes model
    // may have arrived since.
    // Why this meeting has no notes, as it was saved; else why notes cannot
    // be written now.
    const auto problem = meeting_.failure ? meeting_.failure : actions_.notesProblem();
    if (!meeting_.hasWords()) closing_->setText(say("No words were heard in this call."));
    else if (problem)
        closing_->setText(QString::fromStdString(Words::say("No notes: %@. This is the transcript only.", {*problem})));
    else closing_->setText(say("The notes model wasn't ready: this is the transcript only."));
    closing_->setVisible(closing);
    // A meeting being processed is "processing", so the offer is gone while
    // its job runs.
    writeNotes_->setVisible(meeting_.lacksNotes() && actions_.notesReady());
}

void MeetingView::showHeader() {
    title_->setText(QString::fromStdString(meeting_.title()));
    date_->setText(QString::fromStdString(
        DateText::format(meeting_.startedAt,
                         DateText::withYearUnlessThisYear("EEEdMMMHHmm", meeting_.startedAt, std::chrono::system_clock::now()),
                         Words::locale(Words::english))));
    app_->setText(QString::fromStdString(meeting_.app));
    // Copying is offered only once the meeting is ready, and deleting in every state except
    // recording.
    copy_->setVisible(meeting_.status == Meeting::Status::ready);
    trash_->setVisible(meeting_.status != Meeting::Status::recording);
}

// Shows at most one of the three blocks, as a meeting has one status; a ready meeting shows none
// of them.
void MeetingView::showStatus() {
    recording_->setVisible(meeting_.status == Meeting::Status::recording);
    processing_->setVisible(meeting_.status == Meeting::Status::processing);
    bool failed = meeting_.status == Meeting::Status::failed;
    failed_->setVisible(failed);
    if (failed) {
        // A failure saved without a reason reads "No notes: ?".
        failureText_->setText(say("No notes: %@", {meeting_.failure.value_or("?")}));
        // Retrying is offered only while the audio file is on disk, which is looked up again each
        // time the status is shown.
        retry_->setVisible(hasAudioToRetry(meeting_.id));
    }
}

void MeetingView::showNotes() {
    if (!meeting_.notes) {
        // The body is hidden, not deleted, so that notes arriving later can reuse it.
        if (notes_) notes_->hide();
        return;
    }
    if (!notes_) {
        notes_ = new NotesBody(meeting_, *meeting_.notes, actions_, transcript_->parentWidget());
        notes_->setObjectName("notesBody");
        // Inserting at the transcript's index puts the notes directly above it.
        column_->insertWidget(column_->indexOf(transcript_), notes_);
    } else {
        notes_->setMeeting(meeting_, *meeting_.notes);
    }
    notes_->show();
}

std::string MeetingView::lengthText(const Meeting& meeting, Date now) {
    // A value of 0 still reads "1 min". The template argument is spelled out because std::max
    // needs both values to have one type.
    return Words::say("%@ min", {std::to_string(std::max<std::int64_t>(1, meeting.minutes(now)))});
}

namespace {

// The face a window manager's title bar may set a title in: bold, and often
// larger than the application's own text (12 pt at the least here).
QFont questionTitleFont(QFont font) {
    font.setBold(true);
    // A font sized in pixels reports a point size of -1, hence the second branch. 9 pt becomes 12
    // pt and 14 pt stays, while 10 px becomes 16 px.
    if (font.pointSizeF() > 0 && font.pointSizeF() < 12) font.setPointSizeF(12);
    else if (font.pointSizeF() <= 0 && font.pixelSize() < 16) font.setPixelSize(16);
    return font;
}

// A question of its window: modal, a title and a close button only, and at
// least as wide as its title set in a title bar's bold face with room for
// the close button, so the window manager does not cut it.
void makeQuestionDialog(QMessageBox& box) {
    // The box's own modality setter makes it a sheet, which is a plain
    // window here; the flags are set after it.
    box.setWindowModality(Qt::WindowModal);
    // CustomizeWindowHint switches off the default decorations, leaving just the title and the
    // close button named here.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const QFont titleFont = questionTitleFont(box.font());
    // The width is measured in this font: a title 150 px wide at a font height of 20 px asks for
    // 150 + 6 * 20 = 270 px.
    const QFontMetrics metrics(titleFont);
    // Room on both sides for the window manager's icon and buttons.
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
    // The box sizes itself from its layout's minimum, so a spacer sets the least width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

}  // namespace

// Only reports whether the question is on screen; askToDelete uses it to avoid opening a second
// one.
bool MeetingView::confirmDelete() const { return confirmation_ && confirmation_->isVisible(); }

// Opens the question and returns at once; the answer arrives later in the finished handler.
void MeetingView::askToDelete() {
    if (confirmDelete()) return;
    auto* box = new QMessageBox(this);
    box->setObjectName("confirmDelete");
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(say("Delete these notes?"));
    box->setText(say("Delete these notes?"));
    box->setInformativeText(say("The notes, the transcript and any audio go for good."));
    QPushButton* remove = box->addButton(say("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName("delete");
    box->addButton(QMessageBox::Cancel);
    // Enter picks Cancel, so deleting takes a deliberate choice.
    box->setDefaultButton(QMessageBox::Cancel);
    // Has to follow setWindowTitle, since the least width is measured from the title.
    makeQuestionDialog(*box);
    confirmation_ = box;
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // Closing the box in any other way than with the Delete button counts as a no.
        bool confirmed = box->clickedButton() == remove;
        // Cleared only if it still points to this box, so a newer question would not be forgotten.
        if (confirmation_ == box) confirmation_ = nullptr;
        // Deferred, because the box is still emitting the signal that runs this handler.
        box->deleteLater();
        // Comes last, when the question is already forgotten and nothing more in the handler
        // touches the view.
        if (confirmed) actions_.deleteMeeting(meeting_.id);
    });
    box->open();
}

// Builds further rows when the lower edge of the visible area, plus the look-ahead, reaches the
// transcript's end. Both are in page coordinates: with a 600 px viewport and an end at 3000,
// scrolling to 1500 gives 2900 and builds nothing, while 1600 gives 3000 and does.
void MeetingView::fillTranscript() {
    if (!transcript_->isVisible() || !transcript_->hasMore()) return;
    int bottom = transcript_->mapTo(widget(), QPoint(0, transcript_->height())).y();
    int seen = verticalScrollBar()->value() + viewport()->height();
    if (seen + lookAhead >= bottom) transcript_->buildMore();
}

}  // namespace tamo::ui
