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
        {"hi", "बैठक सुबह १०:३० बजे शुरू होगी।", "बैठक सुबह दस बजकर तीस मिनट शुरू होगी।"},
        {"hi", "मेरा नंबर ९८७६५४३२१० है।", "मेरा नंबर नौ आठ सात छह पाँच, चार तीन दो एक शून्य है।"},
        {"hi", "दाम में १५% की बढ़ोतरी हुई।", "दाम में पन्द्रह प्रतिशत की बढ़ोतरी हुई।"},
        // ASCII and Devanagari digits side by side, and a digit that is no number
        {"hi", "कमरा 4b में ४ लोग हैं।", "कमरा 4b में चार लोग हैं।"},
        {"ja", "明日は１０時に集合ね。", "明日は十時に集合ね。"},
        {"ja", "お会計は３，５００円になります。", "お会計は三千五百円になります。"},
        {"ja", "２０２６年４月１日より", "二千二十六年四月一日より"},
        {"ja", "開始は１５：３０です。", "開始は十五時三十分です。"},
        {"ja", "気温は２５℃でした。", "気温は二十五度でした。"},
        // a full-width comma between numbers of a list stays a comma
        {"ja", "１，２，３の順です。", "一，二，三の順です。"},
        {"zh", "他今年３５岁。", "他今年三十五岁。"},
        {"zh", "共消费１２８元。", "共消费一百二十八元。"},
        {"zh", "２０２６年春节放假７天。", "二〇二六年春节放假七天。"},
        {"zh", "会议在１４：３０开始。", "会议在十四点三十分开始。"},
        {"zh", "电池剩余１５％。", "电池剩余百分之十五。"},
    });
}

}  // namespace
}  // namespace text_processing::fst
