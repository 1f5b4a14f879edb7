/*
 * Turns the argument list into options by elimination: each known option is cut out together with
 * its value, and the front of what remains is the input. Options may therefore stand before or
 * after the input, and further leftovers are ignored.
 */
#include "tamo/cli/ProcessOptions.h"

#include <algorithm>

namespace tamo {

namespace {

// The value after the first `name`; both leave the list. A name in last
// place has no value and stays.
std::optional<std::string> takeOption(std::vector<std::string>& arguments, std::string_view name) {
    const auto found = std::find(arguments.begin(), arguments.end(), name);
    if (found == arguments.end() || found + 1 == arguments.end()) return std::nullopt;
    // Copied before the erase, which invalidates `found` and the element behind it.
    std::string value = *(found + 1);
    arguments.erase(found, found + 2);
    return value;
}

}  // namespace

std::optional<ProcessOptions> ProcessOptions::parse(std::vector<std::string> arguments) {
    ProcessOptions options;
    const auto out = takeOption(arguments, "--out");
    options.mic = takeOption(arguments, "--mic");
    const auto notes = takeOption(arguments, "--notes");
    const auto words = takeOption(arguments, "--words");
    // Only options that were given overwrite the defaults in the struct.
    if (out) options.out = *out;
    if (notes) options.notes = *notes;
    if (words) options.words = wordList(*words);
    if (arguments.empty()) return std::nullopt;
    options.input = arguments.front();
    return options;
}

std::vector<std::string> ProcessOptions::wordList(std::string_view text) {
    std::vector<std::string> words;
    std::size_t from = 0;
    // "a,,b" gives "a" and "b". At the end `comma` becomes the text's size, so `from` passes it
    // and the loop stops, also for an empty text.
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) comma = text.size();
        if (comma > from) words.emplace_back(text.substr(from, comma - from));
        from = comma + 1;
    }
    return words;
}

}  // namespace tamo
