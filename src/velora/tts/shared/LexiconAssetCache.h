// The English pronunciation lexicon several synthesis engines share: the
// downloaded "us_lexicon_cache.json", loaded once and filtered to the phoneme
// tokens the calling engine's model takes. Calls on one cache run one at a
// time; separate caches are independent.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velora {

class LexiconAssetCache {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;

    struct Lexicons {
        WordMap word;           // keyed by the lower-cased word
        WordMap caseSensitive;  // keyed by the exact written form
    };

    // Loads "us_lexicon_cache.json" from `kokoroDirectory`, keeping of every
    // pronunciation only the tokens in `allowedTokens` (a word none of whose
    // tokens is allowed keeps an empty list). Once loaded with case-sensitive
    // entries, later calls read nothing, whatever their arguments. Throws
    // TTSError::processingFailed: a missing file or a filtered word map
    // without entries leaves the cache as it was; an unreadable or malformed
    // file empties it.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::unordered_set<std::string>& allowedTokens);

    // Both maps as they stand, by value; empty before a successful load.
    Lexicons lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    WordMap wordToPhonemes_;
    WordMap caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
};

}  // namespace velora
