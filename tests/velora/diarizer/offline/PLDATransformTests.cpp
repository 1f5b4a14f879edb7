/*
 * Checks how 256-value embeddings are turned into 128-value rho rows by a scripted model, and how
 * two such rows are scored. The transform checks all lengths first, warms the model up on the
 * first real use, and then predicts in batches of up to 32, keeping the input order. The scripted
 * model records the batch size of each call, which lets the tests prove when no prediction took
 * place. Scoring is static and needs no model.
 */
#include "velora/diarizer/offline/PLDATransform.h"

#include "ScriptedPldaRho.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using offlinetest::ScriptedPldaRho;
using velora::OfflineDiarizationError;
using velora::PLDATransform;

// Embedding i is a unit vector on dimension (i mod 128) · 2, so its rho row
// is c/√2 · c-scaled one-hot at i mod 128.
std::vector<std::vector<float>> voices(int count) {
    std::vector<std::vector<float>> embeddings(static_cast<std::size_t>(count), std::vector<float>(256, 0.0f));
    // Index 32 sets dimension 64, and the largest dimension used is 254. From 128 on the vectors
    // repeat, so distinct voices need a count of at most 128.
    for (int i = 0; i < count; ++i) embeddings[static_cast<std::size_t>(i)][static_cast<std::size_t>((i % 128) * 2)] = 1;
    return embeddings;
}

TEST(PLDATransform, EmptyListMakesNoPrediction) {
    ScriptedPldaRho rho;
    PLDATransform transform(rho.model, {1.0, 2.0});
    // The type is spelled out because transform is overloaded for a list and for a single
    // embedding, and bare braces would fit both.
    EXPECT_TRUE(transform.transform(std::vector<std::vector<float>>{}).empty());
    EXPECT_TRUE(rho.calls().empty());
    // The phi values are handed back as given, without a prediction.
    EXPECT_EQ(transform.phiParameters(), (std::vector<double>{1.0, 2.0}));
}

TEST(PLDATransform, BatchesOfThirtyTwoKeepInputOrder) {
    ScriptedPldaRho rho({.scale = 2.0});
    PLDATransform transform(rho.model, {});
    const auto rows = transform.transform(voices(33));
    EXPECT_EQ(rho.calls(), (std::vector<std::int64_t>{1, 32, 1}));  // warm-up, then two batches
    ASSERT_EQ(rows.size(), 33u);
    // Row 32 is the one that crosses the batch border: it is alone in the second batch and must
    // still peak at index 32. With scale 2 the peak is 2/√2, about 1.414.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 128u);
        for (std::size_t d = 0; d < 128; ++d)
            EXPECT_NEAR(rows[i][d], d == i % 128 ? 2.0 / std::sqrt(2.0) : 0.0, 1e-6) << i << "," << d;
    }
}

TEST(PLDATransform, WrongLengthFailsBeforeAnyPrediction) {
    ScriptedPldaRho rho;
    PLDATransform transform(rho.model, {});
    auto embeddings = voices(4);
    // The bad entry is third, so the valid ones before it would already have been sent if lengths
    // were checked one by one during prediction.
    embeddings[2].resize(255);
    try {
        transform.transform(embeddings);
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::invalidConfiguration);
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embeddings, got 255");
    }
    try {
        // The overload for a single embedding has its own message, with "embedding" in the
        // singular.
        transform.transform(std::vector<float>(257, 0.0f));
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_STREQ(error.what(), "Invalid configuration: Expected 256-dim embedding, got 257");
    }
    EXPECT_TRUE(rho.calls().empty());
}

TEST(PLDATransform, MissingRhoOutputIsAProcessingFailure) {
    ScriptedPldaRho rho({.omitRho = true});
    PLDATransform transform(rho.model, {});
    try {
        transform.transform(voices(2));
        ADD_FAILURE() << "no error";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "Processing failed: PldaRho model did not produce rho output");
    }
}

TEST(PLDATransform, FailedWarmupIsLoggedAndTheTransformGoesOn) {
    auto sink = std::make_shared<velora::CapturingLogSink>();
    velora::ScopedLogSink scope(sink);
    ScriptedPldaRho rho({.failFirstCall = true});
    PLDATransform transform(rho.model, {});
    // The scripted failure hits the warm-up, which is the first call; the real prediction is the
    // second and succeeds.
    const auto row = transform.transform(voices(1)[0]);
    ASSERT_EQ(row.size(), 128u);
    // Voice 0 lies on dimension 0, so its rho value appears at index 0.
    EXPECT_GT(row[0], 0.0);
    EXPECT_TRUE(sink->contains("PLDA warmup skipped due to error: pool exhausted"));
}

TEST(PLDATransform, CancelledTaskStopsBeforeTheFirstBatch) {
    ScriptedPldaRho rho;
    PLDATransform transform(rho.model, {});
    platform::dispatch::CancellationToken token;
    token.cancel();
    platform::dispatch::CancellationScope scope(token);
    EXPECT_THROW(transform.transform(voices(3)), platform::CancellationError);
    EXPECT_TRUE(rho.calls().empty());  // the cancelled scope stops the model before even the warm-up runs
}

TEST(PLDATransform, ScoreIsTheCosineOfRhoVectors) {
    std::vector<double> a(128), zero(128, 0.0), shortVector(127, 1.0);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(static_cast<double>(i) + 1.0);
    std::vector<double> negated(a);
    for (double& value : negated) value = -value;
    EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-12);
    EXPECT_NEAR(PLDATransform::score(a, negated), -1.0, 1e-12);
    // A zero vector has no direction; the score is exactly 0 instead of the NaN that dividing by
    // its norm would give.
    EXPECT_EQ(PLDATransform::score(a, zero), 0.0);
    // Only vectors of 128 values are scored. These two are identical, so without the length rule
    // the result would be 1.
    EXPECT_EQ(PLDATransform::score(shortVector, shortVector), 0.0);
}

}  // namespace
