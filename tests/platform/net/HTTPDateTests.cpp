#include "platform/net/HTTPDate.h"

#include <gtest/gtest.h>

#include <optional>

namespace platform::net {
namespace {

using std::chrono::system_clock;

system_clock::time_point epochSeconds(long long seconds) {
    return system_clock::time_point{std::chrono::seconds{seconds}};
}

TEST(HTTPDateTests, ParsesTheFixedDateForm) {
    struct Case {
        const char* text;
        long long epoch;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"  Tue, 29 Feb 2028 23:59:59 UTC ", 1835481599},
        {"wed, 21 oct 2015 07:28:00 GMT", 1445412480},  // names in any case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseHTTPDate(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, epochSeconds(c.epoch));
    }
}

TEST(HTTPDateTests, RejectsOtherForms) {
    const char* rejected[] = {
        "",
        "120",
        "Sunday, 06-Nov-94 08:49:37 GMT",  // the obsolete RFC 850 form
        "Sun Nov  6 08:49:37 1994",        // asctime
        "Sun, 06 Nov 1994 08:49:37 PST",
        "Sun, 31 Feb 1994 08:49:37 GMT",   // no such day
        "Sun, 06 Nov 1994 24:00:00 GMT",
        "Sun, 06 Nov 1994 08:49:37 GMT trailing",
        "Xyz, 06 Nov 1994 08:49:37 GMT",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseHTTPDate(text).has_value());
    }
}

// The clock counts nanoseconds in 64 bits: from 1677-09-21 00:12:44 to
// 2262-04-11 23:47:16 in whole seconds. Dates beyond once wrapped around
// ("Fri, 31 Dec 9999" read as a day of 1816).
TEST(HTTPDateTests, DatesTheClockCannotHoldHaveNoValue) {
    struct Case {
        const char* text;
        std::optional<long long> epoch;
    };
    const Case cases[] = {
        {"Fri, 31 Dec 9999 23:59:59 GMT", std::nullopt},
        {"Wed, 01 Jan 1000 00:00:00 GMT", std::nullopt},
        {"Sat, 01 Jan 0000 00:00:00 GMT", std::nullopt},
        {"Tue, 21 Sep 1677 00:12:43 GMT", std::nullopt},
        {"Tue, 21 Sep 1677 00:12:44 GMT", -9223372036LL},
        {"Fri, 11 Apr 2262 23:47:16 GMT", 9223372036LL},
        {"Fri, 11 Apr 2262 23:47:17 GMT", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseHTTPDate(c.text);
        ASSERT_EQ(parsed.has_value(), c.epoch.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, epochSeconds(*c.epoch));
        }
    }
}

TEST(HTTPDateTests, FormatsWhatItParses) {
    EXPECT_EQ(formatHTTPDate(epochSeconds(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
    const auto now = std::chrono::floor<std::chrono::seconds>(system_clock::now());
    EXPECT_EQ(parseHTTPDate(formatHTTPDate(now)), now);
}

}  // namespace
}  // namespace platform::net
