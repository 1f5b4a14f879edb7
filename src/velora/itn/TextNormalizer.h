// The library's front to the text normalisation C interface: spoken forms to
// written ones and back, the caller's replacement rules, and recognition
// results rewritten with their text normalised.
//
//     const auto& normalizer = velora::TextNormalizer::shared();
//     normalizer.normalizeSentence("the period lasted two weeks");
//     // "the period lasted 2 weeks": "period" is used as a noun here, so it
//     // stays a word instead of becoming "."
//
// No member throws for bad text: when the C library gives nothing (invalid
// UTF-8), the input comes back unchanged. A text holding a NUL byte is read
// only up to it. Every member may be called from any thread at once; the
// rules are process-wide, shared with every other user of the C interface.
//
// Before a sentence is normalised, the words that name punctuation or
// symbols ("period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash",
// "percent") are hidden behind private-use placeholders wherever the word
// class tagger reads them as a noun, verb, adjective or adverb and the text
// has at least two pieces, and put back as written afterwards. As soon as
// the text holds one of these words, it is sent with single spaces between
// its pieces (the sentence normaliser would collapse runs of spaces alike).
#pragma once

#include "velora/asr/parakeet/ASRResult.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

class TextNormalizer {
public:
    TextNormalizer() = default;

    // One instance for the whole process, made on first use.
    static const TextNormalizer& shared();

    // Spoken to written, the whole text as one expression.
    std::string normalize(std::string_view text) const;
    // Written to spoken, as one expression and within a sentence.
    std::string tnNormalize(std::string_view text) const;
    std::string tnNormalizeSentence(std::string_view text) const;
    // Spoken to written within a sentence, with the punctuation words used as
    // ordinary words kept; runs of at most 16 (or `maxSpanTokens`, 0 meaning
    // 16) tokens become one written form.
    std::string normalizeSentence(std::string_view text) const;
    std::string normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const;
    // The result with its text normalised as a sentence: the very same value
    // when nothing changes; otherwise without performance metrics (they
    // describe another text), every other field kept. Token timings still
    // describe the recognised tokens.
    ASRResult normalize(const ASRResult& result) const;

    // Replacement rules: `spoken` (any letter case) becomes `written`.
    void addRule(std::string_view spoken, std::string_view written) const;
    // True when a rule for `spoken` (any letter case) was removed.
    bool removeRule(std::string_view spoken) const;
    void clearRules() const;
    std::uint32_t ruleCount() const;

    // The C library's version; absent only if it gives none.
    std::optional<std::string> version() const;
    bool isNativeAvailable() const { return true; }
    bool isTnAvailable() const { return true; }
};

}  // namespace velora
