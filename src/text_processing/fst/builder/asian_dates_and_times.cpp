// The everyday classes of Japanese, Chinese and Hindi that read clock times,
// ranges of times, times taken and dates without a year.
#include "text_processing/fst/builder/asian_everyday_parts.h"

namespace text_processing::fst::builder {
namespace asian {

// ---- clock times ----

// "9:00", "8:30" as the language says a time of day.
Fst AsianEveryday::clock() const {
    if (lang_ == "hi") return hindi_clock();
    return concat({clock_hour(), unite({remove("00"), clock_minute()})});
}

// ja, zh: the hour of a clock time and the colon after it, 点 or 時 said.
Fst AsianEveryday::clock_hour() const {
    const StringPairs hours =
        written_hours(0, 24, [&](int h) { return lang_ == "zh" && h == 2 ? std::string("两") : words(static_cast<std::uint64_t>(h)); });
    return concat({text_map(hours), remove(":"), text_piece(lang_ == "zh" ? "点" : "時")});
}

// ja, zh: the minutes of a clock time, 01 to 59, and 分.
Fst AsianEveryday::clock_minute() const {
    StringPairs minutes;
    for (int m = 1; m <= 59; ++m) {
        const std::string spoken = (lang_ == "zh" && m < 10 ? "零" : "") + words(static_cast<std::uint64_t>(m));
        minutes.emplace_back((m < 10 ? "0" : "") + std::to_string(m), spoken);
    }
    return concat({text_map(minutes), text_piece("分")});
}

Fst AsianEveryday::wave() const { return remove_any({"\xE3\x80\x9C", "\xEF\xBD\x9E", "~"}); }

// ja, zh "9:00〜" after a date: a wave dash after the time is read with it,
// not left to the word after it; or nothing, at a small cost.
Fst AsianEveryday::wave_open() const {
    return unite({concat({wave(), text_piece(lang_ == "zh" ? "起" : "から")}), costing(insert(""), 0.05f)});
}

// "9:00〜18:00", "8:30-17:30", "10:00-12:00 बजे"; ja also "19:00〜" and
// "10時〜" open to the end, and "10時〜12時".
Fst AsianEveryday::time_ranges() const {
    // A hyphen, an en dash, and in Chinese and Japanese the em dash too.
    const Fst dash = lang_ == "hi" ? remove_any({"-", "\xE2\x80\x93"}) : remove_any({"-", "\xE2\x80\x93", "\xE2\x80\x94"});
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
Fst AsianEveryday::written_day() const {
    const std::vector<std::string> weekdays = bracketed_weekdays();
    const Fst number = field_writer("integer", integer());
    return concat({optional(concat({number, field_writer("text", accept("月"))})), number,
                   field_writer("text", any_of({"日", "号"})), optional(field_writer("text", any_of(weekdays)))});
}

Fst AsianEveryday::counted_time() const {
    const std::vector<std::string> counters{"時", "日", "月", "年", "分", "時半"};
    return concat({field_writer("integer", integer()), field_writer("text", any_of(counters))});
}

// ja "19:00〜", "10時〜", "1,000円〜": from then on.
Fst AsianEveryday::open_time_ranges() const {
    const std::vector<std::string> counters{"時", "日", "月", "年", "分", "時半", "円", "名", "人", "歳", "個", "枚", "泊", "回"};
    const Fst counted = concat({field_writer("integer", integer()), field_writer("text", any_of(counters))});
    return concat({unite({clock(), counted}), wave(), text_piece("から")});
}

// ---- dates without a year ----

// ja, zh 5/1 (month first), hi 24/03 (day first). ja and zh also take a
// weekday in brackets after the date and a time after that.
Fst AsianEveryday::short_dates() const {
    const Fst month = month_piece();
    const Fst day = day_piece(lang_ == "hi" ? "" : "日");
    // 05.06.2025: a date written with points, day first in Hindi, the
    // year first in Japanese and Chinese.
    const Fst dotted_year = year_digits();
    if (lang_ == "hi") {
        const Fst dotted = concat({day, remove("."), month, remove("."), field_writer("year", dotted_year)});
        // Below a telephone number's cost, which groups may be joined by points too.
        return unite({concat({day, remove("/"), month}), costing(dotted, -0.06f)});
    }
    const std::vector<std::string> weekdays = bracketed_weekdays();
    const Fst weekday = field_writer("text", any_of(weekdays));
    const Fst after = optional(concat({optional(remove(" ")), clock(), wave_open()}));
    const Fst date = concat({month, remove("/"), day, optional(weekday)});
    // 5/1〜5/5, 5/1-5/5: from one date to the other.
    const Fst to = concat({unite({wave(), remove_any({"-", "\xE2\x80\x93"})}), text_piece(lang_ == "zh" ? "到" : "から")});
    std::vector<Fst> forms{concat({month, remove("/"), day}), concat({month, remove("/"), day, weekday, after}),
                           concat({date, to, date})};
    forms.push_back(concat({field_writer(lang_ == "zh" ? "year" : "integer", dotted_year), remove("."), text_piece("年"), month,
                            remove("."), day, optional(weekday), optional(concat({optional(remove(" ")), clock()}))}));
    if (lang_ == "zh") {
        // 2026年5月1日9:00: the year stays a year (二〇二六年) before a time.
        StringPairs said_months;
        for (int m = 1; m <= 12; ++m) said_months.emplace_back(std::to_string(m), words(static_cast<std::uint64_t>(m)));
        forms.push_back(concat({field_writer("year", dotted_year), remove("年"), text_piece("年"), text_map(said_months),
                                remove("月"), text_piece("月"), day_piece(""), field_writer("text", any_of({"日", "号"})),
                                optional(remove(" ")), clock()}));
    }
    return unite(std::move(forms));
}

Fst AsianEveryday::month_days_from(int first_day) const {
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
    return text_map(pairs);
}

// "(水)", "（周一）": a weekday in brackets after a date.
std::vector<std::string> AsianEveryday::bracketed_weekdays() {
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
Fst AsianEveryday::dates_in_context() const {
    const Fst date = concat({month_piece(), remove("/"), day_piece("日")});
    const Fst weekday = field_writer("text", any_of(bracketed_weekdays()));
    const Fst time = concat({optional(remove(" ")), clock(), wave_open()});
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

// The month of a slash pair, 5 or 05: 五月, hi मई.
Fst AsianEveryday::month_piece() const {
    StringPairs months;
    for (int m = 1; m <= 12; ++m) {
        const std::string spoken = lang_ == "hi" ? p_.months[static_cast<std::size_t>(m - 1)].spoken
                                                 : words(static_cast<std::uint64_t>(m)) + "月";
        months.emplace_back(std::to_string(m), spoken);
        if (m < 10) months.emplace_back("0" + std::to_string(m), spoken);
    }
    return text_map(months);
}

// The day of a slash pair, 3 or 03, with `counter` after it: 三日.
Fst AsianEveryday::day_piece(const std::string& counter) const {
    StringPairs days;
    for (int d = 1; d <= 31; ++d) {
        const std::string spoken = words(static_cast<std::uint64_t>(d)) + counter;
        days.emplace_back(std::to_string(d), spoken);
        if (d < 10) days.emplace_back("0" + std::to_string(d), spoken);
    }
    return text_map(days);
}

// zh 12/3号: the day said with the 号 written after it, 十二月三号.
Fst AsianEveryday::month_days_with_hao() const {
    return concat({month_piece(), remove("/"), day_piece(""), field_writer("text", any_of({"号", "日"}))});
}

// ja "０６分", "09時", zh "05月": a counter after a number written with a
// leading zero says the number alone, as a clock or a calendar does.
Fst AsianEveryday::padded_counters() const {
    const std::vector<std::string> counters = lang_ == "ja" ? std::vector<std::string>{"月", "日", "時", "分", "秒"}
                                                            : std::vector<std::string>{"月", "日", "号"};
    const Fst padded = concat({remove("0"), field_writer("integer", byte_class(asia_nonzero_byte))});
    // "05月20日", "05月09日": a month and its day, as one.
    StringPairs months;
    for (int m = 1; m <= 12; ++m) months.emplace_back((m < 10 ? "0" : "") + std::to_string(m), words(static_cast<std::uint64_t>(m)));
    const Fst month_day = concat({text_map(months), field_writer("text", accept("月")), day_piece(""),
                                  field_writer("text", any_of({"日", "号"})), optional(concat({optional(remove(" ")), clock()}))});
    std::vector<Fst> forms{concat({padded, field_writer("text", any_of(counters))}), month_day};
    // ja "14時00分": the hour on the dot, its minutes said 〇.
    if (lang_ == "ja") forms.push_back(concat({remove("00"), text_piece("〇"), field_writer("text", accept("分"))}));
    return unite(std::move(forms));
}

// ---- hours, minutes and seconds ----

// The hours `first` to `last` as written, below ten also with a leading
// zero, each said as `said` makes it.
StringPairs AsianEveryday::written_hours(int first, int last, const std::function<std::string(int)>& said) const {
    StringPairs hours;
    for (int h = first; h <= last; ++h) {
        const std::string spoken = said(h);
        hours.emplace_back(std::to_string(h), spoken);
        if (h < 10) hours.emplace_back("0" + std::to_string(h), spoken);
    }
    return hours;
}

// The minutes or seconds "01" to "59", each said as its number and
// `counter`; "00" too, said `zero` and `counter`, when `zero` is given.
Fst AsianEveryday::counted_sixtieths(const std::string& counter, const std::string& zero) const {
    StringPairs parts;
    if (!zero.empty()) parts.emplace_back("00", zero + counter);
    for (int n = 1; n < 60; ++n) parts.emplace_back((n < 10 ? "0" : "") + std::to_string(n), words(static_cast<std::uint64_t>(n)) + counter);
    return text_map(parts);
}

// h:mm:ss as a time taken (a race, a film), each part said by its piece; a
// part that is zero leaves no piece, and at least one part is said. Two
// parts (10:30) stay a clock time.
Fst AsianEveryday::time_taken(const Fst& hours, const Fst& minutes, const Fst& seconds) {
    const Fst no_hour = remove_any({"0", "00"});
    const Fst no_part = remove("00");
    const auto either = [&](const Fst& part) { return unite({part, no_part}); };
    const Fst colon = remove(":");
    return unite({concat({hours, colon, either(minutes), colon, either(seconds)}),
                  concat({no_hour, colon, minutes, colon, either(seconds)}),
                  concat({no_hour, colon, no_part, colon, seconds})});
}

// "3:05:42で" 三時間五分四十二秒: hours, minutes and seconds are a time
// taken, each part with its counter.
Fst AsianEveryday::japanese_durations() const {
    const StringPairs hours = written_hours(1, 99, [&](int h) { return words(static_cast<std::uint64_t>(h)) + "時間"; });
    return time_taken(text_map(hours), counted_sixtieths("分"), counted_sixtieths("秒"));
}

// "12:00:00に", "午前10:30:15": h:mm:ss before に, から or まで, or after
// 午前 or 午後, is a time of day, each part said with its counter and a zero
// part said too (十二時零分零秒); so are both ends of "12:00:00から13:00:00"
// and "12:00:00〜13:00:00". Elsewhere it is a time taken.
Fst AsianEveryday::japanese_clock_with_seconds() const {
    const StringPairs hours = written_hours(0, 24, [&](int h) { return words(static_cast<std::uint64_t>(h)) + "時"; });
    const Fst colon = remove(":");
    const Fst time = concat({text_map(hours), colon, counted_sixtieths("分", "零"), colon, counted_sixtieths("秒", "零")});
    const Fst day_part = concat({field_writer("text", any_of({"午前", "午後"})), optional(remove(" "))});
    const Fst particle = field_writer("text", any_of({"に", "から", "まで"}));
    const Fst from = unite({field_writer("text", accept("から")), concat({unite({wave(), remove("-")}), text_piece("から")})});
    const Fst end = concat({optional(day_part), time});
    return unite({concat({day_part, time, optional(particle)}), concat({time, particle}),
                  concat({end, from, end, optional(particle)})});
}

// zh: a part of a time with `counter` after a larger part: "01" to "59",
// its number read as a count, below ten said with 零 (一小时零二分, 两分零一秒).
Fst AsianEveryday::chinese_time_part(const std::string& counter) const {
    const Fst nonzero = byte_class(asia_nonzero_byte);
    const Fst below_sixty = byte_class([](int byte) { return byte >= '1' && byte <= '5'; });
    return concat({unite({concat({remove("0"), text_piece("零"), field_writer("integer", nonzero)}),
                          field_writer("integer", concat({below_sixty, asia_digit()}))}),
                   text_piece(counter)});
}

// zh: the first part of a time taken with the colon after it, 1 to `most`,
// below ten perhaps written with a zero, its number read as a count and 2 as
// 两 ("2:" 两小时, "12:" 十二小时). Its words are written only once the colon
// is read: every number of a text may start a time taken, and words written
// before the colon would follow each one.
Fst AsianEveryday::chinese_leading_time_part(const std::string& counter, int most) const {
    const Fst nonzero = byte_class(asia_nonzero_byte);
    const Fst tens = most < 60 ? byte_class([](int byte) { return byte >= '1' && byte <= '5'; }) : nonzero;
    const Fst number = unite({concat({optional(remove("0")), nonzero}), concat({tens, asia_digit()})});
    const Fst as_number = concat({insert("integer: \""), number, remove(":"), insert("\" "), text_piece(counter)});
    return unite({concat({remove("2:"), text_piece("两"), text_piece(counter)}), costing(as_number, 0.01f)});
}

// zh "1:02:45" 一小时零二分四十五秒: hours, minutes and seconds of a time
// taken; a part that is zero is not said.
Fst AsianEveryday::chinese_time_taken() const {
    const Fst colon = remove(":");
    const Fst minutes = unite({chinese_time_part("分"), remove("00")});
    const Fst seconds = unite({chinese_time_part("秒"), remove("00")});
    return unite({concat({chinese_leading_time_part("小时", 99), minutes, colon, seconds}),
                  concat({remove_any({"0", "00"}), colon, chinese_leading_time_part("分"), seconds})});
}

// zh "3:45" 三分四十五秒, "2:01" 两分零一秒: minutes and seconds.
Fst AsianEveryday::chinese_minutes_and_seconds() const {
    return concat({chinese_leading_time_part("分"), unite({chinese_time_part("秒"), remove("00")})});
}

// zh "用时1:38:52", "成绩是3:45", "跑出了2:01的好成绩", "单圈时间是1:02":
// where the words around it say a time was taken, m:ss is minutes and
// seconds, not a time of day. `after_word_only`: only the forms that start
// with their word, for a token that may touch the number before it.
Fst AsianEveryday::chinese_times_taken_in_context(bool after_word_only) const {
    const Fst taken = unite({chinese_time_taken(), chinese_minutes_and_seconds()});
    const Fst before = concat({field_writer("text", any_of({"用时", "用了", "耗时", "历时", "花了", "成绩", "最好成绩", "单圈时间",
                                                            "单圈", "圈速", "完赛时间", "完赛", "计时", "配速", "跑出", "跑出了",
                                                            "游出", "游出了", "时长", "全长", "片长"})),
                               optional(field_writer("text", any_of({"是", "为", "：", ":", "仅", "只有", "约"}))),
                               optional(remove(" "))});
    const Fst after = field_writer("text", any_of({"的成绩", "的好成绩", "的最好成绩", "的用时", "完赛", "跑完", "游完"}));
    const Fst after_word = concat({before, taken, optional(after)});
    if (after_word_only) return after_word;
    return unite({after_word, concat({taken, after})});
}

// zh "1:23.4" 一分二十三点四秒, "1:04:37.8": seconds with a fraction, which no
// clock writes, make a time taken wherever it stands.
Fst AsianEveryday::chinese_times_to_fractions() const {
    const Fst digit = asia_digit();
    const Fst below_sixty = byte_class([](int byte) { return byte >= '1' && byte <= '5'; });
    const Fst whole = unite({concat({remove("0"), text_piece("零"), field_writer("integer", digit)}),
                             field_writer("integer", concat({below_sixty, digit}))});
    const Fst tenths = concat({remove("."), text_piece("点"), field_writer("fraction", concat({digit, optional(digit), optional(digit)})), text_piece("秒")});
    const Fst seconds = concat({whole, tenths});
    const Fst colon = remove(":");
    const Fst minutes = unite({chinese_time_part("分"), remove("00")});
    return unite({concat({chinese_leading_time_part("分"), seconds}),
                  concat({chinese_leading_time_part("小时", 99), minutes, colon, seconds}),
                  concat({remove_any({"0:", "00:"}),
                          unite({concat({remove("0"), field_writer("integer", digit)}), field_writer("integer", concat({below_sixty, digit}))}),
                          tenths})});
}

// zh "24:37", "42:19": a first part that cannot be an hour makes m:ss
// minutes and seconds; "24:00" stays midnight.
Fst AsianEveryday::chinese_minutes_past_an_hour() const {
    const Fst past_any_hour = unite({concat({accept("2"), byte_class([](int byte) { return byte >= '5' && byte <= '9'; })}),
                                     concat({byte_class([](int byte) { return byte >= '3' && byte <= '5'; }), asia_digit()})});
    const Fst seconds = chinese_time_part("秒");
    const Fst minutes = concat({field_writer("integer", past_any_hour), text_piece("分"), remove(":"), unite({seconds, remove("00")})});
    return unite({minutes, concat({field_writer("integer", accept("24")), text_piece("分"), remove(":"), seconds})});
}

// zh "12:30:45", "下午3:15:20": h:mm:ss where no word says it was taken is a
// time of day, 十二点三十分四十五秒, as the front end after this grammar
// reads it too; zero parts at its end are not said. Up to its second colon
// it writes what a clock time writes (clock()), 零分 only after that colon:
// every number of a text and every h:mm may start one, and words of its own
// before then would be one more reading for the search to follow through
// each of them.
Fst AsianEveryday::chinese_clock_with_seconds() const {
    const Fst colon = remove(":");
    const Fst seconds = chinese_time_part("秒");
    return concat({clock_hour(), unite({concat({clock_minute(), colon, unite({seconds, remove("00")})}),
                                        concat({remove("00"), colon, unite({concat({text_piece("零分"), seconds}), remove("00")})})})});
}

}  // namespace asian

}  // namespace text_processing::fst::builder
