/*
 * Groups timed tokens into timed words in one pass, and converts both records to and from JSON.
 * The JSON work sits in templates over the JSON type, so the overloads at the end only forward and
 * the plain and ordered variants follow the same rules. Nothing is kept between calls.
 */
#include "velora/asr/parakeet/TokenTiming.h"

#include "velora/asr/RecognizerText.h"

#include <string_view>
#include <utility>

#include "velora/shared/JsonFields.h"
#include "velora/asr/parakeet/PieceText.h"

namespace velora {

namespace {

// Horizontal spaces (category Zs and the tab) trimmed; line breaks stay.
std::string tokenTimingTrimmed(std::string_view text) { return std::string(RecognizerText::trimmedBlanks(text)); }

}  // namespace

// With "he" marked as a word start at 0.0 to 0.1, "llo" at 0.1 to 0.3 and a marked "you" at 0.3 to
// 0.4, the result is "hello" 0.0 to 0.3 and "you" 0.3 to 0.4.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings) {
    std::vector<WordTiming> words;
    WordTiming current;

    auto closeCurrent = [&] {
        // Also taken on the first token, when no word is open yet.
        if (current.word.empty()) return;
        std::string word = tokenTimingTrimmed(current.word);
        if (!word.empty()) words.push_back({std::move(word), current.startTime, current.endTime});
    };

    for (const TokenTiming& timing : tokenTimings) {
        const std::string& token = timing.token;
        // Skipped before `current` is touched, so a blank between two pieces neither splits the
        // word nor moves its end time.
        if (token.empty() || token == "<blank>" || token == "<pad>") continue;
        // An unmarked token with no open text falls through and starts a word itself, so a list
        // that begins in mid-word loses nothing.
        if (!PieceText::beginsWord(token) && !current.word.empty()) {
            current.word += token;
            current.endTime = timing.endTime;
            continue;
        }
        closeCurrent();
        current = {std::string(PieceText::withoutWordStart(token)), timing.startTime, timing.endTime};
    }
    // No later word start closes the last word.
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
    // Written between the id and the confidence because ordered_json keeps insertion order.
    writeTimes(object, timing);
    object["confidence"] = json_fields::floatNumber(timing.confidence, "confidence");
    json = std::move(object);
}

template <class Json>
void readTokenTiming(const Json& json, TokenTiming& timing) {
    json_fields::requireObject(json, "an object of token timing");
    // Filled apart from `timing`, so a missing or mistyped field throws with the caller's record
    // unchanged.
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
