// What the everyday grammars of de, es, fr, hi, ja and zh know of each
// language: the words of its currencies, units, months and clock, the texts
// that make a number a year, and the nouns whose gender the number before
// them follows; for de, es and fr also the word of a range, the
// denominators of fractions, abbreviations and the words that read e-mail
// and web addresses. The grammar builder turns a profile into the classifier and
// the verbaliser (everyday_grammar).
#pragma once

#include <string>
#include <vector>

namespace text_processing::fst::builder {

// The form of a number before a noun: plain (as counted alone), or agreeing
// with a masculine (also German neuter) or feminine noun.
enum class Gender { plain, masculine, feminine };

struct Currency {
    std::vector<std::string> before;  // written in front of the amount ("€", "$")
    std::vector<std::string> after;   // written after it ("€", "EUR", "元")
    std::string one;                  // the major unit after exactly 1
    std::string many;
    std::string minor_one;  // empty: the currency is not written with minor units
    std::string minor_many;
    Gender gender = Gender::masculine;
    Gender minor_gender = Gender::masculine;
    std::string of_millions;  // es/fr: the unit after whole millions ("de euros")
};

struct Unit {
    std::vector<std::string> written;
    std::string one;
    std::string many;
    Gender gender = Gender::masculine;
    std::string prefix;          // spoken before the number (zh "百分之")
    std::string negative_word;   // replaces the minus word (zh "零下" before temperatures)
};

struct Month {
    std::vector<std::string> written;
    std::string spoken;
};

// Articles before a German date with the ending they give the day's ordinal.
struct DayArticle {
    std::string written;
    std::string ending;
};

struct CountedNoun {
    std::string word;
    Gender gender;
};

// An abbreviation and its spoken words; written with a leading "-", the end
// of a word ("Hauptstr." Hauptstraße). `before_number`: it is read so only
// before a number ("S. 12"), and the number after it stays a count
// ("Nr. 1998").
struct Abbreviation {
    std::string written;
    std::string spoken;
    bool before_number = false;
};

// A fraction's denominator: "Viertel", "cuarto"/"cuartos".
struct Denominator {
    int value;
    std::string one;
    std::string many;
};

// The words that read an e-mail or web address aloud.
struct AddressWords {
    std::string at;
    std::string dot;
    std::string slash;
    std::string dash;
    std::string underscore;
    std::string www;  // "www" as its letters are said
};

enum class MoneyStyle {
    major_minor_number,  // de, fr: "zwölf Euro fünfzig"
    major_con_minor,     // es: "doce euros con cincuenta céntimos"
    major_minor_units,   // hi, ja: "बारह रुपये पचास पैसे"
    decimal_unit,        // zh: "十二点五元"
};

struct LanguageProfile {
    std::string language;
    bool spaced = true;  // words written apart (not ja, zh)
    std::string decimal_mark;
    std::vector<std::string> group_marks;
    MoneyStyle money_style = MoneyStyle::major_minor_number;
    std::vector<Currency> currencies;
    std::vector<Unit> units;
    std::vector<Month> months;
    std::vector<CountedNoun> counted_nouns;
    std::vector<std::string> year_contexts;  // "im Jahr ": a year follows
    std::vector<DayArticle> day_articles;    // de only
    std::string plus_word;                   // "+" of a telephone number
    std::vector<std::string> phone_digits;   // empty: the cardinal words of 0 to 9
    std::string phone_group_separator;       // spoken between digit groups
    // Written forms read in de, es and fr (empty elsewhere).
    std::string range_word;                  // "10–12": "bis", "a", "à"
    std::vector<Abbreviation> abbreviations;
    // Abbreviations that may end a sentence ("… 19 % MwSt. Rufen Sie"):
    // before a capitalised word their point is the sentence's too.
    std::vector<std::string> closing_abbreviations;
    std::vector<Denominator> denominators;
    AddressWords address_words;
    // de: the words before an ordinal other than a date's ("jeder 10. Kunde",
    // "seinen 50. Geburtstag"), with the ending they give it.
    std::vector<DayArticle> ordinal_articles;
    // es, fr: the words after which "5/7" is a date ("el 5/7", "le 03/11").
    std::vector<std::string> date_cues;
    // Weekdays (Monday first) as written, abbreviated or not, and as said.
    std::vector<Month> weekdays;
    // The words after which letters and digits are a code ("Gate B22").
    std::vector<std::string> code_words;
    // Names that take a regnal numeral ("Karl V.", "Louis XIV").
    std::vector<std::string> regnal_names;
    // Spoken forms of the idioms "24/7" and "50/50", the word between the
    // sides of "30 x 20 cm", the word of "3x" ("dreimal"), of a score's
    // colon and of a million and a billion (one, many).
    std::string round_the_clock;
    std::string fifty_fifty;
    std::string times_word;
    std::string times_suffix;
    std::string score_word;
    std::vector<std::string> million;
    std::vector<std::string> billion;
    // fr: nouns by gender from a lexicon: every feminine one, and masculine
    // ones a feminine ending would mislead ("musée"). Singular only.
    std::vector<CountedNoun> lexicon_genders;
};

const LanguageProfile& language_profile(const std::string& language);

// The profile with what the grammars folder lists of its language's nouns
// (`fr/noun_genders.tsv`: word TAB f or m); throws naming the file and line
// of a broken row or a missing list.
LanguageProfile with_lexicon_genders(LanguageProfile profile, const std::string& grammars_folder);

}  // namespace text_processing::fst::builder
