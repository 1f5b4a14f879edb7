/*
 * Checks the English readings of telephone numbers and serial codes. One helper runs either parser
 * over a table of written and spoken forms, where nullptr means the parser must return no value.
 * The closing test goes through the public functions and shows that a code is read inside a
 * sentence but left alone as a lone expression.
 */
#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"
#include "text_processing/tn/en/serial.h"
#include "text_processing/tn/en/telephone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_processing::tn::en {
namespace {

struct WrittenCodesCase {
    const char* written;
    const char* spoken;  // nullptr: the parser gives nothing
};

// Takes the parser as a plain function pointer, so telephone::parse and serial::parse share one
// check; a parser with another signature would not fit.
void written_codes_check(std::optional<std::string> (*parse)(std::string_view),
                         std::initializer_list<WrittenCodesCase> cases) {
    for (const WrittenCodesCase& c : cases) {
        const auto result = parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

TEST(WrittenTelephone, GroupsAndVanityNumbers) {
    // Separators set the groups and each comma in the reading marks a break: "(555)1234567" keeps
    // its last seven digits together. 800 is read as "eight hundred", also when written 0800.
    // Digits without a separator, a tab, or a vanity word in lower case give nothing.
    written_codes_check(telephone::parse, {
        {"+1 (555) 123-4567", "plus one, five five five, one two three, four five six seven"},
        {"555.123.4567", "five five five, one two three, four five six seven"},
        {"(555)1234567", "five five five, one two three four five six seven"},
        {"555-1234", "five five five, one two three four"},
        {"555-123-4567", "five five five, one two three, four five six seven"},
        {"555-12+3-4567", "five five five, one two three, four five six seven"},
        {"1-800-FLOWERS", "one, eight hundred, FLOWERS"},
        {"1-0800-FLOWERS", "one, eight hundred, FLOWERS"},
        {"FLOWERS-1-800", "FLOWERS one, eight hundred"},
        {"12 3456", nullptr},
        {"5551234", nullptr},
        {"555-123\t4567", nullptr},
        {"1-800-flowers", nullptr},
        {"1-800-FLOWERS-12345678901234567890", nullptr},
        {"555-123-4567x", nullptr},
        {"", nullptr},
    });
    // The letter is dropped without ending the group, so "1a2" becomes "12", while the brackets,
    // space and hyphen leave no empty groups.
    EXPECT_EQ(telephone::split_phone_groups("(555) 1a2-3"), (std::vector<std::string>{"555", "12", "3"}));
}

TEST(WrittenSerial, SegmentsSymbolsAndNumbers) {
    // A leading zero forces single digits, as in "X05". The long numbers test the signed 64-bit
    // limit: 9223372036854775808 is one past it and is declined, while nine quintillion still fits
    // and is read.
    written_codes_check(serial::parse, {
        {"X100", "X one hundred"},
        {"X05", "X zero five"},
        {"abc123", "abc one two three"},
        {"AB12CD", "AB twelve CD"},
        {"AB-123", "AB-one hundred twenty three"},
        {"12#34", "twelve hash thirty four"},
        {"12345", "one two three four five"},
        {"0123", "zero one two three"},
        {"MP3", "MP three"},
        {"A2000", "A two thousand"},
        {"5/d", "five per D"},
        {"12/ab", "twelve/ab"},
        {"MP1", nullptr},
        {"A!1", nullptr},
        {"abc", nullptr},
        {"A 1", nullptr},
        {"9223372036854775808/d", nullptr},
        {"X90000000000000000000", nullptr},
        {"X9000000000000000000", "X nine quintillion"},
    });
}

// Serial codes are read in sentences only.
TEST(WrittenSerial, OnlySentencesReadCodes) {
    char* sentence = nemo_tn_normalize_sentence("Order AB-123 today");
    ASSERT_NE(sentence, nullptr);
    EXPECT_STREQ(sentence, "Order AB-one hundred twenty three today");
    nemo_free_string(sentence);
    // The same code alone on the expression path comes back as written.
    EXPECT_EQ(tn_normalize("AB-123"), "AB-123");
}

}  // namespace
}  // namespace text_processing::tn::en
