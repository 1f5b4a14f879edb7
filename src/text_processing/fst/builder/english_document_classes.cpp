// The English grammar's classes of everyday documents: codes, rooms,
// addresses, times and dates in notes, measures and web addresses.
#include "text_processing/fst/builder/english_grammar_parts.h"
#include "text_processing/tn/en/room_words_table.h"

#include <algorithm>

namespace text_processing::fst::builder::english {

Fst upper_letter() { return byte_class(is_upper_letter); }

// Capital letters said one by one ("INV" as I N V).
Fst spelled_capitals() { return concat({upper_letter(), star(concat({insert(" "), upper_letter()}))}); }

// Whole numbers below `limit`, for the fields and codes that hold no more
// (hours, inches, a fraction's parts): a table far smaller than the
// whole-number reader, which each field reading it would copy.
Fst small_cardinal(const NumberTables& tables, int limit) {
    StringPairs pairs;
    for (int value = 0; value < limit; ++value) pairs.emplace_back(std::to_string(value), cardinal_words(tables, value));
    return string_map(pairs);
}

// `count` digits or more, each said on its own.
Fst spelled_run(const NumberTables& tables, int count) {
    std::vector<Fst> parts{digit_reader(tables)};
    for (int i = 1; i < count; ++i) parts.push_back(concat({insert(" "), digit_reader(tables)}));
    parts.push_back(star(concat({insert(" "), digit_reader(tables)})));
    return concat(std::move(parts));
}

// The digits of a code: up to `longest` digits without a leading zero are
// said as a number ("B12" B twelve, "#12" number twelve); longer runs and
// runs after a zero digit by digit ("BA117", "No. 4471", "B07").
Fst code_digits(const NumberTables& tables, int longest, bool with_short) {
    StringPairs numbers;
    for (int value = with_short ? 0 : 10; value < (longest == 2 ? 100 : 1000); ++value) {
        numbers.emplace_back(std::to_string(value), cardinal_words(tables, value));
    }
    std::vector<Fst> after_zero;
    for (int more = 1; more < longest; ++more) {
        std::vector<Fst> digits{cross("0", tables.words(0))};
        for (int i = 0; i < more; ++i) digits.push_back(concat({insert(" "), digit_reader(tables)}));
        after_zero.push_back(concat(std::move(digits)));
    }
    return unite({string_map(numbers), spelled_run(tables, longest + 1), unite(std::move(after_zero))});
}

// "Q4", "BA117", "A7731-B" (one or two capitals, then digits) and "12B",
// "221B" (two digits or more, then a capital): a code, its letters said one
// by one. A lone digit with a letter ("5G", "4K") stays as written.
Fst letter_digit_code(const NumberTables& tables) {
    const Fst letters = concat({upper_letter(), optional(concat({insert(" "), upper_letter()}))});
    const Fst last_letter = concat({optional(remove("-")), insert(" "), upper_letter()});
    // "PM2.5": a code with a decimal part.
    const Fst decimal_part = concat({cross(".", " point "), spelled_run(tables, 1)});
    const Fst letters_first = concat({letters, insert(" "), code_digits(tables, 2, true), optional(unite({last_letter, decimal_part}))});
    const Fst digits_first = concat({code_digits(tables, 2, false), insert(" "), upper_letter()});
    return unite({letters_first, digits_first});
}

// "Apt. 5B", "Room 4C", "Gate 7A": after a word that names a place, a
// single digit with its letter is a code too.
Fst place_code(const NumberTables& tables) {
    const StringPairs places = {
        {"Apt. ", "apartment "}, {"Apt ", "apartment "},   {"Room ", "Room "},   {"room ", "room "},
        {"Suite ", "Suite "},    {"suite ", "suite "},     {"Flat ", "Flat "},   {"flat ", "flat "},
        {"Unit ", "Unit "},      {"unit ", "unit "},       {"Gate ", "Gate "},   {"gate ", "gate "},
        {"Seat ", "Seat "},      {"seat ", "seat "},       {"Platform ", "Platform "}, {"platform ", "platform "},
        {"Apartment ", "Apartment "}, {"apartment ", "apartment "}, {"Bus ", "Bus "}, {"bus ", "bus "},
        {"Route ", "Route "}, {"route ", "route "}, {"Terminal ", "Terminal "}, {"terminal ", "terminal "},
        {"Track ", "Track "}, {"track ", "track "}, {"Stand ", "Stand "}, {"stand ", "stand "},
        {"Line ", "Line "}, {"Row ", "Row "}, {"row ", "row "}, {"Block ", "Block "}, {"block ", "block "},
    };
    // "Room 12a", "Gate 4b": a lower-case letter is said as its capital, as in "12A".
    StringPairs lower_letters;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        lower_letters.emplace_back(std::string(1, letter), std::string(1, static_cast<char>(letter - 'a' + 'A')));
    }
    return unite({concat({string_map(places), digit_reader(tables), insert(" "), upper_letter()}),
                  concat({string_map(places), unite({digit_reader(tables), code_digits(tables, 2, false)}), insert(" "),
                          string_map(lower_letters)})});
}

// "Room 304", "Suite 410", "Unit 215": a room, suite or flat number of
// three digits is said as its first digit and then the last two as a
// number ("four ten"), a zero in the middle as "oh" ("three oh four").
// Round hundreds and other numbers after these words read as numbers.
Fst room_number(const NumberTables& tables) {
    StringPairs rooms;
    for (const auto& [written, said] : tn::en::room_words::ROOM_WORDS) {
        rooms.emplace_back(std::string(written) + " ", std::string(said) + " ");
    }
    StringPairs nonzero_pairs;
    for (int value = 1; value <= 9; ++value) nonzero_pairs.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst nonzero = string_map(nonzero_pairs);
    StringPairs last_two;
    for (int value = 10; value <= 99; ++value) last_two.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst rest = unite({concat({cross("0", " oh "), nonzero}), concat({insert(" "), string_map(last_two)})});
    return concat({string_map(rooms), nonzero, rest});
}

// "Flight AA 1234", "Train 4521", "Order 58213": after the word that names
// them, an airline's letters are said one by one and four digits or more
// digit by digit.
Fst travel_code(const NumberTables& tables) {
    const Fst carrier = string_map({{"Flight ", "Flight "}, {"flight ", "flight "}});
    const Fst numbered = string_map({{"Flight ", "Flight "}, {"flight ", "flight "}, {"Train ", "Train "}, {"train ", "train "},
                                     {"Order ", "Order "}, {"order ", "order "}, {"Account ", "Account "},
                                     {"account ", "account "}, {"Booking ", "Booking "}, {"booking ", "booking "},
                                     {"Ticket ", "Ticket "}, {"ticket ", "ticket "}});
    const Fst airline = concat({upper_letter(), insert(" "), byte_class([](int b) { return is_upper_letter(b) || is_ascii_digit(b); })});
    // "flight EZY8461": three capitals glued to the number.
    const Fst three_capitals = concat({upper_letter(), insert(" "), upper_letter(), insert(" "), upper_letter(), insert(" ")});
    return unite({concat({carrier, airline, accept(" "), spelled_run(tables, 1)}), concat({numbered, spelled_run(tables, 4)}),
                  concat({carrier, three_capitals, spelled_run(tables, 1)})});
}

// "Your code is 482 913", "PIN: 4821": the digits of a code one by one, in
// the groups they are written in.
Fst spoken_code(const NumberTables& tables) {
    const Fst word = string_map({{"code", "code"}, {"Code", "Code"}, {"PIN", "PIN"}, {"pin", "pin"}, {"OTP", "O T P"}, {"ID", "ID"}});
    const Fst joiner = unite({accept(" is "), accept(": "), accept(" ")});
    const Fst group = spelled_run(tables, 2);
    // "IBAN DE89 3704 0044": every letter and digit on its own.
    const Fst character = unite({upper_letter(), digit_reader(tables)});
    const Fst mixed_group = concat({character, star(concat({insert(" "), character}))});
    const Fst iban = concat({cross("IBAN", "I B A N"), unite({accept(" "), accept(": ")}), mixed_group,
                             star(concat({accept(" "), mixed_group}))});
    return unite({concat({word, joiner, group, star(concat({accept(" "), group}))}), iban});
}

// "INV-2024-0042", "AB-1234", "I-95", "W-2": up to three capitals said one
// by one, or a longer word kept ("COVID-19"), then parts of capitals or
// digits after hyphens, said without the hyphens.
Fst hyphenated_code(const NumberTables& tables) {
    const Fst capitals = concat({upper_letter(), optional(concat({insert(" "), upper_letter()})),
                                 optional(concat({insert(" "), upper_letter()}))});
    const Fst letter = byte_class(is_letter);
    const Fst word = concat({letter, letter, letter, plus(letter)});
    const Fst part = unite({spelled_capitals(), code_digits(tables, 2, true)});
    return concat({unite({capitals, word}), plus(concat({cross("-", " "), part}))});
}

// Capitals and digits said one by one: "XK7P2Q" X K seven P two Q.
Fst spelled_characters(const NumberTables& tables) {
    const Fst character = unite({upper_letter(), digit_reader(tables)});
    return concat({character, star(concat({insert(" "), character}))});
}

// "XK7P2Q", "1Z999AA10123456784", "AB12CD": capitals and digits that change
// from one to the other twice or more are a code (a booking reference, a
// tracking number), every character said on its own.
Fst mixed_code(const NumberTables& tables) {
    const Fst letters = spelled_capitals();
    const Fst digits = concat({digit_reader(tables), star(concat({insert(" "), digit_reader(tables)}))});
    const Fst space = insert(" ");
    const Fst rest = optional(concat({space, spelled_characters(tables)}));
    return unite({concat({letters, space, digits, space, letters, rest}), concat({digits, space, letters, space, digits, rest})});
}

// "AB12 CDE": a British number plate, every character on its own.
Fst number_plate(const NumberTables& tables) {
    const Fst letter = upper_letter();
    const Fst d = digit_reader(tables);
    const Fst space = insert(" ");
    return concat({letter, space, letter, space, d, space, d, accept(" "), letter, space, letter, space, letter});
}

// After the word that names it ("tracking number", "booking ref", "card
// ending in"), a code of four digits or more, or of capitals and digits, is
// said character by character.
Fst cued_code(const NumberTables& tables) {
    StringPairs cues;
    for (const std::string word : {"tracking", "reference", "ref", "confirmation", "customer", "policy", "member", "card",
                                   "order", "account", "booking", "invoice", "membership", "parcel", "serial", "ticket"}) {
        cues.emplace_back(word, word);
        cues.emplace_back(capitalised_words(word), capitalised_words(word));
    }
    // "Ref: 12345678", "Customer number: 9876543210".
    const Fst colon_space = concat({optional(accept(":")), accept(" ")});
    // "ext. 4421": an extension.
    cues.insert(cues.end(), {{"ext.", "extension"}, {"Ext.", "extension"}, {"ext", "extension"}, {"extension", "extension"}});
    const Fst cue = concat({string_map(cues), colon_space});
    const Fst then_word = concat({string_map({{"number", "number"}, {"no.", "number"}, {"No.", "number"}, {"code", "code"},
                                              {"ID", "ID"}, {"is", "is"}, {"reference", "reference"}, {"ref", "ref"},
                                              {"#", "number"}, {"was", "was"}}),
                                  colon_space});
    const Fst then = concat({optional(then_word), optional(then_word)});
    const Fst ending = string_map({{"ending ", "ending "}, {"ending in ", "ending in "}, {"ends in ", "ends in "}});
    const Fst with_digit = concat({optional(concat({spelled_characters(tables), insert(" ")})), digit_reader(tables),
                                   optional(concat({insert(" "), spelled_characters(tables)}))});
    const Fst with_letter = concat({optional(concat({spelled_characters(tables), insert(" ")})), upper_letter(),
                                    optional(concat({insert(" "), spelled_characters(tables)}))});
    // Both a letter and a digit, or four digits and more.
    const Fst letter_and_digit = unite({concat({with_letter, insert(" "), with_digit}), concat({with_digit, insert(" "), with_letter})});
    // "405-1234567-1234567", "QX4-77B2": parts joined by hyphens, said
    // "dash"; after a prefix of capitals ("INV-20431") the hyphen is silent.
    const Fst dashed = star(concat({cross("-", " dash "), spelled_characters(tables)}));
    const Fst parts = unite({concat({spelled_capitals(), cross("-", " "), spelled_characters(tables), dashed}),
                             concat({with_digit, cross("-", " dash "), spelled_characters(tables), dashed})});
    const Fst code = unite({spelled_run(tables, 4), letter_and_digit, parts});
    return unite({concat({cue, then, code}), concat({ending, spelled_run(tables, 4)})});
}

// "#12", "No. 4471", "#A7731-B": a number or a code after the number sign.
Fst numbered(const NumberTables& tables) {
    const Fst sign = unite({cross("#", "number "), cross("No. ", "number "), cross("No.", "number "),
                            cross("no. ", "number "), cross("Nos. ", "numbers ")});
    // "No. 2024-0117": digit groups of an invoice or order number, the
    // hyphen said as "dash".
    const Fst digit_groups = concat({spelled_run(tables, 1), plus(concat({cross("-", " dash "), spelled_run(tables, 1)}))});
    return concat({sign, unite({code_digits(tables, 3, true), digit_groups, letter_digit_code(tables), hyphenated_code(tables)})});
}

// US states before a ZIP code: "IL 62704" Illinois six two seven oh four.
const StringPairs& english_states() {
    static const StringPairs states = {
        {"AL", "Alabama"},       {"AK", "Alaska"},        {"AZ", "Arizona"},        {"AR", "Arkansas"},
        {"CA", "California"},    {"CO", "Colorado"},      {"CT", "Connecticut"},    {"DE", "Delaware"},
        {"DC", "D C"},           {"FL", "Florida"},       {"GA", "Georgia"},        {"HI", "Hawaii"},
        {"ID", "Idaho"},         {"IL", "Illinois"},      {"IN", "Indiana"},        {"IA", "Iowa"},
        {"KS", "Kansas"},        {"KY", "Kentucky"},      {"LA", "Louisiana"},      {"ME", "Maine"},
        {"MD", "Maryland"},      {"MA", "Massachusetts"}, {"MI", "Michigan"},       {"MN", "Minnesota"},
        {"MS", "Mississippi"},   {"MO", "Missouri"},      {"MT", "Montana"},        {"NE", "Nebraska"},
        {"NV", "Nevada"},        {"NH", "New Hampshire"}, {"NJ", "New Jersey"},     {"NM", "New Mexico"},
        {"NY", "New York"},      {"NC", "North Carolina"}, {"ND", "North Dakota"},  {"OH", "Ohio"},
        {"OK", "Oklahoma"},      {"OR", "Oregon"},        {"PA", "Pennsylvania"},   {"RI", "Rhode Island"},
        {"SC", "South Carolina"}, {"SD", "South Dakota"}, {"TN", "Tennessee"},      {"TX", "Texas"},
        {"UT", "Utah"},          {"VT", "Vermont"},       {"VA", "Virginia"},       {"WA", "Washington"},
        {"WV", "West Virginia"}, {"WI", "Wisconsin"},     {"WY", "Wyoming"},
    };
    return states;
}

Fst state_and_zip(const NumberTables& tables) {
    std::vector<Fst> zip{digit_reader(tables)};
    for (int i = 1; i < 5; ++i) zip.push_back(concat({insert(" "), digit_reader(tables)}));
    zip.push_back(optional(concat({cross("-", " "), spelled_run(tables, 4)})));
    return concat({string_map(english_states()), accept(" "), concat(std::move(zip))});
}

// "SW1A 2AA", "M1 1AE": a British postcode, every letter and digit on its own.
Fst british_postcode(const NumberTables& tables) {
    const Fst letter = upper_letter();
    const Fst d = digit_reader(tables);
    const Fst space = insert(" ");
    const Fst area = concat({letter, optional(concat({space, letter}))});
    const Fst district = concat({d, optional(concat({space, unite({letter, d})}))});
    return concat({area, space, district, accept(" "), d, space, letter, space, letter});
}

// Time zones after a clock time are said letter by letter.
Fst time_zone() {
    StringPairs zones;
    for (const std::string zone : {"GMT", "UTC", "BST", "CET", "CEST", "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST",
                                   "PDT", "AEST", "IST", "HST", "AKST", "ET", "PT"}) {
        std::string spoken;
        for (char c : zone) spoken += (spoken.empty() ? "" : " ") + std::string(1, c);
        zones.emplace_back(zone, spoken);
    }
    return string_map(zones);
}

const StringPairs& english_weekdays() {
    static const StringPairs days = {
        {"Mon", "Monday"},   {"Tue", "Tuesday"},   {"Tues", "Tuesday"}, {"Wed", "Wednesday"}, {"Thu", "Thursday"},
        {"Thur", "Thursday"}, {"Thurs", "Thursday"}, {"Fri", "Friday"},  {"Sat", "Saturday"},  {"Sun", "Sunday"},
        {"Monday", "Monday"}, {"Tuesday", "Tuesday"}, {"Wednesday", "Wednesday"}, {"Thursday", "Thursday"},
        {"Friday", "Friday"}, {"Saturday", "Saturday"}, {"Sunday", "Sunday"},
    };
    return days;
}

Fst weekday_writer() { return concat({string_map(english_weekdays()), optional(remove("."))}); }

// "Mon–Fri", "Tue-Sun", "Mon. - Fri", "M-F": from one day to another. A point after
// the second day is left to the sentence.
Fst weekday_range() {
    const Fst dash = unite({range_dash(), spaced_dash()});
    // "Mon.–Fri., 8–6": before a comma the point is the day's.
    return unite({concat({weekday_writer(), dash, insert(" to "), string_map(english_weekdays()), optional(cross(".,", ","))}),
                  concat({cross("M", "Monday"), dash, insert(" to "), cross("F", "Friday")})});
}

// "Tue, Jun 4 – Thu, Jun 6", "Mon 3 June - Wed 5 June": from one day of
// the week with its date to another, the dash read as "to".
std::string year_words(const NumberTables& tables, int year);

Fst dated_day_range(const NumberTables& tables, SentenceStop stop) {
    StringPairs days;
    for (int value = 1; value <= 31; ++value) {
        const std::string words = english_ordinal_words(tables, value);
        const std::string number = std::to_string(value);
        const int last = value % 10;
        const bool teen = value >= 11 && value <= 13;
        days.emplace_back(number, words);
        days.emplace_back(number + (teen ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th"), words);
        if (value < 10) days.emplace_back("0" + number, words);
    }
    const Fst day = string_map(days);
    const Fst weekday = concat({weekday_writer(), optional(accept(","))});
    const Fst month_first = concat({weekday, accept(" "), month_writer(), accept(" "), day});
    const auto day_first = [&](const Fst& month) {
        return concat({weekday, accept(" "), insert("the "), day, cross(" ", " of "), month});
    };
    const Fst dash = concat({unite({range_dash(), spaced_dash()}), insert(" to ")});
    const Fst last_month = month_ending_a_date(stop);
    // "4–6 June": days of one month, the month named once.
    const Fst days_of_month = concat({insert("the "), day, dash, insert("the "), day, cross(" ", " of "), last_month});
    const auto bare_day_first = [&](const Fst& month) { return concat({insert("the "), day, cross(" ", " of "), month}); };
    if (stop != SentenceStop::inside) {
        return unite({concat({day_first(month_writer()), dash, day_first(last_month)}), days_of_month,
                      concat({bare_day_first(month_writer()), dash, bare_day_first(last_month)})});
    }
    // "6 Jan – 28 Mar 2025", "Jun 4, 2024 – Jul 6, 2024": dates without
    // their weekdays, each perhaps with its year.
    StringPairs years;
    for (int value = 1900; value <= 2099; ++value) years.emplace_back(std::to_string(value), year_words(tables, value));
    const Fst year = optional(concat({optional(accept(",")), accept(" "), string_map(years)}));
    const Fst plain_day_first = concat({bare_day_first(month_writer()), year});
    const Fst plain_month_first = concat({month_writer(), accept(" "), day, year});
    return unite({concat({month_first, year, dash, month_first, year}),
                  concat({day_first(month_writer()), year, dash, day_first(month_writer()), year}), days_of_month,
                  concat({plain_day_first, dash, plain_day_first}), concat({plain_month_first, dash, plain_month_first})});
}

// "Leeds drew 1-1", "a 2-2 draw": a drawn score is said "one all".
Fst drawn_score(const NumberTables& tables) {
    StringPairs scores;
    for (int goals = 0; goals <= 20; ++goals) {
        const std::string written = std::to_string(goals);
        scores.emplace_back(written + "-" + written, (goals == 0 ? std::string("nil") : cardinal_words(tables, goals)) + " all");
        scores.emplace_back(written + "\xE2\x80\x93" + written, (goals == 0 ? std::string("nil") : cardinal_words(tables, goals)) + " all");
    }
    const Fst score = string_map(scores);
    const Fst before = concat({any_of({"drew", "draw", "drawn", "tied", "level at", "Drew", "Tied"}), accept(" "), score});
    const Fst after = concat({score, accept(" "), any_of({"draw", "draws", "tie"})});
    return unite({before, after});
}

// "beat Boston 112:104", "won the handball final 31:29", "the score was
// 14:12": after a result's word, and up to three words after it, two numbers
// parted by a colon are a score ("thirty one to twenty nine", "four nil"),
// though minutes and seconds are written alike. The words between are any
// but those that lead a clock time or a time taken ("won at 7:30", "won the
// race in 24:37").
Fst score_after_result(const NumberTables& tables) {
    StringPairs above_nil;
    for (int goals = 1; goals <= 199; ++goals) above_nil.emplace_back(std::to_string(goals), cardinal_words(tables, goals));
    const Fst side = unite({cross("0", "nil"), string_map(above_nil)});
    const Fst score = unite({concat({side, cross(":", " to "), string_map(above_nil)}), concat({side, cross(":0", " nil")})});
    const Fst result = any_of({"won", "win", "wins", "beat", "beats", "lost", "lose", "loses", "defeated", "drew", "tied", "score",
                               "finished", "ended", "victory", "defeat", "Won", "Beat", "Lost", "Score"});
    const Fst word = but_not(plus(byte_class(is_letter)), any_of({"at", "by", "until", "from", "to", "in", "after", "for", "time", "race", "lap"}));
    const Fst between = concat({accept(" "), word});
    return concat({result, optional(concat({between, optional(concat({between, optional(between)}))})), accept(" "), score});
}

// "1st 4lb", "12 st 3 lbs": a body weight in stones and pounds.
Fst stones_and_pounds(const NumberTables& tables) {
    StringPairs stones;
    for (int value = 1; value <= 40; ++value) stones.emplace_back(std::to_string(value), cardinal_words(tables, value) + " stone");
    StringPairs pounds;
    for (int value = 0; value <= 13; ++value) {
        pounds.emplace_back(std::to_string(value), cardinal_words(tables, value) + (value == 1 ? " pound" : " pounds"));
    }
    const Fst space = optional(remove(" "));
    return concat({string_map(stones), space, remove("st"), accept(" "), string_map(pounds), space, remove_any({"lb", "lbs"})});
}

// The first number of a blood pressure as nurses say it: 128 "one twenty
// eight", 105 "one oh five", 90 "ninety".
std::string pressure_words(const NumberTables& tables, int value) {
    if (value < 100 || value % 100 == 0) return cardinal_words(tables, value);
    const int rest = value % 100;
    return cardinal_words(tables, value / 100) + " " + (rest < 10 ? "oh " : "") + cardinal_words(tables, rest);
}

// "Blood pressure 128/82", "BP: 140/90": the two pressures, "over" between.
Fst blood_pressure(const NumberTables& tables) {
    StringPairs upper;
    StringPairs lower;
    for (int value = 60; value <= 260; ++value) upper.emplace_back(std::to_string(value), pressure_words(tables, value));
    for (int value = 30; value <= 160; ++value) lower.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst cue = any_of({"pressure ", "pressure: ", "pressure of ", "pressure is ", "pressure was ", "BP ", "BP: ", "BP of ",
                            "BP is ", "BP was "});
    return concat({cue, string_map(upper), cross("/", " over "), string_map(lower)});
}

// "3:42:17", "1:05:00": hours, minutes and seconds of a time taken, each
// named; a part that is zero is left out.
Fst hours_minutes_seconds(const NumberTables& tables) {
    const auto counted = [&](int value, const char* one, const char* many) {
        return value == 0 ? std::string() : cardinal_words(tables, value) + " " + (value == 1 ? one : many) + " ";
    };
    StringPairs hours;
    for (int value = 0; value <= 23; ++value) {
        hours.emplace_back(std::to_string(value), counted(value, "hour", "hours"));
        if (value < 10) hours.emplace_back("0" + std::to_string(value), counted(value, "hour", "hours"));
    }
    StringPairs minutes;
    StringPairs seconds;
    for (int value = 0; value <= 59; ++value) {
        const std::string written = padded(static_cast<std::uint64_t>(value), 2);
        minutes.emplace_back(written, counted(value, "minute", "minutes"));
        seconds.emplace_back(written, counted(value, "second", "seconds"));
    }
    return concat({string_map(hours), remove(":"), string_map(minutes), remove(":"), string_map(seconds)});
}

// A time taken, as a race's or a lap's: "in 24:37" as "in twenty four
// minutes thirty seven seconds", "a time of 2:08:44", "47:12" (no hour
// is 47), "58:09 min" and "4:12:30 h" (the unit not said again; two parts
// before "h" are hours and minutes). A clock time after "at" stays one.
Fst time_taken(const NumberTables& tables) {
    // Each part read on its own, counted ("forty one minutes "); a part of
    // zero is left out.
    const auto part = [&](int first, int last, bool two_digits, const char* one, const char* many) {
        StringPairs pairs;
        for (int value = first; value <= last; ++value) {
            const std::string said = value == 0 ? "" : cardinal_words(tables, value) + " " + (value == 1 ? one : many) + " ";
            pairs.emplace_back(two_digits ? padded(static_cast<std::uint64_t>(value), 2) : std::to_string(value), said);
            if (!two_digits && value < 10) pairs.emplace_back("0" + std::to_string(value), said);
        }
        return string_map(pairs);
    };
    const Fst hours = part(1, 99, false, "hour", "hours");
    const Fst minutes = part(0, 59, true, "minute", "minutes");
    const Fst seconds = part(0, 59, true, "second", "seconds");
    // m:ss, never both parts zero: "0:45" is forty five seconds.
    const Fst minutes_seconds = unite({concat({part(1, 59, false, "minute", "minutes"), remove(":"), seconds}),
                                       concat({remove_any({"0:", "00:"}), part(1, 59, true, "second", "seconds")})});
    const Fst hours_minutes = concat({hours, remove(":"), minutes});
    const Fst hms = concat({hours, remove(":"), minutes, remove(":"), seconds});
    const Fst cue = any_of({"in ", "In ", "time of ", "Time of "});
    const Fst minute_unit = concat({optional(remove(" ")), remove_any({"min", "mins", "minute", "minutes", "sec", "secs",
                                                                       "second", "seconds", "s"})});
    const Fst hour_unit = concat({optional(remove(" ")), remove_any({"h", "hr", "hrs", "hour", "hours"})});
    const Fst no_hour = concat({part(24, 59, false, "minute", "minutes"), remove(":"), seconds});
    // "1:23.4", "1:04:37.8": seconds with a fraction, which no clock writes,
    // make a time taken wherever it stands ("thirty one point seven seconds").
    StringPairs whole_seconds;
    for (int value = 0; value <= 59; ++value) {
        whole_seconds.emplace_back(padded(static_cast<std::uint64_t>(value), 2), cardinal_words(tables, value) + " point");
    }
    StringPairs digits;
    for (int value = 0; value <= 9; ++value) digits.emplace_back(std::to_string(value), " " + cardinal_words(tables, value));
    const Fst fractional_seconds = concat({string_map(whole_seconds), remove("."), string_map(digits), optional(string_map(digits)),
                                           optional(string_map(digits)), insert(" seconds ")});
    const Fst to_fractions = unite({concat({part(1, 59, false, "minute", "minutes"), remove(":"), fractional_seconds}),
                                    concat({remove_any({"0:", "00:"}), fractional_seconds}),
                                    concat({hours, remove(":"), minutes, remove(":"), fractional_seconds})});
    return unite({concat({cue, unite({minutes_seconds, hms})}), concat({optional(cue), minutes_seconds, minute_unit}),
                  concat({optional(cue), to_fractions, optional(unite({minute_unit, hour_unit}))}),
                  concat({optional(cue), hms, unite({minute_unit, hour_unit})}), concat({optional(cue), hours_minutes, hour_unit}),
                  no_hour});
}

// "under-18s", "over-65s": the age groups, the number said as a plural.
Fst age_group(const NumberTables& tables) {
    StringPairs ages;
    for (int value = 1; value <= 99; ++value) ages.emplace_back(std::to_string(value) + "s", pluralised(cardinal_words(tables, value)));
    return concat({any_of({"under-", "over-", "Under-", "Over-"}), string_map(ages)});
}

// "24.5p", "142.9p": a price in pence with tenths.
Fst decimal_pence_class() {
    const Fst whole = unite({digit(), concat({nonzero_digit(), digit()}), concat({nonzero_digit(), digit(), digit()})});
    return class_writer("measure", {field_writer("integer_part", whole), remove("."), field_writer("fractional_part", plus(digit())),
                                    remove("p"), field_writer("units", insert("pence"))});
}

// "per kWh", "per sq ft": a unit after "per" is named, singular.
Fst per_unit() {
    StringPairs units;
    for (const auto& unit : english_units()) {
        const std::string written = unit.written;
        if (written.size() > 1 && written != "mo" && written != "in") units.emplace_back(written, unit.singular);
    }
    return concat({any_of({"per ", "Per "}), string_map(units)});
}

// Retirement plans named after their section of the tax code.
Fst retirement_plan() {
    return string_map({{"401(k)", "four oh one k"}, {"401k", "four oh one k"}, {"403(b)", "four oh three b"},
                       {"457(b)", "four five seven b"}});
}

// "moved in '95", "the class of '08": a year by its last two digits.
Fst short_year(const NumberTables& tables) {
    StringPairs years;
    for (int value = 0; value <= 99; ++value) {
        years.emplace_back("'" + padded(static_cast<std::uint64_t>(value), 2),
                           value < 10 ? "oh " + cardinal_words(tables, value) : cardinal_words(tables, value));
    }
    return string_map(years);
}

// "between 1-2pm", "between 5-10 people": after "between" the dash of a
// range is said "and".
Fst between_range(const NumberTables& tables, SentenceStop stop) {
    // Hours and everyday counts; a table of every number below a thousand
    // would more than double the grammar.
    StringPairs numbers;
    for (int value = 0; value <= 100; ++value) numbers.emplace_back(std::to_string(value), cardinal_words(tables, value));
    const Fst number = string_map(numbers);
    const Fst dash = unite({cross("-", " and "), cross("\xE2\x80\x93", " and ")});
    const Fst meridiem = concat({spaces(), insert(" "), meridiem_writer(stop)});
    if (stop != SentenceStop::inside) return concat({any_of({"between ", "Between "}), number, dash, number, meridiem});
    return concat({any_of({"between ", "Between "}), number, dash, number, optional(meridiem)});
}

// "expiry 09/27", "Exp 12/26": a card's month and year.
Fst card_expiry(const NumberTables& tables) {
    StringPairs months;
    for (int m = 1; m <= 12; ++m) months.emplace_back(padded(static_cast<std::uint64_t>(m), 2), english_months()[static_cast<std::size_t>(m - 1)].name);
    StringPairs years;
    for (int value = 0; value <= 99; ++value) {
        years.emplace_back(padded(static_cast<std::uint64_t>(value), 2),
                           "twenty " + (value < 10 ? "oh " + cardinal_words(tables, value) : cardinal_words(tables, value)));
    }
    const Fst cue = concat({any_of({"expiry", "Expiry", "expires", "Expires", "exp", "Exp", "exp.", "Exp.", "expiry date",
                                    "Expiry date", "valid thru", "valid until", "Valid thru", "Valid until"}),
                            optional(accept(":")), accept(" ")});
    return concat({cue, string_map(months), cross("/", " "), string_map(years)});
}

// "half-time", "check-in": one word, so its hyphen keeps its place when a
// range elsewhere in the line drops another hyphen.
Fst hyphenated_word() {
    const Fst letters = plus(byte_class(is_letter));
    return concat({letters, plus(concat({accept("-"), letters}))});
}

// "I'm", "don't", "Mary's": one word, so that its apostrophe keeps its place
// when a height (5'7") elsewhere in the line reads another.
Fst contracted_word() {
    const Fst letters = plus(byte_class(is_letter));
    return concat({letters, accept("'"), letters});
}

// Short forms of notes and lists: "w/ cheese", "w/o ice", "e.g. a pen".
Fst note_short_form() {
    return string_map({{"w/", "with"}, {"w/o", "without"}, {"W/", "With"}, {"W/O", "Without"}, {"e.g.", "for example"},
                       {"i.e.", "that is"}, {"vs.", "versus"}, {"c/o", "care of"}, {"a/c", "account"}, {"b/c", "because"},
                       {"p.a.", "per annum"}, {"y/y", "year on year"}});
}

// Recipe spoons after a fraction ("3/4 tsp salt").
Fst spoon_word() { return string_map({{"tsp", "teaspoon"}, {"tbsp", "tablespoon"}, {"Tbsp", "tablespoon"}}); }

// Letters and digits of a web or e-mail address: letters as written, each
// digit by its word ("user123" user one two three).
Fst address_part(const NumberTables& tables) {
    const Fst letters = plus(byte_class(is_letter));
    const Fst digits = concat({digit_reader(tables), star(concat({insert(" "), digit_reader(tables)}))});
    const Fst from_letters = concat({letters, star(concat({insert(" "), digits, insert(" "), letters})),
                                     optional(concat({insert(" "), digits}))});
    const Fst from_digits = concat({digits, star(concat({insert(" "), letters, insert(" "), digits})),
                                    optional(concat({insert(" "), letters}))});
    return unite({from_letters, from_digits});
}

// "jane.doe@example.com", "www.cityparks.org", "https://example.com/menu":
// read with dot, at, slash, dash and underscore. An address without www or a
// scheme needs a known ending, so "end.The" stays two words.
Fst electronic_address(const NumberTables& tables) {
    const Fst part = address_part(tables);
    const Fst dot = cross(".", " dot ");
    const Fst joiner = unite({dot, cross("-", " dash "), cross("_", " underscore ")});
    const Fst local = concat({part, star(concat({unite({joiner, cross("+", " plus ")}), part}))});
    const Fst host = concat({part, star(concat({unite({dot, cross("-", " dash ")}), part}))});
    // A country's ending ("co.uk", ".de") is said letter by letter.
    StringPairs countries;
    for (const std::string code : {"de", "fr", "it", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se", "no", "fi",
                                   "dk", "pl", "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro",
                                   "tr", "za", "nz", "sg", "hk"}) {
        countries.emplace_back(code, std::string(1, static_cast<char>(code[0] - 'a' + 'A')) + " " +
                                         std::string(1, static_cast<char>(code[1] - 'a' + 'A')));
    }
    const Fst country = string_map(countries);
    const Fst last_label = unite({country, costing(plus(byte_class(is_letter)), 0.01f)});
    const Fst email = concat({local, cross("@", " at "), host, dot, last_label});
    const Fst ending = unite({country, any_of({"com", "org", "net", "edu", "gov", "io", "co", "info", "biz", "app", "dev", "me",
                                               "tv", "ly", "ai", "eu"})});
    const Fst scheme = unite({cross("https://", "h t t p s colon slash slash "), cross("http://", "h t t p colon slash slash ")});
    const Fst www = unite({cross("www.", "w w w dot "), cross("WWW.", "w w w dot ")});
    const Fst path = concat({star(concat({cross("/", " slash "), local})), optional(cross("/", " slash"))});
    // After a scheme, "www." is read as w w w rather than as a word of the
    // host: the reading without it costs a little more.
    const Fst rest = concat({host, dot, last_label, path});
    const Fst with_prefix = unite({concat({scheme, www, rest}), costing(concat({scheme, rest}), 0.01f), concat({www, rest})});
    // Dearer than the same address read with its "www." or scheme.
    const Fst bare = costing(concat({host, dot, ending, path}), 0.02f);
    return unite({email, with_prefix, bare});
}

// ½, ¼, ¾ and the thirds and eighths: alone and after a whole number.
struct FractionSign {
    const char* written;
    const char* alone;
    const char* after_number;
};

const FractionSign english_fraction_signs[] = {
    {"\xC2\xBD", "one half", "a half"},          {"\xC2\xBC", "one quarter", "a quarter"},
    {"\xC2\xBE", "three quarters", "three quarters"}, {"\xE2\x85\x93", "one third", "a third"},
    {"\xE2\x85\x94", "two thirds", "two thirds"},  {"\xE2\x85\x9B", "one eighth", "an eighth"},
    {"\xE2\x85\x9C", "three eighths", "three eighths"},
};

Fst fraction_sign_alone() {
    StringPairs pairs;
    for (const auto& sign : english_fraction_signs) pairs.emplace_back(sign.written, sign.alone);
    return string_map(pairs);
}

Fst mixed_fraction_sign_class() {
    StringPairs pairs;
    for (const auto& sign : english_fraction_signs) pairs.emplace_back(sign.written, sign.after_number);
    const Fst whole = field_writer("whole", unite({digit(), concat({nonzero_digit(), digit()})}));
    return class_writer("fraction", {whole, optional(remove(" ")), field_writer("sign", string_map(pairs)), optional(unit_writer(false))});
}

// "1.5M", "3.4bn", "20M": a number with a scale letter.
Fst scaled_number_class() {
    const Fst integer = field_writer("integer", any_integer());
    const Fst decimal = concat({field_writer("integer_part", any_integer()), remove("."), field_writer("fractional_part", plus(digit()))});
    const Fst whole_scale = string_map({{"M", "units: \"million\" "}, {"bn", "units: \"billion\" "}, {"k", "units: \"k\" "},
                                        {"K", "units: \"K\" "}});
    const Fst decimal_scale = string_map({{"M", "units: \"million\" "}, {"bn", "units: \"billion\" "}, {"B", "units: \"billion\" "}});
    return unite({class_writer("measure", {integer, whole_scale}), class_writer("measure", {decimal, decimal_scale})});
}

// "4.5/5", "9.5/10": a rating with a decimal point is out of its scale;
// "87/100" a score out of a hundred.
Fst rating_class() {
    const Fst decimal = class_writer("measure", {field_writer("integer_part", any_integer()), remove("."), field_writer("fractional_part", plus(digit())),
                                                 string_map({{"/5", "units: \"out of five\" "}, {"/10", "units: \"out of ten\" "}})});
    const Fst score = class_writer("measure", {field_writer("integer", concat({nonzero_digit(), digit()})),
                                               string_map({{"/100", "units: \"out of one hundred\" "}})});
    return unite({decimal, score});
}

// "1h 30m", "2h", "1 hr 15 min": hours, and minutes after them.
Fst duration_class() {
    const Fst count = unite({digit(), concat({nonzero_digit(), digit()})});
    const Fst hours = unite({concat({field_writer("hours", accept("1")), spaces(), remove_any({"h", "hr"}), field_writer("hour_units", insert("hour"))}),
                             concat({field_writer("hours", count), spaces(), remove_any({"h", "hr", "hrs"}), field_writer("hour_units", insert("hours"))})});
    const Fst minutes = unite({concat({field_writer("minutes", accept("1")), spaces(), remove_any({"m", "min"}),
                                       field_writer("minute_units", insert("minute"))}),
                               concat({field_writer("minutes", concat({digit_range('1', '5'), digit()})), spaces(),
                                       remove_any({"m", "min", "mins"}), field_writer("minute_units", insert("minutes"))}),
                               concat({field_writer("minutes", digit_range('2', '9')), spaces(), remove_any({"m", "min", "mins"}),
                                       field_writer("minute_units", insert("minutes"))})});
    const Fst glued_hours = unite({concat({field_writer("hours", accept("1")), remove("h"), field_writer("hour_units", insert("hour"))}),
                                   concat({field_writer("hours", count), remove("h"), field_writer("hour_units", insert("hours"))})});
    return class_writer("duration", {unite({concat({hours, one_space(), minutes}), glued_hours})});
}

// "5 ft 10 in", "5 ft. 10 in.": feet and inches said in full.
Fst feet_inches_words_class() {
    const Fst point = optional(remove("."));
    const Fst feet = unite({concat({field_writer("integer", accept("1")), field_writer("units", insert("foot"))}),
                            concat({field_writer("integer", unite({digit_range('2', '9'), concat({nonzero_digit(), digit()})})),
                                    field_writer("units", insert("feet"))})});
    const Fst inches = unite({concat({field_writer("inches", accept("1")), field_writer("inch_units", insert("inch"))}),
                              concat({field_writer("inches", unite({digit_range('2', '9'), concat({accept("1"), digit_range('0', '1')})})),
                                      field_writer("inch_units", insert("inches"))})});
    return class_writer("measure", {feet, spaces(), remove("ft"), point, one_space(), inches, spaces(), remove("in"), point});
}

// Units that are also written with a point ("6 ft. tall", "27 in.,").
const Unit english_dotted_units[] = {
    {"in", "inch", "inches"},       {"ft", "foot", "feet"},         {"oz", "ounce", "ounces"},
    {"lb", "pound", "pounds"},      {"lbs", "pound", "pounds"},     {"yd", "yard", "yards"},
    {"mi", "mile", "miles"},        {"min", "minute", "minutes"},   {"mins", "minute", "minutes"},
    {"hr", "hour", "hours"},        {"hrs", "hour", "hours"},       {"sec", "second", "seconds"},
    {"secs", "second", "seconds"},  {"tsp", "teaspoon", "teaspoons"}, {"tbsp", "tablespoon", "tablespoons"},
    {"gal", "gallon", "gallons"},   {"pt", "pint", "pints"},        {"qt", "quart", "quarts"},
};

Fst dotted_unit_writer(bool singular) {
    StringPairs pairs;
    for (const auto& unit : english_dotted_units) {
        pairs.emplace_back(std::string(unit.written) + ".", std::string("units: \"") + (singular ? unit.singular : unit.plural) + "\" ");
    }
    return concat({spaces(), string_map(pairs)});
}

// A unit written with its point: the point is the abbreviation's before a
// lower-case word or a comma, which the token keeps to read after the
// measure; before anything else it may end the sentence and stays a mark.
// "12in" glued to its number is inches too ("5 in the box" is not).
Fst dotted_unit_class() {
    const Fst then = unite({concat({one_space(), field_writer("then", lower_word())}), field_writer("then", accept(","))});
    const Fst number_one = concat({english_negative_writer(), field_writer("integer", accept("1"))});
    const Fst number_many = unite({concat({english_negative_writer(), field_writer("integer", integer_not_one())}),
                                   concat({english_negative_writer(), field_writer("integer_part", any_integer()), remove("."),
                                           field_writer("fractional_part", plus(digit()))})});
    const Fst glued_inches = string_map({{"in", "units: \"inches\" "}});
    return unite({class_writer("measure", {number_one, dotted_unit_writer(true), then}),
                  class_writer("measure", {number_many, dotted_unit_writer(false), then}),
                  class_writer("measure", {number_one, string_map({{"in", "units: \"inch\" "}})}),
                  class_writer("measure", {number_many, glued_inches})});
}

// "2560x1440", "4 x 4", "4.5 m x 3.2 m", "10 x 12 ft": dimensions, read with
// "by"; a length unit may follow either number. "3 x 500 ml" is a count.
Fst dimension_class() {
    const Fst number = concat({range_integer(true), optional(concat({accept("."), plus(digit())}))});
    const auto length = [](const std::string& key) {
        const StringPairs letters = {{"m", "meters"}};
        const StringPairs others = {{"mm", "millimeters"}, {"cm", "centimeters"}, {"km", "kilometers"}, {"ft", "feet"},
                                    {"in", "inches"}, {"yd", "yards"}, {"\"", "inches"}, {"'", "feet"}};
        const auto field = [&](const StringPairs& pairs) {
            StringPairs fields;
            for (const auto& [written, spoken] : pairs) fields.emplace_back(written, key + ": \"" + spoken + "\" ");
            return string_map(fields);
        };
        return unite({concat({spaces(), field(letters)}), concat({spaces(), field(others)})});
    };
    const Fst by = unite({remove_any({"x", "\xC3\x97"}), remove_any({" x ", " \xC3\x97 "})});
    // "12\" x 8\" x 4\"": a box's third side.
    const Fst third = optional(concat({by, field_writer("third", number), optional(length("third_units"))}));
    return class_writer("dimension", {field_writer("from", number), optional(length("from_units")), by, field_writer("to", number),
                                      optional(length("to_units")), third});
}

// A slash date needs a cue that makes it one: "on 3/14", "until 1/31",
// "Fri 3/14", "through 6/30" are month first; after "by", "from", "to",
// "due", "before", "after", "since", "ships", "ends" and the like only when
// the day is no fraction's denominator (1, 11, 13 and on: "by 1/4" is a
// quarter, "from 3/4 to 1/2 cup" are fractions). A first number above 12
// can only be a day ("on 24/03"). "14/03/2026" with its year is a date
// without a cue.
Fst cued_date_class() {
    StringPairs cues = {{"on", "on"}, {"On", "On"}, {"until", "until"}, {"Until", "Until"}, {"till", "till"},
                        {"through", "through"}, {"Through", "Through"},
                        {"thru", "through"}, {"Thru", "Through"}};
    for (const auto& [written, spoken] : english_weekdays()) {
        cues.emplace_back(written, spoken);
        cues.emplace_back(written + ".", spoken);
        cues.emplace_back(written + ",", spoken);
        cues.emplace_back(written + ".,", spoken);
    }
    const Fst cue = field_writer("cue", string_map(cues));
    const Fst by = field_writer("cue", string_map({{"by", "by"}, {"By", "By"}, {"from", "from"}, {"From", "From"}, {"to", "to"}, {"due", "due"}, {"Due", "Due"},
                                                   {"before", "before"}, {"Before", "Before"}, {"after", "after"},
                                                   {"After", "After"}, {"since", "since"}, {"Since", "Since"},
                                                   {"ships", "ships"}, {"shipped", "shipped"}, {"arrives", "arrives"},
                                                   {"expires", "expires"}, {"starts", "starts"}, {"ends", "ends"},
                                                   {"opens", "opens"}, {"closes", "closes"}, {"delivered", "delivered"},
                                                   {"Exp.", "expires"}, {"exp.", "expires"}}));
    const Fst month = field_writer("month", month_number());
    const Fst day = field_writer("day", day_digits());
    const Fst late_day = field_writer("day", unite({accept("11"), concat({accept("1"), digit_range('3', '9')}),
                                                    concat({accept("2"), digit()}), concat({accept("3"), digit_range('0', '1')})}));
    const Fst day_first = concat({late_day, remove("/"), month});
    // No fraction is written over 1 ("by 5/1").
    const Fst dated_day = unite({late_day, field_writer("day", unite({cross("01", "1"), accept("1")}))});
    // "by 7/5 at 5:00 PM", "by 3/4 at the latest": a time after the pair makes it a date.
    const Fst at_time = field_writer("then", concat({remove(" "), accept("at")}));
    return unite({class_writer("date", {cue, one_space(), month, remove("/"), day}),
                  class_writer("date", {by, one_space(), month, remove("/"), dated_day}),
                  class_writer("date", {by, one_space(), month, remove("/"), day, at_time}),
                  class_writer("cued_date", {unite({cue, by}), one_space(), day_first})});
}

// "14/03/2026": a first number above 12 is the day.
Fst day_first_date_class() {
    const Fst late_day = field_writer("day", unite({concat({accept("1"), digit_range('3', '9')}), concat({accept("2"), digit()}),
                                                    concat({accept("3"), digit_range('0', '1')})}));
    return class_writer("date", {late_day, remove("/"), field_writer("month", month_number()), remove("/"),
                                 field_writer("year", year_digits())});
}

// "12/2025" on a card or a label: a month and a year. "06/15": a month
// written with its zero is no fraction's numerator, so the pair is a date.
Fst month_year_class() {
    StringPairs zero_months;
    for (int m = 1; m <= 9; ++m) zero_months.emplace_back("0" + std::to_string(m), english_months()[static_cast<std::size_t>(m - 1)].name);
    return unite({class_writer("date", {field_writer("month", month_number()), remove("/"), field_writer("year", year_digits())}),
                  class_writer("date", {field_writer("month", string_map(zero_months)), remove("/"), field_writer("day", day_digits())})});
}

// "Dec. 24–26", "March 3-5": days of one month; "Nov 1 - Dec 15" from one
// month to another.
Fst date_range_class() {
    const Fst dash = unite({range_dash(), spaced_dash()});
    const Fst one_month = class_writer("date", {field_writer("month", month_writer()), one_space(), field_writer("day", day_with_suffix()),
                                                range_dash(), field_writer("to_day", day_with_suffix())});
    const Fst two_months = class_writer("date", {field_writer("month", month_writer()), one_space(), field_writer("day", day_with_suffix()),
                                                 dash, field_writer("to_month", month_writer()), one_space(),
                                                 field_writer("to_day", day_with_suffix())});
    // "3/22–3/25": month and day as numbers; days past the 12th, so no
    // fraction is taken for a date.
    const Fst late_day = unite({concat({accept("1"), digit_range('3', '9')}), concat({accept("2"), digit()}),
                                concat({accept("3"), digit_range('0', '1')})});
    const Fst numbered = class_writer("date", {field_writer("month", month_number()), remove("/"), field_writer("day", late_day),
                                               unite({range_dash(), spaced_dash()}), field_writer("to_month", month_number()),
                                               remove("/"), field_writer("to_day", late_day)});
    return unite({one_month, two_months, numbered});
}

// "1st–3rd", "5th-10th": a range of ordinals.
Fst ordinal_range_class() {
    return class_writer("ordinal_range", {field_writer("from", ordinal_written()), range_dash(), field_writer("to", ordinal_written())});
}

// Abbreviations read with the space after them before a number: "Tues. 2:15",
// "ext. 23", "approx. 3.14", "Sat 10-2", "+8%".
std::vector<TokenClass> words_before_numbers() {
    StringPairs pairs;
    for (const auto& abbreviation : english_abbreviations) {
        pairs.emplace_back(std::string(abbreviation.written) + ". ", abbreviation_words(abbreviation) + " ");
    }
    for (const auto& [written, spoken] : english_weekdays()) {
        if (written != spoken) pairs.emplace_back(written + " ", spoken + " ");
    }
    // "on p. 58": a page.
    pairs.emplace_back("p. ", "page ");
    // "Est. 1985": before a year the business was established.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.first == "Est. "; }), pairs.end());
    pairs.emplace_back("Est. ", "Established ");
    // "+8%", "~5 min": a sign glued to the number.
    pairs.emplace_back("+", "plus ");
    pairs.emplace_back("~", "about ");
    return {{name_token(string_map(pairs)), 0.95f, "word before a number"}};
}

}  // namespace text_processing::fst::builder::english
