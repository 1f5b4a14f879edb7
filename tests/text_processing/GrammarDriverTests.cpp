#include "support/fst_grammars/GrammarFixtures.h"
#include "text_processing/fst/driver.h"
#include "text_processing/fst/load_gz.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst::driver {
namespace {

Field grammarDriverText(std::string key, std::string value) { return {std::move(key), std::move(value)}; }
Field grammarDriverNested(std::string key, FieldList fields) { return {std::move(key), std::move(fields)}; }

Grammar grammarDriverLoad(const std::string& file) {
    const auto member = fstfixtures::gzipMember(file);
    return load_gz(member.data(), member.size());
}

std::string grammarDriverName(const std::string& word) { return "tokens { name: \"" + word + "\" } "; }
std::string grammarDriverSpokenName(const std::string& word) { return " tokens { name: \"" + word + "\"  } "; }

TEST(TagParser, ReadsNestedFieldsValuesAndOrderFlags) {
    struct Case {
        const char* text;
        FieldList expected;
    };
    const Case cases[] = {
        {"tokens { name: \"ok\" }", {grammarDriverNested("tokens", {grammarDriverText("name", "ok")})}},
        {"tokens { cardinal { integer: \"12\" negative: \"-\" } } tokens { name: \"x\" }",
         {grammarDriverNested("tokens", {grammarDriverNested("cardinal", {grammarDriverText("integer", "12"),
                                                                           grammarDriverText("negative", "-")})}),
          grammarDriverNested("tokens", {grammarDriverText("name", "x")})}},
        {"name: \"a\"b\" }", {grammarDriverText("name", "a\"b")}},
        {"name: \"a\" b\"", {grammarDriverText("name", "a"), grammarDriverNested("b", {})}},
        {"name:", {grammarDriverText("name", "")}},
        {"name: plain\" rest", {grammarDriverText("name", "plain"), grammarDriverNested("rest", {})}},
        {"preserve_order: true x: \"1\"", {{"preserve_order", OrderFlag{}}, grammarDriverText("x", "1")}},
        {"a: \"1\" # b: \"2\"", {grammarDriverText("a", "1")}},
        {"\xE3\x80\x80 tokens\xC2\xA0{ name: \"z\" }", {grammarDriverNested("tokens", {grammarDriverText("name", "z")})}},
        {"", {}},
        {"  } tokens { }", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TagParser parser(c.text);
        EXPECT_EQ(parser.fields(), c.expected);
    }
}

TEST(TagParser, AKeyWithoutColonOrBraceTakesTheNestedListThatFollows) {
    TagParser parser("money units: \"x\" } rest: \"y\"");
    const FieldList expected = {grammarDriverNested("money", {grammarDriverText("units", "x")}),
                                grammarDriverText("rest", "y")};
    EXPECT_EQ(parser.fields(), expected);
}

TEST(Permute, TriesTheGivenOrderFirstThenTheOthersInPermsOrder) {
    const FieldList three = {grammarDriverText("a", "1"), grammarDriverText("b", "2"), grammarDriverText("c", "3")};
    const auto orders = perms(three);
    ASSERT_EQ(orders.size(), 6u);
    std::vector<std::string> keys;
    for (const auto& order : orders) keys.push_back(order[0].key + order[1].key + order[2].key);
    EXPECT_EQ(keys, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
    EXPECT_EQ(perms({}).size(), 1u);
    EXPECT_EQ(perms(FieldList(5, grammarDriverText("k", "v"))).size(), 120u);

    const auto candidates = permute(three);
    ASSERT_EQ(candidates.size(), 6u);
    EXPECT_EQ(candidates[0], "a: \"1\" b: \"2\" c: \"3\" ");
    EXPECT_EQ(candidates[5], "c: \"3\" b: \"2\" a: \"1\" ");
}

TEST(Permute, RendersNestedListsAndKeepsAGivenOrder) {
    const FieldList token = {grammarDriverNested(
        "tokens", {grammarDriverNested("cardinal", {grammarDriverText("integer", "5"), grammarDriverText("negative", "-")})})};
    EXPECT_EQ(permute(token), (std::vector<std::string>{
                                  " tokens {  cardinal { integer: \"5\" negative: \"-\"  }  } ",
                                  " tokens {  cardinal { negative: \"-\" integer: \"5\"  }  } ",
                              }));
    const FieldList kept = {grammarDriverText("b", "2"), {"preserve_order", OrderFlag{}}, grammarDriverText("a", "1")};
    EXPECT_EQ(permute(kept), (std::vector<std::string>{"b: \"2\" preserve_order: true a: \"1\" "}));
    // A list of its own inside one whose order is kept is still tried in
    // each of its orders, the fields around it staying where they are.
    const FieldList kept_around = {{"preserve_order", OrderFlag{}}, grammarDriverText("integer", "5"),
                                   grammarDriverNested("end", {grammarDriverText("a", "1"), grammarDriverText("b", "2")})};
    EXPECT_EQ(permute(kept_around), (std::vector<std::string>{
                                        "preserve_order: true integer: \"5\"  end { a: \"1\" b: \"2\"  } ",
                                        "preserve_order: true integer: \"5\"  end { b: \"2\" a: \"1\"  } ",
                                    }));
    // Two nested lists of two fields: every inner order of the first, then of the second.
    const FieldList pair = {grammarDriverNested("x", {grammarDriverText("a", "1"), grammarDriverText("b", "2")}),
                            grammarDriverNested("y", {grammarDriverText("c", "3"), grammarDriverText("d", "4")})};
    const auto candidates = permute(pair);
    ASSERT_EQ(candidates.size(), 8u);
    EXPECT_EQ(candidates[0], " x { a: \"1\" b: \"2\"  }  y { c: \"3\" d: \"4\"  } ");
    EXPECT_EQ(candidates[1], " x { a: \"1\" b: \"2\"  }  y { d: \"4\" c: \"3\"  } ");
    EXPECT_EQ(candidates[2], " x { b: \"2\" a: \"1\"  }  y { c: \"3\" d: \"4\"  } ");
    EXPECT_EQ(candidates[4], " y { c: \"3\" d: \"4\"  }  x { a: \"1\" b: \"2\"  } ");
}

TEST(Permute, StopsAtTheFirstAcceptedCandidateWithoutBuildingTheRest) {
    // Twelve fields have 479 001 600 orders: only a lazy walk can stop early.
    FieldList many;
    for (int i = 0; i < 12; ++i) many.push_back(grammarDriverText("k" + std::to_string(i), "v"));
    int seen = 0;
    std::string accepted;
    const bool found = visit_candidates(many, [&](const std::string& candidate) {
        ++seen;
        if (seen < 3) return false;
        accepted = candidate;
        return true;
    });
    EXPECT_TRUE(found);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(accepted.rfind("k0: \"v\" k1: \"v\" ", 0), 0u);
    EXPECT_FALSE(visit_candidates({grammarDriverText("a", "1")}, [](const std::string&) { return false; }));
}

TEST(PostProcessPunct, MatchesPunctuationSpacingToTheInput) {
    struct Case {
        const char* input;
        const char* spoken;
        const char* expected;
    };
    const Case cases[] = {
        {"(about 5)", "( about five )", "(about five)"},
        {"x , y", "x , y", "x , y"},
        {"a-b", "a - b", "a-b"},
        {"rock & roll", "rock &roll", "rock & roll"},
        {"see ``this``", "see \" this \"", "see \"this\""},
        {"Hi, you.", "Hi , you .", "Hi, you."},
        {" lead", " lead  ", " lead "},
        // Counts differ: only the occurrence with an agreeing neighbour moves.
        {"x-1 y-z", "x one y -z", "x one y-z"},
        {"\xC3\xA9 (\xC3\xA9)", "\xC3\xA9 ( \xC3\xA9 )", "\xC3\xA9 (\xC3\xA9)"},
        // A hyphen inside a spoken word stays in it, even paired with a
        // minus sign; the marks after it pair as before.
        {"at -2, 80", "at minus two , quatre-vingts", "at minus two, quatre-vingts"},
        {"at -2 and 17-b", "at minus two and dix-sept - b", "at minus two and dix-sept-b"},
        {"5-a-side", "five - a-side", "five-a-side"},
        // Spaces around a mark are no evidence where counts differ: the
        // hyphen of a compound pairs with its own words, not with a minus.
        {"at -3 in Baden-Baden", "at minus three in Baden - Baden", "at minus three in Baden-Baden"},
        // Equal counts, but the input's first comma lies inside a number and
        // the reading's first one between words: they are not one mark, and
        // the comma after "Uhr" keeps its space.
        {"3,50 um 10 Uhr, Telefon 030 123", "drei f\xC3\xBCnfzig um zehn Uhr , Telefon null drei null , eins zwei drei",
         "drei f\xC3\xBCnfzig um zehn Uhr, Telefon null drei null, eins zwei drei"},
        // A comma the reading adds before the sentence's own comma, and one
        // read away after it: the sentence's own keeps its space.
        {"030 123 um 10 Uhr, und 3,5", "null drei null , eins zwei drei um zehn Uhr , und drei Komma f\xC3\xBCnf",
         "null drei null, eins zwei drei um zehn Uhr, und drei Komma f\xC3\xBCnf"},
        // A comma the text glues to its words still glues the reading's.
        {"$2.50,and 555", "two fifty , and five five five", "two fifty,and five five five"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(post_process_punct(c.input, c.spoken), c.expected);
    }
}

class GrammarDriverFixture : public ::testing::Test {
protected:
    // Words and marks become name tokens, "12" and "5" cardinals, "-5" a
    // negative cardinal written negative-first.
    Grammar classifier = grammarDriverLoad(fstfixtures::tokenGrammarFile({
        {"I", grammarDriverName("I")},
        {"have", grammarDriverName("have")},
        {"ok", grammarDriverName("ok")},
        {",", grammarDriverName(",")},
        {"12", "tokens { cardinal { integer: \"12\" } } "},
        {"-5", "tokens { cardinal { integer: \"5\" negative: \"-\" } } "},
        {"zz", grammarDriverName("zz")},
    }));
    Grammar verbaliser = grammarDriverLoad(fstfixtures::rewriteGrammarFile({
        {grammarDriverSpokenName("I"), "I"},
        {grammarDriverSpokenName("have"), "have"},
        {grammarDriverSpokenName("ok"), "ok"},
        {grammarDriverSpokenName(","), ","},
        {" tokens {  cardinal { integer: \"12\"  }  } ", "twelve"},
        {" tokens {  cardinal { negative: \"-\" integer: \"5\"  }  } ", "minus five"},
    }));
};

TEST_F(GrammarDriverFixture, ClassifiesVerbalisesJoinsAndRespacesPunctuation) {
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have 12, ok", " "), "I have twelve, ok");
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have -5", " "), "I have minus five");
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have 12", ""), "Ihavetwelve");
}

TEST_F(GrammarDriverFixture, ARefusedTextComesBackByteForByte) {
    for (const char* text : {"  I have 13  ", "", " ", "I  have"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalize(classifier, verbaliser, nullptr, text, " "), text);
    }
}

TEST_F(GrammarDriverFixture, ARefusedTextIsReadAroundTheTokensTheClassifierCannotRead) {
    struct Case {
        const char* text;
        const char* separator;
        const char* expected;
    };
    const Case cases[] = {
        {"I have 13, ok 12", " ", "I have 13, ok twelve"},
        {"13 I have 12", " ", "13 I have twelve"},
        {"I  have 12   13", " ", "I  have twelve   13"},
        {"13 13  13", " ", "13 13  13"},
        // Written without spaces: a run of ASCII characters is one unit,
        // any other character another.
        {"I have 12 Ã© ok", "", "Ihavetwelve Ã© ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize(classifier, verbaliser, nullptr, c.text, c.separator), c.expected);
    }
}

TEST_F(GrammarDriverFixture, EveryLineIsReadOnItsOwnAndTheBreaksStayAsWritten) {
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have 12\nok 12", " "), "I have twelve\nok twelve");
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have 12 \r\n\n 13\n", " "), "I have twelve \r\n\n 13\n");
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "\n\n", " "), "\n\n");
}

TEST_F(GrammarDriverFixture, ATokenNoCandidateVerbalisesAddsNothing) {
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I zz ok", " "), "I ok");
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "zz", " "), "");
}

TEST_F(GrammarDriverFixture, PostProcessingReplacesTheJoinedTextWhenItAccepts) {
    const Grammar post = grammarDriverLoad(fstfixtures::rewriteGrammarFile({{"I have twelve", "I own twelve"}}));
    EXPECT_EQ(normalize(classifier, verbaliser, &post, "I have 12", " "), "I own twelve");
    EXPECT_EQ(normalize(classifier, verbaliser, &post, "I have -5", " "), "I have minus five");
}

// Applies a grammar as the driver does, counting the searches of one of them.
const Grammar* grammarDriverCounted = nullptr;
int grammarDriverSearches = 0;
std::optional<std::string> grammarDriverCountingApply(const Grammar& grammar, std::string_view text) {
    if (&grammar == grammarDriverCounted) ++grammarDriverSearches;
    return engine::apply(grammar, text);
}

// A caller reading a text one line or sentence a call finds what its earlier
// calls searched, and only the same grammars' answers: grammars made one after
// the other in the same place each read with their own.
TEST_F(GrammarDriverFixture, ALaterCallFindsTheTokensAnEarlierCallVerbalised) {
    grammarDriverCounted = &verbaliser;
    grammarDriverSearches = 0;
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have 12, ok", " ", grammarDriverCountingApply),
              "I have twelve, ok");
    const int searches = grammarDriverSearches;
    EXPECT_GT(searches, 0);
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "ok, 12", " ", grammarDriverCountingApply), "ok, twelve");
    EXPECT_EQ(normalize(classifier, verbaliser, nullptr, "I have", " ", grammarDriverCountingApply), "I have");
    EXPECT_EQ(grammarDriverSearches, searches);

    for (const char* twelve : {"a dozen", "douze"}) {
        const Grammar other = grammarDriverLoad(fstfixtures::rewriteGrammarFile({
            {grammarDriverSpokenName("I"), "I"},
            {grammarDriverSpokenName("have"), "have"},
            {" tokens {  cardinal { integer: \"12\"  }  } ", twelve},
        }));
        EXPECT_EQ(normalize(classifier, other, nullptr, "I have 12", " ", grammarDriverCountingApply),
                  std::string("I have ") + twelve);
    }
    grammarDriverCounted = nullptr;
}

}  // namespace
}  // namespace text_processing::fst::driver
