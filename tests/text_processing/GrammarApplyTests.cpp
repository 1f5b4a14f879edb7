/*
 * Builds small rewrite grammars in memory, applies them to texts and compares the optional string
 * that comes back. The fixtures write a grammar file, gzipMember packs it, load_gz turns the bytes
 * into a Grammar, and engine::apply runs that over one text. An absent result means that the
 * grammar gave no output for the text. One loaded Grammar is also shared by several threads with
 * no lock around the calls.
 */
#include "support/fst_grammars/GrammarFixtures.h"
#include "text_processing/fst/engine.h"
#include "text_processing/fst/load_gz.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace text_processing::fst {
namespace {

Grammar grammarApplyLoad(const std::vector<fstfixtures::Rewrite>& rewrites) {
    // The packed bytes die with this function, so the Grammar it returns must not depend on them.
    const auto member = fstfixtures::gzipMember(fstfixtures::rewriteGrammarFile(rewrites));
    return load_gz(member.data(), member.size());
}

struct GrammarApplyCase {
    const char* name;
    std::vector<fstfixtures::Rewrite> rewrites;
    std::string text;
    std::optional<std::string> expected;
};

TEST(GrammarApply, GivesTheCheapestCompletePathsOutputOrNothing) {
    // The q and p rewrites come in both orders, so a tie broken by output letter would fail one
    // case. The zero-byte text passes its length, since a plain literal would end after "a".
    const GrammarApplyCase cases[] = {
        {"reads the whole text", {{"abc", "xyz"}}, "abc", "xyz"},
        {"a byte the grammar cannot read there", {{"ab", "x"}}, "ac", std::nullopt},
        {"a text longer than every path", {{"ab", "x"}}, "abc", std::nullopt},
        {"a text shorter than every path", {{"ab", "x"}}, "a", std::nullopt},
        {"empty text reaching a final state by epsilons", {{"", "x"}}, "", "x"},
        {"empty text the grammar cannot accept", {{"a", "x"}}, "", std::nullopt},
        {"a path writing only label 0", {{"abc", ""}}, "abc", std::nullopt},
        {"equal costs: the first discovered final state", {{"a", "q"}, {"a", "p"}}, "a", "q"},
        {"equal costs in the other order", {{"a", "p"}, {"a", "q"}}, "a", "p"},
        {"output bytes C3 28", {{"a", "\xC3\x28"}}, "a", "\xEF\xBF\xBD("},
        {"a truncated sequence is one replacement", {{"a", "\xE2\x82x"}}, "a", "\xEF\xBF\xBDx"},
        {"well-formed multi-byte output", {{"e", "\xC3\xA9\xE2\x82\xAC"}}, "e", "\xC3\xA9\xE2\x82\xAC"},
        {"a -5 arc against a 0 arc", {{"a", "z", 0.0f}, {"a", "n", -5.0f}}, "a", "n"},
        {"the cheaper of two longer paths", {{"ab", "one", 2.0f}, {"ab", "two", 1.0f}}, "ab", "two"},
        {"a byte of value 0 reads as nothing", {{"ab", "x"}}, std::string("a\0b", 3), "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grammar grammar = grammarApplyLoad(c.rewrites);
        EXPECT_EQ(engine::apply(grammar, c.text), c.expected);
    }
}

TEST(GrammarApply, TokenGrammarsReadSequencesAndSpaces) {
    const auto member = fstfixtures::gzipMember(fstfixtures::tokenGrammarFile({{"ab", "X"}, {",", ";"}}));
    const Grammar grammar = load_gz(member.data(), member.size());
    // The single spaces write nothing: ab, ab, comma, ab gives X, X, ; and X. Two spaces in a row
    // are refused.
    EXPECT_EQ(engine::apply(grammar, "ab ab, ab"), "XX;X");
    EXPECT_FALSE(engine::apply(grammar, "ab  ab").has_value());
    EXPECT_FALSE(engine::apply(grammar, "").has_value());
}

TEST(GrammarApply, OneGrammarServesManyThreadsAtOnce) {
    const Grammar grammar = grammarApplyLoad({{"ab", "x"}, {"cd", "y"}});
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Adding t makes neighbouring threads read different texts at the same step: at i
                // = 0, thread 0 reads "ab" and thread 1 "cd".
                if (engine::apply(grammar, (i + t) % 2 == 0 ? "ab" : "cd") != ((i + t) % 2 == 0 ? "x" : "y")) {
                    // Each thread writes its own slot only, so the counters need no lock, and they
                    // are read after the joins.
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace text_processing::fst
