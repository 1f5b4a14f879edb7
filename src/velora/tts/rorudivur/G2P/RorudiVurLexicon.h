// A pronunciation lexicon read from a lexicon cache file (JSON): "lower"
// (required) and "caseSensitive" map words to arrays of phoneme tokens, which
// are joined into one phoneme string each; "hAspire" lists h-aspiré words.
//
//   auto lexicon = RorudiVurLexicon::load(folder / "fr_lexicon_cache.json");
//   auto found = lexicon.lower.find("bonjour");
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velora {

struct RorudiVurLexicon {
    std::unordered_map<std::string, std::string> lower;
    std::unordered_map<std::string, std::string> caseSensitive;
    std::unordered_set<std::string> hAspireWords;

    // Throws RorudiVurError::inputProcessingFailed("Failed to load lexicon
    // cache <file name>: <cause>") for a missing, unreadable or malformed
    // file, or one without "lower".
    static RorudiVurLexicon load(const std::filesystem::path& file);
    static const RorudiVurLexicon& empty();
};

}  // namespace velora
