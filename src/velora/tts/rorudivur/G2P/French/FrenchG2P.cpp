/*
 * Runs FrenchPhonology::phonemize over the same text twice with different lookups: the first
 * records lexicon misses and discards its output, the second also reads the cached fallback
 * answers. Between the two, missed words go to the fallback one at a time. The mutex guards the
 * cache alone, since the lexicon and the fallback are const.
 */
#include "velora/tts/rorudivur/G2P/French/FrenchG2P.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "velora/tts/rorudivur/G2P/French/FrenchPhonology.h"

#include <algorithm>
#include <vector>

namespace velora {

namespace {

// Only plain words go to the fallback: pieces with digits, apostrophes or
// hyphens are never sent.
bool frenchG2pIsAllLetters(const std::string& word) {
    const auto characters = platform::text::graphemeClusters(word);
    // all_of is true for an empty list, so the empty word is refused explicitly.
    return !characters.empty() && std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
        return platform::text::isLetterCharacter(c);
    });
}

}  // namespace

FrenchG2P::FrenchG2P(RorudiVurLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

bool FrenchG2P::isLexiconEntry(const std::string& word) const {
    return lexicon_.caseSensitive.count(word) != 0 || lexicon_.lower.count(platform::text::lowercased(word)) != 0;
}

std::unordered_map<std::string, std::string> FrenchG2P::fallbackCache() const {
    const std::lock_guard lock(mutex_);
    return fallbackCache_;
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const FrenchPhonology::IsLexiconEntry isEntry = [this](const std::string& word) { return isLexiconEntry(word); };

    std::vector<std::string> misses;
    (void)FrenchPhonology::phonemize(text, isEntry, [&](const std::string& word) {
        // A compound that misses is retried piece by piece, so its pieces are recorded here too.
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found) misses.push_back(word);
        return found;
    });

    for (const std::string& word : misses) {
        {
            const std::lock_guard lock(mutex_);
            // Also skips a word that misses twice in one text, as its first round filled the
            // cache.
            if (fallbackCache_.count(word)) continue;
        }
        if (!frenchG2pIsAllLetters(word)) continue;
        std::optional<std::string> answer = fallback_(word);
        const std::lock_guard lock(mutex_);
        // emplace keeps the answer already there if another call stored one meanwhile; "" records
        // that there was none.
        fallbackCache_.emplace(word, answer.value_or(""));
    }

    return FrenchPhonology::phonemize(text, isEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (found) return found;
        const std::lock_guard lock(mutex_);
        const auto cached = fallbackCache_.find(word);
        if (cached == fallbackCache_.end() || cached->second.empty()) return std::optional<FrenchPhonology::Pronunciation>{};
        return std::optional{FrenchPhonology::Pronunciation::ipa(cached->second)};
    });
}

}  // namespace velora
