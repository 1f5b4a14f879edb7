// The word rules behind window seams, the reconciliation of a word cut at a
// seam, and the removal of tokens a new window repeats from the previous one.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "AsrManagerTestSupport.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/SequenceMatcher.h"
#include "velora/shared/CapturingLogSink.h"

namespace velora {
namespace {

using asr_manager_test::makeConfig;
using asr_manager_test::mark;
using Pieces = std::vector<std::string>;

// A piece without this mark continues the word before it, so {w("he"), "l"} spells the single word
// "hel". A plain leading space opens a word too, as " c" and " word" show in the tables below.
std::string w(const std::string& text) { return mark + text; }  // a word-initial piece

// The result is a piece index, not a count. A mark at index 0 gives nullopt, as do an empty list
// and a list without marks, because nothing would stand before such a word. With {w("the"),
// w("cat"), "s"} the last mark is at 1, and the trailing "s" belongs to that word.
TEST(WordRulesTest, TheTrailingWordStartsAtTheLastWordMarkButNeverAtZero) {
    struct Case {
        Pieces pieces;
        std::optional<int64_t> start;
    };
    const Case cases[] = {
        {{w("the"), w("cat"), "s"}, 1}, {{w("cats")}, std::nullopt}, {{"ca", "ts"}, std::nullopt},
        {{}, std::nullopt},             {{w("a"), "b", " c"}, 2},    {{"x", w("y"), "z"}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(AsrManager::trailingWordStartIndex(c.pieces), c.start);
}

// The pieces are joined first and trimmed at the outer ends only, so the inner apostrophe of
// "don't" survives while the closing comma goes. Several words keep one space between them, and a
// list of mere marks and punctuation yields an empty core.
TEST(WordRulesTest, WordCoresAreLowerCaseWithoutOuterPunctuation) {
    struct Case {
        Pieces pieces;
        std::string core;
    };
    // The byte strings are split into two literals because C is a hexadecimal digit: written in
    // one piece, the escape would swallow the letter after it. The accented case shows that
    // lowering goes beyond ASCII.
    const Case cases[] = {
        {{w("Don"), "\xE2\x80\x99", "t", ","}, "don't"},  // a curly apostrophe becomes a straight one
        {{w("Hello,")}, "hello"},
        {{w("\xC3\x89" "COLE")}, "\xC3\xA9" "cole"},  // ÉCOLE
        {{w("("), "quoted", ")"}, "quoted"},
        {{w(""), "."}, ""},
        {{w("a"), w("b")}, "a b"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(AsrManager::wordCore(c.pieces), c.core);
}

// A marked hyphen or apostrophe is judged by the piece after it. It starts a word when an
// unmarked, non-punctuation piece follows, as in "-based" or "'s", but not when the next piece is
// marked, is punctuation or does not exist. An unmarked piece never starts a word here, even at
// index 0.
TEST(WordRulesTest, PiecesStartWordsUnlessTheyAreBarePunctuation) {
    struct Case {
        Pieces pieces;
        int64_t index;
        bool starts;
    };
    const Case cases[] = {
        {{w("-"), "based"}, 0, true},    {{w("-"), w("based")}, 0, false}, {{w(",")}, 0, false},
        {{w("'"), "s"}, 0, true},        {{w("\xE2\x80\x99"), "s"}, 0, true}, {{w("-")}, 0, false},
        {{w("-"), ","}, 0, false},       {{"word"}, 0, false},             {{w("word")}, 0, true},
        {{" word"}, 0, true},            {{w("..."), "x"}, 0, false},      {{"x", w("y")}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces[static_cast<size_t>(c.index)]);
        EXPECT_EQ(AsrManager::startsWordPiece(c.pieces, c.index), c.starts);
    }
    // The mark and surrounding spaces are taken off before the test. A lone mark then has nothing
    // left and does not count as punctuation, and a single letter, as in "a.", is enough to
    // disqualify a piece.
    EXPECT_TRUE(AsrManager::isPunctuationPiece(w(",")));
    EXPECT_TRUE(AsrManager::isPunctuationPiece("..."));
    EXPECT_TRUE(AsrManager::isPunctuationPiece(w(" \xE2\x80\x99 ")));
    EXPECT_FALSE(AsrManager::isPunctuationPiece(w("")));
    EXPECT_FALSE(AsrManager::isPunctuationPiece("a."));
    EXPECT_FALSE(AsrManager::isPunctuationPiece("+"));  // a symbol, not punctuation
}

// The end is exclusive. A hyphen or apostrophe is taken in only when an unmarked continuation
// follows it: "rock", "'", "n", "," ends at 3, before the comma. A full stop ends the word even
// with "b" behind it, while an empty piece is passed through.
TEST(WordRulesTest, AWordExtendsOverContinuationsButNotTrailingPunctuation) {
    struct Case {
        Pieces pieces;
        int64_t start;
        int64_t end;
    };
    const Case cases[] = {
        {{w("rock"), "'", "n", ","}, 0, 3},
        {{w("well"), "-", "known", w("x")}, 0, 3},
        {{w("a")}, 0, 1},
        {{w("a"), ".", "b"}, 0, 1},
        {{w("a"), "", "b"}, 0, 3},
        {{w("a"), "-", w("b")}, 0, 1},
        {{w("a"), "s", w("b"), "c"}, 2, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(AsrManager::wordExtent(c.pieces, c.start), c.end);
}

TEST(WordRulesTest, WordsAndFirstWordsFollowTheSameRules) {
    using Word = AsrManager::Word;
    // A word takes the frame of its first piece, so "he" at 100 and "l" at 103 become "hel" at
    // 100. The last argument limits how many pieces are read.
    const Pieces pieces{w("so"), w("he"), "l"};
    EXPECT_EQ(AsrManager::words(pieces, {90, 100, 103}, 1), (std::vector<Word>{{"so", 90}}));
    EXPECT_EQ(AsrManager::words(pieces, {90, 100, 103}, 3), (std::vector<Word>{{"so", 90}, {"hel", 100}}));
    // Two frames for three pieces cut the reading short at the second piece, and the limit of 9
    // reaches past both lists without harm. The "l" has no frame and is left out, which gives "he"
    // rather than "hel".
    EXPECT_EQ(AsrManager::words(pieces, {90, 100}, 9), (std::vector<Word>{{"so", 90}, {"he", 100}}));
    EXPECT_EQ(AsrManager::words({".", w("Hi"), "!"}, {1, 2, 3}, 3), (std::vector<Word>{{"hi", 2}}));

    // Pieces ahead of the first word start are skipped, since they continue a word that began
    // earlier. The first word then stops before the next marked piece.
    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{"s", w("cat"), "s", w("x")}), (Pieces{w("cat"), "s"}));
    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{".", ","}), Pieces{});
}

// ---- Seam reconciliation ------------------------------------------------------------

struct SeamCase {
    const char* name;
    std::vector<int64_t> previousTokens;
    std::vector<int64_t> previousFrames;
    Pieces previousPieces;
    // Index into the previous lists where the possibly cut word begins. Zero, or a value equal to
    // the token count, leaves nothing to reconcile.
    int64_t trailingWordStart;
    std::vector<int64_t> currentTokens;
    std::vector<int64_t> currentFrames;
    Pieces currentPieces;
    Pieces suppressedPieces;
    std::vector<int64_t> suppressedFrames;
    // The first number is how many tokens to drop from the end of the previous window, the second
    // how many to skip at the start of the current one. {2, 1} therefore removes two old tokens
    // and one new one.
    AsrManager::SeamReconciliation expected;
};

// The anchor is the frame of the trailing word, 100 in most rows. In the first row "hel" occupies
// two tokens and the new window has "hello" at 99 with more beyond frame 103, so both old tokens
// go: {2, 0}. Without anything past 103 the old word stays. In the two rows with a suppressed
// "cat", the new one lies 6 or 4 frames after the kept one, on either side of the 5 passed to the
// call.
TEST(WindowSeamTest, TheWordCutAtASeamAppearsOnce) {
    // Ids: so 1, he 2, l 3, hello 4, world 5, the 6, cat 7, sat 8, lo 9.
    const SeamCase cases[] = {
        {"a cut word decoded whole in the new window replaces the fragment",
         {1, 2, 3}, {90, 100, 103}, {w("so"), w("he"), "l"}, 1,
         {4, 5}, {99, 110}, {w("hello"), w("world")}, {}, {}, {2, 0}},
        {"the same word decoded again near the anchor is skipped",
         {6, 7}, {92, 100}, {w("the"), w("cat")}, 1,
         {7, 8}, {106, 112}, {w("cat"), w("sat")}, {}, {}, {0, 1}},
        {"a suppressed copy of the word means the new one is not a repeat",
         {6, 7}, {92, 100}, {w("the"), w("cat")}, 1,
         {7, 8}, {106, 112}, {w("cat"), w("sat")}, {w("cat")}, {95}, {0, 0}},
        {"the final sweep still skips a token repeating a kept one at its frame",
         {6, 7}, {92, 100}, {w("the"), w("cat")}, 1,
         {7, 8}, {104, 112}, {w("cat"), w("sat")}, {w("cat")}, {95}, {0, 1}},
        {"nothing beyond the previous end: the previous word is never dropped",
         {1, 2, 3}, {90, 100, 103}, {w("so"), w("he"), "l"}, 1,
         {4}, {99}, {w("hello")}, {}, {}, {0, 0}},
        {"a fragment at or after the anchor keeps the previous word and is skipped",
         {1, 2, 3}, {90, 100, 103}, {w("so"), w("he"), "l"}, 1,
         {9, 5}, {104, 110}, {"lo", w("world")}, {}, {}, {0, 1}},
        {"repeated earlier words are passed over before the cut word",
         {6, 7, 2, 3}, {80, 90, 100, 103}, {w("the"), w("cat"), w("he"), "l"}, 2,
         {7, 4, 5}, {91, 99, 110}, {w("cat"), w("hello"), w("world")}, {}, {}, {2, 1}},
        {"no trailing word start: nothing to reconcile",
         {1, 2}, {90, 100}, {w("so"), w("he")}, 0,
         {4}, {120}, {w("hello")}, {}, {}, {0, 0}},
        {"a frame list of another length: nothing to reconcile",
         {1, 2, 3}, {90, 100}, {w("so"), w("he"), "l"}, 1,
         {4}, {120}, {w("hello")}, {}, {}, {0, 0}},
        {"an empty window: nothing to reconcile",
         {1, 2, 3}, {90, 100, 103}, {w("so"), w("he"), "l"}, 1,
         {}, {}, {}, {}, {}, {0, 0}},
    };
    for (const SeamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The current pieces come before the previous ones, the reverse of the token and frame
        // arguments. Both have the same type, so the compiler would not notice a swap.
        EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(c.previousTokens, c.previousFrames, c.trailingWordStart,
                                                       c.currentTokens, c.currentFrames, c.currentPieces,
                                                       c.previousPieces, c.suppressedPieces, c.suppressedFrames, 5, 10),
                  c.expected);
    }
}

// Start 2 with two previous tokens points one past the last, so there is no trailing word to drop.
// "hello" at 120 must be kept as well.
TEST(WindowSeamTest, AStartAtTheEndOfThePreviousTokensReconcilesNothing) {
    EXPECT_EQ(AsrManager::reconcileFinalWindowSeam({1, 2}, {90, 100}, 2, {4}, {120}, {w("hello")},
                                                   {w("so"), w("he")}, {}, {}, 5, 10),
              AsrManager::SeamReconciliation{});
}

// ---- Overlap removal --------------------------------------------------------------------

struct OverlapCase {
    const char* name;
    std::vector<int64_t> previous;
    std::vector<int64_t> current;
    // An absent list and a list of the wrong length both switch the time check off, leaving the
    // ids alone to decide. In the rows below, {} in this place means absent, not an empty list.
    std::optional<std::vector<int64_t>> previousFrames;
    std::optional<std::vector<int64_t>> currentFrames;
    int64_t tolerance;
    std::vector<int64_t> left;
    // Counts everything cut from the front, including stray tokens ahead of the run: {1, 6, 7, 8}
    // loses 3 although only 6 and 7 repeat.
    int64_t removed;
};

// The filler ids start at 200 so that none equals an id of the run. The run 50, 51, 52 starts
// exactly at the given position, and the 9 behind it is what should remain.
std::vector<int64_t> withRunAt(int64_t position) {
    std::vector<int64_t> tokens;
    for (int64_t i = 0; i < position; ++i) tokens.push_back(200 + i);
    for (int64_t id : {50, 51, 52, 9}) tokens.push_back(id);
    return tokens;
}

// An ordinary repeat needs at least two tokens. Frames are compared pair by pair: 20 against 50 is
// 30 apart and fails at tolerance 25, while 20 against 40 passes at 30. In the row with tolerance
// 0, the leading mark must take its frame 12 along, or 6 would be compared at 12 instead of 10.
TEST(OverlapRemovalTest, TokensRepeatingTheEndOfThePreviousWindowAreCut) {
    // This id is handed over as the punctuation set, which is what allows a single repeat to be
    // cut. {5, 6} followed by {6, 9} loses nothing because 6 is not in it.
    constexpr int64_t period = 7883;
    const OverlapCase cases[] = {
        {"an exact suffix-prefix overlap", {5, 6, 7}, {6, 7, 8}, {}, {}, 25, {8}, 2},
        {"a repeated run after a stray token", {5, 6, 7}, {1, 6, 7, 8}, {}, {}, 25, {8}, 3},
        {"a closing mark decoded again", {5, period}, {period, 9}, {}, {}, 25, {9}, 1},
        {"a single repeated token stays", {5, 6}, {6, 9}, {}, {}, 25, {6, 9}, 0},
        {"frames too far apart do not match", {5, 6, 7}, {6, 7, 8}, std::vector<int64_t>{10, 20, 30},
         std::vector<int64_t>{50, 60, 70}, 25, {6, 7, 8}, 0},
        {"frames within the tolerance match", {5, 6, 7}, {6, 7, 8}, std::vector<int64_t>{10, 20, 30},
         std::vector<int64_t>{40, 50, 60}, 30, {8}, 2},
        {"a side without frames matches at any time", {5, 6, 7}, {6, 7, 8}, std::vector<int64_t>{10, 20, 30},
         std::nullopt, 25, {8}, 2},
        {"frames of another count are ignored", {5, 6, 7}, {6, 7, 8}, std::vector<int64_t>{10, 20},
         std::vector<int64_t>{50, 60, 70}, 25, {8}, 2},
        {"the mark's frame leaves with it", {6, 7, period}, {period, 6, 7, 9}, std::vector<int64_t>{10, 11, 12},
         std::vector<int64_t>{12, 10, 11, 20}, 0, {9}, 3},
        {"a run starting at position 19 is found", {50, 51, 52}, withRunAt(19), {}, {}, 25, {9}, 22},
        {"a run starting at position 20 is not", {50, 51, 52}, withRunAt(20), {}, {}, 25, withRunAt(20), 0},
        {"nothing before", {}, {6, 7}, {}, {}, 25, {6, 7}, 0},
        {"nothing now", {6, 7}, {}, {}, {}, 25, {}, 0},
    };
    auto models = std::make_unique<scripted_parakeet::ScriptedParakeetModels>(
        AsrModelVersion::ultra, std::vector<scripted_parakeet::ScriptedToken>{},
        scripted_parakeet::ScriptedParakeetModels::Vocabulary{});
    auto manager = AsrManager::create(makeConfig(), models->modelSet());
    for (const OverlapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = manager->removeDuplicateTokenSequence(c.previous, c.current, 12, c.previousFrames,
                                                                  c.currentFrames, c.tolerance, {period});
        EXPECT_EQ(result.deduped, c.left);
        EXPECT_EQ(result.removedCount, c.removed);
    }
}

TEST(OverlapRemovalTest, WhatWasFoundIsLoggedForDebugging) {
    // Created before the sink is installed, so that anything logged during creation stays out of
    // the exact list compared below.
    auto manager = AsrManager::create(makeConfig());
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    manager->removeDuplicateTokenSequence({5, 6, 7}, {6, 7, 8}, 12, std::nullopt, std::nullopt, 25, {});
    manager->removeDuplicateTokenSequence({5, 6, 7}, {1, 6, 7, 8}, 12, std::nullopt, std::nullopt, 25, {});
    EXPECT_EQ(sink.messages("ASR"), (std::vector<std::string>{
                                        "Found exact suffix-prefix overlap of length 2",
                                        "Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)"}));
}

// A match is written as start in the previous list, start in the current list, length. The run 1,
// 2 occurs at 0 and at 3 in the previous list and the earlier one wins; the longer run 2, 3, 1 is
// taken whole, from 1.
TEST(OverlapRemovalTest, TheSearchesPreferTheLongestThenTheEarliestRun) {
    auto equal = [](int64_t a, int64_t b) { return a == b; };
    const std::vector<int64_t> previous{1, 2, 3, 1, 2};
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, std::vector<int64_t>{9, 1, 2}, 5, 20, equal),
              (SequenceMatch{0, 1, 2}));
    EXPECT_EQ(SequenceMatcher::findBoundedSubstringMatch(previous, std::vector<int64_t>{9, 2, 3, 1}, 5, 20, equal),
              (SequenceMatch{1, 1, 3}));
    // Only the last `maxSearchLength` previous items are searched.
    EXPECT_FALSE(SequenceMatcher::findBoundedSubstringMatch(previous, std::vector<int64_t>{9, 2, 3}, 2, 20, equal));

    // Suffixes of length 4 and 2 both fit here, and the longer wins. With a cap of 3, length 3
    // would compare 2, 1, 2 with 1, 2, 1 and fail, so the result falls back to length 2 at index
    // 3.
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(std::vector<int64_t>{4, 1, 2, 1, 2}, std::vector<int64_t>{1, 2, 1, 2, 7},
                                                     12, equal),
              (SequenceMatch{1, 0, 4}));
    EXPECT_EQ(SequenceMatcher::findSuffixPrefixMatch(std::vector<int64_t>{4, 1, 2, 1, 2}, std::vector<int64_t>{1, 2, 1, 2, 7},
                                                     3, equal),
              (SequenceMatch{3, 0, 2}))
        << "no longer than maxOverlap";
    EXPECT_FALSE(SequenceMatcher::findSuffixPrefixMatch(std::vector<int64_t>{1, 2}, std::vector<int64_t>{1, 2}, 1, equal));
}

}  // namespace
}  // namespace velora
