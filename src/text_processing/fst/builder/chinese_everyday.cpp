// The everyday classes of Chinese alone: 两 before a measure word, clock
// times and years, ordinals after 第, discounts and units after 每 and a
// slash; and the cardinal words as a reader says them.
#include "text_processing/fst/builder/asian_everyday.h"

#include "text_processing/fst/builder/asian_everyday_parts.h"

namespace text_processing::fst::builder {
namespace asian {

// The measure words a Chinese count is said with 两 before.
std::vector<std::string> AsianEveryday::chinese_measure_words() {
    return {"个", "本", "张", "件", "位", "只", "条", "次", "遍", "天", "岁", "点", "名", "家", "台", "辆",
            "杯", "瓶", "份", "块", "毛", "斤", "周", "星期", "小时", "分钟", "秒", "种", "间", "套", "双", "对",
            "把", "部", "首", "篇", "页", "座", "所", "场", "节", "门", "支", "根", "颗", "盒", "箱", "碗", "倍",
            "人", "口", "顿", "趟", "声", "句", "夜", "晚", "厅", "卫", "万", "千", "百", "亿", "片", "粒", "袋", "包",
            "勺", "罐", "棵", "朵", "枚", "头", "架", "艘", "圈", "轮", "批", "公斤", "千克", "公里", "克", "升", "米",
            "桌", "群", "滴", "壶", "笔", "项", "季", "年半"};
}

// A number before a measure word: 2 reads 两, others their cardinal.
Fst AsianEveryday::chinese_count() const {
    return unite({concat({remove("2"), text_piece("两")}), costing(field_writer("integer", integer()), 0.01f)});
}

Fst AsianEveryday::chinese_pairs() const {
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
            forms.push_back(concat({remove("2"), remove_any(currency.after), text_piece("两" + currency.many)}));
        }
        if (!currency.before.empty()) {
            forms.push_back(concat({remove_any(currency.before), remove("2"), text_piece("两" + currency.many)}));
        }
    }
    for (const auto& unit : p_.units) {
        if (!unit.prefix.empty() || !unit.negative_word.empty() || unit.many.empty()) continue;
        forms.push_back(concat({remove("2"), remove_any(unit.written), text_piece("两" + unit.many)}));
    }
    return unite(std::move(forms));
}

// 2点30分 as one token, so that its hour is said 两 as 2点 alone is.
Fst AsianEveryday::chinese_clock() const {
    StringPairs hours;
    for (int h = 0; h <= 24; ++h) hours.emplace_back(std::to_string(h), h == 2 ? "两" : words(static_cast<std::uint64_t>(h)));
    StringPairs minutes;
    for (int m = 1; m <= 59; ++m) {
        const std::string spoken = (m < 10 ? "零" : "") + words(static_cast<std::uint64_t>(m));
        minutes.emplace_back(std::to_string(m), spoken);
        if (m < 10) minutes.emplace_back("0" + std::to_string(m), spoken);
    }
    return concat({text_map(hours), remove("点"), text_piece("点"), text_map(minutes),
                   field_writer("text", any_of({"分", "分钟"}))});
}

Fst AsianEveryday::chinese_ordinal() const {
    return concat({remove("第"), text_piece("第"), field_writer("integer", integer()),
                   optional(field_writer("text", any_of(chinese_measure_words())))});
}

// 2003年第7届, 2010年第3期: the year before an ordinal is a year, said
// digit by digit (二〇〇三年), as it is before any other word. The year and
// the ordinal are one token, since a class may not follow another
// directly.
Fst AsianEveryday::chinese_year_and_ordinal() const {
    return concat({field_writer("year", year_digits()), field_writer("text", accept("年")), chinese_ordinal(),
                   optional(field_writer("text", any_of({"届", "期", "任", "代", "批", "版", "号", "章", "集", "卷", "季度"})))});
}

// 11 to 99 without a zero, each digit said on its own (95 九五): the
// tenths a discount pays.
StringPairs AsianEveryday::discount_digit_pairs() const {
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
Fst AsianEveryday::chinese_discounts() const {
    return concat({text_map(discount_digit_pairs()), field_writer("text", accept("折"))});
}

// One side of a range of discounts: 7, 7.5 (七点五) or 85 (八五).
Fst AsianEveryday::chinese_discount_side() const {
    const std::string point = trimmed(tables_.decimal_word("point"));
    const Fst digit = field_writer("integer", byte_class(asia_nonzero_byte));
    return unite({digit, concat({digit, remove("."), text_piece(point), field_writer("fraction", asia_digit())}),
                  text_map(discount_digit_pairs())});
}

Fst AsianEveryday::chinese_discount_ranges() const {
    const Fst mark = concat({remove_any({"-", "\xEF\xBC\x8D", "\xE2\x80\x93", "\xE2\x80\x94", "\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "到", "至"}),
                             text_piece("到")});
    return concat({chinese_discount_side(), mark, chinese_discount_side(), field_writer("text", accept("折"))});
}

// ---- Chinese units after 每 and a slash ----

// "每kg" 每公斤, "25元/kg" …每公斤.
Fst AsianEveryday::chinese_per_unit() const {
    std::vector<Fst> forms;
    for (const auto& unit : p_.units) {
        if (!unit.prefix.empty() || unit.many.empty()) continue;
        forms.push_back(concat({remove_any({"每", "/"}), text_piece("每" + unit.many), remove_any(unit.written)}));
    }
    // ¥1,299/台: per piece.
    forms.push_back(concat({remove("/"), text_piece("每"), field_writer("text", any_of(chinese_measure_words()))}));
    return unite(std::move(forms));
}

}  // namespace asian

namespace {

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

}  // namespace

NumberTables spoken_number_tables(const NumberTables& tables) {
    if (tables.scheme.language != "zh") return tables;
    NumberTables spoken = tables;
    for (auto& [value, words] : spoken.cardinal) words = chinese_spoken_words(words);
    for (auto& [key, words] : spoken.continuation) words = chinese_spoken_words(words);
    return spoken;
}

}  // namespace text_processing::fst::builder
