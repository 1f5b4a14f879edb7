// The path search against the whole composition: both must give the same
// text for every grammar and input, including where costs tie and where the
// search walks runs of writing states as one step.
#include "support/fst_grammars/GrammarFixtures.h"
#include "support/fst_grammars/SearchProbe.h"
#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/fst/engine.h"
#include "text_processing/fst/languages.h"
#include "text_processing/fst/load_gz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst {
namespace {

using fstfixtures::FixtureArc;
using fstfixtures::SearchOutcome;

Grammar searchGrammar(int states, const std::vector<FixtureArc>& arcs, const std::vector<int>& finals) {
    const auto member = fstfixtures::gzipMember(fstfixtures::arcGrammarFile(states, arcs, finals));
    return load_gz(member.data(), member.size());
}

struct SearchCase {
    const char* name;
    int states;
    std::vector<FixtureArc> arcs;
    std::vector<int> finals;
    std::string text;
    std::optional<std::string> expected;
};

TEST(GrammarSearch, GivesTheCompositionsAnswerOnSmallGrammars) {
    // States 1 to 3 are reached only by writing: 1 reads a and c, 2 reads b,
    // 3 reads a and d, so each byte finds a state that reads it at the end
    // of its labels, or at none, or between labels it does not read.
    const std::vector<FixtureArc> writeThenRead = {
        {0, 0, 'l', 1.0f, 1}, {0, 0, 'm', 0.0f, 2}, {0, 0, 'n', 0.5f, 3}, {1, 'a', 'x', 0.0f, 4},
        {1, 'c', 'y', 0.0f, 4}, {2, 'b', 'w', 0.0f, 4}, {3, 'a', 'z', 0.0f, 4}, {3, 'd', 'z', 0.0f, 4}};
    const SearchCase cases[] = {
        // The composition tries the later arc of a state first, so "y" is
        // the first way found into state 3.
        {"two ways of equal cost into one state",
         4,
         {{0, 'a', 'x', 0.0f, 1}, {0, 'a', 'y', 0.0f, 2}, {1, 'b', 0, 0.0f, 3}, {2, 'b', 0, 0.0f, 3}},
         {3},
         "ab",
         "y"},
        {"equal ways into one state, then more text",
         5,
         {{0, 'a', 'x', 1.0f, 1}, {0, 'a', 'y', 1.0f, 2}, {1, 'b', 0, 0.0f, 3}, {2, 'b', 0, 0.0f, 3},
          {3, 'c', 'z', 0.0f, 4}},
         {4},
         "abc",
         "yz"},
        {"the cheaper of two ways into one state",
         4,
         {{0, 'a', 'x', 0.5f, 1}, {0, 'a', 'y', 1.0f, 2}, {1, 'b', 0, 0.0f, 3}, {2, 'b', 0, 0.0f, 3}},
         {3},
         "ab",
         "x"},
        {"two arcs of one state at equal cost to one target",
         2,
         {{0, 'a', 'p', 0.0f, 1}, {0, 'a', 'q', 0.0f, 1}},
         {1},
         "a",
         "q"},
        // The repeated arc counts once, at its first place and cheaper cost,
        // so "q" (tried before it) is found first.
        {"an arc repeated with two costs",
         2,
         {{0, 'a', 'p', 1.0f, 1}, {0, 'a', 'q', 0.5f, 1}, {0, 'a', 'p', 0.5f, 1}},
         {1},
         "a",
         "q"},
        // States 1 to 3 only write; the 2 on the last of them must count.
        {"costs inside a run of writing states",
         6,
         {{0, 'a', 'l', 0.0f, 1}, {0, 'a', 's', 1.0f, 5}, {1, 0, 'o', 0.0f, 2}, {2, 0, 'n', 0.0f, 3},
          {3, 0, 'g', 2.0f, 4}},
         {4, 5},
         "a",
         "s"},
        {"a run of writing states before the text's end",
         4,
         {{0, 0, 'h', 0.0f, 1}, {1, 0, 'i', 0.0f, 2}, {2, 'a', '!', 0.0f, 3}},
         {3},
         "a",
         "hi!"},
        {"writing states after the last byte", 3, {{0, 'a', 0, 0.0f, 1}, {1, 0, 'z', 0.0f, 2}}, {2}, "a", "z"},
        {"a loop that writes without reading",
         3,
         {{0, 0, 'w', 1.0f, 1}, {0, 'a', 'x', 0.0f, 2}, {1, 0, 'v', 1.0f, 0}},
         {2},
         "a",
         "x"},
        {"an arc reading and writing nothing", 3, {{0, 0, 0, 0.0f, 1}, {1, 'a', 'x', 0.0f, 2}}, {2}, "a", "x"},
        {"no way through", 2, {{0, 'a', 'x', 0.0f, 1}}, {1}, "b", std::nullopt},
        {"written, then the lowest label read", 5, writeThenRead, {4}, "a", "nz"},
        {"written, then a label read alone", 5, writeThenRead, {4}, "b", "mw"},
        {"written, then the highest label read", 5, writeThenRead, {4}, "c", "ly"},
        {"written, then the highest label of a cheaper way", 5, writeThenRead, {4}, "d", "nz"},
        {"written, then no state reads the byte", 5, writeThenRead, {4}, "e", std::nullopt},
        {"written, then the text ends", 5, writeThenRead, {4}, "", std::nullopt},
        {"written into a final state at the text's end", 3, {{0, 0, 'h', 0.0f, 1}, {0, 0, 'k', 1.0f, 2}}, {2}, "", "k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grammar grammar = searchGrammar(c.states, c.arcs, c.finals);
        EXPECT_EQ(engine::apply_by_composition(grammar, c.text), c.expected);
        EXPECT_EQ(engine::apply(grammar, c.text), c.expected);
    }
}

// A state with a step for nearly every byte finds its steps through a table
// of bytes, a state with a few through their labels: both must find every
// step of the byte read, the first and last byte included, and none of a
// byte it lacks.
TEST(GrammarSearch, FindsEveryStepOfAByteInStatesOfManyAndFewArcs) {
    std::vector<FixtureArc> arcs;
    for (int byte = 1; byte <= 255; ++byte) {
        if (byte == 'q') continue;
        arcs.push_back({0, byte, byte == 0xFF ? '!' : byte, 1.0f, 0});
        if (byte == 'm' || byte == 1 || byte == 0xFF) arcs.push_back({0, byte, 'M', 0.5f, 0});
        if (byte == 'x') arcs.push_back({0, byte, 0, 0.0f, 1});
    }
    arcs.push_back({1, 'a', 'A', 0.0f, 0});
    arcs.push_back({1, 'x', 'X', 0.0f, 1});
    const Grammar grammar = searchGrammar(2, arcs, {0});
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"am", "aM"},
        {std::string("\x01z\xFF", 3), "MzM"},
        {"xxa!", "XA!"},
        {"aq", std::nullopt},
        {"xb", "xb"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(engine::apply_by_composition(grammar, text), expected);
        EXPECT_EQ(engine::apply(grammar, text), expected);
    }
}

// Many ways through one text with a few costs: ties everywhere.
TEST(GrammarSearch, AgreesWithTheCompositionOnAmbiguousGrammars) {
    const auto member = fstfixtures::gzipMember(fstfixtures::syntheticGrammarFile(40, 8, 3));
    const Grammar grammar = load_gz(member.data(), member.size());
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const std::size_t length = random() % 12;
        for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + random() % 4));
        SCOPED_TRACE(text);
        EXPECT_EQ(engine::apply(grammar, text), engine::apply_by_composition(grammar, text));
    }
}

// A small random grammar whose ways through a text of "a" and "b" write
// different bytes at the same cost, with arcs reading nothing that only go
// to later states, so they make no loop.
Grammar randomGrammarOfTies(std::mt19937& random) {
    const int states = 3 + static_cast<int>(random() % 6);
    std::vector<FixtureArc> arcs;
    for (int from = 0; from < states; ++from) {
        const int arcCount = static_cast<int>(random() % 4);
        std::vector<FixtureArc> own;
        for (int k = 0; k < arcCount; ++k) {
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0 && from + 1 >= states) continue;
            const int to = kind == 0 ? from + 1 + static_cast<int>(random() % (states - from - 1))
                                     : static_cast<int>(random() % states);
            const int input = kind == 0 ? 0 : (kind == 1 ? 'a' : 'b');
            const int output = random() % 5 == 0 && input != 0 ? 0 : 'p' + static_cast<int>(random() % 4);
            own.push_back({from, input, output, static_cast<float>(random() % 2), to});
        }
        std::stable_sort(own.begin(), own.end(), [](const FixtureArc& a, const FixtureArc& b) { return a.input < b.input; });
        arcs.insert(arcs.end(), own.begin(), own.end());
    }
    std::vector<int> finals;
    for (int state = 0; state < states; ++state) {
        if (random() % 3 == 0) finals.push_back(state);
    }
    return searchGrammar(states, arcs, finals);
}

std::string randomText(std::mt19937& random, std::size_t longest) {
    std::string text;
    const std::size_t length = random() % (longest + 1);
    for (std::size_t i = 0; i < length; ++i) text.push_back(random() % 2 == 0 ? 'a' : 'b');
    return text;
}

// Small random grammars whose ways through a text write different bytes at
// the same cost: the choice among equal costs must be the composition's.
TEST(GrammarSearch, SettlesEqualCostsAsTheCompositionOnRandomGrammars) {
    std::mt19937 random(5);
    int compared = 0;
    for (int round = 0; round < 150; ++round) {
        const Grammar grammar = randomGrammarOfTies(random);
        for (int t = 0; t < 6; ++t) {
            const std::string text = randomText(random, 6);
            SCOPED_TRACE("round " + std::to_string(round) + ", text " + text);
            const auto expected = engine::apply_by_composition(grammar, text);
            EXPECT_EQ(engine::apply(grammar, text), expected);
            if (expected) ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

// A text and its beginning from one search: each answer must be the one the
// composition gives it alone, where the beginning's path ties, where no path
// reads the beginning, and at every length of the beginning.
TEST(GrammarSearch, AnswersATextAndItsBeginningAsEachAlone) {
    std::mt19937 random(17);
    int beginningsRead = 0;
    for (int round = 0; round < 240; ++round) {
        const Grammar grammar = randomGrammarOfTies(random);
        const std::string text = randomText(random, 7);
        for (std::size_t length = 0; length <= text.size(); ++length) {
            SCOPED_TRACE("round " + std::to_string(round) + ", text " + text + ", beginning " + std::to_string(length));
            const auto both = engine::apply_with_prefix(grammar, text, length);
            EXPECT_EQ(both.text, engine::apply_by_composition(grammar, text));
            const auto beginning = engine::apply_by_composition(grammar, text.substr(0, length));
            EXPECT_EQ(both.prefix, beginning);
            if (beginning && length > 0 && length < text.size()) ++beginningsRead;
        }
    }
    EXPECT_GT(beginningsRead, 40);
}

// A text and its beginning from the search alone: where the search leaves
// an answer undecided (paths of equal cost at its end), that answer is
// absent rather than settled by the composition; every other answer is the
// one the composition gives.
TEST(GrammarSearch, AnswersATextAndItsBeginningWithoutSettlingTies) {
    std::mt19937 random(23);
    int tied = 0;
    int decided = 0;
    for (int round = 0; round < 240; ++round) {
        const Grammar grammar = randomGrammarOfTies(random);
        const std::string text = randomText(random, 7);
        for (std::size_t length = 0; length <= text.size(); ++length) {
            SCOPED_TRACE("round " + std::to_string(round) + ", text " + text + ", beginning " + std::to_string(length));
            const auto searched = fstfixtures::searchCheapestWithPrefixCommitting(grammar, text, length, 0);
            const auto both = engine::apply_with_prefix_unless_tied(grammar, text, length);
            const auto check = [&](const fstfixtures::SearchProbe& probe, const std::string& part,
                                   const std::optional<std::string>& answer) {
                if (probe.outcome == SearchOutcome::undecided) {
                    ++tied;
                    EXPECT_FALSE(answer.has_value()) << *answer;
                } else {
                    ++decided;
                    EXPECT_EQ(answer, engine::apply_by_composition(grammar, part));
                }
            };
            check(searched.text, text, both.text);
            check(searched.prefix, text.substr(0, length), both.prefix);
        }
    }
    EXPECT_GT(tied, 20);
    EXPECT_GT(decided, 200);
}

// On a shipped grammar, over a text long enough that the search commits the
// path's beginning while it goes: a beginning ending after such a commit
// carries the committed output.
TEST(GrammarSearch, AnswersABeginningPastWhatTheSearchCommitted) {
    const Grammar& grammar = en::CLASSIFY.get();
    std::string text;
    while (text.size() < 6000) text += "Maria paid $12.50 on May 5, 2024 for 3 licences. ";
    for (const std::size_t length : {std::size_t{24}, text.size() / 2, text.size() - 60}) {
        SCOPED_TRACE(length);
        const auto both = engine::apply_with_prefix(grammar, text, length);
        EXPECT_EQ(both.text, engine::apply(grammar, text));
        EXPECT_EQ(both.prefix, engine::apply(grammar, text.substr(0, length)));
        EXPECT_TRUE(both.prefix.has_value());
    }
}

// Committing every few records, the beginning may end anywhere: before a
// commit, where one falls, or after several. Its answer is the one the search
// of the beginning alone gives, or undecided where its path ties.
TEST(GrammarSearch, AnswersEveryBeginningWhereverTheSearchCommits) {
    const Grammar& grammar = en::CLASSIFY.get();
    const std::string text = "On May 5, 2024 Maria paid $12.50 for 3 licences and 2.5 kg of flour at 9:30 pm.";
    constexpr std::size_t recordsBeforeCommit = 64;
    const auto whole = fstfixtures::searchCheapest(grammar, text);
    int decided = 0;
    for (std::size_t length = 1; length < text.size(); ++length) {
        SCOPED_TRACE(length);
        const auto both = fstfixtures::searchCheapestWithPrefixCommitting(grammar, text, length, recordsBeforeCommit);
        EXPECT_EQ(both.text.outcome, whole.outcome);
        EXPECT_EQ(both.text.bytes, whole.bytes);
        if (both.prefix.outcome == SearchOutcome::undecided) continue;
        ++decided;
        const auto alone = fstfixtures::searchCheapest(grammar, text.substr(0, length));
        EXPECT_EQ(both.prefix.outcome, alone.outcome);
        EXPECT_EQ(both.prefix.bytes, alone.bytes);
    }
    EXPECT_GT(decided, static_cast<int>(text.size()) / 2);
}

// A grammar that writes what it reads (one state, start and final, each
// step copying its byte at no cost) answers a text with the text itself;
// one that differs in any of these gives the composition's answer.
TEST(GrammarSearch, AGrammarThatCopiesItsInputAnswersWithItsInput) {
    const std::vector<FixtureArc> copies{{0, 'a', 'a', 0.0f, 0}, {0, 'b', 'b', 0.0f, 0}, {0, 'c', 'c', 0.0f, 0}};
    auto with = [&](std::vector<FixtureArc> arcs, const FixtureArc& extra) {
        arcs.push_back(extra);
        std::stable_sort(arcs.begin(), arcs.end(), [](const FixtureArc& a, const FixtureArc& b) { return a.input < b.input; });
        return arcs;
    };
    const struct {
        SearchCase search;
        bool copies;  // answered without a search
    } cases[] = {
        {{"copies", 1, copies, {0}, "abcab", "abcab"}, true},
        {{"copies, with a byte it does not read", 1, copies, {0}, "abd", std::nullopt}, false},
        {{"copies, the empty text", 1, copies, {0}, "", std::nullopt}, true},
        {{"writes one byte otherwise", 1, {{0, 'a', 'a', 0.0f, 0}, {0, 'b', 'B', 0.0f, 0}}, {0}, "abba", "aBBa"}, false},
        {{"a cheaper way writes otherwise", 1, with(copies, {0, 'a', 'x', -1.0f, 0}), {0}, "cab", "cxb"}, false},
        {{"a second state", 2, with(copies, {0, 'd', 'd', 0.0f, 1}), {0}, "abc", "abc"}, false},
        {{"a second state, reached", 2, with(copies, {0, 'd', 'd', 0.0f, 1}), {0}, "abd", std::nullopt}, false},
    };
    for (const auto& [c, copiesWithoutSearch] : cases) {
        SCOPED_TRACE(c.name);
        const Grammar grammar = searchGrammar(c.states, c.arcs, c.finals);
        EXPECT_EQ(fstfixtures::searchCopies(grammar, c.text), copiesWithoutSearch);
        EXPECT_EQ(engine::apply(grammar, c.text), c.expected);
        EXPECT_EQ(engine::apply_by_composition(grammar, c.text), c.expected);
    }
    EXPECT_TRUE(fstfixtures::searchCopies(en::POST.get(), "twelve dollars"));
    // Only the composition reads a NUL byte.
    const Grammar copying = searchGrammar(1, copies, {0});
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(engine::apply(copying, withNul), engine::apply_by_composition(copying, withNul));
}

struct SearchSample {
    const char* language;
    const char* written;
};

// From the grammar tests of every language: sentences, numbers, money,
// dates, times, measures, and texts a grammar refuses or leaves unread.
const SearchSample searchSamples[] = {
    {"en", "It costs $12.50 at 9:30 pm."},
    {"en", "We met on March 5, 2024 at 10:15 a.m. in room 7."},
    {"en", "It raised $2.5 million."},
    {"en", "$1 million"},
    {"en", "A $5 bill and 1,234 apples"},
    {"en", "Call (555) 123-4567 or 555-123-4567."},
    {"en", "Version 2.0.1 is out, COVID19 and 5G"},
    {"en", "on the 3rd of May, pages 3-4, 25% less than in 2019"},
    {"en", "Dr. Smith lives at 12 Main St. since 1995."},
    {"en", "1234567890123"},
    {"de", "Es sind 21,5 Grad."},
    {"de", "der 3. Oktober"},
    {"de", "am 5. März 2024 um 14:30 Uhr kostete es 12,50 €"},
    {"es", "Tengo 23 años."},
    {"es", "el 5 de marzo de 2024 pagó 1.200 € y el 3,5 %"},
    {"fr", "Il a 71 ans."},
    {"fr", "le 1er mai à 9 h 30, 12,50 € soit 3,5 %"},
    {"hi", "कुल 23"},
    {"hi", "₹ 1,200 और 3.5% 5 मार्च 2024"},
    {"zh", "有23个"},
    {"zh", "2024年3月5日花了¥12.50，增长了12%"},
    {"ja", "2024年3月"},
    {"ja", "3人で¥1,200、50%"},
    // Full stops judged as sentence ends, and not.
    {"en", "It starts at 02:00 UTC. Year 7 parents' evening is on Tuesday. Dr. Smith comes at 5 p.m. Monday."},
    {"de", "Fragen an kasse@gartenfreunde.de. Es war der 3. Sieg am 4. Juli. Das kostet ca. 5 Euro. Danach gehen wir."},
};

TEST(GrammarSearch, NormalisesFixtureTextsAsTheCompositionDoes) {
    for (const auto& sample : searchSamples) {
        SCOPED_TRACE(std::string(sample.language) + ": " + sample.written);
        EXPECT_EQ(normalize_language(sample.written, sample.language),
                  normalize_language(sample.written, sample.language, engine::apply_by_composition));
    }
}

// A longer English text in the style of the throughput benchmark.
TEST(GrammarSearch, NormalisesAParagraphAsTheCompositionDoes) {
    std::mt19937 random(11);
    const auto pick = [&](std::uint32_t n) { return std::to_string(random() % n); };
    std::string text;
    while (text.size() < 600) {
        text += "Maria paid $" + pick(9999) + ".5" + pick(10) + " on May " + pick(28) + ", 19" + pick(90) + " for " +
                pick(500) + " licences and " + pick(10) + "." + pick(10) + " hours, 2" + pick(10) + "% less. ";
    }
    EXPECT_EQ(normalize_language(text, "en"), normalize_language(text, "en", engine::apply_by_composition));
}

// The search on its own, without the composition `apply` falls back to: it
// must take on the shipped grammars and answer them itself.
TEST(GrammarSearch, TheSearchAloneAnswersTheShippedGrammars) {
    const struct {
        const char* name;
        const EmbeddedGrammar& grammar;
    } shipped[] = {
        {"en classify", en::CLASSIFY}, {"en verbalize", en::VERBALIZE}, {"en post", en::POST},
        {"de classify", de::CLASSIFY}, {"de verbalize", de::VERBALIZE}, {"es classify", es::CLASSIFY},
        {"es verbalize", es::VERBALIZE}, {"fr classify", fr::CLASSIFY}, {"fr verbalize", fr::VERBALIZE},
        {"hi classify", hi::CLASSIFY}, {"hi verbalize", hi::VERBALIZE}, {"hi post", hi::POST},
        {"ja classify", ja::CLASSIFY}, {"ja verbalize", ja::VERBALIZE}, {"zh classify", zh::CLASSIFY},
        {"zh verbalize", zh::VERBALIZE},
    };
    for (const auto& entry : shipped) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(fstfixtures::searchUsable(entry.grammar.get()));
    }

    const struct {
        const EmbeddedGrammar& grammar;
        const char* text;
        const char* expected;
        bool replayed;
    } cases[] = {
        {en::CLASSIFY, "$12.50",
         "tokens { money { integer_part: \"12\" currency: \"dollars\" fractional_part: \"50\" minor: \"cents\" } } ",
         false},
        {en::CLASSIFY, "It costs $12.50 at 9:30 pm.",
         "tokens { name: \"It\" } tokens { name: \"costs\" } tokens { money { integer_part: \"12\" currency: "
         "\"dollars\" fractional_part: \"50\" minor: \"cents\" } } tokens { name: \"at\" } tokens { time { hours: "
         "\"9\" minutes: \"30\" suffix: \"p m\" } } tokens { name: \".\" } ",
         false},
        {en::CLASSIFY, "March 5, 2024", "tokens { date { month: \"March\" day: \"5\" year: \"2024\" } } ", false},
        {en::VERBALIZE,
         " tokens {  money { integer_part: \"12\" currency: \"dollars\" fractional_part: \"50\" minor: \"cents\"  }  } ",
         "twelve dollars fifty cents", false},
        {en::VERBALIZE, " tokens {  time { hours: \"9\" minutes: \"30\" suffix: \"p m\"  }  } ", "nine thirty p m",
         false},
        {en::VERBALIZE, " tokens {  date { month: \"March\" day: \"5\" year: \"2024\"  }  } ",
         "March fifth twenty twenty four", false},
        {de::CLASSIFY, "Es sind 21,5 Grad.",
         "tokens { name: \"Es\" } tokens { name: \"sind\" } tokens { decimal { preserve_order: true integer: \"21\" "
         "text: \"Komma\" fraction: \"5\" } } tokens { name: \"Grad\" } tokens { name: \".\" } ",
         false},
        // Equal costs on the way: settled by the replay.
        {de::CLASSIFY, "der 3. Oktober",
         "tokens { ordinal { preserve_order: true text: \"der\" text: \"dritte\" text: \"Oktober\" } } ", true},
        {de::VERBALIZE,
         " tokens {  decimal { preserve_order: true integer: \"21\" text: \"Komma\" fraction: \"5\"  }  } ",
         "einundzwanzig Komma fünf", false},
        {de::VERBALIZE,
         " tokens {  ordinal { preserve_order: true text: \"der\" text: \"dritte\" text: \"Oktober\"  }  } ",
         "der dritte Oktober", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Grammar& grammar = c.grammar.get();
        const auto searched = fstfixtures::searchCheapest(grammar, c.text);
        EXPECT_EQ(searched.outcome, SearchOutcome::found);
        EXPECT_EQ(searched.bytes, c.expected);
        EXPECT_EQ(searched.replayed, c.replayed);
        EXPECT_EQ(engine::apply_by_composition(grammar, c.text), c.expected);
    }
}

struct DirectSearchCase {
    const char* name;
    int states;
    std::vector<FixtureArc> arcs;
    std::vector<int> finals;
    std::string text;
    bool usable;
    SearchOutcome outcome;
    std::string bytes;
    bool replayed;
};

// What the search itself answers on small grammars: found where it can
// reproduce the composition, undecided where it is designed to give up.
TEST(GrammarSearch, TheSearchAloneFindsOrGivesUpAsDesigned) {
    const DirectSearchCase cases[] = {
        {"equal ways into one state: the replay picks the composition's",
         4,
         {{0, 'a', 'x', 0.0f, 1}, {0, 'a', 'y', 0.0f, 2}, {1, 'b', 0, 0.0f, 3}, {2, 'b', 0, 0.0f, 3}},
         {3},
         "ab",
         true,
         SearchOutcome::found,
         "y",
         true},
        {"equal ways into one state, then more text",
         5,
         {{0, 'a', 'x', 1.0f, 1}, {0, 'a', 'y', 1.0f, 2}, {1, 'b', 0, 0.0f, 3}, {2, 'b', 0, 0.0f, 3},
          {3, 'c', 'z', 0.0f, 4}},
         {4},
         "abc",
         true,
         SearchOutcome::found,
         "yz",
         true},
        {"the cheaper of two ways, no replay",
         4,
         {{0, 'a', 'x', 0.5f, 1}, {0, 'a', 'y', 1.0f, 2}, {1, 'b', 0, 0.0f, 3}, {2, 'b', 0, 0.0f, 3}},
         {3},
         "ab",
         true,
         SearchOutcome::found,
         "x",
         false},
        {"costs inside a run of writing states",
         6,
         {{0, 'a', 'l', 0.0f, 1}, {0, 'a', 's', 1.0f, 5}, {1, 0, 'o', 0.0f, 2}, {2, 0, 'n', 0.0f, 3},
          {3, 0, 'g', 2.0f, 4}},
         {4, 5},
         "a",
         true,
         SearchOutcome::found,
         "s",
         false},
        {"writing states before and after the text",
         5,
         {{0, 0, 'h', 0.0f, 1}, {1, 0, 'i', 0.0f, 2}, {2, 'a', '!', 0.0f, 3}, {3, 0, '?', 0.0f, 4}},
         {4},
         "a",
         true,
         SearchOutcome::found,
         "hi!?",
         false},
        {"no way through", 2, {{0, 'a', 'x', 0.0f, 1}}, {1}, "b", true, SearchOutcome::none, "", false},
        {"equal totals at two final states",
         3,
         {{0, 'a', 'x', 0.0f, 1}, {0, 'a', 'y', 0.0f, 2}},
         {1, 2},
         "a",
         true,
         SearchOutcome::undecided,
         "",
         false},
        {"a text holding a zero byte",
         2,
         {{0, 'a', 'x', 0.0f, 1}},
         {1},
         std::string("a\0", 2),
         true,
         SearchOutcome::undecided,
         "",
         false},
        {"a loop that writes without reading",
         3,
         {{0, 0, 'w', 1.0f, 1}, {0, 'a', 'x', 0.0f, 2}, {1, 0, 'v', 1.0f, 0}},
         {2},
         "a",
         false,
         SearchOutcome::undecided,
         "",
         false},
        {"an arc reading and writing nothing",
         3,
         {{0, 0, 0, 0.0f, 1}, {1, 'a', 'x', 0.0f, 2}},
         {2},
         "a",
         false,
         SearchOutcome::undecided,
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grammar grammar = searchGrammar(c.states, c.arcs, c.finals);
        EXPECT_EQ(fstfixtures::searchUsable(grammar), c.usable);
        const auto searched = fstfixtures::searchCheapest(grammar, c.text);
        EXPECT_EQ(searched.outcome, c.outcome);
        EXPECT_EQ(searched.bytes, c.bytes);
        EXPECT_EQ(searched.replayed, c.replayed);
        if (c.outcome != SearchOutcome::undecided) {
            const auto composed = engine::apply_by_composition(grammar, c.text);
            EXPECT_EQ(composed.value_or(""), c.bytes);
            EXPECT_EQ(composed.has_value(), c.outcome == SearchOutcome::found);
        }
    }
}

// A step keeps the count of the costs of its run of writing states in 16
// bits: a longer run with a cost in it is left to the composition rather
// than searched with its count cut.
TEST(GrammarSearch, LeavesARunOfCostedWritingStatesTooLongToCountToTheComposition) {
    struct RunCase {
        int writingStates;
        bool usable;
        SearchOutcome outcome;
    };
    const RunCase cases[] = {{65535, true, SearchOutcome::found}, {65536, false, SearchOutcome::undecided}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writingStates);
        std::vector<FixtureArc> arcs = {{0, 'a', 'x', 0.0f, 1}};
        for (int state = 1; state <= c.writingStates; ++state) arcs.push_back({state, 0, 'w', 0.25f, state + 1});
        const int final_state = c.writingStates + 1;
        const Grammar grammar = searchGrammar(final_state + 1, arcs, {final_state});
        EXPECT_EQ(fstfixtures::searchUsable(grammar), c.usable);
        const auto searched = fstfixtures::searchCheapest(grammar, "a");
        EXPECT_EQ(searched.outcome, c.outcome);
        if (c.usable) EXPECT_EQ(searched.bytes, "x" + std::string(static_cast<std::size_t>(c.writingStates), 'w'));
    }
}

}  // namespace
}  // namespace text_processing::fst
