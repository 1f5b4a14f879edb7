// Classes of written English the grammar reads in everyday sentences, each a
// table of sentences with the reading a native reader gives them: other
// numbers, other words, the class at the start, middle and end of a sentence.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing::fst {
namespace english_written_classes {

struct WrittenCase {
    const char* written;
    const char* spoken;
};

std::optional<std::string> englishReading(const char* text) {
    char* result = nemo_tn_fst(text, "en");
    if (result == nullptr) return std::nullopt;
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

template <std::size_t N>
void expectReadings(const WrittenCase (&cases)[N]) {
    for (const auto& c : cases) EXPECT_EQ(englishReading(c.written), std::optional<std::string>(c.spoken)) << c.written;
}

// The point of an abbreviation that ends a sentence is its full stop too;
// a time alone keeps its point as the abbreviation's.
const WrittenCase sentenceStops[] = {
    {"We close at 7 p.m.", "We close at seven p m."},
    {"The shop opens at 9:30 a.m.", "The shop opens at nine thirty a m."},
    {"Doors open at 6 p.m. Please arrive early.", "Doors open at six p m. Please arrive early."},
    {"We meet at 7 p.m. and eat at 8 p.m. tonight.", "We meet at seven p m and eat at eight p m tonight."},
    {"Lunch at 12:30 p.m., then tea.", "Lunch at twelve thirty p m, then tea."},
    {"Open 9 a.m. - 5 p.m.", "Open nine a m to five p m."},
    {"Is it at 7 p.m.?", "Is it at seven p m?"},
    {"3:45 P.M.", "three forty five p m"},
    {"Bring pens, paper, etc.", "Bring pens, paper, et cetera."},
    {"We live on Fifth Ave.", "We live on Fifth Avenue."},
    {"The deadline is 5 Jan.", "The deadline is the fifth of january."},
    {"Rent is due 1 Sept. Pay on time.", "Rent is due the first of september. Pay on time."},
};

TEST(GrammarEnglishWrittenClasses, AnAbbreviationEndingASentenceKeepsItsFullStop) { expectReadings(sentenceStops); }

}  // namespace english_written_classes
}  // namespace text_processing::fst
