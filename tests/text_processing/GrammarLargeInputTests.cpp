// Long texts in bounded memory: the search commits the beginning every open
// reading agrees on and drops its records. At a small size, committing after
// every few records must give exactly what one search holding everything
// gives, while holding far fewer records.
#include "support/fst_grammars/GrammarFixtures.h"
#include "support/fst_grammars/SearchProbe.h"
#include "text_processing/fst/embedded_grammar.h"
#include "text_processing/fst/engine.h"
#include "text_processing/fst/load_gz.h"

#include <gtest/gtest.h>

#include <string>

namespace text_processing::fst {
namespace {

std::string largeInputRepeated(const std::string& pattern, std::size_t size) {
    std::string text;
    while (text.size() < size) text += pattern;
    return text;
}

struct LargeInputCase {
    const char* name;
    const EmbeddedGrammar& grammar;
    std::string text;
};

TEST(LargeInputSearch, CommittingSettledBeginningsGivesTheAnswerOfOneSearch) {
    const std::string numbers = "It cost $12.50 on March 5, 2024, 1,234 people, 17 items and 3.5 kg. ";
    const LargeInputCase cases[] = {
        {"fr numbers grouped by spaces", fr::CLASSIFY, largeInputRepeated("1 000 ", 3000)},
        {"en numbers, dates and money", en::CLASSIFY, largeInputRepeated(numbers, 3000)},
        {"ja numbers, dates and money", ja::CLASSIFY, largeInputRepeated(numbers, 3000)},
        {"de marks", de::CLASSIFY, largeInputRepeated("([", 3000)},
        {"de sentence", de::CLASSIFY, largeInputRepeated("Am 5. Januar 2024 kostete es 12,50 \xE2\x82\xAC, 3,5 % mehr. ", 3000)},
        {"es sentence", es::CLASSIFY, largeInputRepeated("El 5 de enero de 2024 pagaron 12,50 \xE2\x82\xAC y el 50 %. ", 3000)},
        {"hi numbers", hi::CLASSIFY, largeInputRepeated("21 \xE0\xA4\xB2\xE0\xA5\x8B\xE0\xA4\x97 10:30 50% ", 3000)},
        {"zh numbers", zh::CLASSIFY, largeInputRepeated("2024\xE5\xB9\xB4" "3\xE6\x9C\x88" "5\xE6\x97\xA5\xEF\xBC\x8C\xC2\xA5" "12.50\xEF\xBC\x8C", 3000)},
        {"en spoken text", en::POST, largeInputRepeated("twelve dollars and fifty cents on march fifth ", 3000)},
        // A list without a sentence break: no reading may run on from one
        // item to the next (a telephone number of endless groups did).
        {"de dates with spaces", de::CLASSIFY, largeInputRepeated("2024-03-07 ", 3000)},
        {"es dates with spaces", es::CLASSIFY, largeInputRepeated("2024-03-07 ", 3000)},
        {"fr dates with spaces", fr::CLASSIFY, largeInputRepeated("2024-03-07 ", 3000)},
        {"hi dates with spaces", hi::CLASSIFY, largeInputRepeated("2024-03-07 ", 3000)},
        {"ja dates with spaces", ja::CLASSIFY, largeInputRepeated("2024-03-07 ", 3000)},
        {"zh dates with spaces", zh::CLASSIFY, largeInputRepeated("2024-03-07 ", 3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Grammar& grammar = c.grammar.get();
        const auto whole = fstfixtures::searchCheapestCommitting(grammar, c.text, 0);
        const auto committed = fstfixtures::searchCheapestCommitting(grammar, c.text, 64);
        ASSERT_EQ(whole.outcome, fstfixtures::SearchOutcome::found);
        EXPECT_EQ(committed.outcome, whole.outcome);
        EXPECT_EQ(committed.bytes, whole.bytes);
        EXPECT_EQ(committed.replayed, whole.replayed);
        EXPECT_GT(whole.peakRecords, c.text.size());
        EXPECT_LT(committed.peakRecords, whole.peakRecords / 8);
    }
}

TEST(LargeInputSearch, ATextTheGrammarRefusesLateIsStillRefused) {
    // The refusal comes after many commits: no committed beginning may leak
    // out as an answer.
    const auto member = fstfixtures::gzipMember(fstfixtures::tokenGrammarFile({{"ab", "x"}, {"abc", "y"}}));
    const Grammar grammar = load_gz(member.data(), member.size());
    const std::string readable = largeInputRepeated("ab abc ", 3000);
    const std::string text = readable + "zz";
    ASSERT_EQ(fstfixtures::searchCheapestCommitting(grammar, readable, 64).outcome, fstfixtures::SearchOutcome::found);
    const auto whole = fstfixtures::searchCheapestCommitting(grammar, text, 0);
    const auto committed = fstfixtures::searchCheapestCommitting(grammar, text, 64);
    EXPECT_EQ(whole.outcome, fstfixtures::SearchOutcome::none);
    EXPECT_EQ(committed.outcome, fstfixtures::SearchOutcome::none);
}

TEST(LargeInputSearch, TellsHowFarAnyReadingOfARefusedTextGoes) {
    const auto member = fstfixtures::gzipMember(fstfixtures::tokenGrammarFile({{"ab", "x"}, {"abc", "y"}}));
    const Grammar grammar = load_gz(member.data(), member.size());
    struct Case {
        std::string text;
        std::size_t readable;
    };
    const std::string longRun = largeInputRepeated("ab abc ", 3000);
    const Case cases[] = {
        {"ab abc zz ab", 7},        // "z" ends every reading
        {"ab abc a", 8},            // readings reach the end, but none may stop there
        {"ab abc", 6},              // read whole
        {"zz", 0},
        {longRun + "abd", longRun.size() + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(engine::readable_length(grammar, c.text), c.readable);
    }
}

}  // namespace
}  // namespace text_processing::fst
