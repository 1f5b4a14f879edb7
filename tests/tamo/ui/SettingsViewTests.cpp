/*
 * Drives the settings page through its real controls and checks three things after each change:
 * the observable state, the stored Settings, and the callbacks recorded in `calls`. Data runs both
 * ways, since a click writes the state, and a change of the state made elsewhere has to reach the
 * widgets. After most changes the tests call settle() before they look at the result. The last
 * test covers the short "how long ago" texts that the list of known voices shows.
 */
#include "tamo/core/Settings.h"
#include "tamo/core/TestHome.h"
#include "tamo/ui/CandyBar.h"
#include "tamo/ui/DateText.h"
#include "tamo/ui/RelativeTime.h"
#include "tamo/ui/SettingsView.h"
#include "tamo/ui/Tag.h"
#include "tamo/ui/Tags.h"
#include "tamo/ui/UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tamo::ui {
namespace {

using namespace std::chrono;
using testing::ensureApp;
using testing::settle;

constexpr std::uint64_t gib = 1ull << 30;

// Works on a page that is never put on screen, where isVisible() would be false throughout. A null
// widget counts as not shown.
bool settingsShown(const QWidget* widget) { return widget && !widget->isHidden(); }

// RecordedState brings the state, the recorded calls and the home folder. savedWords() opens
// Settings anew each time, so it reports what was stored and not what the page holds; a missing
// key gives an empty list.
struct SettingsFixture : ::testing::Test, testing::RecordedState {
    std::vector<std::string> savedWords() { return Settings().list(SettingsKey::words).value_or(std::vector<std::string>{}); }
};

// Each permission has three values: unset shows "Allow", which asks; false shows "Open Settings",
// because access was already refused; true hides the row. The surrounding section disappears only
// when both rows do. All nine combinations are listed.
TEST_F(SettingsFixture, PermissionsShowWhatIsMissingWithTheRightButton) {
    struct Case {
        std::optional<bool> microphone, systemAudio;
        std::string microphoneButton, soundButton;  // empty: row hidden
        std::vector<std::string> clicks;
    };
    std::vector<Case> cases{
        {{}, {}, "Allow", "Allow", {"askMicrophone", "askSystemAudio"}},
        {{}, false, "Allow", "Open Settings", {"askMicrophone", "openSystemAudioSettings"}},
        {{}, true, "Allow", "", {"askMicrophone"}},
        {false, {}, "Open Settings", "Allow", {"openMicrophoneSettings", "askSystemAudio"}},
        {false, false, "Open Settings", "Open Settings", {"openMicrophoneSettings", "openSystemAudioSettings"}},
        {false, true, "Open Settings", "", {"openMicrophoneSettings"}},
        {true, {}, "", "Allow", {"askSystemAudio"}},
        {true, false, "", "Open Settings", {"openSystemAudioSettings"}},
        {true, true, "", "", {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.microphoneButton + " / " + test.soundButton);
        state.microphone = test.microphone;
        state.systemAudio = test.systemAudio;
        SettingsView view(state, 640, 64 * gib);
        EXPECT_EQ(settingsShown(view.permissions()), !(test.microphoneButton.empty() && test.soundButton.empty()));
        EXPECT_EQ(settingsShown(view.microphoneRow()), !test.microphoneButton.empty());
        EXPECT_EQ(settingsShown(view.soundRow()), !test.soundButton.empty());
        // Cleared for each case, so that `clicks` holds just the calls of this one, microphone
        // first.
        calls.clear();
        if (settingsShown(view.microphoneRow())) {
            EXPECT_EQ(view.microphoneButton()->text().toStdString(), test.microphoneButton);
            view.microphoneButton()->click();
        }
        if (settingsShown(view.soundRow())) {
            EXPECT_EQ(view.soundButton()->text().toStdString(), test.soundButton);
            view.soundButton()->click();
        }
        EXPECT_EQ(calls, test.clicks);
    }
}

TEST_F(SettingsFixture, CalendarRowShowsOnlyForCalendarStartsWithoutAccess) {
    state.calendar = false;
    SettingsView view(state, 640, 64 * gib);
    EXPECT_FALSE(settingsShown(view.calendarRow()));

    view.startPicker()->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test sends it itself.
    emit view.startPicker()->activated(1);  // the user's pick
    settle();
    EXPECT_EQ(state.start.get(), TamoState::Start::calendar);
    EXPECT_EQ(Settings().text(SettingsKey::start), "calendar");
    ASSERT_TRUE(settingsShown(view.calendarRow()));
    EXPECT_EQ(view.calendarButton()->text().toStdString(), "Allow");
    view.calendarButton()->click();
    EXPECT_EQ(calls, std::vector<std::string>{"askCalendar"});

    state.calendar = true;  // access granted
    settle();
    EXPECT_FALSE(settingsShown(view.calendarRow()));
    state.calendar = false;
    // Access is missing again, but this start does not need the calendar, so the row must stay
    // away. The picker follows the state without a click.
    state.start = TamoState::Start::never;
    settle();
    EXPECT_FALSE(settingsShown(view.calendarRow()));
    EXPECT_EQ(view.startPicker()->currentText().toStdString(), "Only when I ask");
}

// The order of the rules is: a stopped download, a running one, too little memory for Precise,
// then the text of the chosen model. The memory hint appears only while "fast" is chosen; with
// "precise" and 32 GB the model's own text stays. The share is cut and not rounded, so 0.999 reads
// 99%, and exactly preciseMemory is enough.
TEST_F(SettingsFixture, NotesDetailFollowsTheFirstRuleThatApplies) {
    struct Case {
        bool failed;
        std::optional<double> share;
        std::uint64_t memory;
        std::string model;
        std::string detail;
    };
    std::vector<Case> cases{
        {true, 0.5, 64 * gib, "fast", "The download stopped. Check your connection."},
        {false, 0.5, 64 * gib, "fast", "Downloading once: 50%"},
        {false, 0.999, 16 * gib, "precise", "Downloading once: 99%"},
        {false, {}, 32 * gib, "fast", "Precise needs 36 GB of memory."},
        {false, {}, SettingsView::preciseMemory - 1, "fast", "Precise needs 36 GB of memory."},
        {false, {}, SettingsView::preciseMemory, "fast", "Notes in seconds."},
        {false, {}, 64 * gib, "fast", "Notes in seconds."},
        {false, {}, 32 * gib, "precise", "Better next steps, about a minute an hour."},
        {false, {}, 64 * gib, "precise", "Better next steps, about a minute an hour."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.detail + " " + std::to_string(test.memory));
        state.notesFailed = test.failed;
        state.notesShare = test.share;
        state.notesModel = test.model;
        EXPECT_EQ(SettingsView::notesDetail(state, test.memory), test.detail);
    }
    // The view shows it with the memory it was given, and a bar while downloading.
    state.notesFailed = false;
    state.notesShare = 0.5;
    // notesModel is still "precise" from the last case, but the running download comes before it.
    SettingsView view(state, 640, 32 * gib);
    EXPECT_EQ(view.notesDetailLabel()->text().toStdString(), "Downloading once: 50%");
    ASSERT_TRUE(settingsShown(view.notesBar()));
    EXPECT_EQ(view.notesBar()->share(), 0.5);
    state.notesShare = std::nullopt;
    state.notesFailed = true;
    settle();
    EXPECT_EQ(view.notesDetailLabel()->text().toStdString(), "The download stopped. Check your connection.");
    EXPECT_FALSE(settingsShown(view.notesBar()));
    // A file that is there but does not load is no download's fault.
    state.notesProblemBrief = std::string("fast.gguf (TAMO_NOTES_MODEL_FAST) does not load");
    // notesFailed is still true here, so this also shows that the load problem takes precedence
    // over the stopped download.
    settle();
    EXPECT_EQ(view.notesDetailLabel()->text().toStdString(), "No notes: fast.gguf (TAMO_NOTES_MODEL_FAST) does not load");
}

TEST_F(SettingsFixture, HostMemoryComesFromTheSystem) {
    // The kernel's own count of the machine's memory, in bytes.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 when it cannot tell, which the casts below would turn into a huge
    // number.
    ASSERT_GT(pages, 0);
    ASSERT_GT(pageSize, 0);
    EXPECT_EQ(SettingsView::hostMemory(), static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize));
}

TEST_F(SettingsFixture, AddingWordsTrimsSpacesAndRefusesBlanksAndExactDuplicates) {
    SettingsView view(state, 640, 64 * gib);
    QLineEdit* field = view.wordField();
    struct Step {
        QString typed;
        std::vector<std::string> words;  // afterwards
        QString left;                    // in the field afterwards
    };
    // The steps build on each other, each starting from the words left by the one before. The
    // field is emptied only when a word was added.
    std::vector<Step> steps{
        {" Kube ", {"Kube"}, ""},
        {"\tkube\t", {"Kube", "kube"}, ""},     // case matters
        {"Kube", {"Kube", "kube"}, "Kube"},      // exact duplicate: nothing, text kept
        {"  \t ", {"Kube", "kube"}, "  \t "},    // blank
        {" Q4 roadmap", {"Kube", "kube", "Q4 roadmap"}, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed.toStdString());
        field->setText(step.typed);
        // The button looks only for blank text: for the duplicate "Kube" it stays enabled,
        // although pressing Return then adds nothing.
        EXPECT_EQ(view.addButton()->isEnabled(), !step.typed.trimmed().isEmpty());
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_EQ(state.words.get(), step.words);
        EXPECT_EQ(field->text(), step.left);
    }
    EXPECT_EQ(savedWords(), steps.back().words);
    // The button does the same as Return.
    field->setText("Velora ");
    view.addButton()->click();
    // Read without settle(): the click itself has already changed the state.
    EXPECT_EQ(state.words->back(), "Velora");
    EXPECT_EQ(SettingsView::wordToAdd("a\nb ", {}), "a\nb");  // line breaks are not trimmed
}

TEST_F(SettingsFixture, RemovingATagDropsEveryEqualEntry) {
    state.words = std::vector<std::string>{"Tamo", "Kube", "Tamo", "tamo"};
    SettingsView view(state, 640, 64 * gib);
    QList<Tag*> tags = view.tags()->tags();
    // Four words but three tags: the repeated "Tamo" is shown once, while "tamo" differs in case
    // and keeps its own tag.
    ASSERT_EQ(tags.size(), 3);
    ASSERT_EQ(tags[0]->word().toStdString(), "Tamo");
    tags[0]->removeButton()->click();
    settle();
    EXPECT_EQ(state.words.get(), (std::vector<std::string>{"Kube", "tamo"}));
    EXPECT_EQ(savedWords(), (std::vector<std::string>{"Kube", "tamo"}));
    EXPECT_EQ(view.tags()->tags().size(), 2);
    state.words = std::vector<std::string>{};
    settle();
    // With no words left the whole block of tags is hidden.
    EXPECT_FALSE(settingsShown(view.tags()));
}

TEST_F(SettingsFixture, PickingANotesModelSavesItThenPreparesIt) {
    std::optional<std::string> savedWhenPrepared;
    // Reads the stored setting from inside the callback. This is what proves the order: if the
    // page called it before saving, "precise" would not be there yet.
    state.notesModelChanged = [&] {
        calls.push_back("notesModelChanged");
        savedWhenPrepared = Settings().text(SettingsKey::notesModel);
    };
    SettingsView view(state, 640, 64 * gib);
    settle();
    EXPECT_FALSE(std::filesystem::exists(Settings::file()));  // shown, not saved
    EXPECT_EQ(view.notesPicker()->itemText(0).toStdString(), "Fast (5.3 GB)");
    ASSERT_EQ(view.notesPicker()->itemText(1).toStdString(), "Precise (16.5 GB)");

    // Index 1 is Precise, as the assertion above makes sure.
    view.notesPicker()->setCurrentIndex(1);
    emit view.notesPicker()->activated(1);
    settle();
    EXPECT_EQ(state.notesModel.get(), "precise");
    EXPECT_EQ(calls, std::vector<std::string>{"notesModelChanged"});
    EXPECT_EQ(savedWhenPrepared, "precise");
    EXPECT_EQ(view.notesDetailLabel()->text().toStdString(), "Better next steps, about a minute an hour.");
}

// Two switches are stored the other way round: Sound on means `muted` is false, and updates off
// means `noAutoUpdate` is true. Keep audio is stored as it is shown.
TEST_F(SettingsFixture, SwitchesWriteTheStateAndSaveAtOnce) {
    SettingsView view(state, 640, 64 * gib);
    ASSERT_TRUE(view.sound()->isChecked());
    view.sound()->click();  // off
    settle();
    EXPECT_TRUE(state.muted);
    EXPECT_TRUE(Settings().boolean(SettingsKey::muted));

    view.keepAudio()->click();
    view.updates()->click();
    settle();
    EXPECT_TRUE(state.keepAudio);
    EXPECT_FALSE(state.updates);
    EXPECT_TRUE(Settings().boolean(SettingsKey::keepAudio));
    EXPECT_TRUE(Settings().boolean(SettingsKey::noAutoUpdate));

    // A change made elsewhere (the menu's Sound row) is saved as well.
    state.muted = false;
    settle();
    EXPECT_FALSE(Settings().boolean(SettingsKey::muted));
    EXPECT_TRUE(view.sound()->isChecked());
    // The model callback belongs to the notes picker alone; no switch may set it off.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "notesModelChanged"), 0);
}

// Where the log is, for someone asked to look into it: the real file, in a
// line that can be selected and copied.
TEST_F(SettingsFixture, TheLogsLocationIsShownBesideTheReport) {
    SettingsView view(state, 640, 64 * gib);
    // Found by its object name, so renaming the label's object breaks this test.
    auto* line = view.findChild<QLabel*>("logLocation");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text().toStdString(), "Log: " + (home.root() / "data" / "Tamo" / "tamo.log").string());
    EXPECT_TRUE(line->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(line->textFormat(), Qt::PlainText);  // a path is never read as markup
}

// The switch is a request and not the truth: a click passes the wish to setLogin, and the box then
// shows state.login.
TEST_F(SettingsFixture, OpenAtLoginShowsWhatTheSystemAnswered) {
    SettingsView view(state, 640, 64 * gib);
    // This callback leaves state.login alone, as a refusal would, so the box must spring back to
    // unchecked at once, before any settle().
    state.setLogin = [&](bool on) { calls.push_back(on ? "setLogin true" : "setLogin false"); };  // refused
    view.login()->click();
    EXPECT_EQ(calls, std::vector<std::string>{"setLogin true"});
    EXPECT_FALSE(view.login()->isChecked());
    EXPECT_FALSE(state.login);

    state.setLogin = [&](bool on) { state.login = on; };  // granted
    view.login()->click();
    settle();
    EXPECT_TRUE(view.login()->isChecked());
    EXPECT_FALSE(std::filesystem::exists(Settings::file()));  // its own setting, not ours
}

TEST_F(SettingsFixture, KnownVoicesShowWhenLastHeardAndCanBeForgotten) {
    SettingsView view(state, 640, 64 * gib);
    EXPECT_TRUE(settingsShown(view.voicesHint()));
    EXPECT_EQ(view.voicesHint()->text().toStdString(), "Name a voice in your notes, and Tamo knows it next time.");
    EXPECT_TRUE(view.personRows().empty());

    // system_clock may count in a different unit than Date, hence the cast.
    Date now = time_point_cast<Date::duration>(system_clock::now());
    const std::vector<std::vector<float>> print{{1, 0}};
    // Ida was stored without a voice print by an earlier version.
    state.people = std::vector<Person>{{"1", "Lena Hartl", print, now - hours(72)},
                                       {"2", "Omar Reyes", print, now - hours(1)},
                                       {"3", "Ida", {}, now - hours(5)}};
    settle();
    EXPECT_FALSE(settingsShown(view.voicesHint()));
    std::vector<QWidget*> rows = view.personRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->findChild<QLabel*>("name")->text().toStdString(), "Lena Hartl");
    EXPECT_EQ(rows[1]->findChild<QLabel*>("ago")->text().toStdString(), "1h");
    EXPECT_EQ(rows[2]->findChild<QLabel*>("name")->text().toStdString(), "Ida");
    // Ida was heard five hours ago, but without a print the row says "no voice" in place of "5h".
    EXPECT_EQ(rows[2]->findChild<QLabel*>("ago")->text().toStdString(), "no voice");
    // The callback gets the person's id and not the name. It is only recorded here and the list
    // stays as it is, so the rows fetched above can be clicked one after the other. A person
    // without a print can be forgotten too.
    rows[1]->findChild<QPushButton*>("forget")->click();
    rows[2]->findChild<QPushButton*>("forget")->click();
    EXPECT_EQ(calls, (std::vector<std::string>{"forgetPerson 2", "forgetPerson 3"}));
}

// Below a minute, and for times in the future, the text is "now". After that whole units count,
// cut and not rounded: 3599 s are 59 minutes, and 86399 s are still 23 hours. Three days back
// gives the weekday, six days the date.
TEST(RelativeTimeTest, SaysHowLongAgoInOneUnitThenTheWeekdayThenTheDate) {
    ensureApp();
    Words::english = true;
    // A fixed moment and not the clock, so that the dates a few days back stay in the same year.
    Date now = InternetDate::parse("2025-10-16T12:00:00Z").value();
    QLocale english = Words::locale(true);
    struct Case {
        seconds before;
        std::string text;
    };
    std::vector<Case> cases{
        {seconds(-30), "now"}, {seconds(0), "now"},      {seconds(59), "now"},
        {seconds(60), "1m"},   {seconds(3599), "59m"},   {seconds(3600), "1h"},
        {seconds(86399), "23h"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(RelativeTime::ago(now - test.before, now), test.text);
    }
    Date threeDays = now - seconds(259200);
    EXPECT_EQ(RelativeTime::ago(threeDays, now), DateText::format(threeDays, "EEE", english));
    Date sixDays = now - seconds(518400);
    EXPECT_EQ(RelativeTime::ago(sixDays, now), DateText::format(sixDays, "dMMM", english));
    // A date in another year says its year.
    const Date lastYear = now - std::chrono::hours(24 * 400);
    const std::string older = RelativeTime::ago(lastYear, now);
    EXPECT_EQ(older, DateText::format(lastYear, "dMMMy", english));
    EXPECT_NE(older.find(DateText::format(lastYear, "y", english)), std::string::npos) << older;
    // The "y" goes right after the month, ahead of the time; for a date in the current year the
    // pattern comes back unchanged.
    EXPECT_EQ(DateText::withYearUnlessThisYear("EEEdMMMHHmm", lastYear, now), "EEEdMMMyHHmm");
    EXPECT_EQ(DateText::withYearUnlessThisYear("EEEdMMMHHmm", now, now), "EEEdMMMHHmm");
    // Guards the checks above: if both patterns gave the same text, they could not tell the
    // weekday from the date.
    EXPECT_NE(DateText::format(threeDays, "EEE", english), DateText::format(threeDays, "dMMM", english));
}

}  // namespace
}  // namespace tamo::ui
