// Collapsing a word decoded twice at a chunk seam, in two letter cases.
#include <gtest/gtest.h>

#include "ChunkTestSupport.h"

namespace velora {
namespace {

using chunk_test::idsOf;
using chunk_test::tokens;

// The ids run from 1 to 11 in this order. 999 is left out of the vocabulary below on purpose, to
// stand for an id without text.
enum : int64_t { The = 1, the, THE, endStop, End, second, SECOND, re, that, comma, colon, unknown = 999 };

const ChunkProcessor::Vocabulary& seamVocabulary() {
    // This is the UTF-8 form of U+2581, which opens a new word. Pieces without it, here "re", the
    // comma and the colon, belong to the word before them.
    const std::string mark = "\xE2\x96\x81";
    static const ChunkProcessor::Vocabulary vocabulary{
        {The, mark + "The"},   {the, mark + "the"},   {THE, mark + "THE"},      {endStop, mark + "end."},
        {End, mark + "End"},   {second, mark + "2nd"}, {SECOND, mark + "2ND"},  {re, "re"},
        {that, mark + "that"}, {comma, ","},          {colon, ":"}};
    return vocabulary;
}

TEST(ChunkSeamWordTest, CollapsesNeighbouringCaseVariants) {
    struct Case {
        const char* name;
        std::vector<FrameToken> input;
        std::vector<int64_t> expected;
    };
    // Each input pair is a token id and its start frame. In the multi-piece row, The + re at frame
    // 0 and the + re at frame 5 are compared as whole words, so both pieces of the first one go.
    const Case cases[] = {
        {"lower case wins", tokens({{The, 0}, {the, 5}}), {the}},
        {"lower case first", tokens({{the, 0}, {The, 5}}), {the}},
        {"neither lower case: the first stays", tokens({{THE, 0}, {The, 5}}), {THE}},
        {"identical words stay", tokens({{the, 0}, {the, 5}}), {the, the}},
        {"different words stay", tokens({{that, 0}, {the, 5}}), {that, the}},
        {"25 frames apart collapse", tokens({{The, 0}, {the, 25}}), {the}},
        {"26 frames apart stay", tokens({{The, 0}, {the, 26}}), {The, the}},
        {"a sentence end protects", tokens({{endStop, 0}, {End, 5}}), {endStop, End}},
        {"a colon protects", tokens({{End, 0}, {colon, 1}, {endStop, 5}}), {End, colon, endStop}},
        {"a comma does not", tokens({{The, 0}, {comma, 1}, {the, 5}}), {the}},
        {"digits are never collapsed", tokens({{second, 0}, {SECOND, 5}}), {second, SECOND}},
        {"after a drop the earlier word compares", tokens({{The, 0}, {the, 5}, {THE, 10}}), {the}},
        {"multi-piece words go whole", tokens({{The, 0}, {re, 1}, {the, 5}, {re, 6}}), {the, re}},
        {"unknown ids ride with their word", tokens({{The, 0}, {unknown, 1}, {the, 5}}), {the}},
        {"one token", tokens({{The, 0}}), {The}},
    };
    // No audio is needed, since the collapse works on tokens and their text alone.
    const ChunkProcessor processor = chunk_test::processorOver({});
    for (const Case& c : cases) {
        EXPECT_EQ(idsOf(processor.collapseSeamWordDuplicates(c.input, seamVocabulary())), c.expected) << c.name;
    }
}

TEST(ChunkSeamWordTest, SurvivingTokensAreUntouched) {
    auto input = tokens({{The, 0}, {re, 1}, {the, 5}, {re, 6}, {that, 9}});
    // The changed values sit on tokens that survive, so the comparison below fails if a kept token
    // is rebuilt or merged with its dropped twin.
    input[2].confidence = 0.3f;
    input[3].duration = 4;
    const auto output = chunk_test::processorOver({}).collapseSeamWordDuplicates(input, seamVocabulary());
    // Entries 0 and 1 form the capitalised word and are dropped together. The rest must match in
    // all compared fields, not just in id.
    EXPECT_EQ(output, (std::vector<FrameToken>{input[2], input[3], input[4]}));
}

TEST(ChunkSeamWordTest, WindowFollowsTheOverlap) {
    // A 1 s overlap allows 13 frames between the two starts.
    const ChunkProcessor processor = chunk_test::processorOver({}, 1.0);
    // At 80 ms a frame, 1 s is 12.5 frames, which rounds up to 13. Frame 13 is therefore still
    // inside the window and frame 14 below is not.
    EXPECT_EQ(idsOf(processor.collapseSeamWordDuplicates(tokens({{The, 0}, {the, 13}}), seamVocabulary())),
              (std::vector<int64_t>{the}));
    EXPECT_EQ(idsOf(processor.collapseSeamWordDuplicates(tokens({{The, 0}, {the, 14}}), seamVocabulary())),
              (std::vector<int64_t>{The, the}));
}

TEST(ChunkSeamWordTest, WithoutAVocabularyNothingChanges) {
    const auto input = tokens({{The, 0}, {the, 5}});
    // The same pair collapses when the vocabulary is given. Without text there is no way to tell
    // that two ids are one word, so the input comes back as it was.
    EXPECT_EQ(chunk_test::processorOver({}).collapseSeamWordDuplicates(input, {}), input);
}

}  // namespace
}  // namespace velora
