// Dictated sentences where "and" stands between numbers: inside one number
// after "hundred" or a scale word ("three hundred and forty", "two thousand
// and five"), between two numbers that stay two ("pages ten and twelve"), and
// between a whole number and a fraction, which are not joined into one
// number ("one and a half hours"). Also numbers of many words read whole,
// years and prices said in pairs, and dollars with their cents after "and",
// in sentences and as whole phrases.
//
// The held-out tables were written by writers who had not seen the dictation
// readers; each row keeps the readings its writer accepts, the most natural
// first.
#include "HeldOutReadings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace text_processing::fst {
namespace {

using held_out::Row;

// A row holds an id, the sentence as said, and the accepted readings. Several readings stand where
// style is open: en-d-08 takes "1 and a half", "1.5", "1 1/2" or "1½" hours. One reading stands
// where another would change the meaning: en-d-01 must keep 10 and 12 apart, and en-d-05 must join
// its words into 340. The exact form the sentence reader picks for an open row is fixed elsewhere,
// as for en-d-10 in ScaleWordsStayWithTheirNumber.
const Row dictationAndSet[] = {
    {"en-d-01", "please read pages ten and twelve before class", {"please read pages 10 and 12 before class"}},
    {"en-d-02", "we need between five and six chairs for the meeting",
     {"we need between 5 and 6 chairs for the meeting"}},
    {"en-d-03", "the speed limit here changes between fifty and sixty",
     {"the speed limit here changes between 50 and 60"}},
    {"en-d-04", "the kids are twelve and fourteen years old", {"the kids are 12 and 14 years old"}},
    {"en-d-05", "the hall seats three hundred and forty people", {"the hall seats 340 people"}},
    {"en-d-06", "she graduated in two thousand and five", {"she graduated in 2005"}},
    {"en-d-07", "room one hundred and one is on the left", {"room 101 is on the left"}},
    {"en-d-08", "the trip took one and a half hours",
     {"the trip took 1 and a half hours", "the trip took one and a half hours", "the trip took 1.5 hours",
      "the trip took 1 1/2 hours", "the trip took 1½ hours"}},
    {"en-d-09", "add two and a half cups of flour",
     {"add 2 and a half cups of flour", "add two and a half cups of flour", "add 2.5 cups of flour",
      "add 2 1/2 cups of flour", "add 2½ cups of flour"}},
    {"en-d-10", "the company raised four and a half million dollars",
     {"the company raised $4.5 million", "the company raised 4 and a half million dollars",
      "the company raised four and a half million dollars", "the company raised 4.5 million dollars",
      "the company raised $4500000", "the company raised $4,500,000"}},
    {"en-d-11", "chapters three and four are on the exam", {"chapters 3 and 4 are on the exam"}},
    {"en-d-12", "it costs two hundred and fifty dollars", {"it costs $250"}},
    {"en-d-13", "the house sold for three hundred and fifty thousand dollars",
     {"the house sold for $350000", "the house sold for $350,000"}},
    {"en-d-14", "there were one thousand and twenty guests at the wedding",
     {"there were 1020 guests at the wedding", "there were 1,020 guests at the wedding"}},
    {"en-d-15", "lines forty and forty one need fixing", {"lines 40 and 41 need fixing"}},
    {"en-d-16", "the tickets cost five dollars and ten dollars", {"the tickets cost $5 and $10"}},
    {"en-d-17", "we met in nineteen ninety nine and married in two thousand and three",
     {"we met in 1999 and married in 2003"}},
    {"en-d-18", "invite between thirty and forty people", {"invite between 30 and 40 people"}},
    {"en-d-19", "the recipe needs one and a half teaspoons of salt",
     {"the recipe needs 1 and a half teaspoons of salt", "the recipe needs one and a half teaspoons of salt",
      "the recipe needs 1.5 teaspoons of salt", "the recipe needs 1 1/2 teaspoons of salt",
      "the recipe needs 1½ teaspoons of salt"}},
    {"en-d-20", "the answer is six hundred and six", {"the answer is 606"}},
    {"en-d-21", "take exits nine and eleven", {"take exits 9 and 11"}},
    {"en-d-22", "the flight lasted three and a half hours",
     {"the flight lasted 3 and a half hours", "the flight lasted three and a half hours",
      "the flight lasted 3.5 hours", "the flight lasted 3 1/2 hours", "the flight lasted 3½ hours"}},
    {"en-d-23", "they sold two hundred and twelve and three hundred and five copies",
     {"they sold 212 and 305 copies"}},
    {"en-d-24", "sizes eight and ten are sold out", {"sizes 8 and 10 are sold out"}},
};

// Works on whole sentences, so the words around a number are checked along with it. In en-d-17 the
// "and" between "1999" and "married" has to survive, although an "and" inside "two thousand and
// three" is swallowed by 2003.
TEST(DictationAndBetweenNumbers, HeldOutSentences) {
    // The reader is passed as a function, not called here, so the same helper can run a table
    // through nemo_normalize_sentence or, as further down, through nemo_normalize.
    held_out::expectPathRows(dictationAndSet, {}, nemo_normalize_sentence);
}

// Reads the text as a sentence, where numbers are found among other words; wholePhrase is its
// counterpart for input that is one expression. The raw result goes straight into pathReading and
// no pointer is kept, so the tests compare plain strings.
std::string dictatedWithAnd(const char* said) { return held_out::pathReading(nemo_normalize_sentence(said)); }

// Each number keeps its own scale word: no number ends right before one,
// and none starts with one (it would count the scale word once).
TEST(DictationAndBetweenNumbers, ScaleWordsStayWithTheirNumber) {
    // "hundred" is worked into the digits, while "thousand" and "million" may stay as words: 500
    // and 600, but "10 thousand and 20 thousand". 125 is below a thousand, so "125 thousand" keeps
    // its word. In "two thousand and five hundred" the amount after "and" is smaller than the
    // scale word before it, so the two add up to 2500. "several thousand" has no number before the
    // scale word, which must not turn into 1000. The half and third rows differ: "two" becomes 2
    // before "and a half million", while "one and a third million" stays in words.
    const std::pair<const char*, const char*> cases[] = {
        {"between five hundred and six hundred people", "between 500 and 600 people"},
        {"between five hundred and six hundred kilometers", "between 500 and 600 km"},
        {"between ten thousand and twenty thousand people", "between 10 thousand and 20 thousand people"},
        {"one hundred and twenty five thousand", "125 thousand"},
        {"two thousand and five hundred", "2500"},
        {"several thousand people came", "several thousand people came"},
        {"two and a half million people", "2 and a half million people"},
        {"the company raised four and a half million dollars", "the company raised 4 and a half million dollars"},
        {"one and a third million dollars", "one and a third million dollars"},
    };
    // The left side is a std::string, so written is compared by its text and not by its address,
    // although both columns are plain character pointers. A failed row is reported with its phrase
    // and the loop goes on to the next.
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

// A whole number before a fraction is written in digits, the fraction as
// the fraction reader writes it or as said.
TEST(DictationAndBetweenNumbers, WholeNumberBeforeAFraction) {
    // "a half" and "a quarter" stay in words after the digit, while "three quarters" is written
    // 3/4, which gives "10 and 3/4 miles". The whole number and the fraction are never added, so
    // no row expects 1.5 or 10.75. The last row is the contrast: after "dollars", the "and" brings
    // in cents and not a fraction or a second number, so 5 and 10 make $5.10.
    const std::pair<const char*, const char*> cases[] = {
        {"one and a half hours", "1 and a half hours"},
        {"add one and a quarter teaspoons of salt", "add 1 and a quarter teaspoons of salt"},
        {"it took two and a half weeks", "it took 2 and a half weeks"},
        {"we walked ten and three quarters miles", "we walked 10 and 3/4 miles"},
        {"five dollars and ten", "$5.10"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

// Long numbers, scale words, pairs, two numbers joined by "and", "to" or
// "or", dollars and cents, and quantities before units.
const Row dictatedNumbersSet[] = {
    {"s001", "the stadium holds fifty eight thousand three hundred and sixteen people",
     {"the stadium holds 58316 people", "the stadium holds 58,316 people"}},
    {"s002", "there were three hundred and forty seven applicants this year", {"there were 347 applicants this year"}},
    {"s003", "our town has twenty three thousand nine hundred and eight residents",
     {"our town has 23908 residents", "our town has 23,908 residents"}},
    {"s004", "the invoice lists two thousand four hundred and sixty one items",
     {"the invoice lists 2461 items", "the invoice lists 2,461 items"}},
    {"s005", "she walked twelve thousand five hundred steps today",
     {"she walked 12500 steps today", "she walked 12,500 steps today"}},
    {"s006", "the ship carried four thousand three hundred ninety passengers",
     {"the ship carried 4390 passengers", "the ship carried 4,390 passengers"}},
    {"s007", "the library owns eighty seven thousand six hundred fifty four books",
     {"the library owns 87654 books", "the library owns 87,654 books"}},
    {"s008", "the company sold nine hundred ninety nine thousand nine hundred ninety nine units",
     {"the company sold 999999 units", "the company sold 999,999 units"}},
    {"s009", "they printed three hundred and thirty three thousand three hundred and thirty three copies",
     {"they printed 333333 copies", "they printed 333,333 copies"}},
    {"s010", "the archive holds six hundred and five thousand two hundred and eleven records",
     {"the archive holds 605211 records", "the archive holds 605,211 records"}},
    {"s011", "we planted fifteen thousand two hundred trees", {"we planted 15200 trees", "we planted 15,200 trees"}},
    {"s012", "the museum welcomed forty one thousand and seventy visitors",
     {"the museum welcomed 41070 visitors", "the museum welcomed 41,070 visitors"}},
    {"s013", "we sold twenty one thousand three hundred and forty five tickets",
     {"we sold 21345 tickets", "we sold 21,345 tickets"}},
    {"s014", "the survey had one hundred and ninety eight responses", {"the survey had 198 responses"}},
    {"s015", "a hundred and fifty people signed up", {"150 people signed up"}},
    {"s016", "the server handled seven hundred and eighty thousand requests",
     {"the server handled 780000 requests", "the server handled 780,000 requests",
      "the server handled 780 thousand requests"}},
    {"s017", "the car has one hundred and twelve thousand miles on it",
     {"the car has 112000 mi on it", "the car has 112000 miles on it", "the car has 112,000 mi on it",
      "the car has 112,000 miles on it", "the car has 112 thousand mi on it", "the car has 112 thousand miles on it"}},
    {"s018", "the mountain is eight thousand eight hundred and forty eight meters high",
     {"the mountain is 8848 m high", "the mountain is 8848 meters high", "the mountain is 8,848 m high",
      "the mountain is 8,848 meters high"}},
    {"s019", "the warehouse stores four hundred thousand and six boxes",
     {"the warehouse stores 400006 boxes", "the warehouse stores 400,006 boxes"}},
    {"s020", "the grant is worth one hundred thousand pounds",
     {"the grant is worth 100000 pounds", "the grant is worth 100,000 pounds",
      "the grant is worth 100 thousand pounds"}},
    {"s021", "the region has three million seven hundred thousand people",
     {"the region has 3700000 people", "the region has 3,700,000 people"}},
    {"s022", "the city has two million four hundred and fifty thousand inhabitants",
     {"the city has 2450000 inhabitants", "the city has 2,450,000 inhabitants"}},
    {"s023", "the app has one billion four hundred million users",
     {"the app has 1400000000 users", "the app has 1,400,000,000 users", "the app has 1.4 billion users"}},
    {"s024", "the population reached one million two hundred thousand last spring",
     {"the population reached 1200000 last spring", "the population reached 1,200,000 last spring",
      "the population reached 1.2 million last spring"}},
    {"s025", "the deal is worth one point five billion dollars", {"the deal is worth $1.5 billion"}},
    {"s026", "the country has about sixty seven million people",
     {"the country has about 67 million people", "the country has about 67000000 people",
      "the country has about 67,000,000 people"}},
    {"s027", "the company earned four point two million last year", {"the company earned 4.2 million last year"}},
    {"s028", "the galaxy has two hundred billion stars",
     {"the galaxy has 200 billion stars", "the galaxy has 200000000000 stars", "the galaxy has 200,000,000,000 stars"}},
    {"s029", "the budget grew to three point seven five billion dollars", {"the budget grew to $3.75 billion"}},
    {"s030", "they raised twelve million dollars for the hospital",
     {"they raised $12 million for the hospital", "they raised $12000000 for the hospital",
      "they raised $12,000,000 for the hospital"}},
    {"s031", "nearly nine hundred million people watched the final",
     {"nearly 900 million people watched the final", "nearly 900000000 people watched the final",
      "nearly 900,000,000 people watched the final"}},
    {"s032", "the plant pumps five million two hundred and fifty thousand liters a day",
     {"the plant pumps 5250000 l a day", "the plant pumps 5250000 liters a day", "the plant pumps 5,250,000 l a day",
      "the plant pumps 5,250,000 liters a day"}},
    {"s033", "the lottery jackpot hit two point three billion", {"the lottery jackpot hit 2.3 billion"}},
    {"s034", "the bridge opened in nineteen ninety nine", {"the bridge opened in 1999"}},
    {"s035", "we moved here in twenty ten", {"we moved here in 2010"}},
    {"s036", "the shops all closed in twenty twenty", {"the shops all closed in 2020"}},
    {"s037", "the house was built in nineteen oh five", {"the house was built in 1905"}},
    {"s038", "the war ended in eighteen sixty five", {"the war ended in 1865"}},
    {"s039", "the law changed in two thousand and eight", {"the law changed in 2008"}},
    {"s040", "the cafe opened in twenty twenty three", {"the cafe opened in 2023"}},
    {"s041", "it happened in the summer of twenty twenty one", {"it happened in the summer of 2021"}},
    {"s042", "my grandfather was born in nineteen thirty", {"my grandfather was born in 1930"}},
    {"s043", "the rent went up to eighteen fifty",
     {"the rent went up to 1850", "the rent went up to 1,850", "the rent went up to $1850",
      "the rent went up to $1,850"}},
    {"s044", "the sandwich costs six ninety nine",
     {"the sandwich costs 699", "the sandwich costs 6.99", "the sandwich costs $6.99"}},
    {"s045", "that lamp was only four ninety five",
     {"that lamp was only 495", "that lamp was only 4.95", "that lamp was only $4.95"}},
    {"s046", "the phone case sells for nine ninety nine",
     {"the phone case sells for 999", "the phone case sells for 9.99", "the phone case sells for $9.99"}},
    {"s047", "take bus number four eighty two", {"take bus number 482"}},
    {"s048", "the door code is ninety nine ninety nine", {"the door code is 9999"}},
    {"s049", "the model number is fifteen sixty", {"the model number is 1560"}},
    {"s050", "his old car was a nineteen eighty four model", {"his old car was a 1984 model"}},
    {"s051", "read pages forty and forty one for homework", {"read pages 40 and 41 for homework"}},
    {"s052", "there were between thirty and forty people", {"there were between 30 and 40 people"}},
    {"s053", "the answer is either seventeen or eighteen", {"the answer is either 17 or 18"}},
    {"s054", "chapters eleven to fourteen are optional", {"chapters 11 to 14 are optional"}},
    {"s055", "we expect twenty to thirty guests", {"we expect 20 to 30 guests"}},
    {"s056", "add two or three spoons of sugar", {"add 2 or 3 spoons of sugar", "add two or three spoons of sugar"}},
    {"s057", "the temperature may rise fifteen or sixteen degrees", {"the temperature may rise 15 or 16 degrees"}},
    {"s058", "rooms two hundred and ten and two hundred and twelve are free", {"rooms 210 and 212 are free"}},
    {"s059", "the vote was four hundred and six to three hundred and ninety", {"the vote was 406 to 390"}},
    {"s060", "she finished in sixty one and sixty three seconds",
     {"she finished in 61 and 63 seconds", "she finished in 61 and 63 s"}},
    {"s061", "the offer is valid for fifty or sixty days", {"the offer is valid for 50 or 60 days"}},
    {"s062", "between five hundred and six hundred people came", {"between 500 and 600 people came"}},
    {"s063", "the price dropped from twelve hundred to nine hundred dollars",
     {"the price dropped from 1200 to $900", "the price dropped from 1,200 to $900",
      "the price dropped from $1200 to $900", "the price dropped from $1,200 to $900"}},
    {"s064", "the lanes are numbered nineteen and twenty", {"the lanes are numbered 19 and 20"}},
    {"s065", "the kids are aged thirteen to fifteen", {"the kids are aged 13 to 15"}},
    {"s066", "the coffee was three dollars and forty", {"the coffee was $3.40"}},
    {"s067", "lunch came to fourteen dollars and seventy five", {"lunch came to $14.75"}},
    {"s068", "i paid eight dollars and fifty cents for parking", {"i paid $8.50 for parking"}},
    {"s069", "the stamp costs one dollar and twenty cents", {"the stamp costs $1.20"}},
    {"s070", "the bus fare is two dollars twenty five cents", {"the bus fare is $2.25"}},
    {"s071", "a haircut is thirty five dollars fifty", {"a haircut is $35.50"}},
    {"s072", "he found seventy five cents in his pocket",
     {"he found $0.75 in his pocket", "he found 75 cents in his pocket", "he found 75¢ in his pocket"}},
    {"s073", "the small and large sizes cost four dollars and seven dollars",
     {"the small and large sizes cost $4 and $7"}},
    {"s074", "you can pay nine dollars or twelve dollars", {"you can pay $9 or $12"}},
    {"s075", "tips were between ten dollars and fifteen dollars", {"tips were between $10 and $15"}},
    {"s076", "the book costs twenty two dollars and ninety nine cents", {"the book costs $22.99"}},
    {"s077", "the repair will cost one thousand two hundred and fifty dollars",
     {"the repair will cost $1250", "the repair will cost $1,250"}},
    {"s078", "she earned three thousand four hundred dollars and sixty cents",
     {"she earned $3400.60", "she earned $3,400.60"}},
    {"s079", "the fine is two hundred and fifty dollars", {"the fine is $250"}},
    {"s080", "the refund was eleven dollars and five cents", {"the refund was $11.05"}},
    {"s081", "the ticket was nineteen dollars and ninety", {"the ticket was $19.90"}},
    {"s082", "the project cost four hundred thousand and nine dollars",
     {"the project cost $400009", "the project cost $400,009"}},
    {"s083", "the bill came to a thousand and twenty dollars", {"the bill came to $1020", "the bill came to $1,020"}},
    {"s084", "the trip is one thousand two hundred and forty kilometers",
     {"the trip is 1240 km", "the trip is 1240 kilometers", "the trip is 1,240 km", "the trip is 1,240 kilometers"}},
    {"s085", "the truck weighs seven thousand five hundred kilograms",
     {"the truck weighs 7500 kg", "the truck weighs 7500 kilograms", "the truck weighs 7,500 kg",
      "the truck weighs 7,500 kilograms"}},
    {"s086", "sales rose by twenty three percent",
     {"sales rose by 23 %", "sales rose by 23%", "sales rose by 23 percent"}},
    {"s087", "the movie lasts one hundred and thirty five minutes",
     {"the movie lasts 135 minutes", "the movie lasts 135 min"}},
    {"s088", "the marathon is forty two point two kilometers",
     {"the marathon is 42.2 km", "the marathon is 42.2 kilometers"}},
    {"s089", "the tank holds two hundred and fifty liters", {"the tank holds 250 l", "the tank holds 250 liters"}},
    {"s090", "the plane flew at eleven thousand five hundred meters",
     {"the plane flew at 11500 m", "the plane flew at 11500 meters", "the plane flew at 11,500 m",
      "the plane flew at 11,500 meters"}},
    {"s091", "the farm covers three thousand two hundred hectares",
     {"the farm covers 3200 ha", "the farm covers 3200 hectares", "the farm covers 3,200 ha",
      "the farm covers 3,200 hectares"}},
    {"s092", "prices fell by twelve point five percent",
     {"prices fell by 12.5 %", "prices fell by 12.5%", "prices fell by 12.5 percent"}},
    {"s093", "the drive was fourteen hundred miles",
     {"the drive was 1400 mi", "the drive was 1400 miles", "the drive was 1,400 mi", "the drive was 1,400 miles"}},
    {"s094", "the package weighs two thousand and forty grams",
     {"the package weighs 2040 g", "the package weighs 2040 grams", "the package weighs 2,040 g",
      "the package weighs 2,040 grams"}},
    {"s095", "the battery lasts one hundred and twenty hours",
     {"the battery lasts 120 h", "the battery lasts 120 hours"}},
};

// These inputs are one expression from end to end, with no sentence around them. A number after
// "dollars" is cents in two digits, with or without "and" and with or without "cents": p002 gives
// $8.40, p006 $6.30 and p007 $9.45. In p008 the second number has its own "dollars", so it is a
// second amount. In p014 the scale word counts only the group before it: 888 times 1000, plus 888,
// is 888888. Rows with several readings leave open the grouping commas, the unit's spelling or, as
// in p024, whether a bare pair is a price.
const Row wholePhraseNumbersSet[] = {
    {"p001", "two dollars and sixty five", {"$2.65"}},
    {"p002", "eight dollars and forty", {"$8.40"}},
    {"p003", "fifteen dollars and seventy five", {"$15.75"}},
    {"p004", "thirty dollars and ninety", {"$30.90"}},
    {"p005", "three dollars and twenty five cents", {"$3.25"}},
    {"p006", "six dollars thirty cents", {"$6.30"}},
    {"p007", "nine dollars forty five", {"$9.45"}},
    {"p008", "four dollars and six dollars", {"$4 and $6"}},
    {"p009", "seventy five cents", {"$0.75", "75 cents", "75¢"}},
    {"p010", "two hundred and fifty thousand dollars", {"$250000", "$250,000"}},
    {"p011", "one point two million dollars", {"$1.2 million"}},
    {"p012", "seventy two thousand five hundred and eighteen", {"72518", "72,518"}},
    {"p013", "one hundred and forty three thousand two hundred and nine", {"143209", "143,209"}},
    {"p014", "eight hundred and eighty eight thousand eight hundred and eighty eight", {"888888", "888,888"}},
    {"p015", "nine thousand nine hundred and ninety nine", {"9999", "9,999"}},
    {"p016", "eleven thousand and eleven", {"11011", "11,011"}},
    {"p017", "fifty two thousand three hundred", {"52300", "52,300"}},
    {"p018", "four hundred thousand and twelve", {"400012", "400,012"}},
    {"p019", "three million four hundred thousand", {"3400000", "3,400,000"}},
    {"p020", "one billion three hundred million", {"1300000000", "1,300,000,000", "1.3 billion"}},
    {"p021", "twelve million five hundred and six thousand", {"12506000", "12,506,000"}},
    {"p022", "four million two hundred and thirty thousand five hundred", {"4230500", "4,230,500"}},
    {"p023", "two point seven five billion", {"2.75 billion"}},
    {"p024", "six ninety nine", {"699", "6.99", "$6.99"}},
    {"p025", "ninety nine ninety nine", {"9999"}},
    {"p026", "twenty twenty one", {"2021"}},
    {"p027", "nineteen sixty nine", {"1969"}},
    {"p028", "three hundred and twelve kilometers", {"312 km", "312 kilometers"}},
    {"p029", "forty five thousand six hundred kilograms",
     {"45600 kg", "45600 kilograms", "45,600 kg", "45,600 kilograms"}},
};

// The two tables go through different entry points on purpose. Wording that works inside a
// sentence can still fail as a whole phrase, and the other way round, so amounts such as dollars
// with cents appear in both.
TEST(DictationAndBetweenNumbers, HeldOutNumbersAndAmounts) {
    // Sentences need the reader that searches for numbers between ordinary words and leaves those
    // words as they were.
    held_out::expectPathRows(dictatedNumbersSet, {}, nemo_normalize_sentence);
    // Whole phrases go through nemo_normalize, which takes its input as a single expression.
    // Running this table through the sentence reader would no longer test that path.
    held_out::expectPathRows(wholePhraseNumbersSet, {}, nemo_normalize);
}

// The whole-expression counterpart of dictatedWithAnd. Some tests send the same phrase through
// both, so a change to one reader that leaves the other behind shows up as a mismatch on one side.
std::string wholePhrase(const char* said) { return held_out::pathReading(nemo_normalize(said)); }

// A number said in order is read whole however many words it has (within
// the sentence's span limit); digit words in a row, lists and numbers said
// one after the other stay apart as before.
TEST(DictationLongNumbers, ANumberSaidInOrderIsReadWhole) {
    // The 777777 row has eleven words: 700 and 77 make 777, "thousand" multiplies that, and the
    // last five words add 777. In the separate rows the order breaks off. A second "hundred"
    // cannot continue "one hundred", so 100, 200 and 300 stand alone, and "twenty" after "nineteen
    // ninety nine" starts a new number, giving "1999 20". The single digits are still written
    // together as 12345, although words_to_ordered_number gives nothing for those five words, so
    // that result does not come from reading them as a number said in order.
    const std::pair<const char*, const char*> cases[] = {
        {"about three hundred and sixty five days", "about 365 days"},
        {"we have one hundred and twenty five guests", "we have 125 guests"},
        {"sixty five thousand four hundred and thirty two", "65432"},
        {"seven hundred and seventy seven thousand seven hundred and seventy seven", "777777"},
        {"the warehouse has four hundred thousand and six boxes", "the warehouse has 400006 boxes"},
        {"twenty five thousand three hundred people", "25300 people"},
        {"nine hundred ninety nine thousand nine hundred ninety nine", "999999"},
        {"a hundred and fifty people signed up", "150 people signed up"},
        {"minus one hundred and twenty five degrees", "-125 degrees"},
        // Separate numbers stay separate.
        {"rooms two hundred and ten and two hundred and twelve", "rooms 210 and 212"},
        {"one hundred two hundred three hundred", "100 200 300"},
        {"in nineteen ninety nine twenty people came", "in 1999 20 people came"},
        {"he counted one two three four five", "he counted 12345"},
    };
    // A number cut short would leave its remaining words in the output, so comparing the full
    // sentence also catches a reading that stops halfway.
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

// A scale word after a number that already holds a larger one counts only
// its own group: the whole number is written, and "1.5 billion" is kept for
// a count below the scale word.
TEST(DictationLongNumbers, ALaterScaleWordDoesNotMultiplyTheWhole) {
    // "thousand" in the first row counts 450 and not what came before: 2000000 plus 450 times 1000
    // is 2450000. Multiplying the whole would give 2000450000. In the second row 1000000000 plus
    // 200 times 1000000 is 1200000000, and the dollar sign moves to the front. 67 is below a
    // million and nothing larger comes before it, so the third row keeps its scale word.
    const std::pair<const char*, const char*> cases[] = {
        {"the city has two million four hundred and fifty thousand people", "the city has 2450000 people"},
        {"they raised one billion two hundred million dollars", "they raised $1200000000"},
        {"about sixty seven million people", "about 67 million people"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
    // The first two rows hold a larger scale word before the last one, so they are written out in
    // digits. In the other two the count is smaller than the scale word, 780 before "thousand" and
    // 1.5 before "billion", so the word stays. This agrees with count_before_scale, which gives
    // nothing for "two million five hundred" before "thousand".
    const std::pair<const char*, const char*> numbers[] = {
        {"two million five hundred thousand", "2500000"},
        {"one billion two hundred million", "1200000000"},
        {"seven hundred and eighty thousand", "780 thousand"},
        {"one point five billion", "1.5 billion"},
    };
    // With no other words around the number, the sentence reader and the whole-phrase reader see
    // the same text and must write it alike, so one expected value serves both.
    for (const auto& [said, written] : numbers) {
        EXPECT_EQ(dictatedWithAnd(said), written) << said;
        EXPECT_EQ(wholePhrase(said), written) << said;
    }
}

// Years, prices and codes said in pairs are the two groups side by side,
// never their sum.
TEST(DictationPairs, AreTheirGroupsSideBySide) {
    // "nine ninety nine" is 9 beside 99, so 999; adding would give 108. In the same way 99 beside
    // 99 is 9999 and not 198, and 18 beside 50 is 1850 and not 68. The last row guards the other
    // side: "twenty five" is a ten followed by its unit, said in order, so it adds up to 25 and is
    // not written 205. Without "dollars" in the sentence no decimal point is put in, so "it costs
    // nine ninety nine" stays 999 here, though the held-out row for such a price also accepts
    // 9.99.
    const std::pair<const char*, const char*> cases[] = {
        {"we met in twenty twenty", "we met in 2020"},
        {"it costs nine ninety nine", "it costs 999"},
        {"the door code is ninety nine ninety nine", "the door code is 9999"},
        {"that lamp was only four ninety five", "that lamp was only 495"},
        {"take bus number four eighty two", "take bus number 482"},
        {"the rent went up to eighteen fifty", "the rent went up to 1850"},
        {"she sang twenty five songs", "she sang 25 songs"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
    // The same pairs without a sentence around them. A pair may open with a single digit, as 6
    // beside 99 gives 699, or with a teen, as 19 beside 84 gives 1984.
    const std::pair<const char*, const char*> phrases[] = {
        {"twenty twenty", "2020"}, {"nine ninety nine", "999"}, {"ninety nine ninety nine", "9999"},
        {"nineteen eighty four", "1984"}, {"six ninety nine", "699"},
    };
    for (const auto& [said, written] : phrases) EXPECT_EQ(wholePhrase(said), written) << said;
}

// Dollars and their cents said after "and" are one amount; a second amount,
// or a number counting a noun of its own, after "and" is not its cents.
TEST(DictationDollarsAndCents, CentsAfterAndAreOneAmount) {
    // What follows the second number decides. At the end of the text, before a full stop or before
    // "for", the number is cents, and the full stop is kept after $5.20. Before "people" or
    // "minutes" it counts that noun, so "$5 and 10 people" must not become $5.10. Before "dollars"
    // or "euros" it is an amount of its own; the euro amount keeps its word, while the dollar
    // amounts get the sign. Cents are written as hundredths, so twenty gives .20.
    const std::pair<const char*, const char*> cases[] = {
        {"they charged twelve dollars and fifty", "they charged $12.50"},
        {"it was five dollars and twenty.", "it was $5.20."},
        {"twelve dollars and fifty for the tip", "$12.50 for the tip"},
        {"the tickets cost five dollars and ten dollars", "the tickets cost $5 and $10"},
        {"five dollars and ten people", "$5 and 10 people"},
        {"five dollars and twenty minutes", "$5 and 20 minutes"},
        {"four dollars and six euros", "$4 and 6 euros"},
    };
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
    // "two hundred and fifty dollars and ten dollars" holds both kinds of "and": the first sits
    // inside 250, the second parts two amounts. The row with three amounts shows that splitting
    // goes on past the first pair. Without "dollars", the "and" parts 10 from 12 but joins 100 and
    // 5 into 105, because there it follows "hundred". In the 212 and 305 row the first and last
    // "and" join and the middle one separates. "zero and one" stays in words, unlike "ten and
    // twelve".
    const std::pair<const char*, const char*> phrases[] = {
        {"five dollars and twenty", "$5.20"},
        {"two dollars and ninety nine", "$2.99"},
        {"twenty dollars and fifty", "$20.50"},
        {"five dollars and ten dollars", "$5 and $10"},
        {"two hundred and fifty dollars and ten dollars", "$250 and $10"},
        {"five dollars and six dollars and seven dollars", "$5 and $6 and $7"},
        {"ten and twelve", "10 and 12"},
        {"two hundred and twelve and three hundred and five", "212 and 305"},
        {"one hundred and five", "105"},
        {"zero and one", "zero and one"},
    };
    // These go through wholePhrase only; the table above covers the sentence side, where a
    // following noun can claim the second number.
    for (const auto& [said, written] : phrases) EXPECT_EQ(wholePhrase(said), written) << said;
}

// Two counts joined by "to" after the plural noun they number, or after
// "aged", are a range; a ratio or a score keeps its words.
TEST(DictationAndBetweenNumbers, ARangeAfterTheNounItNumbers) {
    // "chapters", "pages" and "aged" stand right before their numbers. "the ratio was" and "the
    // Giants won" put a verb there, so their numbers stay in words. A plural word is not enough by
    // itself: "the rangers three to one" is left alone, and there the second number is the smaller
    // one, while the ranges written in digits here run upwards. A unit after the second number
    // also makes a range: the dollar sign is written on both ends, "$10 to $15", but the metre
    // sign once, "10 to 20 m".
    const std::pair<const char*, const char*> cases[] = {
        {"chapters eleven to fourteen are optional", "chapters 11 to 14 are optional"},
        {"the kids are aged thirteen to fifteen", "the kids are aged 13 to 15"},
        {"read pages twenty one to twenty five", "read pages 21 to 25"},
        {"it costs ten to fifteen dollars", "it costs $10 to $15"},
        {"rooms cost ten to twenty meters", "rooms cost 10 to 20 m"},
        {"the ratio was one to two", "the ratio was one to two"},
        {"the Giants won three to one", "the Giants won three to one"},
        {"the rangers three to one", "the rangers three to one"},
    };
    // The last three rows expect their input back unchanged, so they fail as soon as a looser
    // range rule starts to turn scores or ratios into digits.
    for (const auto& [said, written] : cases) EXPECT_EQ(dictatedWithAnd(said), written) << said;
}

}  // namespace
}  // namespace text_processing::fst
