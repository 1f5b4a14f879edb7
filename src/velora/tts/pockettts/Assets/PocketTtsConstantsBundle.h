// The non-model data of one PocketTTS language pack, as the loader returns it.
#pragma once

#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

#include <optional>
#include <vector>

namespace velora {

struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;    // 32 values
    std::vector<float> textEmbedTable;  // rows of 1024, one per token id
    SentencePieceTokenizer tokenizer;
    // 1024 values; absent when the pack has none (cloned-voice prefill then fails).
    std::optional<std::vector<float>> bosBeforeVoice;
};

}  // namespace velora
