// The classes of everyday Hindi, Japanese and Chinese text that no sentence
// table named before: digits of other scripts, mixed numbers and fraction
// characters, codes read as codes, ranges of times, money with scale words,
// Hindi times with AM/PM, abbreviations, and dates written with slashes.
// Each table holds the language's variants of one class.
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

struct AsianClassRow {
    const char* language;
    const char* written;
    const char* spoken;
};

std::string asianClassSpoken(const AsianClassRow& row) {
    char* result = nemo_tn_fst(row.written, row.language);
    if (result == nullptr) return "<no reading>";
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

void expectAsianClassRows(const std::vector<AsianClassRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.language) + ": " + row.written);
        EXPECT_EQ(asianClassSpoken(row), row.spoken);
    }
}

TEST(EverydayAsianClasses, DigitsOfOtherScriptsReadAsAsciiDigits) {
    expectAsianClassRows({
        {"hi", "कक्षा में ४२ छात्र हैं।", "कक्षा में बयालीस छात्र हैं।"},
        {"hi", "परीक्षा २६/०१/२०२५ को होगी।", "परीक्षा छब्बीस जनवरी दो हज़ार पच्चीस को होगी।"},
        {"hi", "बिल ₹१,२५०.५० का है।", "बिल एक हज़ार दो सौ पचास रुपये पचास पैसे का है।"},
        {"hi", "बैठक सुबह १०:३० बजे शुरू होगी।", "बैठक सुबह साढ़े दस बजे शुरू होगी।"},
        {"hi", "मेरा नंबर ९८७६५४३२१० है।", "मेरा नंबर नौ आठ सात छह पाँच, चार तीन दो एक शून्य है।"},
        {"hi", "दाम में १५% की बढ़ोतरी हुई।", "दाम में पन्द्रह प्रतिशत की बढ़ोतरी हुई।"},
        // ASCII and Devanagari digits side by side, and a digit that is no number
        {"hi", "कमरा 4b में ४ लोग हैं।", "कमरा 4b में चार लोग हैं।"},
        {"ja", "明日は１０時に集合ね。", "明日は十時に集合ね。"},
        {"ja", "お会計は３，５００円になります。", "お会計は三千五百円になります。"},
        {"ja", "２０２６年４月１日より", "二千二十六年四月一日より"},
        {"ja", "開始は１５：３０です。", "開始は十五時三十分です。"},
        {"ja", "気温は２５℃でした。", "気温は二十五度でした。"},
        {"zh", "订单号：２０２６０３１５", "订单号：二〇二六〇三一五"},
        // a full-width comma between numbers of a list stays a comma
        {"ja", "１，２，３の順です。", "一，二，三の順です。"},
        {"zh", "他今年３５岁。", "他今年三十五岁。"},
        {"zh", "共消费１２８元。", "共消费一百二十八元。"},
        {"zh", "２０２６年春节放假７天。", "二〇二六年春节放假七天。"},
        {"zh", "会议在１４：３０开始。", "会议在十四点三十分开始。"},
        {"zh", "电池剩余１５％。", "电池剩余百分之十五。"},
    });
}

TEST(EverydayAsianClasses, FractionCharactersAndMixedNumbers) {
    expectAsianClassRows({
        {"hi", "1½ कप चावल लें।", "डेढ़ कप चावल लें।"},
        {"hi", "2½ चम्मच चीनी और ½ चम्मच नमक", "ढाई चम्मच चीनी और आधा चम्मच नमक"},
        {"hi", "आटा 3½ किलो चाहिए।", "आटा साढ़े तीन किलो चाहिए।"},
        {"hi", "2 ½ घंटे लगेंगे।", "ढाई घंटे लगेंगे।"},
        {"hi", "1 1/2 कप पानी और 2 ¼ कप आटा", "डेढ़ कप पानी और सवा दो कप आटा"},
        {"hi", "1¾ लीटर दूध और ¼ किलो पनीर", "पौने दो लीटर दूध और एक चौथाई किलो पनीर"},
        {"hi", "1 1/4 कप पानी", "सवा कप पानी"},
        {"ja", "½カップと1½カップ", "二分の一カップと一と二分の一カップ"},
        {"ja", "小麦粉1 1/2杯", "小麦粉一と二分の一杯"},
        {"zh", "加入½勺盐和1½杯水。", "加入二分之一勺盐和一又二分之一杯水。"},
        {"zh", "还剩¾。", "还剩四分之三。"},
    });
}

TEST(EverydayAsianClasses, CodesReadAsCodes) {
    expectAsianClassRows({
        {"zh", "我住在305室。", "我住在三〇五室。"},
        {"zh", "航班MU5101延误。", "航班MU五一〇一延误。"},
        {"zh", "G102次列车", "G一〇二次列车"},
        {"zh", "车牌号京A12345", "车牌号京A一二三四五"},
        {"zh", "订单号：20260315001", "订单号：二〇二六〇三一五〇〇一"},
        {"zh", "邮编：100080", "邮编：一〇〇〇八〇"},
        {"zh", "座位：05车12F", "座位：〇五车十二F"},
        // counts, lines and mobile numbers stay what they were
        {"zh", "地铁10号线换乘2号线。", "地铁十号线换乘二号线。"},
        {"zh", "共有12000人。", "共有一万两千人。"},
        {"zh", "手机号：13812345678", "手机号：幺三八幺二三四五六七八"},
        {"ja", "NH006便で行きます。", "NHゼロゼロロク便で行きます。"},
        {"ja", "NH241便", "NH二百四十一便"},
        {"ja", "住所は神宮前1-2-3です。", "住所は神宮前一の二の三です。"},
        {"ja", "郵便番号は150-0001です。", "郵便番号は一五〇の〇〇〇一です。"},
        {"ja", "注文番号は12345678です。", "注文番号は一二三四五六七八です。"},
        {"ja", "会議室B-2で", "会議室Bの二で"},
        {"ja", "3LDKの物件", "三LDKの物件"},
        {"hi", "ट्रेन नं. 12951 आएगी।", "ट्रेन नंबर एक दो नौ पाँच एक आएगी।"},
        {"hi", "ट्रेन नंबर 12045 लेट है।", "ट्रेन नंबर एक दो शून्य चार पाँच लेट है।"},
        {"hi", "पीएनआर नं. 4521367890 देखें।", "पीएनआर नंबर चार पाँच दो एक तीन छह सात आठ नौ शून्य देखें।"},
        {"hi", "पिन 201301", "पिन दो शून्य एक तीन शून्य एक"},
        {"hi", "आपका OTP 482913 है।", "आपका OTP चार आठ दो नौ एक तीन है।"},
        {"hi", "पीएनआर: 4521367890", "पीएनआर: चार पाँच दो एक तीन छह सात आठ नौ शून्य"},
        {"hi", "ऑर्डर #40512 आएगा।", "ऑर्डर नंबर चार शून्य पाँच एक दो आएगा।"},
        {"hi", "सीट कोच B4 में है।", "सीट कोच बी चार में है।"},
        {"hi", "फ्लाइट AI-101 और UK-817, गेट C-12", "फ्लाइट ए आई एक शून्य एक और यू के आठ एक सात, गेट सी बारह"},
        {"hi", "बिल नं. INV-2025-0042, गाड़ी DL-3C-1234", "बिल नंबर आई एन वी दो शून्य दो पाँच शून्य शून्य चार दो, गाड़ी डी एल तीन सी एक दो तीन चार"},
        {"hi", "PAN: ABCDE1234F, गाड़ी MH12AB1234 की", "PAN: ए बी सी डी ई एक दो तीन चार एफ़, गाड़ी एम एच एक दो ए बी एक दो तीन चार की"},
        // a house number stays a number, a mobile number stays grouped
        {"hi", "पता: 221B, बेकर स्ट्रीट", "पता: दो सौ इक्कीस बी, बेकर स्ट्रीट"},
        {"zh", "请拨打110报警。", "请拨打幺幺〇报警。"},
        {"hi", "मकान नं. 45 में", "मकान नंबर पैंतालीस में"},
        {"hi", "टिकट नं. 1234 है।", "टिकट नंबर एक हज़ार दो सौ चौंतीस है।"},
        {"hi", "मेरा नंबर 9876543210 है।", "मेरा नंबर नौ आठ सात छह पाँच, चार तीन दो एक शून्य है।"},
        {"hi", "फ़ोन करें: 98765-43210।", "फ़ोन करें: नौ आठ सात छह पाँच, चार तीन दो एक शून्य।"},
    });
}

TEST(EverydayAsianClasses, RangesBetweenTimes) {
    expectAsianClassRows({
        {"ja", "明日は9:00〜18:00まで営業しています。", "明日は九時から十八時まで営業しています。"},
        {"ja", "営業時間：8:30-17:30", "営業時間：八時三十分から十七時三十分"},
        {"ja", "受付時間９：００～１７：００", "受付時間九時から十七時"},
        {"ja", "19:00〜、4名様", "十九時から、四名様"},
        {"ja", "午前10時〜午後4時まで", "午前十時から午後四時まで"},
        {"ja", "10時〜12時", "十時から十二時"},
        {"ja", "ランチは1,000円〜ご用意しています。", "ランチは千円からご用意しています。"},
        {"ja", "9時-18時", "九時から十八時"},
        {"ja", "5/1〜5/5は休業", "五月一日から五月五日は休業"},
        {"zh", "5/1-5/5放假", "五月一日到五月五日放假"},
        {"zh", "预计12月20日~12月25日送达", "预计十二月二十日到十二月二十五日送达"},
        {"zh", "2点-5点", "两点到五点"},
        {"zh", "明天上班时间8:30-17:30。", "明天上班时间八点三十分到十七点三十分。"},
        {"zh", "营业时间9:00~18:00", "营业时间九点到十八点"},
        {"zh", "9:00至18:00", "九点到十八点"},
        {"zh", "营业时间10:00—22:00", "营业时间十点到二十二点"},
        {"zh", "3—5天，温度20—25℃", "三到五天，温度二十到二十五摄氏度"},
        {"hi", "दुकान 10:00-18:00 बजे तक खुली है।", "दुकान दस बजे से अठारह बजे तक खुली है।"},
        {"hi", "सुबह 9 से 5 बजे तक", "सुबह नौ से पाँच बजे तक"},
        {"hi", "दुकान सोम–शनि खुली है।", "दुकान सोमवार से शनिवार खुली है।"},
        {"ja", "4月1日(水)〜4月7日(火)休業", "四月一日(水)から四月七日(火)休業"},
        {"hi", "ओपीडी 9:30 - 1:30 तक", "ओपीडी साढ़े नौ बजे से डेढ़ बजे तक"},
    });
}

TEST(EverydayAsianClasses, RangesOfAmountsOfOneUnit) {
    expectAsianClassRows({
        {"hi", "तापमान 25-30°C रहेगा।", "तापमान पच्चीस से तीस डिग्री सेल्सियस रहेगा।"},
        {"hi", "दूरी 5-7 km है।", "दूरी पाँच से सात किलोमीटर है।"},
        // below zero
        {"hi", "लेह में -5°C, द्रास में -12° और कल -3–4°C", "लेह में माइनस पाँच डिग्री सेल्सियस, द्रास में माइनस बारह डिग्री और कल माइनस तीन से चार डिग्री सेल्सियस"},
        {"ja", "室温は20〜25℃に保ってください。", "室温は二十から二十五度に保ってください。"},
        {"ja", "重さは2〜2.5kgです。", "重さは二から二点五キログラムです。"},
        {"zh", "室温保持在20~25℃。", "室温保持在二十到二十五摄氏度。"},
        {"zh", "温度：-5℃~3℃", "温度：零下五摄氏度到三摄氏度"},
        {"zh", "涨幅3%-5%", "涨幅百分之三到百分之五"},
    });
}

// A Japanese range before a counter says the counter after both numbers, in
// a sentence as alone; a counter ending in 間 gives the first number the
// counter without it. Without a counter the range reads as before.
TEST(EverydayAsianClasses, JapaneseRangesSayTheirCounterTwice) {
    expectAsianClassRows({
        {"ja", "5〜7日でお届けします。", "五日から七日でお届けします。"},
        {"ja", "参加者は10〜15人を予定しています。", "参加者は十人から十五人を予定しています。"},
        {"ja", "1日2〜3回、食後に飲んでください。", "一日二回から三回、食後に飲んでください。"},
        {"ja", "りんごが4～6個入っています。", "りんごが四個から六個入っています。"},
        {"ja", "毎朝8〜9時に散歩します。", "毎朝八時から九時に散歩します。"},
        {"ja", "6〜8月は雨が多いです。", "六月から八月は雨が多いです。"},
        {"ja", "用紙を20~30枚、ペンを2-3本", "用紙を二十枚から三十枚、ペンを二本から三本"},
        {"ja", "3〜5日間ほど、1〜2週間かかります。", "三日から五日間ほど、一週間から二週間かかります。"},
        {"ja", "最高気温は25〜28度の予想です。", "最高気温は二十五度から二十八度の予想です。"},
        {"ja", "1,000〜2,000円です。", "千円から二千円です。"},
        {"ja", "番号は5〜7です。", "番号は五から七です。"},
    });
}

TEST(EverydayAsianClasses, DatesWithSlashesAndYearsBeforeTimes) {
    expectAsianClassRows({
        {"ja", "明日5/1は午後3時に", "明日五月一日は午後三時に"},
        {"ja", "ご予約は6/15(月)19:00〜、", "ご予約は六月十五日(月)十九時から、"},
        {"ja", "12/25に会いましょう。", "十二月二十五日に会いましょう。"},
        {"ja", "5/10は休みです。", "五月十日は休みです。"},
        {"ja", "ケーキを1/4ずつ、砂糖2/3カップ", "ケーキを四分の一ずつ、砂糖三分の二カップ"},
        // a fraction stays a fraction
        {"ja", "玉ねぎ1/2個", "玉ねぎ二分の一個"},
        {"zh", "5/1是劳动节。", "五月一日是劳动节。"},
        {"zh", "这道题答对了3/4。", "这道题答对了四分之三。"},
        {"zh", "6/18大促", "六月十八日大促"},
        {"zh", "会议定在2026年5月1日9:00。", "会议定在二〇二六年五月一日九点。"},
        {"zh", "2026年5月1日10:30开会", "二〇二六年五月一日十点三十分开会"},
        {"hi", "मीटिंग 24/03 को है।", "मीटिंग चौबीस मार्च को है।"},
        {"hi", "आज की तारीख 05.06.2025 है।", "आज की तारीख पाँच जून दो हज़ार पच्चीस है।"},
        {"zh", "时间：2025.12.20 14:00", "时间：二〇二五年十二月二十日十四点"},
        {"ja", "2025.12.20に開催", "二千二十五年十二月二十日に開催"},
        {"hi", "15/08 तक जमा करें।", "पन्द्रह अगस्त तक जमा करें।"},
        {"hi", "3/4 कप दही", "तीन चौथाई कप दही"},
    });
}

TEST(EverydayAsianClasses, MoneyWithScaleWords) {
    expectAsianClassRows({
        {"hi", "फ्लैट की कीमत ₹45 लाख है।", "फ्लैट की कीमत पैंतालीस लाख रुपये है।"},
        {"hi", "टर्नओवर ₹2.5 करोड़ है।", "टर्नओवर ढाई करोड़ रुपये है।"},
        {"hi", "बजट ₹3.5 लाख और Rs. 5 करोड़", "बजट साढ़े तीन लाख रुपये और पाँच करोड़ रुपये"},
        {"hi", "लोन ₹2.75 लाख का है।", "लोन दो दशमलव सात पाँच लाख रुपये का है।"},
        {"hi", "कुल राशि ₹5,000/- है।", "कुल राशि पाँच हज़ार रुपये है।"},
        {"hi", "कुल ₹1,50,000/- जमा करें।", "कुल एक लाख पचास हज़ार रुपये जमा करें।"},
        {"hi", "फ़ीस INR 200 और 500 रु. का रिचार्ज", "फ़ीस दो सौ रुपये और पाँच सौ रुपये का रिचार्ज"},
        {"hi", "बजट ₹50,000-₹60,000 है।", "बजट पचास हज़ार रुपये से साठ हज़ार रुपये है।"},
        {"ja", "¥1,000〜¥2,000", "千円から二千円"},
        {"zh", "估值¥1.5万和￥2亿", "估值一点五万元和两亿元"},
        {"ja", "予算は¥3万です。", "予算は三万円です。"},
    });
}

TEST(EverydayAsianClasses, HindiTimesWithAmAndPm) {
    expectAsianClassRows({
        {"hi", "दुकान 10 AM से 9 PM तक खुली रहती है।", "दुकान सुबह दस बजे से रात नौ बजे तक खुली रहती है।"},
        {"hi", "बैठक 2:30 PM पर है।", "बैठक दोपहर ढाई बजे पर है।"},
        {"hi", "शो 6 pm से है।", "शो शाम छह बजे से है।"},
        {"hi", "समय: 10 AM - 6 PM", "समय: सुबह दस बजे से शाम छह बजे"},
        {"hi", "गाड़ी 12 AM पर आएगी।", "गाड़ी रात बारह बजे पर आएगी।"},
        {"hi", "नाश्ता 7:15 a.m. पर", "नाश्ता सुबह सवा सात बजे पर"},
        // a part of the day written before the time is said once
        {"hi", "दोपहर 12:15 PM, शाम 7 pm और रात 11:20 PM", "दोपहर सवा बारह बजे, शाम सात बजे और रात ग्यारह बजकर बीस मिनट"},
    });
}

// A quarter, a half and three quarters of an hour of the twelve-hour clock
// are said as parts of the hour; other minutes and the hours of the
// twenty-four-hour clock are counted.
TEST(EverydayAsianClasses, HindiClockTimesSaidAsPartsOfTheHour) {
    expectAsianClassRows({
        {"hi", "10:30", "साढ़े दस बजे"},
        {"hi", "मीटिंग 10:30 बजे है।", "मीटिंग साढ़े दस बजे है।"},
        {"hi", "गाड़ी 1:30 बजे आएगी और 2:30 पर जाएगी।", "गाड़ी डेढ़ बजे आएगी और ढाई बजे पर जाएगी।"},
        {"hi", "सुबह 9:15 बजे, फिर 12:30 बजे", "सुबह सवा नौ बजे, फिर साढ़े बारह बजे"},
        {"hi", "रात 11:45 बजे", "रात पौने बारह बजे"},
        {"hi", "12:45 पर खाना", "पौने एक बजे पर खाना"},
        {"hi", "क्लास 10:30 से 12:30 तक है।", "क्लास साढ़े दस बजे से साढ़े बारह बजे तक है।"},
        {"hi", "ओपीडी 8:45-1:15 बजे तक", "ओपीडी पौने नौ बजे से सवा एक बजे तक"},
        {"hi", "शाम ०५:१५ बजे", "शाम सवा पाँच बजे"},
        {"hi", "9:45 PM, 6:30 am", "रात पौने दस बजे, सुबह साढ़े छह बजे"},
        // other minutes, and the twenty-four-hour clock, are counted
        {"hi", "सुबह 10:20 बजे", "सुबह दस बजकर बीस मिनट"},
        {"hi", "गाड़ी 14:30 बजे और 23:45 बजे", "गाड़ी चौदह बजकर तीस मिनट और तेईस बजकर पैंतालीस मिनट"},
        {"hi", "07:05 और 4:00 बजे", "सात बजकर पाँच मिनट और चार बजे"},
        // a point between hour and minutes, before बजे
        {"hi", "समय 10.30 बजे, फिर 4.15 बजे।", "समय साढ़े दस बजे, फिर सवा चार बजे।"},
        {"hi", "भाव 10.30 रुपये", "भाव दस रुपये तीस पैसे"},
    });
}

// The danda closes a sentence as a full stop does, right after a number, a
// time, an amount or a unit, and is written back where it stood.
TEST(EverydayAsianClasses, HindiDandaAfterNumbers) {
    expectAsianClassRows({
        {"hi", "इस कमीज़ की कीमत ₹499।", "इस कमीज़ की कीमत चार सौ निन्यानबे रुपये।"},
        {"hi", "गाड़ी 6:00 बजे। फिर 12:30 बजे।", "गाड़ी छह बजे। फिर साढ़े बारह बजे।"},
        {"hi", "दूरी 5 km। आबादी 12,500।", "दूरी पाँच किलोमीटर। आबादी बारह हज़ार पाँच सौ।"},
        {"hi", "रैली में 1500 लोग। सन् 1947॥", "रैली में एक हज़ार पाँच सौ लोग। सन् उन्नीस सौ सैंतालीस॥"},
        {"hi", "समय 10:30। 15%।", "समय साढ़े दस बजे। पन्द्रह प्रतिशत।"},
        // a danda written after a space keeps none before it
        {"hi", "यह सही है । 2 बजे।", "यह सही है। दो बजे।"},
    });
}

TEST(EverydayAsianClasses, HindiEnglishOrdinalsDimensionsAndUnitWords) {
    expectAsianClassRows({
        // an ordinal written the English way is said in English
        {"hi", "मेरी बेटी 1st क्लास में है, बेटा 2nd में।", "मेरी बेटी फ़र्स्ट क्लास में है, बेटा सेकंड में।"},
        {"hi", "ऑफ़िस 3rd फ़्लोर पर, 11th और 12th की किताबें", "ऑफ़िस थर्ड फ़्लोर पर, इलेवंथ और ट्वेल्फ़्थ की किताबें"},
        {"hi", "21st सदी, 40th सालगिरह, 93rd मिनट", "ट्वेंटी फ़र्स्ट सदी, फ़ोर्टिएथ सालगिरह, नाइंटी थर्ड मिनट"},
        // a suffix that does not fit the number is no ordinal
        {"hi", "कोड 2st है", "कोड 2st है"},
        // the sides of a room or a box
        {"hi", "कमरा 12x10 फ़ीट का है।", "कमरा बारह बाय दस फ़ीट का है।"},
        {"hi", "डिब्बा 30 x 20 x 15 सेमी", "डिब्बा तीस बाय बीस बाय पन्द्रह सेंटीमीटर"},
        {"hi", "प्लॉट 40×60, फ़ोटो 4.5x3.5", "प्लॉट चालीस बाय साठ, फ़ोटो चार दशमलव पाँच बाय तीन दशमलव पाँच"},
        {"hi", "हमारी सेवा 24x7 है।", "हमारी सेवा चौबीस बाई सात है।"},
        // a height in feet and inches
        {"hi", "उसका कद 5'7\" है, भाई 6' का।", "उसका कद पाँच फ़ुट सात इंच है, भाई छह फ़ुट का।"},
        {"hi", "लंबाई 5′11″", "लंबाई पाँच फ़ुट ग्यारह इंच"},
        // an amount closed by /-
        {"hi", "फ़ीस 1,200/- रुपये और 500/-।", "फ़ीस एक हज़ार दो सौ रुपये और पाँच सौ रुपये।"},
        // two numbers with a slash between; dates, fractions and 24/7 stay
        // theirs, and after स्कोर they are a cricket score's runs पर wickets
        {"hi", "मकान नं. 45/2, स्कोर 250/4।", "मकान नंबर पैंतालीस बटा दो, स्कोर दो सौ पचास पर चार।"},
        {"hi", "फ़ाइल 250/4 देखें।", "फ़ाइल दो सौ पचास बटा चार देखें।"},
        {"hi", "15/08 को 3/4 हिस्सा, 24/7 सेवा", "पन्द्रह अगस्त को तीन चौथाई हिस्सा, चौबीसों घंटे सेवा"},
        {"hi", "क्षेत्रफल 1,484 वर्ग किमी है।", "क्षेत्रफल एक हज़ार चार सौ चौरासी वर्ग किलोमीटर है।"},
        // half a span of time more
        {"hi", "सफ़र 1.5 घंटे का, कोर्स 2.5 साल का और 3.5 महीने बाकी।", "सफ़र डेढ़ घंटे का, कोर्स ढाई साल का और साढ़े तीन महीने बाकी।"},
        {"hi", "वज़न 1.5 kg, दूरी 2.25 घंटे", "वज़न एक दशमलव पाँच किलोग्राम, दूरी दो दशमलव दो पाँच घंटे"},
        // a unit written as a Hindi word is said as written
        {"hi", "1 किलो आटा और 68.5 किलो वज़न", "एक किलो आटा और अड़सठ दशमलव पाँच किलो वज़न"},
        {"hi", "2 kg चीनी, 3 किग्रा दाल, 5 किलो।", "दो किलोग्राम चीनी, तीन किलोग्राम दाल, पाँच किलो।"},
    });
}

// Web and e-mail addresses in Hindi text: the marks and the parts Hindi has
// words for said in Hindi, short or vowel-less parts letter by letter, other
// parts as written.
TEST(EverydayAsianClasses, HindiWebAndEmailAddresses) {
    expectAsianClassRows({
        {"hi", "टिकट irctc.co.in से बुक करें।", "टिकट आई आर सी टी सी डॉट को डॉट इन से बुक करें।"},
        {"hi", "मेल करें: rahul.sharma@gmail.com", "मेल करें: rahul डॉट sharma ऐट जीमेल डॉट कॉम"},
        {"hi", "फ़ॉर्म https://www.sbi.co.in/jobs पर है", "फ़ॉर्म डब्ल्यू डब्ल्यू डब्ल्यू डॉट एस बी आई डॉट को डॉट इन स्लैश जॉब्स पर है"},
        {"hi", "UPI: 9876543210@ybl, help-desk@nic.in", "UPI: 9876543210 ऐट वाई बी एल, हेल्प डैश desk ऐट निक डॉट इन"},
        {"hi", "वेबसाइट tamo.org देखें।", "वेबसाइट tamo डॉट ऑर्ग देखें।"},
    });
}

TEST(EverydayAsianClasses, ScoresPlusAmountsAndMixedCodes) {
    expectAsianClassRows({
        // a score or ratio has one digit after the colon, a clock time two
        {"zh", "主队以3:1战胜客队。", "主队以三比一战胜客队。"},
        {"zh", "比分２：０，下午3:10开始", "比分二比零，下午三点十分开始"},
        {"zh", "水和面粉按1:2混合", "水和面粉按一比二混合"},
        {"ja", "日本が2:1で勝ちました。", "日本が二対一で勝ちました。"},
        // an amount added
        {"ja", "ドリンクは+200円です。", "ドリンクはプラス二百円です。"},
        {"ja", "大盛り+¥100、トッピング+50円", "大盛りプラス百円、トッピングプラス五十円"},
        {"ja", "前年比+5%", "前年比プラス五パーセント"},
        {"ja", "本体1,500円+税150円", "本体千五百円プラス税百五十円"},
        {"ja", "試合は2-1で勝ち、住所は1-2-3、2-3人", "試合は二対一で勝ち、住所は一の二の三、二人から三人"},
        // below zero
        {"ja", "気温は-2℃〜8℃、最低-5℃", "気温はマイナス二度から八度、最低マイナス五度"},
        // letters and digits taking turns, the digits one by one
        {"ja", "予約番号はA7K3-0925です。", "予約番号はA七K三の〇九二五です。"},
        {"ja", "コードAB12CD34を入力", "コードAB一二CD三四を入力"},
        {"ja", "品番XY1-2030", "品番XY一の二〇三〇"},
        {"ja", "NH241便、会議室B-2", "NH二百四十一便、会議室Bの二"},
        // 〒 before a postcode
        {"ja", "〒100-0005東京都", "郵便番号一〇〇の〇〇〇五東京都"},
        {"ja", "送付先は〒150-0001です。〒マーク", "送付先は郵便番号一五〇の〇〇〇一です。〒マーク"},
        // rooms, and 两 before more measure words
        {"zh", "在301会议室和1205办公室", "在三〇一会议室和一二〇五办公室"},
        {"zh", "一次2片，每天2粒，买2袋", "一次两片，每天两粒，买两袋"},
        {"zh", "重2公斤，走了2公里", "重两公斤，走了两公里"},
    });
}

TEST(EverydayAsianClasses, AbbreviationsUnitsAndIdioms) {
    expectAsianClassRows({
        {"hi", "मो. 98765 43210 पर कॉल करें।", "मोबाइल नौ आठ सात छह पाँच, चार तीन दो एक शून्य पर कॉल करें।"},
        {"hi", "पुस्तक के पृ. 112 पर", "पुस्तक के पृष्ठ एक सौ बारह पर"},
        {"hi", "होटल में कमरा नं. 304 बुक है।", "होटल में कमरा नंबर तीन सौ चार बुक है।"},
        {"hi", "250 मि.ली. दूध और 500 mg दवा", "दो सौ पचास मिलीलीटर दूध और पाँच सौ मिलीग्राम दवा"},
        {"hi", "दिन में 3 बार, 1-1 गोली", "दिन में तीन बार, एक-एक गोली"},
        {"hi", "हमारी सेवा 24x7 उपलब्ध है।", "हमारी सेवा चौबीस बाई सात उपलब्ध है।"},
        {"hi", "हम 24/7 खुले हैं।", "हम चौबीसों घंटे खुले हैं।"},
        {"hi", "सत्र 2024-25 के लिए", "सत्र दो हज़ार चौबीस-पच्चीस के लिए"},
        {"hi", "यूपीआई आईडी: shop@upi", "यूपीआई आईडी: शॉप ऐट यू पी आई"},
        {"zh", "每kg 12元，25元/kg", "每公斤十二元，二十五元每公斤"},
        {"zh", "一天两次，每次500mg", "一天两次，每次五百毫克"},
        {"ja", "1錠500mg", "一錠五百ミリグラム"},
        {"zh", "3天2夜的行程", "三天两夜的行程"},
        {"zh", "价格：¥1,299/台", "价格：一千二百九十九元每台"},
        {"hi", "सेब ₹120.50/kg और आलू ₹30/kg", "सेब एक सौ बीस रुपये पचास पैसे प्रति किलोग्राम और आलू तीस रुपये प्रति किलोग्राम"},
        {"ja", "¥398/kg", "三百九十八円キログラムあたり"},
        {"zh", "每kg价格", "每公斤价格"},
        {"ja", "1kgごとに300円、kgあたり200円", "一キログラムごとに三百円、キログラムあたり二百円"},
    });
}

TEST(EverydayAsianClasses, HindiHyphenInsideAWordStaysWritten) {
    expectAsianClassRows({
        {"hi", "ई-मेल या हेल्पलाइन 1800-11-4000 पर लिखें।", "ई-मेल या हेल्पलाइन एक आठ शून्य शून्य, एक एक, चार शून्य शून्य शून्य पर लिखें।"},
        {"hi", "कैश-ऑन-डिलीवरी ऑर्डर INV-2025-0042 भेजा गया।", "कैश-ऑन-डिलीवरी ऑर्डर आई एन वी दो शून्य दो पाँच शून्य शून्य चार दो भेजा गया।"},
        {"hi", "सेल्फ़-सर्विस काउंटर 98765-43210 पर कॉल करें", "सेल्फ़-सर्विस काउंटर नौ आठ सात छह पाँच, चार तीन दो एक शून्य पर कॉल करें"},
        {"hi", "Wi-Fi पासवर्ड के लिए 98765-43210 पर कॉल करें", "Wi-Fi पासवर्ड के लिए नौ आठ सात छह पाँच, चार तीन दो एक शून्य पर कॉल करें"},
        // a word and its number joined by the hyphen, a range beside them
        {"hi", "कोविड-19 के 12-15 मामले", "कोविड-उन्नीस के बारह से पन्द्रह मामले"},
        {"hi", "कोविड-19 हेल्पलाइन 1800-180-1104", "कोविड-उन्नीस हेल्पलाइन एक आठ शून्य शून्य, एक आठ शून्य, एक एक शून्य चार"},
        {"hi", "टोल फ्री 1800 425 1111 पर", "टोल फ्री एक आठ शून्य शून्य, चार दो पाँच, एक एक एक एक पर"},
        {"hi", "हेल्पलाइन 18001801551", "हेल्पलाइन एक आठ शून्य शून्य एक आठ शून्य एक पाँच पाँच एक"},
        // a span of years beginning with 1800 stays a span
        {"hi", "सन 1800-1900 के बीच", "सन अठारह सौ से उन्नीस सौ के बीच"},
    });
}

TEST(EverydayAsianClasses, HindiHouseNumbersAndPinCodesInAddresses) {
    expectAsianClassRows({
        {"hi", "फ़्लैट नं. 7/3 में रहते हैं।", "फ़्लैट नंबर सात बटा तीन में रहते हैं।"},
        {"hi", "मकान नंबर 15/2, गांधी मार्ग", "मकान नंबर पन्द्रह बटा दो, गांधी मार्ग"},
        {"hi", "प्लॉट 23/11 पर निर्माण", "प्लॉट तेईस बटा ग्यारह पर निर्माण"},
        {"hi", "नं. 3/12 वाला घर", "नंबर तीन बटा बारह वाला घर"},
        {"hi", "जयपुर - 302001", "जयपुर - तीन शून्य दो शून्य शून्य एक"},
        {"hi", "नई दिल्ली-110001।", "नई दिल्ली-एक एक शून्य शून्य शून्य एक।"},
        {"hi", "पिन कोड - 462016", "पिन कोड - चार छह दो शून्य एक छह"},
        {"hi", "पता: सेक्टर 5, लखनऊ - 226010, उत्तर प्रदेश", "पता: सेक्टर पाँच, लखनऊ - दो दो छह शून्य एक शून्य, उत्तर प्रदेश"},
        // neither an address nor a place before the number
        {"hi", "शहर की आबादी 462016 है।", "शहर की आबादी चार लाख बासठ हज़ार सोलह है।"},
        {"hi", "परीक्षा 12/04 को है।", "परीक्षा बारह अप्रैल को है।"},
    });
}

TEST(EverydayAsianClasses, LeadingZerosBeforeCountersOfTimesAndDates) {
    expectAsianClassRows({
        {"ja", "０９時０５分に出発します。", "九時五分に出発します。"},
        {"ja", "7時08分発の電車", "七時八分発の電車"},
        {"ja", "08月15日は休みです。", "八月十五日は休みです。"},
        {"ja", "受付は5月03日まで。", "受付は五月三日まで。"},
        {"ja", "14時00分に集合", "十四時〇分に集合"},
        {"zh", "09月01日开学。", "九月一日开学。"},
        {"zh", "于07月09日9:05到达", "于七月九日九点零五分到达"},
        {"zh", "截止日期为12月05日。", "截止日期为十二月五日。"},
    });
}

TEST(EverydayAsianClasses, UnitsOfPowerBatteriesAndData) {
    expectAsianClassRows({
        {"ja", "消費電力1.2kW、容量5000mAh", "消費電力一点二キロワット、容量五千ミリアンペアアワー"},
        {"ja", "最大100Mbps、保存容量2TB", "最大百メガビーピーエス、保存容量二テラバイト"},
        {"ja", "月間使用量250kWhでした。", "月間使用量二百五十キロワットアワーでした。"},
        {"ja", "100kcal、排気量125cc", "百キロカロリー、排気量百二十五シーシー"},
        // full-width letters as well
        {"ja", "使用量３１２ｋＷｈ、５０００ｍＡｈのバッテリー", "使用量三百十二キロワットアワー、五千ミリアンペアアワーのバッテリー"},
        // the speed word written already is said once
        {"ja", "時速80km/hで走行中", "時速八十キロメートルで走行中"},
        {"zh", "本月用电312kWh，功率2000W。", "本月用电三百一十二千瓦时，功率两千瓦。"},
        {"zh", "充电宝容量10000mAh，功率1.5kW", "充电宝容量一万毫安时，功率一点五千瓦"},
        {"hi", "फ़ोन की बैटरी 5000 mAh की है और स्पीड 100 Mbps है।", "फ़ोन की बैटरी पाँच हज़ार एमएएच की है और स्पीड एक सौ एमबीपीएस है।"},
        {"hi", "बिल में 312 kWh बिजली, 1.5 kW का लोड", "बिल में तीन सौ बारह किलोवाट घंटे बिजली, एक दशमलव पाँच किलोवाट का लोड"},
    });
}

TEST(EverydayAsianClasses, ChinesePickupCodesAndRoomNumbers) {
    expectAsianClassRows({
        {"zh", "取件码3-2-4051，请尽快取件。", "取件码三杠二杠四〇五一，请尽快取件。"},
        {"zh", "提货码：12-0308", "提货码：一二杠〇三〇八"},
        {"zh", "房间号：808", "房间号：八〇八"},
        {"zh", "门牌号是1302，房号2106。", "门牌号是幺三〇二，房号二幺〇六。"},
        {"zh", "您的房间是1211号。", "您的房间是幺二幺幺号。"},
        // hotlines are said digit by digit, 1 said 幺
        {"zh", "请拨打400-100-2345咨询", "请拨打四〇〇幺〇〇二三四五咨询"},
        // a short service number after the word for the service line
        {"zh", "请拨打客服电话95588，或致电客服95533", "请拨打客服电话九五五八八，或致电客服九五五三三"},
    });
}

TEST(EverydayAsianClasses, ChineseDiscountsReadDigitByDigit) {
    expectAsianClassRows({
        {"zh", "会员再享95折。", "会员再享九五折。"},
        {"zh", "全场88折，部分商品75折", "全场八八折，部分商品七五折"},
        // one digit is the number of tenths paid, read as it is
        {"zh", "打8折，新品7折", "打八折，新品七折"},
        {"zh", "限时65折起", "限时六五折起"},
        // tens on their own are no discount: the number reads whole
        {"zh", "共20折页", "共二十折页"},
    });
}

TEST(EverydayAsianClasses, ChineseRangesBeforeMeasureWords) {
    expectAsianClassRows({
        {"zh", "东南风3-4级。", "东南风三到四级。"},
        {"zh", "预计5～7天送达", "预计五到七天送达"},
        {"zh", "每层住3-5层的住户", "每层住三到五层的住户"},
        {"zh", "每桌8-10人，年龄18-25岁", "每桌八到十人，年龄十八到二十五岁"},
        {"zh", "票价100-200元", "票价一百到二百元"},
        {"zh", "距离3-5公里，约2-3次", "距离三到五公里，约两到三次"},
    });
}

TEST(EverydayAsianClasses, ChineseDigitsInWebAndEmailAddresses) {
    expectAsianClassRows({
        // said as the hotline after it is, 1 as 幺
        {"zh", "购票请登录12306.cn或拨打客服电话12306。", "购票请登录幺二三〇六点cn或拨打客服电话幺二三〇六。"},
        {"zh", "访问www.tamo2024.com/help", "访问www点tamo二〇二四点com斜杠help"},
        {"zh", "发邮件到li88@qq.com", "发邮件到li八八艾特qq点com"},
        {"zh", "打开https://www.163.com", "打开www点幺六三点com"},
        {"zh", "请联系10086@139.com", "请联系幺〇〇八六艾特幺三九点com"},
        // letters alone stay as written
        {"zh", "详情请访问www.tamo.cn/help。", "详情请访问www点tamo点cn斜杠help。"},
    });
}

// A slash pair is a date where a date is plain, and a fraction where it is
// a share of people or of an amount (before 的/の and such a noun, after
// one, after a word of a share or of work done) or a ratio, whose numerator
// may be the larger.
TEST(EverydayAsianClasses, SlashPairsAreFractionsOrDatesByTheWordsAroundThem) {
    expectAsianClassRows({
        {"zh", "3/8的用户都升级了。", "八分之三的用户都升级了。"},
        {"zh", "全班的2/7参加了比赛。", "全班的七分之二参加了比赛。"},
        {"zh", "工作完成了3/8。", "工作完成了八分之三。"},
        {"zh", "收入与支出之比为7/5。", "收入与支出之比为五分之七。"},
        {"zh", "6/18大促", "六月十八日大促"},
        {"zh", "12/3号见", "十二月三号见"},
        {"zh", "3/15号下午", "三月十五号下午"},
        {"ja", "3/8の人が賛成した。", "八分の三の人が賛成した。"},
        {"ja", "クラスの2/7が欠席した。", "クラスの七分の二が欠席した。"},
        {"ja", "そのうち2/5が女性です。", "そのうち五分の二が女性です。"},
        {"ja", "比は7/3で", "比は三分の七で"},
        // の before a word that is no share: the date stays
        {"ja", "3/8の会議", "三月八日の会議"},
        {"ja", "会社の5/20の飲み会", "会社の五月二十日の飲み会"},
        {"zh", "公司的5/20活动", "公司的五月二十日活动"},
        {"ja", "5/10は休みです。", "五月十日は休みです。"},
        // where a date is plain, even a pair that could be a fraction is one
        {"zh", "1/3（周一）开会", "一月三日（周一）开会"},
        {"zh", "2/3 10:00开会", "二月三日十点开会"},
        {"zh", "1/2下午3点", "一月二日下午三点"},
        {"zh", "1/4是什么节", "一月四日是什么节"},
        {"zh", "截止日期：1/3", "截止日期：一月三日"},
        {"zh", "明天1/3", "明天一月三日"},
        {"ja", "1/3（月）に", "一月三日（月）に"},
        {"ja", "2/3 10:00から", "二月三日十時から"},
        {"ja", "締切日は1/3です", "締切日は一月三日です"},
        {"ja", "1/3の午後", "一月三日の午後"},
        {"ja", "3/4を食べた", "四分の三を食べた"},
    });
}

// A version is read part by part, 点 between the parts, with or without
// the word before it; a dotted date stays a date.
TEST(EverydayAsianClasses, VersionsReadPartByPart) {
    expectAsianClassRows({
        {"zh", "请升级到v2.0.1版本。", "请升级到v二点零点一版本。"},
        {"zh", "ver2.0.1", "ver二点零点一"},
        {"zh", "Version 2.0", "Version 二点零"},
        {"zh", "版本2.0.1", "版本二点零点一"},
        {"ja", "最新版Ver.2.0.1です。", "最新版Ver.二点〇点一です。"},
        {"ja", "Version 2.0.1です", "Version 二点〇点一です"},
        {"ja", "2.0.1", "二点〇点一"},
        {"ja", "2024.08.12に", "二千二十四年八月十二日に"},
    });
}

// Chinese says the zero of a number 零 (零点五, 一千零五点零五) and writes
// the zero of a digit string 〇, whatever kind of string it is.
TEST(EverydayAsianClasses, ChineseZeroOfNumbersAndOfDigitStrings) {
    expectAsianClassRows({
        {"zh", "0.5升", "零点五升"},
        {"zh", "1005.05元", "一千零五点零五元"},
        {"zh", "气温0度", "气温零度"},
        {"zh", "3.05米", "三点零五米"},
        {"zh", "房间号1008", "房间号幺〇〇八"},
        {"zh", "我住在305室", "我住在三〇五室"},
        {"zh", "订单号：20240105", "订单号：二〇二四〇一〇五"},
        {"zh", "2005年", "二〇〇五年"},
        // a train's number is a digit string, not a count of trips
        {"zh", "G1020次。", "G一〇二〇次。"},
    });
}

TEST(EverydayAsianClasses, ChineseRangesOfDiscounts) {
    expectAsianClassRows({
        {"zh", "5-7折", "五到七折"},
        {"zh", "5~7折", "五到七折"},
        {"zh", "5～7折", "五到七折"},
        {"zh", "5－7折", "五到七折"},
        {"zh", "7.5-8.5折", "七点五到八点五折"},
        {"zh", "85-95折", "八五到九五折"},
    });
}

// A Chinese telephone number is said digit by digit, its groups one after
// the other: the hyphens and spaces between them are no commas. A code in
// parts keeps its 杠.
TEST(EverydayAsianClasses, ChineseTelephoneNumbersWithoutCommasBetweenGroups) {
    expectAsianClassRows({
        {"zh", "客服电话：400-820-8820", "客服电话：四〇〇八二〇八八二〇"},
        {"zh", "我的手机号是138-0013-8000。", "我的手机号是幺三八〇〇幺三八〇〇〇。"},
        {"zh", "快递员电话：139 1234 5678，请保持畅通。", "快递员电话：幺三九幺二三四五六七八，请保持畅通。"},
        {"zh", "办公室电话是010-6552-3388，分机802。", "办公室电话是〇幺〇六五五二三三八八，分机八〇二。"},
        {"zh", "订餐电话：021-54321098", "订餐电话：〇二幺五四三二幺〇九八"},
        {"zh", "他住在3号楼1502室。", "他住在三号楼一五〇二室。"},
        {"zh", "取件码3-2-4051，请尽快取件。", "取件码三杠二杠四〇五一，请尽快取件。"},
    });
}

// A full-width hyphen between digits (full-width or not) joins the groups
// of a telephone number as an ASCII one does; elsewhere it stays.
TEST(EverydayAsianClasses, TelephoneNumbersWithFullWidthHyphens) {
    expectAsianClassRows({
        {"ja", "０３－１２３４－５６７８まで", "ゼロサンのイチニーサンヨンのゴーロクナナハチまで"},
        {"ja", "03－1234－5678", "ゼロサンのイチニーサンヨンのゴーロクナナハチ"},
        {"ja", "090－1234－5678です", "ゼロキューゼロのイチニーサンヨンのゴーロクナナハチです"},
        {"ja", "東京－大阪", "東京－大阪"},
        {"zh", "电话010－12345678", "电话〇幺〇幺二三四五六七八"},
    });
}

// A scale word before करोड़ scales it, so the rupees follow both; the
// scale words alone keep their readings.
TEST(EverydayAsianClasses, HindiRupeesAfterStackedScaleWords) {
    expectAsianClassRows({
        {"hi", "₹1.5 लाख करोड़ का बजट पेश हुआ।", "डेढ़ लाख करोड़ रुपये का बजट पेश हुआ।"},
        {"hi", "सरकार ने ₹2 लाख करोड़ खर्च किए।", "सरकार ने दो लाख करोड़ रुपये खर्च किए।"},
        {"hi", "कंपनी का मूल्य ₹10 हज़ार करोड़ है।", "कंपनी का मूल्य दस हज़ार करोड़ रुपये है।"},
        {"hi", "इस योजना पर ₹500 करोड़ खर्च होंगे।", "इस योजना पर पाँच सौ करोड़ रुपये खर्च होंगे।"},
        {"hi", "₹2.5 करोड़ की लागत", "ढाई करोड़ रुपये की लागत"},
        {"hi", "₹1,200 करोड़ का घाटा", "एक हज़ार दो सौ करोड़ रुपये का घाटा"},
        {"hi", "₹45 लाख का फ़्लैट", "पैंतालीस लाख रुपये का फ़्लैट"},
    });
}

// Hours, minutes and seconds are a span, each part with its noun and a
// zero part left out, unless बजे makes them a time of day; hours and
// minutes alone stay a time of day.
TEST(EverydayAsianClasses, HindiHoursMinutesAndSecondsAreASpan) {
    expectAsianClassRows({
        {"hi", "उसने मैराथन 4:10:25 में पूरी की।", "उसने मैराथन चार घंटे दस मिनट पच्चीस सेकंड में पूरी की।"},
        {"hi", "वीडियो 1:05:30 का है।", "वीडियो एक घंटा पाँच मिनट तीस सेकंड का है।"},
        {"hi", "फ़िल्म 2:15:00 लंबी है।", "फ़िल्म दो घंटे पन्द्रह मिनट लंबी है।"},
        {"hi", "रिकॉर्ड 0:45:10 का है।", "रिकॉर्ड पैंतालीस मिनट दस सेकंड का है।"},
        {"hi", "सुबह 10:30:15 बजे अलार्म बजेगा।", "सुबह दस बजकर तीस मिनट पन्द्रह सेकंड अलार्म बजेगा।"},
        {"hi", "7:00:00 बजे", "सात बजे"},
        {"hi", "ट्रेन 10:30 बजे आएगी।", "ट्रेन साढ़े दस बजे आएगी।"},
        {"hi", "दुकान 21:45 तक खुली है।", "दुकान इक्कीस बजकर पैंतालीस मिनट तक खुली है।"},
    });
}

// Minutes and seconds are a time taken before में, before a postposition
// where the minutes cannot be an hour, and after a word of a race; a clock
// time keeps बजे, पर and the से of a span of the day.
TEST(EverydayAsianClasses, HindiMinutesAndSecondsTakenBeforeAPostposition) {
    expectAsianClassRows({
        {"hi", "उसने 10 किमी की दौड़ 45:30 में पूरी की।", "उसने दस किलोमीटर की दौड़ पैंतालीस मिनट तीस सेकंड में पूरी की।"},
        {"hi", "उसने पहला लैप 1:52 में पूरा किया।", "उसने पहला लैप एक मिनट बावन सेकंड में पूरा किया।"},
        {"hi", "इस दौड़ का रिकॉर्ड 27:05 का है।", "इस दौड़ का रिकॉर्ड सत्ताईस मिनट पाँच सेकंड का है।"},
        {"hi", "वह 36:10 के समय के साथ दूसरी रही।", "वह छत्तीस मिनट दस सेकंड के समय के साथ दूसरी रही।"},
        {"hi", "हमें 24:30 से कम में दौड़ना है।", "हमें चौबीस मिनट तीस सेकंड से कम में दौड़ना है।"},
        {"hi", "मेरी सबसे तेज़ दौड़ 22:48 की थी।", "मेरी सबसे तेज़ दौड़ बाईस मिनट अड़तालीस सेकंड की थी।"},
        {"hi", "सीमा ने 52:40 में, और रीना ने 55:00 में", "सीमा ने बावन मिनट चालीस सेकंड में, और रीना ने पचपन मिनट में"},
        {"hi", "रेस 1:52 मिनट में खत्म हुई, पहेली 0:45 में।", "रेस एक मिनट बावन सेकंड में खत्म हुई, पहेली पैंतालीस सेकंड में।"},
        {"hi", "10:30 की ट्रेन", "साढ़े दस बजे की ट्रेन"},
        {"hi", "दुकान 10:30 से 8:00 तक खुली है।", "दुकान साढ़े दस बजे से आठ बजे तक खुली है।"},
        {"hi", "मैं 10:30 पर आऊँगा।", "मैं साढ़े दस बजे पर आऊँगा।"},
    });
}

// "×" between an amount and a count or a measure multiplies (गुणा);
// between the sides of a room it stays बाय.
TEST(EverydayAsianClasses, HindiTimesSignBetweenAmountsCountsAndMeasures) {
    expectAsianClassRows({
        {"hi", "₹40 × 3 = ₹120", "चालीस रुपये गुणा तीन = एक सौ बीस रुपये"},
        {"hi", "₹40 x 3 का बिल", "चालीस रुपये गुणा तीन का बिल"},
        {"hi", "3 × ₹250 = ₹750", "तीन गुणा दो सौ पचास रुपये = सात सौ पचास रुपये"},
        {"hi", "₹99.50 × 2", "निन्यानबे रुपये पचास पैसे गुणा दो"},
        {"hi", "2 किलो × ₹40", "दो किलो गुणा चालीस रुपये"},
        {"hi", "कमरा 5 मीटर × 4 मीटर का है।", "कमरा पाँच मीटर बाय चार मीटर का है।"},
        {"hi", "कमरा 3 × 4 मीटर का है।", "कमरा तीन बाय चार मीटर का है।"},
        {"hi", "24×7 सेवा", "चौबीस बाई सात सेवा"},
    });
}

// The block and house after 丁目 are joined by の, as a bare 5-8-2 is;
// 番 and 号 stay written out.
TEST(EverydayAsianClasses, JapaneseBlockAndHouseAfterTheDistrict) {
    expectAsianClassRows({
        {"ja", "住所は東京都港区六本木5丁目8-2です。", "住所は東京都港区六本木五丁目八の二です。"},
        {"ja", "大阪市北区梅田3丁目12-5にあります。", "大阪市北区梅田三丁目十二の五にあります。"},
        {"ja", "渋谷区神宮前1丁目2-3", "渋谷区神宮前一丁目二の三"},
        {"ja", "5-8-2", "五の八の二"},
        {"ja", "梅田3丁目1番1号", "梅田三丁目一番一号"},
        {"ja", "2-1で勝った", "二対一で勝った"},
    });
}

// A share of the whole before a particle is a fraction; a slash pair
// before に without a whole before it stays a date.
TEST(EverydayAsianClasses, JapaneseSharesOfTheWholeBeforeParticles) {
    expectAsianClassRows({
        {"ja", "全体の4/9が賛成しました。", "全体の九分の四が賛成しました。"},
        {"ja", "全体の4/9は反対です。", "全体の九分の四は反対です。"},
        {"ja", "全体の4/9を占めています。", "全体の九分の四を占めています。"},
        {"ja", "4/9の社員が参加した。", "九分の四の社員が参加した。"},
        {"ja", "4/9に会議があります。", "四月九日に会議があります。"},
        {"ja", "会議は4/9に開きます。", "会議は四月九日に開きます。"},
    });
}

// A year before 第… is a year, said digit by digit; counts of 届 and 年
// stay counts.
TEST(EverydayAsianClasses, ChineseYearsBeforeOrdinals) {
    expectAsianClassRows({
        {"zh", "2003年第7届全运会在南京举行。", "二〇〇三年第七届全运会在南京举行。"},
        {"zh", "2010年第3期杂志", "二〇一〇年第三期杂志"},
        {"zh", "2023年第3季度营收增长", "二〇二三年第三季度营收增长"},
        {"zh", "2019年第1次会议", "二〇一九年第一次会议"},
        {"zh", "共举办了7届比赛。", "共举办了七届比赛。"},
        {"zh", "第7届全运会", "第七届全运会"},
        {"zh", "他工作了3年。", "他工作了三年。"},
    });
}

// Units written in Latin letters are said in the language: Hindi areas in
// square feet and metres, Japanese shop points and blood pressures (the two
// values joined by の).
TEST(EverydayAsianClasses, UnitsWrittenInLatinLettersAreSaid) {
    expectAsianClassRows({
        {"hi", "1,100 sq ft", "एक हज़ार एक सौ वर्ग फ़ुट"},
        {"hi", "200 sq m का प्लॉट", "दो सौ वर्ग मीटर का प्लॉट"},
        {"hi", "फ़्लैट 950 sqft का है।", "फ़्लैट नौ सौ पचास वर्ग फ़ुट का है।"},
        {"hi", "5 sq km क्षेत्र", "पाँच वर्ग किलोमीटर क्षेत्र"},
        {"ja", "500pt", "五百ポイント"},
        {"ja", "最大1,000ptまで", "最大千ポイントまで"},
        {"ja", "142/95mmHg", "百四十二の九十五ミリメートル水銀柱"},
        {"ja", "目標は130/80mmHg未満です。", "目標は百三十の八十ミリメートル水銀柱未満です。"},
        // a slash pair without the unit stays a date or a fraction
        {"ja", "5/10に", "五月十日に"},
    });
}

// Japanese hours, minutes and seconds are a time taken: 時間, 分 and 秒, a
// part that is zero left out; two parts stay a clock time.
TEST(EverydayAsianClasses, JapaneseTimesTaken) {
    expectAsianClassRows({
        {"ja", "3:05:42で完走", "三時間五分四十二秒で完走"},
        {"ja", "3:00:00で", "三時間で"},
        {"ja", "0:45:10", "四十五分十秒"},
        {"ja", "10:30に", "十時三十分に"},
    });
}

// Japanese h:mm:ss before に, から or まで, after 午前 or 午後, or at either
// end of a range is a time of day: 時, 分 and 秒, a zero part said as 零 so
// that nothing written is lost; elsewhere a time taken.
TEST(EverydayAsianClasses, JapaneseClockTimesWithSeconds) {
    expectAsianClassRows({
        {"ja", "12:00:00に開始。", "十二時零分零秒に開始。"},
        {"ja", "会議は午前10:30:15に始まる。", "会議は午前十時三十分十五秒に始まる。"},
        {"ja", "午後3:00:05", "午後三時零分五秒"},
        {"ja", "受付は9:00:00から17:30:00まで", "受付は九時零分零秒から十七時三十分零秒まで"},
        {"ja", "9:00:00〜17:30:00", "九時零分零秒から十七時三十分零秒"},
        {"ja", "3:05:42で完走", "三時間五分四十二秒で完走"},
        {"ja", "記録は2:00:00です。", "記録は二時間です。"},
    });
}

// Chinese h:mm:ss and m:ss are a time taken where the words around them say
// so: 小时, 分 and 秒, a part below ten after a larger one said with 零 and
// a part that is zero left out; m:ss too where its first part is past any
// hour. A clock time stays one: two parts, and h:mm:ss, elsewhere.
TEST(EverydayAsianClasses, ChineseTimesTaken) {
    expectAsianClassRows({
        {"zh", "她跑完半程马拉松用时1:38:52。", "她跑完半程马拉松用时一小时三十八分五十二秒。"},
        {"zh", "他以2:05:41的成绩夺冠。", "他以两小时零五分四十一秒的成绩夺冠。"},
        {"zh", "这次骑行耗时3:12:08。", "这次骑行耗时三小时十二分零八秒。"},
        {"zh", "用时0:45:08", "用时四十五分零八秒"},
        {"zh", "用时1:00:05", "用时一小时零五秒"},
        {"zh", "小明的1000米成绩是3:45。", "小明的一千米成绩是三分四十五秒。"},
        {"zh", "她跑出了2:01的好成绩。", "她跑出了两分零一秒的好成绩。"},
        {"zh", "第三圈的单圈时间是1:02，是全场最快的。", "第三圈的单圈时间是一分零二秒，是全场最快的。"},
        // straight after an amount and its unit
        {"zh", "跑5公里用了3:45，比上周快。", "跑五公里用了三分四十五秒，比上周快。"},
        {"zh", "冠军用时42:19。", "冠军用时四十二分十九秒。"},
        {"zh", "今天跑了24:37。", "今天跑了二十四分三十七秒。"},
        {"zh", "会议在明天下午14:30开始。", "会议在明天下午十四点三十分开始。"},
        {"zh", "这趟火车9:05从北京南站出发。", "这趟火车九点零五分从北京南站出发。"},
        {"zh", "商场每天晚上21:00关门。", "商场每天晚上二十一点关门。"},
        {"zh", "营业到24:00。", "营业到二十四点。"},
        {"zh", "视频时长1:02:45", "视频时长一小时零二分四十五秒"},
        {"zh", "比赛下午3:15:20开始。", "比赛下午三点十五分二十秒开始。"},
        {"zh", "会议于14:30:00开始。", "会议于十四点三十分开始。"},
        {"zh", "订单于2024-05-01 12:30:45支付成功", "订单于二〇二四年五月一日十二点三十分四十五秒支付成功"},
    });
}

// Chinese seconds with a fraction are no clock's: m:ss.t and h:mm:ss.t are a
// time taken with or without a word that says so, the seconds a decimal.
TEST(EverydayAsianClasses, ChineseTimesTakenToAFractionOfASecond) {
    expectAsianClassRows({
        {"zh", "他在排位赛中跑出了1:18.2的最快圈速。", "他在排位赛中跑出了一分十八点二秒的最快圈速。"},
        {"zh", "他用时1:04:37.8完成了个人计时赛。", "他用时一小时零四分三十七点八秒完成了个人计时赛。"},
        {"zh", "他在最后一圈跑出了1:09.4。", "他在最后一圈跑出了一分零九点四秒。"},
        {"zh", "这一圈只用了0:45.3。", "这一圈只用了四十五点三秒。"},
        {"zh", "她的成绩是2:14.85。", "她的成绩是两分十四点八五秒。"},
        // A clock time and a decimal stay what they were.
        {"zh", "会议在12:30开始。", "会议在十二点三十分开始。"},
        {"zh", "价格是1.5元。", "价格是一点五元。"},
    });
}

// A Chinese range before a unit written in words keeps no hyphen: 到, 2
// as 两 before a measure word; a blood pressure joins its values with 比
// and says its unit 毫米汞柱; an ordinal straight after an amount and its
// unit is still an ordinal, never 两.
TEST(EverydayAsianClasses, ChineseRangesBeforeUnitsBloodPressuresAndOrdinals) {
    expectAsianClassRows({
        {"zh", "医生建议每天饮水1500-2000毫升。", "医生建议每天饮水一千五百到两千毫升。"},
        {"zh", "这种鱼能长到30-40厘米。", "这种鱼能长到三十到四十厘米。"},
        {"zh", "每天耗电0.8-1.2度。", "每天耗电零点八到一点二度。"},
        {"zh", "身高1.5-2米的人", "身高一点五到两米的人"},
        {"zh", "长2-3米", "长两到三米"},
        {"zh", "血压是135/85mmHg，注意饮食。", "血压是一百三十五比八十五毫米汞柱，注意饮食。"},
        {"zh", "血压有150/95 mmHg，偏高。", "血压有一百五十比九十五毫米汞柱，偏高。"},
        {"zh", "他的血压140/90毫米汞柱。", "他的血压一百四十比九十毫米汞柱。"},
        {"zh", "血压：110/70，心率正常。", "血压：一百一十比七十，心率正常。"},
        {"zh", "眼压15mmHg", "眼压十五毫米汞柱"},
        {"zh", "他获得了400米第2名。", "他获得了四百米第二名。"},
        {"zh", "男子1500米第2名是他。", "男子一千五百米第二名是他。"},
        {"zh", "她是第2名。", "她是第二名。"},
    });
}

// Hindi runs for wickets before रन or विकेट are a cricket score, never a
// fraction's बटा; a PIN code after an en or em dash is said digit by digit
// as after a hyphen; psi is said.
TEST(EverydayAsianClasses, HindiCricketScoresPinCodesAfterDashesAndPsi) {
    expectAsianClassRows({
        {"hi", "ऑस्ट्रेलिया ने 287/8 रन बनाए।", "ऑस्ट्रेलिया ने दो सौ सत्तासी रन पर आठ विकेट बनाए।"},
        {"hi", "भारत 312/7 रन पर खेल रहा था।", "भारत तीन सौ बारह रन पर सात विकेट पर खेल रहा था।"},
        {"hi", "टीम 156/4 विकेट पर खेल रही थी।", "टीम एक सौ छप्पन पर चार विकेट पर खेल रही थी।"},
        {"hi", "लंच तक स्कोर 178/3 था।", "लंच तक स्कोर एक सौ अठहत्तर पर तीन था।"},
        {"hi", "मकान नं. 12/4 में", "मकान नंबर बारह बटा चार में"},
        {"hi", "शिवाजी नगर, पुणे – 411001 में है।", "शिवाजी नगर, पुणे – चार एक एक शून्य शून्य एक में है।"},
        {"hi", "जयपुर — 302017", "जयपुर — तीन शून्य दो शून्य एक सात"},
        {"hi", "जयपुर - 302001", "जयपुर - तीन शून्य दो शून्य शून्य एक"},
        {"hi", "टायर में 32 psi हवा रखें।", "टायर में बत्तीस पीएसआई हवा रखें।"},
    });
}

// Hindi scores after स्कोर and PIN codes after पिन कोड in a list, the word
// before the first telling what the others are; each before more words.
TEST(EverydayAsianClasses, HindiListsOfCricketScoresAndPinCodes) {
    expectAsianClassRows({
        {"hi", "स्कोर 312/7 और 280/9", "स्कोर तीन सौ बारह पर सात और दो सौ अस्सी पर नौ"},
        {"hi", "दोनों टीमों के स्कोर: 312/7, 280/9 और 150/10 रहे।",
         "दोनों टीमों के स्कोर: तीन सौ बारह पर सात, दो सौ अस्सी पर नौ और एक सौ पचास पर दस रहे।"},
        {"hi", "भारत ने 312/7 रन बनाए और ऑस्ट्रेलिया ने 280/9 रन।",
         "भारत ने तीन सौ बारह रन पर सात विकेट बनाए और ऑस्ट्रेलिया ने दो सौ अस्सी रन पर नौ विकेट।"},
        {"hi", "पिन कोड 110001, 110002 या 110003 लिखें।",
         "पिन कोड एक एक शून्य शून्य शून्य एक, एक एक शून्य शून्य शून्य दो या एक एक शून्य शून्य शून्य तीन लिखें।"},
        {"hi", "दिल्ली – 110001 और मुंबई – 400001 के लिए", "दिल्ली – एक एक शून्य शून्य शून्य एक और मुंबई – चार शून्य शून्य शून्य शून्य एक के लिए"},
        {"hi", "पिन कोड 110001 है और 2/3 लोग वहीं रहते हैं।", "पिन कोड एक एक शून्य शून्य शून्य एक है और दो तिहाई लोग वहीं रहते हैं।"},
    });
}

// Japanese weather units: air pressure in hectopascals, wind in metres per
// second, also at the end of a range.
TEST(EverydayAsianClasses, JapaneseWeatherUnits) {
    expectAsianClassRows({
        {"ja", "明日の気圧は1013hPaの予想です。", "明日の気圧は千十三ヘクトパスカルの予想です。"},
        {"ja", "中心気圧は965hPaです。", "中心気圧は九百六十五ヘクトパスカルです。"},
        {"ja", "最大瞬間風速32m/sを観測しました。", "最大瞬間風速三十二メートル毎秒を観測しました。"},
        {"ja", "南の風が5〜8m/sの予想です。", "南の風が五から八メートル毎秒の予想です。"},
        {"ja", "12m", "十二メートル"},
    });
}

}  // namespace
}  // namespace text_processing::fst
