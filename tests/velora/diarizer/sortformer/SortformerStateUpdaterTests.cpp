/*
 * Checks how the streaming updater moves frames from a chunk into the FIFO and from there into the
 * speaker cache. Each update splits the chunk into left context, core and right context, appends
 * the core to the FIFO, and pops the oldest frames once the FIFO overflows. Popped frames feed the
 * silence mean and the cache, which is compressed when it exceeds its capacity. The tests follow
 * single frames by storing a number at the start of each embedding and reading it back from the
 * state. State carries over between updates, so the order of calls within a test matters.
 */
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerStateUpdater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velora {
namespace {

// Values per embedding and per row of probabilities. The updater's error messages count values
// rather than frames, so 512 there means one embedding and 8 means two rows of probabilities.
constexpr std::size_t D = 512;
constexpr std::size_t S = 4;

// Exposes only the sizes that the tests vary and fixes the rest. Of the fixed values the tests
// rely on 0.2, the silence threshold, and 3, the silence slots kept per speaker.
SortformerConfig sized(std::int64_t chunkLen, std::int64_t lc, std::int64_t rc, std::int64_t fifoLen,
                       std::int64_t spkcacheLen, std::int64_t period, float boostLatest = 0.05f) {
    return SortformerConfig(std::nullopt, ModelNames::Sortformer::ModelPrecision::fp16, chunkLen, lc, rc, fifoLen,
                            spkcacheLen, period, 0.2f, 3, 0.25f, boostLatest, 0.75f, 1.5f, 0.5f, false);
}

// `frames` embeddings; frame f holds `first + f` at dim 0.
std::vector<float> embeddings(std::size_t frames, float first = 1) {
    std::vector<float> values(frames * D, 0.0f);
    for (std::size_t f = 0; f < frames; ++f) values[f * D] = first + static_cast<float>(f);
    return values;
}

// `frames` rows of probabilities; row f holds `f / 100 + s / 1000` for speaker s.
std::vector<float> ramp(std::size_t frames) {
    std::vector<float> values(frames * S);
    // Integer division gives the frame and the remainder the speaker: index 11 is frame 2, speaker
    // 3, or 0.023. No two entries of a frame are equal, so a shifted slice shows up in a
    // comparison.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i / S) / 100 + static_cast<float>(i % S) / 1000;
    return values;
}

// Offsets and counts are in frames and are multiplied by the width, so one helper serves
// embeddings and probabilities. It doesn't check bounds; the caller must ask for frames that
// exist.
std::vector<float> slice(const std::vector<float>& values, std::size_t firstFrame, std::size_t frames, std::size_t width) {
    return {values.begin() + static_cast<std::ptrdiff_t>(firstFrame * width),
            values.begin() + static_cast<std::ptrdiff_t>((firstFrame + frames) * width)};
}

// Reduces each embedding to its first value, the frame's tag, which lets a test state the expected
// contents as a short list.
std::vector<float> dimZero(const std::vector<float>& embs) {
    std::vector<float> values;
    for (std::size_t i = 0; i < embs.size(); i += D) values.push_back(embs[i]);
    return values;
}

TEST(SortformerStateUpdater, firstChunkSplitsCoreFromRightContextAndStartsTheFifo) {
    const auto config = SortformerConfig::defaultConfig();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    const auto chunk = embeddings(13);
    const auto preds = ramp(13);
    // Left context 0 and right context 7 leave 13 - 0 - 7 = 6 core frames. Their probabilities are
    // confirmed, while the 7 frames of right context stay tentative and don't enter the FIFO.
    const auto result = updater.streamingUpdate(state, chunk, preds, 0, 7);
    EXPECT_EQ(result.confirmed, slice(preds, 0, 6, S));
    EXPECT_EQ(result.tentative, slice(preds, 6, 7, S));
    EXPECT_EQ(result.numSpeakers, 4);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(state.fifo, slice(chunk, 0, 6, D));
    ASSERT_TRUE(state.fifoPreds.has_value());
    EXPECT_EQ(*state.fifoPreds, result.confirmed);
    EXPECT_EQ(state.spkcacheLength, 0);

    // The next chunk refreshes the FIFO's probabilities from the model and skips its left context.
    const auto next = ramp(6 + 14);
    const auto second = updater.streamingUpdate(state, embeddings(14, 100), next, 1, 7);
    // The rows are ordered FIFO first, then chunk. After 6 FIFO rows and 1 row of left context,
    // the core is rows 7 to 12. The embedding tagged 100 is that left context, which is why the
    // FIFO continues at 101.
    EXPECT_EQ(second.confirmed, slice(next, 6 + 1, 6, S));
    EXPECT_EQ(dimZero(state.fifo), (std::vector<float>{1, 2, 3, 4, 5, 6, 101, 102, 103, 104, 105, 106}));
    auto expectedPreds = slice(next, 0, 6, S);
    expectedPreds.insert(expectedPreds.end(), second.confirmed.begin(), second.confirmed.end());
    EXPECT_EQ(*state.fifoPreds, expectedPreds);
}

TEST(SortformerStateUpdater, shortArraysThrowWithTheStepThatFoundThem) {
    const auto config = SortformerConfig::defaultConfig();
    SortformerStateUpdater updater(config);
    struct Case {
        std::int64_t fifoLength;
        std::size_t chunkFrames;
        std::size_t predValues;
        std::string message;
    };
    // With left context 1 and right context 7, a chunk of 13 frames has 5 core frames. The chunk
    // check needs (1 + 5) * 4 = 24 values and the tentative check (1 + 5 + 7) * 4 = 52. The FIFO
    // case needs 2 * 4 = 8, and the empty chunk lacks the single 512-value embedding of its left
    // context.
    const std::vector<Case> cases = {
        {0, 13, 48, "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 52 > 48"},
        {0, 13, 20, "Insufficient preds length: Not enough predictions for chunk in streaming update: 24 > 20"},
        {2, 13, 4, "Insufficient preds length: Not enough predictions for FIFO in streaming update: 8 > 4"},
        {0, 0, 100, "Insufficient chunk length: Not enough chunk embeddings for streaming update: 512 > 0"},
    };
    for (const auto& c : cases) {
        SortformerStreamingState state(config);
        state.fifo = embeddings(static_cast<std::size_t>(c.fifoLength));
        state.fifoLength = c.fifoLength;
        const auto before = state.fifo;
        const auto preds = std::vector<float>(c.predValues, 0.5f);
        try {
            updater.streamingUpdate(state, embeddings(c.chunkFrames), preds, 1, 7);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const SortformerError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // A failed update must leave the FIFO and the cache length as they were, so that a caller
        // who catches the error doesn't continue from a half-applied chunk.
        EXPECT_EQ(state.fifo, before);
        EXPECT_EQ(state.fifoLength, c.fifoLength);
        EXPECT_EQ(state.spkcacheLength, 0);
    }
}

// FIFO capacity is 4 and the update period 3. The first update fills the FIFO exactly, which isn't
// an overflow yet; the third brings it to 6 frames.
TEST(SortformerStateUpdater, overflowPopsAtLeastTheUpdatePeriodAndNoCoreNeverPops) {
    const auto config = sized(2, 0, 0, 4, 100, 3);
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    updater.streamingUpdate(state, embeddings(4, 1), ramp(4), 0, 0);
    ASSERT_EQ(state.fifoLength, 4);

    // No core frames: the full FIFO stays as it is.
    updater.streamingUpdate(state, {}, ramp(4), 0, 0);
    EXPECT_EQ(state.fifoLength, 4);
    EXPECT_EQ(state.spkcacheLength, 0);

    // Overflow by 2 frames moves the period's 3 frames.
    updater.streamingUpdate(state, embeddings(2, 11), ramp(6), 0, 0);
    // 4 + 2 = 6 frames exceed the capacity by 2, but max(2, 3) = 3 are popped. The oldest go
    // first: 1, 2 and 3 move to the cache, while 4, 11 and 12 stay.
    EXPECT_EQ(state.fifoLength, 3);
    EXPECT_EQ(dimZero(state.fifo), (std::vector<float>{4, 11, 12}));
    EXPECT_EQ(state.spkcacheLength, 3);
    EXPECT_EQ(dimZero(state.spkcache), (std::vector<float>{1, 2, 3}));
    // Three frames are far below the cache capacity of 100. Cached probabilities are stored only
    // once a compression has happened.
    EXPECT_FALSE(state.spkcachePreds.has_value());
    EXPECT_EQ(state.fifoPreds->size(), 3 * S);
}

TEST(SortformerStateUpdater, onlyFramesSummingBelowTheThresholdMoveTheSilenceMean) {
    struct Case {
        float sum;
        std::int64_t silentFrames;
    };
    // The second sum equals the configured threshold exactly, since the other speakers add zero.
    // It must not count as silence, so the comparison is strictly less than.
    for (const auto& c : {Case{0.19f, 1}, Case{0.2f, 0}}) {
        const auto config = sized(2, 0, 0, 1, 100, 2);
        SortformerStateUpdater updater(config);
        SortformerStreamingState state(config);
        std::vector<float> preds(2 * S, 0.0f);
        preds[0] = c.sum;  // frame 0, popped
        preds[S] = 0.9f;
        auto chunk = embeddings(2, 5);
        updater.streamingUpdate(state, chunk, preds, 0, 0);
        EXPECT_EQ(state.spkcacheLength, 2);  // both popped; only frame 0 is quiet
        EXPECT_EQ(state.silenceFrameCount, c.silentFrames) << c.sum;
        // Frame 0 carries 5 and frame 1 carries 6. A mean of 5 therefore shows that only the quiet
        // frame was counted; including both would give 5.5.
        EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], c.silentFrames ? 5.0f : 0.0f);
    }
}

// 20 popped frames overflow an empty 16-frame cache: speaker 0 speaks in
// frames 0…9, speaker 1 in 10…19. With one frame per speaker block (16 ÷ 4 − 3)
// each speaker's best frame gets the weak boost, the frames past the capacity
// (16…19) the latest boost, and 3 silence slots per speaker always survive.
struct CompressionCase {
    float boostLatest;
    std::vector<float> slots;  // dim 0 of the 16 cache slots; −1 marks the silence mean
};

class SortformerCompression : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(SortformerCompression, keepsEachSpeakersBestFramesAndSilenceSlots) {
    const auto config = sized(20, 0, 0, 0, 16, 20, GetParam().boostLatest);
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Tags begin at 0 in this test, so -1 can't be mistaken for a real frame. Each row sums to 0.9
    // + 3 * 0.02 = 0.96, well above the silence threshold, so the update leaves this mean alone.
    state.meanSilenceEmbedding[0] = -1;
    std::vector<float> preds(20 * S, 0.02f);
    for (std::size_t f = 0; f < 20; ++f) preds[f * S + (f < 10 ? 0 : 1)] = 0.9f;
    updater.streamingUpdate(state, embeddings(20, 0), preds, 0, 0);

    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.spkcacheLength, 16);
    EXPECT_EQ(state.spkcache.size(), 16 * D);
    // Of the 16 slots 4 * 3 = 12 are silence, leaving 4 for real frames. Kept frames are grouped
    // by speaker and ascend within a group, and each group is followed by its silence slots.
    EXPECT_EQ(dimZero(state.spkcache), GetParam().slots);
    ASSERT_TRUE(state.spkcachePreds.has_value());
    ASSERT_EQ(state.spkcachePreds->size(), 16 * S);
    // Embeddings and probabilities must be picked by the same indices. The tag read from a slot
    // selects the row it should carry; a silence slot carries zeros instead.
    for (std::size_t slot = 0; slot < 16; ++slot) {
        const float frame = state.spkcache[slot * D];
        const auto slotPreds = slice(*state.spkcachePreds, slot, 1, S);
        if (frame < 0) {
            EXPECT_EQ(slotPreds, std::vector<float>(S, 0.0f)) << slot;
        } else {
            EXPECT_EQ(slotPreds, slice(preds, static_cast<std::size_t>(frame), 1, S)) << slot;
        }
    }
}

constexpr float M = -1;  // a silence slot
// Frames of one speaker have equal probabilities, so apart from the boosts the earlier frame wins
// a tie. That is why the first case keeps 16, 17 and 18 but not 19, and the second keeps 0, 1 and
// 2.
INSTANTIATE_TEST_SUITE_P(
    BoostLatest, SortformerCompression,
    ::testing::Values(
        // The newest frames win speaker 1's slots.
        CompressionCase{0.05f, {0, M, M, M, 16, 17, 18, M, M, M, M, M, M, M, M, M}},
        // A negative boost makes them lose instead.
        CompressionCase{-0.05f, {0, 1, 2, M, M, M, 10, M, M, M, M, M, M, M, M, M}}));

TEST(SortformerStateUpdater, laterOverflowsCompressWithTheStoredProbabilities) {
    const auto config = sized(20, 0, 0, 0, 16, 20);
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    std::vector<float> preds(20 * S, 0.02f);
    for (std::size_t f = 0; f < 20; ++f) preds[f * S] = 0.9f;
    updater.streamingUpdate(state, embeddings(20, 0), preds, 0, 0);
    ASSERT_EQ(state.spkcacheLength, 16);

    // The model's view of the cached frames is ignored from now on: only the
    // new frames' probabilities come from this run.
    std::vector<float> next((16 + 20) * S, 0.02f);
    for (std::size_t f = 16; f < 36; ++f) next[f * S + 2] = 0.9f;
    updater.streamingUpdate(state, embeddings(20, 100), next, 0, 0);
    EXPECT_EQ(state.spkcacheLength, 16);
    // Tags 0 to 19 come from the first run and 100 to 119 from the second, so the two ranges can't
    // overlap.
    const auto kept = dimZero(state.spkcache);
    EXPECT_TRUE(std::count_if(kept.begin(), kept.end(), [](float v) { return v >= 0 && v < 20; }) > 0);
    EXPECT_TRUE(std::count_if(kept.begin(), kept.end(), [](float v) { return v >= 100; }) > 0);
}

// Zero maps to exactly 0.5, so that case is compared without tolerance. The inputs of -100 and 100
// check that large magnitudes settle at 0 and 1 instead of giving NaN or infinity.
TEST(SortformerStateUpdater, sigmoidMapsEveryValue) {
    EXPECT_EQ(SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f}), std::vector<float>{0.5f});
    EXPECT_TRUE(SortformerStateUpdater::applySigmoid({}).empty());
    const auto values = SortformerStateUpdater::applySigmoid(std::vector<float>{-100.0f, 100.0f});
    EXPECT_NEAR(values[0], 0.0f, 1e-6);
    EXPECT_NEAR(values[1], 1.0f, 1e-6);
}

}  // namespace
}  // namespace velora
