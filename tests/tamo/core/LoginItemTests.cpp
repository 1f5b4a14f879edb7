/*
 * Checks that starting at login depends on one desktop entry file: enabling writes it, disabling
 * deletes it, and enabled() judges by its presence and its Hidden key. Tests that use the disk set
 * up a TestHome before asking for the path, so that the entry lands in its config folder. The
 * quoting of the Exec value is tested by itself, without a file.
 */
#include "tamo/core/LoginItem.h"

#include "platform/error/FileError.h"
#include "tamo/core/TestHome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tamo::LoginItem;
using tamo::testing::TestHome;
using tamo::testing::readFile;
using tamo::testing::writeFile;

TEST(LoginItem, EnablingWritesAnAutostartEntryAndDisablingRemovesIt) {
    TestHome home;
    const auto file = home.root() / "config" / "autostart" / "tamo.desktop";
    EXPECT_EQ(LoginItem::file(), file);
    EXPECT_FALSE(LoginItem::enabled());

    LoginItem::enable("/opt/Tamo/bin/tamo");
    EXPECT_TRUE(LoginItem::enabled());
    const std::string entry = readFile(file);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    // The newlines at both ends of the text make the search match a whole line and not part of a
    // longer one.
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=/opt/Tamo/bin/tamo\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=tamo\n"), std::string::npos) << "the bunny in the session's start-up list\n" << entry;

    LoginItem::disable();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(LoginItem::enabled());
    EXPECT_NO_THROW(LoginItem::disable()) << "switching off twice is fine";
}

TEST(LoginItem, AHiddenEntryIsSwitchedOff) {
    struct Case {
        const char* entry;
        bool enabled;
    };
    // Hidden counts only in the [Desktop Entry] group, with or without spaces around the equals
    // sign; in a later group it is ignored. An empty file has no such key and so reads as enabled.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=tamo\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=tamo\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=tamo\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=tamo\n[Desktop Action x]\nHidden=true\n", true},
        {"", true},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.entry);
        TestHome home;
        std::filesystem::create_directories(LoginItem::file().parent_path());
        writeFile(LoginItem::file(), expected.entry);
        EXPECT_EQ(LoginItem::enabled(), expected.enabled);
    }
}

TEST(LoginItem, ExecValuesQuotePathsTheDesktopWouldSplit) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // A percent sign is doubled but needs no quotes. Quoting puts a backslash before a quote,
    // dollar or backslash, and the string escaping of the entry then doubles the backslashes: a
    // dollar ends up with two before it, and one backslash becomes four.
    const Case cases[] = {
        {"/opt/Tamo/bin/tamo", "/opt/Tamo/bin/tamo"},
        {"/home/lena/My Apps/tamo", "\"/home/lena/My Apps/tamo\""},
        {"/opt/100%/tamo", "/opt/100%%/tamo"},
        {"/opt/a\"b$c/tamo", "\"/opt/a\\\\\"b\\\\$c/tamo\""},
        {"/opt/back\\slash/tamo", "\"/opt/back\\\\\\\\slash/tamo\""},
    };
    for (const Case& expected : cases) {
        EXPECT_EQ(LoginItem::execValue(expected.path), expected.exec) << expected.path;
    }
}

TEST(LoginItem, AnEntryThatCannotBeWrittenThrowsAndLeavesItOff) {
    TestHome home;
    std::filesystem::create_directories(home.root() / "config");
    // A plain file at this path makes it impossible to create the folder that the entry needs.
    writeFile(home.root() / "config" / "autostart", "a file where the folder should be");
    EXPECT_THROW(LoginItem::enable("/opt/Tamo/bin/tamo"), platform::FileError);
    EXPECT_FALSE(LoginItem::enabled());
}

}  // namespace
