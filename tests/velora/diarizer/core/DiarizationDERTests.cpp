/*
 * Checks the diarization error rate computed on a grid of fixed time steps. Segments are turned
 * into frames, hypothesis speakers are mapped to reference speakers, and missed, extra and
 * confused speech is reported in seconds. The rate divides their sum by the reference speech, and
 * a collar can take frames near reference boundaries out of the scoring. Invalid settings and
 * times must raise an exception.
 */
#include "velora/diarizer/core/DiarizationDER.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velora;
using Segments = std::vector<DERSpeakerSegment>;
using Mapping = std::map<std::string, std::string>;

// Reference and hypothesis pairs on a 0.25 s grid (times on frame boundaries
// or exactly halfway), no collar.
TEST(DiarizationDERCompute, SmallPairsOnAQuarterSecondGrid) {
    // In the first case x covers A plus one second of B, so one second is confused and the rate is
    // 1 / 4 = 0.25. Overlapping speakers each add to the reference: 2 s of A and 1 s of B make 3
    // s, and a single hypothesis speaker misses 1 s, giving 1/3. With an empty reference the rate
    // is 0 even though false alarm is 1 s. In the halfway case the times 0.125, 0.375 and 0.625
    // become frames 0, 1 and 2, so one of A's two frames is missed.
    const struct {
        const char* name;
        Segments ref;
        Segments hyp;
        double der, confusion, falseAlarm, miss, totalRefSpeech;
        Mapping mapping;
    } cases[] = {
        {"late speaker change", {{"A", 0, 2}, {"B", 2, 4}}, {{"x", 0, 3}, {"y", 3, 4}}, 0.25, 1.0, 0, 0, 4.0,
         {{"x", "A"}, {"y", "B"}}},
        {"identical up to labels", {{"A", 0, 1}, {"B", 1, 2.5}, {"A", 3, 4}}, {{"s2", 0, 1}, {"s1", 1, 2.5}, {"s2", 3, 4}},
         0, 0, 0, 0, 3.5, {{"s2", "A"}, {"s1", "B"}}},
        {"missed and extra speech", {{"A", 0, 2}}, {{"x", 1, 3}}, 1.0, 0, 1.0, 1.0, 2.0, {{"x", "A"}}},
        {"overlapping reference speech", {{"A", 0, 2}, {"B", 1, 2}}, {{"x", 0, 2}}, 1.0 / 3.0, 0, 0, 1.0, 3.0, {{"x", "A"}}},
        {"a hypothesis speaker without overlap stays unmapped", {{"A", 0, 1}, {"B", 1, 2}}, {{"x", 0, 1}, {"y", 3, 4}},
         1.0, 0, 1.0, 1.0, 2.0, {{"x", "A"}}},
        {"two hypothesis speakers for one reference", {{"A", 0, 2}}, {{"x", 0, 1.5}, {"y", 1.5, 2}}, 0.25, 0.5, 0, 0, 2.0,
         {{"x", "A"}}},
        {"speech against an empty reference", {}, {{"x", 0, 1}}, 0, 0, 1.0, 0, 0, {}},
        {"reversed segments cover nothing", {{"A", 0, 1}, {"B", 2, 1}}, {{"x", 0, 1}, {"y", 5, 5}}, 0, 0, 0, 0, 1.0,
         {{"x", "A"}}},
        {"halfway times round down", {{"A", 0.125, 0.625}}, {{"x", 0.125, 0.375}}, 0.5, 0, 0, 0.25, 0.5, {{"x", "A"}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const DERResult result = DiarizationDER::compute(item.ref, item.hyp, 0.25, 0);
        EXPECT_NEAR(result.confusion, item.confusion, 1e-12);
        EXPECT_NEAR(result.falseAlarm, item.falseAlarm, 1e-12);
        EXPECT_NEAR(result.miss, item.miss, 1e-12);
        EXPECT_NEAR(result.totalRefSpeech, item.totalRefSpeech, 1e-12);
        EXPECT_NEAR(result.der, item.der, 1e-12);
        // Only speakers that were paired appear in the mapping; a hypothesis speaker left over has
        // no entry.
        EXPECT_EQ(result.mapping, item.mapping);
    }
}

TEST(DiarizationDERCompute, EmptyListsGiveZeros) {
    // With no segments the rate stays at 0 instead of becoming 0 / 0.
    EXPECT_EQ(DiarizationDER::compute({}, {}, 0.01, 0.5), DERResult{});
}

// A 0.5 s collar at 0.01 s frames leaves out 0.25 s on each side of every
// reference boundary.
TEST(DiarizationDERCompute, TheCollarHidesFramesAroundReferenceBoundaries) {
    const Segments ref{{"A", 1, 3}};
    const Segments shifted{{"x", 1.2, 3.2}};
    const DERResult plain = DiarizationDER::compute(ref, shifted, 0.01, 0);
    // The shift of 0.2 s leaves [1, 1.2) uncovered and adds [3, 3.2) after the reference ends.
    EXPECT_NEAR(plain.miss, 0.2, 1e-9);
    EXPECT_NEAR(plain.falseAlarm, 0.2, 1e-9);
    // The hidden ranges are [0.75, 1.25) and [2.75, 3.25), which contain both errors.
    const DERResult collared = DiarizationDER::compute(ref, shifted, 0.01, 0.5);
    EXPECT_NEAR(collared.miss, 0, 1e-9);
    EXPECT_NEAR(collared.falseAlarm, 0, 1e-9);
    EXPECT_NEAR(collared.der, 0, 1e-12);
    // Scored reference speech: [1.25, 2.75).
    EXPECT_NEAR(collared.totalRefSpeech, 1.5, 1e-9);

    // Hypothesis boundaries make no collar: an error far from reference
    // boundaries is counted whole.
    const DERResult inner = DiarizationDER::compute(ref, {{"x", 1, 1.8}, {"y", 2.2, 3}}, 0.01, 0.5);
    // The gap [1.8, 2.2) lies wholly within the scored range. If hypothesis boundaries had collars
    // too, those around 1.8 and 2.2 would hide it and the miss would be 0.
    EXPECT_NEAR(inner.miss, 0.4, 1e-9);
}

TEST(DiarizationDERCompute, RefusesBadSettingsAndTimes) {
    const Segments ref{{"A", 0, 1}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        Segments ref;
        Segments hyp;
        double frameStep;
        // NaN settings get their own cases because comparisons such as nan < 0 are false, so a
        // simple range check can let them through. In the last case 1e15 s at 0.01 s would need
        // about 1e17 frames, which has to be refused before a grid is allocated.
        double collar;
    } cases[] = {
        {"zero step", ref, ref, 0, 0},
        {"negative step", ref, ref, -0.01, 0},
        {"step not a number", ref, ref, nan, 0},
        {"negative collar", ref, ref, 0.01, -0.5},
        {"collar not a number", ref, ref, 0.01, nan},
        {"start not a number", {{"A", nan, 1}}, ref, 0.01, 0},
        {"infinite end", ref, {{"x", 0, inf}}, 0.01, 0},
        {"grid too large", ref, {{"x", 0, 1e15}}, 0.01, 0},
    };
    for (const auto& item : cases) {
        EXPECT_THROW(DiarizationDER::compute(item.ref, item.hyp, item.frameStep, item.collar), std::invalid_argument)
            << item.name;
    }
}

}  // namespace
