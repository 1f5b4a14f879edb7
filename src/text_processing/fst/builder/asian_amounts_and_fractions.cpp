// The everyday classes of Japanese, Chinese and Hindi that read ranges,
// fractions (told from dates by the words around them), fraction characters
// and mixed numbers, scores, versions, amounts added and money with scale
// words.
#include "text_processing/fst/builder/asian_everyday_parts.h"

#include <algorithm>

namespace text_processing::fst::builder {
namespace asian {

// ---- ranges ----

Fst AsianEveryday::range() const {
    const Fst dash = remove_any({"-", "\xE2\x80\x93"});  // "-", en dash
    if (lang_ == "hi") {
        // 1990-1995: two years read as years.
        const Fst years = concat({field_writer("year", year_digits()), dash, text_piece("से"), field_writer("year", year_digits())});
        const Fst counts = concat({field_writer("integer", integer()), dash, text_piece("से"), field_writer("integer", integer())});
        return unite({years, costing(counts, 0.01f)});
    }
    if (lang_ == "ja") {
        // 5〜7: the wave dash, tildes and an en dash read から (with a
        // counter after it, see japanese_counted_ranges).
        const Fst wave = remove_any({"\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "\xE2\x80\x93", "\xE2\x80\x94"});
        return concat({field_writer("integer", integer()), wave, text_piece("から"), field_writer("integer", integer())});
    }
    // zh: a range is read only before the measure word or unit that
    // tells it from a score or a date.
    const Fst mark = remove_any({"-", "\xE2\x80\x93", "\xE2\x80\x94", "~", "\xE3\x80\x9C", "\xEF\xBD\x9E", "至"});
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
                                field_writer("integer", integer()), remove_any(unit.written), spoken}));
    }
    // 1200-1500毫升, 0.8-1.2度, 1.5-2米: amounts before a unit written in
    // words; 2 is 两 before a measure word (1.5-2米 一点五到两米). Dearer than
    // the whole counts above.
    const std::vector<std::string> measures = chinese_measure_words();
    std::vector<std::string> counted_units;
    std::vector<std::string> other_units;
    for (const auto& unit : chinese_unit_words()) {
        (std::find(measures.begin(), measures.end(), unit) != measures.end() ? counted_units : other_units).push_back(unit);
    }
    const Fst number = amount();
    const Fst counted = unite({concat({remove("2"), text_piece("两")}), costing(number, 0.01f)});
    forms.push_back(costing(concat({counted, mark, text_piece("到"), counted, field_writer("text", any_of(counted_units))}), 0.02f));
    forms.push_back(costing(concat({number, mark, text_piece("到"), number, field_writer("text", any_of(other_units))}), 0.02f));
    return unite(std::move(forms));
}

// ja 5〜7日, 2-3人: the counter written after the second number is said
// after the first too (五日から七日), as a reader says it; a counter ending in
// 間 gives the first number the counter without it (三日から五日間). A
// hyphen reads から only before a counter.
// What is said after the first number is written last, once the counter is
// read, in a list of its own that the verbaliser puts in its order: written
// before the second number, each counter would make a reading of that
// number of its own, and the search would follow all of them through the
// digits after every hyphen and wave dash of a text.
Fst AsianEveryday::japanese_counted_ranges() const {
    const StringPairs counters{{"日", "日"}, {"日間", "日"}, {"人", "人"}, {"時間", "時間"}, {"時", "時"}, {"分", "分"},
                               {"分間", "分"}, {"秒", "秒"}, {"回", "回"}, {"個", "個"}, {"本", "本"}, {"歳", "歳"},
                               {"年", "年"}, {"年間", "年"}, {"週", "週"}, {"週間", "週間"}, {"月", "月"}, {"か月", "か月"},
                               {"ヶ月", "ヶ月"}, {"カ月", "カ月"}, {"円", "円"}, {"枚", "枚"}, {"冊", "冊"}, {"匹", "匹"},
                               {"杯", "杯"}, {"階", "階"}, {"台", "台"}, {"件", "件"}, {"名", "名"}, {"度", "度"},
                               {"倍", "倍"}, {"泊", "泊"}, {"位", "位"}, {"軒", "軒"}};
    const Fst mark = remove_any({"\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "\xE2\x80\x93", "\xE2\x80\x94", "-"});
    StringPairs counted;
    for (const auto& [written, first] : counters) {
        counted.emplace_back(written, "said_between: \"" + first + "から\" counter: \"" + written + "\" ");
    }
    return concat({field_writer("integer", integer()), mark, insert("range_end { "), field_writer("integer", integer()),
                   string_map(counted), insert("} ")});
}

// zh: the units as they are written in words: the spoken forms of the
// units written with letters, and others (千米, 度).
std::vector<std::string> AsianEveryday::chinese_unit_words() const {
    std::vector<std::string> units{"度", "千米", "千克", "平方公里", "立方米", "公顷", "亩", "英寸", "英尺", "英里", "磅", "分贝",
                                   "赫兹", "毫秒", "小时", "分钟", "秒", "天"};
    for (const auto& unit : p_.units) {
        if (!unit.many.empty() && std::find(units.begin(), units.end(), unit.many) == units.end()) units.push_back(unit.many);
    }
    return units;
}

// "20〜25℃", "25-30°C", "-5℃~3℃": a range of amounts of one unit.
Fst AsianEveryday::unit_ranges() const {
    const std::string to = lang_ == "hi" ? "से" : lang_ == "ja" ? "から" : "到";
    std::vector<std::string> marks{"-", "\xE2\x80\x93"};
    if (lang_ != "hi") marks.insert(marks.end(), {"\xE3\x80\x9C", "\xEF\xBD\x9E", "~", "\xE2\x80\x94"});
    if (lang_ == "zh") marks.push_back("至");
    const Fst mark = concat({optional(remove(" ")), remove_any(marks), optional(remove(" ")), text_piece(to)});
    const Fst number = amount();
    std::vector<Fst> forms;
    for (const auto& unit : p_.units) {
        std::vector<std::string> letters;
        std::vector<std::string> longer;
        for (const auto& written : unit.written) (written.size() == 1 && written != "%" ? letters : longer).push_back(written);
        std::vector<Fst> writings;
        if (!letters.empty()) writings.push_back(concat({p_.spaced ? remove(" ") : insert(""), remove_any(letters)}));
        if (!longer.empty()) writings.push_back(concat({optional(remove(" ")), remove_any(longer)}));
        const Fst written = unite(std::move(writings));
        const Fst spoken = unit.many.empty() ? insert("") : text_piece(unit.many);
        const Fst prefix = unit.prefix.empty() ? insert("") : text_piece(unit.prefix);
        const Fst sign = unit.negative_word.empty() ? insert("") : optional(concat({remove("-"), text_piece(unit.negative_word)}));
        const Fst one = concat({sign, prefix, number});
        forms.push_back(concat({one, optional(concat({written, spoken})), mark, one, written, spoken}));
    }
    return unite(std::move(forms));
}

// ---- fractions ----

std::string AsianEveryday::fraction_words(int numerator, int denominator) const {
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
Fst AsianEveryday::fraction() const {
    StringPairs pairs;
    std::vector<int> denominators;
    for (int d = 2; d <= 20; ++d) denominators.push_back(d);
    denominators.push_back(100);
    for (const int d : denominators) {
        for (int n = 1; n < d; ++n) pairs.emplace_back(std::to_string(n) + "/" + std::to_string(d), fraction_words(n, d));
    }
    return text_map(pairs);
}

// "142/95mmHg": a blood pressure, the upper and the lower value joined by
// の (百四十二の九十五; zh 比), then the unit; never a fraction or a date.
// zh also with the unit in words (140/90毫米汞柱), or after 血压 without it.
// `after_word_only`: only the zh form that starts with its word, for a token
// that may touch the number before it.
Fst AsianEveryday::blood_pressures(bool after_word_only) const {
    const Fst value = field_writer("integer", concat({byte_class(asia_nonzero_byte), asia_digit(), optional(asia_digit())}));
    const Fst written_unit = remove_any({"mmHg", "ｍｍＨｇ"});
    if (lang_ != "zh") {
        return concat({value, remove("/"), text_piece("の"), value, optional(remove(" ")), written_unit, text_piece("ミリメートル水銀柱")});
    }
    const Fst pressure = concat({value, remove("/"), text_piece("比"), value});
    const Fst unit = concat({optional(remove(" ")), unite({concat({written_unit, text_piece("毫米汞柱")}), field_writer("text", accept("毫米汞柱"))})});
    const Fst named = concat({field_writer("text", any_of({"血压", "高压", "低压"})), optional(field_writer("text", any_of({"是", "为", "：", ":"}))),
                              optional(remove(" "))});
    const Fst after_word = concat({named, pressure, optional(unit)});
    if (after_word_only) return after_word;
    return unite({concat({pressure, unit}), after_word});
}

// ---- fractions told from dates by the words around them ----

// n/d said as a fraction, the denominator first (七分之二, 九分の四):
// shares (n below d) of halves to twentieths, and with `ratios` also n
// from d to 20 (9/4). Each pair is a path of its own, so the tables stay
// small.
Fst AsianEveryday::slash_fractions(bool ratios) const {
    StringPairs pairs;
    for (int d = 2; d <= 20; ++d) {
        for (int n = 1; n <= 20; ++n) {
            if (n >= d && !ratios) continue;
            pairs.emplace_back(std::to_string(n) + "/" + std::to_string(d), fraction_words(n, d));
        }
    }
    return text_map(pairs);
}

// Nouns of people and of amounts: a share of them is a fraction.
std::vector<std::string> AsianEveryday::shared_nouns() const {
    if (lang_ == "ja") {
        return {"社員", "従業員", "学生", "生徒", "児童", "参加者", "回答者", "利用者", "ユーザー", "人", "住民", "国民", "市民",
                "患者", "女性", "男性", "子ども", "子供", "高齢者", "会員", "顧客", "お客様", "客", "全員", "職員", "教員",
                "若者", "世帯", "企業", "会社", "選手", "観客", "応募者", "受験者", "合格者", "来場者", "読者", "視聴者",
                "有権者", "部員", "メンバー", "スタッフ", "クラス", "量", "分量", "売上", "売り上げ", "利益", "予算", "費用",
                "時間", "面積", "距離", "人口", "収入", "給料", "資金", "仕事", "作業", "工程", "容量", "重さ", "長さ", "全体", "全部", "全校", "全社",
                "総数", "総額", "総量", "合計",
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
Fst AsianEveryday::fractions_in_context() const {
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
Fst AsianEveryday::versions(bool named) const {
    const std::string point = trimmed(tables_.decimal_word("point"));
    const Fst part = field_writer("integer", written_integer({}));
    const Fst next = concat({remove("."), text_piece(point), part});
    if (!named) return concat({part, next, plus(next)});
    const Fst name = field_writer("text", concat({any_of({"v", "V", "ver", "Ver", "VER", "ver.", "Ver.", "version", "Version",
                                                           "VERSION"}),
                                                   optional(accept(" "))}));
    return concat({name, part, plus(next)});
}

// ---- fraction characters and mixed numbers ----

Fst AsianEveryday::fraction_characters() const {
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
    return text_map(pairs);
}

// 1½ डेढ़, 2½ ढाई, 3½ साढ़े तीन, 1¼ सवा, 2¼ सवा दो, 1¾ पौने दो; ja 一と二分の一,
// zh 一又二分之一.
std::string AsianEveryday::mixed_words(int whole, int numerator, int denominator) const {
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

// ---- scores and ratios ----

// "3:1", "２：０": a score or a ratio, 三比一 (ja 三対一). A clock time
// has two digits after the colon, so one digit tells a score.
Fst AsianEveryday::scores() const {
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
Fst AsianEveryday::plus_amounts() const {
    std::vector<std::string> after;
    for (const auto& currency : p_.currencies) after.insert(after.end(), currency.after.begin(), currency.after.end());
    StringPairs units;
    for (const auto& unit : p_.units) {
        if (!unit.prefix.empty() || unit.many.empty()) continue;
        for (const auto& written : unit.written) units.emplace_back(written, unit.many);
    }
    const Fst amount = field_writer("integer", integer());
    const Fst said = unite({concat({amount, optional(field_writer("text", any_of(after)))}),
                            concat({amount, text_map(units)})});
    // "+¥200": the currency's word after the amount.
    std::vector<Fst> with_symbol;
    for (const auto& currency : p_.currencies) {
        if (currency.before.empty()) continue;
        with_symbol.push_back(concat({remove_any(currency.before), amount, text_piece(currency.many)}));
    }
    return concat({remove("+"), text_piece(p_.plus_word), unite({said, unite(std::move(with_symbol))})});
}

// ---- money with scale words ----

// "₹45 लाख" पैंतालीस लाख रुपये, "₹2.5 करोड़" ढाई करोड़ रुपये, "¥3万"
// 三万円: the currency is said after the scale word.
Fst AsianEveryday::money_with_scale() const {
    std::vector<std::string> scales;
    // hi "₹1.5 लाख करोड़": a scale word before करोड़ scales it, so the
    // rupees come after both.
    if (lang_ == "hi") scales = {"हज़ार", "हजार", "लाख", "करोड़", "अरब", "लाख करोड़", "हज़ार करोड़", "हजार करोड़"};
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
        amounts.push_back(text_map(halves));
    }
    const Fst amount = unite(std::move(amounts));
    std::vector<Fst> forms;
    for (const auto& currency : p_.currencies) {
        if (currency.before.empty()) continue;
        forms.push_back(concat({remove_any(currency.before), optional(remove(" ")), amount, space,
                                field_writer("text", any_of(scales)), text_piece(currency.many)}));
        // "₹50,000-₹60,000", "¥1,000〜¥2,000": from one amount to the other.
        const Fst whole = field_writer("integer", integer());
        const std::string to = lang_ == "hi" ? "से" : lang_ == "ja" ? "から" : "到";
        const Fst marks = concat({optional(remove(" ")), remove_any({"-", "\xE2\x80\x93", "\xE3\x80\x9C", "\xEF\xBD\x9E", "~"}),
                                  optional(remove(" "))});
        const Fst symbol = concat({remove_any(currency.before), optional(remove(" "))});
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
                                  : optional(concat({remove("."), text_map(paise), text_piece(currency.minor_many)}));
            forms.push_back(concat({remove_any(currency.before), optional(remove(" ")), field_writer("integer", integer()),
                                    optional(remove(".00")), text_piece(currency.many), minor, remove("/"), text_piece("प्रति"),
                                    per_unit()}));
        }
    }
    return unite(std::move(forms));
}

// ja "時速60km/h": the speed word is written already, so the unit is
// said without it.
Fst AsianEveryday::written_speeds() const {
    return concat({field_writer("text", accept("時速")), amount(), optional(remove(" ")), remove_any({"km/h", "ｋｍ/ｈ"}),
                   text_piece("キロメートル")});
}

// The unit after "/" or "प्रति", said once.
Fst AsianEveryday::per_unit() const {
    StringPairs pairs;
    for (const auto& unit : p_.units) {
        if (!unit.prefix.empty() || unit.one.empty()) continue;
        for (const auto& written : unit.written) {
            if (written != "%") pairs.emplace_back(written, unit.one);
        }
    }
    return text_map(pairs);
}

}  // namespace asian

}  // namespace text_processing::fst::builder
