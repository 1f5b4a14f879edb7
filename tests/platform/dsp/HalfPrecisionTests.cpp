// Half/single conversion over spans: the rounding cases that matter, the
// hardware and portable paths agreeing bit for bit, and the span bounds.
#include "platform/dsp/HalfPrecision.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace platform::dsp;

namespace {

// The paths this machine can run.
std::vector<HalfConversionPath> paths() {
    std::vector<HalfConversionPath> all{HalfConversionPath::portable, HalfConversionPath::automatic};
    // The f16c path is forced only where the processor has it, as its instructions would fault
    // elsewhere.
    if (f16cAvailable()) all.push_back(HalfConversionPath::f16c);
    return all;
}

const char* pathName(HalfConversionPath path) {
    switch (path) {
        case HalfConversionPath::portable: return "portable";
        case HalfConversionPath::automatic: return "automatic";
        case HalfConversionPath::f16c: return "f16c";
    }
    return "?";
}

// All five exponent bits set means infinity or NaN, and a nonzero fraction tells them apart:
// 0x7E01 is a NaN, while 0x7C00 and 0xFC00 are the infinities.
bool isHalfNaN(std::uint16_t bits) { return (bits & 0x7C00u) == 0x7C00u && (bits & 0x03FFu) != 0; }

TEST(HalfPrecision, SingleToHalfRoundsToNearestEven) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value;
        std::uint16_t bits;
    };
    // Halves from 1 to 2 lie 1/1024 apart, so 1 + 1/2048 is midway between 0x3C00 and 0x3C01 and
    // goes to the even 0x3C00. The largest finite half is 65504 and the next step would be 65536,
    // so 65520 is the midpoint that already becomes infinity, while 65519 still rounds down.
    const Case cases[] = {
        {1.0f, 0x3C00},      {65504.0f, 0x7BFF},  {65519.0f, 0x7BFF},  {65520.0f, 0x7C00},
        {-65520.0f, 0xFC00}, {1e30f, 0x7C00},     {6e-8f, 0x0001},     {1e-8f, 0x0000},
        {0.1f, 0x2E66},      {-0.0f, 0x8000},     {0.0f, 0x0000},      {-1.5f, 0xBE00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {1.0f + 1.0f / 2048, 0x3C00},          // halfway: to the even neighbour below
        {1.0f + 3.0f / 2048, 0x3C02},          // halfway: to the even neighbour above
        {std::ldexp(1.0f, -25), 0x0000},       // half the smallest subnormal: to even (zero)
        {std::ldexp(1.5f, -25), 0x0001},
        {std::ldexp(1023.0f, -24), 0x03FF},    // largest subnormal
        {std::ldexp(1.0f, -14), 0x0400},       // smallest normal
        {std::numeric_limits<float>::denorm_min(), 0x0000},
    };
    for (const auto path : paths()) {
        SCOPED_TRACE(pathName(path));
        std::vector<float> from;
        for (const auto& c : cases) from.push_back(c.value);
        // NaN is kept out of the table because many bit patterns are valid answers; only its being
        // a NaN is checked.
        from.push_back(nan);
        std::vector<std::uint16_t> to(from.size());
        convertFloat32ToFloat16(from, to, path);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(to[i], cases[i].bits) << cases[i].value;
        }
        EXPECT_TRUE(isHalfNaN(to.back())) << std::hex << to.back();
    }
}

TEST(HalfPrecision, HalfToSingleIsExact) {
    struct Case {
        std::uint16_t bits;
        float value;
    };
    // Each half has an exact single: 0x2E66, the half nearest to 0.1, is 1638/16384 and so gives
    // 0.0999755859375, not 0.1. Precision is lost only on the way to half.
    const Case cases[] = {
        {0x3C00, 1.0f},  {0x7BFF, 65504.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0x03FF, std::ldexp(1023.0f, -24)},
        {0x2E66, 0.0999755859375f}, {0x8000, -0.0f}, {0x7C00, std::numeric_limits<float>::infinity()},
        {0xFC00, -std::numeric_limits<float>::infinity()},
    };
    for (const auto path : paths()) {
        SCOPED_TRACE(pathName(path));
        std::vector<std::uint16_t> from;
        for (const auto& c : cases) from.push_back(c.bits);
        from.push_back(0x7E01);
        std::vector<float> to(from.size());
        convertFloat16ToFloat32(from, to, path);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // Comparing bits catches a lost sign on zero, since -0.0f == 0.0f holds for floats.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(to[i]), std::bit_cast<std::uint32_t>(cases[i].value)) << std::hex << cases[i].bits;
        }
        EXPECT_TRUE(std::isnan(to.back()));
    }
}

// Every half survives the way there and back; NaNs stay NaN.
TEST(HalfPrecision, EveryHalfRoundTrips) {
    std::vector<std::uint16_t> halves(65536);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<std::uint16_t>(i);
    for (const auto path : paths()) {
        SCOPED_TRACE(pathName(path));
        std::vector<float> singles(halves.size());
        std::vector<std::uint16_t> back(halves.size());
        convertFloat16ToFloat32(halves, singles, path);
        convertFloat32ToFloat16(singles, back, path);
        int wrong = 0;
        for (std::size_t i = 0; i < halves.size(); ++i) {
            // A NaN may come back with other fraction bits, but everything else must return
            // unchanged, because a single holds every half exactly.
            const bool ok = isHalfNaN(halves[i]) ? isHalfNaN(back[i]) && std::isnan(singles[i]) : back[i] == halves[i];
            // Only the first five mismatches are reported, so a broken path does not flood the log
            // with thousands of lines.
            if (!ok && ++wrong <= 5) ADD_FAILURE() << std::hex << "half " << halves[i] << " came back as " << back[i];
        }
    }
}

// The hardware path and the portable loop give the same bits: floats spread
// over the whole bit space (low bits varied, for the rounding), and all halves.
TEST(HalfPrecision, HardwareAndPortablePathsAgreeBitForBit) {
    // Skipping returns from the test, so the forced f16c calls below are not reached on such a
    // processor.
    if (!f16cAvailable()) GTEST_SKIP() << "this processor has no F16C instructions";
    constexpr std::size_t block = 1 << 16;
    std::vector<float> singles(block);
    std::vector<std::uint16_t> hardware(block), portable(block);
    int wrong = 0;
    // Working in blocks covers 2^24 samples in 256 rounds while holding only 65536 floats at a
    // time.
    for (std::uint32_t start = 0; start < (1u << 24); start += block) {
        for (std::size_t i = 0; i < block; ++i) {
            const std::uint32_t n = start + static_cast<std::uint32_t>(i);
            // The counter n supplies the upper 24 bits, which run through every sign, every
            // exponent and the top 15 fraction bits. The low 8 come from the top byte of a product
            // that wraps at 32 bits: n = 1 gives 0x100 | 0x9E, or 0x19E.
            singles[i] = std::bit_cast<float>((n << 8) | ((n * 0x9E3779B1u) >> 24));
        }
        convertFloat32ToFloat16(singles, hardware, HalfConversionPath::f16c);
        convertFloat32ToFloat16(singles, portable, HalfConversionPath::portable);
        for (std::size_t i = 0; i < block; ++i) {
            // NaNs get no exception here, unlike in the round trip: both paths must produce the
            // very same bits for them.
            if (hardware[i] != portable[i] && ++wrong <= 5) {
                ADD_FAILURE() << std::hex << "float " << std::bit_cast<std::uint32_t>(singles[i]) << ": f16c " << hardware[i]
                              << ", portable " << portable[i];
            }
        }
    }
    std::vector<std::uint16_t> halves(65536);
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = static_cast<std::uint16_t>(i);
    std::vector<float> fromHardware(halves.size()), fromPortable(halves.size());
    convertFloat16ToFloat32(halves, fromHardware, HalfConversionPath::f16c);
    convertFloat16ToFloat32(halves, fromPortable, HalfConversionPath::portable);
    for (std::size_t i = 0; i < halves.size(); ++i) {
        // Compared as floats, two NaNs would never be equal, even with identical bits.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fromHardware[i]), std::bit_cast<std::uint32_t>(fromPortable[i])) << std::hex << i;
    }
}

// Lengths that are not whole vector groups: exact-size buffers (a read or
// write past them is a sanitizer error) inside guarded ones.
TEST(HalfPrecision, StaysInsideTheSpans) {
    for (const auto path : paths()) {
        // Counted in groups of eight, these lengths cover an empty span, tails of 1 and 7 with no
        // full group, and the same tails after one to three groups.
        for (std::size_t n : {0u, 1u, 7u, 9u, 17u, 31u}) {
            SCOPED_TRACE(std::string(pathName(path)) + " n=" + std::to_string(n));
            std::vector<float> from(n, 2.0f);
            // One extra element on each side acts as a guard, and the span handed over covers only
            // indices 1 to n. The filler differs from the expected 0x4000, so an element left
            // unwritten fails too.
            std::vector<std::uint16_t> guarded(n + 2, 0xABCD);
            convertFloat32ToFloat16(from, std::span(guarded).subspan(1, n), path);
            EXPECT_EQ(guarded.front(), 0xABCD);
            EXPECT_EQ(guarded.back(), 0xABCD);
            for (std::size_t i = 1; i <= n; ++i) EXPECT_EQ(guarded[i], 0x4000);

            std::vector<std::uint16_t> halves(n, 0x4000);
            std::vector<float> singles(n + 2, -7.0f);
            convertFloat16ToFloat32(halves, std::span(singles).subspan(1, n), path);
            EXPECT_EQ(singles.front(), -7.0f);
            EXPECT_EQ(singles.back(), -7.0f);
            for (std::size_t i = 1; i <= n; ++i) EXPECT_EQ(singles[i], 2.0f);
        }
    }
}

TEST(HalfPrecision, SpansOfDifferentLengthsAreRefused) {
    std::vector<float> three(3, 1.0f);
    std::vector<std::uint16_t> two(2, 0x1234);
    try {
        convertFloat32ToFloat16(three, two);
        FAIL() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "half conversion needs equal lengths (3 and 2)");
    }
    // The old contents must survive, which means the lengths are compared before anything is
    // written.
    EXPECT_EQ(two, (std::vector<std::uint16_t>{0x1234, 0x1234}));
    std::vector<std::uint16_t> halves(2);
    // Here the destination is the longer one and would have room, yet unequal lengths are refused
    // all the same.
    EXPECT_THROW(convertFloat16ToFloat32(halves, three), std::invalid_argument);
}

}  // namespace
