#include "text_processing/fst/builder/asian_everyday.h"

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
        }
        if (lang_ == "zh") {
            // Below money and measures, which read 2 as 二.
            out.push_back({asia_class(chinese_pairs()), 0.85f, "two"});
            // 第 before a number makes it an ordinal: 第二个, never 第两个.
            out.push_back({asia_class(chinese_ordinal()), 0.8f, "ordinal"});
        }
        return out;
    }

private:
    const std::string& words(std::uint64_t value) const { return tables_.words(value); }
    std::string separator() const { return p_.spaced ? " " : ""; }
    Fst integer() const { return written_integer(p_.group_marks); }
    Fst year_digits() const {
        return unite({concat({accept("1"), byte_class(asia_nonzero_byte), asia_digit(), asia_digit()}),
                      concat({accept("20"), asia_digit(), asia_digit()})});
    }

    // The measure words a Chinese count is said with 两 before.
    static std::vector<std::string> chinese_measure_words() {
        return {"个", "本", "张", "件", "位", "只", "条", "次", "遍", "天", "岁", "点", "名", "家", "台", "辆",
                "杯", "瓶", "份", "块", "毛", "斤", "周", "星期", "小时", "分钟", "秒", "种", "间", "套", "双", "对",
                "把", "部", "首", "篇", "页", "座", "所", "场", "节", "门", "支", "根", "颗", "盒", "箱", "碗", "倍",
                "人", "口", "顿", "趟", "声", "句", "万", "千", "百", "亿"};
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
            const Fst wave = asia_removing({"\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "\xE2\x80\x93"});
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
        const Fst mark = asia_removing({"-", "\xE2\x80\x93", "~", "\xE3\x80\x9C", "\xEF\xBD\x9E", "至"});
        std::vector<Fst> forms;
        forms.push_back(concat({chinese_count(), mark, text_piece("到"), chinese_count(),
                                field_writer("text", any_of(chinese_measure_words()))}));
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
        if (lang_ == "hi") return {"एट द रेट", "डॉट", "स्लैश", "डैश", "अंडरस्कोर", "कोलन"};
        if (lang_ == "ja") return {"アット", "ドット", "スラッシュ", "ハイフン", "アンダースコア", "コロン"};
        return {"艾特", "点", "斜杠", "杠", "下划线", "冒号"};
    }

    Fst address() const {
        const AddressWords w = address_words();
        const Fst label = field_writer("text", plus(byte_class(asia_address_byte)));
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
        const Fst known_host = concat({label, star(concat({host_mark, label})), dot, field_writer("text", any_of(domains))});
        const Fst scheme = asia_removing({"http://", "https://"});
        const Fst path_part = concat({said("/", w.slash), optional(concat({label, star(concat({local_mark, label}))}))});
        const Fst path = star(path_part);
        const Fst url = unite({concat({scheme, host, path}), concat({known_host, path})});
        return unite({email, url});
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
            return concat({group(first, 5), optional(remove(" ")), pause, group(spoken_digit, 5)});
        }
        // ja: 090 1234 5678 as 11 digits
        const Fst zero = concat({remove("0"), insert(digit_words[0].second)});
        return concat({group(zero, 3), pause, group(spoken_digit, 4), pause, group(spoken_digit, 4)});
    }

    // ---- Hindi titles, years and counts ----

    Fst hindi_titles() const {
        return asia_pieces_map({{"डॉ.", "डॉक्टर"}, {"श्री.", "श्री"}, {"श्रीमती.", "श्रीमती"}, {"प्रो.", "प्रोफ़ेसर"},
                                {"कु.", "कुमारी"}, {"सुश्री.", "सुश्री"}, {"स्व.", "स्वर्गीय"}});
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

NumberTables spoken_number_tables(const NumberTables& tables) {
    if (tables.scheme.language != "zh") return tables;
    NumberTables spoken = tables;
    for (auto& [value, words] : spoken.cardinal) {
        if (value != 0) words = chinese_spoken_words(words);
    }
    for (auto& [key, words] : spoken.continuation) words = chinese_spoken_words(words);
    return spoken;
}

}  // namespace text_processing::fst::builder
