#include "text_processing/fst/builder/asian_everyday.h"

#include "text_processing/fst/builder/hindi_matches_and_travel.h"
#include "text_processing/fst/builder/number_grammar.h"

#include <string>

namespace text_processing::fst::builder {
namespace {

bool asia_digit_byte(int byte) { return byte >= '0' && byte <= '9'; }
bool asia_nonzero_byte(int byte) { return byte >= '1' && byte <= '9'; }
bool asia_address_byte(int byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

Fst asia_digit() { return byte_class(asia_digit_byte); }

Fst asia_removing(const std::vector<std::string>& texts) {
    StringPairs pairs;
    for (const auto& text : texts) pairs.emplace_back(text, "");
    return string_map(pairs);
}

Fst asia_pieces_map(const StringPairs& written_spoken) {
    StringPairs pairs;
    for (const auto& [written, spoken] : written_spoken) pairs.emplace_back(written, "text: \"" + spoken + "\" ");
    return string_map(pairs);
}

Fst asia_class(Fst body) { return class_writer("cardinal", {insert("preserve_order: true "), std::move(body)}); }

std::vector<std::string> hindi_closing_marks() { return {"\xE0\xA5\xA4", "\xE0\xA5\xA5"}; }  // । ॥

bool asia_any_byte(int) { return true; }
bool asia_non_ascii_byte(int byte) { return byte >= 0x80; }
bool asia_word_byte(int byte) { return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

std::string asia_replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// 二 heading 千, 万 or 亿 reads 两 unless it ends a number of tens (十二万).
std::string chinese_spoken_words(std::string words) {
    words = asia_replaced(std::move(words), "〇", "零");
    const std::string two = "二";
    const std::string ten = "十";
    for (std::size_t at = words.find(two); at != std::string::npos; at = words.find(two, at + two.size())) {
        const std::string after = words.substr(at + two.size(), 3);
        const bool heads_scale = after == "千" || after == "万" || after == "亿";
        const bool after_ten = at >= ten.size() && words.compare(at - ten.size(), ten.size(), ten) == 0;
        if (heads_scale && !after_ten) words.replace(at, two.size(), "两");
    }
    return words;
}

class AsianEveryday {
public:
    AsianEveryday(const NumberTables& tables, const LanguageProfile& profile)
        : tables_(tables), p_(profile), lang_(profile.language) {}

    std::vector<TokenClass> classes() const {
        std::vector<TokenClass> out;
        out.push_back({asia_class(range()), 0.9f, "range"});
        out.push_back({asia_class(fraction()), 0.9f, "fraction"});
        out.push_back({asia_class(address()), 0.9f, "address"});
        out.push_back({class_writer("telephone", {insert("preserve_order: true "), mobile()}), 0.9f, "mobile"});
        if (lang_ == "hi") {
            out.push_back({asia_class(hindi_titles()), 0.9f, "title"});
            // A bare year costs less than a count, a count of nouns less
            // than a year and a word.
            out.push_back({class_writer("date", {insert("preserve_order: true "), field_writer("year", year_digits())}),
                           0.95f, "year"});
            out.push_back({asia_class(hindi_counted()), 0.9f, "counted"});
            out.push_back({asia_class(hindi_clock_time()), 0.85f, "clock time"});
            out.push_back({asia_class(hindi_english_ordinals()), 0.9f, "English ordinal"});
            out.push_back({asia_class(hindi_dimensions()), 0.9f, "dimensions"});
            out.push_back({asia_class(hindi_feet_and_inches()), 0.9f, "feet and inches"});
            out.push_back({asia_class(hindi_closed_amounts()), 0.9f, "closed amount"});
            out.push_back({asia_class(hindi_half_spans()), 0.88f, "half span"});
            // Above a date's and a fraction's cost: what neither reads.
            out.push_back({asia_class(hindi_slashed_numbers()), 0.97f, "slashed numbers"});
            for (auto& match_or_travel : hindi_match_and_travel_classes(tables_, hindi_letter_names())) out.push_back(std::move(match_or_travel));
        }
        if (lang_ == "zh") {
            // Below money and measures, which read 2 as 二.
            out.push_back({asia_class(chinese_pairs()), 0.85f, "two"});
            // 第 before a number makes it an ordinal: 第二个, never 第两个.
            out.push_back({asia_class(chinese_ordinal()), 0.8f, "ordinal"});
            // 95折: a discount of two digits is read digit by digit (九五折).
            out.push_back({asia_class(chinese_discounts()), 0.8f, "discount"});
            // 5-7折, 5~7折: a range of discounts, 五到七折.
            out.push_back({asia_class(chinese_discount_ranges()), 0.8f, "discount range"});
        }
        if (lang_ != "hi") out.push_back({asia_class(scores()), 0.9f, "score"});
        if (lang_ == "ja") out.push_back({asia_class(plus_amounts()), 0.9f, "plus amount"});
        if (lang_ != "hi") out.push_back({asia_class(padded_counters()), 0.9f, "padded counter"});
        if (lang_ == "ja") out.push_back({asia_class(written_speeds()), 0.85f, "speed"});
        out.push_back({asia_class(fraction_characters()), 0.9f, "fraction character"});
        // Below the Chinese 两 before 万 and 亿: "和￥2亿" is 和 and an amount.
        out.push_back({class_writer("money", {insert("preserve_order: true "), money_with_scale()}), 0.8f, "money scale"});
        out.push_back({asia_class(time_ranges()), 0.9f, "time range"});
        // Below a time or count and the word holding the dash: "19:00〜、".
        if (lang_ == "ja") out.push_back({asia_class(open_time_ranges()), 0.85f, "open time range"});
        // Above a fraction's cost: 1/2 stays a half, 5/1 and 6/25 are dates.
        out.push_back({asia_class(short_dates()), 0.95f, "short date"});
        // ja, zh: below it from the fifth day on, where a date is far commoner
        // than a fraction: 5/10 is May 10th, 3/4 stays three quarters.
        if (lang_ != "hi") out.push_back({asia_class(month_days_from(5)), 0.89f, "short date"});
        if (lang_ != "hi") {
            // Below that date: a slash pair that is a share of people or of an
            // amount, or a ratio, with the words that tell so.
            out.push_back({asia_class(fractions_in_context()), 0.85f, "fraction in context"});
            // Below a fraction's cost: a slash pair where a date is plain.
            out.push_back({asia_class(dates_in_context()), 0.85f, "date in context"});
            // Below the date and the word 号… after it: 12/3号 十二月三号.
            out.push_back({asia_class(month_days_with_hao()), 0.85f, "short date"});
            // "v2.0.1", "Version 2.0": each part a number, 点 between them.
            out.push_back({asia_class(versions(true)), 0.9f, "version"});
            // Without the word, three parts or more; above a dotted date's cost.
            out.push_back({asia_class(versions(false)), 0.97f, "version"});
        }
        out.push_back({asia_class(codes()), 0.9f, "code"});
        out.push_back({asia_class(unit_ranges()), 0.9f, "unit range"});
        // "每kg价格", "kgあたり": a unit without its number, after a word.
        if (lang_ == "zh") out.push_back({asia_class(chinese_per_unit()), 0.9f, "per unit"});
        if (lang_ == "ja") {
            out.push_back({asia_class(concat({per_unit(), field_writer("text", any_of({"あたり", "当たり", "ごと", "毎"}))})), 0.9f,
                           "per unit"});
        }
        // A code with the word that names it ("订单号：…", "番号は…") beats
        // the word and a number.
        out.push_back({asia_class(labelled_codes()), 0.8f, "labelled code"});
        if (lang_ == "hi") {
            out.push_back({asia_class(hindi_clock_periods()), 0.9f, "AM/PM"});
            out.push_back({asia_class(hindi_idioms()), 0.85f, "idiom"});
        }
        return out;
    }

    ClassifierExtras extras() const {
        ClassifierExtras extras;
        if (lang_ == "zh") extras.word_classes.push_back({asia_class(chinese_per_unit()), 0.9f, "per unit"});
        // ja "¥398/kg": 三百九十八円、キログラムあたり.
        if (lang_ == "ja") extras.word_classes.push_back({asia_class(concat({remove("/"), per_unit(), text_piece("あたり")})), 0.9f, "per unit"});
        if (lang_ != "hi") {
            extras.word_breaks = {"½", "¼", "¾", "⅓", "⅔"};
            extras.words_of_one_script = true;
        }
        if (lang_ == "ja") {
            // "先は〒100-0005": the postal mark is read with the postcode
            // after it, so no word holds it; on its own it stays as written.
            extras.word_breaks.push_back("〒");
            extras.word_classes.push_back({asia_class(field_writer("text", accept("〒"))), 1.0f, "postal mark"});
            // "1,500円+税": a plus sign before a word is said with it.
            const Fst word = field_writer("text", plus(byte_class(asia_non_ascii_byte)));
            extras.word_classes.push_back({asia_class(concat({remove("+"), text_piece(p_.plus_word), word})), 0.95f, "plus sign"});
        }
        if (lang_ == "hi") {
            extras.word_classes.push_back({asia_class(hindi_weekday_ranges()), 0.9f, "weekday range"});
            // "टोल-फ़्री", "ई-मेल", "Wi-Fi": a hyphen inside a word stays as
            // written, the word one token, whatever else the line holds.
            const Fst part = plus(byte_class(asia_word_byte));
            extras.word_classes.push_back(
                {asia_class(field_writer("text", concat({part, plus(concat({accept("-"), part}))}))), 0.95f, "hyphenated word"});
            // "कोविड-19": a Hindi word and a number joined by a hyphen stay
            // joined; Latin letters before one are a code's (AI-101).
            extras.word_classes.push_back(
                {asia_class(concat({field_writer("text", concat({plus(byte_class(asia_non_ascii_byte)), accept("-")})),
                                    field_writer("integer", integer())})),
                 0.9f,
                 "word and number"});
            // "₹499।", "10:30 बजे।": the danda ends a sentence as a full stop
            // does, so no word holds it and it may follow a number.
            extras.word_breaks = hindi_closing_marks();
            extras.script_marks = hindi_closing_marks();
        }
        return extras;
    }

private:
    const std::string& words(std::uint64_t value) const { return tables_.words(value); }
    std::string separator() const { return p_.spaced ? " " : ""; }
    Fst integer() const {
        Fst western = written_integer(p_.group_marks);
        if (lang_ != "hi") return western;
        // 1,50,000: lakhs and crores grouped by two digits.
        const Fst two = concat({remove(","), asia_digit(), asia_digit()});
        const Fst indian = concat({byte_class(asia_nonzero_byte), optional(asia_digit()), plus(two), remove(","), asia_digit(),
                                   asia_digit(), asia_digit()});
        return unite({std::move(western), indian});
    }
    Fst year_digits() const {
        return unite({concat({accept("1"), byte_class(asia_nonzero_byte), asia_digit(), asia_digit()}),
                      concat({accept("20"), asia_digit(), asia_digit()})});
    }

    // The measure words a Chinese count is said with 两 before.
    static std::vector<std::string> chinese_measure_words() {
        return {"个", "本", "张", "件", "位", "只", "条", "次", "遍", "天", "岁", "点", "名", "家", "台", "辆",
                "杯", "瓶", "份", "块", "毛", "斤", "周", "星期", "小时", "分钟", "秒", "种", "间", "套", "双", "对",
                "把", "部", "首", "篇", "页", "座", "所", "场", "节", "门", "支", "根", "颗", "盒", "箱", "碗", "倍",
                "人", "口", "顿", "趟", "声", "句", "夜", "晚", "厅", "卫", "万", "千", "百", "亿", "片", "粒", "袋", "包",
                "勺", "罐", "棵", "朵", "枚", "头", "架", "艘", "圈", "轮", "批", "公斤", "千克", "公里", "克", "升", "米",
                "桌", "群", "滴", "壶", "笔", "项", "季", "年半"};
    }

    // A number before a measure word: 2 reads 两, others their cardinal.
    Fst chinese_count() const {
        return unite({concat({remove("2"), text_piece("两")}), costing(field_writer("integer", integer()), 0.01f)});
    }

    Fst chinese_pairs() const {
        std::vector<Fst> forms;
        forms.push_back(concat({chinese_count(), field_writer("text", any_of(chinese_measure_words()))}));
        // 二年级 is the second grade: an ordinal.
        forms.push_back(concat({field_writer("integer", integer()), field_writer("text", accept("年级"))}));
        // 两年, but 2024年 is a year (dates).
        const Fst up_to_three = concat({byte_class(asia_nonzero_byte), optional(asia_digit()), optional(asia_digit())});
        forms.push_back(concat({unite({concat({remove("2"), text_piece("两")}), costing(field_writer("integer", up_to_three), 0.01f)}),
                                field_writer("text", accept("年"))}));
        forms.push_back(chinese_clock());
        for (const auto& currency : p_.currencies) {
            if (!currency.after.empty()) {
                forms.push_back(concat({remove("2"), asia_removing(currency.after), text_piece("两" + currency.many)}));
            }
            if (!currency.before.empty()) {
                forms.push_back(concat({asia_removing(currency.before), remove("2"), text_piece("两" + currency.many)}));
            }
        }
        for (const auto& unit : p_.units) {
            if (!unit.prefix.empty() || !unit.negative_word.empty() || unit.many.empty()) continue;
            forms.push_back(concat({remove("2"), asia_removing(unit.written), text_piece("两" + unit.many)}));
        }
        return unite(std::move(forms));
    }

    // 2点30分 as one token, so that its hour is said 两 as 2点 alone is.
    Fst chinese_clock() const {
        StringPairs hours;
        for (int h = 0; h <= 24; ++h) hours.emplace_back(std::to_string(h), h == 2 ? "两" : words(static_cast<std::uint64_t>(h)));
        StringPairs minutes;
        for (int m = 1; m <= 59; ++m) {
            const std::string spoken = (m < 10 ? "零" : "") + words(static_cast<std::uint64_t>(m));
            minutes.emplace_back(std::to_string(m), spoken);
            if (m < 10) minutes.emplace_back("0" + std::to_string(m), spoken);
        }
        return concat({asia_pieces_map(hours), remove("点"), text_piece("点"), asia_pieces_map(minutes),
                       field_writer("text", any_of({"分", "分钟"}))});
    }

    Fst chinese_ordinal() const {
        return concat({remove("第"), text_piece("第"), field_writer("integer", integer()),
                       optional(field_writer("text", any_of(chinese_measure_words())))});
    }

    // 11 to 99 without a zero, each digit said on its own (95 九五): the
    // tenths a discount pays.
    StringPairs discount_digit_pairs() const {
        StringPairs pairs;
        const std::vector<std::string> digit_words = code_digit_words();
        for (int tens = 1; tens <= 9; ++tens) {
            for (int ones = 1; ones <= 9; ++ones) {
                pairs.emplace_back(std::to_string(tens * 10 + ones),
                                   digit_words[static_cast<std::size_t>(tens)] + digit_words[static_cast<std::size_t>(ones)]);
            }
        }
        return pairs;
    }

    // 95折 九五折, 88折 八八折: the two digits are the tenths paid, said
    // one by one; 8折 stays a number and so does 8.5折.
    Fst chinese_discounts() const {
        return concat({asia_pieces_map(discount_digit_pairs()), field_writer("text", accept("折"))});
    }

    // One side of a range of discounts: 7, 7.5 (七点五) or 85 (八五).
    Fst chinese_discount_side() const {
        const std::string point = trimmed(tables_.decimal_word("point"));
        const Fst digit = field_writer("integer", byte_class(asia_nonzero_byte));
        return unite({digit, concat({digit, remove("."), text_piece(point), field_writer("fraction", asia_digit())}),
                      asia_pieces_map(discount_digit_pairs())});
    }

    Fst chinese_discount_ranges() const {
        const Fst mark = concat({asia_removing({"-", "\xEF\xBC\x8D", "\xE2\x80\x93", "\xE2\x80\x94", "\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "到", "至"}),
                                 text_piece("到")});
        return concat({chinese_discount_side(), mark, chinese_discount_side(), field_writer("text", accept("折"))});
    }

    // ---- digits one by one ----

    // The digits of codes: zh 〇一二…, ja 〇一二…, hi शून्य एक दो….
    std::vector<std::string> code_digit_words() const {
        if (lang_ == "ja") return {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
        // zh: a digit string writes its zero 〇 (二〇二六, 三〇五室); a number
        // says 零 (一千零五, 零点五).
        if (lang_ == "zh") return {"〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
        std::vector<std::string> out;
        for (std::uint64_t d = 0; d <= 9; ++d) out.push_back(words(d));
        return out;
    }

    // At least `least` digits, each said on its own, as one text piece.
    Fst spelled_digits(const std::vector<std::string>& digit_words, int least) const {
        StringPairs pairs;
        for (int d = 0; d <= 9; ++d) pairs.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)]);
        const Fst one = string_map(pairs);
        const Fst next = concat({insert(separator()), one});
        std::vector<Fst> parts{insert("text: \""), one};
        for (int i = 1; i < least; ++i) parts.push_back(next);
        parts.push_back(star(next));
        parts.push_back(insert("\" "));
        return concat(std::move(parts));
    }
    Fst spelled_digits(int least) const { return spelled_digits(code_digit_words(), least); }
    // Digit words from `first` to 9, for a group that cannot start with 0.
    StringPairs code_digit_pairs_from(int first) const {
        const std::vector<std::string> digit_words = code_digit_words();
        StringPairs pairs;
        for (int d = first; d <= 9; ++d) pairs.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)]);
        return pairs;
    }
    // Exactly `count` more digits, each said on its own.
    Fst spelled_tail(int count) const {
        const Fst next = concat({insert(separator()), string_map(code_digit_pairs_from(0))});
        std::vector<Fst> parts(static_cast<std::size_t>(count), next);
        return concat(std::move(parts));
    }
    // The digits after a first one already said, to the end of the piece.
    Fst spelled_rest() const {
        const std::vector<std::string> digit_words = code_digit_words();
        StringPairs pairs;
        for (int d = 0; d <= 9; ++d) pairs.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)]);
        return concat({plus(concat({insert(separator()), string_map(pairs)})), insert("\" ")});
    }

    // ---- clock times ----

    // "9:00", "8:30" as the language says a time of day.
    Fst clock() const {
        StringPairs hours;
        for (int h = 0; h <= 24; ++h) {
            const std::string spoken = lang_ == "zh" && h == 2 ? std::string("两") : words(static_cast<std::uint64_t>(h));
            hours.emplace_back(std::to_string(h), spoken);
            if (h < 10) hours.emplace_back("0" + std::to_string(h), spoken);
        }
        StringPairs minutes;
        for (int m = 1; m <= 59; ++m) {
            const std::string spoken = (lang_ == "zh" && m < 10 ? "零" : "") + words(static_cast<std::uint64_t>(m));
            minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), spoken);
        }
        if (lang_ == "hi") return hindi_clock();
        const Fst hour = asia_pieces_map(hours);
        const Fst minute = asia_pieces_map(minutes);
        const Fst colon = remove(":");
        const std::string hour_word = lang_ == "zh" ? "点" : "時";
        return concat({hour, colon, text_piece(hour_word), unite({remove("00"), concat({minute, text_piece("分")})})});
    }

    // How Hindi says h:m. The quarters of the hours of a twelve-hour clock
    // are said as parts of the hour: 1:30 डेढ़ बजे, 2:30 ढाई बजे, 10:30 साढ़े
    // दस बजे, 9:15 सवा नौ बजे, 11:45 पौने बारह बजे (12:45 पौने एक बजे).
    // Other minutes, and hours of the twenty-four-hour clock, are counted:
    // दस बजकर बीस मिनट, चौदह बजकर तीस मिनट.
    std::string hindi_time_words(int hour, int minute) const {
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
    Fst hindi_clock(const std::string& mark = ":") const {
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
        return unite({concat({asia_pieces_map(all_hours), remove(mark), unite({on_the_hour, hindi_counted_minutes(false)})}),
                      concat({asia_pieces_map(counted_hours), remove(mark), hindi_counted_minutes(true)}),
                      asia_pieces_map(quarters)});
    }

    // "20" बजकर बीस मिनट: the minutes but the quarters, or (`quarters`) only them.
    Fst hindi_counted_minutes(bool quarters) const {
        StringPairs minutes;
        for (int m = 1; m < 60; ++m) {
            if ((m % 15 == 0) != quarters) continue;
            minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), "बजकर " + words(static_cast<std::uint64_t>(m)) + " मिनट");
        }
        return asia_pieces_map(minutes);
    }

    // "10:30 बजे", "10:30": the बजे written after the time is part of its
    // reading. Above the count of minutes the other time class reads.
    // "10.30 बजे": a point between hour and minutes, only before बजे, which
    // tells it from a decimal.
    Fst hindi_clock_time() const {
        const Fst baje = concat({optional(remove(" ")), remove("बजे")});
        return unite({concat({hindi_clock(), optional(baje)}), concat({hindi_clock("."), baje})});
    }

    // "5'7\"", "6′": a height in feet and inches.
    Fst hindi_feet_and_inches() const {
        const Fst feet = concat({field_writer("integer", concat({byte_class(asia_nonzero_byte)})), asia_removing({"'", "′"}),
                                 text_piece("फ़ुट")});
        const Fst inches = concat({field_writer("integer", concat({asia_digit(), optional(asia_digit())})),
                                   asia_removing({"\"", "″", "''"}), text_piece("इंच")});
        return concat({feet, optional(concat({optional(remove(" ")), inches}))});
    }

    // "1.5 घंटे" डेढ़ घंटे, "2.5 साल" ढाई साल: half a span of time more is
    // said as Hindi says it.
    Fst hindi_half_spans() const {
        StringPairs halves;
        for (int whole = 1; whole <= 99; ++whole) halves.emplace_back(std::to_string(whole) + ".5", mixed_words(whole, 1, 2));
        const std::vector<std::string> spans{"घंटे", "घंटा", "साल", "वर्ष", "महीने", "महीना", "दिन", "हफ़्ते", "हफ्ते", "सप्ताह", "मिनट"};
        return concat({asia_pieces_map(halves), remove(" "), field_writer("text", any_of(spans))});
    }

    // "45/2" (a house), "250/4": two numbers with a slash between, बटा.
    Fst hindi_slashed_numbers() const {
        const Fst number = field_writer("integer", integer());
        return concat({number, remove("/"), text_piece("बटा"), number});
    }

    // "1,200/-": the dash closes an amount of rupees on bills and price
    // lists, the word रुपये after it or not.
    Fst hindi_closed_amounts() const {
        const Fst rupees = concat({remove(" "), asia_removing({"रुपये", "रुपए", "रु.", "रु"})});
        return concat({field_writer("integer", integer()), optional(remove(".00")), remove("/-"), optional(rupees),
                       text_piece("रुपये")});
    }

    Fst wave() const { return asia_removing({"\xE3\x80\x9C", "\xEF\xBD\x9E", "~"}); }

    // "9:00〜18:00", "8:30-17:30", "10:00-12:00 बजे"; ja also "19:00〜" and
    // "10時〜" open to the end, and "10時〜12時".
    Fst time_ranges() const {
        // A hyphen, an en dash, and in Chinese and Japanese the em dash too.
        const Fst dash = lang_ == "hi" ? asia_removing({"-", "\xE2\x80\x93"}) : asia_removing({"-", "\xE2\x80\x93", "\xE2\x80\x94"});
        if (lang_ == "hi") {
            const Fst baje = optional(concat({optional(remove(" ")), remove("बजे")}));
            const Fst spaced_dash = concat({optional(remove(" ")), dash, optional(remove(" "))});
            return concat({clock(), spaced_dash, text_piece("से"), clock(), baje});
        }
        if (lang_ == "zh") {
            const Fst mark = unite({dash, wave(), remove("至"), remove("到")});
            // 9点-18点: hours said with 点, 2 as 两.
            const Fst hour = concat({chinese_count(), field_writer("text", accept("点"))});
            return unite({concat({clock(), mark, text_piece("到"), clock()}), concat({hour, mark, text_piece("到"), hour}),
                          concat({written_day(), unite({dash, wave()}),
                                  text_piece("到"), written_day()})});
        }
        const Fst from = text_piece("から");
        return unite({concat({clock(), unite({dash, wave()}), from, clock()}),
                      concat({counted_time(), unite({dash, wave()}), from, counted_time()}),
                      concat({written_day(), unite({dash, wave()}), from, written_day()})});
    }

    // 4月1日(水): a date written with its counters, the weekday after it.
    Fst written_day() const {
        const std::vector<std::string> weekdays = bracketed_weekdays();
        const Fst number = field_writer("integer", integer());
        return concat({optional(concat({number, field_writer("text", accept("月"))})), number,
                       field_writer("text", any_of({"日", "号"})), optional(field_writer("text", any_of(weekdays)))});
    }

    // "20〜25℃", "25-30°C", "-5℃~3℃": a range of amounts of one unit.
    Fst unit_ranges() const {
        const std::string to = lang_ == "hi" ? "से" : lang_ == "ja" ? "から" : "到";
        std::vector<std::string> marks{"-", "\xE2\x80\x93"};
        if (lang_ != "hi") marks.insert(marks.end(), {"\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "\xE2\x80\x94"});
        if (lang_ == "zh") marks.push_back("至");
        const Fst mark = concat({optional(remove(" ")), asia_removing(marks), optional(remove(" ")), text_piece(to)});
        const std::string point = trimmed(tables_.decimal_word("point"));
        const Fst amount = unite({field_writer("integer", integer()),
                                  concat({field_writer("integer", integer()), remove("."), text_piece(point),
                                          field_writer("fraction", plus(asia_digit()))})});
        std::vector<Fst> forms;
        for (const auto& unit : p_.units) {
            std::vector<std::string> letters;
            std::vector<std::string> longer;
            for (const auto& written : unit.written) (written.size() == 1 && written != "%" ? letters : longer).push_back(written);
            std::vector<Fst> writings;
            if (!letters.empty()) writings.push_back(concat({p_.spaced ? remove(" ") : insert(""), asia_removing(letters)}));
            if (!longer.empty()) writings.push_back(concat({optional(remove(" ")), asia_removing(longer)}));
            const Fst written = unite(std::move(writings));
            const Fst spoken = unit.many.empty() ? insert("") : text_piece(unit.many);
            const Fst prefix = unit.prefix.empty() ? insert("") : text_piece(unit.prefix);
            const Fst sign = unit.negative_word.empty() ? insert("") : optional(concat({remove("-"), text_piece(unit.negative_word)}));
            const Fst one = concat({sign, prefix, amount});
            forms.push_back(concat({one, optional(concat({written, spoken})), mark, one, written, spoken}));
        }
        return unite(std::move(forms));
    }

    Fst counted_time() const {
        const std::vector<std::string> counters{"時", "日", "月", "年", "分", "時半"};
        return concat({field_writer("integer", integer()), field_writer("text", any_of(counters))});
    }

    // ja "19:00〜", "10時〜", "1,000円〜": from then on.
    Fst open_time_ranges() const {
        const std::vector<std::string> counters{"時", "日", "月", "年", "分", "時半", "円", "名", "人", "歳", "個", "枚", "泊", "回"};
        const Fst counted = concat({field_writer("integer", integer()), field_writer("text", any_of(counters))});
        return concat({unite({clock(), counted}), wave(), text_piece("から")});
    }

    // ---- dates without a year ----

    // ja, zh 5/1 (month first), hi 24/03 (day first). ja and zh also take a
    // weekday in brackets after the date and a time after that.
    Fst short_dates() const {
        StringPairs months;
        StringPairs days;
        for (int m = 1; m <= 12; ++m) {
            const std::string spoken = lang_ == "hi" ? p_.months[static_cast<std::size_t>(m - 1)].spoken
                                                     : words(static_cast<std::uint64_t>(m)) + "月";
            months.emplace_back(std::to_string(m), spoken);
            if (m < 10) months.emplace_back("0" + std::to_string(m), spoken);
        }
        for (int d = 1; d <= 31; ++d) {
            const std::string spoken = words(static_cast<std::uint64_t>(d)) + (lang_ == "hi" ? "" : "日");
            days.emplace_back(std::to_string(d), spoken);
            if (d < 10) days.emplace_back("0" + std::to_string(d), spoken);
        }
        const Fst month = asia_pieces_map(months);
        const Fst day = asia_pieces_map(days);
        // 05.06.2025: a date written with points, day first in Hindi, the
        // year first in Japanese and Chinese.
        const Fst year_digits = unite({concat({accept("1"), byte_class(asia_nonzero_byte), asia_digit(), asia_digit()}),
                                       concat({accept("20"), asia_digit(), asia_digit()})});
        if (lang_ == "hi") {
            const Fst dotted = concat({day, remove("."), month, remove("."), field_writer("year", year_digits)});
            // Below a telephone number's cost, which groups may be joined by points too.
            return unite({concat({day, remove("/"), month}), costing(dotted, -0.06f)});
        }
        const std::vector<std::string> weekdays = bracketed_weekdays();
        const Fst weekday = field_writer("text", any_of(weekdays));
        // A wave dash after the time is read with it, not left to the word after it.
        const Fst open = unite({concat({wave(), text_piece(lang_ == "zh" ? "起" : "から")}), costing(insert(""), 0.05f)});
        const Fst after = optional(concat({optional(remove(" ")), clock(), open}));
        const Fst date = concat({month, remove("/"), day, optional(weekday)});
        // 5/1〜5/5, 5/1-5/5: from one date to the other.
        const Fst to = concat({unite({wave(), asia_removing({"-", "\xE2\x80\x93"})}), text_piece(lang_ == "zh" ? "到" : "から")});
        std::vector<Fst> forms{concat({month, remove("/"), day}), concat({month, remove("/"), day, weekday, after}),
                               concat({date, to, date})};
        forms.push_back(concat({field_writer(lang_ == "zh" ? "year" : "integer", year_digits), remove("."), text_piece("年"), month,
                                remove("."), day, optional(weekday), optional(concat({optional(remove(" ")), clock()}))}));
        if (lang_ == "zh") {
            // 2026年5月1日9:00: the year stays a year (二〇二六年) before a time.
            StringPairs said_days;
            for (int d = 1; d <= 31; ++d) {
                said_days.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
                if (d < 10) said_days.emplace_back("0" + std::to_string(d), words(static_cast<std::uint64_t>(d)));
            }
            StringPairs said_months;
            for (int m = 1; m <= 12; ++m) said_months.emplace_back(std::to_string(m), words(static_cast<std::uint64_t>(m)));
            forms.push_back(concat({field_writer("year", year_digits), remove("年"), text_piece("年"), asia_pieces_map(said_months),
                                    remove("月"), text_piece("月"), asia_pieces_map(said_days), field_writer("text", any_of({"日", "号"})),
                                    optional(remove(" ")), clock()}));
        }
        return unite(std::move(forms));
    }

    Fst month_days_from(int first_day) const {
        StringPairs pairs;
        for (int m = 1; m <= 12; ++m) {
            for (int d = first_day; d <= 31; ++d) {
                const std::string spoken = words(static_cast<std::uint64_t>(m)) + "月" + words(static_cast<std::uint64_t>(d)) + "日";
                for (const std::string& month : {std::to_string(m), (m < 10 ? "0" : "") + std::to_string(m)}) {
                    for (const std::string& day : {std::to_string(d), (d < 10 ? "0" : "") + std::to_string(d)}) {
                        pairs.emplace_back(month + "/" + day, spoken);
                    }
                }
            }
        }
        return asia_pieces_map(pairs);
    }

    // "(水)", "（周一）": a weekday in brackets after a date.
    static std::vector<std::string> bracketed_weekdays() {
        std::vector<std::string> weekdays;
        for (const char* day_name : {"月", "火", "水", "木", "金", "土", "日", "祝", "一", "二", "三", "四", "五", "六", "天"}) {
            for (const auto& [open, close] : {std::pair{"(", ")"}, std::pair{"（", "）"}}) {
                weekdays.push_back(std::string(open) + day_name + close);
                weekdays.push_back(std::string(open) + "周" + day_name + close);
            }
        }
        return weekdays;
    }

    // A slash pair with what makes it plainly a date, so that even 1/3 is
    // January 3rd: a weekday or a time after it, a part of the day after
    // it (zh 下午, ja の午後), zh 是…节 after it, or a word of dates before
    // it (截止日期：, 締切日は).
    Fst dates_in_context() const {
        const Fst date = concat({month_piece(), remove("/"), day_piece("日")});
        const Fst weekday = field_writer("text", any_of(bracketed_weekdays()));
        // A wave dash after the time is read with it, as after any date's time.
        const Fst open = unite({concat({wave(), text_piece(lang_ == "zh" ? "起" : "から")}), costing(insert(""), 0.05f)});
        const Fst time = concat({optional(remove(" ")), clock(), open});
        std::vector<Fst> after{concat({weekday, optional(time)}), time};
        std::vector<std::string> date_words;
        std::vector<std::string> joiners;
        if (lang_ == "zh") {
            date_words = {"日期", "截止", "截至", "截止日期", "截止日", "期限", "明天", "今天", "后天", "昨天", "前天", "定于",
                          "定在", "改到", "改为", "推迟到", "提前到", "延期到", "有效期至"};
            joiners = {"：", ":", "是", "为", "于", "在", "到", "至"};
            const Fst day_part = field_writer("text", any_of({"上午", "下午", "晚上", "早上", "中午", "凌晨", "傍晚"}));
            // The hour after the part of the day is read with them: 1/2下午3点.
            const Fst hour = unite({concat({chinese_count(), field_writer("text", accept("点"))}), chinese_clock(), clock()});
            after.push_back(concat({optional(field_writer("text", accept("的"))), day_part, optional(hour)}));
            // 是国庆节, 是什么节: up to six Chinese characters between 是 and 节.
            const Fst han = concat({byte_class([](int byte) { return byte >= 0xE4 && byte <= 0xE9; }),
                                    byte_class([](int byte) { return byte >= 0x80 && byte <= 0xBF; }),
                                    byte_class([](int byte) { return byte >= 0x80 && byte <= 0xBF; })});
            std::vector<Fst> between{insert("")};
            for (int n = 1; n <= 6; ++n) between.push_back(concat(std::vector<Fst>(static_cast<std::size_t>(n), han)));
            after.push_back(field_writer("text", concat({accept("是"), unite(std::move(between)), accept("节")})));
        } else {
            date_words = {"締切日", "締め切り", "締切", "期限", "日付", "予定日", "明日", "今日", "明後日", "昨日", "開催日", "実施日",
                          "日程", "予約日", "発売日", "配達日", "お届け日"};
            joiners = {"は", "：", ":", "が", "の", "に"};
            const Fst day_part = field_writer("text", any_of({"午前", "午後", "朝", "昼", "夕方", "夜", "会議", "予定"}));
            after.push_back(concat({field_writer("text", accept("の")), day_part}));
        }
        const Fst before = concat({field_writer("text", any_of(date_words)), optional(field_writer("text", any_of(joiners))),
                                   optional(remove(" "))});
        return unite({concat({before, date}), concat({date, unite(std::move(after))})});
    }

    // The month of a slash pair, 5 or 05: 五月.
    Fst month_piece() const {
        StringPairs months;
        for (int m = 1; m <= 12; ++m) {
            const std::string spoken = words(static_cast<std::uint64_t>(m)) + "月";
            months.emplace_back(std::to_string(m), spoken);
            if (m < 10) months.emplace_back("0" + std::to_string(m), spoken);
        }
        return asia_pieces_map(months);
    }

    // The day of a slash pair, 3 or 03, with `counter` after it: 三日.
    Fst day_piece(const std::string& counter) const {
        StringPairs days;
        for (int d = 1; d <= 31; ++d) {
            const std::string spoken = words(static_cast<std::uint64_t>(d)) + counter;
            days.emplace_back(std::to_string(d), spoken);
            if (d < 10) days.emplace_back("0" + std::to_string(d), spoken);
        }
        return asia_pieces_map(days);
    }

    // zh 12/3号: the day said with the 号 written after it, 十二月三号.
    Fst month_days_with_hao() const {
        return concat({month_piece(), remove("/"), day_piece(""), field_writer("text", any_of({"号", "日"}))});
    }

    // ---- fractions told from dates by the words around them ----

    // n/d said as a fraction, the denominator first (七分之二, 九分の四):
    // shares (n below d) of halves to twentieths, and with `ratios` also n
    // from d to 20 (9/4). Each pair is a path of its own, so the tables stay
    // small.
    Fst slash_fractions(bool ratios) const {
        StringPairs pairs;
        for (int d = 2; d <= 20; ++d) {
            for (int n = 1; n <= 20; ++n) {
                if (n >= d && !ratios) continue;
                pairs.emplace_back(std::to_string(n) + "/" + std::to_string(d), fraction_words(n, d));
            }
        }
        return asia_pieces_map(pairs);
    }

    // Nouns of people and of amounts: a share of them is a fraction.
    std::vector<std::string> shared_nouns() const {
        if (lang_ == "ja") {
            return {"社員", "従業員", "学生", "生徒", "児童", "参加者", "回答者", "利用者", "ユーザー", "人", "住民", "国民", "市民",
                    "患者", "女性", "男性", "子ども", "子供", "高齢者", "会員", "顧客", "お客様", "客", "全員", "職員", "教員",
                    "若者", "世帯", "企業", "会社", "選手", "観客", "応募者", "受験者", "合格者", "来場者", "読者", "視聴者",
                    "有権者", "部員", "メンバー", "スタッフ", "クラス", "量", "分量", "売上", "売り上げ", "利益", "予算", "費用",
                    "時間", "面積", "距離", "人口", "収入", "給料", "資金", "仕事", "作業", "工程", "容量", "重さ", "長さ",
                    "材料", "株", "株式", "票", "シェア", "市場", "在庫", "データ", "問題", "回答", "商品", "注文", "件数",
                    "人数", "支出", "税金", "コスト", "土地", "部分", "ページ", "水", "砂糖", "塩", "確率", "割合", "可能性"};
        }
        return {"学生", "同学", "学员", "员工", "职工", "人员", "工人", "用户", "网民", "网友", "居民", "市民", "人口", "人",
                "受访者", "参与者", "参加者", "选民", "患者", "病人", "儿童", "孩子", "老人", "女性", "男性", "成员", "会员",
                "消费者", "客户", "顾客", "家庭", "教师", "老师", "医生", "企业", "公司", "观众", "毕业生", "考生", "玩家",
                "投资者", "乘客", "游客", "青年", "年轻人", "农民", "股东", "读者", "预算", "收入", "利润", "时间", "面积",
                "土地", "资金", "费用", "成本", "销量", "销售额", "市场", "份额", "股份", "工作", "任务", "工作量", "内容",
                "部分", "人数", "名额", "选票", "资源", "产量", "产品", "订单", "数据", "样本", "题目", "空间", "库存",
                "存款", "工资", "收益", "营收", "支出", "开支", "经费", "投资", "资产", "债务", "路程", "距离",
                "国土", "领土", "水", "票", "题", "全班", "班级", "全体", "全部", "总数", "总量", "总额", "总人数", "全校",
                "全国", "大家", "概率", "几率", "可能性", "机会", "比例", "比重"};
    }

    // "2/7 的学生", "4/9の社員": a share before the people or the amount;
    // "全員の4/9", "利润中有3/5": a share after them; "之比为9/4",
    // "比は7/3": a ratio. All fractions, never dates.
    Fst fractions_in_context() const {
        const Fst noun = field_writer("text", any_of(shared_nouns()));
        const Fst share = slash_fractions(false);
        std::vector<Fst> forms;
        if (lang_ == "zh") {
            const Fst of = field_writer("text", accept("的"));
            forms.push_back(concat({share, optional(remove(" ")), of, noun}));
            const Fst within = field_writer("text", any_of({"中", "中有", "中的", "里", "里有", "当中", "之中", "中约有", "中约", "约有",
                                                            "有", "约占", "占"}));
            const Fst taking = field_writer("text", any_of({"占", "约占", "占了", "只占", "仅占", "中有", "其中", "其中有", "完成了",
                                                            "已完成", "答对了", "超过", "不到", "将近", "占比", "占比为", "占比约"}));
            forms.push_back(concat({unite({concat({noun, within}), taking}), optional(remove(" ")), share}));
            // "全班的2/7参加了": after 的 only where a verb or a mark follows,
            // so that "公司的5/20活动" stays a date.
            const Fst then = field_writer("text", any_of({"，", "。", "、", "是", "都", "来自", "为", "以上", "左右", "已", "已经", "在",
                                                          "会", "将", "参加", "选择", "表示", "认为", "同意", "支持", "反对", "用于"}));
            forms.push_back(concat({noun, field_writer("text", accept("的")), optional(remove(" ")), share, then}));
            const Fst ratio = field_writer("text", any_of({"之比为", "之比是", "之比", "比为", "比是", "比例为", "比例是", "比值为",
                                                           "比率为", "比值是"}));
            forms.push_back(concat({ratio, optional(remove(" ")), slash_fractions(true)}));
        } else {
            const Fst of = field_writer("text", accept("の"));
            forms.push_back(concat({share, optional(remove(" ")), of, noun}));
            // "全員の4/9が": a particle after the share, so that "会社の5/20の
            // 飲み会" stays a date.
            const Fst then = field_writer("text", any_of({"が", "は", "を", "も", "に", "で", "、", "。", "以上", "以下", "ほど", "程度",
                                                          "近く", "強", "弱"}));
            const Fst within = field_writer("text", any_of({"の", "のうち", "のうち約", "の約", "中"}));
            const Fst among = field_writer("text", any_of({"うち", "うち約"}));
            forms.push_back(unite({concat({noun, within, share, then}), concat({among, share})}));
            const Fst ratio = field_writer("text", any_of({"比は", "比が", "比率は", "比率が", "比で", "割合は", "割合が", "確率は"}));
            forms.push_back(concat({ratio, slash_fractions(true)}));
        }
        return unite(std::move(forms));
    }

    // "v2.0.1", "ver2.0.1", "Version 2.0.1" (with `named`), or "2.0.1":
    // each part said as a number, the point between them 点.
    Fst versions(bool named) const {
        const std::string point = trimmed(tables_.decimal_word("point"));
        const Fst part = field_writer("integer", written_integer({}));
        const Fst next = concat({remove("."), text_piece(point), part});
        if (!named) return concat({part, next, plus(next)});
        const Fst name = field_writer("text", concat({any_of({"v", "V", "ver", "Ver", "VER", "ver.", "Ver.", "version", "Version",
                                                               "VERSION"}),
                                                       optional(accept(" "))}));
        return concat({name, part, plus(next)});
    }

    // ---- scores and ratios ----

    // "3:1", "２：０": a score or a ratio, 三比一 (ja 三対一). A clock time
    // has two digits after the colon, so one digit tells a score.
    Fst scores() const {
        const Fst side = field_writer("integer", concat({asia_digit(), optional(asia_digit())}));
        const Fst one_digit = field_writer("integer", asia_digit());
        const Fst score = concat({side, remove(":"), text_piece(lang_ == "zh" ? "比" : "対"), one_digit});
        if (lang_ == "zh") return score;
        // ja "2-1で勝った": a hyphen too, where で after it tells a score
        // from an address or a range.
        const Fst hyphened = concat({field_writer("integer", asia_digit()), remove("-"), text_piece("対"), one_digit,
                                     field_writer("text", accept("で"))});
        return unite({score, hyphened});
    }

    // ja "+200円", "+¥200", "+5%": an amount added, プラス before it.
    Fst plus_amounts() const {
        std::vector<std::string> after;
        for (const auto& currency : p_.currencies) after.insert(after.end(), currency.after.begin(), currency.after.end());
        StringPairs units;
        for (const auto& unit : p_.units) {
            if (!unit.prefix.empty() || unit.many.empty()) continue;
            for (const auto& written : unit.written) units.emplace_back(written, unit.many);
        }
        const Fst amount = field_writer("integer", integer());
        const Fst said = unite({concat({amount, optional(field_writer("text", any_of(after)))}),
                                concat({amount, asia_pieces_map(units)})});
        // "+¥200": the currency's word after the amount.
        std::vector<Fst> with_symbol;
        for (const auto& currency : p_.currencies) {
            if (currency.before.empty()) continue;
            with_symbol.push_back(concat({asia_removing(currency.before), amount, text_piece(currency.many)}));
        }
        return concat({remove("+"), text_piece(p_.plus_word), unite({said, unite(std::move(with_symbol))})});
    }

    // ---- fraction characters and mixed numbers ----

    Fst fraction_characters() const {
        struct Part {
            std::string written;
            int numerator;
            int denominator;
        };
        const std::vector<Part> parts{{"½", 1, 2}, {"¼", 1, 4}, {"¾", 3, 4}, {"⅓", 1, 3}, {"⅔", 2, 3},
                                      {" 1/2", 1, 2}, {" 1/4", 1, 4}, {" 3/4", 3, 4}, {" 1/3", 1, 3}, {" 2/3", 2, 3}};
        StringPairs pairs;
        for (const auto& part : parts) {
            if (part.written[0] != ' ') pairs.emplace_back(part.written, fraction_words(part.numerator, part.denominator));
            for (int whole = 1; whole <= 99; ++whole) {
                const std::string written = std::to_string(whole);
                pairs.emplace_back(written + part.written, mixed_words(whole, part.numerator, part.denominator));
                if (part.written[0] != ' ') pairs.emplace_back(written + " " + part.written, mixed_words(whole, part.numerator, part.denominator));
            }
        }
        return asia_pieces_map(pairs);
    }

    // 1½ डेढ़, 2½ ढाई, 3½ साढ़े तीन, 1¼ सवा, 2¼ सवा दो, 1¾ पौने दो; ja 一と二分の一,
    // zh 一又二分之一.
    std::string mixed_words(int whole, int numerator, int denominator) const {
        const std::string& w = words(static_cast<std::uint64_t>(whole));
        const std::string part = fraction_words(numerator, denominator);
        if (lang_ == "zh") return w + "又" + part;
        if (lang_ == "ja") return w + "と" + part;
        if (denominator == 2 && whole == 1) return "डेढ़";
        if (denominator == 2 && whole == 2) return "ढाई";
        if (denominator == 2) return "साढ़े " + w;
        if (denominator == 4 && numerator == 1) return whole == 1 ? std::string("सवा") : "सवा " + w;
        if (denominator == 4 && numerator == 3) return "पौने " + words(static_cast<std::uint64_t>(whole + 1));
        return w + " और " + part;
    }

    // ---- money with scale words ----

    // "₹45 लाख" पैंतालीस लाख रुपये, "₹2.5 करोड़" ढाई करोड़ रुपये, "¥3万"
    // 三万円: the currency is said after the scale word.
    Fst money_with_scale() const {
        std::vector<std::string> scales;
        if (lang_ == "hi") scales = {"हज़ार", "हजार", "लाख", "करोड़", "अरब"};
        if (lang_ == "ja") scales = {"万", "億", "千万", "百万"};
        if (lang_ == "zh") scales = {"万", "亿", "千万", "百万"};
        const Fst space = lang_ == "hi" ? remove(" ") : optional(remove(" "));
        const std::string point = trimmed(tables_.decimal_word("point"));
        std::vector<Fst> amounts{field_writer("integer", integer()),
                                 costing(concat({field_writer("integer", integer()), remove("."), text_piece(point),
                                                 field_writer("fraction", plus(asia_digit()))}),
                                         0.02f)};
        // zh ￥2亿: 两亿元.
        if (lang_ == "zh") amounts[0] = chinese_count();
        if (lang_ == "hi") {
            StringPairs halves;
            for (int whole = 1; whole <= 99; ++whole) halves.emplace_back(std::to_string(whole) + ".5", mixed_words(whole, 1, 2));
            amounts.push_back(asia_pieces_map(halves));
        }
        const Fst amount = unite(std::move(amounts));
        std::vector<Fst> forms;
        for (const auto& currency : p_.currencies) {
            if (currency.before.empty()) continue;
            forms.push_back(concat({asia_removing(currency.before), optional(remove(" ")), amount, space,
                                    field_writer("text", any_of(scales)), text_piece(currency.many)}));
            // "₹50,000-₹60,000", "¥1,000〜¥2,000": from one amount to the other.
            const Fst whole = field_writer("integer", integer());
            const std::string to = lang_ == "hi" ? "से" : lang_ == "ja" ? "から" : "到";
            const Fst marks = concat({optional(remove(" ")), asia_removing({"-", "\xE2\x80\x93", "\xE3\x80\x9C", "\xEF\xBD\x9E", "~"}),
                                      optional(remove(" "))});
            const Fst symbol = concat({asia_removing(currency.before), optional(remove(" "))});
            forms.push_back(concat({symbol, whole, text_piece(currency.many), marks, text_piece(to), optional(symbol), whole,
                                    text_piece(currency.many)}));
            if (lang_ == "hi") {
                // "₹5,000/-": the dash closes the amount on bills.
                forms.push_back(concat({symbol, whole, optional(remove(".00")), remove("/-"), text_piece(currency.many)}));
                // "₹349/kg": rupees per kilogram.
                StringPairs paise;
                for (int p = 1; p <= 99; ++p) paise.emplace_back((p < 10 ? "0" : "") + std::to_string(p), words(static_cast<std::uint64_t>(p)));
                const Fst minor = currency.minor_many.empty()
                                      ? insert("")
                                      : optional(concat({remove("."), asia_pieces_map(paise), text_piece(currency.minor_many)}));
                forms.push_back(concat({asia_removing(currency.before), optional(remove(" ")), field_writer("integer", integer()),
                                        optional(remove(".00")), text_piece(currency.many), minor, remove("/"), text_piece("प्रति"),
                                        per_unit()}));
            }
        }
        return unite(std::move(forms));
    }

    // ja "０６分", "09時", zh "05月": a counter after a number written with a
    // leading zero says the number alone, as a clock or a calendar does.
    Fst padded_counters() const {
        const std::vector<std::string> counters = lang_ == "ja" ? std::vector<std::string>{"月", "日", "時", "分", "秒"}
                                                                : std::vector<std::string>{"月", "日", "号"};
        const Fst padded = concat({remove("0"), field_writer("integer", byte_class(asia_nonzero_byte))});
        // "05月20日", "05月09日": a month and its day, as one.
        StringPairs months;
        for (int m = 1; m <= 12; ++m) months.emplace_back((m < 10 ? "0" : "") + std::to_string(m), words(static_cast<std::uint64_t>(m)));
        StringPairs days;
        for (int d = 1; d <= 31; ++d) {
            days.emplace_back(std::to_string(d), words(static_cast<std::uint64_t>(d)));
            if (d < 10) days.emplace_back("0" + std::to_string(d), words(static_cast<std::uint64_t>(d)));
        }
        const Fst month_day = concat({asia_pieces_map(months), field_writer("text", accept("月")), asia_pieces_map(days),
                                      field_writer("text", any_of({"日", "号"})), optional(concat({optional(remove(" ")), clock()}))});
        std::vector<Fst> forms{concat({padded, field_writer("text", any_of(counters))}), month_day};
        // ja "14時00分": the hour on the dot, its minutes said 〇.
        if (lang_ == "ja") forms.push_back(concat({remove("00"), text_piece("〇"), field_writer("text", accept("分"))}));
        return unite(std::move(forms));
    }

    // ja "時速60km/h": the speed word is written already, so the unit is
    // said without it.
    Fst written_speeds() const {
        const std::string point = trimmed(tables_.decimal_word("point"));
        const Fst amount = unite({field_writer("integer", integer()),
                                  concat({field_writer("integer", integer()), remove("."), text_piece(point),
                                          field_writer("fraction", plus(asia_digit()))})});
        return concat({field_writer("text", accept("時速")), amount, optional(remove(" ")), asia_removing({"km/h", "ｋｍ/ｈ"}),
                       text_piece("キロメートル")});
    }

    // The unit after "/" or "प्रति", said once.
    Fst per_unit() const {
        StringPairs pairs;
        for (const auto& unit : p_.units) {
            if (!unit.prefix.empty() || unit.one.empty()) continue;
            for (const auto& written : unit.written) {
                if (written != "%") pairs.emplace_back(written, unit.one);
            }
        }
        return asia_pieces_map(pairs);
    }

    static std::string trimmed(std::string word) {
        word.erase(0, word.find_first_not_of(' '));
        word.erase(word.find_last_not_of(' ') + 1);
        return word;
    }

    // ---- codes ----

    static bool capital_byte(int byte) { return byte >= 'A' && byte <= 'Z'; }
    Fst capitals(int least, int most) const {
        std::vector<Fst> forms;
        for (int n = least; n <= most; ++n) {
            std::vector<Fst> letters(static_cast<std::size_t>(n), byte_class(capital_byte));
            forms.push_back(concat(std::move(letters)));
        }
        return unite(std::move(forms));
    }

    // Codes said digit by digit or as their parts: flight, train and
    // licence numbers, rooms, addresses and layouts.
    Fst codes() const {
        std::vector<Fst> forms;
        if (lang_ == "zh") {
            // CA1831, G102, 京A12345: the letters as written, the digits one by
            // one; "G1020次": the measure word after a train's number is read
            // with it, so that the digits are not a count of trips.
            forms.push_back(concat({field_writer("text", capitals(1, 3)), spelled_digits(3),
                                    optional(field_writer("text", any_of({"次", "号", "路"})))}));
            // 305室: a room is said digit by digit.
            forms.push_back(concat({spelled_digits(3), field_writer("text", any_of({"室", "房", "号房", "房间", "会议室", "号会议室", "教室",
                                                                                     "办公室", "病房", "宿舍", "实验室"}))}));
            // 05车: a number written with a leading zero.
            forms.push_back(costing(concat({insert("text: \"" + code_digit_words()[0]), remove("0"), spelled_rest()}), 0.05f));
        }
        if (lang_ == "ja") {
            // NH006便: a leading zero makes the digits a code, said as in a telephone number.
            StringPairs kana;
            for (int d = 0; d <= 9; ++d) kana.emplace_back(std::to_string(d), p_.phone_digits[static_cast<std::size_t>(d)]);
            forms.push_back(concat({field_writer("text", capitals(1, 3)), insert("text: \""),
                                    concat({remove("0"), insert(p_.phone_digits[0]), plus(string_map(kana))}), insert("\" ")}));
            // B-2: a letter and a number joined by の.
            forms.push_back(concat({field_writer("text", capitals(1, 2)), remove("-"), text_piece("の"), field_writer("integer", integer())}));
            // 1-2-3 in an address: 一の二の三.
            const Fst part = field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit()),
                                                             optional(asia_digit()), optional(asia_digit())}));
            const Fst first = field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit())}));
            const Fst joined = concat({remove("-"), text_piece("の")});
            forms.push_back(concat({first, joined, part, joined, part}));
            // 150-0001: a postcode, digit by digit.
            // 〒 before it is said 郵便番号.
            forms.push_back(concat({optional(concat({remove("〒"), text_piece("郵便番号")})), spelled_digits(3), remove("-"),
                                    text_piece("の"), spelled_digits(4)}));
            // A7K3-0925, AB12CD34: letters and digits taking turns twice or
            // more, the digits one by one, a hyphen read の.
            const Fst letters = field_writer("text", capitals(1, 4));
            const Fst digits = spelled_digits(1);
            const Fst pair = concat({letters, digits});
            const Fst hyphen = concat({remove("-"), text_piece("の")});
            forms.push_back(concat({pair, plus(pair), optional(letters), star(concat({hyphen, unite({digits, plus(pair)})}))}));
            forms.push_back(concat({pair, plus(concat({hyphen, digits}))}));
            // 3LDK, 1K, 1R: rooms and their kinds.
            forms.push_back(concat({field_writer("integer", byte_class(asia_nonzero_byte)),
                                    field_writer("text", any_of({"LDK", "SLDK", "DK", "K", "R", "LK"}))}));
        }
        if (lang_ == "hi") {
            // B4, Q3: the letters as they are named, then the number; with
            // three digits or more the digits one by one.
            StringPairs names;
            for (const auto& [letter, name] : hindi_letter_names()) {
                if (capital_byte(static_cast<unsigned char>(letter[0]))) names.emplace_back(letter, name);
            }
            const Fst letter = asia_pieces_map(names);
            const Fst letters = concat({letter, optional(letter), optional(letter)});
            const Fst short_number = field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit())}));
            // AI-101, 6E-2134: a hyphen between them is not said.
            forms.push_back(concat({letters, optional(remove("-")), unite({short_number, spelled_digits(3)})}));
            // 221B, 12B, 2BHK: the number, then the letters by name.
            forms.push_back(concat({field_writer("integer", concat({byte_class(asia_nonzero_byte), optional(asia_digit()),
                                                                  optional(asia_digit())})),
                                    letters}));
            // #40512: a number.
            forms.push_back(concat({remove("#"), text_piece("नंबर"), unite({field_writer("integer", integer()), spelled_digits(5)})}));
            // ABCDE1234F (PAN), MH12AB1234 (a vehicle): letters, digits and
            // letters again, all said one by one.
            const Fst many_letters = concat({letter, star(letter)});
            const Fst digits = spelled_digits(1);
            forms.push_back(concat({many_letters, digits, many_letters, star(concat({digits, many_letters})), optional(digits)}));
            // INV-2025-0042, DL-3C-1234: three parts or more joined by
            // hyphens, which are not said.
            const Fst part = unite({many_letters, digits, concat({digits, many_letters}), concat({many_letters, digits})});
            const Fst joined = concat({remove("-"), part});
            forms.push_back(concat({many_letters, joined, plus(joined)}));
            // 1800-11-4000, 1800 180 1551: a toll-free number, digit by
            // digit, a pause between its groups.
            const std::vector<std::string> digit_words = code_digit_words();
            const Fst toll_free = concat({remove("1800"), text_piece(digit_words[1] + " " + digit_words[8] + " " + digit_words[0] + " " + digit_words[0])});
            const Fst group = concat({asia_removing({"-", " "}), text_piece(p_.phone_group_separator), spelled_digits(2)});
            forms.push_back(concat({toll_free, group, plus(group)}));
            // 18001801551: written without its pauses.
            const std::string said_1800 = digit_words[1] + separator() + digit_words[8] + separator() + digit_words[0] + separator() + digit_words[0];
            forms.push_back(concat({remove("1800"), insert("text: \"" + said_1800), spelled_tail(6), optional(spelled_tail(1)), insert("\" ")}));
        }
        return unite(std::move(forms));
    }

    // The word that names a code, with the code: 订单号：2026…, 邮编：100080,
    // 注文番号は1234…, ट्रेन नं. 12951, पिन 201301.
    Fst labelled_codes() const {
        std::vector<Fst> forms;
        if (lang_ == "zh") {
            const Fst said_to_be = optional(field_writer("text", any_of({"：", ":", "是", "为"})));
            const Fst label = concat({field_writer("text", any_of({"号", "编", "码"})), said_to_be, optional(remove(" "))});
            // A mobile number stays grouped as one.
            forms.push_back(concat({label, unite({costing(spelled_digits(4), 0.05f), mobile()})}));
            // 取件码8-3-1026: a code in parts, the hyphens said 杠.
            const Fst hyphen = concat({remove("-"), text_piece("杠")});
            forms.push_back(concat({label, spelled_digits(1), plus(concat({hyphen, spelled_digits(1)}))}));
            // 房间号是1608, 门牌号1203: a room or a door is said digit by
            // digit, 1 as 幺, 0 as 〇 as in every other digit string.
            StringPairs room_digits;
            for (int d = 0; d <= 9; ++d) room_digits.emplace_back(std::to_string(d), p_.phone_digits[static_cast<std::size_t>(d)]);
            const Fst room_digit = string_map(room_digits);
            const Fst room_number = concat({insert("text: \""), room_digit, room_digit, plus(room_digit), insert("\" ")});
            forms.push_back(concat({field_writer("text", any_of({"房间号", "房号", "门牌号", "房间", "门牌", "房间号码", "门牌号码"})), said_to_be,
                                    optional(remove(" ")), room_number}));
            // 拨打110: a number to call, said as telephone digits.
            StringPairs phone;
            for (int d = 0; d <= 9; ++d) phone.emplace_back(std::to_string(d), p_.phone_digits[static_cast<std::size_t>(d)]);
            const Fst dialled = concat({insert("text: \""), string_map(phone), string_map(phone), plus(string_map(phone)), insert("\" ")});
            forms.push_back(concat({field_writer("text", any_of({"拨打", "致电", "请拨", "热线", "客服", "电话"})), optional(field_writer("text", any_of({"：", ":"}))),
                                    unite({costing(dialled, 0.05f), mobile()})}));
        }
        if (lang_ == "ja") {
            const Fst label = concat({field_writer("text", accept("番号")), optional(field_writer("text", any_of({"は", "：", ":"})))});
            const Fst grouped = concat({spelled_digits(3), star(concat({remove("-"), text_piece("の"), spelled_digits(2)}))});
            forms.push_back(concat({label, grouped}));
        }
        if (lang_ == "hi") {
            const Fst space = remove(" ");
            const Fst number_word = unite({concat({remove("नं."), text_piece("नंबर")}), field_writer("text", any_of({"नंबर", "संख्या"}))});
            // Five digits or more after नं. are a code (PNR, account); a
            // train's number always is.
            // A mobile number stays grouped as one; a short number after नं.
            // is a count, never a year.
            forms.push_back(concat({number_word, space, unite({costing(spelled_digits(5), 0.05f), mobile()})}));
            forms.push_back(concat({number_word, space, field_writer("integer", concat({byte_class(asia_nonzero_byte),
                                                                                       optional(asia_digit()), optional(asia_digit()),
                                                                                       optional(asia_digit())}))}));
            forms.push_back(concat({field_writer("text", any_of({"ट्रेन", "गाड़ी", "ट्रेन/गाड़ी"})), space, number_word, space, spelled_digits(3)}));
            forms.push_back(concat({field_writer("text", any_of({"पिन", "पिनकोड", "पिन कोड"})), optional(field_writer("text", accept(":"))),
                                    space, spelled_digits(6)}));
            // "मकान नं. 12/4", "फ़्लैट 7/3": a house or a flat, never a date.
            const Fst home = field_writer("text", any_of({"मकान", "फ़्लैट", "फ्लैट", "प्लॉट", "क्वार्टर", "दुकान", "कमरा", "ब्लॉक"}));
            const Fst slashed = hindi_slashed_numbers();
            forms.push_back(concat({number_word, space, slashed}));
            forms.push_back(concat({home, space, optional(concat({number_word, space})), slashed}));
            // "भोपाल - 462016": six digits after a place and a dash are its
            // PIN code.
            const Fst pin = concat({insert("text: \""), string_map(code_digit_pairs_from(1)), spelled_tail(5), insert("\" ")});
            forms.push_back(concat({field_writer("text", plus(byte_class(asia_non_ascii_byte))), optional(remove(" ")),
                                    field_writer("text", accept("-")), optional(remove(" ")), pin}));
            // A one-time password, a booking or an ID.
            forms.push_back(concat({field_writer("text", any_of({"OTP", "ओटीपी"})), optional(field_writer("text", accept(":"))), space,
                                    spelled_digits(4)}));
            forms.push_back(concat({field_writer("text", any_of({"PNR", "पीएनआर", "ID", "आईडी"})), optional(field_writer("text", accept(":"))),
                                    space, spelled_digits(5)}));
        }
        return unite(std::move(forms));
    }

    // ---- Hindi clock times with AM and PM ----

    // "10 AM" सुबह दस बजे, "9:30 PM" रात साढ़े नौ बजे, "9:20 PM" रात नौ बजकर बीस मिनट.
    Fst hindi_clock_periods() const {
        const auto period = [](int hour, bool pm) -> std::string {
            if (!pm) return hour == 12 || hour < 4 ? "रात" : "सुबह";
            if (hour == 12 || hour < 4) return "दोपहर";
            return hour < 7 ? "शाम" : "रात";
        };
        std::vector<Fst> forms;
        for (int pm = 0; pm <= 1; ++pm) {
            const Fst marker = concat({optional(remove(" ")), asia_removing(pm ? std::vector<std::string>{"PM", "pm", "p.m.", "P.M."}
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
                                  asia_pieces_map(quarters)});
                };
                const Fst hour = remove(std::to_string(h));
                forms.push_back(concat({hour, rest(period(h, pm != 0) + " "), marker}));
                forms.push_back(concat({written_period, hour, rest(""), marker}));
            }
        }
        // "10 AM - 6 PM", "10 AM to 6 PM": from one time to the other.
        const Fst one = unite(std::move(forms));
        const Fst to = unite({concat({optional(remove(" ")), asia_removing({"-", "\xE2\x80\x93"}), optional(remove(" "))}),
                              remove(" to ")});
        return unite({one, concat({one, to, text_piece("से"), one})});
    }

    // "सोम–शनि": from Monday to Saturday.
    Fst hindi_weekday_ranges() const {
        const StringPairs days{{"सोम", "सोमवार"}, {"मंगल", "मंगलवार"}, {"बुध", "बुधवार"}, {"गुरु", "गुरुवार"},
                               {"बृहस्पति", "बृहस्पतिवार"}, {"शुक्र", "शुक्रवार"}, {"शनि", "शनिवार"}, {"रवि", "रविवार"}};
        const Fst day = concat({asia_pieces_map(days), optional(remove("."))});
        const Fst dash = concat({optional(remove(" ")), asia_removing({"-", "\xE2\x80\x93"}), optional(remove(" "))});
        return concat({day, dash, text_piece("से"), day});
    }

    // "1-1 गोली" one each, "24x7" and "24/7" round the clock.
    Fst hindi_idioms() const {
        StringPairs pairs;
        for (int n = 1; n <= 20; ++n) {
            const std::string& word = words(static_cast<std::uint64_t>(n));
            pairs.emplace_back(std::to_string(n) + "-" + std::to_string(n), word + "-" + word);
        }
        pairs.emplace_back("24x7", "चौबीस बाई सात");
        pairs.emplace_back("24×7", "चौबीस बाई सात");
        pairs.emplace_back("24/7", "चौबीसों घंटे");
        // "2023-24": a session or financial year, its second year by its last two digits.
        std::vector<Fst> sessions{asia_pieces_map(pairs)};
        for (int year = 1950; year < 2050; ++year) {
            const int next = (year + 1) % 100;
            sessions.push_back(concat({field_writer("year", accept(std::to_string(year))), remove("-"), text_piece("-"),
                                       remove((next < 10 ? "0" : "") + std::to_string(next)), text_piece(words(static_cast<std::uint64_t>(next)))}));
        }
        return unite(std::move(sessions));
    }

    // ---- Chinese units after 每 and a slash ----

    // "每kg" 每公斤, "25元/kg" …每公斤.
    Fst chinese_per_unit() const {
        std::vector<Fst> forms;
        for (const auto& unit : p_.units) {
            if (!unit.prefix.empty() || unit.many.empty()) continue;
            forms.push_back(concat({asia_removing({"每", "/"}), text_piece("每" + unit.many), asia_removing(unit.written)}));
        }
        // ¥1,299/台: per piece.
        forms.push_back(concat({remove("/"), text_piece("每"), field_writer("text", any_of(chinese_measure_words()))}));
        return unite(std::move(forms));
    }

    // ---- ranges ----

    Fst range() const {
        const Fst dash = asia_removing({"-", "\xE2\x80\x93"});  // "-", en dash
        if (lang_ == "hi") {
            // 1990-1995: two years read as years.
            const Fst years = concat({field_writer("year", year_digits()), dash, text_piece("से"), field_writer("year", year_digits())});
            const Fst counts = concat({field_writer("integer", integer()), dash, text_piece("से"), field_writer("integer", integer())});
            return unite({years, costing(counts, 0.01f)});
        }
        if (lang_ == "ja") {
            // 5〜7日: the wave dash, tildes and an en dash read から.
            const Fst wave = asia_removing({"\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "\xE2\x80\x93", "\xE2\x80\x94"});
            const Fst waved = concat({field_writer("integer", integer()), wave, text_piece("から"), field_writer("integer", integer())});
            // 2-3人: a hyphen reads から only before a counter.
            const std::vector<std::string> counters{"日", "人", "時間", "時", "分", "秒", "回", "個", "本", "歳", "年", "週間",
                                                    "か月", "ヶ月", "カ月", "円", "枚", "冊", "匹", "杯", "階", "台", "件", "名",
                                                    "度", "倍"};
            const Fst hyphened = concat({field_writer("integer", integer()), remove("-"), text_piece("から"),
                                         field_writer("integer", integer()), field_writer("text", any_of(counters))});
            return unite({waved, hyphened});
        }
        // zh: a range is read only before the measure word or unit that
        // tells it from a score or a date.
        const Fst mark = asia_removing({"-", "\xE2\x80\x93", "\xE2\x80\x94", "~", "\xE3\x80\x9C", "\xEF\xBD\x9E", "至"});
        std::vector<Fst> forms;
        forms.push_back(concat({chinese_count(), mark, text_piece("到"), chinese_count(),
                                field_writer("text", any_of(chinese_measure_words()))}));
        // 3-4级, 5-8层, 100-200元: words that count grades, floors and yuan
        // keep 二 (二到三级), unlike the measure words above.
        forms.push_back(concat({field_writer("integer", integer()), mark, text_piece("到"), field_writer("integer", integer()),
                                field_writer("text", any_of({"级", "层", "楼", "元", "届", "期", "章", "集", "代", "码"}))}));
        forms.push_back(concat({field_writer("integer", integer()), mark, text_piece("到"), field_writer("integer", integer()),
                                field_writer("text", any_of({"月", "日", "号"}))}));
        // 2019-2021年: years, digit by digit.
        forms.push_back(concat({field_writer("year", year_digits()), mark, text_piece("到"), field_writer("year", year_digits()),
                                field_writer("text", accept("年"))}));
        for (const auto& unit : p_.units) {
            if (!unit.negative_word.empty()) continue;
            const Fst prefix = unit.prefix.empty() ? insert("") : text_piece(unit.prefix);
            const Fst spoken = unit.many.empty() ? insert("") : text_piece(unit.many);
            forms.push_back(concat({prefix, field_writer("integer", integer()), mark, text_piece("到"), prefix,
                                    field_writer("integer", integer()), asia_removing(unit.written), spoken}));
        }
        return unite(std::move(forms));
    }

    // ---- fractions ----

    std::string fraction_words(int numerator, int denominator) const {
        const auto n = static_cast<std::uint64_t>(numerator);
        const auto d = static_cast<std::uint64_t>(denominator);
        if (lang_ == "zh") return words(d) + "分之" + words(n);
        if (lang_ == "ja") return words(d) + "分の" + words(n);
        if (numerator == 1 && denominator == 2) return "आधा";
        if (denominator == 3) return words(n) + " तिहाई";
        if (denominator == 4) return words(n) + " चौथाई";
        return words(n) + " बटा " + words(d);
    }

    // Everyday fractions: halves to twentieths, and hundredths.
    Fst fraction() const {
        StringPairs pairs;
        std::vector<int> denominators;
        for (int d = 2; d <= 20; ++d) denominators.push_back(d);
        denominators.push_back(100);
        for (const int d : denominators) {
            for (int n = 1; n < d; ++n) pairs.emplace_back(std::to_string(n) + "/" + std::to_string(d), fraction_words(n, d));
        }
        return asia_pieces_map(pairs);
    }

    // ---- e-mail and web addresses ----

    struct AddressWords {
        std::string at, dot, slash, dash, underscore, colon;
    };
    AddressWords address_words() const {
        if (lang_ == "hi") return {"ऐट", "डॉट", "स्लैश", "डैश", "अंडरस्कोर", "कोलन"};
        if (lang_ == "ja") return {"アット", "ドット", "スラッシュ", "ハイフン", "アンダースコア", "コロン"};
        return {"艾特", "点", "斜杠", "杠", "下划线", "冒号"};
    }

    Fst address() const {
        const AddressWords w = address_words();
        const Fst label = lang_ == "hi" ? hindi_address_label() : lang_ == "zh" ? chinese_address_label()
                                                                              : field_writer("text", plus(byte_class(asia_address_byte)));
        const auto said = [](const std::string& written, const std::string& spoken) {
            return concat({remove(written), text_piece(spoken)});
        };
        const Fst dot = said(".", w.dot);
        const Fst local_mark = unite({dot, said("-", w.dash), said("_", w.underscore)});
        const Fst local = concat({label, star(concat({local_mark, label}))});
        const Fst host_mark = unite({dot, said("-", w.dash)});
        const Fst host = concat({label, star(concat({host_mark, label})), dot, label});
        const Fst email = concat({local, said("@", w.at), host});
        const std::vector<std::string> domains{"com", "org", "net", "edu", "gov", "info", "io", "in", "cn", "jp", "de",
                                               "uk", "co", "me", "app", "dev"};
        const Fst known_domain = lang_ == "hi" ? asia_pieces_map(hindi_address_words()) : field_writer("text", any_of(domains));
        const Fst known_host = concat({label, star(concat({host_mark, label})), dot, known_domain});
        const Fst scheme = asia_removing({"http://", "https://"});
        const Fst path_part = concat({said("/", w.slash), optional(concat({label, star(concat({local_mark, label}))}))});
        const Fst path = star(path_part);
        const Fst url = unite({concat({scheme, host, path}), concat({known_host, path})});
        if (lang_ == "hi") {
            // A UPI address: a name or a number at a bank's handle, no dot.
            return unite({email, url, concat({local, said("@", w.at), label})});
        }
        return unite({email, url});
    }

    // A part of an address in Chinese text: its letters as written, its
    // digits one by one as a telephone number's are (12306.cn 幺二三〇六点cn),
    // so a site and its hotline in one line read alike.
    Fst chinese_address_label() const {
        const Fst letters = field_writer("text", plus(byte_class([](int byte) {
                                             return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
                                         })));
        const Fst digits = spelled_digits(p_.phone_digits, 1);
        return unite({concat({letters, star(concat({digits, letters})), optional(digits)}),
                      concat({digits, star(concat({letters, digits})), optional(letters)})});
    }

    // The parts of web and e-mail addresses Hindi says as words.
    static StringPairs hindi_address_words() {
        return {{"com", "कॉम"}, {"org", "ऑर्ग"}, {"net", "नेट"}, {"edu", "एडु"}, {"gov", "गव"}, {"info", "इन्फ़ो"},
                {"io", "आई ओ"}, {"in", "इन"}, {"cn", "सी एन"}, {"jp", "जे पी"}, {"de", "डी ई"}, {"uk", "यू के"},
                {"co", "को"}, {"me", "मी"}, {"app", "ऐप"}, {"dev", "देव"}, {"nic", "निक"}, {"www", "डब्ल्यू डब्ल्यू डब्ल्यू"},
                {"mail", "मेल"}, {"gmail", "जीमेल"}, {"yahoo", "याहू"}, {"hotmail", "हॉटमेल"}, {"outlook", "आउटलुक"},
                {"rediffmail", "रेडिफ़मेल"}, {"google", "गूगल"}, {"help", "हेल्प"}, {"support", "सपोर्ट"},
                {"contact", "कॉन्टैक्ट"}, {"care", "केयर"}, {"service", "सर्विस"}, {"admin", "एडमिन"}, {"shop", "शॉप"},
                {"online", "ऑनलाइन"}, {"news", "न्यूज़"}, {"bank", "बैंक"}, {"pay", "पे"}, {"paytm", "पेटीएम"},
                {"example", "एग्ज़ाम्पल"}, {"hr", "एच आर"}, {"jobs", "जॉब्स"}, {"home", "होम"}, {"login", "लॉगिन"},
                {"india", "इंडिया"}, {"school", "स्कूल"}, {"office", "ऑफ़िस"}};
    }

    // Hindi names of the Latin letters.
    static StringPairs hindi_letter_names() {
        static const char* const spoken[] = {"ए", "बी", "सी", "डी", "ई", "एफ़", "जी", "एच", "आई", "जे", "के", "एल", "एम",
                                             "एन", "ओ", "पी", "क्यू", "आर", "एस", "टी", "यू", "वी", "डब्ल्यू", "एक्स", "वाई", "ज़ेड"};
        StringPairs names;
        for (int i = 0; i < 26; ++i) {
            names.emplace_back(std::string(1, static_cast<char>('A' + i)), spoken[i]);
            names.emplace_back(std::string(1, static_cast<char>('a' + i)), spoken[i]);
        }
        return names;
    }

    // A part of an address in Hindi text: a word Hindi has for it (कॉम,
    // जीमेल), its letters by name where it cannot be said as a word (up to
    // three letters, or no vowel after the first: upi, irctc), else as
    // written, as the English reading keeps it.
    Fst hindi_address_label() const {
        const Fst known = asia_pieces_map(hindi_address_words());
        StringPairs consonants;
        for (const auto& [letter, name] : hindi_letter_names()) {
            if (std::string("aeiouAEIOU").find(letter) == std::string::npos) consonants.emplace_back(letter, name);
        }
        const Fst letter = string_map(hindi_letter_names());
        const Fst next = concat({insert(" "), letter});
        const Fst next_consonant = concat({insert(" "), string_map(consonants)});
        const Fst short_part = concat({letter, optional(next), optional(next)});
        const Fst unsayable = concat({letter, next_consonant, next_consonant, star(next_consonant)});
        const Fst spelled = concat({insert("text: \""), unite({short_part, unsayable}), insert("\" ")});
        const Fst as_written = field_writer("text", plus(byte_class(asia_address_byte)));
        return unite({known, costing(spelled, 0.01f), costing(as_written, 0.02f)});
    }

    // ---- telephone numbers written without separators ----

    Fst mobile() const {
        StringPairs digit_words;
        for (int d = 0; d <= 9; ++d) {
            digit_words.emplace_back(std::to_string(d), p_.phone_digits.empty() ? words(static_cast<std::uint64_t>(d))
                                                                                 : p_.phone_digits[static_cast<std::size_t>(d)]);
        }
        const Fst spoken_digit = string_map(digit_words);
        const std::string joiner = separator();
        const auto group = [&](const Fst& first, int count) {
            std::vector<Fst> parts{insert("text: \""), first};
            for (int i = 1; i < count; ++i) parts.push_back(concat({insert(joiner), spoken_digit}));
            parts.push_back(insert("\" "));
            return concat(std::move(parts));
        };
        const Fst pause = text_piece(p_.phone_group_separator);
        if (lang_ == "zh") {
            // 138 1234 5678
            const Fst first = concat({remove("1"), insert(digit_words[1].second)});
            const Fst spaced = optional(remove(" "));
            return concat({group(first, 3), spaced, pause, group(spoken_digit, 4), spaced, pause, group(spoken_digit, 4)});
        }
        if (lang_ == "hi") {
            // 98765 43210 or 9876543210
            StringPairs leads;
            for (int d = 6; d <= 9; ++d) leads.emplace_back(std::to_string(d), digit_words[static_cast<std::size_t>(d)].second);
            const Fst first = string_map(leads);
            // "98765-43210": a hyphen between the groups, which a range of
            // two numbers would read otherwise.
            return unite({concat({group(first, 5), optional(remove(" ")), pause, group(spoken_digit, 5)}),
                          costing(concat({group(first, 5), remove("-"), pause, group(spoken_digit, 5)}), -0.05f)});
        }
        // ja: 090 1234 5678 as 11 digits
        const Fst zero = concat({remove("0"), insert(digit_words[0].second)});
        return concat({group(zero, 3), pause, group(spoken_digit, 4), pause, group(spoken_digit, 4)});
    }

    // ---- Hindi titles, years and counts ----

    Fst hindi_titles() const {
        // The titles, and the abbreviations of addresses, bills and forms.
        return asia_pieces_map({{"डॉ.", "डॉक्टर"}, {"श्री.", "श्री"}, {"श्रीमती.", "श्रीमती"}, {"प्रो.", "प्रोफ़ेसर"},
                                {"कु.", "कुमारी"}, {"सुश्री.", "सुश्री"}, {"स्व.", "स्वर्गीय"}, {"नं.", "नंबर"},
                                {"मो.", "मोबाइल"}, {"पृ.", "पृष्ठ"}, {"सं.", "संख्या"}, {"क्र.", "क्रमांक"},
                                {"फ़ो.", "फ़ोन"}, {"फो.", "फोन"}, {"लि.", "लिमिटेड"}, {"प्रा.", "प्राइवेट"},
                                {"ता.", "तारीख़"}, {"दि.", "दिनांक"}});
    }

    // "1st", "2nd", "21st": an ordinal written the English way is said in
    // English, as Hindi speakers say it: फ़र्स्ट क्लास, ट्वेंटी फ़र्स्ट.
    Fst hindi_english_ordinals() const {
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
        return asia_pieces_map(pairs);
    }

    // "12x10 फ़ीट", "10 x 12 x 8": the sides of a room or a box, बाय between them.
    Fst hindi_dimensions() const {
        const std::string point = trimmed(tables_.decimal_word("point"));
        const Fst side = unite({field_writer("integer", integer()),
                                concat({field_writer("integer", integer()), remove("."), text_piece(point),
                                        field_writer("fraction", plus(asia_digit()))})});
        const Fst by = concat({optional(remove(" ")), asia_removing({"x", "X", "×"}), optional(remove(" ")), text_piece("बाय")});
        StringPairs units;
        for (const auto& unit : p_.units) {
            if (!unit.prefix.empty() || unit.many.empty()) continue;
            for (const auto& written : unit.written) {
                if (written != "%") units.emplace_back(written, unit.many);
            }
        }
        const Fst unit = concat({optional(remove(" ")), asia_pieces_map(units)});
        return concat({side, by, side, optional(concat({by, side})), optional(unit)});
    }

    // "1500 लोग": a number before the noun it counts is a count, not a year.
    Fst hindi_counted() const {
        const std::vector<std::string> nouns{
            "लोग", "लोगों", "व्यक्ति", "छात्र", "छात्रों", "छात्राएँ", "कर्मचारी", "कर्मचारियों", "किताबें", "पेड़", "घर",
            "मकान", "गाँव", "गांव", "सीटें", "सीटों", "पद", "पदों", "वोट", "मामले", "मामलों", "यात्री", "यात्रियों",
            "पन्ने", "पेज", "कदम", "रन", "बार", "साल", "वर्ष", "दिन", "घंटे", "मिनट", "मीटर", "किलोमीटर", "किलो",
            "किलोग्राम", "ग्राम", "टन", "फ़ीट", "फीट", "हज़ार", "हजार", "लाख", "करोड़", "रुपये", "रुपए", "डॉलर"};
        return concat({field_writer("integer", integer()), remove(" "), field_writer("text", any_of(nouns))});
    }

    const NumberTables& tables_;
    const LanguageProfile& p_;
    std::string lang_;
};

}  // namespace

std::vector<TokenClass> asian_everyday_classes(const NumberTables& tables, const LanguageProfile& profile) {
    if (profile.language != "hi" && profile.language != "ja" && profile.language != "zh") return {};
    return AsianEveryday(tables, profile).classes();
}

ClassifierExtras asian_everyday_extras(const NumberTables& tables, const LanguageProfile& profile) {
    if (profile.language != "hi" && profile.language != "ja" && profile.language != "zh") return {};
    return AsianEveryday(tables, profile).extras();
}

// The marks are tokens of their own, so the tokens' joining puts a space
// before each; a space before one is dropped.
Fst hindi_spoken_text_corrector() {
    const Fst closing = concat({remove(" "), costing(any_of(hindi_closing_marks()), -0.001f)});
    // A word's hyphen before its number ("कोविड- उन्नीस") keeps the number
    // joined to it; a hyphen between spaces stays spaced.
    const Fst joined = concat({byte_class(asia_non_ascii_byte), costing(accept("-"), -0.001f), remove(" ")});
    return finished(star(unite({byte_class(asia_any_byte), closing, joined})));
}

NumberTables spoken_number_tables(const NumberTables& tables) {
    if (tables.scheme.language != "zh") return tables;
    NumberTables spoken = tables;
    for (auto& [value, words] : spoken.cardinal) words = chinese_spoken_words(words);
    for (auto& [key, words] : spoken.continuation) words = chinese_spoken_words(words);
    return spoken;
}

}  // namespace text_processing::fst::builder
