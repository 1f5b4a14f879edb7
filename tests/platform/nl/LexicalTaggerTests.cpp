/*
 * Checks which lexical class the tagger gives the unit at a byte offset of a text. The main test
 * is a table: each row names a word, a helper turns it into an offset, and a new tagger is asked
 * about that offset. The other tests pin down the offsets themselves, at the edges of units, past
 * the end, and after bytes that are not plain ASCII.
 */
#include "platform/nl/LexicalTagger.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform::nl {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LexicalClass and outside the unnamed one. Without it a failed comparison would not show class
// names.
void PrintTo(LexicalClass lexicalClass, std::ostream* out) { *out << lexicalClassName(lexicalClass); }

namespace {

struct TaggerCase {
    std::string text;
    std::string word;       // the unit asked about
    std::size_t occurrence;  // which literal occurrence of `word` (0 = first)
    std::optional<LexicalClass> expected;
};

// Gives the byte offset of the chosen occurrence, or npos if the text has too few. Matches inside
// longer words count: in "surplus two plus two", occurrence 0 of "plus" is at 3 and occurrence 1
// at 12.
std::size_t taggerCaseOffset(const TaggerCase& row) {
    std::size_t offset = row.text.find(row.word);
    // Stops at npos, because npos + 1 wraps to 0 and the search would start again from the front.
    for (std::size_t n = 0; n < row.occurrence && offset != std::string::npos; ++n) {
        offset = row.text.find(row.word, offset + 1);
    }
    return offset;
}

TEST(LexicalTagger, ClassesWordsByTheirListsAndNeighbours) {
    // The first rows are about words whose class hangs on their neighbours. "plus" is a
    // conjunction between two numbers, in digits or words, but a noun if one is missing or a comma
    // intervenes. "dash" is a verb after "we", "will" or "to" and otherwise a noun, while "period"
    // stays a noun even after "we". The later rows cover fixed words, numbers and punctuation; a
    // blank has no class.
    const std::vector<TaggerCase> rows = {
        {"two plus two", "plus", 0, LexicalClass::conjunction},
        {"the plus side", "plus", 0, LexicalClass::noun},
        {"we dash home", "dash", 0, LexicalClass::verb},
        {"I will pipe it", "pipe", 0, LexicalClass::verb},
        {"the", "the", 0, LexicalClass::determiner},
        {"42", "42", 0, LexicalClass::number},
        // The second "plus" is the word; the first lies inside "surplus".
        {"surplus two plus two", "plus", 1, LexicalClass::conjunction},
        {"surplus two plus two", "surplus", 0, LexicalClass::noun},
        {"twenty plus 3", "plus", 0, LexicalClass::conjunction},
        {"3 times four", "times", 0, LexicalClass::conjunction},
        {"nine minus\tone", "minus", 0, LexicalClass::conjunction},
        {"minus five", "minus", 0, LexicalClass::noun},
        {"two plus", "plus", 0, LexicalClass::noun},
        {"two, plus two", "plus", 0, LexicalClass::noun},
        {"many times over", "times", 0, LexicalClass::noun},
        {"he wants to slash prices", "slash", 0, LexicalClass::verb},
        {"They hash it out", "hash", 0, LexicalClass::verb},
        {"We\xE2\x80\x99ll dash off", "dash", 0, LexicalClass::verb},
        {"the hash it makes", "hash", 0, LexicalClass::noun},
        {"set the dash here", "dash", 0, LexicalClass::noun},
        {"Dash the Period", "Dash", 0, LexicalClass::noun},
        {"Dash the Period", "Period", 0, LexicalClass::noun},
        {"we period", "period", 0, LexicalClass::noun},
        {"THE", "THE", 0, LexicalClass::determiner},
        {"they", "they", 0, LexicalClass::pronoun},
        {"to", "to", 0, LexicalClass::particle},
        {"of", "of", 0, LexicalClass::preposition},
        {"and", "and", 0, LexicalClass::conjunction},
        {"must", "must", 0, LexicalClass::verb},
        {"hello", "hello", 0, LexicalClass::interjection},
        {"Twenty", "Twenty", 0, LexicalClass::number},
        {"3.5 kg", "3.5", 0, LexicalClass::number},
        {"the 42nd floor", "42nd", 0, LexicalClass::number},
        {"Where is it?", "?", 0, LexicalClass::sentenceTerminator},
        {"(a)", "(", 0, LexicalClass::openParenthesis},
        {"(a)", ")", 0, LexicalClass::closeParenthesis},
        {"say \"hi\" now", "\"", 0, LexicalClass::openQuote},
        {"say \"hi\" now", "\"", 1, LexicalClass::closeQuote},
        {"\xE2\x80\x9Chi\xE2\x80\x9D", "\xE2\x80\x9D", 0, LexicalClass::closeQuote},
        {"twenty-one", "-", 0, LexicalClass::dash},
        {"a, b", ",", 0, LexicalClass::otherPunctuation},
        {"a + b", "+", 0, LexicalClass::otherWord},
        {"two plus two", " ", 0, std::nullopt},
    };
    for (const auto& row : rows) {
        const std::size_t offset = taggerCaseOffset(row);
        ASSERT_NE(offset, std::string::npos) << row.text;
        EXPECT_EQ(LexicalTagger(row.text).tag(offset), row.expected)
            << '"' << row.text << "\", \"" << row.word << "\" #" << row.occurrence;
    }
}

TEST(LexicalTagger, AnyByteOfAUnitGivesItsClass) {
    const LexicalTagger tagger("the  period lasted");
    // "period" takes up bytes 5 to 10, after two blanks at 3 and 4.
    for (std::size_t offset = 5; offset < 11; ++offset) EXPECT_EQ(tagger.tag(offset), LexicalClass::noun) << offset;
    EXPECT_EQ(tagger.tag(2), LexicalClass::determiner);
    EXPECT_EQ(tagger.tag(3), std::nullopt);
    EXPECT_EQ(tagger.tag(4), std::nullopt);
    EXPECT_EQ(tagger.tag(18), std::nullopt);  // the end
    // An offset far past the end is allowed and gives no class, just like the end itself.
    EXPECT_EQ(tagger.tag(1000), std::nullopt);
    EXPECT_EQ(LexicalTagger("").tag(0), std::nullopt);
    EXPECT_EQ(LexicalTagger("\n\t ").tag(0), std::nullopt);
}

// Offsets count the caller's bytes also past multi-byte characters and bytes
// that are not UTF-8 at all.
TEST(LexicalTagger, OffsetsStayBytesOfTheGivenText) {
    const LexicalTagger accented("caf\xC3\xA9 we dash");
    EXPECT_EQ(accented.tag(4), LexicalClass::noun);  // inside "é"
    // "é" takes two bytes, so "dash" starts at byte 9; counted in characters it would be 8, which
    // is the blank before it.
    EXPECT_EQ(accented.tag(9), LexicalClass::verb);

    const std::string broken = "bad \xFF we dash";
    const LexicalTagger tagger(broken);
    // The stray byte is a unit of its own. Were it replaced by a longer character inside the
    // tagger, the offsets of "we" and "dash" below would no longer fit.
    EXPECT_EQ(tagger.tag(4), LexicalClass::otherWord);
    EXPECT_EQ(tagger.tag(broken.find("dash")), LexicalClass::verb);
    EXPECT_EQ(tagger.tag(broken.find("we")), LexicalClass::pronoun);
    EXPECT_EQ(tagger.text(), broken);
}

}  // namespace
}  // namespace platform::nl
