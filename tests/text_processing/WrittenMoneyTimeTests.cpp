/*
 * Checks the words that the money and time readers give for written amounts and clock times, and
 * the inputs they must refuse. Tables of written and spoken pairs go through one checker that
 * takes the parser as a function pointer, so both readers are held to the same rule. The helpers
 * that spell amounts and clock times and read unsigned numbers are called directly. No test leaves
 * anything behind that another needs, so their order is free.
 */
#include "text_processing/tn/en/money.h"
#include "text_processing/tn/en/time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing::tn::en {
namespace {

// Both pointers refer to string literals in the tables, so a case owns nothing and may be copied
// freely.
struct MoneyTimeCase {
    const char* written;
    const char* spoken;  // nullptr: the parser gives nothing
};

// The expectations are non-fatal: a failing row is reported with its written text and the
// remaining rows still run.
void money_time_check(std::optional<std::string> (*parse)(std::string_view),
                      std::initializer_list<MoneyTimeCase> cases) {
    for (const MoneyTimeCase& c : cases) {
        const auto result = parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            // The marker stands in for a missing result, so a refusal shows up as a readable
            // mismatch and an empty optional is never dereferenced.
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

// The "and" goes before the part below one hundred when something larger precedes it: 1005 splits
// into 1000 and 5, while 3000 leaves nothing over and gets none.
TEST(WrittenMoney, AmountWordsUseTheBritishAnd) {
    EXPECT_EQ(amount_words(1005), "one thousand and five");
    EXPECT_EQ(amount_words(1234), "one thousand two hundred and thirty four");
    EXPECT_EQ(amount_words(1000001), "one million and one");
    EXPECT_EQ(amount_words(250), "two hundred and fifty");
    EXPECT_EQ(amount_words(3000), "three thousand");
    EXPECT_EQ(amount_words(0), "zero");
    EXPECT_EQ(amount_words(-5), "minus five");
}

// Trailing zeros go before the cents are judged: 1.500 becomes 1.50 and reads as fifty cents, but
// 1.125 keeps three places and is read digit by digit with "point". Currency codes need capitals
// and a space, so "USD 5" reads while "USD5" and "5 usd" do not. The last row is one past the
// largest signed 64-bit number.
TEST(WrittenMoney, CurrenciesCentsScalesAndRates) {
    // Currency signs sit in literals of their own because a hex escape takes in every hex digit
    // that follows: \xA3 joined to 2.50 would be read as \xA32.
    money_time_check(money::parse, {
        {"$1", "one dollar"},
        {"$5", "five dollars"},
        {"$1,234", "one thousand two hundred and thirty four dollars"},
        {"$1,005", "one thousand and five dollars"},
        {"$0", "zero dollars"},
        {"$1.50", "one dollar fifty cents"},
        {"$2.05", "two dollars five cents"},
        {"$0.01", "one cent"},
        {"$.99", "ninety nine cents"},
        {"$0.00", "zero dollars"},
        {"$1.500", "one dollar fifty cents"},
        {"$1.125", "one point one two five dollars"},
        {"$1.005", "one point zero zero five dollars"},
        {"$1.0", "one dollar"},
        {"$1.2.3", "one point two three dollars"},
        {"\xC2\xA3" "2.50", "two pounds fifty pence"},
        {"\xC2\xA3" "0.01", "one penny"},
        {"\xE2\x82\xAC" "1", "one euro"},
        {"\xC2\xA5" "100", "one hundred yen"},
        {"\xE2\x82\xA9" "1.01", "one won one jeon"},
        {"US$5", "five us dollars"},
        {"$2.5M", "two point five million dollars"},
        {"$2.5 M", "two point five million dollars"},
        {"$5k", "five thousand dollars"},
        {"$1 million", "one million dollars"},
        {"$3 billion", "three billion dollars"},
        {"$1,500 million", "one thousand five hundred million dollars"},
        {"$10/hr", "ten dollars per hour"},
        {"$10 / hr", "ten dollars per hour"},
        {"$1,200/mo", "one thousand two hundred dollars per month"},
        {"$-5", nullptr},
        {"-$5", nullptr},
        {"$", nullptr},
        {"$abc", nullptr},
        {"$five", nullptr},
        {"5$", nullptr},
        {"5 dollars", nullptr},
        {"USD 5", "five dollars"},
        {"200 GBP", "two hundred pounds"},
        {"EUR 1,200.50", "one thousand two hundred euros fifty cents"},
        {"USD 1,200/month", "one thousand two hundred dollars per month"},
        {"$1,800/month", "one thousand eight hundred dollars per month"},
        {"USD five", nullptr},
        {"USD5", nullptr},
        {"5 usd", nullptr},
        {"$1,500.5 million", nullptr},
        {"$2.5 millions", nullptr},
        {"$10/x", nullptr},
        {"$9223372036854775808", nullptr},
    });
}

// A scale would otherwise be dropped silently and the amount misstated.
TEST(WrittenMoney, MalformedPointsBeforeAScaleGiveNothing) {
    // The scale is what makes these fail: "$1.2.3" alone still reads as one point two three
    // dollars in the test above.
    money_time_check(money::parse, {
        {"$1.2.3 million", nullptr},
        {"$2. million", nullptr},
        {"$2.M", nullptr},
        {"$.5 million", nullptr},
    });
}

// A bare hour needs am or pm, and so does a dot between hour and minute: "3.30pm" reads, "3.30"
// does not. The day half also replaces "o'clock". Three fields are read as a length of time, not a
// clock. 4294967296 is 2 to the 32nd, which would wrap to hour zero if the overflow went
// unnoticed.
TEST(WrittenTime, ClocksDayHalvesAndZones) {
    money_time_check(time::parse, {
        {"10:00", "ten o'clock"},
        {"10:05", "ten oh five"},
        {"10:30", "ten thirty"},
        {"14:45", "fourteen forty five"},
        {"0:00", "zero o'clock"},
        {"23:59", "twenty three fifty nine"},
        {"10:5", "ten oh five"},
        {"10:00 am", "ten AM"},
        {"10:30pm", "ten thirty PM"},
        {"3pm", "three PM"},
        {"3 p.m.", "three PM"},
        {"3.30pm", "three thirty PM"},
        {"3.5pm", "three oh five PM"},
        {"12:00 PM", "twelve PM"},
        {"13:00 pm", "thirteen PM"},
        {"10:00 EST", "ten o'clock EST"},
        {"9:30 a.m. PST", "nine thirty AM PST"},
        {"10am est", "ten AM EST"},
        {"10:00 g.m.t", "ten o'clock GMT"},
        {"10:30:15", "ten hours thirty minutes and fifteen seconds"},
        {"1:01:01", "one hour one minute and one second"},
        {"24:00", nullptr},
        {"10:60", nullptr},
        {"10:30:60", nullptr},
        {"10", nullptr},
        {"3.30", nullptr},
        {"10 utc", nullptr},
        {"10:", nullptr},
        {":30", nullptr},
        {"1:2:3:4", nullptr},
        {"10:30 +05", nullptr},
        {"est", nullptr},
        {"24pm", nullptr},
        {"4294967296:00", nullptr},
    });
}

// The flag matters only on the full hour, where it adds "o'clock". The number reader trims blanks
// but takes no sign, and gives nothing once a value passes 32 bits.
TEST(WrittenTime, HourMinuteWords) {
    EXPECT_EQ(time::spell_hour_minute(7, 0, true), "seven o'clock");
    EXPECT_EQ(time::spell_hour_minute(7, 0, false), "seven");
    EXPECT_EQ(time::spell_hour_minute(7, 9, true), "seven oh nine");
    EXPECT_EQ(time::parse_u32(" 42 "), 42u);
    EXPECT_FALSE(time::parse_u32("+4").has_value());
    EXPECT_FALSE(time::parse_u32("4294967296").has_value());
}

}  // namespace
}  // namespace text_processing::tn::en
