// The application's process against a private sound server: a calendar event
// now, a call application holding the microphone, tones on both sides. The
// call becomes a recorded meeting, then a processed one; a recording cut off
// by SIGTERM or SIGKILL is kept and processed at the next launch.
#include "AppTestSupport.h"
#include "FakeLogin.h"

#include "support/hub/LocalHub.h"
#include "support/fs/FolderChanges.h"
#include "support/pulse/PulseDaemon.h"
#include "support/speech_bundles/SpeechBundles.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"
#include "velora/models/Repo.h"
#include "tamo/core/Settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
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

// Both sides of `done`, recorded into `folder`, began within 100 ms of each
// other and ended so too.
void expectSidesTogether(const Meeting& done, const fs::path& folder) {
    ASSERT_TRUE(done.othersOffset);
    const double micSeconds = static_cast<double>(fs::file_size(folder / "mic.pcm")) / 32000;
    const double othersSeconds = static_cast<double>(fs::file_size(folder / "others.pcm")) / 32000;
    EXPECT_LT(std::abs(*done.othersOffset), 0.1) << "the others' side began after the microphone";
    EXPECT_LT(std::abs(*done.othersOffset + othersSeconds - micSeconds), 0.1)
        << "the sides end apart: microphone " << micSeconds << " s, others " << othersSeconds << " s";
}

// Each suite its own sound server, so the suites run side by side.
class EndToEndBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(); }
    static void TearDownTestSuite() { daemon.reset(); }
    void SetUp() override { TAMO_REQUIRE_PULSE(daemon); }

    std::unique_ptr<ChildProcess> launch(int run, std::vector<std::string> environment = {}) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        // A private temporary folder holds its single-instance socket.
        environment.push_back("TMPDIR=" + home.root().string());
        // On one core, as on a small machine.
        return std::make_unique<ChildProcess>(onOneCore({TAMO_APP_RUNNER}), environment,
                                              home.root() / ("tamo-" + std::to_string(run) + ".out"));
    }
    // Recorded while a calendar event runs, its audio kept.
    void calendarStart() {
        writeFile(home.root() / "work.ics", calendarNow());
        Settings settings;
        settings.setText(SettingsKey::start, "calendar");
        settings.setList(SettingsKey::calendars, {(home.root() / "work.ics").string()});
        settings.setList(SettingsKey::calendarSelf, {"me@example.com"});
        settings.setBoolean(SettingsKey::keepAudio, true);
        // Update checks stay on this machine.
        settings.setText(SettingsKey::updateBase, "http://127.0.0.1:1");
    }
    static std::unique_ptr<ChildProcess> call(const std::string& binary = "zoom", const std::string& name = "Zoom") {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"parecord", "--client-name=" + name, "--device=mic", "--raw", "/dev/null"},
            std::vector<std::string>{"PULSE_PROP=application.process.binary=" + binary});
    }
    // A tone on each side for as long as any test runs: the others' one
    // through the speakers, the user's one into the microphone.
    struct Tones {
        std::unique_ptr<ChildProcess> speakers;
        std::unique_ptr<ChildProcess> microphone;
    };
    Tones playTones() {
        const auto theirs = home.root() / "theirs.wav";
        const auto mine = home.root() / "mine.wav";
        writeWav(theirs, tone(600, 440), 16000);
        writeWav(mine, tone(600, 660), 16000);
        return {std::make_unique<ChildProcess>(std::vector<std::string>{"paplay", "--device=speakers", theirs.string()}),
                std::make_unique<ChildProcess>(std::vector<std::string>{"paplay", "--device=mic_feed", mine.string()})};
    }
    // The next meeting that starts recording, besides those already seen.
    Meeting recorded(const std::set<std::string>& seen) {
        std::optional<Meeting> meeting;
        // Seen once its calendar event is in.
        EXPECT_TRUE(eventually(home.root(), [&] {
            meeting = withStatus(Meeting::Status::recording, seen);
            return meeting && meeting->event;
        }, 120s)) << readFile(Log::file());
        return meeting.value_or(Meeting{});
    }
    // Waits until the others' side recorded into `folder` holds more than `bytes`.
    bool othersGrowPast(const fs::path& folder, std::uintmax_t bytes) {
        return eventually(home.root(), [&] {
            std::error_code error;
            const auto size = fs::file_size(folder / "others.pcm", error);
            return !error && size > bytes;
        });
    }
    // Waits until the meeting is ready; false when it never is.
    bool becomesReady(const std::string& id, std::optional<Meeting>& done) {
        return eventually(home.root(), [&] { return (done = byId(id)) && done->status == Meeting::Status::ready; }, 120s);
    }

    static inline std::unique_ptr<PulseDaemon> daemon;
    DelegateFixture fixture;  // the home, the runtime folder and the environment
    const TestHome& home = fixture.home;
};

class EndToEnd : public EndToEndBase {};
class EndToEndCall : public EndToEndBase {};
class EndToEndQuit : public EndToEndBase {};
class EndToEndKill : public EndToEndBase {};
class EndToEndModels : public EndToEndBase {};
class EndToEndPowerOff : public EndToEndBase {};
class EndToEndChime : public EndToEndBase {};
// Speakers that hand their monitor what they play in blocks of up to two
// seconds while the others' tone plays.
class EndToEndLongBlocks : public EndToEndBase {
protected:
    static void SetUpTestSuite() { daemon = PulseDaemon::start(PulseDaemon::Layout::full, PulseDaemon::Speakers::inLongBlocks); }
};

// Seconds from the first to the last sample louder than a tenth of the
// loudest: how much of a chime is in `samples`.
double loudSpan(const std::vector<float>& samples, int rate) {
    float peak = 0;
    for (float sample : samples) peak = std::max(peak, std::abs(sample));
    if (peak < 0.01f) return 0;
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < peak / 10) continue;
        first = std::min(first, i);
        last = i;
    }
    return static_cast<double>(last - first) / rate;
}

// A call during a calendar event: recorded without asking, stopped after the
// detector's quiet time once the call ends, then processed.
TEST_F(EndToEndCall, ACallIsRecordedAndProcessedOnceItEnds) {
    calendarStart();
    const Tones tones = playTones();
    auto app = launch(1);
    auto zoom = call();
    const Meeting first = recorded({});
    const auto firstFolder = Library::folder(first.id);
    ASSERT_TRUE(firstFolder) << "no meeting recorded";
    const auto folder = *firstFolder;
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(first.app, "Zoom");
    EXPECT_EQ(first.event, std::optional<std::string>("Weekly design sync"));
    EXPECT_EQ(first.invitees, (std::optional<std::vector<std::string>>{{"Lena Hartl"}}));
    for (const char* name : {"mic.pcm", "others.pcm"}) {
        EXPECT_EQ(modeOf(folder / name), 0600) << name;
        std::error_code error;
        const auto before = fs::file_size(folder / name, error);
        EXPECT_TRUE(eventually(home.root(), [&] { return fs::file_size(folder / name, error) > before + 16000; })) << name;
    }

    zoom->stop(SIGINT);
    zoom->wait();
    std::optional<Meeting> done;
    ASSERT_TRUE(becomesReady(first.id, done)) << readFile(Log::file());
    EXPECT_TRUE(done->micStartedAt);
    EXPECT_TRUE(done->othersStartedAt);
    EXPECT_TRUE(done->endedAt);
    ASSERT_TRUE(done->turns);
    EXPECT_FALSE(done->turns->empty());
    ASSERT_TRUE(done->notes);
    EXPECT_EQ(done->model, std::optional<std::string>("fast"));
    // The process writes its log lines after the saves, from its own queue.
    for (const char* line : {"call started=zoom", "notes started=Zoom", "notes stopped=", "notes ready="})
        EXPECT_TRUE(eventually(home.root(), [&] { return logHas(line); })) << line;
    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
}

// A calendar start while the others' tone plays: both sides begin within
// 100 ms of each other and end together, also when the speakers hand the
// others' side its first samples up to two seconds after it asked.
TEST_F(EndToEndLongBlocks, BothSidesOfACalendarStartBeginAndEndTogether) {
    calendarStart();
    const Tones tones = playTones();
    auto app = launch(1);
    auto zoom = call();
    const Meeting meeting = recorded({});
    const auto folder = Library::folder(meeting.id);
    ASSERT_TRUE(folder) << "no meeting recorded";
    EXPECT_TRUE(othersGrowPast(*folder, 3 * 32000));
    zoom->stop(SIGINT);
    zoom->wait();
    std::optional<Meeting> done;
    ASSERT_TRUE(becomesReady(meeting.id, done)) << readFile(Log::file());
    expectSidesTogether(*done, *folder);
    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
}

// Take Notes while the others' tone plays, on the same speakers: the same.
TEST_F(EndToEndLongBlocks, BothSidesOfATakeNotesStartBeginAndEndTogether) {
    const Tones tones = playTones();
    fixture.soundServer = std::make_shared<SoundServerCaptures>();
    fixture.make();
    fixture.tamo->startNotes();
    const auto meeting = withStatus(Meeting::Status::recording);
    ASSERT_TRUE(meeting) << "no meeting recorded";
    const auto folder = *Library::folder(meeting->id);
    EXPECT_TRUE(othersGrowPast(folder, 3 * 32000));
    fixture.tamo->stopNotes(false);
    const auto done = byId(meeting->id);
    ASSERT_TRUE(done);
    expectSidesTogether(*done, folder);
}

// SIGTERM while recording: the files are closed and the meeting kept, to be
// processed at the next launch.
TEST_F(EndToEndQuit, ARecordingStoppedByAQuitSignalIsProcessedAtTheNextLaunch) {
    calendarStart();
    const Tones tones = playTones();
    auto app = launch(1);
    auto teams = call("teams", "Teams");
    const Meeting meeting = recorded({});
    ASSERT_FALSE(meeting.id.empty()) << "no meeting recorded";
    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
    teams->stop(SIGINT);
    teams->wait();
    const auto stopped = byId(meeting.id);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, Meeting::Status::processing);
    EXPECT_TRUE(stopped->endedAt);
    const auto folder = Library::folder(meeting.id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::file_size(*folder / "others.pcm") % 2, 0u);

    app = launch(2);
    std::optional<Meeting> done;
    EXPECT_TRUE(becomesReady(meeting.id, done)) << readFile(Log::file());
    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
}

// SIGKILL while recording: recovery at the next launch ends the meeting at
// the length of the others' stream and processes it.
TEST_F(EndToEndKill, ARecordingCutOffByAKillEndsAtTheOthersLengthAtTheNextLaunch) {
    calendarStart();
    const Tones tones = playTones();
    auto app = launch(1);
    auto zoom = call();
    const Meeting meeting = recorded({});
    const auto folder = Library::folder(meeting.id);
    ASSERT_TRUE(folder) << "no meeting recorded";
    EXPECT_TRUE(othersGrowPast(*folder, 32000));
    app->stop(SIGKILL);
    app->wait();
    zoom->stop(SIGINT);
    zoom->wait();
    const auto size = fs::file_size(*folder / "others.pcm");
    app = launch(2);
    std::optional<Meeting> recovered;
    ASSERT_TRUE(becomesReady(meeting.id, recovered)) << readFile(Log::file());
    ASSERT_TRUE(recovered->endedAt);
    EXPECT_EQ(*recovered->endedAt - recovered->startedAt, std::chrono::seconds(size / 32000));
    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
}

// The same road with the speech library's real managers on the test bundles
// (the recogniser from the models folder, both diarizers from a local hub)
// and the real notes writer on the tiny model: two voices heard through the
// sound server come out as two speakers with their own words and prints.
TEST_F(EndToEndModels, ACallIsProcessedByTheRealModelsFromTheirBundles) {
    namespace bundles = testsupport::speech_bundles;
    const fs::path models = home.root() / "home" / "models";
    bundles::writeRecogniser(models / "speech");
    testsupport::LocalHub hub;
    velora::nemotron_test::writeRepository(hub.filePath("Corvane/nemotron-3-diarization-coreml", ""),
                                           velora::Nemotron3Config::fast128(), false, 8);
    bundles::writeOfflineDiarizer(hub.filePath(velora::Repo(velora::Repo::diarizer).remotePath(), ""));
    testsupport::TinyModel notes;
    notes.script = {"{\"title\":\"Q4 review\",", "\"summary\":[\"Tamo ships\"],", "\"decisions\":[],",
                    "\"actions\":[],", "\"names\":[]}"};
    testsupport::writeTinyGguf(models / "fast.gguf", notes);
    calendarStart();

    // A minute of two voices taking turns on the others' side, a second each
    // with half a second between them; the call takes its first dozen seconds.
    std::vector<bundles::Stretch> stretches;
    for (double start = 1; start + 2.5 <= 60; start += 3) {
        stretches.push_back({bundles::voiceA, start, start + 1});
        stretches.push_back({bundles::voiceB, start + 1.5, start + 2.5});
    }
    const auto theirs = home.root() / "voices.wav";
    writeWav(theirs, bundles::recording(stretches, 60, 16000), 16000);
    ChildProcess speakers({"paplay", "--device=speakers", theirs.string()});

    auto app = launch(4, {"TAMO_TEST_MODELS=bundles", "REGISTRY_URL=" + hub.baseURL()});
    auto zoom = call();
    const Meeting meeting = recorded({});
    const auto found = Library::folder(meeting.id);
    ASSERT_TRUE(found) << "no meeting recorded";
    const auto folder = *found;
    std::error_code error;
    // Eight and a half seconds hold five whole stretches wherever they start
    // (a stretch begins every 1.5 s and lasts 1 s): five turns or more. The detector's
    // quiet time after the call adds little, as the runner's call clock goes
    // eight times faster.
    EXPECT_TRUE(eventually(home.root(), [&] { return fs::file_size(folder / "others.pcm", error) > 8.5 * 32000; }));
    zoom->stop(SIGINT);
    zoom->wait();

    std::optional<Meeting> done;
    ASSERT_TRUE(eventually(home.root(), [&] { return (done = byId(meeting.id)) && done->status != Meeting::Status::recording &&
                                        done->status != Meeting::Status::processing; }, 300s))
        << readFile(Log::file());
    ASSERT_EQ(done->status, Meeting::Status::ready) << done->failure.value_or("") << readFile(Log::file());
    EXPECT_EQ(done->model, std::optional<std::string>("fast"));
    ASSERT_TRUE(done->notes);
    EXPECT_EQ(done->notes->title, "Q4 review");
    ASSERT_TRUE(done->turns);
    // Each word belongs to the voice that said it: one label says "soft", the
    // other "loud". The first and last turns may hold a stretch cut short by
    // the start or stop of the recording, too short for the diarizer.
    const auto& turns = *done->turns;
    ASSERT_GE(turns.size(), 5u) << done->encode();
    std::map<std::string, std::set<std::string>> wordsOf;
    std::set<std::string> heard;
    for (std::size_t i = 1; i + 1 < turns.size(); ++i) {
        wordsOf[turns[i].speaker].insert(turns[i].text);
        heard.insert(turns[i].text);
    }
    EXPECT_EQ(heard, (std::set<std::string>{bundles::loudWord, bundles::softWord})) << done->encode();
    EXPECT_EQ(wordsOf.size(), 2u) << done->encode();
    for (const auto& [label, words] : wordsOf) EXPECT_EQ(words.size(), 1u) << label << ": " << done->encode();
    ASSERT_TRUE(done->voices);
    EXPECT_EQ(done->voices->size(), 2u);
    const auto prints = nlohmann::json::parse(readFile(folder / "voices.json"));
    EXPECT_EQ(prints.size(), 2u) << prints.dump();
    EXPECT_TRUE(eventually(home.root(), [&] { return logHas("models ready_ms=") && logHas("notes model ready=fast"); }));

    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
}

// A power-off announced by logind while a call is recorded: the recording is
// stopped and processed at once, the call still going, and the delay lock
// the process held is let go.
TEST_F(EndToEndPowerOff, APowerOffStopsAndProcessesTheRecording) {
    auto& bus = PrivateSystemBus::shared();
    TAMO_REQUIRE_SYSTEM_BUS(bus);
    int argc = 1;
    char name[] = "power-off";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    LoginThread logind(QString::fromStdString(bus.address()));
    Serving serving(logind);
    ASSERT_TRUE(logind.waitUntilServing());

    calendarStart();
    const auto theirs = home.root() / "theirs.wav";
    writeWav(theirs, tone(600, 440), 16000);
    ChildProcess speakers({"paplay", "--device=speakers", theirs.string()});
    auto app = launch(5);
    auto zoom = call();
    const Meeting meeting = recorded({});
    FakeLogin& login = *logind.login();
    login.waitForRequests(1);
    EXPECT_FALSE(login.released(0));

    logind.announce(true);
    std::optional<Meeting> done;
    ASSERT_TRUE(eventually(home.root(), [&] { return (done = byId(meeting.id)) && done->status == Meeting::Status::ready; }, 120s))
        << readFile(Log::file());
    EXPECT_TRUE(done->endedAt);
    EXPECT_TRUE(login.waitUntilReleased(0)) << "the power-off was held up";
    EXPECT_EQ(::kill(zoom->pid(), 0), 0) << "the call was still going";

    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
    zoom->stop(SIGINT);
    zoom->wait();
}

// A recording that starts on its own (a calendar event runs) plays its start
// chime whole, as one started from the prompt does: the speakers' monitor,
// recorded from before the launch, holds all of it.
TEST_F(EndToEndChime, TheStartChimeOfACalendarStartPlaysWhole) {
    calendarStart();
    const auto heard = home.root() / "heard.raw";
    auto speakers = std::make_unique<ChildProcess>(std::vector<std::string>{
        "parecord", "--device=speakers.monitor", "--raw", "--format=float32le", "--rate=16000", "--channels=1",
        "--latency-msec=20", heard.string()});
    std::error_code error;
    ASSERT_TRUE(eventually(home.root(), [&] { return fs::file_size(heard, error) > 0 && !error; }))
        << "the monitor is not being recorded";
    // The call runs before the launch: the recording starts as the program does.
    auto zoom = call();
    auto app = launch(7);
    const Meeting meeting = recorded({});
    ASSERT_TRUE(eventually(home.root(), [&] { return logHas("notes started=Zoom"); }));
    // A second of the monitor after the start: the chime is over by then.
    const auto after = fs::file_size(heard, error);
    ASSERT_TRUE(eventually(home.root(), [&] { return fs::file_size(heard, error) > after + 16000 * 4; }));
    speakers->stop(SIGINT);  // flushes what it holds
    speakers->wait();

    const std::string bytes = readFile(heard);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    const double chime = loudSpan(Chime::samples(Chime::Sound::start), Chime::sampleRate);
    ASSERT_GT(chime, 0.1);
    EXPECT_GT(loudSpan(samples, 16000), chime * 0.8) << "of the start chime's " << chime << " s";
    EXPECT_LT(loudSpan(samples, 16000), chime + 0.2) << "something else played";

    zoom->stop(SIGINT);
    zoom->wait();
    app->stop(SIGTERM);
    EXPECT_EQ(app->waitFor(60s), std::optional<int>(0)) << readFile(Log::file());
    (void)meeting;
}

}  // namespace

namespace {

TEST_F(EndToEnd, TheMicrophoneCountsWhenTheDefaultInputIsReal) {
    struct Case {
        const char* source;
        std::optional<bool> status;
    };
    // Restored however the test ends, for the tests after it.
    struct Restore {
        ~Restore() { ChildProcess({"pactl", "set-default-source", "mic"}).wait(); }
    } restore;
    for (const Case& c : {Case{"speakers.monitor", false}, Case{"mic", true}}) {
        ASSERT_EQ(ChildProcess({"pactl", "set-default-source", c.source}).wait(), 0) << c.source;
        EXPECT_EQ(SoundServerMicrophone().status(), c.status) << c.source;
    }
}

// The permission probe is a real capture of the output's monitor: it starts,
// records for the second and leaves nothing behind.
TEST_F(EndToEnd, TheSystemSoundProbeRecordsTheMonitorForASecond) {
    fixture.soundServer = std::make_shared<SoundServerCaptures>();
    fixture.make();
    fixture.tamo->askSystemAudio();
    const auto probe = SampleFile::probeLocation();
    std::error_code error;
    EXPECT_TRUE(eventually(home.root(), [&] { return fs::file_size(probe, error) > 0 && !error; })) << "no samples from the monitor";
    fixture.scheduler->advance(1.0);
    EXPECT_FALSE(fs::exists(probe));
    EXPECT_EQ(fixture.tamo->state().systemAudio.get(), std::optional<bool>(true));
    EXPECT_EQ(Settings().optionalBoolean(SettingsKey::systemAudio), std::optional<bool>(true));
    EXPECT_EQ(fixture.sound->played, std::vector<std::string>{"check"});
}

TEST(SoundServerGone, NoAnswerAndNoRecording) {
    DelegateFixture fixture;
    velora::testing::ScopedEnvironment environment;
    environment.set("PULSE_SERVER", "unix:" + (fixture.home.root() / "no-such-socket").string());
    EXPECT_EQ(SoundServerMicrophone().status(), std::nullopt);
    auto file = std::make_shared<SampleFile>(fixture.home.root() / "mic.pcm");
    try {
        SoundServerCaptures().microphone({})->start(file);
        ADD_FAILURE() << "recorded without a sound server";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "No microphone");
    }
    SoundServerOutput().play(Chime::samples(Chime::Sound::select), Chime::sampleRate);  // silently nothing

    // The permission probe cannot start: recorded as refused, nothing left behind.
    fixture.soundServer = std::make_shared<SoundServerCaptures>();
    fixture.make();
    fixture.tamo->askSystemAudio();
    EXPECT_EQ(fixture.tamo->state().systemAudio.get(), std::optional<bool>(false));
    EXPECT_FALSE(fs::exists(SampleFile::probeLocation()));
    EXPECT_EQ(fixture.sound->played, std::vector<std::string>{"refused"});
    EXPECT_TRUE(fixture.logLines().back().starts_with("system audio failed=")) << fixture.logLines().back();
}

}  // namespace
