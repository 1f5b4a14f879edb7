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

// A dash between two days with their dates, or between two clock times, is
// read "to", whichever dash is written and whether or not spaces part it.
const WrittenCase datedRanges[] = {
    {"Tue, Jun 4 \xE2\x80\x93 Thu, Jun 6", "Tuesday, june fourth to Thursday, june sixth"},
    {"We are away Fri, Aug 9 - Mon, Aug 12.", "We are away Friday, august ninth to Monday, august twelfth."},
    {"Booked Mon 3 June \xE2\x80\x94 Wed 5 June, two nights.",
     "Booked Monday the third of june to Wednesday the fifth of june, two nights."},
    {"Sat., Nov. 30th\xE2\x80\x93Sun., Dec. 1st", "Saturday, november thirtieth to Sunday, december first"},
    {"Jun 4 \xE2\x80\x94 Jun 6", "june fourth to june sixth"},
    {"Open 9:00\xE2\x80\x94" "17:00 daily.", "Open nine o'clock to seventeen o'clock daily."},
    {"Shifts run 7:30 \xE2\x80\x93 15:45.", "Shifts run seven thirty to fifteen forty five."},
    {"Warehouse Operative \xE2\x80\x93 immediate start.", "Warehouse Operative \xE2\x80\x93 immediate start."},
};

TEST(GrammarEnglishWrittenClasses, ADashBetweenDatedDaysOrTimesReadsTo) { expectReadings(datedRanges); }

// Tracking numbers, booking references, number plates and long numbers after
// the word that names them are codes, said character by character.
const WrittenCase codes[] = {
    {"Your tracking number is 1Z999AA10123456784.",
     "Your tracking number is one Z nine nine nine A A one zero one two three four five six seven eight four."},
    {"Booking reference XK7P2Q confirmed.", "Booking reference X K seven P two Q confirmed."},
    {"Your booking ref is ABC123.", "Your booking ref is A B C one two three."},
    {"Order number 123456789012 shipped.", "Order number one two three four five six seven eight nine zero one two shipped."},
    {"Policy no. 88217: renewed", "Policy number eight eight two one seven: renewed"},
    {"The card ending in 4471 was charged.", "The card ending in four four seven one was charged."},
    {"Plate AB12 CDE was seen near TW9 4PL.", "Plate A B one two C D E was seen near T W nine four P L."},
    {"Zoom ID 842 1937 5520", "Zoom ID eight four two one nine three seven five five two zero"},
    {"Order 3 pizzas and 12 drinks.", "Order three pizzas and twelve drinks."},
    {"The population is 7800000000.", "The population is seven billion eight hundred million."},
};

TEST(GrammarEnglishWrittenClasses, CodesAreSaidCharacterByCharacter) { expectReadings(codes); }

// A country's ending of a web or e-mail address is said letter by letter.
const WrittenCase countryEndings[] = {
    {"Write to help@shop.co.uk today.", "Write to help at shop dot co dot U K today."},
    {"Visit www.bahn.de for tickets.", "Visit w w w dot bahn dot D E for tickets."},
    {"See gov.uk or example.com.au.", "See gov dot U K or example dot com dot A U."},
    {"Try https://example.io/help now.", "Try h t t p s colon slash slash example dot io slash help now."},
    {"Visit www.cityparks.org for more.", "Visit w w w dot cityparks dot org for more."},
};

TEST(GrammarEnglishWrittenClasses, ACountrysAddressEndingIsSpelled) { expectReadings(countryEndings); }

}  // namespace english_written_classes
}  // namespace text_processing::fst
