/*
 * Loads a JSON pronunciation lexicon into string maps and reports failures through one error type.
 * The decoding helpers throw exceptions that hold the cause, and load adds the file name to it.
 * The lexicon is filled as a local object and handed out when complete, so a failure leaves
 * nothing half loaded.
 */
#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"

#include "platform/error/ErrorChain.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velora {

namespace {

std::unordered_map<std::string, std::string> rorudiVurLexiconJoinedMap(const nlohmann::json& object,
                                                                       const char* key) {
    if (!object.is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not an object");
    std::unordered_map<std::string, std::string> map;
    map.reserve(object.size());
    for (const auto& [word, tokens] : object.items()) {
        if (!tokens.is_array()) throw std::runtime_error("\"" + word + "\" in \"" + key + "\" is not an array");
        std::string joined;
        // Tokens are joined without a separator, so ["o", "l", "a"] becomes "ola" and an empty
        // array an empty string. A token that isn't a string makes get throw.
        for (const auto& token : tokens) joined += token.get<std::string>();
        map.emplace(word, std::move(joined));
    }
    return map;
}

RorudiVurLexicon rorudiVurLexiconDecode(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("The file couldn't be opened because it doesn't exist or cannot be read.");
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto json = nlohmann::json::parse(text);
    if (!json.is_object()) throw std::runtime_error("the lexicon is not a JSON object");
    if (!json.contains("lower")) throw std::runtime_error("No value associated with key \"lower\".");
    RorudiVurLexicon lexicon;
    lexicon.lower = rorudiVurLexiconJoinedMap(json.at("lower"), "lower");
    // An absent "caseSensitive" leaves the map empty, but one that is present and not an object
    // still fails the load.
    if (json.contains("caseSensitive")) {
        lexicon.caseSensitive = rorudiVurLexiconJoinedMap(json.at("caseSensitive"), "caseSensitive");
    }
    if (json.contains("hAspire")) {
        for (const auto& word : json.at("hAspire")) lexicon.hAspireWords.insert(word.get<std::string>());
    }
    return lexicon;
}

}  // namespace

RorudiVurLexicon RorudiVurLexicon::load(const std::filesystem::path& file) {
    try {
        return rorudiVurLexiconDecode(file);
    } catch (...) {
        // The cause is read while the handler is still running, as current_exception would be null
        // afterwards.
        throw RorudiVurError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                    platform::describeError(std::current_exception()));
    }
}

const RorudiVurLexicon& RorudiVurLexicon::empty() {
    // Built once on first use, even if several threads call at the same time, and alive until the
    // program exits.
    static const RorudiVurLexicon lexicon;
    return lexicon;
}

}  // namespace velora
