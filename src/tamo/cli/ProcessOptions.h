// The arguments of the headless processing mode (everything after
// "--process"): --out, --mic, --notes and --words are taken out in that order,
// each with the element after it; the first element left is the input.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

struct ProcessOptions {
    std::string input;                 // the others' audio, exactly as typed
    std::optional<std::string> mic;    // the user's microphone recording
    std::string notes = "fast";        // "fast", "precise", "none" (anything else: no notes)
    std::vector<std::string> words;    // the user's dictionary for the notes
    std::filesystem::path out = "out";

    // None when no input is left.
    static std::optional<ProcessOptions> parse(std::vector<std::string> arguments);

    // Split at every ","; empty pieces dropped, nothing trimmed.
    static std::vector<std::string> wordList(std::string_view text);

    static constexpr std::string_view usage =
        "usage: tamo --process <others> [--mic <file>] [--notes fast|precise|none] [--words <a,b,...>] [--out <dir>]\n";
};

}  // namespace tamo
