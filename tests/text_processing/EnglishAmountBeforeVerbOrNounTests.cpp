// An amount of money before a verb, in any tense, keeps its plural; before a
// noun it prices it is one phrase with the noun, its unit singular. The first
// table was written by a writer who had not seen the normaliser; both written
// paths must read it alike.
#include "HeldOutReadings.h"
#include "text_processing/tn/en/english_word_classes_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string_view>

namespace text_processing {
namespace {

using fst::held_out::Row;

const Row amountBeforeVerbOrNounRows[] = {
    {"amount-01", "The city's $5 million paid for two new bridges.",
     {"The city's five million dollars paid for two new bridges."}},
    {"amount-02", "That $45 covers the ferry and the bus.",
     {"That forty five dollars covers the ferry and the bus."}},
    {"amount-03", "Her $300 went straight into savings.",
     {"Her three hundred dollars went straight into savings."}},
    {"amount-04", "The extra $3 billion will fund rural hospitals.",
     {"The extra three billion dollars will fund rural hospitals."}},
    {"amount-05", "His $50 won him a seat at the front.",
     {"His fifty dollars won him a seat at the front."}},
    {"amount-06", "The remaining $1.2 million could cover two more years of research.",
     {"The remaining one point two million dollars could cover two more years of research."}},
    {"amount-07", "Their £20 has lasted the whole weekend.",
     {"Their twenty pounds has lasted the whole weekend."}},
    {"amount-08", "The missing €300 turned up in a drawer.",
     {"The missing three hundred euros turned up in a drawer."}},
    {"amount-09", "Last year, $8 billion fell through the cracks.",
     {"Last year, eight billion dollars fell through the cracks."}},
    {"amount-10", "The $75 took three weeks to arrive.",
     {"The seventy five dollars took three weeks to arrive."}},
    {"amount-11", "My $20 is still on the counter.",
     {"My twenty dollars is still on the counter."}},
    {"amount-12", "About $2 million has already been raised.",
     {"About two million dollars has already been raised."}},
    {"amount-13", "The promised $40 million never arrived.",
     {"The promised forty million dollars never arrived."}},
    {"amount-14", "Your €50 should reach the account by Friday.",
     {"Your fifty euros should reach the account by Friday."}},
    {"amount-15", "Only $90 remains in the club's fund.",
     {"Only ninety dollars remains in the club's fund."}},
    {"amount-16", "Every $10 helps, the organisers said.",
     {"Every ten dollars helps, the organisers said."}},
    {"amount-17", "The $6.5 billion would double the agency's budget.",
     {"The six point five billion dollars would double the agency's budget."}},
    {"amount-18", "Grandma's £500 bought the first family car.",
     {"Grandma's five hundred pounds bought the first family car."}},
    {"amount-19", "The stolen $15 million was traced to an offshore account.",
     {"The stolen fifteen million dollars was traced to an offshore account."}},
    {"amount-20", "Her $45.50 covered lunch for both of them.",
     {"Her forty five dollars fifty cents covered lunch for both of them.", "Her forty five dollars and fifty cents covered lunch for both of them."}},
    {"amount-21", "They signed a $3 billion deal with the port authority.",
     {"They signed a three billion dollar deal with the port authority."}},
    {"amount-22", "Please pay the $60 fee before Monday.",
     {"Please pay the sixty dollar fee before Monday."}},
    {"amount-23", "I bought a $45 ticket for the final.",
     {"I bought a forty five dollar ticket for the final."}},
    {"amount-24", "The lab won a $2.5 million grant last spring.",
     {"The lab won a two point five million dollar grant last spring."}},
    {"amount-25", "She found a £20 note in her old coat.",
     {"She found a twenty pound note in her old coat."}},
    {"amount-26", "We lost the €300 deposit on the flat.",
     {"We lost the three hundred euro deposit on the flat."}},
    {"amount-27", "A $5 million increase was approved on Tuesday.",
     {"A five million dollar increase was approved on Tuesday."}},
    {"amount-28", "He got a $200 fine for parking there.",
     {"He got a two hundred dollar fine for parking there."}},
    {"amount-29", "The $1.2 million house sold in a week.",
     {"The one point two million dollar house sold in a week."}},
    {"amount-30", "It's a $10 bill, not a twenty.",
     {"It's a ten dollar bill, not a twenty."}},
    {"amount-31", "The council rejected the $40 charge for bins.",
     {"The council rejected the forty dollar charge for bins."}},
    {"amount-32", "Critics called the $12 billion project a waste.",
     {"Critics called the twelve billion dollar project a waste."}},
    {"amount-33", "He ordered a $30 bottle of wine.",
     {"He ordered a thirty dollar bottle of wine."}},
    {"amount-34", "Our $500 budget for the party ran out fast.",
     {"Our five hundred dollar budget for the party ran out fast."}},
    {"amount-35", "A £50 voucher comes with every order.",
     {"A fifty pound voucher comes with every order."}},
    {"amount-36", "The firm paid a $7 million settlement in March.",
     {"The firm paid a seven million dollar settlement in March."}},
    {"amount-37", "Is there a €15 charge for extra luggage?",
     {"Is there a fifteen euro charge for extra luggage?"}},
    {"amount-38", "The new $80 billion fund will back small farms.",
     {"The new eighty billion dollar fund will back small farms."}},
    {"amount-39", "She turned down a $90 pair of shoes.",
     {"She turned down a ninety dollar pair of shoes."}},
    {"amount-40", "That $25 gift card expires in June.",
     {"That twenty five dollar gift card expires in June."}},
};

TEST(EnglishAmountBeforeVerbOrNoun, WrittenSentencesReadAsTheWriterExpects) {
    fst::held_out::expectPathRows(amountBeforeVerbOrNounRows, {}, nemo_tn_normalize_sentence);
}

TEST(EnglishAmountBeforeVerbOrNoun, GrammarReadsAsTheWriterExpects) {
    fst::held_out::expectPathRows(amountBeforeVerbOrNounRows, {}, fst::held_out::englishGrammarReading);
}

// Verbs and nouns that no table lists: a verb form or adverb by its ending or
// as an irregular past keeps the plural after an article or possessive, in
// any tense; a noun so ending ("family", "weekly", "renovations") and any
// word right after "a" are described.
const Row amountBeforeUnlistedWordRows[] = {
    {"form-01", "Our $5 million accelerated the work.",
     {"Our five million dollars accelerated the work."}},
    {"form-02", "Their $3 billion reshaped the market.",
     {"Their three billion dollars reshaped the market."}},
    {"form-03", "The $45 reflects the fee, and the $45 won the bid.",
     {"The forty five dollars reflects the fee, and the forty five dollars won the bid."}},
    {"form-04", "Our $2 million quietly underwrote the festival.",
     {"Our two million dollars quietly underwrote the festival."}},
    {"form-05", "The $60 underwrites lunch and their $3 billion drove the expansion.",
     {"The sixty dollars underwrites lunch and their three billion dollars drove the expansion."}},
    {"form-06", "The last $20 sufficed.",
     {"The last twenty dollars sufficed."}},
    {"form-07", "She sold us a $50 used camera.",
     {"She sold us a fifty dollar used camera."}},
    {"form-08", "Our $45 family ticket and the $300 weekly pass stay.",
     {"Our forty five dollar family ticket and the three hundred dollar weekly pass stay."}},
    {"form-09", "The proposed $2 billion bridge and their $5 million renovations stay.",
     {"The proposed two billion dollar bridge and their five million dollar renovations stay."}},
    {"form-10", "An extra $20 unlocks the bonus, and I bought the $500 shoes.",
     {"An extra twenty dollars unlocks the bonus, and I bought the five hundred dollar shoes."}},
};

TEST(EnglishAmountBeforeVerbOrNoun, AWordsFormTellsAVerbFromANounOnBothWrittenPaths) {
    fst::held_out::expectPathRows(amountBeforeUnlistedWordRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(amountBeforeUnlistedWordRows, {}, fst::held_out::englishGrammarReading);
}

// A plural noun in -s after a determiner's amount is no verb: what follows it
// (a verb form, a preposition, a mark, the text's end) shows it is the noun;
// a determiner, an object pronoun or a number after it shows a verb.
const Row amountBeforePluralNounRows[] = {
    {"plural-01", "The $5 drinks.", {"The five dollar drinks."}},
    {"plural-02", "We bought the $50 jeans for the trip.", {"We bought the fifty dollar jeans for the trip."}},
    {"plural-03", "The $12 lunches were gone by noon.", {"The twelve dollar lunches were gone by noon."}},
    {"plural-04", "The $99 headphones were cheap.", {"The ninety nine dollar headphones were cheap."}},
    {"plural-05", "I miss the $3 coffees there.", {"I miss the three dollar coffees there."}},
    {"plural-06", "Order the $7 fries and a shake.", {"Order the seven dollar fries and a shake."}},
    {"plural-07", "The new $5 hats sold out.", {"The new five dollar hats sold out."}},
    {"plural-08", "She liked the $5 shirts", {"She liked the five dollar shirts"}},
    {"plural-14", "The $5 shirts", {"The five dollar shirts"}},
    {"plural-09", "The $10 classes start Monday.", {"The ten dollar classes start Monday."}},
    {"plural-10", "The $20 tickets cost more, and our $8 snacks quickly vanished.",
     {"The twenty dollar tickets cost more, and our eight dollar snacks quickly vanished."}},
    {"plural-11", "The $40 reserves her spot.", {"The forty dollars reserves her spot."}},
    {"plural-12", "The $45 reflects 3 days of work.", {"The forty five dollars reflects three days of work."}},
    {"plural-13", "Our $30 unlocks them, and the $9 upgrades his seat.",
     {"Our thirty dollars unlocks them, and the nine dollars upgrades his seat."}},
};

TEST(EnglishAmountBeforeVerbOrNoun, APluralNounInSIsToldFromAVerbByWhatFollowsOnBothWrittenPaths) {
    fst::held_out::expectPathRows(amountBeforePluralNounRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(amountBeforePluralNounRows, {}, fst::held_out::englishGrammarReading);
}

// A word in -s, -ed or -ly that is a noun or an adjective as well as a verb
// form or an adverb ("pens", "boots", "locks", "fixed", "doubled") is read
// as English uses it more often, and by the word after it: a verb after a
// plural noun, a noun after an adjective, what a verb takes after a verb.
// A function word that also describes a noun ("extra", "total") does so
// before one.
const Row amountBeforeNounOrVerbFormRows[] = {
    {"class-01", "The $10 pens write well.", {"The ten dollar pens write well."}},
    {"class-02", "His $40 boots leak.", {"His forty dollar boots leak."}},
    {"class-03", "Her $60 gloves tear easily.", {"Her sixty dollar gloves tear easily."}},
    {"class-04", "The $12 locks break easily.", {"The twelve dollar locks break easily."}},
    {"class-05", "They charge the $45 fixed fee twice.", {"They charge the forty five dollar fixed fee twice."}},
    {"class-06", "The $300 monthly rate and the $60 used bike.",
     {"The three hundred dollar monthly rate and the sixty dollar used bike."}},
    {"class-07", "She paid the $20 extra charge and the $90 total cost.",
     {"She paid the twenty dollar extra charge and the ninety dollar total cost."}},
    {"class-08", "The $250 doubled overnight.",
     {"The two hundred and fifty dollars doubled overnight.", "The two hundred fifty dollars doubled overnight."}},
    {"class-09", "The $45 fixed it.", {"The forty five dollars fixed it."}},
    {"class-10", "The $45 covers lunch.", {"The forty five dollars covers lunch."}},
    {"class-11", "The $3 prints them in colour.", {"The three dollars prints them in colour."}},
    {"class-12", "The $20 locks the deal.", {"The twenty dollars locks the deal."}},
    {"class-13", "The $5 extra was worth it.", {"The five dollars extra was worth it."}},
};

TEST(EnglishAmountBeforeVerbOrNoun, AWordsClassInEnglishTellsANounFromAVerbOnBothWrittenPaths) {
    fst::held_out::expectPathRows(amountBeforeNounOrVerbFormRows, {}, nemo_tn_normalize_sentence);
    fst::held_out::expectPathRows(amountBeforeNounOrVerbFormRows, {}, fst::held_out::englishGrammarReading);
}

// The word classes are looked up by halving: a list out of order or with a
// word twice would miss words it holds.
TEST(EnglishAmountBeforeVerbOrNoun, WordClassListsAreStrictlyOrderedForTheirLookUps) {
    namespace classes = tn::en::word_classes;
    const auto strictly_ordered = [](const auto& words) {
        return std::adjacent_find(std::begin(words), std::end(words), std::greater_equal<std::string_view>()) ==
               std::end(words);
    };
    EXPECT_TRUE(strictly_ordered(classes::VERB_FORMS_IN_S));
    EXPECT_TRUE(strictly_ordered(classes::VERB_PLAIN_FORMS));
    EXPECT_TRUE(strictly_ordered(classes::ADJECTIVES_IN_ED_OR_LY));
    EXPECT_TRUE(strictly_ordered(classes::ADVERBS));
}

}  // namespace
}  // namespace text_processing
