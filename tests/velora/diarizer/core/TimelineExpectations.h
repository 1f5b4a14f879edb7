// Helpers of the timeline tests: segments written as (slot, start, end,
// activity) rows and compared with what the timeline produced.
#pragma once

#include "velora/diarizer/core/DiarizerSegment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace timeline_expectations {

struct Row {
    int slot;
    int64_t start;
    int64_t end;
    float activity;
};

inline std::string describe(const std::vector<velora::DiarizerSegment>& segments) {
    std::string text;
    for (const auto& segment : segments) {
        text += "(" + std::to_string(segment.speakerIndex) + ", [" + std::to_string(segment.startFrame) + ", " +
                std::to_string(segment.endFrame) + "), " + std::to_string(segment.activity) + ") ";
    }
    return text.empty() ? "none" : text;
}

// Same segments in the same order, each flagged `finalized`.
inline void expectSegments(const std::vector<velora::DiarizerSegment>& actual, const std::vector<Row>& expected,
                           bool finalized) {
    ASSERT_EQ(actual.size(), expected.size()) << describe(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].speakerIndex, expected[i].slot) << i << ": " << describe(actual);
        EXPECT_EQ(actual[i].startFrame, expected[i].start) << i << ": " << describe(actual);
        EXPECT_EQ(actual[i].endFrame, expected[i].end) << i << ": " << describe(actual);
        EXPECT_NEAR(actual[i].activity, expected[i].activity, 1e-5f) << i << ": " << describe(actual);
        EXPECT_EQ(actual[i].isFinalized, finalized) << i;
    }
}

}  // namespace timeline_expectations
