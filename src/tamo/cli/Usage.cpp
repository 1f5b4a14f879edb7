/*
 * Decides from the arguments alone whether the program can start, and holds the text that explains
 * how. refusal looks the first argument up in the table of modes and checks what follows it; only
 * an argument found in no row goes on to classify. Nothing is printed or run here: the caller gets
 * a view, an enum value or a sentence.
 */
#include "tamo/cli/Usage.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>
#include <array>

namespace tamo::cli {

namespace {

// The toolkit's own start-up options, handed on to the application.
constexpr std::array<std::string_view, 16> toolkitOptions{
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin",    "-display",     "-geometry",
    "-style",    "-stylesheet",         "-session",       "-reverse",   "-widgetcount", "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",    "-nograb",        "-dograb",
};

// A mode's switch and what it needs after it ("--version" and "--self-test"
// need nothing and ignore whatever follows them).
struct ModeNeeds {
    // Compared with the whole first argument, so "--process=x" matches no row.
    std::string_view mode;
    // The least number of arguments after the switch; more are accepted.
    std::size_t count;
    // Completes the sentence "tamo: <mode> needs ...", and is empty where the count is 0, since
    // that sentence cannot arise there.
    std::string_view what;
};
// A new mode needs a row here, or refusal reports its switch as unknown. "--help" has none because
// classify answers it.
constexpr std::array<ModeNeeds, 6> modeNeeds{{
    {"--version", 0, ""},
    {"--self-test", 0, ""},
    {"--render-sounds", 1, "a folder"},
    {"--process", 1, "a recording"},
    {"--capture-test", 2, "a number of seconds and a folder"},
    {"--render", 1, "a folder"},
}};


}  // namespace

// A view of a string literal, valid for the life of the process.
std::string_view Usage::text() {
    return "usage: tamo                         start the tray application\n"
           "       tamo --version               print the version\n"
           "       tamo --self-test             run the built-in checks\n"
           "       tamo --render-sounds <dir>   write the sound effects as WAV files\n"
           "       tamo --process <others> [--mic <file>] [--notes fast|precise|none] [--words <a,b,...>] "
           "[--out <dir>]\n"
           "                                    transcribe a call and write its notes\n"
           "       tamo --capture-test <seconds> <dir>\n"
           "                                    record the computer's sound and the microphone\n"
           "       tamo --render <dir>          draw the windows into PNG files\n"
           "       tamo --help                  show this text\n"
           "\n"
           "models:\n"
           "  speech  $XDG_DATA_HOME/Tamo/Models/parakeet-ultra-coreml (fetched by the tray application),\n"
           "          or the folder named by TAMO_SPEECH_MODEL\n"
           "  notes   $XDG_DATA_HOME/Tamo/Models/<model>.gguf, or the file named by TAMO_NOTES_MODEL_FAST\n"
           "          or TAMO_NOTES_MODEL_PRECISE\n"
           "\n"
           "log:      $XDG_DATA_HOME/Tamo/tamo.log (and tamo.log.1, tamo.log.2 before it)\n"
           "\n"
           "The speech library's warnings and errors appear on standard error; TAMO_DEBUG=1 adds its debug,\n"
           "info and notice lines.\n";
}

// Modes are not known here: "--version" would come back as an unknown switch, so they must be
// matched beforehand. Anything without a leading dash, an empty argument included, starts the
// application.
Usage::Request Usage::classify(std::string_view argument) {
    if (argument == "--help" || argument == "-h") return Request::help;
    if (!argument.starts_with('-')) return Request::application;
    const bool toolkit = std::find(toolkitOptions.begin(), toolkitOptions.end(), argument) != toolkitOptions.end();
    return toolkit ? Request::application : Request::unknownSwitch;
}

std::optional<std::string> Usage::refusal(const std::vector<std::string_view>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::string_view first = arguments.front();
    // Cannot wrap below zero, as an empty list has already returned.
    const std::size_t given = arguments.size() - 1;
    for (const ModeNeeds& needs : modeNeeds) {
        if (first != needs.mode) continue;
        const std::string mode(needs.mode);
        // "--capture-test 5" gives 1 against the 2 required, and so "tamo: --capture-test needs a
        // number of seconds and a folder".
        if (given < needs.count) return "tamo: " + mode + " needs " + std::string(needs.what);
        // The count check above guarantees that arguments[1] exists.
        if (first == "--capture-test" && !platform::text::parseDouble(arguments[1]))
            return "tamo: --capture-test needs a number of seconds, not \"" + std::string(arguments[1]) + "\"";
        // Returning here keeps a valid mode away from classify, which would take it for an unknown
        // switch.
        return std::nullopt;
    }
    if (classify(first) == Request::unknownSwitch) return "tamo: unknown switch " + std::string(first);
    return std::nullopt;
}

}  // namespace tamo::cli
