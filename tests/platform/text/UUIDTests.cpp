/*
 * Exercises a 16-byte identifier through its public surface: random generation, parsing, printing
 * and ordering. The tests share no state.
 */
#include "platform/text/UUID.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

namespace {

using platform::text::UUID;

TEST(UUIDValue, RandomIdsAreVersionFourAndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        const UUID id = UUID::random();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);           // version 4
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);      // RFC 4122 variant
        // The second member is false when an equal id is already in the set, so a repeat fails
        // here.
        EXPECT_TRUE(seen.insert(id).second);
    }
    EXPECT_NE(UUID::random(), UUID());
}

TEST(UUIDValue, TextFormRoundTripsAndIsUpperCase) {
    const auto parsed = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Compares two optionals; as parsed holds a value, a failed second parse also fails the test.
    EXPECT_EQ(UUID::parse(parsed->uuidString()), parsed);
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDValue, RejectsMalformedText) {
    for (const char* text : {"", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF",
                             "E621E1F8xC36C-495A-93FC-0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
        EXPECT_FALSE(UUID::parse(text).has_value()) << text;
    }
}

TEST(UUIDValue, OrdersByBytes) {
    // The other fourteen bytes are zero. Byte 0 decides the order, although byte 1 is larger in
    // low.
    const UUID low(std::array<std::uint8_t, 16>{0, 1});
    const UUID high(std::array<std::uint8_t, 16>{1, 0});
    EXPECT_LT(low, high);
    std::set<UUID> ordered{high, low};
    EXPECT_EQ(*ordered.begin(), low);
}

}  // namespace
