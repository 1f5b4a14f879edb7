/*
 * Builds the token ids that prompt the language model from text, an emotion and a speaker
 * reference, and turns generated ids back into codec codes. A reference is parsed from JSON, then
 * buildIds normalises both texts, encodes them and appends the reference's codes as speech tokens;
 * extractCodes reverses that last mapping. Both directions take the id of "<|speech_0|>" as their
 * base, so they rely on speech tokens having consecutive ids in code order. No state is kept
 * between calls, and a broken rule surfaces as an exception whose message is composed when it is
 * built.
 */
#include "velora/tts/neutts/NeuTtsPrompt.h"

#include "platform/text/Unicode.h"
#include "velora/tts/chatterbox/ChatterboxFiles.h"
#include "velora/tts/chatterbox/ChatterboxTextSupport.h"
#include "velora/tts/neutts/NeuTtsConstants.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace velora::NeuTtsPrompt {

namespace {

using json = nlohmann::json;

// The size is a template parameter so that the speaker and emotion arrays, which differ in length,
// share one function. The separator is added before each label but the first, so no trailing comma
// appears.
template <std::size_t N>
std::string neuTtsJoined(const std::array<std::string_view, N>& labels) {
    std::string list;
    for (const auto label : labels) {
        if (!list.empty()) list += ", ";
        list += label;
    }
    return list;
}

// The meaning of count depends on the kind: a token count for promptTooLong, but the offending
// code itself for codeOutOfRange.
std::string neuTtsDescribePrompt(PromptError::Kind kind, const std::string& name, std::int64_t count, std::int64_t limit) {
    using Kind = PromptError::Kind;
    switch (kind) {
        case Kind::unknownSpeaker:
            return "Unknown speaker '" + name + "'. Available: " + neuTtsJoined(NeuTtsConstants::speakers);
        case Kind::unknownEmotion:
            return "Unknown emotion '" + name + "'. Available: " + neuTtsJoined(NeuTtsConstants::emotions);
        case Kind::missingSpecialToken: return "Special token " + name + " missing from tokenizer vocabulary";
        case Kind::promptTooLong:
            return "Prompt is " + std::to_string(count) + " tokens; prefill window is " + std::to_string(limit) +
                   ". Use shorter text.";
        case Kind::codeOutOfRange:
            return "Reference code " + std::to_string(count) + " outside 0..<" +
                   std::to_string(NeuTtsConstants::codebookSize);
    }
    // The switch has no default, so a compiler can warn when a new Kind lacks a message. This
    // return covers a value outside the enumeration.
    return name;
}

SpeakerReference neuTtsReferenceFrom(std::string_view jsonText, const std::string& where) {
    const json root = json::parse(jsonText);
    if (!root.is_object()) throw ReferenceFormatError(where, "not an object");
    const auto codes = root.find("codes");
    if (codes == root.end() || !codes->is_array()) throw ReferenceFormatError(where, "\"codes\" is not an array");
    SpeakerReference reference;
    reference.codes.reserve(codes->size());
    for (std::size_t k = 0; k < codes->size(); ++k) {
        const auto& code = (*codes)[k];
        // The parser stores non-negative integers as unsigned, so values above the signed maximum
        // need their own test or they would turn negative in the conversion below. 3.0 is a
        // floating-point number and is refused too. Whether a code fits the codebook is checked
        // later, in buildIds.
        if (!code.is_number_integer() ||
            (code.is_number_unsigned() &&
             code.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            throw ReferenceFormatError(where, "code " + std::to_string(k) + " is not an integer");
        }
        reference.codes.push_back(code.get<std::int64_t>());
    }
    const auto text = root.find("text");
    if (text == root.end() || !text->is_string()) throw ReferenceFormatError(where, "\"text\" is not a string");
    reference.text = text->get<std::string>();
    return reference;
}

}  // namespace

ReferenceFormatError::ReferenceFormatError(std::string where, std::string what)
    : description_("Speaker reference " + where + ": " + what) {}

SpeakerReference SpeakerReference::fromJson(std::string_view jsonText) { return neuTtsReferenceFrom(jsonText, "JSON"); }

SpeakerReference SpeakerReference::load(const std::filesystem::path& url) {
    // Format errors carry the bare file name, not the whole path.
    return neuTtsReferenceFrom(chatterbox::readWholeFile(url), url.filename().string());
}

std::string SpeakerReference::toJson() const {
    // The ordered type writes members in the order they are assigned here instead of sorting them
    // by key. dump() throws if the text is not valid UTF-8.
    nlohmann::ordered_json object;
    object["codes"] = codes;
    object["text"] = text;
    return object.dump();
}

// The message is built from the members, not the parameters, because name has been moved from by
// then. This depends on description_ being declared last in the class.
PromptError::PromptError(Kind kind, std::string name, std::int64_t count, std::int64_t limit)
    : kind_(kind), name_(std::move(name)), count_(count), limit_(limit),
      description_(neuTtsDescribePrompt(kind_, name_, count_, limit_)) {}

PromptError PromptError::unknownSpeaker(std::string name) { return {Kind::unknownSpeaker, std::move(name), 0, 0}; }
PromptError PromptError::unknownEmotion(std::string name) { return {Kind::unknownEmotion, std::move(name), 0, 0}; }
PromptError PromptError::missingSpecialToken(std::string token) {
    return {Kind::missingSpecialToken, std::move(token), 0, 0};
}
PromptError PromptError::promptTooLong(std::int64_t count, std::int64_t limit) {
    return {Kind::promptTooLong, {}, count, limit};
}
PromptError PromptError::codeOutOfRange(std::int64_t code) {
    return {Kind::codeOutOfRange, {}, code, NeuTtsConstants::codebookSize};
}

// The quotes need their own step because NFKC leaves curly quotes as they are. The reference
// transcript and the new text both pass through here, so an apostrophe is encoded alike in either.
std::string normalizeText(std::string_view text) {
    std::string straight(text);
    chatterbox::replaceAll(straight, "\u2018", "'");
    chatterbox::replaceAll(straight, "\u2019", "'");
    chatterbox::replaceAll(straight, "\u201C", "\"");
    chatterbox::replaceAll(straight, "\u201D", "\"");
    return platform::text::normalizeNFKC(straight);
}

std::int64_t specialTokenId(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    const auto id = tokenizer.specialTokenId(token);
    if (!id) throw PromptError::missingSpecialToken(token);
    return *id;
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion) {
    if (!NeuTtsConstants::isEmotion(emotion)) throw PromptError::unknownEmotion(std::string(emotion));
    const std::string referenceText = normalizeText(reference.text);
    const std::string newText = normalizeText(text);

    std::vector<std::int64_t> textIds;
    // The neutral text is encoded in one call, so the joining space is split and merged together
    // with its neighbours. Encoding the halves separately could give different ids.
    if (emotion == "neutral") {
        textIds = tokenizer.encode(referenceText + " " + newText);
    } else {
        // The marker is looked up as a single id because encode() would break "<|HAPPY|>" into
        // ordinary text pieces. No space is added on either side of it.
        const auto marker = specialTokenId(tokenizer, "<|" + platform::text::uppercased(emotion) + "|>");
        textIds = tokenizer.encode(referenceText);
        textIds.push_back(marker);
        const auto after = tokenizer.encode(newText);
        textIds.insert(textIds.end(), after.begin(), after.end());
    }

    const auto base = specialTokenId(tokenizer, "<|speech_0|>");
    std::vector<std::int64_t> codeIds;
    codeIds.reserve(reference.codes.size());
    for (const auto code : reference.codes) {
        // Without this check a bad code would silently become the id of some unrelated token. With
        // a base of 1000, code 7 becomes 1007; 65535 is the last code accepted.
        if (code < 0 || code >= NeuTtsConstants::codebookSize) throw PromptError::codeOutOfRange(code);
        codeIds.push_back(base + code);
    }
    const auto textStart = specialTokenId(tokenizer, "<|TEXT_PROMPT_START|>");
    const auto textEnd = specialTokenId(tokenizer, "<|TEXT_PROMPT_END|>");
    const auto speechStart = specialTokenId(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<std::int64_t> ids;
    ids.reserve(textIds.size() + codeIds.size() + 3);
    ids.push_back(textStart);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(textEnd);
    ids.push_back(speechStart);
    ids.insert(ids.end(), codeIds.begin(), codeIds.end());
    // The limit covers the whole prompt, so a long reference leaves less room for new text. 100
    // text ids and 600 codes make 703 and pass; 170 and 600 make 773 and throw. The synthesizer
    // copies the ids into an array of exactly this length and relies on the check.
    if (static_cast<std::int64_t>(ids.size()) > NeuTtsConstants::prefillLength) {
        throw PromptError::promptTooLong(static_cast<std::int64_t>(ids.size()), NeuTtsConstants::prefillLength);
    }
    return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids) {
    const auto base = specialTokenId(tokenizer, "<|speech_0|>");
    std::vector<std::int64_t> codes;
    for (const auto id : ids) {
        std::int64_t code = 0;
        // An id so far from the base that the subtraction overflows cannot be a speech token and
        // is skipped. With a base of 1000, id 1007 yields code 7, while 999 yields -1 and is
        // dropped below.
        if (__builtin_sub_overflow(id, base, &code)) continue;
        if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(code);
    }
    return codes;
}

}  // namespace velora::NeuTtsPrompt
