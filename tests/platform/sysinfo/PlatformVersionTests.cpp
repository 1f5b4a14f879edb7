/*
 * Checks how a version set by the caller decides which features count as available, and what the
 * answers are before one is set.
 */
#include "platform/sysinfo/PlatformVersion.h"

#include <gtest/gtest.h>

namespace {

using platform::sysinfo::OperatingSystemVersion;
using platform::sysinfo::PlatformVersion;

TEST(PlatformVersion, DefaultsToTheNewestSoEveryFeatureIsAvailable) {
    EXPECT_EQ(PlatformVersion::current(), PlatformVersion::newest);
    EXPECT_TRUE(PlatformVersion::isAtLeast({15, 0, 0}));
    EXPECT_TRUE(PlatformVersion::isAtLeast({26, 6, 0}));
}

TEST(PlatformVersion, ASetVersionDecidesAvailabilityComponentByComponent) {
    PlatformVersion::set({14, 4, 0});
    const struct {
        OperatingSystemVersion wanted;
        bool available;
    } cases[] = {
        {{14, 0, 0}, true}, {{14, 4, 0}, true}, {{14, 4, 1}, false}, {{14, 10, 0}, false}, {{15, 0, 0}, false},
        {{13, 99, 99}, true},
    };
    // Components compare as numbers from the left: against 14.4.0, a wanted 14.10.0 is unavailable
    // since 10 exceeds 4, while 13.99.99 is available.
    for (const auto& c : cases) {
        EXPECT_EQ(PlatformVersion::isAtLeast(c.wanted), c.available)
            << c.wanted.majorVersion << "." << c.wanted.minorVersion << "." << c.wanted.patchVersion;
    }
    // The version set here outlives the test, so newest is put back for the others.
    PlatformVersion::set(PlatformVersion::newest);
}

}  // namespace
