/*
 * Checks replacements that a user adds as a spoken form and its written text, through the nemo_
 * functions and, in one test, the custom_rules functions, which work on the same list. Forms match
 * in any case, and a match wins over the built-in number reading for a whole expression and inside
 * a sentence. The list belongs to no object a test holds, so the fixture empties it before and
 * after each test. The last test changes the list while three threads read through it.
 */
#include "text_processing/custom_rules.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace text_processing {
namespace {

// Copies the text before the buffer goes back through nemo_free_string, since the pointer must not
// be read after that. Null becomes nullopt, which keeps a missing result apart from an empty one,
// such as the "" that a rule for "uh" gives.
std::optional<std::string> take(char* result) {
    if (result == nullptr) return std::nullopt;
    std::string text(result);
    nemo_free_string(result);
    return text;
}

class CustomRules : public ::testing::Test {
protected:
    void SetUp() override { nemo_clear_rules(); }
    void TearDown() override { nemo_clear_rules(); }
};

TEST_F(CustomRules, AMultiWordRuleMatchesInAnyCaseAndIsRemovedInAnyCase) {
    nemo_add_rule("Tamo Notes", "TamoNotes");
    EXPECT_EQ(take(nemo_normalize_sentence("open tamo notes now")), "open TamoNotes now");
    EXPECT_EQ(take(nemo_normalize("  TAMO NOTES\t")), "TamoNotes");
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(nemo_remove_rule("missing"), 0);
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(nemo_remove_rule("TAMO NOTES"), 1);
    EXPECT_EQ(nemo_rule_count(), 0u);
    EXPECT_EQ(take(nemo_normalize_sentence("open tamo notes now")), "open tamo notes now");
}

TEST_F(CustomRules, AddingTheSameFormAgainReplacesItsText) {
    nemo_add_rule("Hello", "Hi!");
    nemo_add_rule("HELLO", "Hey");
    EXPECT_EQ(nemo_rule_count(), 1u);
    EXPECT_EQ(take(nemo_normalize("  HeLLo ")), "Hey");
    nemo_add_rule("\u00c9T\u00c9", "summer");
    EXPECT_EQ(take(nemo_normalize("\u00e9t\u00e9")), "summer");
    EXPECT_EQ(nemo_rule_count(), 2u);
}

TEST_F(CustomRules, AFormWithSurroundingSpaceNeverMatches) {
    // The rule keeps its leading space, so removing "ok" finds nothing and removing " ok"
    // succeeds. The input loses its space and comes back as "ok", not "fine".
    nemo_add_rule(" ok", "fine");
    EXPECT_EQ(take(nemo_normalize(" ok")), "ok");
    EXPECT_EQ(take(nemo_normalize_sentence("is it ok")), "is it ok");
    EXPECT_EQ(nemo_remove_rule("ok"), 0);
    EXPECT_EQ(nemo_remove_rule(" ok"), 1);
}

TEST_F(CustomRules, AnEmptyReplacementEmptiesAnExpressionButNoSentenceSpan) {
    nemo_add_rule("uh", "");
    EXPECT_EQ(take(nemo_normalize("uh")), "");
    EXPECT_EQ(take(nemo_normalize_sentence("uh twenty")), "uh 20");
}

TEST_F(CustomRules, RulesWinOverEveryOtherParser) {
    nemo_add_rule("twenty one", "XXI");
    nemo_add_rule("and two", "&2");
    EXPECT_EQ(take(nemo_normalize("twenty one")), "XXI");
    EXPECT_EQ(take(nemo_normalize_sentence("twenty one apples")), "XXI apples");
    EXPECT_EQ(take(nemo_normalize_sentence_with_options("twenty one apples", 1, 0, 0)), "XXI apples");
    // Rules read whole spans, so a leading "and" is theirs to take.
    EXPECT_EQ(take(nemo_normalize_sentence("cats and two dogs")), "cats &2 dogs");
    // The written-to-spoken paths do not use them.
    nemo_add_rule("5", "five!");
    EXPECT_EQ(take(nemo_tn_normalize("5")), "five");
}

TEST_F(CustomRules, ClearingDropsEveryRule) {
    custom_rules::add_rule("one", "I");
    custom_rules::add_rule("two", "II");
    EXPECT_EQ(custom_rules::parse(" ONE "), "I");
    custom_rules::clear_rules();
    EXPECT_EQ(custom_rules::rule_count(), 0u);
    EXPECT_EQ(custom_rules::parse("one"), std::nullopt);
    EXPECT_EQ(take(nemo_normalize("one")), "1");
}

// Threads normalise while another thread keeps changing the rule: every
// result is one that some state of the list gives.
TEST_F(CustomRules, RulesChangeWhileOtherThreadsNormalise) {
    const std::set<std::string> allowed = {"open TamoNotes now", "open Tamo Notes now", "open tamo notes now"};
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            // Runs at least 300 passes and goes on until the writer has finished, so reads overlap
            // the changes. The cap below ends the loop even if done is slow to come.
            for (int i = 0; i < 300 || !done.load(); ++i) {
                const auto result = take(nemo_normalize_sentence("open tamo notes now"));
                if (!result || allowed.count(*result) == 0) ++unexpected;
                if (i > 100000) break;
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        // Odd passes leave "TamoNotes" and even ones "Tamo Notes"; every third pass removes the
        // rule again, which is when the lower-case sentence comes back unchanged. Those are the
        // three results in allowed.
        nemo_add_rule("tamo notes", i % 2 ? "TamoNotes" : "Tamo Notes");
        const std::string other = "other " + std::to_string(i);
        nemo_add_rule(other.c_str(), "x");
        if (i % 3 == 0) nemo_remove_rule("TAMO NOTES");
        if (i % 50 == 0) nemo_clear_rules();
    }
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace text_processing
