/*
 * Rewrites tones in place in two passes: "bu" and "yi" look at the syllable after them, then runs
 * of third tones rise. The first pass neither makes nor removes a tone 3 and treats a following 2
 * or 3 alike, so the passes don't disturb each other.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinToneSandhi.h"

namespace velora {

int mandarinsandhi::yiToneBefore(int nextTone) {
    if (nextTone >= 1 && nextTone <= 3) return 4;
    if (nextTone == 4) return 2;
    return 1;
}

void mandarinsandhi::riseThirdToneRuns(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t begin,
                                       std::size_t end) {
    std::size_t i = begin;
    while (i < end) {
        if (syllables[i].tone != 3) {
            ++i;
            continue;
        }
        std::size_t runEnd = i;
        while (runEnd < end && syllables[runEnd].tone == 3) ++runEnd;
        // Stops one short of the run's end: 3 3 3 becomes 2 2 3, and a lone 3 stays.
        for (std::size_t k = i; k + 1 < runEnd; ++k) syllables[k].tone = 2;
        i = runEnd;
    }
}

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    for (std::size_t i = 1; i < syllables.size(); ++i) {
        auto& before = syllables[i - 1];
        // Going left to right, this tone is still the original one: in bu4 yi1 ding4, "bu" sees 1
        // and stays 4, then "yi" becomes 2.
        const int next = syllables[i].tone;
        if (before.base == "bu" && before.tone == 4 && next == 4)
            before.tone = 2;
        else if (before.base == "yi" && before.tone == 1)
            before.tone = mandarinsandhi::yiToneBefore(next);
    }
    mandarinsandhi::riseThirdToneRuns(syllables, 0, syllables.size());
}

}  // namespace velora
