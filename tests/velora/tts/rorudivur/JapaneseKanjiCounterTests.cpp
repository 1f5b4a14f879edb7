// The Japanese front end's counter readings hold for kanji numerals (what
// the text normaliser writes) as for digits, and day counts and ages take
// their native readings.
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velora {
namespace {

TEST(JapaneseKanjiCounters, KanjiNumeralsBeforeACounterTakeItsSoundChanges) {
    const std::vector<std::pair<std::string, std::string>> counted{
        {"六本", " ろっぽん"},   {"三本", " さんぼん"},   {"三匹", " さんびき"},     {"四時", " よじ"},
        {"一分", " いっぷん"},   {"十分", " じゅっぷん"}, {"八杯", " はっぱい"},     {"二人", " ふたり"},
        {"百本", " ひゃっぽん"}, {"四月", " しがつ"},     {"千円", " せんえん"},     {"二千二十四年", " にせんにじゅうよねん"},
        {"二〇二四年", " にせんにじゅうよねん"}, {"十四時", " じゅうよじ"},
        {"三時十分に", " さんじ じゅっぷんに"},
    };
    for (const auto& [text, reading] : counted) EXPECT_EQ(JapaneseCutlet::normalize(text), reading) << text;
}

TEST(JapaneseKanjiCounters, DaysAndAgesTakeTheirNativeReadings) {
    const std::vector<std::pair<std::string, std::string>> days{
        {"三月一日", " さんがつ ついたち"}, {"3月1日", " さんがつ ついたち"}, {"一日", " いちにち"},
        {"二日", " ふつか"},                {"四日", " よっか"},                {"八日", " ようか"},
        {"十日", " とおか"},                {"十四日", " じゅうよっか"},        {"二十日", " はつか"},
        {"二十四日", " にじゅうよっか"},    {"十五日", " じゅうごにち"},        {"二十歳", " はたち"},
        {"20歳", " はたち"},                {"二十一歳", " にじゅういっさい"},
    };
    for (const auto& [text, reading] : days) EXPECT_EQ(JapaneseCutlet::normalize(text), reading) << text;
}

// A range of days writes 日 after its second number only; both are said
// as days (いつかから なのか), the first after a month as a date, 1 alone as
// one day. A number before から without a day after the range is plain.
TEST(JapaneseKanjiCounters, BothEndsOfARangeOfDaysAreDays) {
    const std::vector<std::pair<std::string, std::string>> ranges{
        {"五から七日", " いつかから なのか"},
        {"出張は三から四日になりそうです。", "出張は みっかから よっかになりそうです。"},
        {"三から五日間ほど", " みっかから いつか間ほど"},
        {"七から十日程度", " なのかから とおか程度"},
        {"八月十三から十六日です。", " はちがつ じゅうさんにちから じゅうろくにちです。"},
        {"四月二十から二十四日に", " しがつ はつかから にじゅうよっかに"},
        {"一から二日で届きます。", " いちにちから ふつかで届きます。"},
        {"5〜7日", " いつかから なのか"},
        {"二から三人", "二から さんにん"},
        {"1〜3", " いちから さん"},
    };
    for (const auto& [text, reading] : ranges) EXPECT_EQ(JapaneseCutlet::normalize(text), reading) << text;
}

// 第二日曜日 is the second Sunday: the numeral before a weekday's name is
// read plainly, never as a day of the month (ふつか) or a month (がつ).
TEST(JapaneseKanjiCounters, OrdinalsBeforeWeekdaysAreNoDaysOrMonths) {
    const std::vector<std::pair<std::string, std::string>> weekdays{
        {"第二日曜日", "第 に日曜日"}, {"第2日曜日", "第 に日曜日"}, {"第一月曜日", "第 いち月曜日"},
        {"第3月曜日", "第 さん月曜日"}, {"第二火曜日", "第 に火曜日"}, {"第三水曜日", "第 さん水曜日"},
        {"第四木曜日", "第 よん木曜日"}, {"第一金曜日", "第 いち金曜日"}, {"第二土曜日", "第 に土曜日"},
        {"第四日曜", "第 よん日曜"},
        // A day or a month before a weekday keeps its counter.
        {"二日月曜日", " ふつか月曜日"}, {"5月2日(日曜日)", " ごがつ ふつか(日曜日)"},
    };
    for (const auto& [text, reading] : weekdays) EXPECT_EQ(JapaneseCutlet::normalize(text), reading) << text;
}

TEST(JapaneseKanjiCounters, NumeralsThatAreNoCountStayForTheDictionary) {
    for (const std::string text : {"十分な時間", "十分に", "万一", "一緒", "五十嵐", "百貨店"}) {
        EXPECT_EQ(JapaneseCutlet::normalize(text), text) << text;
    }
}

}  // namespace
}  // namespace velora
