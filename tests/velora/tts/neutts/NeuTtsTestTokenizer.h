// The tokenizer.json the NeuTTS tests share: a byte-level vocabulary (the
// character of byte b has id b, no merges) and the prompt's special tokens
// as added tokens, "<|speech_0|>" at 1000.
#pragma once

#include "velora/tts/chatterbox/ByteLevelBpe.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace velora::neutts_test {

inline constexpr std::int64_t textPromptStart = 900;
inline constexpr std::int64_t textPromptEnd = 901;
inline constexpr std::int64_t speechGenerationStart = 902;
inline constexpr std::int64_t speechGenerationEnd = 990;
inline constexpr std::int64_t speechZero = 1000;
// Emotion markers: "<|ANGRY|>" 910 ... "<|SURPRISED|>" 916, "<|SAD|>" left out with `withoutSad`.
inline constexpr std::int64_t firstEmotionMarker = 910;

inline std::string tokenizerJson(bool withoutSad = false) {
    nlohmann::json vocab = nlohmann::json::object();
    const auto& chars = ByteLevelBpe::bytesToUnicode();
    for (std::size_t b = 0; b < chars.size(); ++b) vocab[chars[b]] = b;
    nlohmann::json added = nlohmann::json::array();
    const auto add = [&](const std::string& content, std::int64_t id) {
        added.push_back({{"id", id}, {"content", content}, {"special", true}});
    };
    add("<|TEXT_PROMPT_START|>", textPromptStart);
    add("<|TEXT_PROMPT_END|>", textPromptEnd);
    add("<|SPEECH_GENERATION_START|>", speechGenerationStart);
    add("<|SPEECH_GENERATION_END|>", speechGenerationEnd);
    add("<|speech_0|>", speechZero);
    const std::vector<std::string> markers = {"ANGRY", "DISGUSTED", "FEARFUL", "HAPPY", "NEUTRAL", "SAD", "SURPRISED"};
    for (std::size_t k = 0; k < markers.size(); ++k) {
        if (withoutSad && markers[k] == "SAD") continue;
        add("<|" + markers[k] + "|>", firstEmotionMarker + static_cast<std::int64_t>(k));
    }
    nlohmann::json root = {{"version", "1.0"},
                           {"added_tokens", added},
                           {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}}};
    root["pre_tokenizer"] = {
        {"type", "Sequence"},
        {"pretokenizers",
         nlohmann::json::array({{{"type", "ByteLevel"}},
                                {{"type", "Split"}, {"pattern", {{"Regex", "\\s?[^\\s]+|\\s+"}}}}})}};
    return root.dump();
}

// The ids of `text` under this tokenizer: its bytes.
inline std::vector<std::int64_t> byteIds(const std::string& text) {
    std::vector<std::int64_t> ids;
    for (const unsigned char c : text) ids.push_back(c);
    return ids;
}

}  // namespace velora::neutts_test
