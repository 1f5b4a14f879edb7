// Numbers agreeing with the noun they count: "21 casas", "ein Tee",
// "21 réservations", and German numbers joined to a word ("50-jähriges").
#include "text_processing/fst/builder/everyday_grammar_parts.h"

#include <fst/difference.h>

#include <algorithm>
#include <tuple>

namespace text_processing::fst::builder::everyday {

// "21 casas": the number agrees with the noun it counts.
Fst Everyday::counted_nouns() const {
    std::vector<Fst> forms;
    for (const Gender gender : {Gender::plain, Gender::masculine, Gender::feminine}) {
        std::vector<std::string> nouns;
        for (const auto& noun : p_.counted_nouns) {
            if (noun.gender == gender) nouns.push_back(noun.word);
        }
        if (nouns.empty()) continue;
        forms.push_back(concat({field_writer(number_key(gender), integer()), space(), field_writer("text", any_of(nouns))}));
        if (reads_written_forms()) {
            forms.push_back(concat({range_numbers(gender), space(), field_writer("text", any_of(nouns))}));
        }
    }
    if (p_.language == "de") {
        // The dative after a preposition: "seit einer Woche", "nach einem Jahr".
        const std::vector<std::string> prepositions{"seit", "Seit", "mit", "Mit", "nach", "Nach", "vor", "Vor",
                                                    "in", "In", "aus", "Aus", "bei", "Bei", "von", "Von", "zu", "Zu"};
        for (const auto& [gender, article] : {std::pair{Gender::masculine, "einem"}, std::pair{Gender::feminine, "einer"}}) {
            std::vector<std::string> nouns;
            for (const auto& noun : p_.counted_nouns) {
                if (noun.gender == gender) nouns.push_back(noun.word);
            }
            forms.push_back(concat({field_writer("text", any_of(prepositions)), space(), remove("1"), text_piece(article), space(),
                                    field_writer("text", any_of(nouns))}));
        }
    }
    if (p_.language == "es") {
        // Other Spanish nouns by their ending, after the listed words.
        for (const Gender gender : {Gender::masculine, Gender::feminine}) {
            forms.push_back(costing(concat({field_writer(number_key(gender), integer()), space(), field_writer("text", spanish_nouns_by_ending(gender))}),
                                    0.01f));
        }
        // Any other noun is taken for masculine: "1 sobre" un sobre.
        forms.push_back(costing(concat({field_writer("masculine", integer()), space(), field_writer("text", spanish_other_nouns())}), 0.02f));
    }
    if (p_.language == "fr") forms.push_back(french_feminine_by_ending());
    return class_writer("cardinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

namespace {

// Words that follow a Spanish number without being counted by it: "31 pasa"
// is a verb, not a feminine noun.
std::vector<std::string> spanish_words_not_counted() {
    return {"para", "contra", "hasta", "desde", "entre", "sobre", "tras", "según", "durante",
            "mediante", "como", "pero", "porque", "cuando", "donde", "más", "menos", "por",
            "con", "sin", "los", "las", "del", "que", "una", "uno", "unos", "unas", "muy",
            "también", "ante", "bajo", "año", "mil", "millones", "millón", "veces", "vez",
            "euros", "horas", "hora", "minutos", "ni", "sus", "mis", "tus", "este", "esta",
            "estos", "estas", "ese", "esa", "esos", "esas", "aquel", "aquella", "cada", "todo",
            "toda", "todos", "todas", "otro", "otra", "otros", "otras", "en", "de", "al", "el",
            "son", "fue", "era", "hay", "está", "están", "tiene", "tienen", "vale", "valen",
            "cuesta", "cuestan", "gana", "ganó", "sale", "salen", "llega", "llegan", "pasa",
            "queda", "quedan", "sigue", "van", "fueron", "será", "serán", "había", "hace",
            "solo", "sólo", "aprox", "ene", "feb", "mar", "abr", "may", "jun", "jul", "ago",
            "sep", "oct", "nov", "dic", "mill"};
}

Fst spanish_lower_letter() {
    return unite({byte_class([](int b) { return b >= 'a' && b <= 'z'; }),
                  concat({accept("\xC3"), byte_class([](int b) { return b >= 0x80 && b <= 0xBF; })})});
}

}  // namespace

// Spanish nouns not listed, known by their ending: -o(s) masculine; -a(s),
// -ción, -dad, -tud and -umbre feminine.
Fst Everyday::spanish_nouns_by_ending(Gender gender) const {
    const Fst letter = spanish_lower_letter();
    const Fst stem = concat({letter, plus(letter)});
    Fst shaped = concat({stem, accept(gender == Gender::feminine ? "a" : "o"), optional(accept("s"))});
    if (gender == Gender::feminine) {
        std::vector<Fst> endings;
        for (const char* ending : {"ci\xC3\xB3n", "ciones", "si\xC3\xB3n", "siones", "dad", "dades", "tad", "tades", "tud", "tudes",
                                   "umbre", "umbres"}) {
            endings.push_back(accept(ending));
        }
        shaped = unite({shaped, concat({stem, unite(std::move(endings))})});
    }
    ::fst::ArcSort(&shaped, ::fst::OLabelCompare<StdArc>());
    Fst noun;
    ::fst::Difference(shaped, word_trie(spanish_words_not_counted()), &noun);
    return noun;
}

// Any other Spanish word of three letters or more, taken for a masculine noun.
Fst Everyday::spanish_other_nouns() const {
    const Fst letter = spanish_lower_letter();
    Fst any_lower = concat({letter, letter, plus(letter)});
    ::fst::ArcSort(&any_lower, ::fst::OLabelCompare<StdArc>());
    Fst noun;
    ::fst::Difference(any_lower, word_trie(spanish_words_not_counted()), &noun);
    return noun;
}

// "50-jähriges", "3-fach", "10-mal": a number joined by a hyphen to a
// lower-case ending is one word ("fünfzigjähriges"); joined to a noun it
// starts the compound ("Fünf-Sterne-Hotel"). "Klasse 5b": a school
// class is said as its number and letter (rooms, "Zimmer 4b", are codes).
Fst Everyday::german_joined_numbers() const {
    StringPairs numbers;
    const auto joined = [&](int n) {
        std::string said = n == 1 ? "ein" : words(static_cast<std::uint64_t>(n));
        for (const char* lead : {"einhundert", "eintausend"}) {
            if (said.rfind(lead, 0) == 0) said = said.substr(3);
        }
        return said;
    };
    for (int n = 1; n <= 100; ++n) numbers.emplace_back(std::to_string(n) + "-", joined(n));
    for (const int n : {120, 125, 150, 200, 250, 300, 400, 500, 750, 1000}) numbers.emplace_back(std::to_string(n) + "-", joined(n));
    const Fst lower = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class(everyday_german_lower_tail)})});
    const Fst ordered = insert("preserve_order: true ");
    // "5-Sterne-Hotel", "24-Stunden-Service": before a noun the number starts the compound.
    // "3er", "90er-Jahre", "in den 80ern": the number made a noun.
    StringPairs compound_starts;
    StringPairs counters;
    for (const auto& [written, said] : numbers) {
        compound_starts.emplace_back(written, capitalised(said) + "-");
        const std::string digits = written.substr(0, written.size() - 1);
        counters.emplace_back(digits + "er", capitalised(digits == "1" ? "eins" : said) + "er");
    }
    const Fst capital = german_noun_capital();
    const Fst noun = concat({capital, plus(lower)});
    const Fst more_nouns = concat({noun, star(concat({accept("-"), noun}))});
    const Fst joined_words = unite({concat({string_map(numbers), lower, plus(lower)}), concat({string_map(compound_starts), more_nouns}),
                                    concat({string_map(counters), optional(unite({accept("n"), accept("s"), concat({accept("-"), more_nouns})}))})});
    const Fst word = class_writer("abbreviation", {ordered, field_writer("text", joined_words)});
    const Fst class_letter = byte_class([](int b) { return b >= 'a' && b <= 'f'; });
    const Fst small = concat({nonzero(), between(digit(), 0, 2)});
    const Fst school_class = field_writer("text", any_of({"Klasse", "Klassen", "Jahrgangsstufe"}));
    const Fst lettered = class_writer("cardinal", {ordered, school_class, space(), field_writer("integer", small), field_writer("text", class_letter)});
    return unite({word, lettered});
}

// "hat 1 Tablette", "Mit 1 Hand", "1 Tee 3,10 €": 1 before a noun is its
// article: eine before feminine nouns (known by their endings or listed),
// ein before the others, einer and einem after a preposition that takes the
// dative. Without a word before it (a receipt's line, after a colon) it is
// the nominative; after a noun that numbers things ("Gleis 1 Richtung
// Berlin") it is a label and stays eins.
Fst Everyday::german_one_before_noun() const {
    const Fst lower = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class(everyday_german_lower_tail)})});
    const Fst capital = german_noun_capital();
    const Fst letter = latin_letter();
    // What other classes read after a number, and nouns the counted forms know.
    std::vector<std::string> stop{"Uhr", "Euro", "Dollar", "Franken", "Cent", "Pfund", "Mio", "Mrd", "Grad", "Prozent",
                                  "Kilogramm", "Gramm", "Kilometer", "Zentimeter", "Millimeter", "Milliliter", "Stunden",
                                  "Minuten", "Sekunden", "Rappen", "Pence", "Penny", "Quadratmeter", "Tonne", "Tonnen",
                                  "Gigabyte", "Megabyte", "Million", "Milliarde"};
    for (const auto& noun : p_.counted_nouns) stop.push_back(noun.word);
    for (const auto& unit : p_.units) stop.insert(stop.end(), unit.written.begin(), unit.written.end());
    for (const auto& currency : p_.currencies) stop.insert(stop.end(), currency.after.begin(), currency.after.end());
    std::sort(stop.begin(), stop.end());
    stop.erase(std::unique(stop.begin(), stop.end()), stop.end());
    Fst nouns;
    Fst any_noun = concat({capital, plus(letter)});
    ::fst::ArcSort(&any_noun, ::fst::OLabelCompare<StdArc>());
    ::fst::Difference(any_noun, word_trie(stop), &nouns);
    const std::vector<std::string> feminine_endings{"e", "ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ik", "enz", "anz"};
    // Masculine and neuter nouns with those endings.
    const std::vector<std::string> not_feminine{"Kaffee", "Tee", "See", "Schnee", "Käse", "Name", "Junge", "Kunde", "Gedanke",
                                                "Glaube", "Buchstabe", "Kollege", "Neffe", "Experte", "Ende", "Auge", "Interesse",
                                                "Gebäude", "Gemüse", "Erbe", "Hase", "Affe", "Löwe", "Friede", "Wille", "Bote",
                                                "Zeuge", "Riese", "Franzose", "Gefährte", "Bube", "Knabe", "Deutsche"};
    // Feminine nouns that no ending shows.
    const std::vector<std::string> feminine_listed{
        "Hand", "Brezel", "Semmel", "Gabel", "Tafel", "Kartoffel", "Zwiebel", "Nudel", "Schüssel", "Mandel", "Insel", "Regel",
        "Nadel", "Kugel", "Ampel", "Zeit", "Welt", "Tür", "Wand", "Bank", "Maus", "Milch", "Wurst", "Frucht", "Kraft", "Nacht",
        "Stadt", "Frau", "Post", "Fahrt", "Pflicht", "Schicht", "Antwort", "Zahl", "Wahl", "Tour", "Figur", "Kur", "Spur",
        "Mail", "E-Mail", "App", "Cola", "Pizza", "Kamera", "Mutter", "Tochter", "Schwester", "Oma", "Mark", "Nuss", "Gans",
        "Kuh", "Laus", "Wut", "Burg", "Luft", "Haut", "Brust", "Faust", "Gurt", "Last", "Lust", "Geburt", "Ankunft",
        "Auskunft", "Zukunft", "Vernunft", "Nachricht", "Sicht", "Schrift", "Fläche", "Ware", "Zigarette"};
    std::vector<Fst> endings;
    for (const auto& ending : feminine_endings) endings.push_back(accept(ending));
    Fst shaped = concat({capital, star(letter), unite(std::move(endings))});
    ::fst::ArcSort(&shaped, ::fst::OLabelCompare<StdArc>());
    Fst by_ending;
    ::fst::Difference(shaped, word_trie(not_feminine), &by_ending);
    const Fst feminine = unite({by_ending, any_of(feminine_listed)});
    std::vector<std::string> dative{"mit", "nach", "von", "vor", "seit", "aus", "bei", "zu", "in", "an", "auf", "unter"};
    const std::size_t lower_dative = dative.size();
    for (std::size_t i = 0; i < lower_dative; ++i) dative.push_back(capitalised(dative[i]));
    // Nouns that a number after them names ("Gleis 1", "Kapitel 1"): there
    // it stays eins.
    std::vector<std::string> labels = p_.code_words;
    for (const char* noun : {"Kapitel", "Seite", "Teil", "Folge", "Staffel", "Band", "Abschnitt", "Absatz", "Artikel", "Paragraf",
                             "Paragraph", "Runde", "Level", "Stufe", "Team", "Gruppe", "Spiel", "Lektion", "Übung", "Aufgabe",
                             "Frage", "Beispiel", "Variante", "Option", "Modell", "Typ", "Nummer", "Akt", "Szene", "Tag", "Etappe",
                             "Phase", "Schritt", "Version", "Position", "Reihe", "Kanal", "Programm", "Ebene", "Stock", "Etage",
                             "Zone", "Bereich", "Tabelle", "Abbildung", "Anlage", "Anhang", "Punkt", "Klasse", "Liga", "Bahn",
                             "Tram", "Straßenbahn", "Route", "Strecke", "Bahnsteig", "Ausgang", "Eingang", "Stockwerk", "Parkdeck",
                             "Tribüne", "Kabine", "Fahrspur", "Durchgang", "Quartal", "Semester", "Jahrgang", "Woche", "Monat"}) {
        labels.push_back(noun);
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    // Other capitalised words ("Dann", "Bitte", "Sie") lead an article as a
    // lower-case word does.
    std::vector<std::string> not_leads = labels;
    not_leads.insert(not_leads.end(), dative.begin() + static_cast<std::ptrdiff_t>(lower_dative), dative.end());
    Fst capitalised_word = concat({capital, plus(letter)});
    ::fst::ArcSort(&capitalised_word, ::fst::OLabelCompare<StdArc>());
    Fst capitalised_leads;
    ::fst::Difference(capitalised_word, word_trie(not_leads), &capitalised_leads);
    // A preposition of the dative costs less as one than as any word.
    const Fst other_words = costing(unite({concat({lower, star(letter)}), capitalised_leads, accept("Ca.")}), 0.02f);
    std::vector<Fst> forms;
    for (const auto& [before, masculine, feminine_article] :
         {std::tuple{other_words, "ein", "eine"}, std::tuple{any_of(dative), "einem", "einer"}}) {
        const Fst lead = concat({field_writer("text", before), space(), remove("1"), space()});
        forms.push_back(costing(concat({lead, text_piece(masculine), field_writer("text", nouns)}), 0.01f));
        forms.push_back(concat({lead, text_piece(feminine_article), field_writer("text", feminine)}));
    }
    // No word before it: the nominative.
    const Fst alone = concat({remove("1"), space()});
    forms.push_back(costing(concat({alone, text_piece("ein"), field_writer("text", nouns)}), 0.01f));
    forms.push_back(concat({alone, text_piece("eine"), field_writer("text", feminine)}));
    forms.push_back(costing(concat({field_writer("text", any_of(labels)), space(), field_writer("integer", accept("1")), space(),
                                    field_writer("text", unite({nouns, feminine}))}),
                            0.03f));
    // Known masculine nouns are mostly objects: einen, but ein after a verb
    // that takes the nominative.
    const std::vector<std::string> masculine{"Bruder", "Sohn", "Vater", "Onkel", "Kaffee", "Tee", "Termin", "Platz", "Tisch",
                                             "Stuhl", "Apfel", "Hund", "Freund", "Kunde", "Brief", "Schlüssel", "Koffer",
                                             "Löffel", "Teelöffel", "Esslöffel", "Becher", "Rabatt", "Gutschein", "Versuch",
                                             "Wunsch", "Vorschlag", "Fehler", "Anruf", "Abend", "Kuchen", "Beutel", "Sack",
                                             "Schritt", "Satz", "Artikel", "Parkplatz", "Sitzplatz", "Ausweis", "Pass", "Zettel",
                                             "Stift", "Laptop", "Computer", "Fernseher", "Kühlschrank", "Schrank", "Wagen",
                                             "Zug", "Bus", "Flug", "Film", "Preis", "Liter", "Meter", "Teller", "Knopf", "Ring",
                                             "Stern", "Punkt", "Tag", "Monat", "Moment", "Laib", "Bund", "Kasten", "Eimer", "Würfel",
                                             "Topf", "Korb", "Karton", "Strauß", "Tropfen", "Riegel", "Block", "Krug", "Kanister",
                                             "Saft", "Wein", "Sekt", "Joghurt", "Quark", "Salat", "Kohl", "Kürbis", "Keks",
                                             "Schinken", "Fisch", "Braten", "Espresso", "Cappuccino", "Muffin", "Donut"};
    const std::vector<std::string> nominative{"ist", "sind", "war", "waren", "bleibt", "wird", "werden", "wurde", "heißt"};
    Fst object_words;
    Fst lower_word = concat({lower, star(letter)});
    ::fst::ArcSort(&lower_word, ::fst::OLabelCompare<StdArc>());
    std::vector<std::string> not_object = nominative;
    not_object.insert(not_object.end(), dative.begin(), dative.end());
    ::fst::Difference(lower_word, word_trie(not_object), &object_words);
    const Fst object_lead = unite({object_words, any_of({"Bitte", "Sie", "Ich", "Wir", "Er", "Man", "Und", "Dazu", "Plus"})});
    Fst known_masculine;
    Fst masculine_words = unite([&] {
        std::vector<Fst> options;
        for (const auto& word : masculine) options.push_back(accept(word));
        return options;
    }());
    forms.push_back(concat({field_writer("text", object_lead), space(), remove("1"), space(), text_piece("einen"),
                            field_writer("text", masculine_words)}));
    // "Ich brauche 2 Brötchen, 1 Liter Milch": the verb's object is a list,
    // and 1 before a masculine noun in it is einen too.
    std::vector<std::string> verbs;
    for (const char* stem : {"brauch", "kauf", "bestell", "hol", "bring", "besorg", "such", "pack"}) {
        for (const char* ending : {"", "e", "st", "t", "en", "te"}) verbs.push_back(std::string(stem) + ending);
    }
    for (const char* form : {"nehme", "nimmst", "nimmt", "nehmen", "nimm", "nahm", "habe", "hast", "hat", "haben", "hatte", "hatten",
                             "möchte", "möchtest", "möchten", "gibt"}) {
        verbs.push_back(form);
    }
    const Fst words_after_verb = concat({space(), field_writer("text", any_of({"ich", "du", "er", "sie", "es", "wir", "ihr", "Sie", "man",
                                                                               "noch", "bitte", "gern", "gerne", "heute", "nur", "auch",
                                                                               "dann", "zuerst"}))});
    // An item is a number, its noun, up to two more words and the comma,
    // which stays on the item's last word.
    const Fst word = plus(letter);
    const Fst item_end = unite({accept(","), concat({accept(" "), word, accept(",")}), concat({accept(" "), word, accept(" "), word, accept(",")})});
    const auto item_noun = [&](const Fst& noun) { return field_writer("text", concat({noun, item_end})); };
    const Fst one_of = concat({remove("1"), space(), unite({concat({text_piece("einen"), item_noun(masculine_words)}),
                                                            concat({text_piece("eine"), item_noun(feminine)}),
                                                            costing(concat({text_piece("ein"), item_noun(concat({capital, word}))}), 0.02f)})});
    const Fst item = concat({space(), unite({one_of, concat({field_writer("integer", integer(false)), space(), item_noun(concat({capital, word}))})})});
    forms.push_back(concat({field_writer("text", any_of(verbs)), optional(concat({words_after_verb, optional(words_after_verb)})), plus(item),
                            space(), remove("1"), space(), text_piece("einen"), field_writer("text", masculine_words)}));
    return class_writer("cardinal", {insert("preserve_order: true "), unite(std::move(forms))});
}

namespace {

// A French noun's plural: "casseroles"; "noix", "prix" and "gaz" stay.
std::string french_plural(const std::string& noun) {
    const char last = noun.back();
    return last == 's' || last == 'x' || last == 'z' ? noun : noun + "s";
}

}  // namespace

// French feminine nouns: those the lexicon lists, singular and plural
// ("casserole", "valises"), and others by their feminine endings ("21
// réservations") unless the lexicon lists them masculine ("musée", "lycées").
Fst Everyday::french_feminine_shaped_nouns() const {
    const Fst letter = unite({byte_class(everyday_lower), concat({accept("\xC3"), byte_class(everyday_latin_tail)})});
    std::vector<std::string> endings;
    for (const char* ending : {"tion", "sion", "ette", "\xC3\xA9" "e", "ure", "ance", "ence", "i\xC3\xA8re", "euse", "it\xC3\xA9",
                               "elle", "ade", "rie", "esse", "ise", "ine", "ille", "onne", "trice",
                               // Mostly feminine too; the lexicon names the masculine ones.
                               "ie", "se", "nne", "nte", "ite", "ose"}) {
        endings.push_back(ending);
        endings.push_back(std::string(ending) + "s");
    }
    const auto shows_feminine = [&](const std::string& word) {
        return std::any_of(endings.begin(), endings.end(), [&](const std::string& ending) { return word.size() > ending.size() + 1 && ends_with(word, ending); });
    };
    // "ligne 1 direction Nation": a label, not a count.
    const std::vector<std::string> not_counted{"direction", "directions", "elle", "elles"};
    std::vector<std::string> listed;
    std::vector<std::string> masculine = not_counted;
    for (const auto& noun : p_.lexicon_genders) {
        for (const std::string& form : {noun.word, french_plural(noun.word)}) {
            if (noun.gender == Gender::masculine) {
                if (shows_feminine(form)) masculine.push_back(form);
            } else if (!shows_feminine(form) && std::find(not_counted.begin(), not_counted.end(), form) == not_counted.end()) {
                listed.push_back(form);
            }
        }
    }
    std::sort(masculine.begin(), masculine.end());
    masculine.erase(std::unique(masculine.begin(), masculine.end()), masculine.end());
    Fst shaped = concat({letter, plus(letter), [&] {
                             std::vector<Fst> options;
                             for (const auto& ending : endings) options.push_back(accept(ending));
                             return unite(std::move(options));
                         }()});
    ::fst::ArcSort(&shaped, ::fst::OLabelCompare<StdArc>());
    Fst by_ending;
    ::fst::Difference(shaped, word_trie(masculine), &by_ending);
    if (listed.empty()) return by_ending;
    return unite({by_ending, any_of(listed)});
}

Fst Everyday::french_feminine_by_ending() const {
    return costing(concat({field_writer("feminine", integer()), space(), field_writer("text", french_feminine_shaped_nouns())}), 0.01f);
}

// The words a number would agree with as feminine nouns; empty where the
// language has none.
std::optional<Fst> Everyday::feminine_counted_words() const {
    std::vector<std::string> listed;
    for (const auto& noun : p_.counted_nouns) {
        if (noun.gender == Gender::feminine) listed.push_back(noun.word);
    }
    std::vector<Fst> words;
    if (!listed.empty()) words.push_back(any_of(listed));
    if (p_.language == "fr") words.push_back(french_feminine_shaped_nouns());
    if (words.empty()) return std::nullopt;
    return unite(std::move(words));
}

}  // namespace text_processing::fst::builder::everyday
