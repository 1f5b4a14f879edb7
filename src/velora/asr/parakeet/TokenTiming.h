// Timed tokens and words of a transcript, and the grouping of tokens into
// words at the word mark U+2581.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velora {

struct TokenTiming {
    // The token's text; a leading U+2581 or space marks the start of a word.
    std::string token;
    int64_t tokenId = 0;
    double startTime = 0.0;  // seconds from the start of the audio
    double endTime = 0.0;
    float confidence = 0.0f;  // 0 to 1

    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0.0;
    double endTime = 0.0;

    bool operator==(const WordTiming&) const = default;
};

// Joins tokens into words: a token starting with U+2581 or a space opens a new
// word, any other token extends the current one; "", "<blank>" and "<pad>" are
// skipped; words are trimmed of spaces and tabs and dropped when empty.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

// JSON: keys are the field names in declaration order; all are required.
// Encoding is to nlohmann::ordered_json only, since plain nlohmann::json sorts
// its keys; decoding reads either. Decoding fails with DecodingError naming
// the key; a non-finite number fails encoding with EncodingError.
void to_json(nlohmann::ordered_json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing);

void to_json(nlohmann::ordered_json& json, const WordTiming& timing);
void from_json(const nlohmann::json& json, WordTiming& timing);
void from_json(const nlohmann::ordered_json& json, WordTiming& timing);

}  // namespace velora
