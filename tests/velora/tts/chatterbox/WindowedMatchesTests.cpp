// Splitting a long text a window at a time gives exactly the pieces of one
// search over the whole text, for each tokenizer's splitting pattern, wherever
// the windows happen to end.
#include "velora/tts/chatterbox/WindowedMatches.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velora {
namespace {

using platform::text::RegularExpression;

// The splitting patterns of the NeuTTS default, the nano tokenizer (GPT-2's)
// and the multilingual Chatterbox tokenizer.
const std::vector<std::pair<const char*, const char*>> windowedPatterns{
    {"qwen", "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|"
             "\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"},
    {"gpt2", "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"},
    {"chatterbox", "[\\w]+|[^\\w\\s]+"},
};

// Fragments whose matches depend on what follows them: contractions, runs of
// spaces before a word or a line end, letters after punctuation, characters
// of several bytes and invalid sequences.
std::string windowedMixedText(std::size_t bytes, unsigned seed) {
    static const std::vector<std::string> fragments{
        "we're ", "it's", "'ll", " '", "    ", "\t\n", "\r\n\r\n", "  x", "hello", " world", "1234", "!?",
        "...", "\u00e9t\u00e9 ", "\u4e2d\u6587", "\xf0\x9f\x98\x80", "\xff", "\xe2\x82", "\xc3", "'", "s", "[e"};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < bytes) text += fragments[random() % fragments.size()];
    return text;
}

std::vector<std::string> windowedPieces(const RegularExpression& pattern, std::string_view text) {
    std::vector<std::string> pieces;
    WindowedMatches::forEach(pattern, text, [&](std::string_view piece) { pieces.emplace_back(piece); });
    return pieces;
}

std::vector<std::string> wholeTextPieces(const RegularExpression& pattern, std::string_view text) {
    std::vector<std::string> pieces;
    for (const auto& match : pattern.allMatches(text)) pieces.push_back(match.text());
    return pieces;
}

TEST(WindowedMatches, GivesThePiecesOfOneSearchOverTheWholeText) {
    const std::size_t window = WindowedMatches::windowBytes;
    const std::vector<std::pair<const char*, std::string>> texts{
        {"mixed", windowedMixedText(3 * window + 1234, 1)},
        {"mixed, other cuts", windowedMixedText(2 * window + 77, 2)},
        {"one word longer than two windows", "a b " + std::string(2 * window + 5, 'w') + " we're"},
        {"spaces across a window's end", std::string(window - 3, 'a') + std::string(40, ' ') + "b'll"},
        {"a contraction at a window's end", std::string(window - 2, 'a') + " we're" + std::string(100, ' ')},
        {"no ASCII for a whole window", "x" + std::string(window + 10, '\xff') + "y " + std::string(window, '\xc3')},
        {"short", "short text, it's"},
        {"empty", ""},
    };
    for (const auto& [patternName, patternText] : windowedPatterns) {
        const RegularExpression pattern(patternText);
        for (const auto& [name, text] : texts) {
            SCOPED_TRACE(std::string(patternName) + ": " + name);
            EXPECT_EQ(windowedPieces(pattern, text), wholeTextPieces(pattern, text));
        }
    }
}

}  // namespace
}  // namespace velora
