#include "tamo/core/Library.h"
#include "tamo/core/Render.h"
#include "tamo/core/TestHome.h"
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/Chip.h"
#include "tamo/ui/Clock.h"
#include "tamo/ui/DateText.h"
#include "tamo/ui/MeetingView.h"
#include "tamo/ui/NotesBody.h"
#include "tamo/ui/PeopleRow.h"
#include "tamo/ui/PillButton.h"
#include "tamo/ui/StatusDot.h"
#include "tamo/ui/SymbolButton.h"
#include "tamo/ui/TranscriptView.h"
#include "tamo/ui/UiTestSupport.h"
#include "tamo/ui/VoiceChip.h"
#include "tamo/ui/VoicePopover.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace tamo::ui {
namespace {

using namespace std::chrono;
using testing::ensureApp;
using testing::RecordingActions;

// The id that Render::sample() carries. It ends up in the recorded call strings, so the two must
// stay equal for the call checks to hold.
const std::string sampleId = "1760600000000-sample01";

// Asks for isHidden rather than isVisible: a child of a window that was never shown is not
// visible, yet counts as hidden only once it was hidden itself. That lets many tests here skip
// view.show(). A null widget counts as not shown.
bool shown(const QWidget* widget) { return widget && !widget->isHidden(); }

// Checks a finished meeting from top to bottom, then clicks through it. The call log is compared
// once at the end, so the order of the clicks is part of the expectation.
TEST(MeetingViewSample, ShowsTheWholeMeetingAndCallsBackWithItsId) {
    ensureApp();
    RecordingActions actions;
    MeetingView view(Render::sample(), actions);
    view.resize(900, 700);
    view.show();

    EXPECT_EQ(view.titleLabel()->text().toStdString(), "Q4 roadmap: what ships in November");
    EXPECT_EQ(view.lengthLabel()->text().toStdString(), "42 min");
    EXPECT_EQ(view.appLabel()->text().toStdString(), "Zoom");
    EXPECT_TRUE(shown(view.copyButton()));
    EXPECT_TRUE(shown(view.trashButton()));
    EXPECT_EQ(view.trashButton()->toolTip().toStdString(), "Delete");

    ASSERT_TRUE(shown(view.peopleRow()));
    EXPECT_EQ(view.peopleRow()->meChip()->text().toStdString(), "Me");
    // The pointers are kept and used again for the rename further down, which relies on the chips
    // surviving the clicks in between.
    std::vector<VoiceChip*> chips = view.peopleRow()->voiceChips();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[0]->voiceButton()->text().toStdString(), "Lena Hartl");
    EXPECT_EQ(chips[1]->voiceButton()->text().toStdString(), "Speaker 2");
    EXPECT_EQ(chips[1]->suggestionButton()->text().toStdString(), "Omar Reyes?");
    EXPECT_EQ(chips[2]->voiceButton()->text().toStdString(), "Speaker 3");

    EXPECT_FALSE(shown(view.recordingBlock()));
    EXPECT_FALSE(shown(view.processingBlock()));
    EXPECT_FALSE(shown(view.failedBlock()));
    ASSERT_TRUE(shown(view.notesBody()));
    // Strike-out marks a next step that is done: the sample's first step is done, its second is
    // not.
    EXPECT_TRUE(view.notesBody()->task(0)->font().strikeOut());
    EXPECT_FALSE(view.notesBody()->task(1)->font().strikeOut());
    ASSERT_TRUE(shown(view.transcript()));
    // With notes present the transcript is there but folded. Without notes it starts open, which
    // the sections test checks.
    EXPECT_FALSE(view.transcript()->turnsShown());
    EXPECT_EQ(view.transcript()->findChild<QLabel*>("title")->text().toStdString(), "TRANSCRIPT");
    EXPECT_FALSE(shown(view.closingNotice()));

    // Children stand in order, 22 px apart, inside the 28 px padding.
    QWidget* header = view.findChild<QWidget*>("header");
    EXPECT_EQ(header->pos(), QPoint(28, 28));
    // QRect::bottom() is top + height - 1, hence the + 1. A header at y 28 that is 40 high has
    // bottom 67, so the people row must start at 67 + 1 + 22 = 90.
    EXPECT_EQ(view.peopleRow()->y(), header->geometry().bottom() + 1 + 22);
    EXPECT_LE(view.findChild<QWidget*>("column")->width(), 760);

    QTest::mouseClick(view.notesBody()->tick(0), Qt::LeftButton);
    chips[2]->startEditing();
    // The spaces around the name are deliberate: the expected call holds [ Ann ] with both spaces,
    // so the view hands the typed text on untouched and any trimming is left to the receiver.
    chips[2]->popover()->field()->setText(" Ann ");
    QTest::mouseClick(chips[2]->popover()->saveButton(), Qt::LeftButton);
    QTest::mouseClick(view.copyButton(), Qt::LeftButton);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"toggleAction " + sampleId + " 0",
                                                       "rename " + sampleId + " [Speaker 3] [ Ann ]",
                                                       "copyNotes " + sampleId}));
}

// Goes through the question twice, first cancelling and then deleting. The log must be empty after
// the cancel and hold exactly one deletion at the end, so neither opening the question nor
// cancelling it may record a call.
TEST(MeetingViewDelete, OnlyTheDeleteChoiceOfTheConfirmationDeletes) {
    ensureApp();
    RecordingActions actions;
    MeetingView view(Render::sample(), actions);
    view.show();

    QTest::mouseClick(view.trashButton(), Qt::LeftButton);
    ASSERT_TRUE(view.confirmDelete());
    QMessageBox* box = view.confirmation();
    EXPECT_EQ(box->text().toStdString(), "Delete these notes?");
    EXPECT_EQ(box->informativeText().toStdString(), "The notes, the transcript and any audio go for good.");
    box->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(view.confirmDelete());
    EXPECT_TRUE(actions.calls.empty());

    QTest::mouseClick(view.trashButton(), Qt::LeftButton);
    ASSERT_TRUE(view.confirmDelete());
    // A reload while the question is open keeps it open.
    view.reload({Render::processing(), Render::sample()});
    ASSERT_TRUE(view.confirmDelete());
    // The box is fetched again after the reload instead of reusing the earlier pointer, which
    // belongs to the cancelled question. The button is found by its object name, so renaming that
    // object breaks this line.
    view.confirmation()->findChild<QPushButton*>("delete")->click();
    EXPECT_FALSE(view.confirmDelete());
    EXPECT_EQ(actions.calls, std::vector<std::string>{"deleteMeeting " + sampleId});
}

// The question is a modal dialog of the notes window: no minimise or maximise
// button, and wide enough that a title bar's bold title is not cut.
TEST(MeetingViewDelete, TheConfirmationIsAModalDialogWideEnoughForItsTitle) {
    ensureApp();
    RecordingActions actions;
    MeetingView view(Render::sample(), actions);
    view.show();
    QTest::mouseClick(view.trashButton(), Qt::LeftButton);
    ASSERT_TRUE(view.confirmDelete());
    QMessageBox* box = view.confirmation();
    // The width checked below is only meaningful once the dialog has been laid out and put on
    // screen, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));

    EXPECT_EQ(box->windowTitle().toStdString(), "Delete these notes?");
    EXPECT_TRUE(box->isModal());
    EXPECT_NE(box->windowModality(), Qt::NonModal);
    const Qt::WindowFlags flags = box->windowFlags();
    // The window type is compared as a whole under the mask, because types share bits: Qt::Tool
    // contains the bits of Qt::Dialog, so testing the flag alone would accept a tool window too.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));  // only the hints named below
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    // Title bars often set their text larger than the application does: a
    // 12 pt bold title and a window manager's buttons on both sides still fit.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    // pointSizeF() is -1 for a font whose size was set in pixels, and the maximum then still gives
    // 12. A 10 pt font is raised to 12, a 14 pt font stays at 14.
    titleFont.setPointSizeF(std::max(12.0, titleFont.pointSizeF()));
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle());
    // The allowance for the title bar's buttons grows with the font: six line heights, so a line
    // height of 20 px asks for 120 px beyond the title's own width.
    EXPECT_GE(box->width(), titleWidth + 6 * QFontMetrics(titleFont).height());
    box->button(QMessageBox::Cancel)->click();
}

// Runs the same meeting through each listed status, so the status alone decides the result.
// Copying is offered for a ready meeting only, and deleting is withheld while the recording runs.
TEST(MeetingViewStatus, EachStatusShowsItsBlockAndButtons) {
    ensureApp();
    struct Case {
        Meeting::Status status;
        bool copy;
        bool trash;
        // Object name of the one status block that must show, or null when none of the three may.
        const char* block;
    };
    const Case cases[] = {
        {Meeting::Status::recording, false, false, "recording"},
        {Meeting::Status::processing, false, true, "processing"},
        {Meeting::Status::failed, false, true, "failed"},
        {Meeting::Status::ready, true, true, nullptr},
    };
    for (const Case& c : cases) {
        RecordingActions actions;
        // The sample's notes stay in place for every status, which is what the notes check at the
        // end of the loop relies on.
        Meeting meeting = Render::sample();
        meeting.status = c.status;
        MeetingView view(meeting, actions);
        EXPECT_EQ(shown(view.copyButton()), c.copy);
        EXPECT_EQ(shown(view.trashButton()), c.trash);
        for (QWidget* block : {view.recordingBlock(), view.processingBlock(), view.failedBlock()}) {
            EXPECT_EQ(shown(block), c.block && block->objectName() == c.block) << block->objectName().toStdString();
        }
        // A failed meeting with notes still shows them.
        EXPECT_TRUE(shown(view.notesBody()));
    }
}

// The step text belongs to the actions, not to the meeting. refresh() therefore has to read it
// again, although the meeting itself has not changed.
TEST(MeetingViewStatus, ProcessingShowsTheCurrentStepOverTheSwingingBar) {
    ensureApp();
    RecordingActions actions;
    MeetingView view(Render::processing(), actions);
    EXPECT_EQ(view.titleLabel()->text().toStdString(), "Weekly design sync");
    EXPECT_EQ(view.processingText()->text().toStdString(), "Writing the notes…");
    // Having no share means the bar shows no measured progress, as the length of the step is not
    // known.
    EXPECT_FALSE(view.processingBar()->share().has_value());
    EXPECT_EQ(view.processingBar()->maximumWidth(), 260);
    actions.step = "Transcribing";
    view.refresh();
    EXPECT_EQ(view.processingText()->text().toStdString(), "Transcribing");
}

// Whether a retry is offered depends on a file on disk, not on a field of the meeting: the very
// same Meeting value gives no button, then a button once others.pcm exists, and no button again
// after it is removed.
TEST(MeetingViewStatus, FailedOffersTryAgainOnlyWhileTheCallAudioIsKept) {
    ensureApp();
    testing::TestHome home;
    RecordingActions actions;
    Meeting failed = Render::failed();
    MeetingView view(failed, actions);
    EXPECT_EQ(view.failureText()->text().toStdString(), "No notes: The notes model failed");
    EXPECT_FALSE(shown(view.retryButton()));
    EXPECT_FALSE(shown(view.closingNotice()));

    std::filesystem::path folder = *Library::folder(failed.id);
    std::filesystem::create_directories(folder);
    testing::writeFile(folder / "others.pcm", "pcm");
    // Setting an unchanged meeting must not be skipped as a no-op, because this is where the view
    // looks at the folder again.
    view.setMeeting(failed);
    ASSERT_TRUE(shown(view.retryButton()));
    EXPECT_TRUE(view.retryButton()->prominent());
    QTest::mouseClick(view.retryButton(), Qt::LeftButton);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"retryMeeting " + failed.id});

    // Without a recorded reason the text falls back to a question mark instead of ending after the
    // colon.
    failed.failure.reset();
    std::filesystem::remove(folder / "others.pcm");
    view.setMeeting(failed);
    EXPECT_EQ(view.failureText()->text().toStdString(), "No notes: ?");
    EXPECT_FALSE(shown(view.retryButton()));
}

// A table of the combinations that decide which sections appear. Notes show whenever they exist. A
// transcript needs at least one turn. The closing notice explains a ready meeting without notes,
// and the button to write notes needs turns, a ready model and no running job.
TEST(MeetingViewSections, PresenceFollowsNotesTurnsAndTheNotesModel) {
    ensureApp();
    Meeting base = Render::sample();
    // An empty list differs from no list at all: the first means a transcript was made and held
    // nothing. The view has to treat both alike, so both are in the table.
    const std::vector<Meeting::Turn> none;
    using Status = Meeting::Status;
    struct Case {
        const char* name;
        Status status;
        bool notes;
        std::optional<std::vector<Meeting::Turn>> turns;
        bool ready;
        bool transcript;
        const char* closing;  // none: no notice
        bool writeNotes;
    };
    const char* transcriptOnly = "The notes model wasn't ready: this is the transcript only.";
    const char* nothingHeard = "No words were heard in this call.";
    const Case cases[] = {
        {"notes, no turns", Status::ready, true, std::nullopt, true, false, nullptr, false},
        {"notes, empty turns", Status::ready, true, none, true, false, nullptr, false},
        // Words without notes are a transcript only, whether or not the
        // notes model has arrived since; once it has, notes can be written.
        {"turns, no notes, model ready", Status::ready, false, base.turns, true, true, transcriptOnly, true},
        {"turns, no notes, model not ready", Status::ready, false, base.turns, false, true, transcriptOnly, false},
        // Nothing heard, whatever the notes model does.
        {"empty turns, model ready", Status::ready, false, none, true, false, nothingHeard, false},
        {"empty turns, model not ready", Status::ready, false, none, false, false, nothingHeard, false},
        {"no turns, model ready", Status::ready, false, std::nullopt, true, false, nothingHeard, false},
        // Notes that failed to be written can be written from the transcript.
        {"failed with turns", Status::failed, false, base.turns, true, true, nullptr, true},
        {"failed without turns", Status::failed, false, std::nullopt, true, false, nullptr, false},
        // Its job runs: nothing to offer.
        {"processing with turns", Status::processing, false, base.turns, true, true, nullptr, false},
    };
    for (const Case& c : cases) {
        RecordingActions actions;
        actions.ready = c.ready;
        // A fresh copy for each case, since notes and turns are changed below and must not carry
        // over to the next one.
        Meeting meeting = base;
        meeting.status = c.status;
        if (!c.notes) meeting.notes.reset();
        meeting.turns = c.turns;
        MeetingView view(meeting, actions);
        EXPECT_EQ(shown(view.notesBody()), c.notes) << c.name;
        EXPECT_EQ(shown(view.transcript()), c.transcript) << c.name;
        EXPECT_EQ(shown(view.closingNotice()), c.closing != nullptr) << c.name;
        // The braces keep the macro's own if and else apart from this if.
        if (c.closing) { EXPECT_EQ(view.closingNotice()->text().toStdString(), c.closing) << c.name; }
        // The cases with a transcript here all lack notes, and then the transcript opens by itself
        // as the main content of the page.
        if (c.transcript) { EXPECT_TRUE(view.transcript()->turnsShown()) << c.name; }
        EXPECT_EQ(shown(view.writeNotesButton()), c.writeNotes) << c.name;
    }
}

// A transcript kept without notes because the notes model file did not
// load says so, also once a good model has come and the state knows no
// problem any more.
TEST(MeetingViewSections, ATranscriptOnlyMeetingSaysWhyItHasNoNotes) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    meeting.notes.reset();
    meeting.failure = "fast.gguf does not load";
    // Runs with the model missing and present, because the reason comes from the meeting's own
    // failure field and must read the same either way. It replaces the general notice about a
    // model that was not ready.
    for (const bool ready : {false, true}) {
        actions.ready = ready;
        MeetingView view(meeting, actions);
        ASSERT_TRUE(shown(view.closingNotice())) << ready;
        EXPECT_EQ(view.closingNotice()->text().toStdString(),
                  "No notes: fast.gguf does not load. This is the transcript only.")
            << ready;
    }
}

// Follows one view through the whole course: no model, model arrived, job running, notes there.
// The view is never rebuilt, so each change has to reach the existing widgets.
TEST(MeetingViewSections, WriteNotesIsOfferedWhenTheNotesModelArrivesAndGoesWhileItsJobRuns) {
    ensureApp();
    RecordingActions actions;
    actions.ready = false;
    Meeting meeting = Render::sample();
    meeting.notes.reset();
    MeetingView view(meeting, actions);
    EXPECT_FALSE(shown(view.writeNotesButton()));

    actions.ready = true;
    // The model's arrival changes nothing in the meeting, so refresh() has to ask the actions
    // again for the button to appear.
    view.refresh();
    ASSERT_TRUE(shown(view.writeNotesButton()));
    EXPECT_EQ(view.writeNotesButton()->text().toStdString(), "Write Notes");
    EXPECT_TRUE(view.writeNotesButton()->prominent());
    QTest::mouseClick(view.writeNotesButton(), Qt::LeftButton);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"writeNotes " + meeting.id});

    // The application answers with the meeting in processing, then with its notes.
    Meeting writing = meeting;
    writing.status = Meeting::Status::processing;
    view.reload({writing});
    EXPECT_FALSE(shown(view.writeNotesButton()));
    EXPECT_TRUE(shown(view.processingBlock()));
    // The sample has the same id as the meeting being shown, so reload() takes it as the newer
    // state of this meeting, now with notes.
    view.reload({Render::sample()});
    EXPECT_FALSE(shown(view.writeNotesButton()));
    EXPECT_FALSE(shown(view.closingNotice()));
    EXPECT_TRUE(shown(view.notesBody()));
}

// Seconds are cut to whole minutes, not rounded, and the result is never below 1: 119 gives 1, 150
// gives 2, and an end before the start (-300) still gives 1. Hours are not split off, so 3600
// reads 60 min.
TEST(MeetingViewLength, WholeMinutesAtLeastOne) {
    ensureApp();
    Date start = system_clock::from_time_t(1760600000);
    const std::pair<int, const char*> cases[] = {
        {0, "1 min"},   {30, "1 min"},  {59, "1 min"},   {60, "1 min"},
        {119, "1 min"}, {150, "2 min"}, {-300, "1 min"}, {3600, "60 min"},
    };
    for (const auto& [length, text] : cases) {
        Meeting meeting;
        meeting.startedAt = start;
        meeting.endedAt = start + seconds(length);
        // The second argument equals the start, so a length measured to it would come to 1 min in
        // each case. The 2 min and 60 min cases prove that a stored end time wins.
        EXPECT_EQ(MeetingView::lengthText(meeting, start), text) << length;
    }
    // Still recording: measured to the present moment.
    Meeting recording;
    recording.startedAt = start;
    RecordingActions actions;
    // Installed before the view is built, because the view reads the time while it is constructed.
    // With no end time set, 185 s after the start is cut to 3 min.
    Clock::Override now([&] { return start + seconds(185); });
    MeetingView view(recording, actions);
    EXPECT_EQ(view.lengthLabel()->text().toStdString(), "3 min");
    EXPECT_EQ(view.titleLabel()->text().toStdString(), "Untitled call");
}

// The pattern names the wanted fields, and the locale decides their order: Oct 20 in English, 20.
// Okt in German. Only fragments are searched for, so separators may differ, and passing UTC keeps
// the machine's own zone out of the result.
TEST(MeetingViewDate, UsesTheLocalesOwnOrderForWeekdayDayMonthAndTime) {
    ensureApp();
    Date monday = system_clock::from_time_t(1760968740);  // 2025-10-20 13:59 UTC, a Monday
    std::string us = DateText::format(monday, "EEEdMMMHHmm", QLocale("en_US"), "UTC");
    std::string de = DateText::format(monday, "EEEdMMMHHmm", QLocale("de_DE"), "UTC");
    EXPECT_NE(us.find("Mon"), std::string::npos) << us;
    EXPECT_NE(us.find("Oct 20"), std::string::npos) << us;
    EXPECT_NE(us.find("13:59"), std::string::npos) << us;
    EXPECT_NE(de.find("20. Okt"), std::string::npos) << de;
    EXPECT_NE(de.find("13:59"), std::string::npos) << de;
}

// Leaves the transcript open and a half-typed name in a popover, then reloads with changes
// elsewhere. The changes must appear while both survive, so reload() has to update widgets rather
// than rebuild the page.
TEST(MeetingViewReload, UpdatesInPlaceKeepingWhatTheUserOpened) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    MeetingView view(meeting, actions);
    view.show();
    view.transcript()->toggle();
    // The third voice is the one being edited, while the reload changes the second. The pointer is
    // compared later to prove that the chip was kept and not replaced by an equal one.
    VoiceChip* unnamed = view.peopleRow()->voiceChips()[2];
    unnamed->startEditing();
    unnamed->popover()->field()->setText("An");

    Meeting saved = meeting;
    (*saved.notes).actions[0].done = false;
    (*saved.voices)[1].name = "Omar Reyes";
    (*saved.voices)[1].suggestion.reset();
    // An unknown id and a list without this meeting change nothing.
    Meeting stranger = Render::failed();
    view.reload({stranger});
    // The first step is still shown as done, since the list held nothing with this view's id.
    EXPECT_FALSE(view.notesBody()->tick(0)->symbol() == Symbol::circle);
    // The view's own meeting stands second in the list, so it has to be found by id and not by
    // position.
    view.reload({stranger, saved});

    EXPECT_EQ(view.notesBody()->tick(0)->symbol(), Symbol::circle);
    EXPECT_EQ(view.peopleRow()->voiceChips()[1]->voiceButton()->text().toStdString(), "Omar Reyes");
    EXPECT_TRUE(view.transcript()->isOpen());
    EXPECT_EQ(view.peopleRow()->voiceChips()[2], unnamed);
    EXPECT_TRUE(unnamed->editing());
    EXPECT_EQ(unnamed->draft().toStdString(), "An");
    unnamed->popover()->hide();
}

// The reload here runs inside the click that caused it, so widgets may be dropped while their own
// click handler is still on the stack. The test passes only if the view survives that and ends in
// the right state.
TEST(MeetingViewReload, ARemovedVoiceOrStepDuringItsOwnClickIsSafe) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    MeetingView view(meeting, actions);
    view.show();
    // The application answers every call by reloading a meeting that has
    // lost the clicked voice and all next steps.
    actions.after = [&](const std::string&) {
        // Copied from the untouched meeting each time, so a second reload again leaves two of the
        // three voices instead of removing one more.
        Meeting reloaded = meeting;
        reloaded.voices->pop_back();
        reloaded.notes->actions.clear();
        view.reload({reloaded});
    };
    QTest::mouseClick(view.notesBody()->tick(2), Qt::LeftButton);
    // Fetched after the first click, because that reload has already changed the row. Index 1 is
    // now the last chip and still carries a suggestion to click.
    VoiceChip* last = view.peopleRow()->voiceChips()[1];
    QTest::mouseClick(last->suggestionButton(), Qt::LeftButton);
    // Widgets released with deleteLater() are destroyed only when such events are delivered.
    // Forcing it here makes a leftover use of one show up inside this test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.peopleRow()->voiceChips().size(), 2u);
    EXPECT_EQ(view.notesBody()->headings(), (QStringList{"SUMMARY", "DECISIONS"}));
    EXPECT_EQ(actions.calls.size(), 2u);
}

// A long transcript is built in portions: only part of the 200 rows exists at first, and reaching
// the end of the scroll range adds more.
TEST(MeetingViewTranscript, ScrollingBuildsMoreRowsOfALongCall) {
    ensureApp();
    RecordingActions actions;
    Meeting meeting = Render::sample();
    // Without notes the transcript starts open, so its rows are built without a click.
    meeting.notes.reset();
    meeting.turns->clear();
    for (int i = 0; i < 200; ++i) {
        // Turns alternate and start 20 s apart with a 1 s gap: turn 3 is Me from 60 to 79 s.
        meeting.turns->push_back({i % 2 ? "Me" : "Speaker 1", i * 20.0, i * 20.0 + 19, "A sentence or two of talk."});
    }
    MeetingView view(meeting, actions);
    view.resize(800, 600);
    view.show();
    QCoreApplication::processEvents();
    int first = view.transcript()->builtRows();
    EXPECT_LT(first, 200);
    // The limit of 40 ends the loop even if no rows are added. To get through 200 rows within it,
    // the view must add about 5 or more per step.
    for (int step = 0; step < 40 && view.transcript()->hasMore(); ++step) {
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        // Lets the new rows be laid out so that the scroll range grows. Otherwise the next maximum
        // would equal the current value, and setting it would not count as scrolling.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(view.transcript()->builtRows(), 200);
}

// Mean lightness from 0 (black) to 1 (white), taken from every fourth pixel in both directions to
// save time. The image must not be empty.
double meanLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) sum += image.pixelColor(x, y).lightnessF();
    }
    // The divisors are the sample counts rounded up, matching the loops: 600 rows give 603 / 4 =
    // 150 and 800 columns give 200. Plain 601 / 4 would miss the sample at row 600.
    return sum / ((image.height() + 3) / 4) / ((image.width() + 3) / 4);
}

TEST(MeetingViewAppearance, DarkAppearanceDrawsLightTextOnDarkBackground) {
    ensureApp();
    RecordingActions actions;
    // Builds a new view for each picture, so that its colours come from the appearance in use at
    // that moment.
    auto render = [&] {
        MeetingView view(Render::sample(), actions);
        view.resize(800, 600);
        return view.grab().toImage();
    };
    QImage light = render();
    QImage dark;
    {
        Appearance::use(Appearance::dark());
        // Puts the light appearance back when the block ends, however it is left. The appearance
        // is shared, so later tests would otherwise draw dark.
        struct Restore {
            ~Restore() { Appearance::use(Appearance::light()); }
        } restore;
        dark = render();
        EXPECT_EQ(MeetingView(Render::sample(), actions).titleLabel()->palette().color(QPalette::WindowText).lightness(),
                  255);
    }
    // A wide margin on the 0 to 1 scale, so fonts and antialiasing do not matter: a light mean of
    // 0.95 requires a dark one below 0.55.
    EXPECT_LT(meanLightness(dark), meanLightness(light) - 0.4);
}

// A ready meeting needs no remark, so its dot hides itself. The parent row is never shown, which
// does not matter because isHidden() reports the dot's own state. Each dot is destroyed before the
// row, as it is declared after it.
TEST(StatusDot, NamesEveryStatusButReady) {
    ensureApp();
    QWidget row;
    struct Case {
        Meeting::Status status;
        const char* text;
        QColor color;
    };
    const Case cases[] = {
        {Meeting::Status::recording, "recording", Appearance::current().red},
        {Meeting::Status::processing, "writing…", row.palette().color(QPalette::WindowText)},
        {Meeting::Status::failed, "no notes", Appearance::current().orange},
    };
    for (const Case& c : cases) {
        StatusDot dot(c.status, &row);
        EXPECT_FALSE(dot.isHidden());
        EXPECT_EQ(dot.text().toStdString(), c.text);
        EXPECT_EQ(dot.palette().color(QPalette::WindowText), c.color) << c.text;
    }
    StatusDot ready(Meeting::Status::ready, &row);
    EXPECT_TRUE(ready.isHidden());
}

}  // namespace
}  // namespace tamo::ui
