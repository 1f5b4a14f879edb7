// Ranges ("7-9") and fractions of de, es and fr: alone, after a whole
// number ("2 1/2") and before a unit ("1/2 l"), and idioms that look like
// fractions ("24/7").
#include "text_processing/fst/builder/everyday_grammar_parts.h"

#include <set>

namespace text_processing::fst::builder::everyday {

// ---- written forms of de, es and fr ----

// "10-12", "10–12", "10 – 12".
Fst Everyday::range_dash() const {
    // A plain hyphen joins only when nothing stands around it, while the en dash may have a space
    // on either side. So "10 - 12" with a spaced hyphen does not match here.
    return unite({remove("-"), concat({optional_space(), remove("\xE2\x80\x93"), optional_space()})});
}

// "7-9", "100–150": two numbers in rising order joined by the language's
// word, both agreeing with what follows. A score ("3-1") is no range.
Fst Everyday::range_numbers(Gender gender) const {
    // Both ends are written under the same key, so the low and the high number take the same
    // gender.
    const std::string key = number_key(gender);
    const Fst joiner = concat({range_dash(), text_piece(p_.range_word)});
    std::vector<Fst> forms;
    // A finite-state grammar cannot compare two numbers, so the rising order is spelled out: each
    // low end gets its own list of allowed high ends. For low 7 the list runs from 8 to 99, so
    // "7-9" matches, while "9-7" and "7-7" do not. The low end stops at 98 because 99 would leave
    // an empty list.
    for (int low = 0; low < 99; ++low) {
        std::vector<std::string> higher;
        for (int high = low + 1; high <= 99; ++high) higher.push_back(std::to_string(high));
        forms.push_back(concat({field_writer(key, accept(std::to_string(low))), joiner, field_writer(key, any_of(higher))}));
    }
    // The lists above end at 99. This form takes high ends from 100 to 999, and the nonzero first
    // digit keeps out forms such as "7-012".
    const Fst hundreds = concat({nonzero(), digit(), digit()});
    forms.push_back(concat({field_writer(key, short_number()), joiner, field_writer(key, hundreds)}));
    return unite(std::move(forms));
}

// Ranges of numbers up to 999 or of years; longer numbers joined by a dash
// are telephone numbers and codes.
Fst Everyday::ranges() const {
    // German years go into a field of their own, while the other languages write them as plain
    // integers. Both ends of the range must use the same key.
    const std::string year_key = p_.language == "de" ? "year" : "integer";
    const Fst year_digits = cue_free_year_digits();
    const Fst small = range_numbers(Gender::plain);
    // The dash and the range word are the same as in range_numbers, so a span of years is joined
    // in the same way as a span of small numbers.
    const Fst years = concat({field_writer(year_key, year_digits), range_dash(), text_piece(p_.range_word),
                              field_writer(year_key, year_digits)});
    return class_writer("range", {insert("preserve_order: true "), unite({small, years})});
}

// "3/4": drei Viertel, tres cuartos, trois quarts.
Fst Everyday::fractions() const {
    const std::string key = number_key(Gender::masculine);
    std::vector<Fst> forms;
    // Numerators from 2 to 99 without a leading zero. One is left out because it has its own form
    // below, with the singular name of the denominator.
    const Fst many = unite({byte_class(everyday_two_to_nine), concat({nonzero(), digit()})});
    for (const auto& denominator : p_.denominators) {
        // The slash and the denominator are removed as one string, and the spoken name from the
        // table takes their place. "3/4" keeps 3 as the number, drops "/4" and adds the plural
        // name for four.
        const std::string below = "/" + std::to_string(denominator.value);
        forms.push_back(concat({field_writer(key, accept("1")), remove(below), text_piece(denominator.one)}));
        // Without date cues no day and month can be meant, so a numerator may exceed its
        // denominator: "12/3" is then read as a fraction.
        if (p_.date_cues.empty()) {
            forms.push_back(concat({field_writer(key, many), remove(below), text_piece(denominator.many)}));
            continue;
        }
        // es, fr: "12/3" is the twelfth of March; a fraction is below one.
        std::vector<std::string> smaller;
        // With denominator 4 the numerators are 2 and 3. With denominator 2 the list stays empty
        // and no plural form is added, so "1/2" is the one fraction with that denominator.
        for (int n = 2; n < denominator.value; ++n) smaller.push_back(std::to_string(n));
        if (!smaller.empty()) forms.push_back(concat({field_writer(key, any_of(smaller)), remove(below), text_piece(denominator.many)}));
    }
    // German halves before a noun need case endings and are built in fraction_before_unit instead.
    if (p_.language != "de") forms.push_back(half_before_noun());
    return class_writer("fraction", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "1/2 litro", "1/2 heure": medio litro, une demi-heure.
Fst Everyday::half_before_noun() const {
    std::vector<Fst> forms;
    for (const Gender gender : {Gender::masculine, Gender::feminine}) {
        // The listed nouns are split by gender because the word for the half has to agree with the
        // noun that follows it.
        std::vector<std::string> nouns;
        for (const auto& noun : p_.counted_nouns) {
            if (noun.gender == gender) nouns.push_back(noun.word);
        }
        // This skips the whole gender, including the Spanish fallbacks below: with no listed
        // masculine noun, the reading for other nouns would not be added either.
        if (nouns.empty()) continue;
        const bool feminine = gender == Gender::feminine;
        if (p_.language == "es") {
            // The half is written first and the noun is then copied as it stands in the text. The
            // rising costs rank the readings: a listed noun costs nothing extra, a guess by ending
            // 0.01, and the masculine default 0.02, so the default wins only where neither of the
            // others fits.
            forms.push_back(concat({text_piece(feminine ? "media" : "medio"), field_writer("text", any_of(nouns))}));
            // "1/2 cucharada": a noun not listed agrees by its ending.
            forms.push_back(costing(concat({text_piece(feminine ? "media" : "medio"), field_writer("text", spanish_nouns_by_ending(gender))}),
                                    0.01f));
            // Any other noun is taken for masculine: "1/2 limón" medio limón.
            if (!feminine) forms.push_back(costing(concat({text_piece("medio"), field_writer("text", spanish_other_nouns())}), 0.02f));
        } else {
            // The prefix is inserted inside the text field, so the hyphenated word stays one
            // piece: "1/2 heure" gives "une" and then "demi-heure". The article shows the gender,
            // while "demi-" stays the same.
            forms.push_back(concat({text_piece(feminine ? "une" : "un"), field_writer("text", concat({insert("demi-"), any_of(nouns)}))}));
        }
    }
    // The digits or the single character are dropped together with the one space, which is
    // required. The spoken half comes from the forms that follow.
    return concat({remove_any({"1/2", "\xC2\xBD"}), space(), unite(std::move(forms))});
}

// "24/7" and "50/50" are idioms, no fractions.
Fst Everyday::idioms() const {
    // Each idiom is matched as a whole string and replaced by a fixed phrase, so its numbers are
    // never read one by one.
    StringPairs idioms{{"24/7", p_.round_the_clock}, {"50/50", p_.fifty_fifty}};
    if (p_.language == "fr") {
        idioms.emplace_back("7j/7", "sept jours sur sept");
        idioms.emplace_back("7/7", "sept jours sur sept");
        idioms.emplace_back("24h/24", "vingt-quatre heures sur vingt-quatre");
    }
    return class_writer("fraction", {insert("preserve_order: true "), text_map(idioms)});
}

// The fractions written after a whole number ("2 1/2", "3½") or alone ("¼").
std::vector<Everyday::FractionPart> Everyday::fraction_parts() const {
    const std::string lang = p_.language;
    const auto part = [&](int numerator, int denominator, std::vector<std::string> characters) {
        FractionPart f;
        f.numerator = numerator;
        f.denominator = denominator;
        // The digit form has a leading space, which parts it from the whole number: "2 1/2" can be
        // read as two and a half, but "21/2" cannot. A fraction character cannot run together with
        // the digits before it, so it is accepted with or without the space.
        f.written = {" " + std::to_string(numerator) + "/" + std::to_string(denominator)};
        for (const auto& c : characters) {
            f.written.push_back(c);
            f.written.push_back(" " + c);
        }
        // The bare characters are kept apart from the written forms because callers also read them
        // without a whole number, where a leading space would be wrong.
        f.characters = characters;
        return f;
    };
    std::vector<FractionPart> parts{part(1, 2, {"\xC2\xBD"}), part(1, 4, {"\xC2\xBC"}), part(3, 4, {"\xC2\xBE"}),
                                    part(1, 3, {"\xE2\x85\x93"}), part(2, 3, {"\xE2\x85\x94"})};
    for (auto& f : parts) {
        const bool one = f.numerator == 1;
        if (lang == "de") {
            // For three quarters this gives "drei Viertel" alone and "und drei Viertel" after a
            // whole number. The "halb" forms are not used after a whole number, since
            // mixed_fractions builds German halves as one word.
            const std::string name = f.denominator == 2 ? "halb" : f.denominator == 3 ? "Drittel" : "Viertel";
            f.alone = (one ? "ein " : words(static_cast<std::uint64_t>(f.numerator)) + " ") + name;
            f.after_whole = "und " + f.alone;
        } else if (lang == "es") {
            const std::string name = f.denominator == 2 ? "medio" : f.denominator == 3 ? "tercio" : "cuarto";
            f.alone = (one ? "un " : words(static_cast<std::uint64_t>(f.numerator)) + " ") + name + (one ? "" : "s");
            // After a whole number the half loses its article: "y medio", not "y un medio". Other
            // fractions keep their full form, as in "y tres cuartos".
            f.after_whole = "y " + (f.denominator == 2 ? std::string("medio") : f.alone);
        } else {
            const std::string name = f.denominator == 2 ? "demi" : f.denominator == 3 ? "tiers" : "quart";
            // "tiers" already ends in s and takes no plural ending, so 2/3 is "deux tiers" while
            // 3/4 is "trois quarts".
            f.alone = (one ? "un " : words(static_cast<std::uint64_t>(f.numerator)) + " ") + name +
                      (one || f.denominator == 3 ? "" : "s");
            f.after_whole = "et " + (f.denominator == 2 ? std::string("demi") : f.alone);
        }
    }
    return parts;
}

// "2 1/2", "3½": zweieinhalb, dos y medio, deux et demi; "¾" alone; in es
// and fr the noun or unit after a mixed number comes before the fraction
// ("1 1/2 litros" litro y medio, "2 1/2 heures" deux heures et demie).
Fst Everyday::mixed_fractions() const {
    const std::string lang = p_.language;
    // Whole numbers from 1 to 99 without a leading zero.
    const Fst whole = concat({nonzero(), between(digit(), 0, 1)});
    // de "2½ kg": the unit follows as written.
    std::vector<Fst> unit_forms;
    // A unit written with a single byte needs a space before it, while longer ones may touch the
    // fraction. The size counts bytes, so a single character outside ASCII counts as longer. The
    // result is used for German alone; es and fr put the unit before the fraction.
    for (const auto& unit : p_.units) {
        if (unit.many.empty() || unit.written.front() == "%") continue;
        for (const auto& w : unit.written) {
            unit_forms.push_back(concat({w.size() == 1 ? space() : optional_space(), remove(w), text_piece(unit.many)}));
        }
    }
    const Fst units_after = unite(std::move(unit_forms));
    std::vector<Fst> forms;
    for (const auto& f : fraction_parts()) {
        const Fst written = remove_any(f.written);
        std::vector<std::string> characters = f.characters;
        // The character without a whole number, as in "¾". The digit form is not taken here, since
        // fractions() handles a numerator over a denominator.
        forms.push_back(concat({remove_any(characters), text_piece(f.alone)}));
        if (lang == "de" && f.denominator == 2) {
            StringPairs halves;
            // German joins the whole number and the half into one word, so the 99 readings are
            // listed: "2" gives "zwei" plus "einhalb". One uses "ein" rather than "eins", which
            // makes "eineinhalb".
            for (int n = 1; n <= 99; ++n) {
                const std::string number = n == 1 ? "ein" : words(static_cast<std::uint64_t>(n));
                if (n > 1 && ends_with(number, "eins")) continue;
                halves.emplace_back(std::to_string(n), number + "einhalb");
            }
            forms.push_back(concat({text_map(halves), written, optional(units_after)}));
            // Leaving here keeps the general form below from adding a second reading, "zwei und
            // ein halb", for the same text.
            continue;
        }
        // The fraction directly after the number, with no noun moved: "2 3/4" becomes 2 and "und
        // drei Viertel" in German.
        forms.push_back(concat({field_writer("integer", whole), written, text_piece(f.after_whole), lang == "de" ? optional(units_after) : insert("")}));
        if (lang == "de") continue;
        // The noun between the whole number and the fraction.
        for (const Gender gender : {Gender::masculine, Gender::feminine}) {
            // A half agrees with a feminine noun: French adds an e for "et demie", and Spanish
            // replaces the phrase with "y media". Thirds and quarters stay as they are.
            std::string after = f.after_whole;
            if (f.denominator == 2 && gender == Gender::feminine) after += lang == "es" ? "" : "e";
            if (f.denominator == 2 && gender == Gender::feminine && lang == "es") after = "y media";
            StringPairs one_noun;
            StringPairs many_nouns;
            // After one, both spellings of the noun lead to the singular, because the noun is
            // spoken before the fraction: "1 1/2 litros" becomes "litro y medio". After larger
            // numbers only the plural spelling is accepted, and it is kept.
            for (const auto& [singular, plural] : singular_plural_nouns(gender)) {
                one_noun.emplace_back(singular, singular);
                one_noun.emplace_back(plural, singular);
                many_nouns.emplace_back(plural, plural);
            }
            // Units join the same two tables, so an abbreviation is moved before the fraction just
            // like a noun, with its singular after one and its plural otherwise.
            for (const auto& unit : p_.units) {
                if (unit.gender != gender || unit.one.empty()) continue;
                for (const auto& w : unit.written) {
                    one_noun.emplace_back(w, unit.one);
                    many_nouns.emplace_back(w, unit.many);
                }
            }
            // Both tables are filled by the same loops, so this one check also covers the plural
            // table.
            if (one_noun.empty()) continue;
            const std::string article = lang == "es" ? "" : (gender == Gender::feminine ? "une" : "un");
            const Fst one_piece = article.empty() ? insert("") : text_piece(article);
            // The digit 1 is dropped because the article says it in French ("une heure et demie")
            // and Spanish leaves it unsaid ("litro y medio").
            forms.push_back(concat({remove("1"), written, space(), one_piece, text_map(one_noun), text_piece(after)}));
            // Two to nine here and 10 to 99 below leave out 1, which would otherwise get a second
            // reading. In "2 1/2 heures" the 2 is kept, " 1/2" is dropped, the noun is written,
            // and "et demie" comes last.
            forms.push_back(concat({field_writer(number_key(gender), concat({byte_class(everyday_two_to_nine)})), written, space(),
                                    text_map(many_nouns), text_piece(after)}));
            forms.push_back(concat({field_writer(number_key(gender), concat({nonzero(), digit()})), written, space(),
                                    text_map(many_nouns), text_piece(after)}));
        }
    }
    return class_writer("fraction", {insert("preserve_order: true "), unite(std::move(forms))});
}

// The nouns of a gender as (singular, plural) where both are listed.
std::vector<std::pair<std::string, std::string>> Everyday::singular_plural_nouns(Gender gender) const {
    // The set drops repeated entries and makes the lookup of the singular below cheap.
    std::set<std::string> listed;
    for (const auto& noun : p_.counted_nouns) {
        if (noun.gender == gender) listed.insert(noun.word);
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& word : listed) {
        // Each listed word is tried as a plural by cutting off its ending, and it counts only if
        // the rest is listed too: "litros" pairs with "litro" if both are there. A plural formed
        // in another way yields no pair, so mixed_fractions does not move the fraction behind it.
        for (const char* ending : {"s", "es"}) {
            if (!ends_with(word, ending)) continue;
            const std::string singular = word.substr(0, word.size() - std::string(ending).size());
            if (listed.count(singular) != 0) pairs.emplace_back(singular, word);
        }
    }
    return pairs;
}

namespace {

// "Dazu kommt 1/2 TL Salz", "Es fehlt noch 1/2 Liter": after these verbs the
// amount is the subject and a masculine half is "ein halber".
Fst german_nominative_cue() {
    // The verb is kept in the output, and the space after it is consumed here because the fraction
    // that follows begins directly with its digit or character.
    return concat({field_writer("text", any_of({"kommt", "kommen", "kommt noch", "kommen noch", "ist", "sind", "ist noch", "sind noch",
                                                "bleibt", "bleiben", "bleibt noch", "fehlt", "fehlen", "fehlt noch", "fehlen noch",
                                                "reicht", "genügt", "gehört", "gehören"})),
                   remove(" ")});
}

}  // namespace

// "1/2 l", "½ kg", "1/4 kg", "3/4 l": einen halben Liter, medio kilogramo,
// un cuarto de kilogramo, trois quarts de litre.
Fst Everyday::fraction_before_unit() const {
    const std::string lang = p_.language;
    std::vector<Fst> forms;
    for (const auto& f : fraction_parts()) {
        // No leading space here, unlike the written forms of the part: the fraction starts the
        // match instead of following a whole number. The space after it is required, so "1/2 l"
        // matches and "1/2l" does not.
        std::vector<std::string> written{std::to_string(f.numerator) + "/" + std::to_string(f.denominator)};
        for (const auto& c : f.characters) written.push_back(c);
        const Fst fraction = concat({remove_any(written), space()});
        for (const auto& unit : p_.units) {
            // A rate ("km/h") has no half; units of two words ("c. à café") do.
            if (unit.one.empty() || unit.written.front() == "%" || unit.written.front().find('/') != std::string::npos) continue;
            const Fst unit_written = remove_any(unit.written);
            const bool feminine = unit.gender == Gender::feminine;
            std::string spoken;
            if (f.denominator != 2) {
                // French shortens "de" to "d'" before a vowel. The test looks at the first byte of
                // the spoken unit and knows only a, e and o.
                const bool vowel = unit.one[0] == 'a' || unit.one[0] == 'e' || unit.one[0] == 'o';
                const std::string of = lang == "de" ? " " : lang == "fr" && vowel ? " d'" : " de ";
                // de "ein viertel Liter": before a unit the fraction is an adjective.
                const std::string fraction = lang == "de" ? replaced_all(replaced_all(f.alone, "Viertel", "viertel"), "Drittel", "drittel") : f.alone;
                // German puts the unit straight after the fraction in its counted form, while es
                // and fr link it with "de" and use the singular even for several parts: "trois
                // quarts de litre".
                spoken = fraction + of + (lang == "de" ? unit.many : unit.one);
            } else if (lang == "de") {
                // Neuter units are recognised by their spoken word. A new neuter unit must be
                // added here, or it would be read with "einen halben".
                const bool neuter = unit.one == "Kilogramm" || unit.one == "Gramm";
                spoken = (feminine ? "eine halbe " : neuter ? "ein halbes " : "einen halben ") + unit.one;
            } else if (lang == "es") {
                spoken = (feminine ? "media " : "medio ") + unit.one;
            } else {
                spoken = (feminine ? "une demi-" : "un demi-") + unit.one;
            }
            forms.push_back(concat({fraction, unit_written, text_piece(spoken)}));
            // Only the masculine half differs between subject and object in German, so only that
            // reading gets a second form. After "kommt", "1/2 l" becomes "ein halber Liter";
            // without such a verb just before it, it stays "einen halben Liter".
            if (lang == "de" && f.denominator == 2 && spoken.rfind("einen halben ", 0) == 0) {
                forms.push_back(concat({german_nominative_cue(), fraction, unit_written, text_piece("ein halber " + unit.one)}));
            }
        }
    }
    if (lang == "de") {
        // "1/2 Liter": the half agrees with the noun.
        const std::vector<std::pair<std::string, std::vector<std::string>>> nouns{
            {"einen halben", {"Liter", "Meter", "Tag", "Monat", "Zentimeter", "Kilometer", "Becher", "Teelöffel", "Esslöffel", "Löffel", "Teil"}},
            {"eine halbe", {"Stunde", "Tasse", "Flasche", "Minute", "Portion", "Woche", "Seite", "Packung", "Dose", "Zitrone", "Zwiebel", "Gurke"}},
            {"ein halbes", {"Jahr", "Kilo", "Pfund", "Glas", "Stück", "Brot", "Dutzend", "Jahrhundert", "Päckchen", "Bund"}}};
        // These nouns are written out in the text, so they are copied and only the half before
        // them is replaced. The row a noun stands in decides its ending, so a new noun must go
        // into the row of its gender.
        for (const auto& [half, words_of_gender] : nouns) {
            forms.push_back(concat({remove_any({"1/2", "\xC2\xBD"}), space(), text_piece(half), field_writer("text", any_of(words_of_gender))}));
            // The masculine row again needs the subject form after the verbs of
            // german_nominative_cue. The comparison is with the exact text of the row's key, so
            // the two must change together.
            if (half == "einen halben") {
                forms.push_back(concat({german_nominative_cue(), remove_any({"1/2", "\xC2\xBD"}), space(), text_piece("ein halber"),
                                        field_writer("text", any_of(words_of_gender))}));
            }
        }
    }
    return class_writer("fraction", {insert("preserve_order: true "), unite(std::move(forms))});
}

}  // namespace text_processing::fst::builder::everyday
