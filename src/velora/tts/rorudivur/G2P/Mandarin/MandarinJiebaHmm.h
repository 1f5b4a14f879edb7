// Cuts a run of Han characters into words with jieba's four-state HMM: each
// character begins, continues or ends a word or is a word alone, and the most
// likely state sequence (Viterbi over log probabilities) gives the cuts.
#pragma once

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include <string>
#include <string_view>
#include <vector>

namespace velora {

struct MandarinJiebaHmm {
    MandarinJiebaHmmTables tables;

    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables(std::move(tables)) {}

    // The words of `text` (grapheme clusters), in order; joined they give `text` back.
    std::vector<std::string> segment(std::string_view text) const;
};

}  // namespace velora
