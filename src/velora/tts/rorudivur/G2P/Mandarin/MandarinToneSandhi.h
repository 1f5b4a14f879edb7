// The tone changes of connected speech over a list of syllables: 不 and 一
// before other tones, and a run of third tones rising but for its last.
#pragma once

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <vector>

namespace velora {

struct MandarinToneSandhi {
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

// Shared by both sandhi variants.
namespace mandarinsandhi {
// The tone 一 (yi, tone 1) takes before a syllable of `nextTone`: 4 before 1 to 3, 2 before 4.
int yiToneBefore(int nextTone);
// Every maximal run of tone-3 syllables in [begin, end) of length two or
// more: all but the last take tone 2.
void riseThirdToneRuns(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::size_t begin,
                       std::size_t end);
}  // namespace mandarinsandhi

}  // namespace velora
