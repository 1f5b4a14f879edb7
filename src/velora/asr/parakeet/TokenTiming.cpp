#include "velora/asr/parakeet/TokenTiming.h"

#include <string_view>
#include <utility>

#include "velora/asr/parakeet/JsonFields.h"

namespace velora {

namespace {

constexpr std::string_view wordMark = "\xE2\x96\x81";  // U+2581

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

// Space separators (Unicode category Zs) and the tab; line breaks stay.
bool isTrimmedWhitespace(char32_t scalar) {
    return scalar == 0x09 || scalar == 0x20 || scalar == 0xA0 || scalar == 0x1680 ||
           (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

std::string trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        auto [scalar, length] = scalarAt(text, begin);
        if (!isTrimmedWhitespace(scalar)) break;
        begin += length;
    }
    // Scan forward so multi-byte scalars are decoded from their first byte.
    size_t end = begin;
    for (size_t pos = begin; pos < text.size();) {
        auto [scalar, length] = scalarAt(text, pos);
        pos += length;
        if (!isTrimmedWhitespace(scalar)) end = pos;
    }
    return std::string(text.substr(begin, end - begin));
}

bool startsWord(std::string_view token) {
    return token.starts_with(wordMark) || token.starts_with(' ');
}

std::string withoutWordStart(std::string_view token) {
    if (token.starts_with(wordMark)) return std::string(token.substr(wordMark.size()));
    if (token.starts_with(' ')) return std::string(token.substr(1));
    return std::string(token);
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
        if (!startsWord(token) && !current.word.empty()) {
            current.word += token;
            current.endTime = timing.endTime;
            continue;
        }
        closeCurrent();
        current = {withoutWordStart(token), timing.startTime, timing.endTime};
    }
    closeCurrent();
    return words;
}

namespace {

template <class Json>
void writeTokenTiming(Json& json, const TokenTiming& timing) {
    Json object = Json::object();
    object["token"] = timing.token;
    object["tokenId"] = timing.tokenId;
    object["startTime"] = json_fields::finiteNumber(timing.startTime, "startTime");
    object["endTime"] = json_fields::finiteNumber(timing.endTime, "endTime");
    object["confidence"] = json_fields::floatNumber(timing.confidence, "confidence");
    json = std::move(object);
}

template <class Json>
void readTokenTiming(const Json& json, TokenTiming& timing) {
    json_fields::requireObject(json, "an object of token timing");
    TokenTiming decoded;
    decoded.token = json_fields::readString(json_fields::required(json, "token"), "token");
    decoded.tokenId = json_fields::readInt(json_fields::required(json, "tokenId"), "tokenId");
    decoded.startTime = json_fields::readDouble(json_fields::required(json, "startTime"), "startTime");
    decoded.endTime = json_fields::readDouble(json_fields::required(json, "endTime"), "endTime");
    decoded.confidence = json_fields::readFloat(json_fields::required(json, "confidence"), "confidence");
    timing = std::move(decoded);
}

template <class Json>
void writeWordTiming(Json& json, const WordTiming& timing) {
    Json object = Json::object();
    object["word"] = timing.word;
    object["startTime"] = json_fields::finiteNumber(timing.startTime, "startTime");
    object["endTime"] = json_fields::finiteNumber(timing.endTime, "endTime");
    json = std::move(object);
}

template <class Json>
void readWordTiming(const Json& json, WordTiming& timing) {
    json_fields::requireObject(json, "an object of word timing");
    WordTiming decoded;
    decoded.word = json_fields::readString(json_fields::required(json, "word"), "word");
    decoded.startTime = json_fields::readDouble(json_fields::required(json, "startTime"), "startTime");
    decoded.endTime = json_fields::readDouble(json_fields::required(json, "endTime"), "endTime");
    timing = std::move(decoded);
}

}  // namespace

void to_json(nlohmann::json& json, const TokenTiming& timing) { writeTokenTiming(json, timing); }
void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) { writeTokenTiming(json, timing); }
void from_json(const nlohmann::json& json, TokenTiming& timing) { readTokenTiming(json, timing); }
void from_json(const nlohmann::ordered_json& json, TokenTiming& timing) { readTokenTiming(json, timing); }

void to_json(nlohmann::json& json, const WordTiming& timing) { writeWordTiming(json, timing); }
void to_json(nlohmann::ordered_json& json, const WordTiming& timing) { writeWordTiming(json, timing); }
void from_json(const nlohmann::json& json, WordTiming& timing) { readWordTiming(json, timing); }
void from_json(const nlohmann::ordered_json& json, WordTiming& timing) { readWordTiming(json, timing); }

}  // namespace velora
