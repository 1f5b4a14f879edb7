// The 儿 suffix: whether a word's final 儿 is an r-colouring of the syllable
// before it, and merging such suffixes into that syllable.
#pragma once

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <set>
#include <string>
#include <vector>

namespace velora {

struct MandarinErhua {
    // Words whose 儿 is always merged.
    static const std::set<std::string>& mustErhua();
    // Words whose 儿 is a syllable of its own (child, son...).
    static const std::set<std::string>& notErhua();

    // `word` and `preceding` are lists of characters; `preceding` holds the
    // characters before the word in the same run.
    static bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);
    // Merges every "er" suffix syllable into the syllable before it.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

}  // namespace velora
