// The French front end: the rules of FrenchPhonology over the French lexicon,
// with a grapheme-to-phoneme fallback asked at most once per unknown word for
// the object's life. A call runs the rules twice: once to learn which words
// the lexicon lacks, then (after asking the fallback) for the result.
//
// Thread-safe: calls may run at once on one object; they interleave only
// while the fallback runs (the lock is never held across it), and the cache
// is only ever added to.
#pragma once

#include "velora/tts/rorudivur/G2P/RorudiVurLexicon.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velora {

class FrenchG2P {
public:
    // A word in, its phonemes (generic IPA) or none out; may throw.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(RorudiVurLexicon lexicon, Fallback fallback);

    // Throws only what the fallback throws; answers cached before it stay.
    std::string phonemize(std::string_view text);

    // A copy of the fallback's answers so far ("" for a word it had none for).
    std::unordered_map<std::string, std::string> fallbackCache() const;

private:
    bool isLexiconEntry(const std::string& word) const;

    const RorudiVurLexicon lexicon_;
    const Fallback fallback_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace velora
