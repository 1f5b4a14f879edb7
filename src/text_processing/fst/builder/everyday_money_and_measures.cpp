// Money, percent and measures of de, es, fr, hi, ja and zh: amounts before
// and after their currency, scaled amounts ("1,5 Mio. €"), dimensions and
// prices per unit.
#include "text_processing/fst/builder/everyday_grammar_parts.h"

#include <map>

namespace text_processing::fst::builder::everyday {

// ---- money ----

// `symbol` reads a symbol written after the amount (nothing for one written
// before it). It is read before the last words are written, so that the
// amounts of currencies whose readings end alike are followed once.
Fst Everyday::money_amount(const Currency& c, const Fst& symbol) const {
    const bool minor_units = !c.minor_one.empty();
    // Two digits of the minor unit: "05" is five, "00" none.
    const auto minor = [&](Gender gender, bool with_unit) {
        const std::string key = number_key(gender);
        const Fst one = concat({remove("0"), field_writer(key, accept("1")), symbol, with_unit ? text_piece(c.minor_one) : insert("")});
        const Fst many = concat({field_writer(key, unite({concat({remove("0"), byte_class(everyday_two_to_nine)}),
                                                          concat({nonzero(), digit()})})),
                                 symbol, with_unit ? text_piece(c.minor_many) : insert("")});
        return unite({one, many});
    };
    const Fst cents_mark = remove(p_.decimal_mark);
    const Fst no_cents = optional(concat({cents_mark, remove("00")}));
    std::vector<Fst> forms;
    if (p_.money_style == MoneyStyle::decimal_unit) {
        // 12.50 reads as 十二点五: the fraction without its trailing zeros.
        const Fst fraction = concat({star(digit()), nonzero(), star(remove("0"))});
        const Fst whole = unite({concat({remove("0"), text_piece("零")}), costing(field_writer("integer", integer()), 0.01f)});
        forms.push_back(concat({field_writer("integer", integer()), optional(concat({cents_mark, plus(remove("0"))})), symbol,
                                text_piece(c.many)}));
        forms.push_back(concat({whole, cents_mark, text_piece(point_word()), field_writer("fraction", fraction), symbol,
                                text_piece(c.many)}));
        return unite(std::move(forms));
    }
    const auto major_unit = [&](bool one) { return text_piece(one ? c.one : c.many); };
    const auto major_only = [&](bool one) { return concat({no_cents, symbol, major_unit(one)}); };
    const std::string key = number_key(c.gender);
    forms.push_back(counted(c.gender, major_only, c.of_millions, symbol));
    if (!minor_units) return unite(std::move(forms));
    // The major unit's words are written once the mark before the cents is
    // read: written right after the digits, the words of every currency
    // followed each number of a text while nothing told them apart.
    const auto major_then = [&](bool one) {
        const Fst joiner = p_.money_style == MoneyStyle::major_con_minor ? text_piece("con") : insert("");
        const bool minor_words = p_.money_style != MoneyStyle::major_minor_number;
        const Gender minor_gender = minor_words ? c.minor_gender : Gender::plain;
        return concat({cents_mark, major_unit(one), joiner, minor(minor_gender, minor_words)});
    };
    forms.push_back(concat({field_writer(key, accept("1")), major_then(true)}));
    forms.push_back(costing(concat({field_writer(key, integer(false)), major_then(false)}), 0.01f));
    forms.push_back(concat({remove("0"), cents_mark, minor(c.minor_gender, true)}));
    return unite(std::move(forms));
}

Fst Everyday::money() const {
    std::vector<Fst> forms;
    for (const auto& currency : p_.currencies) {
        if (!currency.before.empty()) {
            forms.push_back(concat({negative(), remove_any(currency.before), optional_space(), money_amount(currency, insert(""))}));
        }
        if (!currency.after.empty()) {
            forms.push_back(concat({negative(), money_amount(currency, concat({optional_space(), remove_any(currency.after)}))}));
        }
    }
    if (reads_written_forms()) {
        // "10–15 €": both ends agree with the currency; the range is read
        // once for all currencies of a gender.
        std::map<Gender, std::vector<Fst>> symbols;
        for (const auto& currency : p_.currencies) {
            if (currency.after.empty()) continue;
            symbols[currency.gender].push_back(concat({optional_space(), remove_any(currency.after), text_piece(currency.many)}));
        }
        for (auto& [gender, written] : symbols) forms.push_back(concat({range_numbers(gender), unite(std::move(written))}));
        forms.push_back(scaled_money());
    }
    if (!reads_written_forms()) return class_writer("money", {insert("preserve_order: true "), unite(std::move(forms))});
    // "49,- €": a whole amount.
    for (const auto& currency : p_.currencies) {
        const Fst no_cents = remove_any({",-", ",\xE2\x80\x93", ",--"});
        const Fst amount = field_writer(number_key(currency.gender), integer());
        if (!currency.after.empty()) {
            forms.push_back(concat({amount, no_cents, optional_space(), remove_any(currency.after), text_piece(currency.many)}));
        }
        if (!currency.before.empty()) {
            forms.push_back(concat({remove_any(currency.before), optional_space(), amount, no_cents, text_piece(currency.many)}));
        }
    }
    // "3,99 €/kg": the price of one unit.
    return class_writer("money", {insert("preserve_order: true "), unite(std::move(forms)), optional(per_unit())});
}

// ---- measures and percent ----

Fst Everyday::measure() const {
    std::vector<Fst> forms;
    std::map<Gender, std::vector<Fst>> ranged_units;
    for (const auto& unit : p_.units) {
        std::vector<std::string> letters;
        std::vector<std::string> longer;
        for (const auto& written : unit.written) (written.size() == 1 && written != "%" ? letters : longer).push_back(written);
        std::vector<Fst> writings;
        if (!letters.empty()) writings.push_back(concat({p_.spaced ? space() : optional_space(), remove_any(letters)}));
        if (!longer.empty()) writings.push_back(concat({optional_space(), remove_any(longer)}));
        const Fst written = unite(std::move(writings));
        const auto after = [&](bool one) {
            const std::string& spoken = one ? unit.one : unit.many;
            return concat({written, spoken.empty() ? insert("") : text_piece(spoken)});
        };
        Fst sign = unit.negative_word.empty() ? negative() : optional(concat({remove("-"), text_piece(unit.negative_word)}));
        // "+3 °C", "+5 %".
        if (reads_written_forms()) sign = unite({sign, concat({remove("+"), text_piece(p_.plus_word)})});
        const Fst prefix = unit.prefix.empty() ? insert("") : text_piece(unit.prefix);
        forms.push_back(concat({sign, prefix, counted(unit.gender, after)}));
        if (reads_written_forms()) ranged_units[unit.gender].push_back(after(false));
    }
    // "20–25 km": the range read once for all units of a gender.
    for (auto& [gender, units] : ranged_units) forms.push_back(concat({range_numbers(gender), unite(std::move(units))}));
    return class_writer("measure", {insert("preserve_order: true "), unite(std::move(forms))});
}

// "€1,5 Mio.", "2 Mrd. €", "1,5 M€": the amount, the scale word, then the
// currency (es, fr: "de euros", "d'euros").
Fst Everyday::scaled_money() const {
    const std::string lang = p_.language;
    std::vector<std::string> million_written;
    std::vector<std::string> billion_written;
    if (lang == "de") {
        million_written = {"Mio.", "Mio", "Millionen", "Million"};
        billion_written = {"Mrd.", "Mrd", "Milliarden", "Milliarde"};
    } else if (lang == "es") {
        million_written = {"M", "mill.", "millones", "millón"};
        billion_written = {"mil millones"};
    } else {
        million_written = {"M", "Mio", "millions", "million"};
        billion_written = {"Md", "Mds", "Mrd", "milliards", "milliard"};
    }
    const Fst decimal = concat({field_writer("integer", integer()), remove(p_.decimal_mark), text_piece(point_word()), decimal_digits()});
    const Fst decimal_from_one = concat({field_writer("integer", accept("1")), remove(p_.decimal_mark), text_piece(point_word()), decimal_digits()});
    std::vector<Fst> amounts;
    for (const bool billion : {false, true}) {
        const std::vector<std::string>& names = billion ? p_.billion : p_.million;
        const Fst scale = concat({optional_space(), remove_any(billion ? billion_written : million_written)});
        const std::string one = lang == "de" ? "eine" : lang == "es" ? (billion ? "" : "un") : "un";
        const Fst one_piece = one.empty() ? insert("") : text_piece(one);
        amounts.push_back(concat({remove("1"), one_piece, scale, text_piece(names[0])}));
        amounts.push_back(costing(concat({field_writer("integer", integer(false)), scale, text_piece(names[1])}), 0.01f));
        amounts.push_back(costing(concat({decimal, scale, text_piece(names[1])}), 0.02f));
        // French counts a million from two on: "1,5 million".
        if (lang == "fr") amounts.push_back(costing(concat({decimal_from_one, scale, text_piece(names[0])}), 0.015f));
    }
    const Fst amount = unite(std::move(amounts));
    std::vector<Fst> forms;
    for (const auto& c : p_.currencies) {
        const std::string spoken = lang == "de" ? c.many : c.of_millions;
        if (spoken.empty()) continue;
        if (!c.before.empty()) forms.push_back(concat({negative(), remove_any(c.before), optional_space(), amount, text_piece(spoken)}));
        if (!c.after.empty()) forms.push_back(concat({negative(), amount, optional_space(), remove_any(c.after), text_piece(spoken)}));
    }
    return unite(std::move(forms));
}

// "mit 1 Mio. €", "nach 1 Mio. Besuchern", "von 1.000.000 Euro": one million
// or billion after a preposition that takes the dative is "einer Million",
// and "1 Mio." without one "eine Million", whether money, a noun or nothing
// follows.
Fst Everyday::german_one_million() const {
    std::vector<std::string> prepositions;
    for (const char* word : {"mit", "von", "aus", "nach", "seit", "bei", "zu", "vor"}) {
        prepositions.push_back(word);
        prepositions.push_back(capitalised(word));
    }
    const Fst one_scaled = unite({concat({remove("1"), optional_space(), remove_any({"Mio.", "Mio", "Million"}), insert("Million")}),
                                  concat({remove("1"), optional_space(), remove_any({"Mrd.", "Mrd", "Milliarde"}), insert("Milliarde")}),
                                  concat({remove_any({"1.000.000", "1000000"}), insert("Million")}),
                                  concat({remove_any({"1.000.000.000", "1000000000"}), insert("Milliarde")})});
    std::vector<Fst> currencies;
    for (const auto& c : p_.currencies) {
        if (!c.after.empty()) currencies.push_back(concat({optional_space(), remove_any(c.after), text_piece(c.many)}));
    }
    const Fst capital = german_noun_capital();
    const Fst letter = latin_letter();
    const Fst noun = concat({space(), field_writer("text", concat({capital, plus(letter)}))});
    const auto amount = [&](const std::string& article) {
        return concat({insert("text: \"" + article + " "), one_scaled, insert("\" ")});
    };
    const Fst after = optional(unite({unite(currencies), noun}));
    // "mit 1.750.000 Besuchern": a million or a milliard and more, the rest
    // said after it as a number. A rest ending in a lone one is said "eins"
    // only before a noun that is no currency: before a currency German says
    // "ein Euro", so such an amount ("1.000.001 Euro") keeps the money
    // reading.
    const Fst three = repeat(digit(), 3);
    const auto rest_of = [&](const std::string& mark, bool lone_one) {
        const Fst group_mark = remove(mark);
        const Fst unit_after_zero = lone_one ? digit() : byte_class([](int b) { return b == '0' || everyday_two_to_nine(b); });
        const Fst lone_unit = lone_one ? nonzero() : byte_class(everyday_two_to_nine);
        const Fst tens_and_unit = unite({concat({nonzero(), digit()}), concat({accept("0"), unit_after_zero})});
        const Fst lead_group = unite({concat({nonzero(), digit(), digit()}), concat({remove("0"), nonzero(), digit()}),
                                      concat({remove("00"), nonzero()})});
        const Fst last_group = concat({digit(), tens_and_unit});
        const Fst last_lead_group = unite({concat({nonzero(), tens_and_unit}), concat({remove("0"), nonzero(), digit()}),
                                           concat({remove("00"), lone_unit})});
        const Fst thousands = unite({concat({lead_group, group_mark, last_group}), concat({remove("000"), group_mark, last_lead_group})});
        const Fst millions = unite({concat({lead_group, group_mark, three, group_mark, last_group}),
                                    concat({remove("000"), group_mark, thousands})});
        return unite({concat({remove("1"), group_mark, insert("text: \"einer Million\" "), field_writer("integer", thousands)}),
                      concat({remove("1"), group_mark, insert("text: \"einer Milliarde\" "), field_writer("integer", millions)})});
    };
    const auto compounds = [&](bool lone_one) {
        std::vector<Fst> forms{rest_of("", lone_one)};
        for (const auto& mark : p_.group_marks) forms.push_back(rest_of(mark, lone_one));
        return unite(std::move(forms));
    };
    std::vector<std::string> currency_words;
    for (const auto& c : p_.currencies) currency_words.insert(currency_words.end(), c.after.begin(), c.after.end());
    const Fst other_noun = concat({space(), field_writer("text", but_not(concat({capital, plus(letter)}), any_of(currency_words)))});
    const Fst compound = unite({concat({compounds(true), other_noun}), concat({compounds(false), after})});
    const Fst dative = concat({field_writer("text", any_of(prepositions)), space(), unite({concat({amount("einer"), after}), compound})});
    // Without a preposition only the abbreviations need it ("1 Mio."
    // read eins Millionen); "1 Million" and "1.000.000" read so already.
    const Fst abbreviated = concat({remove("1"), optional_space(),
                                    unite({concat({remove_any({"Mio.", "Mio"}), text_piece("eine Million")}),
                                           concat({remove_any({"Mrd.", "Mrd"}), text_piece("eine Milliarde")})}),
                                    after});
    return class_writer("money", {insert("preserve_order: true "), unite({dative, abbreviated})});
}

// "30 x 20 x 15 cm", "3x täglich", "2:1".
Fst Everyday::dimensions_and_times() const {
    const std::string lang = p_.language;
    const Fst number = unite({field_writer("integer", integer()),
                              concat({field_writer("integer", integer()), remove(p_.decimal_mark), text_piece(point_word()), decimal_digits()})});
    const Fst by = concat({remove_any({" x ", "x", " \xC3\x97 ", "\xC3\x97", " X "}), text_piece(p_.times_word)});
    std::vector<Fst> units;
    for (const auto& unit : p_.units) {
        if (unit.many.empty() || unit.written.front() == "%") continue;
        units.push_back(concat({optional_space(), remove_any(unit.written), text_piece(unit.many)}));
    }
    const Fst dimensions = unite({concat({number, plus(concat({by, number})), unite(std::move(units))}),
                                  // "3x2": an offer or a product of numbers.
                                  concat({field_writer("integer", integer()), remove_any({"x", "\xC3\x97"}), text_piece(lang == "fr" ? "pour" : p_.times_word),
                                          field_writer("integer", integer())})});
    StringPairs times;
    for (int n = 1; n <= 99; ++n) {
        std::string spoken;
        if (lang == "de") {
            spoken = (n == 1 ? std::string("ein") : words(static_cast<std::uint64_t>(n))) + "mal";
        } else if (lang == "es") {
            spoken = n == 1 ? "una vez" : gendered_words(tables_, static_cast<std::uint64_t>(n), Gender::feminine) + " veces";
        } else {
            spoken = n == 1 ? "une fois" : gendered_words(tables_, static_cast<std::uint64_t>(n), Gender::feminine) + " fois";
        }
        for (const char* mark : {"x", "\xC3\x97"}) times.emplace_back(std::to_string(n) + mark, spoken);
        // Receipts: "2 x Brötchen", "2 x café".
        const std::string plain = words(static_cast<std::uint64_t>(n));
        times.emplace_back(std::to_string(n) + " x", lang == "es" ? plain + " por" : spoken);
    }
    const Fst score_colon = concat({field_writer("integer", unite({accept("0"), concat({nonzero(), between(digit(), 0, 1)})})), remove(":"),
                                    text_piece(p_.score_word), field_writer("integer", digit())});
    // "3-1": a hyphen between a number and one not above it is a score (a
    // rising pair is a range).
    std::vector<Fst> falling;
    for (int high = 0; high <= 19; ++high) {
        std::vector<std::string> lower;
        for (int low = 0; low <= high && low <= 9; ++low) lower.push_back(std::to_string(low));
        falling.push_back(concat({field_writer("integer", accept(std::to_string(high))), remove("-"), text_piece(p_.score_word),
                                  field_writer("integer", any_of(lower))}));
    }
    std::vector<Fst> scores{score_colon, unite(std::move(falling)), scores_in_context()};
    const Fst score = unite(std::move(scores));
    return class_writer("measure", {insert("preserve_order: true "), unite({dimensions, text_map(times), score})});
}

namespace {

// The words of a match's result after which "32:28" is a score, though
// minutes and seconds are written alike, and the words that may stand
// between them ("gewannen das Spiel 31:27") but for those that lead a clock
// time or a time taken ("gewann um 14:30", "siegte in 24:37").
struct ScoreWords {
    std::vector<std::string> results;
    std::vector<std::string> not_between;
};

ScoreWords score_words(const std::string& lang) {
    if (lang == "de") {
        return {{"gewann", "gewannen", "gewinnt", "gewinnen", "verlor", "verloren", "verliert", "siegte", "siegten", "siegt",
                 "unterlag", "unterlagen", "endete", "endet", "schlug", "schlugen", "besiegte", "besiegten", "Sieg", "Niederlage",
                 "Endstand", "Halbzeitstand", "Spielstand", "Halbzeit", "Ergebnis", "stand es", "steht es", "Es steht", "Es stand"},
                {"um", "ab", "bis", "gegen", "in", "nach", "seit", "von", "vor", "Uhr", "Zeit"}};
    }
    if (lang == "es") {
        return {{"ganó", "ganaron", "gana", "ganan", "perdió", "perdieron", "pierde", "venció", "vencieron", "derrotó",
                 "derrotaron", "empató", "empataron", "goleó", "terminó", "acabó", "marcador", "resultado", "victoria", "derrota",
                 "empate", "se impuso", "se impusieron"},
                {"las", "la", "en", "desde", "hasta", "tiempo"}};
    }
    return {{"gagné", "gagne", "gagnent", "perdu", "perd", "battu", "battue", "battus", "bat", "imposé", "imposée", "imposés",
             "imposées", "remporté", "remporte", "victoire", "défaite", "score", "nul", "mené", "mène", "menait"},
            {"à", "vers", "dès", "en", "dans", "depuis", "temps"}};
}

}  // namespace

// "gewannen das Spiel 31:27", "ganó a Francia 31:28", "le score était de
// 14:11": after a result's word, and up to three words after it, two numbers
// parted by a colon are a score. Where no clock and no time taken shows the
// numbers (60 or more), they are one without a word.
Fst Everyday::scores_in_context() const {
    const ScoreWords said = score_words(p_.language);
    std::vector<std::string> results;
    for (const auto& word : said.results) {
        results.push_back(word);
        results.push_back(capitalised(word));
    }
    const std::vector<std::string>& not_between = said.not_between;
    const Fst goals = field_writer("integer", unite({accept("0"), concat({nonzero(), between(digit(), 0, 2)})}));
    const Fst score = concat({goals, remove(":"), text_piece(p_.score_word), goals});
    Fst any_word = plus(latin_letter());
    ::fst::ArcSort(&any_word, ::fst::OLabelCompare<StdArc>());
    const Fst between_word = concat({space(), field_writer("text", but_not(any_word, word_trie(not_between)))});
    const Fst in_context = concat({field_writer("text", any_of(results)),
                                   optional(concat({between_word, optional(concat({between_word, optional(between_word)}))})), space(), score});
    const Fst sixty_up = field_writer("integer", unite({concat({byte_class([](int b) { return b >= '6' && b <= '9'; }), digit()}), concat({nonzero(), digit(), digit()})}));
    const Fst no_time = unite({concat({sixty_up, remove(":"), text_piece(p_.score_word), goals}),
                               concat({goals, remove(":"), text_piece(p_.score_word), sixty_up})});
    return unite({in_context, no_time});
}

// "/kg", "/Monat": per unit, after a price.
Fst Everyday::per_unit() const {
    const std::string lang = p_.language;
    StringPairs units;
    for (const auto& unit : p_.units) {
        if (unit.one.empty() || unit.written.front() == "%" || unit.written.front() == "\xC2\xB0") continue;
        for (const auto& written : unit.written) units.emplace_back(written, unit.one);
    }
    const std::vector<std::string> periods = lang == "de"   ? std::vector<std::string>{"Monat", "Jahr", "Person", "Tag", "Nacht", "Woche", "Stück"}
                                             : lang == "es" ? std::vector<std::string>{"mes", "año", "persona", "día", "noche", "semana", "unidad"}
                                                            : std::vector<std::string>{"mois", "an", "personne", "jour", "nuit", "semaine"};
    for (const auto& period : periods) units.emplace_back(period, period);
    const std::string per = lang == "de" ? "pro" : lang == "es" ? "por" : "par";
    return concat({remove("/"), text_piece(per), text_map(units)});
}

// "pro kg", "el kg", "le kg": a unit after its word is said in full.
Fst Everyday::unit_after_per() const {
    const std::string lang = p_.language;
    const std::vector<std::string> leads = lang == "de" ? std::vector<std::string>{"pro ", "je "}
                                           : lang == "es" ? std::vector<std::string>{"por ", "el ", "cada "}
                                                          : std::vector<std::string>{"par ", "le ", "du "};
    std::vector<Fst> forms;
    for (const auto& unit : p_.units) {
        std::vector<std::string> longer;
        for (const auto& written : unit.written) {
            if (written.size() > 1 && written != "%" && written != "\xC2\xB0") longer.push_back(written);
        }
        if (longer.empty() || unit.one.empty()) continue;
        forms.push_back(concat({remove_any(longer), text_piece(unit.one)}));
    }
    std::vector<Fst> leading;
    for (const auto& lead : leads) leading.push_back(concat({remove(lead), text_piece(without_trailing_spaces(lead))}));
    return class_writer("measure", {insert("preserve_order: true "), unite(std::move(leading)), unite(std::move(forms))});
}

}  // namespace text_processing::fst::builder::everyday
