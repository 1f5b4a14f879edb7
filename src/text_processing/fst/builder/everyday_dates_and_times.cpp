// Dates, years and clock times of de, es, fr, hi, ja and zh, and ranges of
// weekdays ("Mo.–Fr.").
#include "text_processing/fst/builder/everyday_grammar_parts.h"

#include <map>

namespace text_processing::fst::builder::everyday {

// ---- dates ----

Fst Everyday::dates() const {
    std::vector<Fst> forms;
    const std::string lang = p_.language;
    const Fst months_numeric = text_map(month_numbers());
    const Fst year_digits = year();
    if (lang == "de") {
        for (const auto& article : p_.day_articles) {
            const Fst day = text_map(day_numbers([&](int d) { return german_ordinal_stem(tables_, d) + article.ending; }));
            const Fst lead = article.written.empty()
                                 ? insert("")
                                 : concat({remove(article.written), text_piece(spoken_lead(article.written))});
            const Fst named = concat({lead, day, remove("."), space(), month_names(), optional(concat({space(), year()}))});
            const Fst numeric = concat({lead, day, remove("."), months_numeric, remove("."), year()});
            forms.push_back(named);
            forms.push_back(numeric);
            // "am 24.12.": the year left out.
            forms.push_back(concat({lead, day, remove("."), months_numeric, remove(".")}));
            // "vom 1. bis 15. August": both days take the article's ending.
            const Fst to = concat({remove("."), unite({concat({unite({remove(" bis "), range_dash()}), text_piece(p_.range_word)}),
                                                      concat({remove(" und "), text_piece("und")}), concat({remove(" oder "), text_piece("oder")})})});
            forms.push_back(concat({lead, day, to, day, remove("."), space(), month_names(), optional(concat({space(), year()}))}));
            // "vom 22.12.–6.1.": each day with its month.
            const Fst day_month = concat({day, remove("."), months_numeric, remove(".")});
            forms.push_back(concat({lead, day_month, unite({remove(" bis "), range_dash()}), text_piece(p_.range_word), day_month,
                                    optional(year())}));
        }
        forms.push_back(concat({month_names(), space(), year()}));
        // "am Do., 12.06.": am Donnerstag, dem zwölften Juni.
        StringPairs weekdays;
        for (const auto& weekday : p_.weekdays) {
            for (const auto& written : weekday.written) weekdays.emplace_back(written + ",", weekday.spoken + ",");
        }
        const Fst dative_day = text_map(day_numbers([&](int d) { return german_ordinal_stem(tables_, d) + "n"; }));
        const Fst month_after_day = unite({concat({months_numeric, remove("."), optional(year())}),
                                           concat({space(), month_names(), optional(concat({space(), year()}))})});
        for (const char* am : {"am", "Am"}) {
            forms.push_back(concat({remove(std::string(am) + " "), text_piece(am), text_map(weekdays), space(), text_piece("dem"), dative_day,
                                    remove("."), month_after_day}));
        }
    } else if (lang == "es" || lang == "fr" || lang == "hi") {
        const auto day_word = [&](int d) { return lang == "fr" && d == 1 ? std::string("premier") : words(static_cast<std::uint64_t>(d)); };
        StringPairs day_pairs = day_numbers(day_word);
        if (lang == "fr") day_pairs.emplace_back("1er", "premier");
        const Fst day = text_map(day_pairs);
        const Fst of = lang == "es" ? text_piece("de") : insert("");
        const Fst of_written = lang == "es" ? remove("de ") : insert("");
        const Fst year_of = lang == "es" ? unite({concat({remove("de "), text_piece("de")}), concat({remove("del "), text_piece("del")})})
                                         : insert("");
        forms.push_back(concat({day, space(), of_written, of, month_names(), optional(concat({space(), year_of, year()}))}));
        forms.push_back(concat({month_names(), space(), year_of, year()}));
        const Fst numeric_month = text_map(month_numbers());
        // "el 5/7", "le 03/11/26": a day and month after a word that makes them a date.
        const Fst short_year = field_writer("integer", concat({insert("20"), digit(), digit()}));
        std::map<std::string, std::string> cues;
        for (const auto& cue : p_.date_cues) {
            cues[cue] = without_trailing_spaces(cue);
            cues[capitalised(cue)] = capitalised(without_trailing_spaces(cue));
        }
        // "sáb. 14/6", "sam. 14/6".
        for (const auto& weekday : p_.weekdays) {
            for (const auto& written : weekday.written) {
                cues[written + " "] = weekday.spoken;
                cues[capitalised(written) + " "] = capitalised(weekday.spoken);
            }
        }
        // es, fr: "15/08", "12/3": a day and month no fraction reads, without a cue.
        if (!p_.date_cues.empty()) {
            forms.push_back(costing(
                concat({day, remove("/"), of, numeric_month, optional(concat({remove("/"), of, unite({year(), short_year})}))}), 0.05f));
        }
        for (const auto& [cue, spoken_cue] : cues) {
            const Fst lead = concat({remove(cue), text_piece(spoken_cue)});
            forms.push_back(concat({lead, day, remove("/"), of, numeric_month, optional(concat({remove("/"), of, unite({year(), short_year})}))}));
        }
        for (const char* mark : {"/", "-", "."}) {
            if (lang != "fr" && std::string(mark) == ".") continue;
            forms.push_back(concat({day, remove(mark), of, numeric_month, remove(mark), of, year()}));
        }
    } else {  // ja, zh: year 年 month 月 day 日
        const Fst month = text_map(month_numbers());
        const Fst day = text_map(day_numbers([&](int d) { return words(static_cast<std::uint64_t>(d)); }));
        for (const char* mark : {"-", "/"}) {
            forms.push_back(concat({year_digits, text_piece("年"), remove(mark), month, text_piece("月"), remove(mark), day, text_piece("日")}));
        }
        if (lang == "zh") {
            // 2024年3月5日: the whole date is one token, since a number may
            // not follow another token that ends in a number's class.
            const Fst day_mark = unite({concat({remove("日"), text_piece("日")}), concat({remove("号"), text_piece("号")})});
            const Fst month_day = concat({month, remove("月"), text_piece("月"), optional(concat({day, day_mark}))});
            forms.push_back(concat({year(), remove("年"), text_piece("年"), optional(month_day)}));
        }
    }
    for (const auto& context : p_.year_contexts) {
        forms.push_back(concat({remove(context), text_piece(without_trailing_spaces(context)), year()}));
    }
    std::vector<Fst> dated{class_writer("date", {insert("preserve_order: true "), unite(std::move(forms))})};
    if (lang == "de" || lang == "es" || lang == "fr" || lang == "hi") dated.push_back(iso_date());
    return unite(std::move(dated));
}

// 2024-01-05: written year first, spoken day first. The fields come in the
// written order without a fixed order; the verbaliser takes them day,
// month, year.
Fst Everyday::iso_date() const {
    const std::string lang = p_.language;
    const auto day_word = [&](int d) {
        if (lang == "de") return german_ordinal_stem(tables_, d) + "r";
        if (lang == "fr" && d == 1) return std::string("premier");
        return words(static_cast<std::uint64_t>(d));
    };
    return class_writer("date", {year(), remove("-"), field_writer("month", string_map(month_numbers())), remove("-"),
                                 field_writer("day", string_map(day_numbers(day_word)))});
}

// "Mo.–Fr.": Montag bis Freitag, "lun.-vie." de lunes a viernes,
// "lun.–ven." du lundi au vendredi.
Fst Everyday::weekday_ranges() const {
    StringPairs days;
    for (const auto& day : p_.weekdays) {
        for (const auto& written : day.written) {
            days.emplace_back(written, day.spoken);
            if (capitalised(written) != written) days.emplace_back(capitalised(written), day.spoken);
        }
    }
    const Fst day = text_map(days);
    const Fst dash = unite({range_dash(), concat({space(), remove("-"), space()})});
    const std::string lang = p_.language;
    const std::string lead = lang == "es" ? "de" : lang == "fr" ? "du" : "";
    const std::string to = lang == "es" ? "a" : lang == "fr" ? "au" : p_.range_word;
    const Fst leading = lead.empty() ? insert("") : unite({concat({remove(lead + " "), text_piece(lead)}), text_piece(lead)});
    return class_writer("date", {insert("preserve_order: true "), leading, day, dash, text_piece(to), day});
}

// "Sie zog 1992 nach Wien": a number from 1100 to 2099 with no unit or
// counted noun after it is a year.
Fst Everyday::cue_free_year() const {
    return class_writer("date", {insert("preserve_order: true "), field_writer("year", cue_free_year_digits())});
}

// ---- clock times ----

Fst Everyday::times() const {
    const std::string lang = p_.language;
    const Gender hour_gender = lang == "de" ? Gender::masculine : (lang == "es" || lang == "fr") ? Gender::feminine : Gender::plain;
    StringPairs hours;
    for (int h = 0; h <= 24; ++h) {
        std::string spoken = words(static_cast<std::uint64_t>(h), h == 0 ? Gender::plain : hour_gender);
        if (lang == "zh" && h == 2) spoken = "两";
        hours.emplace_back(std::to_string(h), spoken);
        if (h < 10) hours.emplace_back("0" + std::to_string(h), spoken);
    }
    StringPairs minutes;
    for (int m = 1; m <= 59; ++m) {
        std::string spoken = words(static_cast<std::uint64_t>(m), lang == "fr" ? Gender::feminine : Gender::plain);
        if (lang == "zh" && m < 10) spoken = "零" + spoken;
        minutes.emplace_back(padded(static_cast<std::uint64_t>(m), 2), spoken);
    }
    const Fst hour = text_map(hours);
    const Fst minute = text_map(minutes);
    const Fst colon = remove(":");
    const Fst zero_minutes = remove("00");
    std::vector<Fst> forms;
    std::vector<Fst> with_seconds_forms;
    if (lang == "de") {
        // "Uhr" is written after the minutes and said before them.
        const Fst written_uhr = concat({space(), remove("Uhr")});
        const Fst uhr = text_piece("Uhr");
        for (const char* mark : {":", "."}) {
            const Fst with_uhr = concat({hour, remove(mark), uhr, unite({zero_minutes, minute}), written_uhr});
            forms.push_back(with_uhr);
            // "in 10:30 Uhr": "Uhr" makes it a clock time, not one taken.
            for (const char* in : {"in", "In"}) forms.push_back(concat({remove(std::string(in) + " "), text_piece(in), with_uhr}));
        }
        forms.push_back(concat({hour, colon, unite({concat({zero_minutes, text_piece("Uhr")}), concat({text_piece("Uhr"), minute})})}));
        forms.push_back(concat({hour, written_uhr, uhr}));
        // "um 20:00 h": after these words an "h" written after h:mm is the
        // clock's (elsewhere it names hours taken, durations()).
        const Fst with_h = concat({hour, colon, uhr, unite({zero_minutes, minute}), optional_space(), remove("h")});
        for (const char* lead : {"um ", "Um ", "ab ", "Ab ", "bis ", "Bis ", "gegen ", "Gegen ", "von ", "Von ", "Beginn ", "Beginn: ",
                                 "Einlass ", "Einlass: ", "Abfahrt ", "Abfahrt: ", "Ankunft ", "Ankunft: ", "Anpfiff ", "Anpfiff: ",
                                 "Treffpunkt ", "Treffpunkt: "}) {
            forms.push_back(concat({remove(lead), text_piece(without_trailing_spaces(lead)), with_h}));
        }
        // "9:00 h bis 18:00 h", "9:00 h – 18:00 h": both ends of a range of
        // the day's hours.
        forms.push_back(concat({with_h, unite({remove(" bis "), concat({space(), range_dash(), space()}), range_dash()}), text_piece("bis"), with_h}));
        // "um 14:30:15 Uhr": a clock time with seconds, read as one with the
        // seconds after it, not as a time taken.
        const Fst seconds = concat({text_piece("und"), clock_sixtieths("eine Sekunde", "Sekunden", "integer")});
        const Fst with_seconds = concat({hour, colon, uhr, unite({zero_minutes, minute}), colon, unite({zero_minutes, seconds})});
        with_seconds_forms.push_back(concat({with_seconds, written_uhr}));
        // After these words h:mm:ss is the time of day ("Es ist 14:30:15"),
        // though "ist 1:05:00 her" is a time since.
        for (const char* lead : {"um ", "Um ", "ist ", "ab ", "Ab ", "bis ", "Bis ", "gegen ", "Gegen "}) {
            with_seconds_forms.push_back(concat({remove(lead), text_piece(without_trailing_spaces(lead)), with_seconds, optional(written_uhr)}));
        }
    } else if (lang == "es") {
        forms.push_back(spanish_times(hours));
    } else if (lang == "fr") {
        StringPairs hour_words;
        for (int h = 0; h <= 24; ++h) {
            const std::string spoken = words(static_cast<std::uint64_t>(h), h == 0 ? Gender::plain : Gender::feminine) +
                                       "\" text: \"" + (h <= 1 ? "heure" : "heures");
            hour_words.emplace_back(std::to_string(h), spoken);
            if (h < 10) hour_words.emplace_back("0" + std::to_string(h), spoken);
        }
        const Fst hour_heures = text_map(hour_words);
        const Fst h_mark = concat({optional_space(), remove("h"), optional_space()});
        forms.push_back(concat({hour_heures, unite({h_mark, colon}), unite({zero_minutes, minute})}));
        forms.push_back(concat({hour_heures, optional_space(), remove("h")}));
        // "à 14:30:15": a time of day with seconds, quatorze heures trente et
        // quinze secondes; elsewhere h:mm:ss is a time taken.
        const Fst with_seconds = concat({hour_heures, colon, unite({zero_minutes, minute}), colon,
                                         unite({zero_minutes, seconds_after("et", Gender::feminine)})});
        for (const char* lead : {"à ", "À ", "vers ", "Vers ", "dès ", "Dès ", "il est ", "Il est "}) {
            with_seconds_forms.push_back(concat({remove(lead), text_piece(without_trailing_spaces(lead)), with_seconds}));
        }
    } else if (lang == "hi") {
        // "10:30 बजे": the बजे written after the time is part of its reading.
        const Fst baje = optional(concat({optional_space(), remove("बजे")}));
        forms.push_back(concat({hour, colon, unite({concat({zero_minutes, text_piece("बजे")}),
                                                    concat({text_piece("बजकर"), minute, text_piece("मिनट")})}),
                                baje}));
    } else {
        const std::string hour_word = lang == "zh" ? "点" : "時";
        forms.push_back(concat({hour, colon, text_piece(hour_word), unite({zero_minutes, concat({minute, text_piece("分")})})}));
    }
    if (reads_written_forms() && lang != "es") {
        // "10:00–12:00 Uhr", "14h-16h": from one time to the other.
        const Fst one_time = unite(forms);
        forms.push_back(concat({one_time, range_dash(), text_piece(p_.range_word), one_time}));
    }
    for (auto& form : with_seconds_forms) forms.push_back(std::move(form));
    return class_writer("time", {insert("preserve_order: true "), unite(std::move(forms))});
}

// Spanish clock times: "9:30" nueve y media, "10:15" diez y cuarto, "13:45"
// dos menos cuarto (the next hour, said on the twelve-hour clock), other
// minutes after "y". A lone full hour is said "en punto", "20:00 h" las
// veinte horas; in a range ("de 10:00 a 14:00") full hours are said bare.
Fst Everyday::spanish_times(const StringPairs& hours) const {
    StringPairs next_hours;
    for (int h = 0; h <= 23; ++h) {
        const int next = h < 12 ? h + 1 : h + 1 - 12;
        const std::string spoken = words(static_cast<std::uint64_t>(next), Gender::feminine);
        next_hours.emplace_back(std::to_string(h), spoken);
        if (h < 10) next_hours.emplace_back("0" + std::to_string(h), spoken);
    }
    StringPairs other_minutes;
    for (int m = 1; m <= 59; ++m) {
        if (m == 15 || m == 30 || m == 45) continue;
        other_minutes.emplace_back(padded(static_cast<std::uint64_t>(m), 2), "y\" text: \"" + words(static_cast<std::uint64_t>(m)));
    }
    const Fst hour = text_map(hours);
    const Fst zero_minutes = remove("00");
    const auto clock = [&](const Fst& mark, const Fst& full_hour) {
        const Fst minutes = unite({concat({zero_minutes, full_hour}), concat({remove("30"), text_piece("y media")}),
                                   concat({remove("15"), text_piece("y cuarto")}), text_map(other_minutes)});
        return unite({concat({hour, mark, minutes}), concat({text_map(next_hours), mark, remove("45"), text_piece("menos cuarto")})});
    };
    const Fst colon = remove(":");
    const Fst written_h = concat({optional_space(), remove_any({"h", "hrs", "horas"})});
    std::vector<Fst> forms{clock(colon, text_piece("en punto")),
                           // "a las 9.30": the point between hour and minutes.
                           clock(remove("."), text_piece("en punto")),
                           // "20:00 h": las veinte horas.
                           concat({clock(colon, text_piece("horas")), written_h}),
                           // "a las 9:00 en punto": the words are written already.
                           concat({hour, unite({colon, remove(".")}), zero_minutes, space(), remove("en punto"), text_piece("en punto")})};
    const Fst in_range = unite({clock(colon, insert("")), clock(remove("."), insert(""))});
    const Fst range_end = unite({in_range, concat({clock(colon, insert("")), written_h, text_piece("horas")})});
    std::vector<Fst> ranges{concat({in_range, range_dash(), text_piece(p_.range_word), range_end})};
    for (const auto& [from, to] : {std::pair{"de ", " a "}, std::pair{"De ", " a "}, std::pair{"de las ", " a las "},
                                   std::pair{"De las ", " a las "}, std::pair{"desde las ", " hasta las "},
                                   std::pair{"Desde las ", " hasta las "}, std::pair{"entre las ", " y las "},
                                   std::pair{"Entre las ", " y las "}}) {
        ranges.push_back(concat({remove(from), text_piece(without_trailing_spaces(from)), in_range, remove(to),
                                 text_piece(without_trailing_spaces(std::string(to).substr(1))), range_end}));
    }
    forms.push_back(unite(std::move(ranges)));
    // "a las 14:30:15": a time of day with seconds, the clock's reading and
    // the seconds after it; elsewhere h:mm:ss is a time taken.
    const Fst with_seconds = unite({concat({clock(colon, insert("")), colon, seconds_after("y", Gender::masculine)}),
                                    concat({clock(colon, text_piece("en punto")), remove(":00")})});
    for (const char* lead : {"a las ", "A las ", "a la ", "A la ", "desde las ", "Desde las ", "desde la ", "Desde la ",
                             "hasta las ", "Hasta las ", "hasta la ", "Hasta la ", "son las ", "Son las "}) {
        forms.push_back(concat({remove(lead), text_piece(without_trailing_spaces(lead)), with_seconds}));
    }
    return unite(std::move(forms));
}

// The seconds of a time of day, "01" to "59", after `and_word`: "y un
// segundo", "et quinze secondes".
Fst Everyday::seconds_after(const std::string& and_word, Gender gender) const {
    const bool french = p_.language == "fr";
    return concat({text_piece(and_word), clock_sixtieths(words(1, gender) + (french ? " seconde" : " segundo"),
                                                         french ? "secondes" : "segundos", number_key(gender))});
}

// Minutes or seconds, "01" to "59", with their noun: "01" said `one`, the
// others as the number the verbaliser reads under `key`, then `many`.
Fst Everyday::clock_sixtieths(const std::string& one, const std::string& many, const std::string& key) const {
    return unite({concat({remove("01"), text_piece(one)}), concat({field_writer(key, two_to_fifty_nine()), text_piece(many)})});
}

// ---- durations ----

namespace {

struct TimeTakenNoun {
    std::string one;
    std::string many;
    Gender gender;
};

// The nouns of hours, minutes and seconds.
std::vector<TimeTakenNoun> time_taken_nouns(const std::string& lang) {
    if (lang == "de") return {{"Stunde", "Stunden", Gender::feminine}, {"Minute", "Minuten", Gender::feminine}, {"Sekunde", "Sekunden", Gender::feminine}};
    if (lang == "es") return {{"hora", "horas", Gender::feminine}, {"minuto", "minutos", Gender::masculine}, {"segundo", "segundos", Gender::masculine}};
    return {{"heure", "heures", Gender::feminine}, {"minute", "minutes", Gender::feminine}, {"seconde", "secondes", Gender::feminine}};
}

std::string time_taken_and(const std::string& lang) { return lang == "de" ? "und" : lang == "es" ? "y" : "et"; }

bool everyday_one_to_five(int byte) { return byte >= '1' && byte <= '5'; }
bool everyday_three_to_five(int byte) { return byte >= '3' && byte <= '5'; }
bool everyday_five_to_nine(int byte) { return byte >= '5' && byte <= '9'; }

}  // namespace

// One hour, minute or second as said: "eine Stunde", "einer Minute" (German
// dative), "un minuto", "une seconde".
std::string Everyday::time_taken_one(std::size_t part, bool dative) const {
    const TimeTakenNoun noun = time_taken_nouns(p_.language)[part];
    return p_.language == "de" ? std::string(dative ? "einer " : "eine ") + noun.one : words(1, noun.gender) + " " + noun.one;
}

// The first part of a time taken, hours or minutes, written with one digit or
// two (`above_one`: the written numbers above one it may be), and the colon
// after it, said with its noun. One is said with the noun; other numbers as
// the verbaliser reads the noun's gender, so the classifier holds no table of
// words. The noun is written once the colon is read: written right after the
// digits, it followed every number of a text as a reading still open.
Fst Everyday::time_taken_lead(std::size_t part, bool dative, const Fst& above_one) const {
    const TimeTakenNoun noun = time_taken_nouns(p_.language)[part];
    const Fst colon = remove(":");
    return unite({concat({remove_any({"1", "01"}), colon, text_piece(time_taken_one(part, dative))}),
                  concat({field_writer(number_key(noun.gender), above_one), colon, text_piece(noun.many)})});
}

// Minutes or seconds after a colon, "01" to "59", with their noun.
Fst Everyday::time_taken_sixtieths(std::size_t part, bool dative) const {
    const TimeTakenNoun noun = time_taken_nouns(p_.language)[part];
    return clock_sixtieths(time_taken_one(part, dative), noun.many, number_key(noun.gender));
}

// "4:12:09", "1:05:00": hours, minutes and seconds of a time taken (a race, a
// film), each part named and the last joined by "und", "y" or "et"; a part
// that is zero is not said. German says "eine Stunde", and "einer Stunde"
// after a preposition that takes the dative ("in 1:48:30"). With
// `shape` minutes_seconds "24:37" is minutes and seconds, with hours_minutes
// "1:30" hours and minutes.
Fst Everyday::duration_parts(bool dative, TimeTakenShape shape) const {
    const Fst last = text_piece(time_taken_and(p_.language));
    const Fst colon = remove(":");
    const Fst no_part = remove("00");
    const Fst no_lead = remove_any({"0", "00"});
    const Fst hours_above_one = unite({concat({optional(remove("0")), byte_class(everyday_two_to_nine)}), concat({nonzero(), digit()})});
    const Fst hour = time_taken_lead(0, dative, hours_above_one);
    const Fst minutes = time_taken_sixtieths(1, dative);
    const Fst seconds = time_taken_sixtieths(2, dative);
    if (shape == TimeTakenShape::hours_minutes_seconds) {
        return unite({concat({hour, minutes, colon, last, seconds}), concat({hour, last, minutes, colon, no_part}),
                      concat({hour, no_part, colon, last, seconds}), concat({hour, no_part, colon, no_part}),
                      concat({no_lead, colon, minutes, colon, last, seconds}), concat({no_lead, colon, minutes, colon, no_part}),
                      concat({no_lead, colon, no_part, colon, seconds})});
    }
    const bool minutes_first = shape == TimeTakenShape::minutes_seconds;
    const Fst minutes_above_one = unite({concat({optional(remove("0")), byte_class(everyday_two_to_nine)}),
                                         concat({byte_class(everyday_one_to_five), digit()})});
    const Fst lead = minutes_first ? time_taken_lead(1, dative, minutes_above_one) : hour;
    const Fst tail = minutes_first ? seconds : minutes;
    return unite({concat({lead, last, tail}), concat({lead, no_part}), concat({no_lead, colon, tail})});
}

// "1:23,4", "1:04:37,8": a time taken to a tenth of a second or finer, which
// no clock writes, the seconds said as a decimal ("einunddreißig Komma
// sieben Sekunden"). The point is read as a decimal mark too ("1:40.1").
Fst Everyday::time_taken_to_fractions(bool dative) const {
    const TimeTakenNoun second = time_taken_nouns(p_.language)[2];
    const Fst whole_seconds = unite({concat({remove("0"), digit()}), concat({byte_class(everyday_one_to_five), digit()})});
    const Fst seconds = concat({field_writer("integer", whole_seconds), remove_any({p_.decimal_mark, "."}), text_piece(point_word()),
                                decimal_digits(), text_piece(second.many)});
    const Fst last = text_piece(time_taken_and(p_.language));
    const Fst colon = remove(":");
    const Fst minutes_above_one = unite({concat({optional(remove("0")), byte_class(everyday_two_to_nine)}),
                                         concat({byte_class(everyday_one_to_five), digit()})});
    const Fst hours_above_one = unite({concat({optional(remove("0")), byte_class(everyday_two_to_nine)}), concat({nonzero(), digit()})});
    const Fst minutes = time_taken_lead(1, dative, minutes_above_one);
    const Fst hour = time_taken_lead(0, dative, hours_above_one);
    return unite({concat({minutes, last, seconds}), concat({remove_any({"0", "00"}), colon, seconds}),
                  concat({hour, time_taken_sixtieths(1, dative), colon, last, seconds}),
                  concat({hour, remove("00"), colon, last, seconds})});
}

// "24:37", "38:05": minutes no clock shows as hours (24 but at midnight, 25
// to 59) before the seconds are a time taken wherever they stand.
Fst Everyday::minutes_no_clock_shows() const {
    const TimeTakenNoun minute = time_taken_nouns(p_.language)[1];
    const Fst from_25 = unite({concat({accept("2"), byte_class(everyday_five_to_nine)}), concat({byte_class(everyday_three_to_five), digit()})});
    const auto said = [&](const Fst& digits) {
        return concat({field_writer(number_key(minute.gender), digits), remove(":"), text_piece(minute.many)});
    };
    const Fst with_seconds = concat({said(unite({accept("24"), from_25})), text_piece(time_taken_and(p_.language)), time_taken_sixtieths(2, false)});
    // "24:00" is midnight.
    const Fst whole_minutes = concat({said(from_25), remove("00")});
    return class_writer("time", {insert("preserve_order: true "), unite({with_seconds, whole_minutes})});
}

Fst Everyday::durations() const {
    const std::string lang = p_.language;
    std::vector<Fst> forms{duration_parts(false)};
    // The unit written after a time taken is said in its parts already:
    // "3:12:44 Std.", "24:37 min", "1:30 Std.".
    const auto unit = [&](const std::vector<std::string>& written) { return concat({optional_space(), remove_any(written)}); };
    const Fst hour_unit = unit(lang == "de"   ? std::vector<std::string>{"h", "Std.", "Std", "Stunden"}
                               : lang == "es" ? std::vector<std::string>{"h", "horas", "hrs", "hrs."}
                                              : std::vector<std::string>{"h", "heures"});
    const Fst minute_unit = unit(lang == "de"   ? std::vector<std::string>{"min", "min.", "Min", "Min.", "Minuten", "s", "Sek", "Sek.", "Sekunden"}
                                 : lang == "es" ? std::vector<std::string>{"min", "min.", "minutos", "s", "seg", "seg.", "segundos"}
                                                : std::vector<std::string>{"min", "min.", "mn", "minutes", "s", "sec", "sec.", "secondes"});
    // Written after h:mm, "h" is a clock's in es and fr ("20:00 h"); in
    // German it names hours taken ("Fahrzeit 2:15 h") but after "um" a clock
    // time's (times()); "Std." names hours taken.
    const Fst hours_minutes_unit = unit(lang == "de" ? std::vector<std::string>{"h", "Std.", "Std", "Stunden"} : std::vector<std::string>{"horas", "heures"});
    const auto taken = [&](bool dative) {
        return unite({concat({duration_parts(dative), optional(hour_unit)}),
                      concat({duration_parts(dative, TimeTakenShape::minutes_seconds), optional(minute_unit)}),
                      concat({duration_parts(dative, TimeTakenShape::hours_minutes), hour_unit}),
                      concat({time_taken_to_fractions(dative), optional(unite({minute_unit, hour_unit}))})});
    };
    forms.push_back(concat({time_taken_to_fractions(false), optional(unite({minute_unit, hour_unit}))}));
    forms.push_back(concat({duration_parts(false), hour_unit}));
    forms.push_back(concat({duration_parts(false, TimeTakenShape::minutes_seconds), minute_unit}));
    forms.push_back(concat({duration_parts(false, TimeTakenShape::hours_minutes), hours_minutes_unit}));
    // The words that say a time was taken: "in 24:37", "en 24:37", "dans
    // 24:37", "eine Zeit von 24:37".
    std::vector<std::string> cues = lang == "de"   ? std::vector<std::string>{"in", "eine Zeit von", "einer Zeit von"}
                                    : lang == "es" ? std::vector<std::string>{"en", "un tiempo de"}
                                                   : std::vector<std::string>{"en", "dans", "un temps de"};
    const std::size_t lower_cues = cues.size();
    for (std::size_t i = 0; i < lower_cues; ++i) cues.push_back(capitalised(cues[i]));
    std::vector<Fst> leads;
    for (const auto& cue : cues) leads.push_back(concat({remove(cue + " "), text_piece(cue)}));
    // German "in" and "von" take the dative: "in einer Minute und fünf Sekunden".
    forms.push_back(concat({unite(std::move(leads)), taken(lang == "de")}));
    if (lang == "de") {
        std::vector<std::string> prepositions;
        for (const char* word : {"in", "nach", "mit", "von", "aus", "bei", "seit", "unter", "binnen", "vor"}) {
            prepositions.push_back(std::string(word) + " ");
            prepositions.push_back(capitalised(word) + " ");
        }
        std::vector<Fst> dative_leads;
        for (const auto& preposition : prepositions) {
            dative_leads.push_back(concat({remove(preposition), text_piece(without_trailing_spaces(preposition))}));
        }
        forms.push_back(concat({unite(std::move(dative_leads)),
                                unite({concat({duration_parts(true), optional(hour_unit)}),
                                       concat({time_taken_to_fractions(true), optional(unite({minute_unit, hour_unit}))})})}));
        // "ist 1:05:00 her": a time since, where "ist" alone makes h:mm:ss a
        // time of day.
        forms.push_back(concat({remove("ist "), text_piece("ist"), duration_parts(false), space(), remove("her"), text_piece("her")}));
    }
    return class_writer("time", {insert("preserve_order: true "), unite(std::move(forms))});
}

}  // namespace text_processing::fst::builder::everyday
