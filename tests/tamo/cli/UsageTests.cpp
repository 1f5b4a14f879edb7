/*
 * Checks how a command line is judged before anything runs: what the first argument asks for,
 * which message refuses a list of arguments, and what the help text mentions. Classifying looks at
 * one argument alone, while refusing sees the whole list. A mode without its operands is therefore
 * just an unknown switch to the first, and gets a message about what it lacks from the second.
 */
#include "tamo/cli/ProcessOptions.h"
#include "tamo/cli/Usage.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tamo::cli::Usage;
using Request = Usage::Request;

TEST(Usage, TheFirstArgumentAsksForHelpAnUnknownSwitchOrTheApplication) {
    // In these cases a single dash with one letter is refused unless it is -h, while a single dash
    // with a longer word passes through. Case matters, so --HELP is not --help, and an empty
    // argument goes to the application.
    const std::pair<const char*, Request> cases[] = {
        {"--help", Request::help},
        {"-h", Request::help},
        {"--hlep", Request::unknownSwitch},
        {"-x", Request::unknownSwitch},
        {"--", Request::unknownSwitch},
        // A mode's switch without what it needs is no mode either.
        {"--render", Request::unknownSwitch},
        {"--process", Request::unknownSwitch},
        {"--HELP", Request::unknownSwitch},
        // The toolkit's own options still reach the application.
        {"-platform", Request::application},
        {"-style", Request::application},
        {"notes.txt", Request::application},
        {"", Request::application},
    };
    for (const auto& [argument, request] : cases) EXPECT_EQ(Usage::classify(argument), request) << argument;
}

TEST(Usage, NamesTheSwitchItRefusesAndWhy) {
    struct Case {
        std::vector<std::string_view> arguments;
        // No value means that the arguments are accepted. A string is the whole message, compared
        // exactly, with its "tamo: " prefix.
        std::optional<std::string> refusal;
    };
    // A lone "2" is refused for what is lacking, whereas "two" with a folder gets the message that
    // quotes the bad number. Fractions such as 2.5 count as numbers.
    const Case cases[] = {
        {{"--bogus"}, "tamo: unknown switch --bogus"},
        {{"--bogus", "x"}, "tamo: unknown switch --bogus"},
        {{"--render"}, "tamo: --render needs a folder"},
        {{"--render-sounds"}, "tamo: --render-sounds needs a folder"},
        {{"--process"}, "tamo: --process needs a recording"},
        {{"--capture-test", "2"}, "tamo: --capture-test needs a number of seconds and a folder"},
        {{"--capture-test", "two", "out"}, "tamo: --capture-test needs a number of seconds, not \"two\""},
        // What can run, and what starts the application, is not refused.
        {{"--version"}, std::nullopt},
        // Further arguments after these two are ignored, as an updater relies on.
        {{"--version", "extra"}, std::nullopt},
        {{"--self-test", "-v"}, std::nullopt},
        {{"--capture-test", "2.5", "out"}, std::nullopt},
        {{"--render", "shots"}, std::nullopt},
        {{"--help"}, std::nullopt},
        {{"-platform", "offscreen"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string name;
        // Joined only to tell the cases apart in a failure message; the empty list shows as an
        // empty name.
        for (auto argument : c.arguments) name += std::string(argument) + " ";
        EXPECT_EQ(Usage::refusal(c.arguments), c.refusal) << name;
    }
}

TEST(Usage, NamesEveryModeAndEveryProcessOption) {
    const std::string text(Usage::text());
    EXPECT_TRUE(text.starts_with("usage: tamo "));
    // The closing newline puts the shell's next prompt on a line of its own.
    EXPECT_TRUE(text.ends_with("\n"));
    // Only presence is tested, so the help may be reordered or reworded, but dropping a name or
    // respelling its operand fails.
    for (const char* name : {"--version", "--self-test", "--render-sounds <dir>", "--capture-test <seconds> <dir>",
                             "--render <dir>", "--help", "--process <others>", "--mic <file>",
                             "--notes fast|precise|none", "--words <a,b,...>", "--out <dir>", "TAMO_SPEECH_MODEL",
                             "TAMO_NOTES_MODEL_FAST", "TAMO_NOTES_MODEL_PRECISE"}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
    // The headless mode's own usage line lists the same options.
    const std::string process(tamo::ProcessOptions::usage);
    // The name lists are separate, so an option added to the mode has to be entered in both to be
    // checked in both texts.
    for (const char* name : {"--mic <file>", "--notes fast|precise|none", "--words <a,b,...>", "--out <dir>"}) {
        EXPECT_NE(process.find(name), std::string::npos) << name;
    }
}

}  // namespace
