/*
 * Feeds the state updater model outputs whose values give away their row, then checks which rows
 * end up in the result, the FIFO and the speaker cache. An update takes the chunk's new frames,
 * appends them to the FIFO, pops the oldest FIFO frames into the cache and compresses the cache
 * once it outgrows its size. The first tests drive that whole path through update() with a
 * streaming state carried from call to call. The middle ones call the scoring, disabling, boosting
 * and selection steps by themselves on small arrays worked out by hand, then the compression built
 * from them. The last ones cover refused inputs and extreme rates.
 */
#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/diarizer/nemotron3/Nemotron3StateUpdater.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace velora {
namespace {

// Both signs matter in the score arrays: −inf marks an entry that must not be kept, +inf one that
// wins a slot ahead of any finite score.
constexpr float inf = std::numeric_limits<float>::infinity();

// Model outputs for one update: every probability row holds its row index in
// column 0 so a test can tell which rows were taken.
struct FakeOutputs {
    // Chunk frames × embedding size, row-major; the rows count from the start of the chunk, not of
    // the packed input.
    std::vector<float> embeddings;
    // Packed rows × speakers, in the order cache, FIFO, chunk, so a row's index depends on how
    // full the state is.
    std::vector<float> predictions;
    // Eight rows for each packed row: packed row r covers rows 8r to 8r + 7.
    std::vector<float> highRes;
};

// The tag is added to the embedding row number, so with a different tag per update a stored frame
// also tells which update it came from. Columns other than 0 stay zero.
FakeOutputs fakeOutputs(const Nemotron3Config& config, float embeddingTag) {
    const auto S = static_cast<std::size_t>(config.numSpeakers);
    const auto D = static_cast<std::size_t>(config.preEncoderDims);
    const auto P = static_cast<std::size_t>(config.packedFrames());
    const auto E = static_cast<std::size_t>(config.chunkEncFrames());
    FakeOutputs out{std::vector<float>(E * D, 0.0f), std::vector<float>(P * S, 0.0f), std::vector<float>(P * 8 * S, 0.0f)};
    for (std::size_t e = 0; e < E; ++e) out.embeddings[e * D] = embeddingTag + static_cast<float>(e);
    for (std::size_t r = 0; r < P; ++r) out.predictions[r * S] = static_cast<float>(r);
    for (std::size_t r = 0; r < P * 8; ++r) out.highRes[r * S] = static_cast<float>(r);
    return out;
}

// A small configuration for plain-array checks: 2 speakers of 4-value embeddings.
Nemotron3Config tinyConfig() {
    // The chunk has 4 + 0 + 1 = 5 encoder frames, of which the last is right context. Speakers and
    // embedding size are no constructor arguments and have to be overridden afterwards, before an
    // updater or a state is built from the configuration.
    Nemotron3Config config(4, 0, 1, 2, 6, 2, "tiny.mlmodelc", false);
    config.numSpeakers = 2;
    config.preEncoderDims = 4;
    return config;
}

// The state is reused over four updates, because the transitions depend on what the previous chunk
// left behind.
TEST(Nemotron3StateUpdater, fast128ChunksFillTheCacheThenCompressIt) {
    const auto config = Nemotron3Config::fast128();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.5f));
    Nemotron3StreamingState state(config);
    struct Expected {
        int cache, fifo;
        bool compressed;
        int firstHighResRow;
    };
    // Each update brings 128 new frames. First 128 − 40 = 88 overflow the FIFO into the cache;
    // then 40 + 128 − 40 = 128 do, giving 216; then 216 + 128 = 344 exceeds 264 and is compressed
    // to 264. The high-resolution row is 8 × (cache + FIFO) as they stood before the update, since
    // the chunk's rows follow both.
    const std::vector<Expected> steps{{88, 40, false, 0}, {216, 40, false, 8 * (88 + 40)}, {264, 40, true, 8 * (216 + 40)}, {264, 40, true, 8 * (264 + 40)}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        auto out = fakeOutputs(config, 1000.0f * static_cast<float>(i));
        // Of the 132 chunk frames the 4 of right context are left out, so 128 × 8 = 1024
        // high-resolution frames come back.
        auto result = updater.update(state, out.embeddings, 132, out.predictions, out.highRes, 0, 4);
        EXPECT_EQ(result.frameCount, 1024);
        EXPECT_EQ(result.numSpeakers, 8);
        ASSERT_EQ(result.probabilities.size(), 1024u * 8);
        // Column 0 holds the source row number, so this fails if the slice were taken at the
        // lengths after the update instead of before it.
        EXPECT_EQ(result.probabilities[0], static_cast<float>(steps[i].firstHighResRow));
        EXPECT_EQ(state.spkcacheLength, steps[i].cache);
        EXPECT_EQ(state.fifoLength, steps[i].fifo);
        EXPECT_EQ(state.spkcacheCompressed, steps[i].compressed);
    }
}

// Embeddings and probabilities travel through separate arrays, so both are checked: a frame must
// keep its own probabilities when it moves.
TEST(Nemotron3StateUpdater, firstChunkPopsIntoTheCacheInOrder) {
    const auto config = Nemotron3Config::fast128();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.0f));
    Nemotron3StreamingState state(config);
    auto out = fakeOutputs(config, 0);
    updater.update(state, out.embeddings, 132, out.predictions, out.highRes, 0, 4);
    // Frames 0..87 went to the cache, 88..127 stay in the FIFO.
    EXPECT_EQ(state.spkcache[87 * 512], 87.0f);
    // Row 88 is the first one past the cache length of 88 and must still be zero.
    EXPECT_EQ(state.spkcache[88 * 512], 0.0f);
    EXPECT_EQ(state.fifo[0], 88.0f);
    EXPECT_EQ(state.fifo[39 * 512], 127.0f);
    EXPECT_EQ(state.spkcachePreds[10 * 8], 10.0f);
    EXPECT_EQ(state.fifoPreds[0], 88.0f);
}

TEST(Nemotron3StateUpdater, chunkGeometryCases) {
    // tinyConfig: E = 5, fifoLen 2, spkcacheLen 6, period 2.
    struct Case {
        const char* name;
        int fifoBefore, cacheBefore, chunkEncLength, lc, rc;
        int frameCount, fifoAfter, cacheAfter;
    };
    // New frames are the smaller of chunk length − left context and 5 − left − right. Second case:
    // min(9, 4) = 4, so 32 output frames. Fourth: 2 + 1 = 3 overflows the FIFO of 2 by one, but a
    // period of 2 is popped, leaving 1. Fifth: 1 + 4 = 5 overflows by 3, which is more than the
    // period, so 3 are popped. The first case empties the FIFO although nothing overflows.
    const std::vector<Case> cases{
        {"no new frames: the whole FIFO moves to the cache", 2, 1, 1, 1, 1, 0, 0, 3},
        {"longer than the chunk: capped at the core", 0, 0, 9, 0, 1, 32, 2, 2},
        {"FIFO that does not overflow grows", 0, 0, 2, 0, 1, 16, 2, 0},
        {"overflow by one pops a whole period", 2, 0, 1, 0, 1, 8, 1, 2},
        {"overflow beyond the period pops the overflow", 1, 0, 4, 0, 1, 32, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = tinyConfig();
        Nemotron3StateUpdater updater(config, std::vector<float>(4, 0.0f));
        Nemotron3StreamingState state(config);
        // Setting the lengths is enough here, since the case checks counts and not the frames'
        // contents.
        state.fifoLength = c.fifoBefore;
        state.spkcacheLength = c.cacheBefore;
        auto out = fakeOutputs(config, 0);
        auto result = updater.update(state, out.embeddings, c.chunkEncLength, out.predictions, out.highRes, c.lc, c.rc);
        EXPECT_EQ(result.frameCount, c.frameCount);
        EXPECT_EQ(result.probabilities.size(), static_cast<std::size_t>(c.frameCount) * 2);
        EXPECT_EQ(state.fifoLength, c.fifoAfter);
        EXPECT_EQ(state.spkcacheLength, c.cacheAfter);
    }
}

// Probabilities of one frame: `active` speakers at 0.95, the rest 0.02.
std::vector<float> frame(std::initializer_list<int> active, int speakers = 2) {
    std::vector<float> p(static_cast<std::size_t>(speakers), 0.02f);
    for (int s : active) p[static_cast<std::size_t>(s)] = 0.95f;
    return p;
}

// Joins the rows into the frame-major layout the updater takes; the rows are expected to be
// equally long.
std::vector<float> frames(const std::vector<std::vector<float>>& rows) {
    std::vector<float> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

TEST(Nemotron3StateUpdater, scoresFollowTheLogFormula) {
    auto config = tinyConfig();
    config.numSpeakers = 3;
    // An empty silence embedding is enough for the tests that call a single scoring or selection
    // step, as those never fill a silence slot.
    Nemotron3StateUpdater updater(config, {});
    // The second frame has probabilities of exactly 0 and 1, where the logarithm would be −inf
    // without the floor of 0.25.
    const std::vector<float> preds{0.9f, 0.1f, 0.6f, 0.0f, 1.0f, 0.3f};
    auto scores = updater.logPredScores(preds, 2);
    for (int i = 0; i < 2; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) sum += std::log(std::max(1.0 - preds[static_cast<std::size_t>(i * 3 + j)], 0.25));
        for (int k = 0; k < 3; ++k) {
            const double p = preds[static_cast<std::size_t>(i * 3 + k)];
            // For p = 0.9 in the first frame: ln 0.9 = −0.105, minus ln 0.25 = −1.386 (0.1 is
            // raised to the floor), plus the sum −1.386 − 0.105 − 0.916 = −2.408, plus ln 2 =
            // 0.693, gives about −0.434.
            const double expected = std::log(std::max(p, 0.25)) - std::log(std::max(1 - p, 0.25)) + sum + std::log(2.0);
            EXPECT_NEAR(scores[static_cast<std::size_t>(i * 3 + k)], expected, 1e-5) << i << "," << k;
        }
    }
}

TEST(Nemotron3StateUpdater, disablingDropsSilentFramesAndDoubtfulOnesOfConfidentSpeakers) {
    Nemotron3StateUpdater updater(tinyConfig(), {});
    // Speaker 0: two clearly positive frames and one doubtful active frame.
    // Speaker 1: one doubtful active frame only.
    const std::vector<float> preds{0.95f, 0.02f, 0.95f, 0.02f, 0.7f, 0.7f, 0.3f, 0.02f};
    std::vector<float> scores{1.0f, -1.0f, 1.0f, -1.0f, -0.5f, -0.5f, 2.0f, 2.0f};
    // With a minimum of 2, speaker 0 has enough positive frames, so its −0.5 in the third frame is
    // dropped. Speaker 1 has none and keeps its −0.5, or it would lose its last frame. The 2.0
    // scores of the last frame go because its probabilities, 0.3 and 0.02, are silence.
    updater.disableLowScores(preds, scores, 4, 2);
    EXPECT_EQ(scores, (std::vector<float>{1.0f, -inf, 1.0f, -inf, -inf, -0.5f, -inf, -inf}));

    std::vector<float> lenient{1.0f, -1.0f, 1.0f, -1.0f, -0.5f, -0.5f, 2.0f, 2.0f};
    // The high score of the silent last frame does not count towards the minimum, so speaker 0
    // stays at two.
    updater.disableLowScores(preds, lenient, 4, 3);
    EXPECT_EQ(lenient[4], -0.5f);  // speaker 0 has only 2 of the 3 positive frames asked for
}

TEST(Nemotron3StateUpdater, boostsGoToTheBestFiniteScoresWithEarlierFramesWinningTies) {
    Nemotron3StateUpdater updater(tinyConfig(), {});
    std::vector<float> scores{1.0f, -inf, 3.0f, -inf, 1.0f, 5.0f, 1.0f, -inf};
    // For speaker 0 the two best are 3 and the first of three equal ones. Speaker 1 has a single
    // finite score, so its second boost goes nowhere.
    updater.boostTopKScores(scores, 4, 2, 1.0f);
    // ln 2, the boost that a factor of 1.0 gives.
    const float b = 0.6931472f;
    EXPECT_EQ(scores, (std::vector<float>{1.0f + b, -inf, 3.0f + b, -inf, 1.0f, 5.0f + b, 1.0f, -inf}));
    auto unchanged = scores;
    updater.boostTopKScores(unchanged, 4, 0, 1.0f);
    EXPECT_EQ(unchanged, scores);
}

TEST(Nemotron3StateUpdater, selectionPrefersSmallerFlatIndicesAndDisablesPaddingAndInfinities) {
    Nemotron3StateUpdater updater(tinyConfig(), {});
    // 3 frames (the last is padding) × 2 speakers, frame-major.
    const std::vector<float> scores{2.0f, 2.0f, -inf, 1.0f, inf, inf};
    // Flat index 2 is speaker 0's padding (frame 2 of 3) and 5 is speaker 1's. Sorted, the choice
    // is 0, 2, 3, 4, 5; modulo 3 that is frames 0, 2, 0, 1, 2, and the padding entries are
    // reported as frame 0 with the disabled flag. Callers must look at the flag, since index 0 is
    // also a real frame.
    auto top = updater.topKIndices(scores, 3, 5);
    // Flat (speaker-major): s0 = {2, -inf, inf}, s1 = {2, 1, inf}; the five best are 2, 5, 0, 3, 4.
    EXPECT_EQ(top.indices, (std::vector<int>{0, 0, 0, 1, 0}));
    EXPECT_EQ(top.isDisabled, (std::vector<bool>{false, true, false, false, true}));
    // Asked for every entry, the −∞ one is chosen too but disabled.
    auto all = updater.topKIndices(scores, 3, 6);
    // The −∞ entry has flat index 1 but comes last, whereas padding keeps its place behind its
    // speaker's frames.
    EXPECT_EQ(all.indices, (std::vector<int>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(all.isDisabled, (std::vector<bool>{false, true, false, false, true, true}));
}

TEST(Nemotron3StateUpdater, compressionKeepsEachSpeakersBestFramesThenItsSilenceSlot) {
    const auto config = tinyConfig();  // perSpk 2: strong K 1, weak K 3, min positive 1
    const std::vector<float> silence{9, 9, 9, 9};
    Nemotron3StateUpdater updater(config, silence);
    // Frames 6 and 7 lie beyond the cache size of 6, so they count as new.
    const auto preds = frames({frame({0}), frame({1}), frame({0}), frame({1}), frame({0}), frame({}), frame({0}), frame({})});
    std::vector<float> embs;
    for (int f = 0; f < 8; ++f) embs.insert(embs.end(), {static_cast<float>(f), 0, 0, 0});

    // Two of the six slots go to silence, leaving four for speech. Frames 6 and 1 win with the
    // strong boost, and the remaining two go to frames 0 and 2 on the tie.
    auto compressed = updater.compressSpkcache(embs, preds, 8);
    // Speaker 0 keeps frames 0, 2 and 6 (6 is boosted as new to the cache, 0
    // and 2 beat speaker 1's frame 3 on the tie by flat index), then its
    // silence slot; speaker 1 keeps frame 1, then its silence slot.
    std::vector<float> expectedEmbs;
    for (float f : {0.0f, 2.0f, 6.0f}) expectedEmbs.insert(expectedEmbs.end(), {f, 0, 0, 0});
    expectedEmbs.insert(expectedEmbs.end(), silence.begin(), silence.end());
    expectedEmbs.insert(expectedEmbs.end(), {1, 0, 0, 0});
    expectedEmbs.insert(expectedEmbs.end(), silence.begin(), silence.end());
    EXPECT_EQ(compressed.cache, expectedEmbs);
    // Silence slots carry zero probabilities for both speakers, so a later compression sees nobody
    // in them.
    EXPECT_EQ(compressed.cachePreds, frames({frame({0}), frame({0}), frame({0}), {0, 0}, frame({1}), {0, 0}}));
}

TEST(Nemotron3StateUpdater, speakerThatNeverSpeaksGetsOnlyItsSilenceSlot) {
    const auto config = tinyConfig();
    Nemotron3StateUpdater updater(config, {7, 7, 7, 7});
    const auto preds = frames({frame({0}), frame({0}), frame({0}), frame({0}), frame({0}), frame({0}), frame({0})});
    // Real embeddings are all 1, so a 7 in the first value can come from the silence embedding
    // alone.
    std::vector<float> embs(7 * 4, 1.0f);
    auto compressed = updater.compressSpkcache(embs, preds, 7);
    // Speaker 0 fills 4 slots and its silence slot; speaker 1 has only its silence slot.
    int silenceSlots = 0;
    for (int slot = 0; slot < 6; ++slot) silenceSlots += compressed.cache[static_cast<std::size_t>(slot * 4)] == 7.0f;
    EXPECT_EQ(silenceSlots, 2);
    // Index 8 is slot 4, speaker 0: the silence slot after four speech frames, which would read
    // 0.95 if a fifth frame had been kept.
    EXPECT_EQ(compressed.cachePreds[8], 0.0f);
}

TEST(Nemotron3StateUpdater, firstCompressionUsesTheModelsViewOfTheCacheAndLaterOnesTheStoredOne) {
    const auto config = tinyConfig();
    Nemotron3StateUpdater updater(config, {5, 5, 5, 5});
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 6;
    state.fifoLength = 2;
    for (int f = 0; f < 6; ++f) state.spkcache[static_cast<std::size_t>(f * 4)] = static_cast<float>(f + 1);
    // The stored probabilities say nobody speaks; the model says speaker 1 does.
    const std::size_t P = static_cast<std::size_t>(config.packedFrames());
    std::vector<float> predictions(P * 2, 0.02f);
    for (int f = 0; f < 6; ++f) predictions[static_cast<std::size_t>(f * 2 + 1)] = 0.95f;
    std::vector<float> highRes(P * 8 * 2, 0.0f);
    std::vector<float> embeddings(5 * 4, 0.0f);

    // The 4 new frames make the FIFO 6 long, 4 are popped, and the cache grows to 6 + 4 = 10, over
    // its limit of 6. That forces the compression under test.
    updater.update(state, embeddings, 4, predictions, highRes, 0, 1);
    ASSERT_TRUE(state.spkcacheCompressed);
    // Speaker 1's block holds cached frames taken with the model's probabilities.
    EXPECT_EQ(state.spkcachePreds[1], 0.0f);
    bool keptSpeaker1 = false;
    for (int slot = 0; slot < 6; ++slot) keptSpeaker1 |= state.spkcachePreds[static_cast<std::size_t>(slot * 2 + 1)] == 0.95f;
    EXPECT_TRUE(keptSpeaker1);

    // Now the model claims nobody speaks in the cache; the stored view still holds speaker 1.
    std::fill(predictions.begin(), predictions.end(), 0.02f);
    // The cache is full again, so this update compresses too; taking the model's rows this time
    // would wipe out speaker 1.
    updater.update(state, embeddings, 4, predictions, highRes, 0, 1);
    keptSpeaker1 = false;
    for (int slot = 0; slot < 6; ++slot) keptSpeaker1 |= state.spkcachePreds[static_cast<std::size_t>(slot * 2 + 1)] == 0.95f;
    EXPECT_TRUE(keptSpeaker1);
}

TEST(Nemotron3StateUpdater, shortModelOutputsAreRefusedWithoutTouchingTheState) {
    const auto config = Nemotron3Config::fast128();
    Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.0f));
    Nemotron3StreamingState state(config);
    state.fifoLength = 40;
    const auto before = state;
    auto out = fakeOutputs(config, 0);
    struct Case {
        const char* name;
        std::size_t embeddings, predictions, highRes;
        const char* message;
    };
    // Needed are 0 cache + 40 FIFO + 128 new = 168 rows: 168 × 8 = 1344 and 168 × 64 = 10752
    // values, and 128 × 512 = 65536 embedding values. Each case is one row short in one output, so
    // the message must name that output.
    const std::vector<Case> cases{
        {"predictions", out.embeddings.size(), 8 * 167, out.highRes.size(), "speaker_preds has 1336 values, expected at least 1344"},
        {"high resolution", out.embeddings.size(), out.predictions.size(), 64 * 167, "speaker_preds_10ms has 10688 values, expected at least 10752"},
        {"embeddings", 512 * 127, out.predictions.size(), out.highRes.size(), "chunk_pre_encode_embs has 65024 values, expected at least 65536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            updater.update(state, std::span(out.embeddings).first(c.embeddings), 132,
                           std::span(out.predictions).first(c.predictions), std::span(out.highRes).first(c.highRes), 0, 4);
            FAIL() << "no error";
        } catch (const Nemotron3Error& error) {
            EXPECT_EQ(error.kind(), Nemotron3Error::Kind::inferenceFailed);
            EXPECT_EQ(error.text(), c.message);
        }
        // The next case relies on this as well, as it reuses the same state and its expected sizes
        // assume a FIFO of 40.
        EXPECT_EQ(state, before);
    }
    // The contexts add up to 140 frames, more than the 132 of the chunk, which leaves no valid
    // range of new frames.
    EXPECT_THROW(updater.update(state, out.embeddings, 132, out.predictions, out.highRes, 100, 40), Nemotron3Error);
}

TEST(Nemotron3StateUpdater, compressionCountsAreClampedForOddRates) {
    auto config = Nemotron3Config::fast128();
    // A speaker's share is 264 / 8 − 1 = 32 frames, one slot being kept for silence; 24, 48 and 16
    // are 0.75, 1.5 and 0.5 of it.
    EXPECT_EQ(Nemotron3StateUpdater(config, {}).compressionCounts().strongK, 24);
    EXPECT_EQ(Nemotron3StateUpdater(config, {}).compressionCounts().weakK, 48);
    EXPECT_EQ(Nemotron3StateUpdater(config, {}).compressionCounts().minPos, 16);
    // Converting NaN, infinities or out-of-range floats to an integer is undefined in C++, so the
    // counts have to be clamped before the cast.
    config.strongBoostRate = std::numeric_limits<float>::quiet_NaN();
    config.weakBoostRate = 1e30f;
    config.minPosScoresRate = -inf;
    Nemotron3StateUpdater odd(config, std::vector<float>(512, 0.0f));
    const auto counts = odd.compressionCounts();
    EXPECT_EQ(counts.strongK, 0);
    EXPECT_EQ(counts.weakK, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(counts.minPos, 0);
    // And a compression with them runs to the end.
    std::vector<float> preds(300 * 8, 0.02f);
    // Speakers 0 to 2 take turns and the other five never speak, so speakers with and without
    // candidates meet the odd counts.
    for (int f = 0; f < 300; ++f) preds[static_cast<std::size_t>(f * 8 + f % 3)] = 0.95f;
    // The weak count is far above the 300 frames there are, so the boost must stop at the scores
    // available.
    auto compressed = odd.compressSpkcache(std::vector<float>(300 * 512, 1.0f), preds, 300);
    EXPECT_EQ(compressed.cache.size(), 264u * 512);
}

}  // namespace
}  // namespace velora
