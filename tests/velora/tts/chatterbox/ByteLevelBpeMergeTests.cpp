// The merge of one word against a plain reading of the rule (lowest rank
// first, the leftmost pair on equal ranks, until no adjacent pair has a
// rank), on random words and merge tables, short and long.
#include "velora/tts/chatterbox/ByteLevelBpe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velora {
namespace {

std::vector<std::string> plainMerge(std::vector<std::string> symbols, const ByteLevelBpe::MergeRanks& ranks) {
    while (symbols.size() > 1) {
        std::size_t best = symbols.size();
        std::int64_t bestRank = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto found = ranks.find(symbols[i] + " " + symbols[i + 1]);
            if (found != ranks.end() && (best == symbols.size() || found->second < bestRank)) {
                best = i;
                bestRank = found->second;
            }
        }
        if (best == symbols.size()) break;
        symbols[best] += symbols[best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return symbols;
}

std::vector<std::string> mergedSymbols(std::string_view word, const ByteLevelBpe::MergeRanks& ranks) {
    std::vector<std::string> symbols;
    ByteLevelBpe::mergeScalars(word, ranks, [&](std::string_view symbol) { symbols.emplace_back(symbol); });
    return symbols;
}

std::vector<std::string> scalarsOf(std::string_view word) {
    std::vector<std::string> scalars;
    for (std::size_t i = 0; i < word.size();) {
        std::size_t next = i + 1;
        while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) ++next;
        scalars.emplace_back(word.substr(i, next - i));
        i = next;
    }
    return scalars;
}

// Merges among the pieces of a small alphabet, in a random order, so that
// chains, overlaps and pairs whose parts came late all occur.
ByteLevelBpe::MergeRanks randomRanks(std::mt19937& random, const std::vector<std::string>& alphabet) {
    std::vector<std::string> pieces = alphabet;
    ByteLevelBpe::MergeRanks ranks;
    for (std::int64_t rank = 0; rank < 24; ++rank) {
        const std::string& left = pieces[random() % pieces.size()];
        const std::string& right = pieces[random() % pieces.size()];
        // Some ranks come in out of order: a merge may rank before those that make its parts.
        ranks.emplace(left + " " + right, random() % 4 == 0 ? 100 - rank : rank);
        pieces.push_back(left + right);
    }
    return ranks;
}

TEST(ByteLevelBpeMerge, MatchesThePlainRuleOnRandomWords) {
    std::mt19937 random(5);
    const std::vector<std::string> alphabet{"a", "b", "\u00e9", "\u4e00"};
    for (int table = 0; table < 40; ++table) {
        const auto ranks = randomRanks(random, alphabet);
        for (int length : {0, 1, 2, 3, 7, 30, 200}) {
            std::string word;
            for (int i = 0; i < length; ++i) word += alphabet[random() % alphabet.size()];
            SCOPED_TRACE(word);
            EXPECT_EQ(mergedSymbols(word, ranks), plainMerge(scalarsOf(word), ranks));
        }
    }
}

TEST(ByteLevelBpeMerge, ALongWordMergesAsAShortOneWould) {
    const ByteLevelBpe::MergeRanks ranks{{"l l", 0}, {"ll ll", 1}, {"llll llll", 2}, {"x l", 3}};
    const std::string word = "x" + std::string(3001, 'l');
    EXPECT_EQ(mergedSymbols(word, ranks), plainMerge(scalarsOf(word), ranks));
    // Without merges every scalar stands alone, a stray continuation byte with the one before it.
    EXPECT_EQ(mergedSymbols("a\u00e9\x80z", {}), (std::vector<std::string>{"a", "\u00e9\x80", "z"}));
    EXPECT_EQ(mergedSymbols("\x80" "a", {{"a b", 0}}), (std::vector<std::string>{"\x80", "a"}));
}

// A byte-level word merges as its mapped characters do, without the copy.
TEST(ByteLevelBpeMerge, BytesMergeAsTheirCharacters) {
    std::mt19937 random(9);
    const auto& chars = ByteLevelBpe::bytesToUnicode();
    const std::vector<std::string> alphabet{chars['a'], chars[' '], chars[0xC3], chars[0xA9], chars[0xFF]};
    const std::string bytes = std::string("a \xc3\xa9\xff");
    for (int table = 0; table < 40; ++table) {
        const auto ranks = randomRanks(random, alphabet);
        for (int length : {0, 1, 2, 9, 120}) {
            std::string piece;
            for (int i = 0; i < length; ++i) piece += bytes[random() % bytes.size()];
            std::vector<std::string> merged;
            ByteLevelBpe::mergeBytes(piece, ranks, [&](std::string_view symbol) { merged.emplace_back(symbol); });
            EXPECT_EQ(merged, mergedSymbols(ByteLevelBpe::mappedBytes(piece), ranks));
            EXPECT_EQ(merged, plainMerge(ByteLevelBpe::mapBytes(piece), ranks));
        }
    }
}

}  // namespace
}  // namespace velora
