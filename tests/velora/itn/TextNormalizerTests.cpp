/*
 * Checks TextNormalizer's rewriting of spoken text into written form and back, mostly through
 * tables of input and expected output. The cases centre on words such as "dash" or "period", which
 * become symbols in some sentences and stay words in others. Further tests cover custom rules,
 * input the library can't read, whole ASRResult values and concurrent calls. The tests share one
 * normalizer whose rules belong to the library underneath, so the fixture clears them around each
 * test.
 */
#include "velora/itn/TextNormalizer.h"

#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

class TextNormalizerTest : public ::testing::Test {
protected:
    // Clearing on both sides keeps a rule added by one test, or left by earlier code, from
    // changing the expected text of another.
    void SetUp() override { normalizer.clearRules(); }
    void TearDown() override { normalizer.clearRules(); }

    // The reference is const, yet the tests add and remove rules through it: the rule methods are
    // const because the rules aren't part of this object's own state.
    const TextNormalizer& normalizer = TextNormalizer::shared();
};

struct NormalizerSentenceCase {
    std::string text;
    std::string expected;
};

TEST_F(TextNormalizerTest, SentencesKeepPunctuationWordsUsedAsWords) {
    // Rows that come back unchanged matter as much as the others: they catch a symbol word
    // replaced by mistake, lost capitals or a damaged character. In a mixed row such as "we dash
    // home at three", the number must change while the word stays.
    const std::vector<NormalizerSentenceCase> rows = {
        {"the period lasted two weeks", "the period lasted 2 weeks"},
        {"two plus two", "2 + 2"},  // a conjunction between numbers is not hidden
        {"period", "."},            // one piece: never hidden
        {"set the dash here", "set the dash here"},
        {"we dash home at three", "we dash home at 3"},
        {"Dash the Period", "Dash the Period"},
        // Said after a number, "percent" is the sign.
        {"fifty percent", "50 %"},
        {"i have twenty one apples", "i have 21 apples"},
        // The word inside "surplus" is not the one asked about.
        {"surplus two plus two", "surplus 2 + 2"},
        // The caller's own private-use character is never taken for a hidden word.
        {"the \xEE\x80\x80 period lasted", "the \xEE\x80\x80 period lasted"},
        {"the \xEE\x80\x80 \xEE\x80\x81 dash and dot", "the \xEE\x80\x80 \xEE\x80\x81 dash and dot"},
        // Invalid UTF-8: the library gives nothing, the input comes back as it was.
        {"bad \xFF  dash", "bad \xFF  dash"},
    };
    // The input is printed on failure, since the expected text alone may not tell which row
    // failed.
    for (const auto& row : rows) EXPECT_EQ(normalizer.normalizeSentence(row.text), row.expected) << row.text;
}

// The symbol words are written where their neighbours show them used as
// symbols: in dictated addresses, after numbers, closing a dictated sentence.
TEST_F(TextNormalizerTest, SymbolWordsAreWrittenWhereTheyAreSaidAsSymbols) {
    const std::vector<NormalizerSentenceCase> rows = {
        {"please send the report to john at gmail dot com today", "please send the report to john@gmail.com today"},
        {"his address is john dot smith at example dot com", "his address is john.smith@example.com"},
        {"visit google dot com for details", "visit google.com for details"},
        {"open h t t p s colon slash slash example dot com", "open https://example.com"},
        {"write to mary dash jane at example dot org", "write to mary-jane@example.org"},
        {"sales rose by twenty percent", "sales rose by 20 %"},
        {"see you tomorrow period", "see you tomorrow ."},
        // Used as words they stay words.
        {"the red dot on the map", "the red dot on the map"},
        {"she wore a polka dot dress", "she wore a polka dot dress"},
        {"we agreed on a trial period", "we agreed on a trial period"},
        {"the period lasted two weeks", "the period lasted 2 weeks"},
        {"the percent sign", "the percent sign"},
        {"the grace period ends on friday", "the grace period ends on friday"},
        {"he wrote a comma splice", "he wrote a comma splice"},
        {"she used a dash of salt", "she used a dash of salt"},
        {"a colon is a punctuation mark", "a colon is a punctuation mark"},
    };
    for (const auto& row : rows) EXPECT_EQ(normalizer.normalizeSentence(row.text), row.expected) << row.text;
}

TEST_F(TextNormalizerTest, TheCallersRuleWinsOverTheBuiltInAbbreviation) {
    // This baseline relies on the rules having been cleared; without a rule, "doctor" stays as it
    // is in this sentence.
    EXPECT_EQ(normalizer.normalizeSentence("the doctor is in"), "the doctor is in");
    normalizer.addRule("doctor", "Doc");
    EXPECT_EQ(normalizer.normalizeSentence("the doctor is in"), "the Doc is in");
    // One pass applies the custom rule and the number rewriting together.
    EXPECT_EQ(normalizer.normalizeSentence("call the doctor at five"), "call the Doc at 5");
}

TEST_F(TextNormalizerTest, UnmaskedLibraryTurnsSymbolWordsIntoSymbolsOnlyWhereTheyAreNoNouns) {
    const std::vector<NormalizerSentenceCase> rows = {
        {"the period lasted two weeks", "the period lasted 2 weeks"},
        {"she used a dash of salt", "she used a dash of salt"},
        {"sales rose by twenty percent", "sales rose by 20 %"},
    };
    for (const auto& row : rows) {
        // Calls the library directly, past TextNormalizer, to show what it does by itself. The
        // returned string belongs to the caller and must go back through nemo_free_string.
        char* raw = nemo_normalize_sentence(row.text.c_str());
        // Building a std::string from a null pointer is undefined, so this stops the test first.
        ASSERT_NE(raw, nullptr);
        // EXPECT_EQ doesn't leave the function on a mismatch, so the string is freed in that case
        // too.
        EXPECT_EQ(std::string(raw), row.expected) << row.text;
        nemo_free_string(raw);
    }
}

TEST_F(TextNormalizerTest, SpanOptionLimitsRunsAndStillMasks) {
    // With up to 16 words per run, "twenty one" is read as one number; with 1, each word is judged
    // alone and "twenty" becomes 20.
    EXPECT_EQ(normalizer.normalizeSentence("the period lasted twenty one weeks", 16), "the period lasted 21 weeks");
    // A lone "one" stays a word in running text.
    EXPECT_EQ(normalizer.normalizeSentence("the period lasted twenty one weeks", 1), "the period lasted 20 one weeks");
    EXPECT_EQ(normalizer.normalizeSentence("bad \xFF dash", 1), "bad \xFF dash");
}

TEST_F(TextNormalizerTest, ExpressionAndWrittenFormsFallBackToTheInput) {
    EXPECT_EQ(normalizer.normalize("minus twenty one"), "-21");
    EXPECT_EQ(normalizer.tnNormalize("1,000"), "one thousand");
    EXPECT_EQ(normalizer.tnNormalizeSentence("I have 21 apples"), "I have twenty one apples");
    // The first string ends in a lead byte whose continuation is absent, and the second is a byte
    // that never occurs in UTF-8. Each of the three methods must return such input untouched.
    for (const std::string bad : {"x \xC3", "\xFF"}) {
        EXPECT_EQ(normalizer.normalize(bad), bad);
        EXPECT_EQ(normalizer.tnNormalize(bad), bad);
        EXPECT_EQ(normalizer.tnNormalizeSentence(bad), bad);
    }
}

TEST_F(TextNormalizerTest, TextIsReadUpToANul) {
    // The explicit length keeps the NUL in the string: 10 characters, the NUL and 6 more make 17.
    // Without it the constructor would stop at the NUL and the test would prove nothing.
    const std::string withNul("twenty one\0 three", 17);
    EXPECT_EQ(normalizer.normalize(withNul), "21");
    EXPECT_EQ(normalizer.normalizeSentence(withNul), "21");
    EXPECT_EQ(normalizer.normalizeSentence(std::string("we dash\0 two", 12)), "we dash");
}

TEST_F(TextNormalizerTest, RulesAreTheLibrarysRules) {
    normalizer.addRule("tamo", "Tamo");
    EXPECT_EQ(normalizer.ruleCount(), 1u);
    // Equal counts on both sides show that the wrapper adds to the library's own table and not to
    // a separate one.
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(normalizer.normalizeSentence("hello tamo"), "hello Tamo");
    // Removal ignores case: the rule was added as "tamo". The return value tells whether a rule
    // was found.
    EXPECT_TRUE(normalizer.removeRule("TAMO"));
    EXPECT_FALSE(normalizer.removeRule("x"));
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    // Two rules are added so that clearing is shown to remove more than one.
    normalizer.addRule("a", "b");
    normalizer.addRule("c", "d");
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0u);
    EXPECT_EQ(normalizer.version(), std::string(nemo_version()));
    EXPECT_TRUE(normalizer.isNativeAvailable());
    EXPECT_TRUE(normalizer.isTnAvailable());
}

// Fills the optional fields too, so that a field dropped while the result is copied shows up in
// the equality checks. The token timings stay the same whatever `text` is.
ASRResult normalizerFullResult(std::string text) {
    ASRResult result;
    result.text = std::move(text);
    result.confidence = 0.875f;
    result.duration = 3.5;
    result.processingTime = 0.25;
    result.tokenTimings = std::vector<TokenTiming>{{"\xE2\x96\x81twenty", 11, 0.0, 0.4, 0.9f},
                                                   {"\xE2\x96\x81one", 12, 0.4, 0.6, 0.8f}};
    ASRPerformanceMetrics metrics;
    metrics.encoderTime = 0.1;
    metrics.rtfx = 14.0f;
    metrics.gpuUtilization = 12.5f;
    result.performanceMetrics = metrics;
    result.ctcDetectedTerms = std::vector<std::string>{"Tamo"};
    result.ctcAppliedTerms = std::vector<std::string>{"Velora"};
    return result;
}

TEST_F(TextNormalizerTest, ResultsGetTheirTextRewrittenAndLoseOnlyTheMetrics) {
    const ASRResult changed = normalizerFullResult("twenty one apples");
    ASRResult expected = changed;
    expected.text = "21 apples";
    // The metrics go once the text has changed; confidence, timings and detected terms must come
    // through unaltered.
    expected.performanceMetrics.reset();
    EXPECT_EQ(normalizer.normalize(changed), expected);

    const ASRResult masked = normalizerFullResult("the period lasted two weeks");
    EXPECT_EQ(normalizer.normalize(masked).text, "the period lasted 2 weeks");

    // Where normalizing leaves the text as it was, the whole result must be equal, metrics
    // included. The middle text gets there through the fallback for invalid UTF-8.
    for (const std::string same : {"hello there", "bad \xFF text", "the dash"}) {
        const ASRResult unchanged = normalizerFullResult(same);
        EXPECT_EQ(normalizer.normalize(unchanged), unchanged) << same;
    }
}

TEST_F(TextNormalizerTest, CallsFromManyThreadsAgree) {
    // The vector has its full size before any thread starts, so it never reallocates and each
    // thread writes only its own element.
    std::vector<std::string> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            for (int n = 0; n < 20; ++n) results[i] = normalizer.normalizeSentence("we dash home at three period");
        });
    }
    // All threads must be joined before the results are read. Each slot holds the last of its
    // thread's 20 calls.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, "we dash home at 3 .");
}

}  // namespace
}  // namespace velora
