// Telephone numbers, and ordinals: written with a mark ("3.", "1.er",
// "5वाँ"), agreeing with a noun, and Roman numerals after a name.
#include "text_processing/fst/builder/everyday_grammar_parts.h"

#include <fst/difference.h>

#include <algorithm>
#include <cctype>
#include <tuple>

namespace text_processing::fst::builder::everyday {

// ---- telephone numbers ----

Fst Everyday::telephone() const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) {
        const std::string spoken = p_.phone_digits.empty() ? words(static_cast<std::uint64_t>(d)) : p_.phone_digits[static_cast<std::size_t>(d)];
        digit_words.emplace_back(std::to_string(d), spoken);
    }
    const Fst spoken_digit = string_map(digit_words);
    const std::string joiner = p_.spaced ? " " : "";
    // One group of `least` to `most` digits as one text piece.
    const auto group = [&](int least, int most, const Fst& first) {
        std::vector<Fst> options;
        for (int n = least; n <= most; ++n) {
            std::vector<Fst> parts{first};
            for (int i = 1; i < n; ++i) parts.push_back(concat({insert(joiner), spoken_digit}));
            options.push_back(concat(std::move(parts)));
        }
        return concat({insert("text: \""), unite(std::move(options)), insert("\" ")});
    };
    const Fst zero = concat({remove("0"), insert(digit_words[0].second)});
    // ja, zh: a full-width hyphen joins the groups too (０３－１２３４－５６７８).
    std::vector<std::string> dashes{"-"};
    if (p_.language == "ja" || p_.language == "zh") dashes.push_back("\xEF\xBC\x8D");
    std::vector<std::string> separators{" ", "/", "."};
    separators.insert(separators.end(), dashes.begin(), dashes.end());
    const Fst separator = concat({remove_any(separators), text_piece(p_.phone_group_separator)});
    const Fst dash = concat({remove_any(dashes), text_piece(p_.phone_group_separator)});
    const Fst any_group = group(2, 8, spoken_digit);
    const Fst plus_part = concat({remove("+"), text_piece(p_.plus_word), group(1, 3, spoken_digit)});
    // A number has a handful of groups: unbounded, a list of dates or
    // numbers with spaces between would read as one number and hold every
    // reading of the list open to its end.
    const Fst more_groups = between(concat({separator, any_group}), 1, 5);
    std::vector<Fst> forms{
        concat({plus_part, more_groups}),
        concat({group(2, 5, zero), separator, any_group, more_groups}),
        concat({group(2, 5, zero), separator, group(4, 8, spoken_digit)}),
        group(7, 12, zero),
        concat({group(3, 4, spoken_digit), dash, group(3, 4, spoken_digit), plus(concat({dash, group(3, 4, spoken_digit)}))}),
    };
    if (p_.language == "fr") {
        // "+33 6 12 34 56 78": the country code and each pair said as a number.
        StringPairs pairs;
        for (int n = 0; n <= 99; ++n) {
            const auto value = static_cast<std::uint64_t>(n);
            pairs.emplace_back(padded(value, 2), n < 10 ? words(0) + " " + words(value) : words(value));
        }
        // The digit-by-digit readings of the same digits cost a little more.
        for (auto& form : forms) form = costing(std::move(form), 0.01f);
        const Fst pair = concat({remove_any({" ", "."}), text_map(pairs)});
        forms.push_back(concat({remove("+"), text_piece(p_.plus_word), field_writer("integer", concat({nonzero(), between(digit(), 0, 2)})),
                                remove(" "), field_writer("integer", nonzero()), repeat(pair, 4)}));
        // "06 12 34 56 78", "01.45.67.89.10", "0612345678": a national number
        // is said in its five pairs too, before the digit-by-digit readings.
        const Fst first_pair = text_map(StringPairs(pairs.begin() + 1, pairs.begin() + 10));
        const Fst separator = unite({remove_any({" ", ".", "-"}), insert("")});
        forms.push_back(concat({first_pair, repeat(concat({separator, text_map(pairs)}), 4)}));
    }
    if (p_.language == "es") {
        // Spanish numbers are written 612 345 678; a number is never grouped with spaces there.
        const Fst spaced = concat({remove(" "), text_piece(p_.phone_group_separator)});
        forms.push_back(concat({group(3, 3, spoken_digit), spaced, group(3, 3, spoken_digit), spaced, group(3, 3, spoken_digit)}));
    }
    return class_writer("telephone", {insert("preserve_order: true "), unite(std::move(forms))});
}

// ---- ordinals ----

// "5वाँ", "10वीं", "1ला": the ordinal with the written ending's gender.
Fst Everyday::hindi_ordinals() const {
    StringPairs pairs;
    struct Special {
        int value;
        const char* stem;
        const char* endings[3];  // masculine, feminine, oblique
    };
    const Special specials[] = {{1, "पहल", {"ा", "ी", "े"}}, {2, "दूसर", {"ा", "ी", "े"}}, {3, "तीसर", {"ा", "ी", "े"}},
                                {4, "चौथ", {"ा", "ी", "े"}}, {6, "छठ", {"ा", "ी", "े"}}};
    const char* written_special[][3] = {{"ला", "ली", "ले"}, {"रा", "री", "रे"}, {"रा", "री", "रे"}, {"था", "थी", "थे"}, {"ठा", "ठी", "ठे"}};
    for (std::size_t i = 0; i < 5; ++i) {
        for (int g = 0; g < 3; ++g) {
            pairs.emplace_back(std::to_string(specials[i].value) + written_special[i][g],
                               std::string(specials[i].stem) + specials[i].endings[g]);
        }
    }
    const char* endings[] = {"वाँ", "वां", "वीं", "वी", "वें", "वे"};
    for (int n = 5; n <= 100; ++n) {
        if (n == 6) continue;
        for (const char* ending : endings) pairs.emplace_back(std::to_string(n) + ending, words(static_cast<std::uint64_t>(n)) + ending);
    }
    return class_writer("ordinal", {insert("preserve_order: true "), text_map(pairs)});
}

// "der 3. Platz", "am 2. Tag": after an article, a number with a full stop
// before a capitalised word is an ordinal, its ending set by the article.
// Without an article "3. Platz" could end a sentence and stays a number.
Fst Everyday::german_ordinals() const {
    const Fst capital = german_noun_capital();
    const Fst letter = latin_letter();
    // The floors are said in full, never copied as a noun would be.
    const Fst written_noun = but_not(concat({capital, plus(letter)}), any_of({"OG", "UG", "DG"}));
    std::vector<Fst> forms;
    const Fst centuries = text_map({{"Jh.", "Jahrhundert"}, {"Jhd.", "Jahrhundert"}, {"Jhdt.", "Jahrhundert"},
                                    {"OG", "Obergeschoss"}, {"UG", "Untergeschoss"}, {"DG", "Dachgeschoss"}});
    const Fst noun_or_century = unite({field_writer("text", written_noun), centuries});
    const Fst feminine = german_feminine_noun();
    const Fst other_noun_or_century = unite({field_writer("text", but_not(written_noun, feminine)), centuries});
    const Fst ordinals = german_ordinal_words("");
    const Fst dative_ordinals = german_ordinal_words("n");
    // "in der 2. und 3. Klasse": two ordinals joined take the same ending.
    const Fst joined = unite({concat({remove(" und "), text_piece("und")}), concat({remove(" oder "), text_piece("oder")}),
                              concat({remove(" bis "), text_piece("bis")})});
    const auto one_or_two = [&](const Fst& words) { return concat({words, optional(concat({joined, words}))}); };
    // The leads that give one ending share their ordinals: "der" before a
    // feminine noun is its dative or genitive ("aus der 4. Klasse"), before
    // another noun the nominative ("der 3. Platz").
    std::vector<Fst> nominative_leads;
    std::vector<Fst> dative_leads;
    std::vector<Fst> der_leads;
    for (const auto& article : german_ordinal_leads()) {
        if (article.written.empty()) continue;
        const Fst lead = concat({remove(article.written), text_piece(spoken_lead(article.written))});
        const std::string word = without_trailing_spaces(article.written);
        if (word == "der" || word == "Der") {
            der_leads.push_back(lead);
        } else {
            (article.ending == "n" ? dative_leads : nominative_leads).push_back(lead);
        }
    }
    forms.push_back(concat({unite(std::move(nominative_leads)), one_or_two(ordinals), space(), noun_or_century}));
    forms.push_back(concat({unite(std::move(dative_leads)), one_or_two(dative_ordinals), space(), noun_or_century}));
    const Fst der = unite(std::move(der_leads));
    forms.push_back(concat({der, one_or_two(ordinals), space(), other_noun_or_century}));
    forms.push_back(concat({der, one_or_two(dative_ordinals), space(), field_writer("text", feminine)}));
    forms.push_back(german_ordinal_after_bare_determiner());
    // "2. Kl.", "21. Jh.", "3. OG": before these nouns a number with a point
    // is an ordinal even without an article, in the nominative.
    for (const auto& [written, noun, ending] : {std::tuple{"Kl.", "Klasse", ""}, std::tuple{"Klasse", "Klasse", ""},
                                                std::tuple{"Jh.", "Jahrhundert", "s"}, std::tuple{"Jhd.", "Jahrhundert", "s"},
                                                std::tuple{"OG", "Obergeschoss", "s"}}) {
        StringPairs ordinals;
        for (int n = 1; n <= 31; ++n) ordinals.emplace_back(std::to_string(n) + ".", german_ordinal_stem(tables_, n) + ending);
        forms.push_back(concat({text_map(ordinals), space(), remove(written), text_piece(noun)}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// A German feminine noun, or a compound ending in one ("Grundschulklasse").
Fst Everyday::german_feminine_noun() const {
    const Fst capital = german_noun_capital();
    const Fst letter = latin_letter();
    std::vector<Fst> options;
    for (const char* noun : {"Klasse", "Etage", "Runde", "Liga", "Stufe", "Auflage", "Ausgabe", "Reihe", "Stelle", "Woche",
                             "Staffel", "Folge", "Halbzeit", "Minute", "Stunde", "Sekunde", "Seite", "Strophe", "Zeile",
                             "Spalte", "Person", "Frau", "Tochter", "Schwester", "Mutter", "Periode", "Phase", "Etappe",
                             "Saison", "Kammer", "Instanz", "Generation", "Welle", "Dosis", "Aufgabe", "Frage", "Nacht",
                             "Amtszeit", "Spielzeit", "Sitzung", "Lesung", "Impfung", "Bundesliga", "Kolonne", "Schicht",
                             "Wahl", "Tür", "Straße", "Reise", "Wiederholung", "Prüfung", "Mannschaft", "Ehe"}) {
        const std::string word(noun);
        options.push_back(accept(word));
        std::string lowered = word;
        lowered[0] = static_cast<char>(lowered[0] + 0x20);
        options.push_back(concat({capital, star(letter), accept(lowered)}));
    }
    for (const char* ending : {"ung", "heit", "keit", "schaft", "tion", "sion", "tät"}) {
        options.push_back(concat({capital, star(letter), accept(ending)}));
    }
    return unite(std::move(options));
}

// The words before a German ordinal with the ending they give it: the
// articles and contractions of dates ("am", "den"), the other determiners
// ("jeder", "seinen") and "in der", each also capitalised.
std::vector<DayArticle> Everyday::german_ordinal_leads() const {
    std::vector<DayArticle> leads = p_.day_articles;
    for (const auto& article : p_.day_articles) {
        const bool listed = std::any_of(leads.begin(), leads.end(), [&](const DayArticle& a) { return a.written == capitalised(article.written); });
        if (!listed) leads.push_back({capitalised(article.written), article.ending});
    }
    for (const auto& article : p_.ordinal_articles) {
        leads.push_back(article);
        // "Jeder 10. Kunde" at the start of a sentence.
        if (capitalised(article.written) != article.written) leads.push_back({capitalised(article.written), article.ending});
    }
    return leads;
}

// "1." to "99." as ordinal words with `ending` ("zweite" + "n").
Fst Everyday::german_ordinal_words(const std::string& ending) const {
    StringPairs ordinals;
    for (int n = 1; n <= 99; ++n) {
        const std::string stem = n <= 31 ? german_ordinal_stem(tables_, n) : words(static_cast<std::uint64_t>(n)) + "ste";
        ordinals.emplace_back(std::to_string(n) + ".", stem + ending);
    }
    return text_map(ordinals);
}

// "die 2. im Rennen", "der 4. von zehn", "den 3. in Folge": after an article
// or a contraction, a number whose point a lower-case word follows cannot
// end a sentence, so it is an ordinal in the article's case even without a
// noun. The word after it is not read here (the frame only checks that it
// starts in lower case), so it may begin a reading of its own ("am 3. Mai").
// "bis", "ab" and the like lead dates but are no articles: "bis 5. und" is
// left alone.
Fst Everyday::german_ordinal_before_lower_case() const {
    const std::vector<std::string> no_articles{"bis", "ab", "einschl.", "einschließlich", "spätestens", "frühestens"};
    const Fst ordinals = german_ordinal_words("");
    const Fst dative_ordinals = german_ordinal_words("n");
    std::vector<Fst> forms;
    for (const auto& article : german_ordinal_leads()) {
        const std::string word = without_trailing_spaces(article.written);
        if (word.empty()) continue;
        std::string lowered = word;
        lowered[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowered[0])));
        if (std::find(no_articles.begin(), no_articles.end(), lowered) != no_articles.end()) continue;
        forms.push_back(concat({remove(article.written), text_piece(spoken_lead(article.written)),
                                article.ending == "n" ? dative_ordinals : ordinals, space()}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// German nouns an ordinal before them agrees with, by gender: each noun
// itself, or a compound ending in it ("Hochzeitstag", "Schuljahr", "Dachgeschoss").
Everyday::GermanNounGenders Everyday::german_noun_genders() const {
    const Fst capital = german_noun_capital();
    const Fst letter = latin_letter();
    const auto lowered = [](std::string word) {
        if (!word.empty() && word[0] >= 'A' && word[0] <= 'Z') word[0] = static_cast<char>(word[0] + 0x20);
        if (word.size() > 1 && static_cast<unsigned char>(word[0]) == 0xC3) word[1] = static_cast<char>(word[1] + 0x20);
        return word;
    };
    const auto ending_in = [&](const std::vector<std::string>& nouns, const std::vector<std::string>& endings) {
        std::vector<Fst> options;
        for (const auto& noun : nouns) {
            options.push_back(accept(noun));
            options.push_back(concat({capital, star(letter), accept(lowered(noun))}));
        }
        for (const auto& ending : endings) options.push_back(concat({capital, star(letter), accept(ending)}));
        return unite(std::move(options));
    };
    GermanNounGenders genders;
    genders.neuter = ending_in({"Kind", "Jahr", "Haus", "Auto", "Buch", "Mal", "Stück", "Spiel", "Konzert", "Treffen",
                                "Semester", "Kapitel", "Zimmer", "Projekt", "Album", "Baby", "Land", "Ziel", "Tor", "Rennen",
                                "Turnier", "Geschäft", "Ticket", "Level", "Gespräch", "Angebot", "Interview", "Quartal",
                                "Wochenende", "Ende", "Leben", "Glas", "Bier", "Geschoss", "Team", "Werk", "Lied", "Video",
                                "Foto", "Bild", "Examen", "Abitur", "Fest", "Festival", "Event", "Date", "Essen", "Rad",
                                "Paar", "Enkelkind", "Kapitel", "Heft", "Programm", "Konto", "Jubiläum", "Ergebnis",
                                "Erlebnis", "Zeugnis", "Praktikum", "Studium", "Semester", "Match", "Tattoo", "Mitglied"},
                               {"chen", "lein", "um", "ment", "tum"});
    genders.masculine = ending_in({"Versuch", "Tag", "Platz", "Monat", "Sieg", "Anlauf", "Start", "Lauf", "Stock", "Sohn",
                                   "Enkel", "Job", "Urlaub", "Besuch", "Termin", "Schritt", "Kurs", "Wettbewerb", "Marathon",
                                   "Roman", "Film", "Song", "Titel", "Preis", "Rang", "Geburtstag", "Durchgang", "Bruder",
                                   "Vater", "Freund", "Anruf", "Wunsch", "Vorschlag", "Fehler", "Abend", "Umzug", "Auftritt",
                                   "Einsatz", "Treffer", "Punkt", "Satz", "Band", "Teil", "Entwurf", "Wagen", "Zug", "Flug"},
                                  {"ling", "ismus", "ist"});
    genders.feminine = german_feminine_noun();
    return genders;
}

// "mein 2. Versuch", "unser 10. Jubiläum", "kein 3. Mal": after a word that
// shows no case ending, the ordinal takes it from the noun's gender:
// zweiter before a masculine noun, zehntes before a neuter one. A noun not
// known by its last part is taken for masculine.
Fst Everyday::german_ordinal_after_bare_determiner() const {
    const GermanNounGenders genders = german_noun_genders();
    const Fst any_noun = field_writer("text", concat({german_noun_capital(), plus(latin_letter())}));
    std::vector<std::string> bare;
    for (const char* word : {"mein", "dein", "sein", "ihr", "unser", "euer", "kein", "ein"}) {
        bare.push_back(word);
        bare.push_back(capitalised(word));
    }
    const Fst masculine_ordinals = german_ordinal_words("r");
    const Fst gendered = unite({concat({german_ordinal_words("s"), space(), field_writer("text", genders.neuter)}),
                                concat({masculine_ordinals, space(), field_writer("text", genders.masculine)}),
                                costing(concat({masculine_ordinals, space(), any_noun}), 0.01f)});
    return concat({field_writer("text", any_of(bare)), space(), gendered});
}

// "1. Stock", "3. Etage", "2. Zimmer" as an ordinal with the noun's gender
// and no article: erster Stock, dritte Etage, zweites Zimmer. Only known
// nouns are read so, since "…, 3. Danach" ends a sentence with a number.
Fst Everyday::german_ordinal_of_noun() const {
    const GermanNounGenders genders = german_noun_genders();
    return class_writer("ordinal", {insert("preserve_order: true "),
                                    unite({concat({german_ordinal_words("r"), space(), field_writer("text", genders.masculine)}),
                                           concat({german_ordinal_words("s"), space(), field_writer("text", genders.neuter)}),
                                           concat({german_ordinal_words(""), space(), field_writer("text", genders.feminine)})})});
}

// "Altbau, 3. Etage", "(1. Stock)", "- 2. Zimmer links": the ordinal of its
// noun where no article is needed, after a comma (or another separating
// mark), an opening bracket or a list's bullet. The mark before it stays a
// token of its own.
Fst Everyday::german_ordinal_without_article() const {
    const auto after_mark = [](const std::string& written, const std::string& mark) {
        return cross(written, "name: \"" + mark + "\" } tokens { ");
    };
    return concat({unite({remove(" "), after_mark("(", "("), after_mark("- ", "-"), after_mark("\xE2\x80\x93 ", "\xE2\x80\x93"),
                          after_mark("\xE2\x80\xA2 ", "\xE2\x80\xA2"), after_mark("* ", "*")}),
                   german_ordinal_of_noun()});
}

Fst Everyday::spanish_feminine_ordinals() const {
    const Fst digits = concat({nonzero(), between(digit(), 0, 2)});
    return class_writer("ordinal", {insert("preserve_order: true "),
                                    field_writer("ordinal_feminine", concat({digits, remove_any({"\xC2\xAA", ".\xC2\xAA"})}))});
}

// es "1.er" primer; fr "1re" première, "2nde" seconde and Roman centuries
// and reigns ("XXIe siècle").
Fst Everyday::ordinal_marks() const {
    StringPairs spoken;
    if (p_.language == "es") {
        for (const char* mark : {".er", "er"}) {
            spoken.emplace_back(std::string("1") + mark, "primer");
            spoken.emplace_back(std::string("3") + mark, "tercer");
        }
    }
    std::vector<Fst> forms;
    if (p_.language == "fr") {
        for (const char* first : {"1re", "1ère", "Ire", "Ière"}) spoken.emplace_back(first, "première");
        spoken.emplace_back("1res", "premières");
        spoken.emplace_back("Ier", "premier");
        spoken.emplace_back("2nd", "second");
        spoken.emplace_back("2nde", "seconde");
        // Up to XLIX: "Le" and "Ce" are words.
        const char* tens[] = {"", "X", "XX", "XXX", "XL"};
        const char* units[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
        StringPairs romans;
        for (int n = 2; n < 50; ++n) {
            const std::string roman = std::string(tens[n / 10]) + units[n % 10];
            for (const char* ending : {"e", "ème", "eme"}) romans.emplace_back(roman + ending, std::to_string(n));
        }
        forms.push_back(field_writer("ordinal", string_map(romans)));
    }
    if (!spoken.empty()) forms.push_back(text_map(spoken));
    if (p_.language == "es") {
        // "3.º piso": before a masculine noun primero and tercero lose their o.
        StringPairs shortened;
        for (const char* mark : {".\xC2\xBA", "\xC2\xBA"}) {
            shortened.emplace_back(std::string("1") + mark, "primer");
            shortened.emplace_back(std::string("3") + mark, "tercer");
        }
        // Listed nouns only: "3.º izq." is a door, tercero izquierda.
        const Fst noun = any_of({"piso", "lugar", "puesto", "premio", "año", "día", "curso", "grado", "trimestre",
                                 "semestre", "cuatrimestre", "nivel", "capítulo", "paso", "intento", "aniversario", "tiempo",
                                 "plato", "equipo", "ministro", "mundo", "siglo", "artículo", "párrafo", "apartado",
                                 "turno", "ciclo", "acto", "volumen", "tomo", "episodio", "concurso", "congreso", "festival",
                                 "centenario", "escalón", "sótano", "partido", "set", "clasificado", "hijo", "nieto",
                                 "caso", "punto", "requisito", "objetivo", "cumpleaños", "viaje", "libro", "coche"});
        forms.push_back(concat({text_map(shortened), space(), field_writer("text", noun)}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "Karl V.", "Felipe VI", "Louis XIV", "siglo XXI": regnal numerals after a
// ruler's name, and Spanish centuries.
Fst Everyday::regnal_numerals() const {
    const std::string lang = p_.language;
    StringPairs regnal;
    StringPairs centuries;
    for (int n = 1; n <= 39; ++n) {
        const auto value = static_cast<std::uint64_t>(n);
        if (lang == "de") {
            if (n <= 31) regnal.emplace_back(roman(n) + ".", "der " + capitalised(german_ordinal_stem(tables_, n)));
        } else if (lang == "es") {
            const auto ordinal = tables_.ordinal.find(value);
            const std::string spoken = n <= 10 && ordinal != tables_.ordinal.end() ? ordinal->second : words(value);
            regnal.emplace_back(roman(n), spoken);
            centuries.emplace_back(roman(n), spoken);
        } else {
            regnal.emplace_back(roman(n), n == 1 ? "premier" : words(value));
        }
    }
    std::vector<Fst> forms{concat({field_writer("text", any_of(p_.regnal_names)), space(), text_map(regnal)})};
    if (!centuries.empty()) {
        forms.push_back(concat({field_writer("text", any_of({"siglo", "siglos", "Siglo"})), space(), text_map(centuries)}));
        // "s. XIII", "sig. XV": the abbreviated word is said in full.
        forms.push_back(concat({remove_any({"s.", "S.", "sig.", "Sig."}), space(), text_piece("siglo"), text_map(centuries)}));
        // "siglos XIV y XV", "ss. XVI-XVII": both centuries are said.
        const Fst centuries_word = unite({field_writer("text", any_of({"siglos", "Siglos"})), concat({remove_any({"ss.", "Ss."}), text_piece("siglos")})});
        const Fst joined = unite({concat({space(), field_writer("text", any_of({"y", "al", "a"})), space()}),
                                  concat({remove_any({"-", "\xE2\x80\x93"}), text_piece("al")})});
        forms.push_back(concat({centuries_word, space(), text_map(centuries), joined, text_map(centuries)}));
    }
    return class_writer("ordinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "Clio IV", "Golf VII", "Teil II": after a name that is no ruler's, a Roman
// numeral counts the model or part and is said as a cardinal. A lone I, V or
// X after a word is more often a letter ("Malcolm X") and is left alone.
Fst Everyday::model_numerals() const {
    StringPairs numerals;
    for (int n = 2; n <= 39; ++n) {
        if (n != 5 && n != 10) numerals.emplace_back(roman(n), words(static_cast<std::uint64_t>(n)));
    }
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0x9E; })})});
    const Fst lower = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class([](int b) { return b >= 0x9F && b <= 0xBF; })})});
    Fst names = concat({capital, plus(lower)});
    ::fst::ArcSort(&names, ::fst::OLabelCompare<StdArc>());
    Fst other_names;
    ::fst::Difference(names, word_trie(p_.regnal_names), &other_names);
    return class_writer("cardinal", {insert("preserve_order: true "), field_writer("text", other_names), space(), text_map(numerals)});
}

}  // namespace text_processing::fst::builder::everyday
