/*
 * Applies tone changes with the help of word ranges and tags. The ranges are first made usable,
 * then "bu" and "yi" are handled syllable by syllable, then third-tone runs rise inside words and
 * last at the joints between neighbouring words. The joint step reads tones the inner step has
 * changed, so the order matters: words 3 | 3 3 end as 3 | 2 3, not 2 | 2 3. Syllables outside the
 * words keep their third tones.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinToneSandhi.h"

#include <optional>

namespace velora {
namespace {

using Syllable = MandarinPinyinNormalizer::Syllable;
using WordRange = MandarinToneSandhiPOS::WordRange;

std::vector<WordRange> usableWords(const std::vector<WordRange>& words, const std::vector<std::string>& tags,
                                   std::size_t syllableCount) {
    std::vector<WordRange> usable;
    const std::size_t count = std::min(words.size(), tags.size());
    for (std::size_t w = 0; w < count; ++w) {
        const WordRange& range = words[w];
        // An invalid range becomes an empty one instead of being dropped, so index w still points
        // at the same tag.
        usable.push_back(range.begin <= range.end && range.end <= syllableCount ? range : WordRange{0, 0});
    }
    return usable;
}

// The index of the last word containing each syllable.
std::vector<std::optional<std::size_t>> wordOfSyllable(const std::vector<WordRange>& words, std::size_t count) {
    std::vector<std::optional<std::size_t>> owner(count);
    for (std::size_t w = 0; w < words.size(); ++w)
        for (std::size_t i = words[w].begin; i < words[w].end; ++i) owner[i] = w;
    return owner;
}

void applyBuAndYi(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                  const std::vector<std::string>& tags) {
    const auto owner = wordOfSyllable(words, syllables.size());
    for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
        Syllable& current = syllables[j];
        const int next = syllables[j + 1].tone;
        if (current.base == "bu" && current.tone == 4 && next == 4) {
            // In "shi bu shi" the bases on both sides match, so "bu" keeps tone 4. Their tones
            // aren't compared.
            const bool question = j > 0 && syllables[j - 1].base == syllables[j + 1].base;
            if (!question) current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            const auto word = owner[j];
            // A one-syllable word tagged "m" keeps "yi" at tone 1. A syllable that lies in no word
            // doesn't count as such and changes.
            const bool counted = word && words[*word].end - words[*word].begin == 1 && tags[*word] == "m";
            if (!counted) current.tone = mandarinsandhi::yiToneBefore(next);
        }
    }
}

}  // namespace

void MandarinToneSandhiPOS::apply(std::vector<Syllable>& syllables, const std::vector<WordRange>& words,
                                  const std::vector<std::string>& tags) {
    if (syllables.size() < 2) return;
    const std::vector<WordRange> usable = usableWords(words, tags, syllables.size());
    applyBuAndYi(syllables, usable, tags);
    for (const WordRange& range : usable) mandarinsandhi::riseThirdToneRuns(syllables, range.begin, range.end);
    for (std::size_t w = 0; w + 1 < usable.size(); ++w) {
        const WordRange& first = usable[w];
        const WordRange& second = usable[w + 1];
        // Without this, an empty first range at 0 would make `end - 1` wrap around, and an empty
        // second range could start just past the last syllable.
        if (first.begin == first.end || second.begin == second.end) continue;
        Syllable& last = syllables[first.end - 1];
        if (last.tone == 3 && syllables[second.begin].tone == 3) last.tone = 2;
    }
}

}  // namespace velora
