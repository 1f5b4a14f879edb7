// Whether an amount of money is said as one phrase with the word after it,
// its unit singular: "a $150 fee" (one hundred fifty dollar fee), "the $12
// dessert" (twelve dollar dessert). Either the word names something an amount
// prices (the shared table), or an article or possessive stands before the
// amount and the word after it is a noun: right after "a" or "an" any word
// but a function word is, after "the", "our" and the like only a word that
// is no verb form or adverb by the tables or by its ending, so that "the $45
// reflects the fee", "our $5 million accelerated the work" and "the $45
// barely covers it" keep the plural, as does every amount before a word
// these rules do not make a noun. A word in -s is told by what English
// makes of it more often: a plural noun ("the $10 pens write well", "his $40
// boots leak") unless a determiner, pronoun or number follows it as what a
// verb takes; a verb ("the $45 covers lunch") unless what follows it shows a
// noun ("the $12 lunches were gone", "the $12 lunches."). A word in -ed or -ly
// that is also an adjective describes the noun after it ("the $45 fixed fee")
// and is a verb or adverb before anything else ("the $250 doubled
// overnight"). "$15 each", "$40 for a family", "$5 off" and "costs $12."
// keep the plural too. Header only, like the tables: the written sentence
// path, the grammar builder and the speech library's English reader all ask
// it.
#pragma once

#include "text_processing/tn/en/amount_verbs_table.h"
#include "text_processing/tn/en/english_word_classes_table.h"
#include "text_processing/tn/en/priced_nouns_table.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace text_processing::tn::en::priced_nouns {

inline std::string lower_ascii_word(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

inline bool is_lower_word(std::string_view word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

inline bool is_priced_noun(std::string_view word) {
    const std::string lower = lower_ascii_word(word);
    return std::find(PRICED_NOUNS.begin(), PRICED_NOUNS.end(), lower) != PRICED_NOUNS.end();
}

// Words before an amount that make it describe the noun after it. "that" and
// "her" are left out: they also stand before an amount as a conjunction or an
// object ("I think that $12 covers it", "paid her $50 rent"), but not when
// they open a sentence ("Her $80 boots leak").
inline constexpr std::string_view DESCRIBING_DETERMINERS[] = {
    "a", "an", "the", "this", "these", "those", "my", "your", "his", "our", "their", "its", "another"};
inline constexpr std::string_view DETERMINERS_OPENING_A_SENTENCE[] = {"Her", "That"};

// Words after an amount that are no noun it describes: prepositions,
// conjunctions, pronouns, verbs that link or help, and adverbs that follow a
// price or come before its verb ("the $12 for dinner", "the $12 he owes",
// "the $12 was worth it", "the $5 extra", "the $40 myself", "the $5 every
// month", "the $45 barely covers it"). Adjectives in -ly that describe a
// price ("monthly", "nightly") are no adverbs here.
inline constexpr std::string_view FUNCTION_WORDS_AFTER_AMOUNT[] = {
    "a",       "an",      "the",      "for",     "of",       "on",       "in",       "at",      "to",
    "by",      "with",    "from",     "into",    "onto",     "off",      "per",      "over",    "under",
    "about",   "after",   "before",   "than",    "like",     "toward",   "towards",  "within",  "without",
    "through", "across",  "around",   "via",     "plus",     "minus",    "times",    "and",     "or",
    "but",     "nor",     "so",       "yet",     "if",       "because",  "when",     "while",   "though",
    "although", "unless", "since",    "until",   "as",       "i",        "you",      "he",      "she",
    "it",      "we",      "they",     "me",      "him",      "her",      "us",       "them",    "that",
    "which",   "who",     "whom",     "whose",   "what",     "this",     "these",    "those",   "there",
    "here",    "is",      "was",      "are",     "were",     "be",       "been",     "being",   "am",
    "will",    "would",   "can",      "could",   "shall",    "should",   "may",      "might",   "must",
    "has",     "have",    "had",      "do",      "does",     "did",      "each",     "apiece",  "back",
    "up",      "down",    "out",      "now",     "then",     "today",    "tonight",  "tomorrow", "yesterday",
    "already", "again",   "later",    "instead", "too",      "also",     "only",     "just",    "extra",
    "more",    "less",    "total",    "upfront", "cash",     "worth",    "even",     "still",   "not",
    "never",   "all",     "every",    "last",    "next",     "ago",      "soon",     "either",  "anyway",
    "please",  "right",   "away",     "myself",  "yourself", "himself",  "herself",  "itself",  "ourselves",
    "yourselves", "themselves", "everyone", "everybody", "someone", "somebody", "anyone", "anybody", "nobody",
    "during",  "between", "among",    "against", "beyond",   "despite",  "upon",     "inside",  "outside",
    "below",   "above",   "near",     "behind",  "beside",   "besides",  "along",    "throughout", "except",
    "barely",  "easily",  "nearly",   "hardly",  "actually", "really",   "probably", "certainly", "usually",
    "typically", "alone", "simply",   "merely",  "mostly",   "partly",   "fully",    "largely", "quickly",
    "entirely", "rarely", "often",    "always",  "sometimes", "finally", "eventually", "immediately",
    "apparently", "reportedly", "definitely", "almost", "clearly", "suddenly", "quietly",
    "originally", "initially", "automatically", "directly", "mainly", "primarily", "generally",
    "normally", "once",   "twice",    "somehow", "somewhat", "scarcely", "exactly", "precisely", "roughly",
    "recently", "previously", "currently",
    // A scale word belongs to the amount ("our $2 million funds it"), never a noun it describes.
    "hundred", "thousand", "million", "billion", "trillion",
};

// Words after an amount above that also describe a noun after them: "the
// $500 cash prizes", "a $20 extra charge", "the $90 total cost".
inline constexpr std::string_view FUNCTION_WORDS_BEFORE_A_NOUN[] = {"cash", "extra", "total"};

// A word of letters (and inner hyphens): the only kind an amount describes.
inline bool is_plain_word(std::string_view word) {
    if (word.empty() || word.front() == '-' || word.back() == '-') return false;
    return std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

template <typename Words>
bool is_listed(const Words& words, std::string_view word) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

template <typename Endings>
bool ends_with_any(std::string_view word, const Endings& endings) {
    return std::any_of(std::begin(endings), std::end(endings), [word](std::string_view ending) {
        return word.size() >= ending.size() && word.substr(word.size() - ending.size()) == ending;
    });
}

// Whether a lower-case word is a verb form or an adverb: listed, an
// irregular past form, or ending as regular verb forms and adverbs do
// without being a noun so ending ("reshaped", "reflects", "quietly", not
// "class", "donations", "monthly").
inline bool is_verb_or_adverb_form(std::string_view word) {
    if (is_listed(VERBS_AFTER_AMOUNT, word) || is_listed(IRREGULAR_VERB_FORMS, word)) return true;
    return ends_with_any(word, VERB_FORM_ENDINGS) && !ends_with_any(word, NOUN_ENDINGS) &&
           !is_listed(NOT_VERB_FORMS, word);
}

// What the words before an amount make of it.
enum class AmountLead {
    // Nothing that makes it describe a word after it: "costs $12 more", "that $12 covers it".
    none,
    // "a" or "an" right before it: it can only describe the word after it ("a $50 used camera").
    article,
    // An article or possessive, maybe with one word between ("the $12 dessert", "the new $80
    // billion fund"): it describes a noun after it, or is the subject of a verb after it.
    determiner,
};

// second_word_before, word_before: the two words right before the amount
// (empty when there are none).
inline AmountLead amount_lead(std::string_view second_word_before, std::string_view word_before) {
    const std::string before = lower_ascii_word(word_before);
    if (before == "a" || before == "an") return AmountLead::article;
    if (is_listed(DESCRIBING_DETERMINERS, before) || is_listed(DETERMINERS_OPENING_A_SENTENCE, word_before)) {
        return AmountLead::determiner;
    }
    if (is_lower_word(word_before) && (is_listed(DESCRIBING_DETERMINERS, lower_ascii_word(second_word_before)) ||
                                       is_listed(DETERMINERS_OPENING_A_SENTENCE, second_word_before))) {
        return AmountLead::determiner;
    }
    return AmountLead::none;
}

// Words that open what a verb takes besides the describing determiners: after
// one of them a word in -s that no table lists is a verb ("the $45 reflects
// the fee", "the $45 gets them in").
inline constexpr std::string_view WORDS_AFTER_A_VERB[] = {
    "her",  "it",   "them", "him",  "us",    "me",   "all",     "every",  "each", "some", "any",
    "no",   "both", "half", "most", "much",  "many", "several", "enough", "more", "less",
};

inline bool opens_what_a_verb_takes(std::string_view word) {
    return is_listed(DESCRIBING_DETERMINERS, word) || is_listed(WORDS_AFTER_A_VERB, word);
}

// Marks that end a phrase: before one the phrase ends with its noun ("the $5 drinks.").
inline constexpr char MARKS_AFTER_A_NOUN[] = {'.', ',', ';', ':', '!', '?', ')'};

template <typename SortedWords>
bool is_in_sorted(const SortedWords& words, std::string_view word) {
    return std::binary_search(std::begin(words), std::end(words), word);
}

// Whether a lower-case word shows the word before it is a plural noun: a
// verb form ("were", "sold", "cost", "started", "break"), a preposition,
// conjunction or adverb ("for", "and", "quickly"). Endings in -s do not
// count: "the $60 underwrites lunches" has its verb first; nor does a plain
// form that is as often a noun ("the $60 underwrites lunch").
inline bool is_word_after_a_noun(std::string_view word) {
    if (opens_what_a_verb_takes(word)) return false;
    if (is_listed(FUNCTION_WORDS_AFTER_AMOUNT, word) || is_listed(VERBS_AFTER_AMOUNT, word) ||
        is_listed(IRREGULAR_VERB_FORMS, word) || is_listed(VERBS_AFTER_PLURAL_NOUN, word) ||
        is_in_sorted(word_classes::VERB_PLAIN_FORMS, word)) {
        return true;
    }
    static constexpr std::string_view endings[] = {"ed", "ly"};
    return ends_with_any(word, endings) && !ends_with_any(word, NOUN_ENDINGS) && !is_listed(NOT_VERB_FORMS, word);
}

// A lower-case word in -s that only its ending makes a verb form: a plural
// noun as often ("drinks", "jeans", "reflects").
inline bool is_plural_or_verb_in_s(std::string_view word) {
    static constexpr std::string_view s_ending[] = {"s"};
    return ends_with_any(word, s_ending) && is_verb_or_adverb_form(word) && !is_listed(VERBS_AFTER_AMOUNT, word) &&
           !is_listed(IRREGULAR_VERB_FORMS, word);
}

inline bool ends_a_phrase(std::string_view word_after) {
    return word_after.empty() || std::find(std::begin(MARKS_AFTER_A_NOUN), std::end(MARKS_AFTER_A_NOUN),
                                           word_after.front()) != std::end(MARKS_AFTER_A_NOUN);
}

// Whether what follows a word in -s makes that word a plural noun: nothing
// (the text's end), a mark that ends the phrase, or a lower-case word that
// follows nouns. A number, an amount, a determiner, an object pronoun or any
// other word makes it a verb ("the $45 reflects the fee", "the $60
// underwrites lunch").
inline bool follows_a_plural_noun(std::string_view word_after) {
    if (ends_a_phrase(word_after)) return true;
    return is_lower_word(word_after) && is_word_after_a_noun(word_after);
}

// A word in -s that English uses more as a verb than as a plural noun
// ("covers", "reflects"; not "pens", "boots", "drinks"), by the word classes.
inline bool is_mostly_verb_in_s(std::string_view word) { return is_in_sorted(word_classes::VERB_FORMS_IN_S, word); }

// Whether what follows a word in -s that is mostly a plural noun leaves it
// one: anything but what a verb takes (a determiner, an object pronoun, a
// number or an amount, a name): "the $10 pens write well", but "the $40
// reserves her spot".
inline bool leaves_a_plural_noun(std::string_view word_after) {
    if (ends_a_phrase(word_after)) return true;
    return is_lower_word(word_after) && !opens_what_a_verb_takes(word_after);
}

// A word in -ed or -ly that is an adjective as well as a verb form or
// adverb ("fixed", "used", "doubled", "nightly"); not one the tables make a
// verb.
inline bool is_describing_word_in_ed_or_ly(std::string_view word) {
    return is_in_sorted(word_classes::ADJECTIVES_IN_ED_OR_LY, word) && !is_listed(VERBS_AFTER_AMOUNT, word) &&
           !is_listed(IRREGULAR_VERB_FORMS, word);
}

// Whether a word can be the noun, or an adjective before it, that a
// describing word in -ed or -ly stands before: "fee" in "the $45 fixed fee",
// "bills" in "the $80 monthly bills", not "overnight" in "the $250 rose
// overnight", nor a function word, a regular verb form or an adverb.
inline bool may_follow_a_describing_word(std::string_view word) {
    if (!is_lower_word(word) || is_listed(FUNCTION_WORDS_AFTER_AMOUNT, word) || opens_what_a_verb_takes(word) ||
        is_in_sorted(word_classes::ADVERBS, word)) {
        return false;
    }
    return !is_verb_or_adverb_form(word) || is_plural_or_verb_in_s(word);
}

// next_word: the word right after the amount (and after its scale word, if
// any); word_after_next: the word or mark after that, empty at the text's end.
inline bool amount_describes_next_word(AmountLead lead, std::string_view next_word, std::string_view word_after_next) {
    if (is_priced_noun(next_word)) return true;
    if (lead == AmountLead::none || !is_plain_word(next_word)) return false;
    const std::string next = lower_ascii_word(next_word);
    if (is_listed(FUNCTION_WORDS_AFTER_AMOUNT, next)) {
        return is_listed(FUNCTION_WORDS_BEFORE_A_NOUN, next) && may_follow_a_describing_word(word_after_next);
    }
    if (lead == AmountLead::article) return true;
    if (is_plural_or_verb_in_s(next)) {
        return is_mostly_verb_in_s(next) ? follows_a_plural_noun(word_after_next) : leaves_a_plural_noun(word_after_next);
    }
    if (!is_verb_or_adverb_form(next)) return true;
    return is_describing_word_in_ed_or_ly(next) && may_follow_a_describing_word(word_after_next);
}

}  // namespace text_processing::tn::en::priced_nouns
