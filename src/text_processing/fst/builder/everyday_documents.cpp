// The written forms of everyday documents in de, es and fr: e-mail and web
// addresses, postcodes and house numbers, abbreviations, codes, versions,
// account numbers and roads.
#include "text_processing/fst/builder/everyday_grammar_parts.h"

#include <fst/difference.h>

#include <algorithm>
#include <set>

namespace text_processing::fst::builder::everyday {

// E-mail and web addresses, read piece by piece: letters as written, digits
// one by one, the marks by their names. A run of letters is one piece and is
// always followed by something else, so every address has one reading.
Fst Everyday::address() const {
    const AddressWords& w = p_.address_words;
    const Fst letters = field_writer("text", plus(byte_class(everyday_ascii_letter)));
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    const Fst one_digit = text_map(digit_words);
    const Fst dot = concat({remove("."), text_piece(w.dot)});
    const Fst dash = concat({remove("-"), text_piece(w.dash)});
    const Fst underscore = concat({remove("_"), text_piece(w.underscore)});
    // Pieces ending in letters or a digit, with `marks` between them.
    const auto run = [&](std::vector<Fst> marks) {
        marks.push_back(one_digit);
        const Fst other = unite(std::move(marks));
        return concat({star(unite({concat({letters, other}), other})), unite({letters, concat({optional(letters), one_digit})})});
    };
    const Fst label = run({dash});
    const Fst domain = concat({label, plus(concat({dot, label}))});
    const Fst local = run({dot, dash, underscore});
    const Fst slash = concat({remove("/"), text_piece(w.slash)});
    const Fst path = concat({plus(concat({slash, run({dot, dash, underscore})})), optional(slash)});
    const Fst scheme = optional(remove_any({"https://", "http://"}));
    const Fst www = concat({remove("www."), text_piece(w.www), text_piece(w.dot)});
    std::vector<std::string> endings;
    for (const char* ending : {"de", "com", "org", "net", "es", "fr", "at", "ch", "eu", "info", "io", "be", "it", "uk"}) {
        endings.push_back(std::string(".") + ending);
    }
    StringPairs spoken_endings;
    for (const auto& ending : endings) spoken_endings.emplace_back(ending, w.dot + "\" text: \"" + ending.substr(1));
    const Fst known_ending = text_map(spoken_endings);
    const std::vector<Fst> forms{
        concat({local, remove("@"), text_piece(w.at), domain}),
        concat({scheme, www, domain, optional(path)}),
        // "www" and a scheme read so only when no reading above applies.
        costing(concat({remove_any({"https://", "http://"}), domain, optional(path)}), 0.01f),
        costing(concat({label, star(concat({dot, label})), known_ending, optional(path)}), 0.01f),
    };
    return class_writer("electronic", {insert("preserve_order: true "), unite(forms)});
}

// "10115 Berlin": five digits before a town's name, or after the word
// postcode, are a postcode, read digit by digit. Round numbers ("12000
// Menschen") stay counts.
Fst Everyday::postcode() const {
    const Fst capital = german_noun_capital();
    const Fst letter = latin_letter();
    StringPairs any_digit;
    StringPairs nonzero_digit;
    for (int d = 0; d <= 9; ++d) {
        any_digit.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
        if (d > 0) nonzero_digit.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    }
    const Fst next = concat({insert(" "), string_map(any_digit)});
    const Fst next_nonzero = concat({insert(" "), string_map(nonzero_digit)});
    const Fst digits = concat({insert("text: \""), string_map(any_digit), next, next,
                               unite({concat({next_nonzero, next}), concat({next, next_nonzero})}), insert("\" ")});
    // Nouns that commonly follow a count are no towns.
    const Fst stop_words = word_trie({"Menschen", "Besucher", "Einwohner", "Personen", "Mitarbeiter", "Teilnehmer", "Stimmen",
                                "Zuschauer", "Exemplare", "Stück", "Jahre", "Jahren", "Tage", "Tagen", "Kilometer", "Meter",
                                "Euro", "Dollar", "Franken", "Punkte", "Tonnen", "Liter", "Kunden", "Nutzer", "Fans",
                                "Haushalte", "Haushalten", "Schüler", "Studenten", "Kinder", "Fälle", "Seiten", "Wörter",
                                "Zeichen", "Dateien", "Downloads", "Follower", "Klicks", "Aufrufe", "Artikel", "Stunden",
                                "Minuten", "Sekunden", "Schritte", "Kalorien", "Unterschriften", "Soldaten", "Opfer",
                                "Tote", "Verletzte", "Stellen", "Wohnungen", "Fahrzeuge", "Autos", "Passagiere", "Gäste",
                                "Mitglieder", "Mal", "Einheiten", "Bewerbungen", "Anfragen", "Bestellungen"});
    Fst town;
    Fst any_word = concat({capital, plus(letter)});
    ::fst::ArcSort(&any_word, ::fst::OLabelCompare<StdArc>());
    ::fst::Difference(any_word, stop_words, &town);
    // "PLZ 80331", "Postleitzahl: 80331": after its own name the number is a
    // postcode whatever follows it.
    const Fst named = text_map({{"PLZ", "PLZ"}, {"PLZ:", "PLZ:"}, {"Postleitzahl", "Postleitzahl"},
                                {"Postleitzahl:", "Postleitzahl:"}, {"Postleitzahl lautet", "Postleitzahl lautet"},
                                {"Postleitzahl ist", "Postleitzahl ist"}});
    return class_writer("cardinal", {insert("preserve_order: true "),
                                     unite({concat({digits, space(), field_writer("text", town)}),
                                            concat({named, space(), digits})})});
}

// Abbreviations are words: before more of the sentence their point and the
// space after it are read; at the end the point stays the sentence's.
ClassifierExtras Everyday::abbreviations() const {
    ClassifierExtras extras;
    const Fst letter = latin_letter();
    std::vector<Fst> mid_sentence;
    std::vector<Fst> plain_words;
    std::vector<Fst> sentence_end;
    std::vector<Fst> before_mark;
    std::vector<Fst> before_separator;
    std::vector<Fst> before_sentence;
    // The first word of the next sentence.
    const Fst capital = unite({byte_class(everyday_capital), concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0x9E; })})});
    const Fst next_sentence = field_writer("text", concat({capital, plus(letter)}));
    // "Ca." and "Tél." at the start of a sentence, unless listed as they are.
    std::vector<Abbreviation> listed = p_.abbreviations;
    std::set<std::string> written_forms;
    for (const auto& a : listed) written_forms.insert(a.written);
    if (reads_written_forms()) {
        for (const auto& a : p_.abbreviations) {
            const std::string upper = capitalised(a.written);
            if (a.before_number || a.written.front() == '-' || upper == a.written || written_forms.count(upper) != 0) continue;
            listed.push_back({upper, capitalised(a.spoken), false});
            written_forms.insert(upper);
        }
    }
    for (const auto& a : listed) {
        if (a.before_number) continue;
        const bool ending = a.written.front() == '-';
        const std::string written = ending ? a.written.substr(1) : a.written;
        // "Hauptstr." keeps the word it ends.
        const auto read = [&](const std::string& end, const std::string& mark) {
            if (!ending) return concat({remove(written + mark), text_piece(a.spoken + end)});
            return field_writer("text", concat({plus(letter), remove(written + mark), insert(a.spoken + end)}));
        };
        if (written.back() != '.') {
            plain_words.push_back(read("", ""));
            continue;
        }
        mid_sentence.push_back(concat({read("", ""), space()}));
        sentence_end.push_back(read(".", ""));
        const auto& closing = p_.closing_abbreviations;
        if (std::find(closing.begin(), closing.end(), a.written) != closing.end()) {
            before_sentence.push_back(concat({read(".", ""), space(), next_sentence}));
        }
        // "Di., 05.03.", "Tel.: 0171": the point is the abbreviation's, the mark the sentence's.
        if (reads_written_forms()) {
            for (const char* mark : {",", ";", ":", ")"}) before_mark.push_back(read(mark, mark));
            for (const char* mark : {",", ":"}) before_separator.push_back(read(mark, mark));
        }
    }
    const auto as_class = [](std::vector<Fst> forms) {
        return class_writer("abbreviation", {insert("preserve_order: true "), unite(std::move(forms))});
    };
    if (!plain_words.empty()) extras.word_classes.push_back({as_class(plain_words), 0.9f, "abbreviation"});
    if (!before_mark.empty()) extras.word_classes.push_back({as_class(before_mark), 0.9f, "abbreviation"});
    // "(2 Zi., 1. Stock)": the ordinal after the abbreviation's mark has no article.
    if (p_.language == "de") {
        extras.word_classes.push_back(
            {concat({as_class(before_separator), insert(" } tokens { "), space(), german_ordinal_of_noun()}), 0.9f, "abbreviation and ordinal"});
    }
    if (!before_sentence.empty()) extras.word_classes.push_back({as_class(before_sentence), 0.9f, "abbreviation ending a sentence"});
    // Dearer than the reading before more words, cheaper than a word and a point.
    if (!sentence_end.empty()) extras.word_classes.push_back({as_class(sentence_end), 1.5f, "abbreviation"});
    if (!mid_sentence.empty()) extras.classes_ending_in_space.push_back({as_class(mid_sentence), 0.9f, "abbreviation"});
    if (p_.language == "fr") extras.word_classes.push_back({hyphenated_word(), 1.0f, "hyphenated word"});
    return extras;
}

// "Nr. 1998", "pág. 45": the number after these stays a count.
Fst Everyday::numbered_abbreviations() const {
    std::vector<Fst> forms;
    const std::optional<Fst> label_followers = feminine_counted_words();
    const Fst letter = latin_letter();
    for (const auto& a : p_.abbreviations) {
        if (!a.before_number) continue;
        // "Bestellnr. 1998": the compound keeps its first part.
        const Fst written = a.written.front() == '-'
                                ? field_writer("text", concat({plus(letter), remove(a.written.substr(1)), insert(a.spoken)}))
                                : concat({remove(a.written), text_piece(a.spoken)});
        forms.push_back(concat({written, space(), field_writer("integer", integer())}));
        // "n° 6201 part", "n° 41 porte": a label does not agree with the word
        // after it, which is then mostly a verb ("part", "marche") and not
        // the noun it is spelt like.
        if (label_followers) {
            forms.push_back(concat({written, space(), field_writer("integer", integer()), space(), field_writer("text", *label_followers)}));
        }
    }
    return class_writer("abbreviation", {insert("preserve_order: true "), unite(std::move(forms))});
}

// ---- everyday documents of de, es and fr ----

// "grand-père", "Rendez-vous": one word, so that its hyphen is not paired
// with the hyphens of the French number words around it.
Fst Everyday::hyphenated_word() const {
    const Fst part = plus(byte_class(everyday_word_byte));
    return concat({insert("name: \""), part, plus(concat({accept("-"), part})), insert("\"")});
}

// At least `least` digits, each read on its own, as one text piece.
Fst Everyday::spelled_digits(int least) const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    const Fst one = string_map(digit_words);
    std::vector<Fst> parts{insert("text: \""), one};
    for (int i = 1; i < least; ++i) parts.push_back(concat({insert(" "), one}));
    parts.push_back(star(concat({insert(" "), one})));
    parts.push_back(insert("\" "));
    return concat(std::move(parts));
}

// "0815": a leading zero and at least one more digit, digit by digit.
Fst Everyday::zero_led_digits() const {
    StringPairs digit_words;
    for (int d = 0; d <= 9; ++d) digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    const Fst one = string_map(digit_words);
    return concat({insert("text: \""), cross("0", words(0)), plus(concat({insert(" "), one})), insert("\" ")});
}

// "Gate B22", "vuelo IB3456", "AVE 03151", "Raum 2.14": after a word that
// names a gate, room, platform, flight or train, letters and digits are a
// code: up to three digits after letters a number, longer runs digit by digit.
Fst Everyday::codes() const {
    const Fst up_to_three = field_writer("integer", concat({nonzero(), between(digit(), 0, 2)}));
    const Fst letters = field_writer("text", between(byte_class(everyday_capital), 1, 3));
    const Fst after_letters = unite({up_to_three, spelled_digits(4), zero_led_digits()});
    // "Raum 0.12": a room on the ground floor.
    const Fst dotted = concat({unite({up_to_three, field_writer("integer", accept("0"))}), remove("."), text_piece(p_.address_words.dot),
                               unite({field_writer("integer", concat({nonzero(), between(digit(), 0, 1)})), zero_led_digits()})});
    // "Zimmer 12a", "Haus 3B": a number and the letter after it, said apart.
    const Fst lettered = concat({up_to_three, field_writer("text", byte_class(everyday_ascii_letter))});
    // "ICE 1234", "Zimmer 1204": four digits or more after such a word are no amount.
    // "Raum B 2.07": a wing's letter, then the floor and room, never a date.
    const Fst code = unite({concat({letters, after_letters}), concat({letters, optional_space(), dotted}), zero_led_digits(), dotted,
                            spelled_digits(4), lettered});
    const Fst label = field_writer("text", concat({any_of(p_.code_words), optional(any_of({":", " :"}))}));
    return class_writer("cardinal", {insert("preserve_order: true "), label, space(), code});
}

// "Version 2.0.1", "v2.0.1", "versión 10.2": a version's numbers said one by
// one with the word of its points ("zwei Punkt null Punkt eins"), never as a
// decimal or a date.
Fst Everyday::versions() const {
    const std::string lang = p_.language;
    const std::string version = lang == "de" ? "Version" : lang == "es" ? "versi\xC3\xB3n" : "version";
    const std::vector<std::string> words = lang == "de"   ? std::vector<std::string>{"Version", "version", "Release", "Update", "Firmware"}
                                           : lang == "es" ? std::vector<std::string>{"versi\xC3\xB3n", "Versi\xC3\xB3n", "version", "Version"}
                                                          : std::vector<std::string>{"version", "Version"};
    std::vector<std::string> systems{"Android", "iOS", "iPadOS", "macOS", "Windows", "Linux", "Python", "Java"};
    std::vector<std::string> cues = words;
    cues.insert(cues.end(), systems.begin(), systems.end());
    const Fst number = unite({field_writer("integer", unite({accept("0"), concat({nonzero(), between(digit(), 0, 3)})})), zero_led_digits()});
    const Fst point = concat({remove("."), text_piece(p_.address_words.dot)});
    const Fst parts = concat({number, between(concat({point, number}), 1, 3)});
    const Fst spelled_out = concat({field_writer("text", any_of(cues)), space(), parts});
    // "v2.0.1", "ver2.0.1": the letters before the numbers stand for the word.
    const Fst prefixed = concat({remove_any({"v", "V", "ver", "Ver"}), text_piece(version), parts});
    return class_writer("cardinal", {insert("preserve_order: true "), unite({spelled_out, prefixed})});
}

// "DE89 3704 0044 0532 0130 00": an IBAN as people read it out: the
// country's letters spelled, then each group of four digit by digit, a pause
// between the groups; written without spaces it is read in the same groups.
Fst Everyday::account_numbers() const {
    StringPairs digit_words;
    StringPairs characters;
    for (int d = 0; d <= 9; ++d) {
        digit_words.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
        characters.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
    }
    StringPairs capitals;
    for (char c = 'A'; c <= 'Z'; ++c) {
        capitals.emplace_back(std::string(1, c), std::string(1, c));
        characters.emplace_back(std::string(1, c), std::string(1, c));
    }
    const Fst one = string_map(characters);
    const Fst next = concat({insert(" "), one});
    const auto group = [&](int least, int most) {
        std::vector<Fst> sizes;
        for (int n = least; n <= most; ++n) sizes.push_back(concat({one, repeat(next, n - 1)}));
        return concat({insert("text: \""), unite(std::move(sizes)), insert("\" ")});
    };
    const Fst capital = string_map(capitals);
    const Fst digit_word = string_map(digit_words);
    const Fst country = concat({insert("text: \""), capital, insert(" "), capital, insert(" "), digit_word, insert(" "), digit_word,
                                insert("\" ")});
    std::vector<Fst> forms;
    for (const Fst& written_separator : {remove(" "), insert("")}) {
        const Fst separator = concat({written_separator, text_piece(p_.phone_group_separator)});
        forms.push_back(concat({country, between(concat({separator, group(4, 4)}), 2, 7), optional(concat({separator, group(1, 3)}))}));
    }
    // "BIC: COBADEFFXXX": a bank's code after its label, spelled.
    const Fst label = field_writer("text", concat({any_of({"BIC", "SWIFT", "BIC/SWIFT"}), optional(any_of({":", " :"}))}));
    forms.push_back(concat({label, space(), unite({group(8, 8), group(11, 11)})}));
    return class_writer("telephone", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "auf der A7", "la A-6", "l'A6": after an article or a word for a road, a
// road letter and a number written together are the road's name, the number
// said as a number. Elsewhere such a run is a model's name ("X200").
Fst Everyday::road_codes() const {
    const std::string lang = p_.language;
    const std::vector<std::string> leads = lang == "de"   ? std::vector<std::string>{"der ", "die ", "Autobahn ", "Bundesstraße "}
                                           : lang == "es" ? std::vector<std::string>{"la ", "La ", "autovía ", "autopista ", "carretera "}
                                                          : std::vector<std::string>{"l'", "L'", "la ", "La ", "autoroute ", "nationale "};
    const Fst lead = field_writer("text", any_of(leads));
    const Fst letters = field_writer("text", any_of({"A", "B", "N", "M", "D", "E", "C", "AP", "RN", "RD", "CV"}));
    return class_writer("cardinal", {insert("preserve_order: true "), lead, letters, optional(remove_any({"-", " "})),
                                     field_writer("integer", concat({nonzero(), between(digit(), 0, 2)}))});
}

// "03151", "4711-0815": a number written with a leading zero, and groups of
// digits joined by hyphens, are read digit by digit.
Fst Everyday::leading_zero_digits() const {
    const Fst group = unite({zero_led_digits(), spelled_digits(3)});
    const Fst grouped = concat({group, plus(concat({remove_any({"-", "/"}), group}))});
    return class_writer("cardinal", {insert("preserve_order: true "), unite({zero_led_digits(), grouped})});
}

// "T3", "F2": the size of a flat, its letter said before its number of rooms.
Fst Everyday::french_flat_sizes() const {
    const Fst rooms = field_writer("integer", byte_class([](int b) { return b >= '1' && b <= '9'; }));
    return class_writer("cardinal", {insert("preserve_order: true "), field_writer("text", any_of({"T", "F"})), rooms});
}

namespace {

// The feminine words of a French street, which a house number before them
// does not agree with ("31 rue", "1 avenue Foch").
std::vector<std::string> french_feminine_streets() {
    std::vector<std::string> streets;
    for (const char* street : {"rue", "avenue", "place", "route", "all\xC3\xA9" "e", "impasse", "ruelle", "promenade",
                               "esplanade", "chauss\xC3\xA9" "e", "cit\xC3\xA9", "r\xC3\xA9sidence"}) {
        streets.emplace_back(street);
        streets.push_back(capitalised(street));
    }
    return streets;
}

}  // namespace

// "31 rue de la Paix": a number of two or more before a street word in the
// singular counts no streets, it is the house number, said as numbers are
// alone (trente-et-un, not trente-et-une).
Fst Everyday::french_house_number() const {
    const Fst two_or_more = unite({byte_class(everyday_two_to_nine), concat({nonzero(), between(digit(), 1, 3)})});
    return class_writer("cardinal", {insert("preserve_order: true "), field_writer("integer", two_or_more), space(),
                                     field_writer("text", any_of(french_feminine_streets()))});
}

// "1 avenue Foch", "1 rue de la Paix", "1 place d'Italie": a 1 before a
// street word is a house number only where a name follows the word, directly
// or after "de la", "du", "des", "de l'" or "d'" (the frame checks that the
// name starts with a capital); "1 rue fermée" counts one street.
Fst Everyday::french_house_number_one() const {
    const Fst joined = unite({concat({field_writer("text", any_of({"de la", "du", "des", "de"})), space()}),
                              field_writer("text", any_of({"de l'", "d'"}))});
    return class_writer("cardinal", {insert("preserve_order: true "), field_writer("integer", accept("1")), space(),
                                     field_writer("text", any_of(french_feminine_streets())), space(), optional(joined)});
}

// "Goethestr. 12a": a house number after a street, its letter said on its own.
Fst Everyday::german_house_number() const {
    const Fst letter = latin_letter();
    const Fst street = field_writer("text", concat({byte_class(everyday_capital), plus(letter),
                                                    unite({cross("str.", "straße"), accept("straße"), accept("Straße"), accept("weg"),
                                                           accept("platz"), accept("gasse"), accept("allee"), accept("ring"),
                                                           accept("damm"), cross("pl.", "platz")})}));
    const Fst number = field_writer("integer", concat({nonzero(), between(digit(), 0, 3)}));
    const Fst house_letter = field_writer("text", byte_class([](int b) { return b >= 'a' && b <= 'h'; }));
    return class_writer("cardinal", {insert("preserve_order: true "), street, space(), number, house_letter});
}

}  // namespace text_processing::fst::builder::everyday
