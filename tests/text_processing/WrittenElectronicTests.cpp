/*
 * Checks how e-mail addresses, web addresses, domains, dotted number groups and slash words are
 * spelled out in English. The main table drives electronic::parse, with nullptr where it must
 * return no value, and a second test pins the casing and digit helpers on their own. The last test
 * sends a web address and two other expressions through the C function, freeing each result after
 * the comparison.
 */
#include "text_processing/text_processing.h"
#include "text_processing/tn/en/electronic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing::tn::en {
namespace {

TEST(WrittenElectronic, EmailWebAddressesDomainsAndSlashWords) {
    struct Case {
        const char* written;
        const char* spoken;  // nullptr: nothing
    };
    const Case cases[] = {
        {"jane.doe@vuvoru.com", "jane dot doe at VUVORU dot com"},
        {"jane.doe@vuvoru.qqq", "jane dot doe at VUVORU dot QQQ"},
        {"user123@mail.de", "user one two three at mail dot DE"},
        {"https://www.example.co.uk/page.html",
         "HTTPS colon slash slash WWW dot example dot co dot UK slash page dot HTML"},
        {"file:///tmp/a", "file colon slash slash slash tmp slash a"},
        {"www.vuvorudeveloper.com", "WWW dot VUVORU developer dot com"},
        {"example.de/path", "example dot DE slash path"},
        {"example.com/vuvoru/de", "example dot com slash vuvoru slash de"},
        {"example.com/a.jpg", "example dot com slash a dot jpeg"},
        {"example.com/", "example dot com slash "},
        {"example.org", "example dot org"},
        {"example.abc", "example dot abc"},
        {"my-site_2.io", "my dash site underscore two dot io"},
        {"TCP/IP", "tcp slash ip"},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"999.168.0.1", "nine nine nine dot one six eight dot zero dot one"},
        {"@x.com", nullptr},
        {"x@", nullptr},
        {"a@b@c.com", nullptr},
        {"a b.com", nullptr},
        {"/x.com", nullptr},
        {"x.com.", nullptr},
        {"http:", nullptr},
        {"a1/b", nullptr},
        {"AND/OR", nullptr},
        {"and/or", nullptr},
        {"3.14", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"12.com", nullptr},
    };
    for (const Case& c : cases) {
        const auto result = electronic::parse(c.written);
        if (c.spoken == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.written << " read as " << result.value_or("");
        } else {
            EXPECT_EQ(result.value_or("<nothing>"), c.spoken) << c.written;
        }
    }
}

TEST(WrittenElectronic, WordCasing) {
    // The flags change the result separately. With the first one set, "DriveHelp" is split at its
    // inner capital and "vuvoru" goes to capitals; "uk" needs the second to become "UK". "Www" is
    // put in capitals with both off.
    EXPECT_EQ(electronic::case_word("DriveHelp", true, false), "drive help");
    EXPECT_EQ(electronic::case_word("vuvoru", false, false), "vuvoru");
    EXPECT_EQ(electronic::case_word("vuvoru", true, false), "VUVORU");
    EXPECT_EQ(electronic::case_word("uk", false, false), "uk");
    EXPECT_EQ(electronic::case_word("uk", false, true), "UK");
    EXPECT_EQ(electronic::case_word("Www", false, false), "WWW");
    EXPECT_EQ(electronic::case_word("", true, true), "");
    EXPECT_EQ(electronic::digit_word('7'), "seven");
    // A character that is not a digit gives an empty string, not an error.
    EXPECT_EQ(electronic::digit_word('x'), "");
}

TEST(WrittenElectronic, ExpressionPathEndToEnd) {
    char* spoken = nemo_tn_normalize("https://www.example.co.uk/page.html");
    ASSERT_NE(spoken, nullptr);
    EXPECT_STREQ(spoken, "HTTPS colon slash slash WWW dot example dot co dot UK slash page dot HTML");
    nemo_free_string(spoken);
    // std::pair deduces const char* from the literals, so texts of different lengths share one
    // type, as the braced list needs. Neither text is a web address: the hyphen between two
    // amounts becomes "to", and the signs in the sum become words.
    for (const auto& [written, expected] : {std::pair{"$5-$10", "five dollars to ten dollars"},
                                            std::pair{"2+2=4", "two plus two equals four"}}) {
        char* result = nemo_tn_normalize(written);
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result, expected) << written;
        nemo_free_string(result);
    }
}

}  // namespace
}  // namespace text_processing::tn::en
