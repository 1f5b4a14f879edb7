/*
 * Checks how the application state loads from Tamo.conf, saves back to it and tells observers of
 * changes, and how the settings layer below treats the file itself. Most tests create a temporary
 * home, write a file into it or save through one object, then build a fresh object and compare
 * what it reads. The home has to come first, because the state reads its settings while it is
 * constructed. The later tests go below the state to the settings and check refused values,
 * oversized files and agreement with QSettings' INI format, partly through the log.
 */
#include "tamo/core/TamoState.h"

#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/SettingsFile.h"
#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using tamo::Settings;
using tamo::SettingsKey;
using tamo::TamoState;
using tamo::testing::TestHome;
using tamo::testing::readFile;
using tamo::testing::writeFile;

// Settings as another program (or an older version) left them.
void writeConf(const TestHome& home, const std::string& text) {
    // The path is spelled out instead of taken from Settings::file(), and
    // TheFileFollowsTheConfigurationFolder checks that the two agree. Call this before building a
    // TamoState or Settings that should see the text, since it replaces the whole file.
    std::filesystem::create_directories(home.root() / "config" / "Tamo");
    writeFile(home.root() / "config" / "Tamo" / "Tamo.conf", "[General]\n" + text);
}

TEST(TamoState, WithoutSavedSettingsEverythingStartsAtItsDefault) {
    // Declared before the state so that the state finds an empty home and is destroyed before the
    // home is.
    TestHome home;
    const TamoState state;
    EXPECT_EQ(state.start, TamoState::Start::ask);
    EXPECT_FALSE(state.keepAudio);
    EXPECT_FALSE(state.muted);
    EXPECT_TRUE(state.updates);
    EXPECT_TRUE(state.words->empty());
    EXPECT_EQ(state.notesModel, std::string("fast"));
    EXPECT_EQ(state.calendars, TamoState::defaultCalendars());
    EXPECT_TRUE(state.calendarSelf->empty());
    EXPECT_FALSE(state.calendar) << "no calendar file is readable";
    // Not yet known is kept apart from a refusal, which would be false.
    EXPECT_EQ(state.microphone, std::nullopt);
    EXPECT_EQ(state.systemAudio, std::nullopt);
    EXPECT_EQ(state.phase, TamoState::Phase::idle);
    EXPECT_FALSE(state.login);
    EXPECT_FALSE(state.modelReady);
    EXPECT_TRUE(state.people->empty());
    EXPECT_TRUE(state.meetings->empty());
}

TEST(TamoState, SavedTextsAreReadExactly) {
    struct Case {
        const char* conf;
        TamoState::Start start;
        const char* notesModel;
    };
    // Words match exactly, including case: "Calendar" is unknown and reads as ask. An empty value,
    // a missing key and a quoted text that merely contains known words also give the defaults, ask
    // and fast.
    const Case cases[] = {
        {"start=calendar\nnotesModel=precise\n", TamoState::Start::calendar, "precise"},
        {"start=never\nnotesModel=fast\n", TamoState::Start::never, "fast"},
        {"start=ask\n", TamoState::Start::ask, "fast"},
        {"start=Calendar\nnotesModel=Precise\n", TamoState::Start::ask, "fast"},
        {"start=\nnotesModel=\n", TamoState::Start::ask, "fast"},
        {"start=\"calendar, never\"\n", TamoState::Start::ask, "fast"},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.conf);
        TestHome home;
        writeConf(home, expected.conf);
        const TamoState state;
        EXPECT_EQ(state.start, expected.start);
        // The static reader needs no state object, and has to fall back to the same default as a
        // loaded state does.
        EXPECT_EQ(TamoState::savedStart(), expected.start);
        EXPECT_EQ(state.notesModel, std::string(expected.notesModel));
    }
}

// Saving uses text() and loading uses startFrom(), so a start added to only one of them would be
// lost on the next launch. Looping over allStarts covers an added one as soon as it is listed
// there.
TEST(TamoState, StartTextsRoundTrip) {
    for (const TamoState::Start start : TamoState::allStarts) {
        EXPECT_EQ(TamoState::startFrom(TamoState::text(start)), start);
    }
    EXPECT_EQ(TamoState::text(TamoState::Start::calendar), "calendar");
    // An unknown word gives no value instead of ask, which lets the caller tell it from a saved
    // ask before choosing the default.
    EXPECT_EQ(TamoState::startFrom("Never"), std::nullopt);
    EXPECT_EQ(TamoState::startFrom(""), std::nullopt);
}

// Every case saved is read back as itself, none as an unknown word.
TEST(TamoState, EveryStartAndNotesModelSavedComesBack) {
    for (const TamoState::Start start : TamoState::allStarts) {
        for (const std::string_view notesModel : TamoState::notesModels) {
            SCOPED_TRACE(std::string(TamoState::text(start)) + " " + std::string(notesModel));
            // A new home for each pair, so a value left by the pair before cannot make this one
            // pass.
            TestHome home;
            {
                TamoState state;
                state.start = start;
                state.notesModel = std::string(notesModel);
                state.save();
            }
            // Built after the saving state is gone, so what it holds can only have come through
            // the file.
            const TamoState loaded;
            EXPECT_EQ(loaded.start, start);
            EXPECT_EQ(loaded.notesModel, std::string(notesModel));
        }
    }
}

TEST(TamoState, TruthValuesAreTheTextsTrueAndFalse) {
    struct Case {
        const char* conf;
        bool keepAudio, muted, updates;
    };
    // Only the lower-case text true counts as true; 1, yes and TRUE read as the default. The
    // update setting is stored the other way round: noAutoUpdate=true gives updates == false, and
    // the unreadable noAutoUpdate=TRUE in the last row leaves updates on.
    const Case cases[] = {
        {"keepAudio=true\nmuted=true\nnoAutoUpdate=true\n", true, true, false},
        {"keepAudio=false\nmuted=false\nnoAutoUpdate=false\n", false, false, true},
        {"keepAudio=1\nmuted=yes\nnoAutoUpdate=TRUE\n", false, false, true},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.conf);
        TestHome home;
        writeConf(home, expected.conf);
        const TamoState state;
        EXPECT_EQ(state.keepAudio, expected.keepAudio);
        EXPECT_EQ(state.muted, expected.muted);
        EXPECT_EQ(state.updates, expected.updates);
    }
}

TEST(TamoState, WordsAreAJsonArrayOfTexts) {
    struct Case {
        const char* conf;
        std::vector<std::string> words;
    };
    // The outer quotes and backslashes belong to the INI format and are removed before the JSON is
    // read. One item that is not a text refuses the whole list, so ["a",2] gives no words, not
    // just "a". An unquoted "a, b" is a list to the INI format but still no JSON array.
    const Case cases[] = {
        {R"(words="[\"Velora\",\"Kubernetes, the tool\"]")" "\n", {"Velora", "Kubernetes, the tool"}},
        {"words=[]\n", {}},
        {R"(words="[\"one\"]")" "\n", {"one"}},
        {R"(words="[\"a\",2]")" "\n", {}},
        {"words=Velora\n", {}},
        {"words=\"{\\\"a\\\":1}\"\n", {}},
        {"words=\"a, b\"\n", {}},
        {"words=a, b\n", {}},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.conf);
        TestHome home;
        writeConf(home, expected.conf);
        EXPECT_EQ(TamoState().words, expected.words);
    }
}

TEST(TamoState, SaveWritesTheSettingsAndTheyComeBack) {
    TestHome home;
    {
        TamoState state;
        state.start = TamoState::Start::never;
        state.keepAudio = true;
        state.muted = true;
        // Stored inverted, as noAutoUpdate=true.
        state.updates = false;
        state.notesModel = "precise";
        // These items strain both layers of quoting, JSON inside INI: a letter outside ASCII,
        // inner quotes, a comma that must not split the item, and an empty text that must stay an
        // item of its own.
        state.words = {"Ørsted", "a \"quoted\" word", "comma, inside", ""};
        state.calendars = {"/srv/team.ics"};
        state.calendarSelf = {"me@example.com"};
        state.microphone = true;  // not a setting: never saved
        state.save();
    }
    const TamoState loaded;
    EXPECT_EQ(loaded.start, TamoState::Start::never);
    EXPECT_TRUE(loaded.keepAudio);
    EXPECT_TRUE(loaded.muted);
    EXPECT_FALSE(loaded.updates);
    EXPECT_EQ(loaded.notesModel, std::string("precise"));
    EXPECT_EQ(loaded.words, (std::vector<std::string>{"Ørsted", "a \"quoted\" word", "comma, inside", ""}));
    EXPECT_EQ(loaded.calendars, (std::vector<std::string>{"/srv/team.ics"}));
    EXPECT_EQ(loaded.calendarSelf, (std::vector<std::string>{"me@example.com"}));
    // The loaded state knows nothing of the true set above, since permission answers are not part
    // of what save() writes.
    EXPECT_EQ(loaded.microphone, std::nullopt);
}

TEST(TamoState, SavingRewritesAnUnknownStartAsAskAndKeepsKeysPresent) {
    TestHome home;
    // The file starts with updates off and one word, so both assignments below are real changes.
    // Going back to a default has to write the key as false or [], not leave the old value or drop
    // the key.
    writeConf(home, "start=Calendar\nnoAutoUpdate=true\nwords=\"[\\\"x\\\"]\"\nwelcomed=true\n");
    TamoState state;
    state.updates = true;
    state.words = {};
    state.save();
    const Settings settings;
    EXPECT_EQ(settings.text(SettingsKey::start), "ask") << "an unknown word is saved as what it reads as";
    EXPECT_EQ(settings.text(SettingsKey::noAutoUpdate), "false");
    EXPECT_EQ(settings.text(SettingsKey::words), "[]");
    EXPECT_EQ(settings.list(SettingsKey::words), std::vector<std::string>{});
    EXPECT_EQ(settings.text(SettingsKey::welcomed), "true") << "keys the state does not own stay";
}

TEST(TamoState, ReadyNeedsMicrophoneSystemAudioAndModels) {
    struct Case {
        std::optional<bool> microphone, systemAudio;
        bool modelReady, ready;
    };
    // Both permissions must be known and true: an unknown answer blocks readiness just as a
    // refusal does. The models are needed as well, so {true, true, false} is not ready.
    const Case cases[] = {
        {true, true, true, true},           {std::nullopt, true, true, false}, {true, std::nullopt, true, false},
        {false, true, true, false},         {true, false, true, false},        {true, true, false, false},
        {std::nullopt, std::nullopt, true, false},
    };
    TestHome home;
    // One state serves all rows, which works because each pass sets every field that it depends
    // on.
    TamoState state;
    for (const Case& expected : cases) {
        state.microphone = expected.microphone;
        state.systemAudio = expected.systemAudio;
        state.modelReady = expected.modelReady;
        // Calendar and notes model stay false throughout, so the first row also shows that neither
        // is needed to be ready.
        state.calendar = false;
        state.notesReady = false;
        EXPECT_EQ(state.ready(), expected.ready);
    }
}

TEST(TamoState, ObserversHearOfAChangeBeforeItTakesEffect) {
    TestHome home;
    TamoState state;
    std::vector<std::string> heard;
    const auto token = state.objectWillChange.subscribe([&] {
        // Reads the phase from inside the notification, which shows whether the new value is
        // already in place. An observer that needs the new value has to read it later.
        heard.push_back(state.phase == TamoState::Phase::idle ? "idle" : "not idle");
    });
    state.phase = TamoState::Phase::recording;
    state.callApp = std::string("Zoom");
    // The first entry is idle because the change to recording was announced before it was stored.
    // The second comes from setting callApp, when the phase had already changed; both fields
    // announce through the same signal.
    EXPECT_EQ(heard, (std::vector<std::string>{"idle", "not idle"}));
    EXPECT_EQ(state.callApp, std::optional<std::string>("Zoom"));

    state.objectWillChange.unsubscribe(token);
    state.phase = TamoState::Phase::idle;
    // Still two entries: the phase change after unsubscribing reached nobody.
    EXPECT_EQ(heard.size(), 2u);
}

TEST(TamoState, CallbacksDoNothingUntilReplaced) {
    TestHome home;
    TamoState state;
    int changes = 0;
    // Subscribed before the calls, so a default callback that assigned any announced field would
    // be counted.
    state.objectWillChange.subscribe([&] { ++changes; });
    // Every callback before the application fills them in: no change heard,
    // nothing saved.
    state.askMicrophone();
    state.askSystemAudio();
    state.askCalendar();
    state.openMicrophoneSettings();
    state.openSystemAudioSettings();
    state.retryModel();
    state.notesModelChanged();
    state.setLogin(true);
    state.copyReport();
    state.finishWelcome();
    state.celebrate();
    state.startNotes();
    state.stopNotes();
    state.openMeeting("id");
    state.rename("id", "Speaker 1", "Lena");
    state.toggleAction("id", 0);
    state.copyNotes("id");
    state.deleteMeeting("id");
    state.retryMeeting("id");
    state.writeNotes("id");
    state.forgetPerson("Lena");
    EXPECT_EQ(changes, 0);
    // setLogin(true) was called above, yet the value stays false: the callback only asks, and the
    // field is not set on its behalf.
    EXPECT_FALSE(state.login.get());
    EXPECT_EQ(state.phase.get(), TamoState::Phase::idle);
    // This also shows that constructing a state writes no file.
    EXPECT_FALSE(std::filesystem::exists(Settings::file())) << "a default callback saved settings";

    int started = 0;
    // Callbacks are plain assignable members, and a replacement takes effect from the next call.
    state.startNotes = [&] { ++started; };
    state.startNotes();
    EXPECT_EQ(started, 1);
}

TEST(Settings, EveryKeyIsNamedOnce) {
    // The set drops duplicates, so a name used twice would make it smaller than the list.
    std::set<std::string_view> names(SettingsKey::all.begin(), SettingsKey::all.end());
    EXPECT_EQ(names.size(), SettingsKey::all.size());
    EXPECT_TRUE(names.count("calendars"));
    EXPECT_TRUE(names.count("calendarSelf"));
}

TEST(Settings, TheFileFollowsTheConfigurationFolder) {
    TestHome home;
    // Ties the settings path to the one writeConf spells out; if they parted, the tests above
    // would write a file that nobody reads.
    EXPECT_EQ(Settings::file(), home.root() / "config" / "Tamo" / "Tamo.conf");
    {
        Settings settings;
        settings.setBoolean(SettingsKey::welcomed, true);
        settings.setText(SettingsKey::lastVersion, "1.4");
    }
    const std::string conf = readFile(Settings::file());
    EXPECT_NE(conf.find("welcomed=true"), std::string::npos) << conf;
    EXPECT_NE(conf.find("lastVersion=1.4"), std::string::npos) << conf;

    Settings settings;
    // A truth value has three readings here: missing, false and true. Storing false must not look
    // like a missing key, and only remove() brings the key back to missing.
    EXPECT_EQ(settings.optionalBoolean(SettingsKey::systemAudio), std::nullopt);
    settings.setBoolean(SettingsKey::systemAudio, false);
    EXPECT_EQ(settings.optionalBoolean(SettingsKey::systemAudio), false);
    settings.remove(SettingsKey::systemAudio);
    EXPECT_FALSE(settings.contains(SettingsKey::systemAudio));
}

// Values QSettings' own reader would decode into objects (a crafted
// "@Variant(...)" could make it reserve gigabytes) are never handed to it:
// the key reads as missing, the rest of the file as written, and the log
// names the key.
TEST(Settings, TypedValuesReadAsMissingAndAreLogged) {
    // \x40 and \100 are both "@" (hexadecimal 40 and octal 100 are 64), so the check has to see
    // the text after its escapes are decoded. Quotes do not hide a typed value either, and one
    // such item refuses the whole list it stands in.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a variant", R"v(@Variant(\0\0\0\x7f\xff\xff\xff\xf0))v"},
        {"a quoted variant", R"v("@Variant(\0\0\0\x7f\xff\xff\xff\xf0)")v"},
        {"an escaped at sign", R"v(\x40Variant(\0\0\0\x7f))v"},
        {"an octal at sign", R"v(\100Variant(\0\0\0\x7f))v"},
        {"a byte array", "@ByteArray(abc)"},
        {"a rectangle", "@Rect(1 2 3 4)"},
        {"a variant in a list", "a, @Variant(\\0)"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        TestHome home;
        // The refused key stands between two good ones, so the checks below show that reading goes
        // on past it.
        writeConf(home, "welcomed=true\nlastVersion=" + value + "\nupdateBase=http://x\n");
        {
            Settings settings;
            EXPECT_EQ(settings.text(SettingsKey::lastVersion), std::nullopt);
            EXPECT_FALSE(settings.contains(SettingsKey::lastVersion));
            EXPECT_TRUE(settings.boolean(SettingsKey::welcomed));
            EXPECT_EQ(settings.text(SettingsKey::updateBase), "http://x");
            // Changing another key forces the file to be rewritten, and the refused value must not
            // be carried over into it.
            settings.setBoolean(SettingsKey::muted, true);
        }
        const std::string conf = readFile(Settings::file());
        EXPECT_EQ(conf.find("Variant"), std::string::npos) << conf;
        EXPECT_NE(conf.find("muted=true"), std::string::npos) << conf;
        // Log lines may still be waiting to be written, so flush before reading the file.
        tamo::Log::flush();
        const std::string log = readFile(tamo::Log::file());
        EXPECT_NE(log.find(" setting refused kept=the default key=lastVersion path=" + Settings::file().string()),
                  std::string::npos)
            << log;
    }
}

TEST(Settings, AFileTooLargeToBeOursGivesDefaultsAndALogLine) {
    TestHome home;
    // The filler alone is as long as the limit, and the other lines push the file past it. It is a
    // single comment line, so size is the only reason for welcomed=true not to be read.
    writeConf(home, "welcomed=true\n" + std::string(tamo::SettingsFile::maximumBytes, ';') + "\n");
    EXPECT_FALSE(Settings().boolean(SettingsKey::welcomed));
    tamo::Log::flush();
    EXPECT_NE(readFile(tamo::Log::file()).find(" settings unreadable bytes="), std::string::npos);
}

// Tamo.conf stays the file QSettings' own INI format reads and writes: texts
// written by either read back the same through the other.
TEST(Settings, TextsRoundTripWithQtsOwnIniFormat) {
    // Each text strains a rule of the format: outer spaces, separators, a leading "@" that marks
    // typed values, quotes, backslashes, control characters and text outside ASCII. \x01 followed
    // by "1f", and a zero character followed by "9", must not be read back as one longer escape.
    const std::vector<QString> texts{
        QString(),
        QStringLiteral(" lead and trail "),
        QStringLiteral("a,b"),
        QStringLiteral("a;b=c"),
        QStringLiteral("@at"),
        QStringLiteral("@@two"),
        QStringLiteral("@Variant(x)"),
        QStringLiteral("quote\" and back\\slash"),
        QStringLiteral("tab\tnew\nline\r"),
        QStringLiteral("\x01" "1f\x7f"),
        QString::fromUtf8("\xc3\x98rsted \xe2\x98\x83 \xf0\x9d\x84\x9e"),
        QStringLiteral("[\"json\",\"list\"]"),
        QStringLiteral("x\\x41 \\0 %41"),
        QString(QChar(0)) + QStringLiteral("9"),
    };
    TestHome home;
    std::filesystem::create_directories(Settings::file().parent_path());
    const QString path = QString::fromStdString(Settings::file().string());
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // Each direction starts without a file, so neither reader can find what the other writer
        // left.
        std::filesystem::remove(Settings::file());
        {
            // QSettings writes pending changes when it is destroyed, so it has its own scope that
            // ends before the file is read.
            QSettings qt(path, QSettings::IniFormat);
            qt.setValue(QStringLiteral("lastVersion"), text);
        }
        EXPECT_EQ(Settings().text(SettingsKey::lastVersion), text.toStdString()) << readFile(Settings::file());

        std::filesystem::remove(Settings::file());
        Settings().setText(SettingsKey::lastVersion, text.toStdString());
        const QVariant back = QSettings(path, QSettings::IniFormat).value(QStringLiteral("lastVersion"));
        // The type matters as well as the text: an unquoted "a,b" would come back from QSettings
        // as a list, and an unescaped "@" could start a typed value.
        EXPECT_EQ(back.typeId(), QMetaType::QString) << readFile(Settings::file());
        EXPECT_EQ(back.toString(), text) << readFile(Settings::file());
    }
}

}  // namespace
