#include "velora/asr/parakeet/TokenTiming.h"

#include <string_view>
#include <utility>

#include "velora/shared/JsonFields.h"
#include "velora/asr/parakeet/PieceText.h"

namespace velora {

namespace {

// The scalar starting at `pos` and its length in bytes; malformed bytes count
// as one-byte scalars that are never white space.
std::pair<char32_t, size_t> scalarAt(std::string_view text, size_t pos) {
    auto byte = static_cast<unsigned char>(text[pos]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > text.size()) return {0xFFFD, 1};
    char32_t scalar = length == 1 ? byte : byte & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        auto continuation = static_cast<unsigned char>(text[pos + i]);
        if ((continuation & 0xC0) != 0x80) return {0xFFFD, 1};
        scalar = (scalar << 6) | (continuation & 0x3F);
    }
    return {scalar, length};
}

// Horizontal spaces (category Zs and the tab) trimmed; line breaks stay.
std::string trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [scalar, length] = scalarAt(text, begin);
        if (!PieceText::isHorizontalSpace(scalar)) break;
        begin += length;
    }
    // Scan forward so multi-byte scalars are decoded from their first byte.
    size_t end = begin;
    for (size_t pos = begin; pos < text.size();) {
        auto [scalar, length] = scalarAt(text, pos);
        pos += length;
        if (!PieceText::isHorizontalSpace(scalar)) end = pos;
    }
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    WordTiming current;

    auto closeCurrent = [&] {
        if (current.word.empty()) return;
        std::string word = trimmed(current.word);
        if (!word.empty()) words.push_back({std::move(word), current.startTime, current.endTime});
    };

    for (const TokenTiming& timing : tokenTimings) {
        const std::string& token = timing.token;
        if (token.empty() || token == "<blank>" || token == "<pad>") continue;
        if (!PieceText::beginsWord(token) && !current.word.empty()) {
            current.word += token;
            current.endTime = timing.endTime;
            continue;
        }
        closeCurrent();
        current = {std::string(PieceText::withoutWordStart(token)), timing.startTime, timing.endTime};
    }
    closeCurrent();
    return words;
}

namespace {

// The start and end times both records carry, in this order after their text.
template <class Json, class Timing>
void writeTimes(Json& object, const Timing& timing) {
    object["startTime"] = json_fields::finiteNumber(timing.startTime, "startTime");
    object["endTime"] = json_fields::finiteNumber(timing.endTime, "endTime");
}

template <class Json, class Timing>
void readTimes(const Json& json, Timing& timing) {
    timing.startTime = json_fields::requiredDouble(json, "startTime");
    timing.endTime = json_fields::requiredDouble(json, "endTime");
}

template <class Json>
void writeTokenTiming(Json& json, const TokenTiming& timing) {
    Json object = Json::object();
    object["token"] = timing.token;
    object["tokenId"] = timing.tokenId;
    writeTimes(object, timing);
    object["confidence"] = json_fields::floatNumber(timing.confidence, "confidence");
    json = std::move(object);
}

template <class Json>
void readTokenTiming(const Json& json, TokenTiming& timing) {
    json_fields::requireObject(json, "an object of token timing");
    TokenTiming decoded;
    decoded.token = json_fields::requiredString(json, "token");
    decoded.tokenId = json_fields::requiredInt(json, "tokenId");
    readTimes(json, decoded);
    decoded.confidence = json_fields::requiredFloat(json, "confidence");
    timing = std::move(decoded);
}

template <class Json>
void writeWordTiming(Json& json, const WordTiming& timing) {
    Json object = Json::object();
    object["word"] = timing.word;
    writeTimes(object, timing);
    json = std::move(object);
}

template <class Json>
void readWordTiming(const Json& json, WordTiming& timing) {
    json_fields::requireObject(json, "an object of word timing");
    WordTiming decoded;
    decoded.word = json_fields::requiredString(json, "word");
    readTimes(json, decoded);
    timing = std::move(decoded);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) { writeTokenTiming(json, timing); }
void from_json(const nlohmann::json& json, TokenTiming& timing) { readTokenTiming(json, timing); }
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing) { readTokenTiming(json, timing); }

void to_json(nlohmann::ordered_json& json, const WordTiming& timing) { writeWordTiming(json, timing); }
void from_json(const nlohmann::json& json, WordTiming& timing) { readWordTiming(json, timing); }
void from_json(const nlohmann::ordered_json& json, WordTiming& timing) { readWordTiming(json, timing); }

}  // namespace velora
