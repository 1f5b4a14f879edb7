// The multilingual Chatterbox engine's embedding tables and voices, read from
// safetensors files and checked against the sizes the models need.
#pragma once

#include "velora/tts/chatterbox/LazyTableRows.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace velora {

struct ChatterboxTables {
    // rows × cols floats, row-major: in `values`, or, for the embedding
    // tables load and loadNano read, in `lazyRows` (`values` stays empty).
    struct Table {
        std::int64_t rows = 0;
        std::int64_t cols = 0;
        std::vector<float> values;
        std::shared_ptr<const chatterbox::LazyTableRows> lazyRows{};

        const float* row(std::int64_t r) const noexcept {
            return lazyRows ? lazyRows->row(r) : values.data() + r * cols;
        }
    };

    // A voice: its conditioning rows, the speech tokens and mel frames of its
    // prompt (two frames per token), and its speaker embedding.
    struct Voice {
        Table condEmb;
        std::vector<std::int32_t> promptTokens;
        Table promptFeat;
        std::vector<float> embedding;
    };

    // The nano engine's two tables.
    struct Nano {
        Table textEmb;
        Table speechEmb;
    };

    Table textEmb;
    Table speechEmb;
    Table textPos;
    Table speechPos;

    // The tables "text_emb", "speech_emb", "text_pos_emb" and "speech_pos_emb",
    // their rows widened on first use from the file, which stays mapped.
    // Throws ChatterboxError::malformedAsset for a faulty file, file errors unchanged.
    static ChatterboxTables load(const std::filesystem::path& tablesURL);
    // "t3_cond_emb", "prompt_feat", "prompt_token" (I32) and "embedding".
    static Voice loadVoice(const std::filesystem::path& voiceURL);
    // "tables dimensions mismatch" unless every table is 1024 wide with at
    // least 2454, 8194, 256 and 1024 rows; "voice dimensions mismatch" unless
    // the conditioning is 1024 wide, the prompt features are 80 wide with two
    // rows per prompt token and at most 1000 rows, and the embedding holds 192 values.
    static void validate(const ChatterboxTables& tables, const Voice& voice);

    // The nano engine's "text_emb" and "speech_emb", read as load reads its tables.
    static Nano loadNano(const std::filesystem::path& tablesURL);
    // "tables dimensions mismatch" unless both tables are 768 wide with at
    // least 50276 and 6563 rows; "voice dimensions mismatch" unless the
    // conditioning is 768 wide and the prompt features and embedding are as
    // validate requires.
    static void validateNano(const Nano& tables, const Voice& voice);
};

}  // namespace velora
