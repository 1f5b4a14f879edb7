// The NeuTTS prompt: the reference transcript and the new text as text
// tokens, then the reference recording's codec codes as speech tokens, which
// the language model continues in the same voice; and the way back from
// generated token ids to codec codes.
//
//   const auto reference = NeuTtsPrompt::SpeakerReference::load(repoDir / "samples/preset1.json");
//   auto ids = NeuTtsPrompt::buildIds(tokenizer, "Hello there.", reference, "neutral");
//   auto codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
#pragma once

#include "velora/tts/neutts/NeuTtsBpeTokenizer.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velora::NeuTtsPrompt {

// A speaker preset: the reference recording's codec codes in time order and
// its transcript.
struct SpeakerReference {
    std::vector<std::int64_t> codes;
    std::string text;

    bool operator==(const SpeakerReference&) const = default;

    // From a JSON object with an integer array "codes" and a string "text"
    // (other members ignored). JSON syntax errors pass through; a wrong shape
    // is ReferenceFormatError naming the member.
    static SpeakerReference fromJson(std::string_view jsonText);
    // The file's reference; file errors pass through, format errors name the file.
    static SpeakerReference load(const std::filesystem::path& url);
    // {"codes": [...], "text": "..."}, in that order.
    std::string toJson() const;
};

// A reference file of the wrong shape: "Speaker reference <where>: <what>".
class ReferenceFormatError : public std::exception {
public:
    ReferenceFormatError(std::string where, std::string what);
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

class PromptError : public std::exception {
public:
    enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong, codeOutOfRange };

    // "Unknown speaker '<name>'. Available: preset1, preset2, preset3, preset4"
    static PromptError unknownSpeaker(std::string name);
    // "Unknown emotion '<name>'. Available: angry, disgusted, ..."
    static PromptError unknownEmotion(std::string name);
    // "Special token <token> missing from tokenizer vocabulary"
    static PromptError missingSpecialToken(std::string token);
    // "Prompt is <count> tokens; prefill window is <limit>. Use shorter text."
    static PromptError promptTooLong(std::int64_t count, std::int64_t limit);
    // "Reference code <code> outside 0..<65536": a code that would not name a speech token.
    static PromptError codeOutOfRange(std::int64_t code);

    Kind kind() const noexcept { return kind_; }
    // The name or token for the first three kinds.
    const std::string& name() const noexcept { return name_; }
    // The count (or code) and limit for the last two kinds.
    std::int64_t count() const noexcept { return count_; }
    std::int64_t limit() const noexcept { return limit_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    PromptError(Kind kind, std::string name, std::int64_t count, std::int64_t limit);

    Kind kind_;
    std::string name_;
    std::int64_t count_;
    std::int64_t limit_;
    std::string description_;
};

// Curly quotes made straight, then NFKC.
std::string normalizeText(std::string_view text);

// The id of a special token (added tokens first, then the vocabulary), or missingSpecialToken.
std::int64_t specialTokenId(const NeuTtsBpeTokenizer& tokenizer, const std::string& token);

// [TEXT_PROMPT_START] + the text ids + [TEXT_PROMPT_END, SPEECH_GENERATION_START]
// + the reference's speech tokens. The text ids are those of "R T" for
// "neutral", else those of R, the emotion's marker ("<|HAPPY|>") and those of
// T (R and T normalised). The emotion is checked first (exactly), then
// lookups in order; at most 768 ids.
std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, std::string_view emotion);

// The codec codes among `ids` (speech tokens only), in order.
std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids);

}  // namespace velora::NeuTtsPrompt
