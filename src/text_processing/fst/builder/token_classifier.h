// The classifier's frame: a text is a sequence of tokens, each written as
// `tokens { … } `, with the white space between them dropped. Words and ASCII
// punctuation marks are `name` tokens; a language adds its own classes (the
// numbers and what holds them). Each token costs its class's cost, so the
// reading with the fewest tokens wins.
//
// A number-like token never touches a word (no "5G"), another number or a
// ".", "," or ":" before it, so "2.0.1" or "v2" find no reading and the whole
// text is refused, unless the language keeps such runs as they are
// (`ClassifierExtras::keep_unread_runs`). In languages written without spaces
// (`cut_numbers_from_words`) words and numbers may touch.
#pragma once

#include "text_processing/fst/builder/fst_pieces.h"

#include <string>
#include <vector>

namespace text_processing::fst::builder {

struct TokenClass {
    Fst body;  // the written token in, the tag body (e.g. `cardinal { integer: "12" }`) out
    float cost = 1.0f;
    std::string name = "number";  // names the class in a build error
};

// What a language adds to the frame besides its number classes.
struct ClassifierExtras {
    // Tokens that stand where a word may stand and are followed as a word is
    // (a title with its name, "Dr. Smith"); the body writes the tag body.
    std::vector<TokenClass> word_classes;
    // Word classes that may also follow a number-like token, even one that
    // took the mark after it in ("2 Zi., 1. Stock"): their text starts with
    // the space or mark that parts them from what comes before.
    std::vector<TokenClass> word_classes_after_numbers;
    // Number-like tokens that read the space after them too, so that they
    // can be told from a reading that ends the text ("St." before more words
    // against "St" and the sentence's full stop).
    std::vector<TokenClass> classes_ending_in_space;
    // Number-like tokens that read the space after them too and are
    // followed only by a token that starts with a lower-case letter (or a
    // Latin letter of two bytes, as the umlauts are), so that a reading can
    // depend on what follows without taking the next word in: "die 2. im
    // Rennen" reads its point as an ordinal's, while at the end of a text
    // "die 2." keeps it as a full stop.
    std::vector<TokenClass> classes_before_lower_case;
    // The same before a token that starts with a capital (ASCII, or a Latin
    // letter of two bytes): "1 rue " before a street's name.
    std::vector<TokenClass> classes_before_capital;
    // Number-like tokens that only end a text after another token and the
    // white space before them (the frame reads that space), so that the last
    // token of a sentence can be told from a text that is that token alone
    // ("at 7 p.m." keeps its full stop, "3:45 P.M." alone reads its point as
    // the abbreviation's).
    std::vector<TokenClass> classes_ending_the_text;
    // Number-like tokens that end the text, whether other tokens come before
    // them or not ("the $5 drinks" at the end of a sentence or alone).
    std::vector<TokenClass> classes_at_the_text_end;
    // Words read with the space after them only when a number follows
    // ("Tues. 2:15", "ext. 23"): after one of them the text goes on with a
    // number, so the same words before anything else keep their other
    // readings (the point of "Tue. The" stays a full stop).
    std::vector<TokenClass> words_before_numbers;
    // Number-like tokens that start with a word ("第2名", "用时3:45") and so
    // may follow a number straight away, as a word may where words and
    // numbers touch (`cut_numbers_from_words`: "400米第2名"); they end as a
    // number does.
    std::vector<TokenClass> classes_after_numbers;
    // Words may hold digits after their first character (COVID19), and a
    // run from a digit to the next space that no class reads (5G, 2.0.1) is
    // kept as one name token, at a cost above any reading of the classes, so
    // that one such run does not cost the whole text its reading.
    bool keep_unread_runs = false;
    // Characters no word holds, so that where words and numbers touch (ja,
    // zh) a class reads them rather than the word before them ("½カップ").
    std::vector<std::string> word_breaks;
    // A word is a run of ASCII letters or a run of other characters, never
    // both, so that a class reading the ASCII run beside other characters
    // ("每kg价格", "kgあたり") costs less than one word holding it all.
    bool words_of_one_script = false;
    // Marks of the language's own script (the Devanagari danda), read where
    // an ASCII mark other than ".", "," or ":" may stand, after a number too
    // ("₹499।"). A language listing them lists them as word breaks as well.
    std::vector<std::string> script_marks;
};

Fst token_classifier(const std::vector<TokenClass>& number_classes, bool cut_numbers_from_words,
                     const ClassifierExtras& extras = {});

// `key: "value" ` with the value written by `value`.
Fst field_writer(const std::string& key, Fst value);
// `name { fields }`.
Fst class_writer(const std::string& name, std::vector<Fst> fields);

// The verbaliser's frame: reads one rendered token ` tokens {  name { … }  } `
// (a class) or ` tokens { name: "…"  } ` (a word or mark, written back).
Fst token_verbaliser(std::vector<Fst> class_readers);
// Reads ` tokens {  name { ` + fields + ` }  } `.
Fst class_reader(const std::string& name, std::vector<Fst> fields);
// Reads `key: "` + value + `" `.
Fst field_reader(const std::string& key, Fst value);

}  // namespace text_processing::fst::builder
