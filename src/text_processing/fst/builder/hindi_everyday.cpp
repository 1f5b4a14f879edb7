// The everyday classes of Hindi alone: clock times (with AM and PM), heights,
// half spans, slashed numbers, closed amounts, weekday ranges, idioms,
// titles, ordinals written the English way, dimensions and counts; and the
// post-processing grammar.
#include "text_processing/fst/builder/asian_everyday.h"

#include "text_processing/fst/builder/asian_everyday_parts.h"

namespace text_processing::fst::builder {
namespace asian {

Fst hindi_list_of(const Fst& item) {
    const Fst comma = concat({remove(","), text_piece(","), remove(" ")});
    const Fst word = concat({remove(" "), field_writer("text", any_of({"और", "या", "तथा"})), remove(" ")});
    return concat({item, star(concat({unite({comma, word}), item}))});
}

// How Hindi says h:m. The quarters of the hours of a twelve-hour clock
// are said as parts of the hour: 1:30 डेढ़ बजे, 2:30 ढाई बजे, 10:30 साढ़े
// दस बजे, 9:15 सवा नौ बजे, 11:45 पौने बारह बजे (12:45 पौने एक बजे).
// Other minutes, and hours of the twenty-four-hour clock, are counted:
// दस बजकर बीस मिनट, चौदह बजकर तीस मिनट.
std::string AsianEveryday::hindi_time_words(int hour, int minute) const {
    const std::string said_hour = words(static_cast<std::uint64_t>(hour));
    if (minute == 0) return said_hour + " बजे";
    const bool twelve_hour = hour >= 1 && hour <= 12;
    if (twelve_hour && minute == 30) {
        if (hour == 1) return "डेढ़ बजे";
        if (hour == 2) return "ढाई बजे";
        return "साढ़े " + said_hour + " बजे";
    }
    if (twelve_hour && minute == 15) return "सवा " + said_hour + " बजे";
    if (twelve_hour && minute == 45) return "पौने " + words(static_cast<std::uint64_t>(hour % 12 + 1)) + " बजे";
    return said_hour + " बजकर " + words(static_cast<std::uint64_t>(minute)) + " मिनट";
}

// "10:30", "09:15" (or with `mark` "10.30"): the whole time as one piece.
// The hour and the counted minutes are read apart, the quarters of the
// twelve-hour clock whole, so the machine stays small.
Fst AsianEveryday::hindi_clock(const std::string& mark) const {
    StringPairs all_hours;
    StringPairs counted_hours;  // the hours whose quarters are counted too
    StringPairs quarters;
    for (int h = 0; h <= 24; ++h) {
        const bool twelve_hour = h >= 1 && h <= 12;
        for (const std::string& written : {std::to_string(h), "0" + std::to_string(h)}) {
            if (written.size() > 2) continue;
            all_hours.emplace_back(written, words(static_cast<std::uint64_t>(h)));
            if (!twelve_hour) counted_hours.emplace_back(written, words(static_cast<std::uint64_t>(h)));
            for (const int m : {15, 30, 45}) {
                if (twelve_hour) quarters.emplace_back(written + mark + std::to_string(m), hindi_time_words(h, m));
            }
        }
    }
    const Fst on_the_hour = concat({remove("00"), text_piece("बजे")});
    return unite({concat({text_map(all_hours), remove(mark), unite({on_the_hour, hindi_counted_minutes(false)})}),
                  concat({text_map(counted_hours), remove(mark), hindi_counted_minutes(true)}),
                  text_map(quarters)});
}

// "20" बजकर बीस मिनट: the minutes but the quarters, or (`quarters`) only them.
Fst AsianEveryday::hindi_counted_minutes(bool quarters) const {
    StringPairs minutes;
    for (int m = 1; m < 60; ++m) {
        if ((m % 15 == 0) != quarters) continue;
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), "बजकर " + words(static_cast<std::uint64_t>(m)) + " मिनट");
    }
    return text_map(minutes);
}

// "10:30 बजे", "10:30": the बजे written after the time is part of its
// reading. Above the count of minutes the other time class reads.
// "10.30 बजे": a point between hour and minutes, only before बजे, which
// tells it from a decimal.
// "10:30:15 बजे": with seconds, before बजे, a time of day, each part
// counted (दस बजकर तीस मिनट पंद्रह सेकंड), a zero part not said; without
// बजे it is a span.
Fst AsianEveryday::hindi_clock_time() const {
    const Fst baje = concat({optional(remove(" ")), remove("बजे")});
    StringPairs hours;
    StringPairs minutes;
    StringPairs seconds;
    for (int n = 0; n < 60; ++n) {
        const std::string said = words(static_cast<std::uint64_t>(n));
        const std::string padded = (n < 10 ? "0" : "") + std::to_string(n);
        if (n <= 24) {
            hours.emplace_back(padded, said);
            if (n < 10) hours.emplace_back(std::to_string(n), said);
        }
        if (n == 0) continue;
        minutes.emplace_back(padded, "बजकर " + said + " मिनट");
        seconds.emplace_back(padded, said + " सेकंड");
    }
    const Fst hour = concat({text_map(hours), remove(":")});
    const Fst second = concat({remove(":"), text_map(seconds)});
    const Fst with_seconds = unite({concat({hour, text_map(minutes), unite({second, remove(":00")})}),
                                    concat({hour, remove("00"), text_piece("बजकर"), second}),
                                    concat({hour, remove("00:00"), text_piece("बजे")})});
    return unite({concat({hindi_clock(), optional(baje)}), concat({hindi_clock("."), baje}), concat({with_seconds, baje})});
}

// "4:10:25 में" चार घंटे दस मिनट पच्चीस सेकंड: hours, minutes and seconds
// are a span of time (a race, a film) unless बजे follows; a part that is
// zero is not said. Two parts (10:30) stay a clock time.
Fst AsianEveryday::hindi_durations() const {
    const StringPairs hours =
        written_hours(1, 99, [&](int h) { return words(static_cast<std::uint64_t>(h)) + (h == 1 ? " घंटा" : " घंटे"); });
    return time_taken(text_map(hours), counted_sixtieths(" मिनट"), counted_sixtieths(" सेकंड"));
}

// "45:30 में" पैंतालीस मिनट तीस सेकंड में: m:ss is a time taken before में
// (a clock time takes बजे or पर), and before का, की, के, से or तक where the
// minutes cannot be an hour, or after a word of a race ("दौड़ 22:48 की");
// "मिनट" written after it is not said again.
Fst AsianEveryday::hindi_minutes_and_seconds() const {
    const auto minutes_from = [&](int first) {
        return text_map(written_hours(first, 59, [&](int m) { return words(static_cast<std::uint64_t>(m)) + " मिनट"; }));
    };
    const Fst seconds = unite({counted_sixtieths(" सेकंड"), remove("00")});
    const Fst written_minute = optional(concat({remove(" "), remove("मिनट")}));
    const auto taken = [&](const Fst& minutes) { return concat({minutes, remove(":"), seconds, written_minute}); };
    // "0:45" पैंतालीस सेकंड.
    const Fst under_a_minute = concat({remove_any({"0", "00"}), remove(":"), counted_sixtieths(" सेकंड"), written_minute});
    const Fst any_minutes = unite({taken(minutes_from(1)), under_a_minute});
    const Fst no_hour = taken(minutes_from(24));
    const auto then = [](const std::vector<std::string>& words) {
        return concat({remove(" "), field_writer("text", any_of(words))});
    };
    const std::vector<std::string> postpositions{"में", "का", "की", "के", "से", "तक"};
    // दौड़ with its dot below written either way.
    const Fst race = concat({field_writer("text", any_of({"दौड़", "दौड़", "रेस", "लैप", "मैराथन", "रिकॉर्ड", "रिकार्ड"})), remove(" ")});
    return unite({concat({any_minutes, then({"में"})}), concat({no_hour, then(postpositions)}),
                  concat({race, any_minutes, optional(then(postpositions))})});
}

// ---- Hindi clock times with AM and PM ----

// "10 AM" सुबह दस बजे, "9:30 PM" रात साढ़े नौ बजे, "9:20 PM" रात नौ बजकर बीस मिनट.
Fst AsianEveryday::hindi_clock_periods() const {
    const auto period = [](int hour, bool pm) -> std::string {
        if (!pm) return hour == 12 || hour < 4 ? "रात" : "सुबह";
        if (hour == 12 || hour < 4) return "दोपहर";
        return hour < 7 ? "शाम" : "रात";
    };
    std::vector<Fst> forms;
    for (int pm = 0; pm <= 1; ++pm) {
        const Fst marker = concat({optional(remove(" ")), remove_any(pm ? std::vector<std::string>{"PM", "pm", "p.m.", "P.M."}
                                                                          : std::vector<std::string>{"AM", "am", "a.m.", "A.M."})});
        // The part of the day said before the time; one written before it
        // ("दोपहर 12:15 PM") is said instead, once.
        const Fst written_period = concat({field_writer("text", any_of({"सुबह", "दोपहर", "शाम", "रात"})), remove(" ")});
        for (int h = 1; h <= 12; ++h) {
            const auto rest = [&](const std::string& said_period) {
                StringPairs quarters;
                for (const int m : {15, 30, 45}) quarters.emplace_back(":" + std::to_string(m), said_period + hindi_time_words(h, m));
                return unite({concat({optional(remove(":00")), text_piece(said_period + hindi_time_words(h, 0))}),
                              concat({remove(":"), text_piece(said_period + words(static_cast<std::uint64_t>(h))),
                                      hindi_counted_minutes(false)}),
                              text_map(quarters)});
            };
            const Fst hour = remove(std::to_string(h));
            forms.push_back(concat({hour, rest(period(h, pm != 0) + " "), marker}));
            forms.push_back(concat({written_period, hour, rest(""), marker}));
        }
    }
    // "10 AM - 6 PM", "10 AM to 6 PM": from one time to the other.
    const Fst one = unite(std::move(forms));
    const Fst to = unite({concat({optional(remove(" ")), remove_any({"-", "\xE2\x80\x93"}), optional(remove(" "))}),
                          remove(" to ")});
    return unite({one, concat({one, to, text_piece("से"), one})});
}

// "5'7\"", "6′": a height in feet and inches.
Fst AsianEveryday::hindi_feet_and_inches() const {
    const Fst feet = concat({field_writer("integer", concat({byte_class(asia_nonzero_byte)})), remove_any({"'", "′"}),
                             text_piece("फ़ुट")});
    const Fst inches = concat({field_writer("integer", concat({asia_digit(), optional(asia_digit())})),
                               remove_any({"\"", "″", "''"}), text_piece("इंच")});
    return concat({feet, optional(concat({optional(remove(" ")), inches}))});
}

// "1.5 घंटे" डेढ़ घंटे, "2.5 साल" ढाई साल: half a span of time more is
// said as Hindi says it.
Fst AsianEveryday::hindi_half_spans() const {
    StringPairs halves;
    for (int whole = 1; whole <= 99; ++whole) halves.emplace_back(std::to_string(whole) + ".5", mixed_words(whole, 1, 2));
    const std::vector<std::string> spans{"घंटे", "घंटा", "साल", "वर्ष", "महीने", "महीना", "दिन", "हफ़्ते", "हफ्ते", "सप्ताह", "मिनट"};
    return concat({text_map(halves), remove(" "), field_writer("text", any_of(spans))});
}

// "45/2" (a house), "250/4": two numbers with a slash between, बटा.
Fst AsianEveryday::hindi_slashed_numbers() const {
    const Fst number = field_writer("integer", integer());
    return concat({number, remove("/"), text_piece("बटा"), number});
}

// "1,200/-": the dash closes an amount of rupees on bills and price
// lists, the word रुपये after it or not.
Fst AsianEveryday::hindi_closed_amounts() const {
    const Fst rupees = concat({remove(" "), remove_any({"रुपये", "रुपए", "रु.", "रु"})});
    return concat({field_writer("integer", integer()), optional(remove(".00")), remove("/-"), optional(rupees),
                   text_piece("रुपये")});
}

// "सोम–शनि": from Monday to Saturday.
Fst AsianEveryday::hindi_weekday_ranges() const {
    const StringPairs days{{"सोम", "सोमवार"}, {"मंगल", "मंगलवार"}, {"बुध", "बुधवार"}, {"गुरु", "गुरुवार"},
                           {"बृहस्पति", "बृहस्पतिवार"}, {"शुक्र", "शुक्रवार"}, {"शनि", "शनिवार"}, {"रवि", "रविवार"}};
    const Fst day = concat({text_map(days), optional(remove("."))});
    const Fst dash = concat({optional(remove(" ")), remove_any({"-", "\xE2\x80\x93"}), optional(remove(" "))});
    return concat({day, dash, text_piece("से"), day});
}

// "1-1 गोली" one each, "24x7" and "24/7" round the clock.
Fst AsianEveryday::hindi_idioms() const {
    StringPairs pairs;
    for (int n = 1; n <= 20; ++n) {
        const std::string& word = words(static_cast<std::uint64_t>(n));
        pairs.emplace_back(std::to_string(n) + "-" + std::to_string(n), word + "-" + word);
    }
    pairs.emplace_back("24x7", "चौबीस बाई सात");
    pairs.emplace_back("24×7", "चौबीस बाई सात");
    pairs.emplace_back("24/7", "चौबीसों घंटे");
    // "2023-24": a session or financial year, its second year by its last two digits.
    std::vector<Fst> sessions{text_map(pairs)};
    for (int year = 1950; year < 2050; ++year) {
        const int next = (year + 1) % 100;
        sessions.push_back(concat({field_writer("year", accept(std::to_string(year))), remove("-"), text_piece("-"),
                                   remove((next < 10 ? "0" : "") + std::to_string(next)), text_piece(words(static_cast<std::uint64_t>(next)))}));
    }
    return unite(std::move(sessions));
}

// ---- Hindi titles, years and counts ----

Fst AsianEveryday::hindi_titles() const {
    // The titles, and the abbreviations of addresses, bills and forms.
    return text_map({{"डॉ.", "डॉक्टर"}, {"श्री.", "श्री"}, {"श्रीमती.", "श्रीमती"}, {"प्रो.", "प्रोफ़ेसर"},
                            {"कु.", "कुमारी"}, {"सुश्री.", "सुश्री"}, {"स्व.", "स्वर्गीय"}, {"नं.", "नंबर"},
                            {"मो.", "मोबाइल"}, {"पृ.", "पृष्ठ"}, {"सं.", "संख्या"}, {"क्र.", "क्रमांक"},
                            {"फ़ो.", "फ़ोन"}, {"फो.", "फोन"}, {"लि.", "लिमिटेड"}, {"प्रा.", "प्राइवेट"},
                            {"ता.", "तारीख़"}, {"दि.", "दिनांक"}});
}

// "1st", "2nd", "21st": an ordinal written the English way is said in
// English, as Hindi speakers say it: फ़र्स्ट क्लास, ट्वेंटी फ़र्स्ट.
Fst AsianEveryday::hindi_english_ordinals() const {
    static const char* const first_ten[] = {"", "फ़र्स्ट", "सेकंड", "थर्ड", "फ़ोर्थ", "फ़िफ़्थ", "सिक्स्थ", "सेवंथ", "एटथ", "नाइंथ"};
    static const char* const teens[] = {"टेंथ", "इलेवंथ", "ट्वेल्फ़्थ", "थर्टींथ", "फ़ोर्टींथ", "फ़िफ़्टींथ", "सिक्सटींथ", "सेवनटींथ", "एटींथ", "नाइनटींथ"};
    static const char* const tens[] = {"", "", "ट्वेंटी", "थर्टी", "फ़ोर्टी", "फ़िफ़्टी", "सिक्सटी", "सेवंटी", "एटी", "नाइंटी"};
    static const char* const tenths[] = {"", "", "ट्वेंटिएथ", "थर्टिएथ", "फ़ोर्टिएथ", "फ़िफ़्टिएथ", "सिक्सटिएथ", "सेवंटिएथ", "एटिएथ", "नाइंटिएथ"};
    StringPairs pairs;
    for (int n = 1; n <= 99; ++n) {
        const int unit = n % 10;
        std::string spoken;
        if (n < 10) spoken = first_ten[unit];
        else if (n < 20) spoken = teens[n - 10];
        else spoken = unit == 0 ? tenths[n / 10] : std::string(tens[n / 10]) + " " + first_ten[unit];
        const bool teen = n % 100 >= 11 && n % 100 <= 13;
        const std::string suffix = teen || unit == 0 || unit > 3 ? "th" : unit == 1 ? "st" : unit == 2 ? "nd" : "rd";
        pairs.emplace_back(std::to_string(n) + suffix, spoken);
    }
    pairs.emplace_back("100th", "हंड्रेडथ");
    return text_map(pairs);
}

namespace {

// The units a measure is written with after a number (but %), each with
// the plural said for it.
StringPairs hindi_measure_units(const LanguageProfile& profile) {
    StringPairs units;
    for (const auto& unit : profile.units) {
        if (!unit.prefix.empty() || unit.many.empty()) continue;
        for (const auto& written : unit.written) {
            if (written != "%") units.emplace_back(written, unit.many);
        }
    }
    return units;
}

}  // namespace

// "12x10 फ़ीट", "10 x 12 x 8": the sides of a room or a box, बाय between them.
Fst AsianEveryday::hindi_dimensions() const {
    const std::string point = trimmed(tables_.decimal_word("point"));
    const Fst side = unite({field_writer("integer", integer()),
                            concat({field_writer("integer", integer()), remove("."), text_piece(point),
                                    field_writer("fraction", plus(asia_digit()))})});
    const Fst by = concat({optional(remove(" ")), remove_any({"x", "X", "×"}), optional(remove(" ")), text_piece("बाय")});
    const Fst unit = concat({optional(remove(" ")), text_map(hindi_measure_units(p_))});
    return concat({side, by, side, optional(concat({by, side})), optional(unit)});
}

// "₹40 × 3" चालीस रुपये गुणा तीन: an amount times a count or a measure
// ("2 किलो × ₹40") is multiplied (गुणा), either way round; "5 मीटर × 4
// मीटर" are the sides of a room, बाय between them as between bare sides.
Fst AsianEveryday::hindi_multiplied_amounts() const {
    const Fst whole = field_writer("integer", integer());
    // Rupees alone: a bill in dollars is rarely multiplied out in Hindi, and
    // each currency would add a copy of the number to the grammar.
    const Currency& rupees = p_.currencies.front();
    StringPairs paise;
    for (int p = 1; p <= 99; ++p) paise.emplace_back((p < 10 ? "0" : "") + std::to_string(p), words(static_cast<std::uint64_t>(p)));
    const Fst amount = concat({remove_any(rupees.before), optional(remove(" ")), whole, optional(remove(".00")),
                               text_piece(rupees.many), optional(concat({remove("."), text_map(paise), text_piece(rupees.minor_many)}))});
    const auto sign = [](const std::string& spoken) {
        return concat({optional(remove(" ")), remove_any({"×", "x", "X"}), optional(remove(" ")), text_piece(spoken)});
    };
    StringPairs units = hindi_measure_units(p_);
    // The units written as the words said for them.
    for (const char* word : {"मीटर", "सेंटीमीटर", "फ़ीट", "फीट", "फ़ुट", "फुट", "इंच", "गज़", "गज"}) units.emplace_back(word, word);
    const Fst unit = concat({optional(remove(" ")), text_map(units)});
    const Fst quantity = concat({whole, optional(unit)});
    const Fst measure = concat({whole, unit});
    return unite({concat({amount, sign("गुणा"), quantity}), concat({quantity, sign("गुणा"), amount}),
                  concat({measure, sign("बाय"), measure})});
}

// "1500 लोग": a number before the noun it counts is a count, not a year.
Fst AsianEveryday::hindi_counted() const {
    const std::vector<std::string> nouns{
        "लोग", "लोगों", "व्यक्ति", "छात्र", "छात्रों", "छात्राएँ", "कर्मचारी", "कर्मचारियों", "किताबें", "पेड़", "घर",
        "मकान", "गाँव", "गांव", "सीटें", "सीटों", "पद", "पदों", "वोट", "मामले", "मामलों", "यात्री", "यात्रियों",
        "पन्ने", "पेज", "कदम", "रन", "बार", "साल", "वर्ष", "दिन", "घंटे", "मिनट", "मीटर", "किलोमीटर", "किलो",
        "किलोग्राम", "ग्राम", "टन", "फ़ीट", "फीट", "हज़ार", "हजार", "लाख", "करोड़", "रुपये", "रुपए", "डॉलर"};
    return concat({field_writer("integer", integer()), remove(" "), field_writer("text", any_of(nouns))});
}

}  // namespace asian

namespace {

bool asia_any_byte(int) { return true; }

}  // namespace

// The marks are tokens of their own, so the tokens' joining puts a space
// before each; a space before one is dropped.
Fst hindi_spoken_text_corrector() {
    const Fst closing = concat({remove(" "), costing(any_of(asian::hindi_closing_marks()), -0.001f)});
    // A word's hyphen before its number ("कोविड- उन्नीस") keeps the number
    // joined to it; a hyphen between spaces stays spaced.
    const Fst joined = concat({byte_class(asian::asia_non_ascii_byte), costing(accept("-"), -0.001f), remove(" ")});
    return finished(star(unite({byte_class(asia_any_byte), closing, joined})));
}

}  // namespace text_processing::fst::builder
