// A value the user wrote by hand in Tamo.conf survives the program's own
// writes: QSettings rewrites the whole file whenever any key changes.
#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/SettingsFile.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace {

using tamo::Settings;
using tamo::SettingsKey;
using tamo::testing::TestHome;
using tamo::testing::readFile;
using tamo::testing::writeFile;

void writeSettingsText(const std::string& text) {
    std::filesystem::create_directories(Settings::file().parent_path());
    writeFile(Settings::file(), "[General]\n" + text);
}

std::string loggedText() {
    tamo::Log::flush();
    return std::filesystem::exists(tamo::Log::file()) ? readFile(tamo::Log::file()) : std::string();
}

// The log's lines of `event` under `key`.
std::size_t keyLines(const std::string& log, std::string_view event, std::string_view key) {
    std::istringstream lines(log);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" " + std::string(event) + " ") != std::string::npos &&
            line.find(" key=" + std::string(key) + " ") != std::string::npos)
            ++count;
    }
    return count;
}

// The log's lines that hold every one of `parts`.
std::size_t linesWithAll(const std::string& log, std::initializer_list<std::string_view> parts) {
    std::istringstream lines(log);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto holds = [&](std::string_view part) { return line.find(part) != std::string::npos; };
        if (std::all_of(parts.begin(), parts.end(), holds)) ++count;
    }
    return count;
}

// The log's lines of a setting of the wrong type under `key`.
std::size_t wrongTypeLines(const std::string& log, std::string_view key) {
    return keyLines(log, "setting of the wrong type", key);
}

struct HandWrittenValue {
    const char* line;  // as the user wrote it, and as it must stay
    std::string_view key;
    bool wrongType;    // read as a list or a truth value, it is none
};

const std::vector<HandWrittenValue> handWrittenValues{
    {R"(words={"a":1})", SettingsKey::words, true},
    {R"(calendars=["a", 2])", SettingsKey::calendars, true},
    {R"(calendarSelf="me@example.com")", SettingsKey::calendarSelf, true},
    {"muted=yes", SettingsKey::muted, true},
    {R"(updateBase="http://example.com/a,b")", SettingsKey::updateBase, false},
};

TEST(SettingsFile, AValueNobodyChangedIsWrittenBackAsTheUserWroteIt) {
    for (const auto& value : handWrittenValues) {
        SCOPED_TRACE(value.line);
        TestHome home;
        writeSettingsText(std::string(value.line) + "\nwelcomed=true\n");
        {
            Settings settings;
            if (value.key == SettingsKey::muted) {
                EXPECT_EQ(settings.optionalBoolean(value.key), std::nullopt);
            } else if (value.wrongType) {
                EXPECT_EQ(settings.list(value.key), std::nullopt);
            }
            settings.setText(SettingsKey::lastVersion, "2.0");
        }
        const std::string conf = readFile(Settings::file());
        EXPECT_NE(conf.find(std::string("\n") + value.line + "\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find("lastVersion=2.0\n"), std::string::npos) << conf;
        const std::string log = loggedText();
        const std::string logged = " setting of the wrong type ";
        if (value.wrongType) {
            EXPECT_NE(log.find(logged), std::string::npos) << log;
            EXPECT_NE(log.find("key=" + std::string(value.key) + " "), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find(logged), std::string::npos) << log;
        }
    }
}

// A value that only ends with the file (an open quote) would swallow the
// lines written after it, so it is written the INI way instead.
TEST(SettingsFile, AnOpenQuoteAtTheEndIsNotCopiedOverLaterKeys) {
    TestHome home;
    writeSettingsText("lastVersion=\"1.0");
    {
        Settings settings;
        EXPECT_EQ(settings.text(SettingsKey::lastVersion), "1.0");
        settings.setBoolean(SettingsKey::muted, true);
    }
    Settings settings;
    EXPECT_EQ(settings.text(SettingsKey::lastVersion), "1.0") << readFile(Settings::file());
    EXPECT_TRUE(settings.boolean(SettingsKey::muted)) << readFile(Settings::file());
}

TEST(SettingsFile, WritingBackTheDefaultAWrongValueReadAsKeepsIt) {
    TestHome home;
    writeSettingsText("words={\"a\":1}\nmuted=yes\nstart=42\nnotesModel=[1]\ncalendars=~/cal.ics\n");
    {
        tamo::TamoState state;
        EXPECT_EQ(*state.start, tamo::TamoState::Start::ask);
        EXPECT_EQ(*state.notesModel, "fast");
        EXPECT_TRUE(state.words->empty());
        EXPECT_EQ(*state.calendars, tamo::TamoState::defaultCalendars());
        EXPECT_FALSE(state.muted);
        state.keepAudio = true;
        state.save();  // writes every setting, the two it could not read among them
    }
    std::string conf = readFile(Settings::file());
    EXPECT_NE(conf.find("\nwords={\"a\":1}\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nmuted=yes\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\ncalendars=~/cal.ics\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nstart=42\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nnotesModel=[1]\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nkeepAudio=true\n"), std::string::npos) << conf;
    // Each is logged once, however often it was read.
    const std::string log = loggedText();
    for (const char* key : {"words", "muted", "start", "notesModel", "calendars"})
        EXPECT_EQ(wrongTypeLines(log, key), 1u) << key << "\n" << log;

    // Once the user changes the setting, the new value replaces it.
    {
        tamo::TamoState state;
        state.start = tamo::TamoState::Start::never;
        state.notesModel = "precise";
        state.words = {"Velora"};
        state.muted = true;
        state.calendars = {"~/cal.ics"};
        state.save();
    }
    Settings settings;
    EXPECT_EQ(settings.list(SettingsKey::words), std::vector<std::string>{"Velora"});
    EXPECT_EQ(settings.list(SettingsKey::calendars), std::vector<std::string>{"~/cal.ics"});
    EXPECT_EQ(settings.optionalBoolean(SettingsKey::muted), true);
    EXPECT_EQ(settings.choice(SettingsKey::start, tamo::TamoState::startTexts()), "never");
    EXPECT_EQ(settings.choice(SettingsKey::notesModel, tamo::TamoState::notesModels), "precise");
}

// A right-typed word the program does not know (a later version's, a typo,
// another capitalisation) reads as the default, is logged once, and saving
// writes the default in its place; a comment before it stays.
TEST(SettingsFile, AnUnknownWordOfTheRightTypeIsSavedAsTheDefaultItReadsAs) {
    TestHome home;
    writeSettingsText("; chosen by hand\nstart=sometimes\nnotesModel=Precise\n");
    for (int launch = 0; launch < 2; ++launch) {
        tamo::TamoState state;
        EXPECT_EQ(*state.start, tamo::TamoState::Start::ask);
        EXPECT_EQ(*state.notesModel, "fast");
        state.keepAudio = launch == 0;
        state.save();
    }
    std::string conf = readFile(Settings::file());
    EXPECT_NE(conf.find("\n; chosen by hand\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nstart=ask\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\nnotesModel=fast\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("sometimes"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("Precise"), std::string::npos) << conf;
    const std::string log = loggedText();
    EXPECT_EQ(keyLines(log, "setting of an unknown word", "start"), 1u) << log;
    EXPECT_EQ(keyLines(log, "setting of an unknown word", "notesModel"), 1u) << log;
    EXPECT_NE(log.find("expected=ask, calendar or never"), std::string::npos) << log;
    EXPECT_EQ(log.find("setting of the wrong type"), std::string::npos) << log;

    // The user's own choice replaces it.
    {
        tamo::TamoState state;
        state.start = tamo::TamoState::Start::calendar;
        state.notesModel = "precise";
        state.save();
    }
    EXPECT_EQ(Settings().choice(SettingsKey::start, tamo::TamoState::startTexts()), "calendar");
    EXPECT_EQ(Settings().choice(SettingsKey::notesModel, tamo::TamoState::notesModels), "precise");
}

// Lists written by hand as the JSON arrays they are stored as, quotes,
// commas and spaces as JSON has them, read as those lists and stay as
// written; a list the program writes itself reads back as before.
TEST(SettingsFile, AListWrittenByHandAsAJsonArrayIsRead) {
    TestHome home;
    writeSettingsText("words=[\"Tamo\", \"Velora\"]\ncalendars=[\"/home/me/work.ics\"]\n"
                      "calendarSelf=[ \"me@example.com\" , \"a;b\\u00e9\" ]\n");
    {
        tamo::TamoState state;
        EXPECT_EQ(*state.words, (std::vector<std::string>{"Tamo", "Velora"}));
        EXPECT_EQ(*state.calendars, std::vector<std::string>{"/home/me/work.ics"});
        EXPECT_EQ(*state.calendarSelf, (std::vector<std::string>{"me@example.com", "a;b\xC3\xA9"}));
        state.muted = true;
        state.save();
    }
    const std::string conf = readFile(Settings::file());
    EXPECT_NE(conf.find("\nwords=[\"Tamo\", \"Velora\"]\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\ncalendars=[\"/home/me/work.ics\"]\n"), std::string::npos) << conf;
    EXPECT_EQ(loggedText().find("setting of the wrong type"), std::string::npos);

    // Changed in the program, each list is written in its own form and read back.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"Tamo"}, std::vector<std::string>{"a,b", "c\"d", "e\\f"}, std::vector<std::string>{}}) {
        {
            tamo::TamoState state;
            state.words = words;
            state.save();
        }
        EXPECT_EQ(Settings().list(SettingsKey::words), words) << readFile(Settings::file());
    }
}

// A JSON list the user spread over several lines is read whole, stays as
// written while other keys change, and goes whole, no line of it left
// behind, once the program writes that list itself.
TEST(SettingsFile, AJsonListOverSeveralLinesIsReadAndReplacedWhole) {
    struct Case {
        std::string lines;  // as written, and as they stay
        std::string_view key;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"words=[\"Tamo\",\n \"Velora\"]", SettingsKey::words, {"Tamo", "Velora"}},
        {"calendars=[\n  \"/a.ics\",\n  \"/b;c=d.ics\"\n]", SettingsKey::calendars, {"/a.ics", "/b;c=d.ics"}},
        {"calendarSelf=[\"me@example.com\", \"[x]\",\r\n\t\"\\\"y\\\"\"\r\n\t]", SettingsKey::calendarSelf,
         {"me@example.com", "[x]", "\"y\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TestHome home;
        writeSettingsText("; mine\n" + c.lines + "\nmuted=true\n");
        {
            Settings settings;
            EXPECT_EQ(settings.list(c.key), c.expected);
            EXPECT_TRUE(settings.boolean(SettingsKey::muted)) << "the key after the list is read";
            settings.setBoolean(SettingsKey::keepAudio, true);
        }
        std::string conf = readFile(Settings::file());
        EXPECT_NE(conf.find("; mine\n" + c.lines + "\n"), std::string::npos) << conf;
        EXPECT_EQ(Settings().list(c.key), c.expected) << conf;

        Settings().setList(c.key, {"x"});
        conf = readFile(Settings::file());
        EXPECT_EQ(Settings().list(c.key), std::vector<std::string>{"x"}) << conf;
        for (const std::string& item : c.expected) EXPECT_EQ(conf.find(item), std::string::npos) << item << conf;
        EXPECT_NE(conf.find("; mine\n"), std::string::npos) << conf;
        EXPECT_TRUE(Settings().boolean(SettingsKey::muted)) << conf;
        EXPECT_EQ(loggedText().find("setting of the wrong type"), std::string::npos);
    }

    // One that never closes as JSON is no list, and swallows no later line.
    TestHome home;
    writeSettingsText("words=[\"Tamo\",\nmuted=true\ncalendars=[\"/a.ics\",\n\"/b.ics\"\n[Other]\nx=1\n");
    Settings settings;
    EXPECT_EQ(settings.list(SettingsKey::words), std::nullopt);
    EXPECT_EQ(settings.list(SettingsKey::calendars), std::nullopt);
    EXPECT_TRUE(settings.boolean(SettingsKey::muted));
    EXPECT_EQ(settings.text("Other/x"), "1");
}

// A list spread over several lines by hand that is no valid JSON (a comma
// after the last word, a line set aside with ";", a "]" never written) reads
// as no list, and its lines, as written, stay with its key while other keys
// are saved. Once the user sets the list, it goes whole, no line of it left.
TEST(SettingsFile, AMalformedListOverSeveralLinesStaysWholeUntilTheUserSetsIt) {
    struct Case {
        const char* name;
        std::string lines;  // the value's lines after "words=", as written
        std::string after;  // what follows them in the file
        std::string stray;  // a line of the value that must never stand apart
    };
    const std::vector<Case> cases{
        {"comma after the last word", "[\n  \"Tamo\",\n  \"Velora\",\n]", "muted=true\n", "  \"Velora\","},
        {"a line set aside inside", "[\n  \"Tamo\",\n  ; \"Pelo\",\n\n  \"Velora\"\n  ]", "; about sound\nmuted=true\n",
         "  ; \"Pelo\","},
        {"no ] at the end of the file", "[\"Tamo\",\r\n\t\"Velora\"", "", "\t\"Velora\""},
        {"no ] before the next key", "[\"Tamo\",\n  \"Velora\"", "muted=true\n", "  \"Velora\""},
        {"no ] before a section", "[\"Tamo\",\n  \"Velora\"", "[Other]\nmuted=true\n", "  \"Velora\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        const std::string block = "words=" + c.lines + "\n";
        writeSettingsText("; mine\nkeepAudio=true\nlastVersion=1.0\n" + block + c.after);
        const std::string otherKey = c.after.find("[Other]") == 0 ? "Other/muted" : "muted";
        for (const char* version : {"2.0", "3.0"}) {
            {
                tamo::TamoState state;
                EXPECT_TRUE(state.words->empty());
                state.save();
                Settings().setText(SettingsKey::lastVersion, version);
            }
            const std::string conf = readFile(Settings::file());
            const auto at = conf.find("\n" + block);
            EXPECT_NE(at, std::string::npos) << conf;
            std::string rest = conf;
            if (at != std::string::npos) rest.erase(at + 1, block.size());
            EXPECT_EQ(rest.find(c.stray), std::string::npos) << "apart from its key: " << conf;
            EXPECT_NE(conf.find(std::string("\nlastVersion=") + version + "\n"), std::string::npos) << conf;
            Settings settings;
            EXPECT_EQ(settings.list(SettingsKey::words), std::nullopt) << conf;
            EXPECT_EQ(settings.boolean(otherKey), !c.after.empty()) << conf;
        }
        // Logged once, with the line its value starts on, though the saves
        // have since moved it below the keys before it in name order.
        const std::string log = loggedText();
        EXPECT_EQ(wrongTypeLines(log, "words"), 1u) << log;
        EXPECT_EQ(linesWithAll(log, {" setting of the wrong type ", " key=words ", " line=5 "}), 1u) << log;

        {
            tamo::TamoState state;
            state.words = {"Pelo"};
            state.save();
        }
        const std::string conf = readFile(Settings::file());
        EXPECT_EQ(Settings().list(SettingsKey::words), std::vector<std::string>{"Pelo"}) << conf;
        for (const char* gone : {"Tamo", "Velora", "\n]", "\n  ]"})
            EXPECT_EQ(conf.find(gone), std::string::npos) << gone << conf;
        EXPECT_NE(conf.find("\n; mine\nkeepAudio=true\n"), std::string::npos) << conf;
        EXPECT_EQ(Settings().boolean(otherKey), !c.after.empty()) << conf;
        EXPECT_TRUE(Settings().boolean(SettingsKey::keepAudio)) << conf;
        if (c.after.starts_with(";")) EXPECT_NE(conf.find("\n; about sound\nmuted=true\n"), std::string::npos) << conf;
    }
}

// Where a list that does not close as JSON ends: before the next key line,
// section header or the end of the file, less the notes and empty lines at
// its end, which stand before what follows; a quote left open on its first
// line swallows no later key.
TEST(SettingsFile, AMalformedListOverSeveralLinesEndsBeforeWhatFollowsIt) {
    struct Case {
        QByteArray text;
        QByteArray written;  // the list's value as written
        QString otherKey;
        QByteArray otherComment;  // the lines standing before otherKey
    };
    const std::vector<Case> cases{
        {"words=[\n  \"a\",\n\n; about b\n\nb=1\n", "[\n  \"a\",", "b", "; about b\n"},
        {"words=[\n\n  [\"a\"],\n# \"x\",\n  [\n]\n[s]\nb=1\n", "[\n\n  [\"a\"],\n# \"x\",\n  [\n]", "s/b", ""},
        {"words=[\"a,\n  \"b\"]\nb = 1\n", "[\"a,\n  \"b\"]", "b", ""},
        {"words=[\"a,\nb=1\n", "[\"a,", "b", ""},
        {"words=[ \"a\",\r\n \"b=c\",\r\n b=1\r\n", "[ \"a\",\r\n \"b=c\",", "b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QSettings::SettingsMap map;
        tamo::SettingsFile::WrittenValues written;
        tamo::SettingsFile::Comments comments;
        ASSERT_TRUE(tamo::SettingsFile::parse("[General]\n" + c.text, map, nullptr, &written, &comments));
        ASSERT_EQ(written.count(QStringLiteral("words")), 1u);
        EXPECT_EQ(written.at(QStringLiteral("words")).second, c.written);
        EXPECT_EQ(map.value(c.otherKey), QVariant(QStringLiteral("1")));
        EXPECT_EQ(comments.beforeKey[c.otherKey], c.otherComment);
        const QByteArray rendered = tamo::SettingsFile::render(map, &written, &comments);
        EXPECT_TRUE(rendered.contains("\nwords=" + c.written + "\n")) << rendered.toStdString();
    }
}

// The user's notes in Tamo.conf outlive the program's own writes, each
// before what it stood before.
TEST(SettingsFile, CommentLinesStayWhereTheUserWroteThem) {
    TestHome home;
    std::filesystem::create_directories(Settings::file().parent_path());
    writeFile(Settings::file(), "; written by hand\n[General]\n# turn the sound back on after the demo\nmuted=true\n"
                                "; no updates on the train\nnoAutoUpdate=true\n;gone with its key\nloginPath=/x\n"
                                "#keepAudio=true\n; the end\n");
    for (int launch = 0; launch < 2; ++launch) {
        tamo::TamoState state;
        state.save();
        Settings settings;
        settings.setText(SettingsKey::lastVersion, "2.0");
        settings.remove(SettingsKey::loginPath);
    }
    const std::string conf = readFile(Settings::file());
    EXPECT_TRUE(conf.starts_with("; written by hand\n[General]\n")) << conf;
    EXPECT_NE(conf.find("\n# turn the sound back on after the demo\nmuted=true\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("\n; no updates on the train\nnoAutoUpdate=true\n"), std::string::npos) << conf;
    for (const char* line : {";gone with its key\n", "#keepAudio=true\n", "; the end\n"}) {
        const auto at = conf.find(line);
        EXPECT_NE(at, std::string::npos) << line << conf;
        EXPECT_EQ(conf.find(line, at + 1), std::string::npos) << "once: " << line << conf;
    }
    EXPECT_TRUE(conf.ends_with("; the end\n")) << conf;
    EXPECT_TRUE(Settings().boolean(SettingsKey::muted));
}

// The system sound answer reads as unknown when it is of the wrong type, so
// a probe's false is news and is written.
TEST(SettingsFile, AnAnswerThatReadsAsUnknownTakesFalse) {
    TestHome home;
    writeSettingsText("systemAudio=maybe\n");
    {
        Settings settings;
        EXPECT_EQ(settings.optionalBoolean(SettingsKey::systemAudio), std::nullopt);
        settings.setBoolean(SettingsKey::systemAudio, false);
    }
    EXPECT_EQ(Settings().optionalBoolean(SettingsKey::systemAudio), false);
}

TEST(SettingsFile, ParsingReportsEachValueAsWritten) {
    tamo::SettingsFile::WrittenValues written;
    QSettings::SettingsMap map;
    ASSERT_TRUE(tamo::SettingsFile::parse("[General]\na =  {\"x\":1}\nb=\"open\n[s]\nc=1, 2\n", map, nullptr, &written));
    ASSERT_EQ(written.count(QStringLiteral("a")), 1u);
    EXPECT_EQ(written.at(QStringLiteral("a")).second, QByteArray("{\"x\":1}"));
    EXPECT_EQ(written.at(QStringLiteral("a")).first, QVariant(QStringLiteral("{x:1}")));
    EXPECT_EQ(written.count(QStringLiteral("b")), 0u) << "its quote runs to the end of the file";
    ASSERT_EQ(written.count(QStringLiteral("s/c")), 0u) << "swallowed by b";

    map[QStringLiteral("a")] = QStringLiteral("{x:1}");
    map[QStringLiteral("d")] = QStringLiteral("new");
    EXPECT_EQ(tamo::SettingsFile::render(map, &written), QByteArray("[General]\na={\"x\":1}\nb=\"open\\n[s]\\nc=1, 2\\n\"\nd=new\n"));
}

}  // namespace
