// The application's process against a private sound server: a calendar event
// now, a call application holding the microphone, tones on both sides. The
// call becomes a recorded meeting, then a processed one; a recording cut off
// by SIGTERM or SIGKILL is kept and processed at the next launch.
#include "AppTestSupport.h"

#include "support/pulse/PulseDaemon.h"
#include "tamo/core/Settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <sys/stat.h>

namespace {

using namespace tamo;
using namespace tamo::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

int modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return static_cast<int>(info.st_mode & 0777);
}

std::vector<float> tone(double seconds, float frequency) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * std::sin(2 * 3.14159265f * frequency * static_cast<float>(i) / 16000);
    return samples;
}

// One event from five minutes ago to two hours from now.
std::string calendarNow() {
    const auto now = std::chrono::system_clock::now();
    const auto stamp = [](Date date) {
        std::string text = InternetDate::format(date);  // 2026-03-05T09:00:00Z
        std::erase(text, '-');
        std::erase(text, ':');
        return text;
    };
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tamo tests//EN\r\nBEGIN:VEVENT\r\nUID:now@example.com\r\n"
           "DTSTAMP:" + stamp(now) + "\r\nDTSTART:" + stamp(now - 5min) + "\r\nDTEND:" + stamp(now + 2h) +
           "\r\nSUMMARY:Weekly design sync\r\nATTENDEE;CN=Lena Hartl:mailto:lena@example.com\r\n"
           "ATTENDEE;CN=Me:mailto:me@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::optional<Meeting> withStatus(Meeting::Status status, const std::set<std::string>& besides = {}) {
    for (const auto& meeting : Library::all()) {
        if (meeting.status == status && !besides.contains(meeting.id)) return meeting;
    }
    return std::nullopt;
}

std::optional<Meeting> byId(const std::string& id) {
    for (const auto& meeting : Library::all()) {
        if (meeting.id == id) return meeting;
    }
    return std::nullopt;
}

// Whether the application's log holds a line whose event part begins so.
bool logHas(const std::string& start) {
    std::istringstream text(readFile(Log::file()));
    for (std::string line; std::getline(text, line);) {
        if (line.substr(line.find(' ') + 1).starts_with(start)) return true;
    }
    return false;
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }

    std::unique_ptr<ChildProcess> launch(int run) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{TAMO_APP_RUNNER},
                                              // A private temporary folder holds its single-instance socket.
                                              std::vector<std::string>{"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + home.root().string()},
                                              home.root() / ("tamo-" + std::to_string(run) + ".out"));
    }
    static std::unique_ptr<ChildProcess> call(const std::string& binary = "zoom", const std::string& name = "Zoom") {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"parecord", "--client-name=" + name, "--device=mic", "--raw", "/dev/null"},
            std::vector<std::string>{"PULSE_PROP=application.process.binary=" + binary});
    }
    // The next meeting that starts recording, besides those already seen.
    Meeting recorded(const std::set<std::string>& seen) {
        std::optional<Meeting> meeting;
        // Seen once its calendar event is in.
        EXPECT_TRUE(eventually([&] {
            meeting = withStatus(Meeting::Status::recording, seen);
            return meeting && meeting->event;
        }, 120s)) << readFile(Log::file());
        return meeting.value_or(Meeting{});
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    DelegateFixture fixture;  // the home, the runtime folder and the environment
    const TestHome& home = fixture.home;
};

TEST_F(EndToEnd, ACallIsRecordedProcessedAndSurvivesStopsAndKills) {
    writeFile(home.root() / "work.ics", calendarNow());
    {
        Settings settings;
        settings.setText(SettingsKey::start, "calendar");
        settings.setList(SettingsKey::calendars, {(home.root() / "work.ics").string()});
        settings.setList(SettingsKey::calendarSelf, {"me@example.com"});
        settings.setBoolean(SettingsKey::keepAudio, true);
        // Update checks stay on this machine.
        settings.setText(SettingsKey::updateBase, "http://127.0.0.1:1");
    }
    const auto theirs = home.root() / "theirs.wav";
    const auto mine = home.root() / "mine.wav";
    writeWav(theirs, tone(600, 440), 16000);
    writeWav(mine, tone(600, 660), 16000);
    ChildProcess speakers({"paplay", "--device=speakers", theirs.string()});
    ChildProcess microphone({"paplay", "--device=mic_feed", mine.string()});

    // A call during a calendar event: recorded without asking.
    auto app = launch(1);
    auto zoom = call();
    const Meeting first = recorded({});
    const auto folder = *Library::folder(first.id);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(first.app, "Zoom");
    EXPECT_EQ(first.event, std::optional<std::string>("Weekly design sync"));
    EXPECT_EQ(first.invitees, (std::optional<std::vector<std::string>>{{"Lena Hartl"}}));
    for (const char* name : {"mic.pcm", "others.pcm"}) {
        EXPECT_EQ(modeOf(folder / name), 0600) << name;
        std::error_code error;
        const auto before = fs::file_size(folder / name, error);
        EXPECT_TRUE(eventually([&] { return fs::file_size(folder / name, error) > before + 16000; })) << name;
    }

    // The call ends: stopped after the detector's quiet time, then processed.
    zoom->stop(SIGINT);
    zoom->wait();
    std::optional<Meeting> done;
    ASSERT_TRUE(eventually([&] { return (done = byId(first.id)) && done->status == Meeting::Status::ready; }, 120s));
    EXPECT_TRUE(done->micStartedAt);
    EXPECT_TRUE(done->othersStartedAt);
    EXPECT_TRUE(done->endedAt);
    ASSERT_TRUE(done->turns);
    EXPECT_FALSE(done->turns->empty());
    ASSERT_TRUE(done->notes);
    EXPECT_EQ(done->model, std::optional<std::string>("fast"));
    // The process writes its log lines after the saves, from its own queue.
    for (const char* line : {"call started=zoom", "notes started=Zoom", "notes stopped=", "notes ready="})
        EXPECT_TRUE(eventually([&] { return logHas(line); })) << line;

    // SIGTERM while recording: the files are closed and the meeting kept. (The
    // detector wants the microphone seen free before the same application
    // counts again, so the next call comes from another one.)
    zoom = call("teams", "Teams");
    const Meeting second = recorded({first.id});
    app->stop(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    zoom->stop(SIGINT);
    zoom->wait();
    const auto stopped = byId(second.id);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, Meeting::Status::processing);
    EXPECT_TRUE(stopped->endedAt);
    const auto othersBytes = fs::file_size(*Library::folder(second.id) / "others.pcm");
    EXPECT_EQ(othersBytes % 2, 0u);

    // SIGKILL while recording: recovery ends it at the length of the others' stream.
    app = launch(2);
    EXPECT_TRUE(eventually([&] { return byId(second.id)->status == Meeting::Status::ready; }, 120s));
    zoom = call();
    const Meeting third = recorded({first.id, second.id});
    EXPECT_TRUE(eventually([&] { return fs::file_size(*Library::folder(third.id) / "others.pcm") > 32000; }));
    app->stop(SIGKILL);
    app->wait();
    zoom->stop(SIGINT);
    zoom->wait();
    const auto size = fs::file_size(*Library::folder(third.id) / "others.pcm");
    app = launch(3);
    std::optional<Meeting> recovered;
    ASSERT_TRUE(eventually([&] { return (recovered = byId(third.id)) && recovered->status == Meeting::Status::ready; }, 120s));
    ASSERT_TRUE(recovered->endedAt);
    EXPECT_EQ(*recovered->endedAt - recovered->startedAt, std::chrono::seconds(size / 32000));
    app->stop(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

}  // namespace

namespace {

TEST_F(EndToEnd, TheMicrophoneCountsWhenTheDefaultInputIsReal) {
    EXPECT_EQ(SoundServerMicrophone().status(), std::optional<bool>(true));
}

TEST(SoundServerGone, NoAnswerAndNoRecording) {
    DelegateFixture fixture;
    const char* saved = std::getenv("PULSE_SERVER");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("PULSE_SERVER", ("unix:" + (fixture.home.root() / "no-such-socket").string()).c_str(), 1);
    EXPECT_EQ(SoundServerMicrophone().status(), std::nullopt);
    auto file = std::make_shared<SampleFile>(fixture.home.root() / "mic.pcm");
    try {
        SoundServerCaptures().microphone({})->start(file);
        ADD_FAILURE() << "recorded without a sound server";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "No microphone");
    }
    SoundServerOutput().play(Chime::samples(Chime::Sound::select), Chime::sampleRate);  // silently nothing
    if (previous) ::setenv("PULSE_SERVER", previous->c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
}

}  // namespace
