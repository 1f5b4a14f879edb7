// Joining the token lists of overlapping chunks.
#include <gtest/gtest.h>

#include "ChunkTestSupport.h"
#include "velora/asr/parakeet/SequenceMatcher.h"

namespace velora {
namespace {

using chunk_test::idsOf;
using chunk_test::tokens;

// Word pieces open words; 6, 7, 13 and 14 continue them.
const ChunkProcessor::Vocabulary& mergeVocabulary() {
    static const ChunkProcessor::Vocabulary vocabulary{
        {1, "\xE2\x96\x81the"}, {2, "\xE2\x96\x81" "cat"}, {3, "\xE2\x96\x81sat"}, {4, "\xE2\x96\x81on"},
        {5, "\xE2\x96\x81mat"}, {6, "s"},                  {7, "ing"},                {8, "."},
        {9, "\xE2\x96\x81The"}, {10, "\xE2\x96\x81" "dog"}, {11, "\xE2\x96\x81ran"},  {12, "\xE2\x96\x81" "far"},
        {13, "er"},             {14, "ly"},                {15, "\xE2\x96\x81" "big"}};
    return vocabulary;
}

struct MergeCase {
    const char* name;
    std::vector<FrameToken> left;
    std::vector<FrameToken> right;
    std::vector<int64_t> expected;                  // with word information and case variants
    std::optional<std::vector<int64_t>> withoutWords = std::nullopt;  // with no splice-safe set, when it differs
};

TEST(ChunkMergeTest, MergesOverlappingChunks) {
    const MergeCase cases[] = {
        {"empty left", {}, tokens({{1, 5}, {2, 8}}), {1, 2}},
        {"empty right", tokens({{1, 5}, {2, 8}}), {}, {1, 2}},
        {"right starts where left ends", tokens({{1, 7}, {2, 10}}), tokens({{2, 11}, {3, 14}}), {1, 2, 2, 3}},
        {"identical overlap",
         tokens({{1, 100}, {2, 103}, {3, 106}, {4, 109}, {5, 112}}),
         tokens({{3, 106}, {4, 109}, {5, 112}, {10, 115}, {11, 118}}),
         {1, 2, 3, 4, 5, 10, 11}},
        {"12 frames apart still match", tokens({{5, 90}, {2, 100}, {3, 103}}), tokens({{2, 88}, {3, 91}, {6, 94}}),
         {5, 2, 3, 6}},
        // No alignment: both chunks are cut at the midpoint, where nothing
        // of the right chunk remains.
        {"13 frames apart do not", tokens({{5, 90}, {2, 100}, {3, 103}}), tokens({{2, 87}, {3, 90}, {6, 93}}), {5}},
        // A run of 3 of 6 overlap tokens decides.
        {"half the overlap in one run",
         tokens({{10, 100}, {11, 103}, {12, 106}, {2, 109}, {3, 112}, {4, 115}}),
         tokens({{2, 109}, {3, 112}, {4, 115}, {5, 118}}),
         {10, 11, 12, 2, 3, 4, 5}},
        // Runs of 2 of 6: the subsequence 10, 12, 2 aligns, and the right
        // chunk's two tokens fill the stretch where the left has one.
        {"fuller right stretch",
         tokens({{10, 100}, {11, 103}, {12, 106}, {2, 109}, {3, 112}, {4, 115}}),
         tokens({{10, 100}, {13, 101}, {14, 102}, {12, 106}, {2, 109}, {5, 118}}),
         {10, 13, 14, 12, 2, 5}},
        {"equal stretches keep the left",
         tokens({{10, 100}, {11, 102}, {15, 104}, {12, 106}, {2, 109}, {3, 112}}),
         tokens({{10, 100}, {13, 101}, {14, 103}, {12, 106}, {2, 109}, {5, 118}}),
         {10, 11, 15, 12, 2, 5}},
        // The left chunk ends on ▁the and the right chunk says it again
        // 9 frames later: the right chunk's words in between stay.
        {"a recurring word does not swallow the words before it",
         tokens({{10, 100}, {11, 103}, {12, 106}, {1, 124}}),
         tokens({{1, 124}, {2, 127}, {3, 130}, {1, 133}, {4, 136}}),
         {10, 11, 12, 1, 2, 3, 1, 4}},
        {"nor in another case",
         tokens({{10, 100}, {11, 103}, {12, 106}, {1, 124}}),
         tokens({{1, 124}, {2, 127}, {3, 130}, {9, 133}, {4, 136}}),
         {10, 11, 12, 1, 2, 3, 9, 4}},
        // The right chunk continues the word of the last match: that word
        // comes whole from the right chunk ("ranings" rather than "faring").
        {"seam word from the right",
         tokens({{4, 90}, {12, 94}, {7, 97}}),
         tokens({{1, 90}, {11, 94}, {7, 97}, {6, 99}, {3, 102}}),
         {4, 11, 7, 6, 3},
         std::vector<int64_t>{4, 12, 7, 6, 3}},
        // No word start in the right chunk before the seam: the left word is
        // completed and the right chunk's loose pieces are skipped.
        {"seam word from the left",
         tokens({{4, 90}, {12, 94}, {7, 97}, {6, 99}, {2, 101}}),
         tokens({{7, 97}, {6, 99}, {7, 101}, {3, 104}}),
         {4, 12, 7, 6, 3},
         std::vector<int64_t>{4, 12, 7, 6, 7, 3}},
        // Midpoint cuts move to word starts: the left keeps its straddling
        // word, the right resumes at its next word.
        {"midpoint at word starts",
         tokens({{1, 100}, {2, 104}, {6, 108}, {3, 110}, {7, 112}}),
         tokens({{10, 106}, {13, 108}, {14, 111}, {11, 113}}),
         {1, 2, 6, 11},
         std::vector<int64_t>{1, 2, 6, 14, 11}},
        {"midpoint without a left word start",
         tokens({{1, 100}, {2, 104}, {6, 108}, {7, 110}}),
         tokens({{10, 106}, {13, 108}, {14, 111}, {11, 113}}),
         {1, 2, 6, 7, 11},
         std::vector<int64_t>{1, 2, 6, 14, 11}},
        {"midpoint without a right word start",
         tokens({{1, 100}, {2, 104}, {6, 108}, {7, 110}}),
         tokens({{10, 106}, {13, 108}, {14, 111}}),
         {1, 2, 6, 7, 14},
         std::vector<int64_t>{1, 2, 6, 14}},
    };
    const ChunkProcessor processor = chunk_test::processorOver({});
    const auto safeIds = ChunkProcessor::spliceSafeTokenIds(mergeVocabulary());
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(mergeVocabulary());
    for (const MergeCase& c : cases) {
        EXPECT_EQ(idsOf(processor.mergeChunks(c.left, c.right, safeIds, caseVariants)), c.expected) << c.name;
        EXPECT_EQ(idsOf(processor.mergeChunks(c.left, c.right, std::nullopt, caseVariants)),
                  c.withoutWords.value_or(c.expected))
            << c.name << " without word information";
    }
}

TEST(ChunkMergeTest, MatchedTokensComeFromTheLeftChunk) {
    const ChunkProcessor processor = chunk_test::processorOver({});
    const auto safeIds = ChunkProcessor::spliceSafeTokenIds(mergeVocabulary());
    std::vector<FrameToken> left = tokens({{10, 100}, {2, 103}, {3, 106}});
    std::vector<FrameToken> right = tokens({{10, 101}, {2, 104}, {3, 106}, {4, 109}});
    for (FrameToken& token : right) token.confidence = 0.5f;
    const auto merged = processor.mergeChunks(left, right, safeIds, std::nullopt);
    ASSERT_EQ(idsOf(merged), (std::vector<int64_t>{10, 2, 3, 4}));
    EXPECT_EQ(merged[0], left[0]);
    EXPECT_EQ(merged[1], left[1]);
    EXPECT_EQ(merged[3], right[3]);
}

TEST(ChunkMergeTest, CaseVariantsAlignAndTheLeftFormStays) {
    // ▁The (9) in the left chunk, ▁the (1) in the right.
    const ChunkProcessor processor = chunk_test::processorOver({});
    const auto safeIds = ChunkProcessor::spliceSafeTokenIds(mergeVocabulary());
    const auto left = tokens({{5, 90}, {9, 100}, {3, 103}});
    const auto right = tokens({{5, 90}, {1, 100}, {3, 103}});
    EXPECT_EQ(idsOf(processor.mergeChunks(left, right, safeIds, ChunkProcessor::caseVariantCanonicalIds(mergeVocabulary()))),
              (std::vector<int64_t>{5, 9, 3}));
    // Without the map only ▁mat aligns and the right chunk's text follows it.
    EXPECT_EQ(idsOf(processor.mergeChunks(left, right, safeIds, std::nullopt)), (std::vector<int64_t>{5, 1, 3}));
}

TEST(ChunkMergeTest, SpliceSafeIdsAreWordStartsAndPunctuation) {
    const ChunkProcessor::Vocabulary vocabulary{
        {1, "\xE2\x96\x81" "a"}, {2, "b"}, {3, ","}, {4, ""}, {5, " c"}, {6, "\xE2\x80\x94"}, {7, "+"}, {8, "a,"}};
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds(vocabulary), (std::unordered_set<int64_t>{1, 3, 5, 6, 7}));
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::spliceSafeTokenIds({{2, "b"}}), std::unordered_set<int64_t>{});
}

TEST(ChunkMergeTest, CaseVariantsMapToTheLowerCaseMember) {
    const std::string mark = "\xE2\x96\x81";
    ChunkProcessor::Vocabulary vocabulary{{7, mark + "The"}, {3, mark + "THE"}, {4, mark + "cat"}};
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(vocabulary), (std::unordered_map<int64_t, int64_t>{{7, 3}, {3, 3}}));
    vocabulary[9] = mark + "the";
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds(vocabulary),
              (std::unordered_map<int64_t, int64_t>{{7, 9}, {3, 9}, {9, 9}}));
    // Letter case beyond ASCII.
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{1, "\xC3\x89T\xC3\x89"}, {2, "\xC3\xA9t\xC3\xA9"}}),
              (std::unordered_map<int64_t, int64_t>{{1, 2}, {2, 2}}));
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({{4, mark + "cat"}}), std::nullopt);
    EXPECT_EQ(ChunkProcessor::caseVariantCanonicalIds({}), std::nullopt);
}

TEST(ChunkMergeTest, TimestampsNeverGoBack) {
    auto list = tokens({{1, 5}, {2, 3}, {3, 4}, {4, 8}});
    list[1].confidence = 0.25f;
    const auto adjusted = ChunkProcessor::enforceMonotonicTimestamps(list);
    ASSERT_EQ(adjusted.size(), 4u);
    EXPECT_EQ(adjusted[0].timestamp, 5);
    EXPECT_EQ(adjusted[1].timestamp, 5);
    EXPECT_EQ(adjusted[2].timestamp, 5);
    EXPECT_EQ(adjusted[3].timestamp, 8);
    EXPECT_EQ(idsOf(adjusted), idsOf(list));
    EXPECT_EQ(adjusted[1].confidence, 0.25f);
}

TEST(ChunkMergeTest, LongestCommonSubsequenceWalksBackPreferringTheRightSequence) {
    const auto equal = [](char a, char b) { return a == b; };
    using Matches = std::vector<SequenceMatch>;
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(std::vector<char>{'a', 'x', 'b', 'c'},
                                                            std::vector<char>{'a', 'b', 'y', 'c'}, equal),
              (Matches{{0, 0, 1}, {2, 1, 1}, {3, 3, 1}}));
    // Two equally long answers: ties step back in the right sequence.
    EXPECT_EQ(SequenceMatcher::findLongestCommonSubsequence(std::vector<char>{'a', 'b'}, std::vector<char>{'b', 'a'}, equal),
              (Matches{{1, 0, 1}}));
    EXPECT_TRUE(SequenceMatcher::findLongestCommonSubsequence(std::vector<char>{}, std::vector<char>{'a'}, equal).empty());
}

}  // namespace
}  // namespace velora
