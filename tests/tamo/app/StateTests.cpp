/*
 * Checks the delegate's dealings outside a recording: the report, the callbacks it installs on the
 * shared state, the login entry and the system sound probe. Callbacks exist on the state only
 * after wireState, so the tests that go through them call it first. Results are read from the
 * state, from the stored settings, people and meetings, and from the fixture's sounds, toasts and
 * clipboard. Some answers come later, through Qt's posted events or the scheduler, and the tests
 * deliver those themselves before looking.
 */
#include "AppTestSupport.h"

#include "tamo/core/Library.h"
#include "tamo/core/LoginItem.h"
#include "tamo/core/People.h"
#include "tamo/core/Settings.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using namespace tamo;
using namespace tamo::testing;
namespace fs = std::filesystem;

TEST(Report, SettingsFollowTheState) {
    DelegateFixture f;
    auto settings = f.tamo->reportSettings();
    EXPECT_EQ(settings.at("microphone"), "not asked");
    EXPECT_EQ(settings.at("system audio"), "not asked");
    EXPECT_EQ(settings.at("speech models"), "loading");
    EXPECT_EQ(settings.at("notes model"), "fast, loading");
    EXPECT_EQ(settings.at("start"), "ask");
    EXPECT_EQ(settings.at("meetings"), "0");
    // Pins the number of entries, so a setting added to the report has to be counted here too.
    EXPECT_EQ(settings.size(), 8u);

    auto& state = f.tamo->state();
    state.microphone = true;
    // False reads as "failed", while an empty value read as "not asked" above; the report keeps
    // the two apart.
    state.systemAudio = false;
    state.modelFailed = true;
    // The notes model's entry is put together from two fields, the chosen model and whether it is
    // ready.
    state.notesModel = std::string("precise");
    state.notesReady = true;
    state.start = TamoState::Start::never;
    // Three blank people are enough, since the report gives their number and not who they are.
    state.people = std::vector<Person>(3);
    // The report is a snapshot, so it has to be fetched again after the state has changed.
    settings = f.tamo->reportSettings();
    EXPECT_EQ(settings.at("microphone"), "on");
    EXPECT_EQ(settings.at("system audio"), "failed");
    EXPECT_EQ(settings.at("speech models"), "failed");
    EXPECT_EQ(settings.at("notes model"), "precise, ready");
    EXPECT_EQ(settings.at("start"), "never");
    EXPECT_EQ(settings.at("known voices"), "3");

    f.tamo->copyReport();
    // The line breaks on both sides make this match a whole line, so a count such as 30 would not
    // pass for 3.
    EXPECT_TRUE(f.surfaces->clipboard.find("\nknown voices: 3\n") != std::string::npos) << f.surfaces->clipboard;
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"select"});
    EXPECT_EQ(f.surfaces->toasts, std::vector<std::string>{"REPORT COPIED / No words from your calls are in it"});
    // No toast while the menu is open.
    f.surfaces->open = true;
    f.tamo->copyReport();
    EXPECT_EQ(f.surfaces->toasts.size(), 1u);
}

// "Allow" for the calendar with no calendar file: the refusal sound alone
// would leave the user guessing, so a toast says where Tamo looked.
TEST(Callbacks, AllowingTheCalendarWithoutACalendarFileSaysWhereItLooked) {
    DelegateFixture f;
    f.tamo->wireState();
    auto& state = f.tamo->state();
    state.askCalendar();
    // The calendar's answer is posted to Qt's event queue. Without delivering it here, no sound or
    // toast would have arrived yet.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(state.calendar.get());
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"uncheck"});
    EXPECT_EQ(f.surfaces->toasts,
              std::vector<std::string>{"NO CALENDAR / None found in ~/.local/share/evolution/calendar/*/calendar.ics"});

    // The folder name "system" fills the place of the first star in the pattern the toast names.
    const fs::path calendar = f.home.root() / "home/.local/share/evolution/calendar/system/calendar.ics";
    fs::create_directories(calendar.parent_path());
    fs::copy_file(fs::path(TAMO_FIXTURES_DIR) / "calendar" / "utc.ics", calendar);
    state.askCalendar();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(state.calendar.get());
    EXPECT_EQ(f.sound->played, (std::vector<std::string>{"uncheck", "check"}));
    // Still the one toast from the failed attempt; success is told by the sound alone.
    EXPECT_EQ(f.surfaces->toasts.size(), 1u);
}

TEST(Callbacks, MeetingActionsThroughTheState) {
    DelegateFixture f;
    f.tamo->wireState();
    f.tamo->checkPermissions();
    Meeting meeting = Library::newMeeting("Zoom", f.clock);
    meeting.status = Meeting::Status::failed;
    Library::save(meeting);
    auto& state = f.tamo->state();

    state.copyNotes(meeting.id);
    EXPECT_EQ(f.surfaces->clipboard, Library::markdown(meeting));
    state.copyNotes("1700000000000-00000000");  // gone: nothing, no sound
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"select"});

    state.retryMeeting(meeting.id);
    // Asked twice, yet the meeting stands in the queue only once.
    state.retryMeeting(meeting.id);
    EXPECT_EQ(f.tamo->queue(), std::deque<std::string>{meeting.id});

    state.openMeeting(meeting.id);
    EXPECT_EQ(f.surfaces->notesShown, std::vector<std::string>{meeting.id});

    const Person person = People::remember("Lena", std::nullopt, std::nullopt);
    // Remembering a person stores them without this test relying on the state to notice, so the
    // list is loaded by hand. Forgetting must then empty the list in the state as well.
    state.people = People::all();
    state.forgetPerson(person.id);
    EXPECT_TRUE(state.people->empty());

    state.deleteMeeting(meeting.id);
    EXPECT_FALSE(fs::exists(*Library::folder(meeting.id)));
    // One "select" from copying, then an "uncheck" each from forgetting and deleting. Retrying and
    // opening are silent.
    EXPECT_EQ(f.sound->played, (std::vector<std::string>{"select", "uncheck", "uncheck"}));

    state.finishWelcome();
    EXPECT_TRUE(Settings().boolean(SettingsKey::welcomed));
}

TEST(Callbacks, OnceTheDelegateIsGoneOnlyDeletingAndForgettingAct) {
    DelegateFixture f;
    f.tamo->wireState();
    auto& state = f.tamo->state();
    // Keep the callbacks, lose the delegate.
    auto deleteMeeting = state.deleteMeeting;
    // Copies, because the state is reached through the delegate and must not be touched once that
    // is gone.
    auto forgetPerson = state.forgetPerson;
    auto startNotes = state.startNotes;
    auto celebrate = state.celebrate;
    Meeting meeting = Library::newMeeting("Zoom", f.clock);
    const Person person = People::remember("Lena", std::nullopt, std::nullopt);
    // From here on the copied callbacks have to notice by themselves that their delegate no longer
    // exists.
    f.tamo.reset();
    startNotes();
    celebrate();
    deleteMeeting(meeting.id);
    forgetPerson(person.id);
    EXPECT_TRUE(Library::all().empty());
    EXPECT_TRUE(People::all().empty());
    // Deleting and forgetting still do their work on the stored data, but without the sound that a
    // living delegate plays for them.
    EXPECT_TRUE(f.sound->played.empty());
    EXPECT_TRUE(f.captures->events.empty());
}

TEST(Login, SwitchingOnAndOff) {
    DelegateFixture f;
    f.tamo->setLogin(true);
    EXPECT_TRUE(LoginItem::enabled());
    EXPECT_TRUE(f.tamo->state().login.get());
    // The path is kept beside the login entry so that followLogin can later tell that the program
    // has moved.
    EXPECT_EQ(Settings().text(SettingsKey::loginPath), std::optional<std::string>(f.program));
    f.tamo->setLogin(false);
    EXPECT_FALSE(LoginItem::enabled());
    EXPECT_FALSE(f.tamo->state().login.get());
    EXPECT_FALSE(Settings().contains(SettingsKey::loginPath));
    f.tamo->setLogin(false);  // also when never on
    EXPECT_EQ(f.sound->played, (std::vector<std::string>{"check", "uncheck", "uncheck"}));
}

TEST(Login, FollowsAMovedProgram) {
    DelegateFixture f;
    // Sets up an entry made by a copy of the program in another place, with the setting to match.
    LoginItem::enable("/old/place/tamo");
    Settings().setText(SettingsKey::loginPath, "/old/place/tamo");
    f.tamo->followLogin();
    EXPECT_EQ(Settings().text(SettingsKey::loginPath), std::optional<std::string>(f.program));
    // The entry itself must be rewritten too; correcting only the setting would leave the login
    // starting the old path.
    EXPECT_NE(readFile(LoginItem::file()).find(f.program.string()), std::string::npos);

    LoginItem::disable();
    // The first followLogin has corrected the path, so the mismatch is made anew. This time only
    // the disabled entry can keep the delegate from acting.
    Settings().setText(SettingsKey::loginPath, "/old/place/tamo");
    f.tamo->followLogin();  // switched off: nothing happens
    EXPECT_FALSE(LoginItem::enabled());
    EXPECT_EQ(Settings().text(SettingsKey::loginPath), std::optional<std::string>("/old/place/tamo"));
}

TEST(SystemAudio, AProbeThatCannotStartRecordsFalse) {
    DelegateFixture f;
    f.captures->others.failure = "System audio: no output device (0)";
    f.tamo->askSystemAudio();
    EXPECT_EQ(f.tamo->state().systemAudio.get(), std::optional<bool>(false));
    // The recorder is stopped even though it failed to start.
    EXPECT_EQ(f.captures->events, (std::vector<std::string>{"start others", "stop others"}));
    EXPECT_EQ(f.sound->played, std::vector<std::string>{"refused"});
    EXPECT_EQ(f.logLines().back(), "system audio failed=System audio: no output device (0)");

    // The same fixture tries again: an earlier failure must not stick once the sound can be
    // recorded.
    f.captures->others.failure.clear();
    f.tamo->askSystemAudio();
    // The probe records into a file of its own, which exists only while the probe runs. A second
    // later it is gone and the answer is in the state.
    EXPECT_TRUE(fs::exists(SampleFile::probeLocation()));
    f.scheduler->advance(1.0);
    EXPECT_FALSE(fs::exists(SampleFile::probeLocation()));
    EXPECT_EQ(f.tamo->state().systemAudio.get(), std::optional<bool>(true));
    EXPECT_EQ(f.sound->played.back(), "check");
}

}  // namespace
