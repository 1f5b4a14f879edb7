// The word-aware tone sandhi: word boundaries and part-of-speech tags keep
// 不 in A-不-A questions and a counted 一 at their own tones, and third-tone
// runs are resolved inside words and then across word boundaries.
#pragma once

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velora {

struct MandarinToneSandhiPOS {
    // A half-open range of syllable indexes.
    struct WordRange {
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    // `tags` holds one tag per word. Ranges that reach outside the syllables
    // (or have no tag) are ignored, so an empty word list only applies the
    // per-syllable rules.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);
};

}  // namespace velora
