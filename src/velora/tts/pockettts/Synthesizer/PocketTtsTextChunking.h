// The text front end of PocketTTS: normalising a piece of text for the model,
// splitting sentences (with English and French abbreviation lists), and
// packing sentences into chunks that fit a token limit and, with a voice's
// cache position, the 512-position key-value cache together with the frames
// they will generate. Pure functions; none fails.
//
//   auto chunks = PocketTtsSynthesizer::chunkTextWithMetadata(text, tokenizer, 311, 50, 126, language);
//   auto [normalised, framesAfterEos] = PocketTtsSynthesizer::normalizeText(chunks[0].text, false, language);
#pragma once

#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora::PocketTtsSynthesizer {

struct TextChunk {
    std::string text;  // before normalisation
    // Continues a sentence an earlier chunk began: normalised without sentence-end treatment.
    bool isMidSentence = false;

    bool operator==(const TextChunk&) const = default;
};

// Lower-case words whose full stop does not end a sentence: for every
// language but french24L, and for french24L.
const std::set<std::string, std::less<>>& abbreviations();
const std::set<std::string, std::less<>>& frenchAbbreviations();

// The text the model reads and the frames to keep generating after the end
// of speech: straight quotes, single spaces, no trailing clause mark, a
// capital first letter, a closing full stop, and 8 spaces of padding (3
// frames) for texts of at most 4 words; 1 frame otherwise. A mid-sentence
// chunk is only cleaned.
std::pair<std::string, int> normalizeText(std::string_view text, bool isMidSentence, PocketTtsLanguage language);
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language);
// Clauses ending at ",", ";" or ":", the mark kept ("1,000" is not split).
std::vector<std::string> splitAtClauseBoundaries(std::string_view text);
std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                               PocketTtsLanguage language);
std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<std::int64_t> voiceCachePosition,
                                                PocketTtsLanguage language);
std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<std::int64_t> voiceCachePosition,
                                             PocketTtsLanguage language);

}  // namespace velora::PocketTtsSynthesizer
