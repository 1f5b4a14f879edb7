/*
 * Checks how written English addresses become spoken words, first through the address parsers
 * directly and then through the public functions. The tables pair a written form with its reading,
 * or with nullptr where the parser must decline and return no value. The last test shows the
 * boundary between the two public paths: a whole sentence has its address read, a lone expression
 * comes back unchanged.
 */
#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"
#include "text_processing/tn/en/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing::tn::en {
namespace {

TEST(WrittenAddress, StreetsDirectionsStatesAndZipCodes) {
    struct Case {
        const char* written;
        const char* spoken;  // nullptr: nothing
    };
    // Case carries meaning: "N" before a name becomes North but "n" stays, and "il" keeps both the
    // state and its zip code as written. 4294967296 is 2^32, one more than an unsigned 32-bit
    // number holds, and gives nothing.
    const Case cases[] = {
        {"123 Main St", "one twenty three Main Street"},
        {"123 main ST", "one twenty three main Street"},
        {"123 n Main St", "one twenty three n Main Street"},
        {"123 N Main St", "one twenty three North Main Street"},
        {"123 5th Ave", "one twenty three fifth Avenue"},
        {"1905 Elm St", "nineteen zero five Elm Street"},
        {"0 Elm St", "zero Elm Street"},
        {"123 St", "one twenty three Street"},
        {"123 N Main St, Springfield, IL 62704",
         "one twenty three North Main Street, Springfield, Illinois six two seven zero four"},
        {"9 Elm St, Salem, il 62704-1234", "nine Elm Street, Salem, il 62704-1234"},
        {"123 Main Street", nullptr},
        {"123 Main St NW", nullptr},
        {"123 N", nullptr},
        {"123 Main, St", nullptr},
        {"Main St", nullptr},
        {"12A Main St", nullptr},
        {"+12 Main St", nullptr},
        {"4294967296 Main St", nullptr},
        {"123 Main St.", nullptr},
    };
    for (const Case& c : cases) {
        const auto result = address::parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            // The "<nothing>" text makes a missing reading fail as a visible mismatch instead of
            // throwing on an empty optional.
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

// A street named without a house number: "St" after a capitalised name;
// with its point only before a lower-case word, so a full stop stays.
TEST(WrittenAddress, StreetNamesWithoutNumbers) {
    struct Case {
        const char* written;
        const char* spoken;  // nullptr: nothing
    };
    // The word after "St." decides. Lower-case "near" lets the point go, "Then" keeps it as a full
    // stop after Street, and "Paul" turns the same letters into saint. At the end of the text "Elm
    // St." is declined, though "Elm St" is read.
    const Case cases[] = {
        {"Elm St", "Elm Street"},
        {"Main St. near", "Main Street near"},
        {"Elm St.", nullptr},
        {"Elm St. Then", "Elm Street. Then"},
        {"Old St. Paul", "Old saint Paul"},
        {"The St. Louis", nullptr},
        {"The St", nullptr},
        {"elm St", nullptr},
        {"Fifth Ave. now", "Fifth Avenue now"},
        {"Park Rd", "Park Road"},
        {"Elm Ln", nullptr},
        {"St", nullptr},
    };
    for (const Case& c : cases) {
        const auto result = address::parse_street_name(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

TEST(WrittenAddress, HouseNumbersAndTables) {
    // A zero in the tens place is spoken in 305, giving "three zero five", but 2005 reads as a
    // plain number and 500 as hundreds.
    EXPECT_EQ(address::read_house_number(305), "three zero five");
    EXPECT_EQ(address::read_house_number(2005), "two thousand five");
    EXPECT_EQ(address::read_house_number(500), "five hundred");
    EXPECT_EQ(address::read_house_number(42), "forty two");
    // The sizes pin the tables, so adding or dropping an entry means changing the count here too.
    EXPECT_EQ(address::SUFFIX().size(), 16u);
    EXPECT_EQ(address::DIRECTIONAL().size(), 8u);
    EXPECT_EQ(address::STATE().size(), 50u);
    EXPECT_EQ(address::STATE().at("NC"), "North Carolina");
}

// Addresses are read in sentences only; the expression path leaves them.
TEST(WrittenAddress, OnlySentencesReadAddresses) {
    char* sentence = nemo_tn_normalize_sentence("Send it to 123 N Main St, Springfield, IL 62704");
    // ASSERT leaves the test on NULL, so the string comparison below gets a real string.
    ASSERT_NE(sentence, nullptr);
    EXPECT_STREQ(sentence,
                 "Send it to one twenty three North Main Street, Springfield, Illinois six two seven zero four");
    nemo_free_string(sentence);
    EXPECT_EQ(tn_normalize("123 Main St"), "123 Main St");
}

}  // namespace
}  // namespace text_processing::tn::en
