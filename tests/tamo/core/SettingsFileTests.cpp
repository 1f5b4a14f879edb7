// A value the user wrote by hand in Tamo.conf survives the program's own
// writes: QSettings rewrites the whole file whenever any key changes.
#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/SettingsFile.h"
#include "tamo/core/TamoState.h"
#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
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
    writeSettingsText("words={\"a\":1}\nmuted=yes\nstart=never\ncalendars=~/cal.ics\n");
    {
        tamo::TamoState state;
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
    EXPECT_NE(conf.find("\nkeepAudio=true\n"), std::string::npos) << conf;

    // Once the user changes the setting, the new value replaces it.
    {
        tamo::TamoState state;
        state.words = {"Velora"};
        state.muted = true;
        state.calendars = {"~/cal.ics"};
        state.save();
    }
    Settings settings;
    EXPECT_EQ(settings.list(SettingsKey::words), std::vector<std::string>{"Velora"});
    EXPECT_EQ(settings.list(SettingsKey::calendars), std::vector<std::string>{"~/cal.ics"});
    EXPECT_EQ(settings.optionalBoolean(SettingsKey::muted), true);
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
