/*
 * Checks how requested speaker counts and the number of embeddings turn into an exact count plus a
 * lower and an upper bound. A table feeds resolve plain, conflicting and out-of-range requests and
 * compares whole records, while a second test captures the log to check the wording.
 */
#include "velora/diarizer/clustering/SpeakerCountConstraints.h"

#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

TEST(SpeakerCountConstraintsTest, ResolvesBoundsAgainstTheEmbeddingCount) {
    struct Case {
        std::string name;
        int embeddings;
        std::optional<int> exact, min, max;
        SpeakerCountConstraints expected;
    };
    const std::optional<int> none;
    // Expected triples hold the exact count, the minimum and the maximum. A maximum of 0 with 5
    // embeddings is raised to 1; the minimum is 1 too, and equal bounds also fill in the exact
    // count, giving {1, 1, 1}.
    const Case cases[] = {
        {"nothing given", 5, none, none, none, {none, 1, 5}},
        {"exact count", 5, 3, none, none, {3, 3, 3}},
        {"exact count wins over bounds", 5, 3, 1, 5, {3, 3, 3}},
        {"exact count above the embeddings", 5, 9, none, none, {5, 5, 5}},
        {"maximum 0", 5, none, none, 0, {1, 1, 1}},
        {"bounds kept", 10, none, 2, 4, {none, 2, 4}},
        {"minimum above the embeddings", 3, none, 7, none, {3, 3, 3}},
        {"negative minimum", 5, none, -2, 3, {none, 1, 3}},
        {"no embeddings", 0, none, none, none, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.exact, c.min, c.max), c.expected) << c.name;
    }
}

TEST(SpeakerCountConstraintsTest, MinimumAboveMaximumIsLoweredWithAWarning) {
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    // The minimum gives way: 4 drops to 2, and the bounds then meet at 2.
    const auto resolved = SpeakerCountConstraints::resolve(10, std::nullopt, 4, 2);
    EXPECT_EQ(resolved, (SpeakerCountConstraints{2, 2, 2}));
    EXPECT_EQ(sink->messages("SpeakerCountConstraints"),
              (std::vector<std::string>{"minSpeakers (4) > maxSpeakers (2); clamping minSpeakers to 2",
                                        "Resolved constraints: numSpeakers=2, min=2, max=2"}));
    // The sink accumulates messages, so the two lines above would otherwise still be in the next
    // comparison.
    sink->clear();
    SpeakerCountConstraints::resolve(5, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(sink->messages("SpeakerCountConstraints"),
              std::vector<std::string>{"Resolved constraints: numSpeakers=nil, min=1, max=5"});
}

}  // namespace
}  // namespace velora
