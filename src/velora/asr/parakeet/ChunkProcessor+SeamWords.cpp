// Collapsing a word that two neighbouring chunks both decoded, differing only
// in letter case, into one.
#include <cmath>
#include <limits>

#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/asr/parakeet/PieceText.h"

namespace velora {

namespace {

// Groups tokens into words, then walks them in order and compares each with the last word still
// kept. Two neighbours whose text differs only in letter case, and which start within the chunk
// overlap of each other, are reduced to one. The comparison uses the trimmed core, but tokens are
// kept or dropped by whole word, so attached punctuation goes with its word.
struct Word {
    std::vector<FrameToken> tokens;
    std::string core;  // the text without surrounding punctuation and spaces
    int64_t startTimestamp = 0;
    bool endsSentence = false;
};

// An id without a piece gives nullptr; such a token stays with the current word and adds no text.
const std::string* seamWordsPieceOf(const ChunkProcessor::Vocabulary& vocabulary, int64_t token) {
    if (token < std::numeric_limits<int>::min() || token > std::numeric_limits<int>::max()) return nullptr;
    const auto found = vocabulary.find(static_cast<int>(token));
    return found == vocabulary.end() ? nullptr : &found->second;
}

// Works on Unicode scalars, so a multi-byte mark is trimmed whole. Only the edges are trimmed, and
// text made of punctuation alone gives an empty core.
std::string coreOf(const std::string& text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    auto trimmed = [](char32_t scalar) { return PieceText::isPunctuation(scalar) || PieceText::isHorizontalSpace(scalar); };
    size_t begin = 0;
    size_t end = scalars.size();
    while (begin < end && trimmed(scalars[begin])) ++begin;
    while (end > begin && trimmed(scalars[end - 1])) --end;
    return platform::text::utf8FromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

bool endsSentence(const std::string& text) {
    if (text.empty()) return false;
    const char last = text.back();
    // Comparing one byte is enough, since these marks are ASCII and never occur inside a
    // multi-byte UTF-8 sequence.
    return last == '.' || last == '?' || last == '!' || last == ':';
}

// Every token lands in exactly one word, in input order, so joining all words gives the input
// back.
std::vector<Word> groupIntoWords(const std::vector<FrameToken>& tokens, const ChunkProcessor::Vocabulary& vocabulary) {
    std::vector<Word> words;
    std::vector<std::string> texts;
    for (const FrameToken& token : tokens) {
        const std::string* piece = seamWordsPieceOf(vocabulary, token.token);
        // The first token opens a word even when its piece is a continuation, so back() is valid
        // below.
        const bool opensWord = words.empty() || (piece && PieceText::beginsWord(*piece));
        if (opensWord) {
            words.push_back({{}, {}, token.timestamp, false});
            texts.emplace_back();
        }
        words.back().tokens.push_back(token);
        if (piece) texts.back() += PieceText::withoutWordStart(*piece);
    }
    // Done after all pieces are joined, because a later piece such as a full stop decides
    // endsSentence.
    for (size_t i = 0; i < words.size(); ++i) {
        words[i].core = coreOf(texts[i]);
        words[i].endsSentence = endsSentence(texts[i]);
    }
    return words;
}

bool startsWithLetter(const std::string& text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    return !scalars.empty() && PieceText::isLetter(scalars.front());
}

}  // namespace

std::vector<FrameToken> ChunkProcessor::collapseSeamWordDuplicates(const std::vector<FrameToken>& tokens,
                                                                   const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) return tokens;
    // Rounded to the nearest frame: an overlap of 2.0 s gives 25.
    const int64_t maxGapFrames = std::llround(overlapSeconds_ / 0.08);
    const std::vector<Word> words = groupIntoWords(tokens, vocabulary);
    std::vector<bool> keep(words.size(), true);

    // Index of the last word kept so far, not simply the one before current.
    std::optional<size_t> previous;
    for (size_t current = 0; current < words.size(); ++current) {
        if (!previous) {
            previous = current;
            continue;
        }
        const Word& before = words[*previous];
        const Word& word = words[current];
        const std::string lowerCore = PieceText::lowercased(word.core);
        // Words with identical case are left alone, so "very very" survives. A sentence end before
        // the word also blocks the match, as in "stop. Stop".
        const bool isDuplicate = !word.core.empty() && !before.core.empty() && word.core != before.core &&
                                 lowerCore == PieceText::lowercased(before.core) && startsWithLetter(word.core) &&
                                 !before.endsSentence && word.startTimestamp - before.startTimestamp <= maxGapFrames;
        if (!isDuplicate) {
            previous = current;
            continue;
        }
        // One word decoded twice: keep the lower-case form, else the first.
        const bool keepCurrent = lowerCore == word.core && PieceText::lowercased(before.core) != before.core;
        // "The the" keeps the second word and "the The" the first; "THE The" has no lower-case
        // form, so the first stays.
        if (keepCurrent) {
            keep[*previous] = false;
            previous = current;
        } else {
            // previous stays where it is, so the next word is compared with the survivor.
            keep[current] = false;
        }
    }

    std::vector<FrameToken> kept;
    for (size_t i = 0; i < words.size(); ++i) {
        if (keep[i]) kept.insert(kept.end(), words[i].tokens.begin(), words[i].tokens.end());
    }
    return kept;
}

}  // namespace velora
