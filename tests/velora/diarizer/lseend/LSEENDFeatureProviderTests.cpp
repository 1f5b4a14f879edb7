/*
 * Checks how streamed audio becomes model inputs: samples are cut into overlapping chunks, turned
 * into mel features and handed out one input at a time with a decoder mask and the recurrent
 * state. Audio goes in through enqueueAudio, inputs come out of emitNextChunk until it returns
 * null, and drainRightContextWithSilence pushes out the tail of a stream. Several tests run two
 * providers over related audio and compare the drained inputs exactly. Where the state matters it
 * is changed by hand, as no model runs here.
 */
#include "velora/diarizer/lseend/LSEENDFeatureProvider.h"
#include "velora/diarizer/lseend/LSEENDModel.h"
#include "velora/diarizer/lseend/ScriptedLSEEND.h"
#include "velora/diarizer/lseend/StreamingChunkQueue.h"
#include "velora/diarizer/offline/ToneVoices.h"

#include <gtest/gtest.h>

#include <random>

namespace velora {
namespace {

// What one emitted input held.
struct Emitted {
    std::vector<float> features;
    std::vector<float> mask;
    int warmup = 0;
    bool operator==(const Emitted&) const = default;
};

// Reads count() floats straight from the start of the buffer, so it needs a contiguous float32
// tensor. The two pointers in the braces pick the vector's range constructor, which makes a copy.
std::vector<float> floatsOf(const coreml::MLMultiArray& array) {
    const float* data = array.data<float>();
    return {data, data + array.count()};
}

// Null from emitNextChunk means that no full chunk is ready, not that the stream has ended, so a
// test can enqueue more and drain again. Each input is copied before the next emit, so the result
// does not depend on what the provider does with its tensors later.
std::vector<Emitted> drainInputs(LSEENDFeatureProvider& provider) {
    std::vector<Emitted> inputs;
    while (auto* input = provider.emitNextChunk()) {
        inputs.push_back({floatsOf(*input->melFeatures()), floatsOf(*input->decoderMask()), input->warmupFrames()});
    }
    return inputs;
}

// Speech-like test audio: two tone voices taking turns with a little noise.
std::vector<float> testAudio(double seconds) {
    auto samples = offlinetest::toneRecording({{0, 0.2, 1.4}, {1, 1.1, 2.6}, {2, 2.9, seconds}}, seconds);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    for (float& s : samples) s += noise(random);
    return samples;
}

// Each pop hands out 8 new floats plus 6 of context but moves the read position by 8, so
// neighbouring chunks share 6 floats. The 4 leading zeros count as unread from the start, which is
// why an untouched queue is not empty.
TEST(StreamingChunkQueue, chunksOverlapByTheirContextAndCompactLazily) {
    StreamingChunkQueue queue(4, 2, 1, 2);  // chunk 8 floats, context 6, left zeros 4
    EXPECT_EQ(queue.paddedChunkFloats(), 14);
    EXPECT_EQ(queue.unreadFloats(), 4);
    EXPECT_FALSE(queue.isEmpty());
    std::vector<float> values(20);
    for (int i = 0; i < 20; ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    queue.append(values);
    EXPECT_EQ(queue.readyChunks(), 2);  // (24 - 6) / 8
    auto first = queue.popNextChunk();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::vector<float>(first->begin(), first->end()),
              (std::vector<float>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // One chunk is left, so the result has 8 + 6 = 14 floats. The first pop moved past 4 zeros and
    // the values 1 to 4, so this one starts at 5.
    auto rest = queue.popAllChunks();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->front(), 5.0f);  // re-reads the context
    EXPECT_EQ(rest->size(), 14u);
    EXPECT_FALSE(queue.popNextChunk());
    EXPECT_EQ(queue.unreadFloats(), 8);
    // Appending past the capacity drops the consumed floats, never the unread ones.
    std::vector<float> more(100, 9.0f);
    queue.append(more);
    // Two steps consumed 16 floats, 4 zeros and 12 values, so the next chunk must begin at 13 even
    // after compaction.
    auto next = queue.popNextChunk();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[0], 13.0f);
    queue.reset();
    EXPECT_EQ(queue.unreadFloats(), 4);
    EXPECT_FALSE(queue.hasChunk());
}

TEST(LSEENDFeatureProvider, lessThanOneChunkGivesNoInput) {
    LSEENDFeatureProvider provider(lseend_test::testMetadata());
    const auto audio = testAudio(0.9);
    provider.enqueueAudio(audio, std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);
}

// The inputs must not depend on how the audio was cut: one piece, pieces of
// odd sizes, or lazily processed pieces all give the same inputs.
TEST(LSEENDFeatureProvider, sameInputsWhetherAudioArrivesWholeOrInPieces) {
    const auto metadata = lseend_test::testMetadata();
    const auto audio = testAudio(4.3);

    LSEENDFeatureProvider whole(metadata);
    whole.enqueueAudio(audio, std::nullopt, true);
    auto expected = drainInputs(whole);
    whole.drainRightContextWithSilence(true);
    auto tail = drainInputs(whole);
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_EQ(expected.size(), 5u);  // 4.3 s and the end-of-stream silence in 1 s chunks

    for (bool eager : {true, false}) {
        SCOPED_TRACE(eager ? "eager" : "lazy");
        LSEENDFeatureProvider pieces(metadata);
        std::vector<Emitted> got;
        // Pieces below, at and above the 160-sample hop, and one longer than a 16000-sample chunk.
        // The list starts over until the audio runs out, and the last piece is cut to what is
        // left.
        const std::size_t sizes[] = {1, 159, 160, 511, 4000, 16351, 7, 24000};
        std::size_t at = 0;
        for (std::size_t i = 0; at < audio.size(); ++i) {
            const auto n = std::min(sizes[i % std::size(sizes)], audio.size() - at);
            pieces.enqueueAudio(std::span<const float>(audio).subspan(at, n), 16000.0, eager);
            at += n;
            auto emitted = drainInputs(pieces);
            got.insert(got.end(), emitted.begin(), emitted.end());
        }
        pieces.drainRightContextWithSilence(true);
        auto rest = drainInputs(pieces);
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "chunk " << i;
    }
}

// An independent reading of the geometry: the stream is the audio after
// nFFT/2 zeros, mel frame j starts at sample j*hop of it, values are log10
// and mean-normalised over all frames so far, and chunk c holds frames
// c*100-7 ... c*100+97 with zeros before the stream.
TEST(LSEENDFeatureProvider, inputsMatchTheWholeStreamMelWithRunningMean) {
    const auto m = lseend_test::testMetadata();
    const auto audio = testAudio(3.0);
    LSEENDFeatureProvider provider(m);
    provider.enqueueAudio(audio, std::nullopt, true);
    const auto inputs = drainInputs(provider);
    // No drain is called, so the third chunk still waits for samples past 3.0 s. The mask test
    // below gets its third input from 3.2 s.
    ASSERT_EQ(inputs.size(), 2u);

    std::vector<float> padded(256, 0.0f);
    padded.insert(padded.end(), audio.begin(), audio.end());
    AudioMelSpectrogram mel(16000, 23, 512, 160, 400, 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true);
    // The last frame compared is 100 - 7 + 104 = 197. Later frames do no harm, since the mean at
    // frame j takes in frames 0 to j only.
    const std::int64_t frames = 300;
    auto reference = mel.computeFlatTransposed(padded, 0, AudioMelSpectrogram::PaddingMode::prePadded, frames).mel;
    std::vector<double> mean(23, 0.0);
    for (std::int64_t j = 0; j < frames; ++j) {
        for (int k = 0; k < 23; ++k) {
            double& v = mean[static_cast<std::size_t>(k)];
            // 0.43429446 is 1 / ln 10, which turns a natural logarithm into log10: ln(1e-10),
            // about -23.03, becomes -10.
            const float x = reference[static_cast<std::size_t>(j * 23 + k)] * 0.43429446f;
            // The frame joins the mean before the mean is subtracted, so frame 0 becomes 0. For
            // values 2 then 4 the mean is 2, then 2 + (4 - 2) / 2 = 3, giving 0 and 1.
            v += (x - v) / static_cast<double>(j + 1);
            reference[static_cast<std::size_t>(j * 23 + k)] = x - static_cast<float>(v);
        }
    }
    for (std::size_t c = 0; c < inputs.size(); ++c) {
        ASSERT_EQ(inputs[c].features.size(), 105u * 23u);
        for (std::int64_t row = 0; row < 105; ++row) {
            // Rows 0 to 6 of chunk 0 are frames -7 to -1 and must be zero. Chunk 1 starts at frame
            // 93 while chunk 0 ended at 97, so 5 frames appear in both.
            const std::int64_t frame = static_cast<std::int64_t>(c) * 100 - 7 + row;
            for (int k = 0; k < 23; ++k) {
                const float want = frame < 0 ? 0.0f : reference[static_cast<std::size_t>(frame * 23 + k)];
                ASSERT_NEAR(inputs[c].features[static_cast<std::size_t>(row * 23 + k)], want, 2e-4f)
                    << "chunk " << c << " row " << row << " band " << k;
            }
        }
    }
}

TEST(LSEENDFeatureProvider, decoderMaskHidesTheWarmupOfTheFirstChunkOnly) {
    LSEENDFeatureProvider provider(lseend_test::testMetadata());
    provider.enqueueAudio(testAudio(3.2), std::nullopt, true);
    const auto inputs = drainInputs(provider);
    ASSERT_EQ(inputs.size(), 3u);
    // The zeros at the front of the mask and the warmup count must agree: 2 of the 10 entries are
    // hidden.
    EXPECT_EQ(inputs[0].mask, (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(inputs[0].warmup, 2);
    for (std::size_t c = 1; c < inputs.size(); ++c) {
        EXPECT_EQ(inputs[c].mask, std::vector<float>(10, 1.0f));
        EXPECT_EQ(inputs[c].warmup, 0);
    }
}

TEST(LSEENDFeatureProvider, drainLeavesOnlyTheAudioContextAndCoversEverySample) {
    const auto m = lseend_test::testMetadata();
    for (double seconds : {0.0, 0.3, 1.0, 2.71}) {
        SCOPED_TRACE(seconds);
        LSEENDFeatureProvider provider(m);
        const auto audio = testAudio(seconds);
        // Enqueued lazily, so the drain has to process the waiting audio as well as add silence.
        // The 0.0 s case drains a stream that never got a sample.
        provider.enqueueAudio(audio, std::nullopt, false);
        provider.drainRightContextWithSilence(true);
        EXPECT_EQ(provider.unreadAudioFloats(), provider.audioContextFloats());
        const auto chunks = static_cast<std::int64_t>(drainInputs(provider).size());
        // Every sample and the model's delay fit inside the emitted chunks.
        const auto needed = static_cast<std::int64_t>(audio.size()) + m.convDelay * m.subsampling * m.hopLength;
        // Each chunk stands for 16000 samples. The first bound says that the chunks cover the
        // audio and the delay, the second that no spare chunk is emitted beyond what these and the
        // flush silence call for.
        EXPECT_GE(chunks * 16000, needed);
        EXPECT_LT((chunks - 1) * 16000, needed + provider.flushSampleCount());
    }
}

TEST(LSEENDFeatureProvider, resampledAudioIsAppendedAtTheModelRate) {
    LSEENDFeatureProvider provider(lseend_test::testMetadata());
    const std::vector<float> audio(8000, 0.0f);  // 1 s at 8 kHz
    provider.enqueueAudio(audio, 8000.0, true);
    // The first 8000 samples double to 16000 at 16 kHz, and 352 more make 16352, enough for one
    // chunk. Without resampling the total would be 8352, far too short.
    provider.enqueueAudio(std::vector<float>(352, 0.0f), std::nullopt, true);
    EXPECT_EQ(provider.readyChunks(), 1);
}

// The model state is advanced by hand here, as a prediction would do.
void advanceState(LSEENDInput& input, double by) {
    // The values are changed in place, so the provider meets them again through the tensors it
    // shares with the input.
    for (const auto* tensor : input.state().tensors()) {
        for (std::int64_t k = 0; k < (*tensor)->count(); ++k) (*tensor)->setValue(k, (*tensor)->value(k) + by);
    }
}

TEST(LSEENDFeatureProvider, rollbackRestoresTheExactNextInputAndState) {
    const auto m = lseend_test::testMetadata();
    const auto audio = testAudio(5.0);
    // The spans meet at 20000 and 20000 + 17000 = 37000. The control stream skips the trial span
    // altogether, so it shows what a perfect rollback must give.
    const std::span<const float> first = std::span<const float>(audio).first(20000);
    const std::span<const float> trial = std::span<const float>(audio).subspan(20000, 17000);
    const std::span<const float> after = std::span<const float>(audio).subspan(37000);

    // What the stream gives without the trial audio.
    LSEENDFeatureProvider control(m);
    control.enqueueAudio(first, std::nullopt, true);
    for (auto* input = control.emitNextChunk(); input; input = control.emitNextChunk()) advanceState(*input, 1);
    control.enqueueAudio(after, std::nullopt, true);
    const auto expected = drainInputs(control);

    LSEENDFeatureProvider provider(m);
    provider.enqueueAudio(first, std::nullopt, true);
    LSEENDInput* last = nullptr;
    for (auto* input = provider.emitNextChunk(); input; input = provider.emitNextChunk()) {
        advanceState(*input, 1);
        last = input;
    }
    ASSERT_NE(last, nullptr);
    auto snapshot = provider.takeSnapshot();
    const auto stateBefore = coreml::test::elements(*last->state().encRetKv());
    provider.enqueueAudio(trial, std::nullopt, true);
    for (auto* input = provider.emitNextChunk(); input; input = provider.emitNextChunk()) advanceState(*input, 10);
    // The input was emitted before the trial, yet its state has moved, since later inputs use the
    // same tensors. Without this check the comparison after the rollback could pass although
    // nothing had changed.
    ASSERT_NE(coreml::test::elements(*last->state().encRetKv()), stateBefore);

    provider.rollback(std::move(snapshot), false);
    EXPECT_EQ(coreml::test::elements(*last->state().encRetKv()), stateBefore);
    // The restored tensors are the ones the model now writes into.
    EXPECT_EQ(last->predictionOptions().outputBackings.at("enc_kv_new"), last->state().encRetKv());
    provider.enqueueAudio(after, std::nullopt, true);
    EXPECT_TRUE(drainInputs(provider) == expected);
}

TEST(LSEENDFeatureProvider, rollbackKeepingStateKeepsTheAdvancedState) {
    LSEENDFeatureProvider provider(lseend_test::testMetadata());
    auto snapshot = provider.takeSnapshot();
    provider.enqueueAudio(testAudio(1.2), std::nullopt, true);
    auto* input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    advanceState(*input, 3);
    // With true the queues return to the empty stream of the snapshot, but the tensors keep what
    // was added: 0 + 3 = 3.
    provider.rollback(std::move(snapshot), true);
    EXPECT_EQ(input->state().decRetScale()->value(0), 3.0);
    EXPECT_EQ(provider.emitNextChunk(), nullptr);  // the queues did go back
}

TEST(LSEENDFeatureProvider, resetMakesTheNextInputsThoseOfANewProvider) {
    const auto m = lseend_test::testMetadata();
    const auto audio = testAudio(2.5);
    LSEENDFeatureProvider fresh(m);
    fresh.enqueueAudio(audio, std::nullopt, true);
    const auto expected = drainInputs(fresh);

    LSEENDFeatureProvider provider(m);
    provider.enqueueAudio(testAudio(3.7), std::nullopt, true);
    // One input is taken from 3.7 s of audio, so chunks are still waiting when reset is called.
    // Had any of them, or the running mean, survived, the exact comparison at the end would fail.
    auto* input = provider.emitNextChunk();
    ASSERT_NE(input, nullptr);
    advanceState(*input, 2);
    provider.reset();
    EXPECT_EQ(input->state().encRetScale()->value(0), 0.0);
    provider.enqueueAudio(audio, std::nullopt, true);
    EXPECT_TRUE(drainInputs(provider) == expected);
}

TEST(LSEENDFeatureProvider, restoringFromASnapshotContinuesTheStream) {
    const auto m = lseend_test::testMetadata();
    const auto audio = testAudio(3.5);
    LSEENDFeatureProvider original(m);
    original.enqueueAudio(std::span<const float>(audio).first(25000), std::nullopt, true);
    // Taken with a full chunk still waiting, so the snapshot has to carry pending audio too. The
    // original goes on being used, and draining one provider must not disturb the other.
    auto snapshot = original.takeSnapshot();
    LSEENDFeatureProvider restored(m, std::move(snapshot));
    for (auto* provider : {&original, &restored}) provider->enqueueAudio(std::span<const float>(audio).subspan(25000), std::nullopt, true);
    EXPECT_TRUE(drainInputs(original) == drainInputs(restored));
}

}  // namespace
}  // namespace velora
