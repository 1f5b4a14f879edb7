/*
 * Checks the way from token ids to finished samples over scripted models whose inputs are
 * recorded. A synthesis pads the ids, runs the encoder, turns its log durations into frame counts,
 * picks a bucket from the total, spreads the prior with seeded noise over those frames, runs the
 * bucket model and then cuts, fades and clamps the audio. The fixture shares one scripted set and
 * one store with the synthesizer under test. Scripts take effect when a bundle is opened, so
 * changing the encoder's behaviour requires an unload followed by a load.
 */
#include "velora/tts/vantil/VantilSynthesizer.h"

#include "VantilScriptedModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/tts/vantil/VantilError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace vt = vantiltest;

// The whole message has to match, including the counts and positions inside it.
void expectSynthError(const std::function<void()>& action, VantilError::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()), text);
    }
}

class VantilSynthesizerTest : public ::testing::Test {
protected:
    // A loaded store over scripted models; the variant sets the channels.
    VantilSynthesizer makeSynthesizer(VantilVariant variant = VantilVariant::micro) {
        // Must come before the load below, because the encoder is built from the script as soon as
        // the store opens it.
        models_->encoder.channels = VantilConstants::interChannels(variant);
        // With all nine folders in place the store finds its models present and does not go to the
        // hub.
        vt::placeBundleFolders(folder_.path() / "vantil-v2-coreml" / VantilVariants::subdirectory(variant));
        // The opener points into the current *models_. A test that replaces models_ has to call
        // this method again so that store_ no longer uses the old set.
        store_ = std::make_shared<VantilModelStore>(variant, folder_.path(), coreml::MLComputeUnits::cpuOnly,
                                                    models_->opener());
        store_->loadIfNeeded();
        return VantilSynthesizer(store_, variant);
    }

    // logw values whose durations are exactly `frames` (each at least 1).
    static std::vector<double> logwFor(const std::vector<int>& frames) {
        std::vector<double> logw(vt::positions, 0.0);
        // Durations are rounded up, so the half keeps the result clear of a whole number: for 200
        // frames exp(log(199.5)) is 199.5, which becomes 200 even after small rounding errors. For
        // one frame 0.0 does the job, as exp(0) is 1.
        for (std::size_t i = 0; i < frames.size(); ++i) logw[i] = frames[i] <= 1 ? 0.0 : std::log(frames[i] - 0.5);
        return logw;
    }

    // Reads the last entry of bucketRuns, which is ordered by bucket size. It is the latest run
    // only while a test stays in one bucket or moves to larger ones; without runs the result is
    // empty.
    std::vector<double> lastInput(const std::string& name) const {
        const auto runs = models_->bucketRuns();
        return runs.empty() ? std::vector<double>{} : runs.back().inputs.at(name).values;
    }

    coreml::testing::TemporaryFolder folder_;
    std::unique_ptr<vt::ScriptedModelSet> models_ = std::make_unique<vt::ScriptedModelSet>();
    // Declared after models_ and folder_ and therefore destroyed before them, since its opener
    // points into the scripted set.
    std::shared_ptr<VantilModelStore> store_;
};

TEST_F(VantilSynthesizerTest, FiveIdsGiveFiveFramesOfSeededPriorAndFadedAudio) {
    auto synthesizer = makeSynthesizer();
    // With the default script each id lasts one frame, so five ids need 5 frames and the 256
    // bucket.
    const auto samples = synthesizer.synthesize({0, 50, 0, 83, 0}, 1.0f, 1.0f, 1);

    const auto encoderRuns = models_->encoderModel()->recordedPredictions();
    ASSERT_EQ(encoderRuns.size(), 1u);
    const auto& tokens = encoderRuns[0].inputs.at("tokens");
    EXPECT_EQ(tokens.dataType, coreml::MLMultiArrayDataType::int32);
    EXPECT_EQ(tokens.shape, (std::vector<std::int64_t>{1, 512}));
    // Padding is the value 0, which is also a real id here. Only x_mask, with ones at the first
    // five positions, tells the two apart.
    std::vector<double> expectedTokens(512, 0.0);
    expectedTokens[1] = 50;
    expectedTokens[3] = 83;
    EXPECT_EQ(tokens.values, expectedTokens);
    std::vector<double> expectedMask(512, 0.0);
    std::fill_n(expectedMask.begin(), 5, 1.0);
    EXPECT_EQ(encoderRuns[0].inputs.at("x_mask").values, expectedMask);
    EXPECT_EQ(encoderRuns[0].inputs.at("x_mask").shape, (std::vector<std::int64_t>{1, 1, 512}));

    EXPECT_EQ(models_->opens(), (std::vector<std::string>{"encoder.mlmodelc", "synthesizer_f256.mlmodelc"}));
    const auto runs = models_->bucketRuns();
    ASSERT_EQ(runs.size(), 1u);
    const auto& latent = runs[0].inputs.at("z_p");
    EXPECT_EQ(latent.shape, (std::vector<std::int64_t>{1, 192, 256}));
    // Mean and logStd are 0 and the noise scale is 1, so the latent is the bare noise and pins
    // down the generator for seed 1. Index 256 is the first frame of the second channel, since
    // values are laid out channel by channel.
    EXPECT_NEAR(latent.values[0], -0.0282498, 1e-6);
    EXPECT_NEAR(latent.values[256], -1.0656177, 1e-6);
    for (std::size_t c = 0; c < 192; ++c) {
        // Frames past the fifth must stay exactly 0 in each channel, without noise, while the
        // fifth itself must be filled.
        for (std::size_t t = 5; t < 256; ++t) ASSERT_EQ(latent.values[c * 256 + t], 0.0) << c << " " << t;
        EXPECT_NE(latent.values[c * 256 + 4], 0.0) << c;
    }
    std::vector<double> frameMask(256, 0.0);
    std::fill_n(frameMask.begin(), 5, 1.0);
    EXPECT_EQ(runs[0].inputs.at("y_mask").values, frameMask);

    // 5 frames of 256 samples each, out of the 65536 that the scripted bucket returns.
    ASSERT_EQ(samples.size(), 1280u);
    EXPECT_EQ(samples[0], 0.0f);
    // The fade covers 120 samples with gain i/120, applied to the scripted value 0.5. Sample 0 is
    // thus silent, sample 640 is untouched, and the last one is silent again.
    EXPECT_FLOAT_EQ(samples[1], 0.5f / 120.0f);
    EXPECT_FLOAT_EQ(samples[119], 0.5f * 119.0f / 120.0f);
    EXPECT_EQ(samples[640], 0.5f);
    EXPECT_EQ(samples[1279], 0.0f);
}

TEST_F(VantilSynthesizerTest, FrameCountPicksTheSmallestBucket) {
    struct VantilBucketCase {
        std::vector<int> frames;
        std::string bundle;
    };
    // Sums lie at the bucket limits: 200 + 56 = 256 still fits, 200 + 57 = 257 needs 384, and 1000
    // + 25 = 1025 needs 2048. Keep the buckets in ascending order, because lastInput returns the
    // run of the largest one.
    const std::vector<VantilBucketCase> cases = {
        {{1}, "synthesizer_f256.mlmodelc"},
        {{200, 56}, "synthesizer_f256.mlmodelc"},
        {{200, 57}, "synthesizer_f384.mlmodelc"},
        {{1000, 24}, "synthesizer_f1024.mlmodelc"},
        {{1000, 25}, "synthesizer_f2048.mlmodelc"},
        {{2000, 48}, "synthesizer_f2048.mlmodelc"},
    };
    auto synthesizer = makeSynthesizer();
    for (const auto& entry : cases) {
        models_->encoder.logw = logwFor(entry.frames);
        // loadIfNeeded does nothing on a loaded store, so the unload is what brings the new logw
        // in. It also drops the bucket models, so the bundle is opened anew and opens().back()
        // names it even when two cases share a bucket.
        store_->unload();
        store_->loadIfNeeded();
        int total = 0;
        for (int f : entry.frames) total += f;
        const auto samples = synthesizer.synthesize(std::vector<std::int32_t>(entry.frames.size(), 43), 0.5f, 1.0f, 3);
        EXPECT_EQ(models_->opens().back(), entry.bundle) << total;
        EXPECT_EQ(samples.size(), static_cast<std::size_t>(total) * 256u);
        const auto mask = lastInput("y_mask");
        EXPECT_EQ(std::count(mask.begin(), mask.end(), 1.0), total);
    }
    // 2000 + 49 = 2049, one frame more than the largest bucket holds.
    models_->encoder.logw = logwFor({2000, 49});
    store_->unload();
    store_->loadIfNeeded();
    expectSynthError([&] { synthesizer.synthesize({43, 43}, 0.5f, 1.0f, 3); }, VantilError::Kind::durationOverflow,
                     "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
}

TEST_F(VantilSynthesizerTest, RejectsTokenCountsAndUnusableDurations) {
    auto synthesizer = makeSynthesizer();
    const std::string prefix = "Vantil input processing failed: ";
    expectSynthError([&] { synthesizer.synthesize({}, 1.0f, 1.0f, 1); }, VantilError::Kind::inputProcessingFailed,
                     prefix + "token count 0 out of range (1...512)");
    expectSynthError([&] { synthesizer.synthesize(std::vector<std::int32_t>(513, 43), 1.0f, 1.0f, 1); },
                     VantilError::Kind::inputProcessingFailed, prefix + "token count 513 out of range (1...512)");
    // The upper limit itself is accepted: 512 ids at one frame each go to the 512 bucket and fill
    // it completely.
    EXPECT_EQ(synthesizer.synthesize(std::vector<std::int32_t>(512, 43), 1.0f, 1.0f, 1).size(), 512u * 256u);
    // The third argument divides the duration. -1 turns 1 into -1, which counts as 0 frames and
    // leaves nothing to speak; 0 gives an infinite duration and NaN stays NaN, so both are
    // reported as not finite.
    expectSynthError([&] { synthesizer.synthesize({43}, 1.0f, -1.0f, 1); }, VantilError::Kind::inputProcessingFailed,
                     prefix + "predicted zero total duration");
    expectSynthError([&] { synthesizer.synthesize({43}, 1.0f, 0.0f, 1); }, VantilError::Kind::inputProcessingFailed,
                     prefix + "predicted duration at position 0 is not a finite number");
    expectSynthError([&] { synthesizer.synthesize({43}, 1.0f, std::nanf(""), 1); },
                     VantilError::Kind::inputProcessingFailed,
                     prefix + "predicted duration at position 0 is not a finite number");
    // No bucket model was asked for on the way.
    EXPECT_EQ(models_->bucketRuns().size(), 1u);

    // 2.5 rounds up to 3, and even the tiny exp(-30) rounds up to a whole frame, so a token does
    // not vanish at a positive speed.
    EXPECT_EQ(VantilSynthesizer::durations({std::log(2.5f), -30.0f, 0.0f}, 3, 1.0f), (std::vector<std::int32_t>{3, 1, 1}));
    // At speed 2 the duration 1 / 2 = 0.5 rounds up to 1 again.
    EXPECT_EQ(VantilSynthesizer::durations({0.0f, 0.0f}, 2, 2.0f), (std::vector<std::int32_t>{1, 1}));
    // 1 / -0.5 = -2 is held at 0 and not returned as a negative count.
    EXPECT_EQ(VantilSynthesizer::durations({0.0f}, 1, -0.5f), (std::vector<std::int32_t>{0}));
    // exp(30) is about 1.07e13, finite but far beyond a 32-bit integer, so it must be caught
    // before the conversion. The position in the message counts from 0.
    expectSynthError([] { VantilSynthesizer::durations({0.0f, 30.0f}, 2, 1.0f); },
                     VantilError::Kind::inputProcessingFailed,
                     prefix + "predicted duration at position 1 does not fit an integer");
    expectSynthError([] { VantilSynthesizer::durations({std::numeric_limits<float>::infinity()}, 1, 1.0f); },
                     VantilError::Kind::inputProcessingFailed,
                     prefix + "predicted duration at position 0 is not a finite number");
}

TEST_F(VantilSynthesizerTest, SeedsAndNoiseScale) {
    auto synthesizer = makeSynthesizer(VantilVariant::nano);
    const std::vector<std::int32_t> ids = {0, 43, 0, 44, 0};
    // Each call stays in the 256 bucket of the same store, so lastInput really returns the run
    // just made.
    auto latentOf = [&](float noiseScale, std::uint64_t seed) {
        synthesizer.synthesize(ids, noiseScale, 1.0f, seed);
        return lastInput("z_p");
    };
    const auto zero = latentOf(0.667f, 0);
    // Seed 0 and this constant lead to the same noise, whereas seed 1 must lead to another.
    // Repeating seed 0 also shows that no generator state carries over between calls.
    EXPECT_EQ(zero, latentOf(0.667f, 0x9E3779B97F4A7C15ULL));
    EXPECT_EQ(zero, latentOf(0.667f, 0));
    EXPECT_NE(zero, latentOf(0.667f, 1));
    EXPECT_EQ(zero.size(), 128u * 256u);
    EXPECT_EQ(models_->bucketRuns().back().inputs.at("z_p").shape, (std::vector<std::int64_t>{1, 128, 256}));
    // At noise scale 0 the random term drops out and the seed can no longer matter.
    EXPECT_EQ(latentOf(0.0f, 5), latentOf(0.0f, 6));

    // The prior scales the noise: mean + scale × e × exp(logStd).
    const std::vector<float> mean(128 * 512, 0.25f);
    const std::vector<float> logStd(128 * 512, std::log(2.0f));
    // Mean 0, logStd 0 and scale 1 expose the plain noise e of seed 9. The second call uses the
    // same seed and durations, so each value must be 0.25 + 0.5 × e × 2.
    const auto unit = VantilSynthesizer::expandPrior(std::vector<float>(128 * 512, 0.0f),
                                                     std::vector<float>(128 * 512, 0.0f), {2, 0, 1}, 128, 256, 1.0f, 9);
    const auto scaled = VantilSynthesizer::expandPrior(mean, logStd, {2, 0, 1}, 128, 256, 0.5f, 9);
    for (std::size_t c = 0; c < 128; ++c) {
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_NEAR(scaled[c * 256 + t], 0.25f + 0.5f * unit[c * 256 + t] * 2.0f, 1e-5f);
        }
        // Durations {2, 0, 1} fill frames 0 to 2: two from the first position, none from the
        // second and one from the third. Frame 3 is already padding and holds no mean either.
        EXPECT_EQ(scaled[c * 256 + 3], 0.0f);
    }
}

TEST_F(VantilSynthesizerTest, OutputIsCutFadedAndClamped) {
    auto synthesizer = makeSynthesizer();
    // A bucket giving the whole bucket's samples: cut to the 5 frames used.
    models_->bucket.samples = 256 * 256;
    // No reload is needed for the changed bucket script, because the bucket is opened for the
    // first time by this call.
    EXPECT_EQ(synthesizer.synthesize({0, 43, 0, 44, 0}, 0.0f, 1.0f, 1).size(), 1280u);

    // A short output: 100 samples, faded over 50 at each end.
    store_->unload();
    store_->loadIfNeeded();
    // Setting this after the load is early enough, since loading opens the encoder alone. The
    // unload above was needed to let go of the bucket model built from the earlier script.
    models_->bucket.samples = 100;
    models_->bucket.value = 1.0;
    // Three frames would allow 768 samples, but the model delivers 100 and the result stays at 100
    // without padding.
    const auto shortAudio = synthesizer.synthesize({0, 43, 0}, 0.0f, 1.0f, 1);
    ASSERT_EQ(shortAudio.size(), 100u);
    EXPECT_EQ(shortAudio[0], 0.0f);
    EXPECT_EQ(shortAudio[99], 0.0f);
    // Half of 100 samples gives a fade of 50, so sample 1 has gain 1/50 = 0.02. Sample 50 belongs
    // to the closing fade: (99 - 50) / 50 = 0.98.
    EXPECT_FLOAT_EQ(shortAudio[1], 0.02f);
    EXPECT_FLOAT_EQ(shortAudio[98], 0.02f);
    EXPECT_FLOAT_EQ(shortAudio[50], 0.98f);  // every sample lies in one of the two fades

    struct VantilFinishCase {
        std::vector<float> in;
        std::vector<float> out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Fading comes before clamping: in the five-sample case the fade is 2 long, so 3.0 × 0.5 = 1.5
    // is then limited to 1.0, while clamping first would give 0.5. NaN becomes 0, and -inf ends at
    // -1. A single sample has a fade of length 0 and is merely clamped.
    const std::vector<VantilFinishCase> cases = {
        {{}, {}},
        {{0.7f}, {0.7f}},
        {{2.0f}, {1.0f}},
        {{0.8f, 0.8f}, {0.0f, 0.0f}},
        {{1.0f, 3.0f, -3.0f, nan, 1.0f}, {0.0f, 1.0f, -1.0f, 0.0f, 0.0f}},
        {{1.0f, 1.0f, 1.0f, 1.0f, nan, -inf, 1.0f, 1.0f}, {0.0f, 0.25f, 0.5f, 0.75f, 0.0f, -1.0f, 0.25f, 0.0f}},
    };
    for (const auto& entry : cases) {
        auto samples = entry.in;
        VantilSynthesizer::finishAudio(samples);
        // Exact comparison works because the gains used are quarters and halves, and no NaN may be
        // left in the result.
        EXPECT_EQ(samples, entry.out);
    }
    // From 240 samples on, the fade is 120 samples long.
    std::vector<float> ramp(240, 1.0f);
    VantilSynthesizer::finishAudio(ramp);
    EXPECT_FLOAT_EQ(ramp[60], 0.5f);
    EXPECT_FLOAT_EQ(ramp[239 - 60], 0.5f);
    std::vector<float> longer(300, 1.0f);
    // Half of 300 would be 150, but the fade stops growing at 120. Samples 120 to 179 therefore
    // keep full level, and 180 is 119 away from the end.
    VantilSynthesizer::finishAudio(longer);
    EXPECT_FLOAT_EQ(longer[119], 119.0f / 120.0f);
    EXPECT_EQ(longer[120], 1.0f);
    EXPECT_EQ(longer[179], 1.0f);
    EXPECT_FLOAT_EQ(longer[180], 119.0f / 120.0f);
}

TEST_F(VantilSynthesizerTest, EncoderOutputsOfEveryFloatTypeAndStride) {
    std::vector<std::vector<double>> latents;
    for (auto type : {coreml::MLMultiArrayDataType::float32, coreml::MLMultiArrayDataType::float16,
                      coreml::MLMultiArrayDataType::float64}) {
        // A fresh set for each type; makeSynthesizer below then replaces the store, whose opener
        // still points into the old set.
        models_ = std::make_unique<vt::ScriptedModelSet>();
        models_->encoder.dataType = type;
        models_->encoder.mean = 0.5;
        models_->encoder.logw = logwFor({2, 3});
        // The float64 round also checks strides, so its latent can equal the others only if the 2
        // and 3 frames were read from the right slots.
        models_->encoder.stridedLogw = type == coreml::MLMultiArrayDataType::float64;
        auto synthesizer = makeSynthesizer();
        // With noise scale 0 the latent is the mean alone, and 0.5 is exact in all three types,
        // which allows the comparisons below to be exact.
        EXPECT_EQ(synthesizer.synthesize({43, 44}, 0.0f, 1.0f, 1).size(), 5u * 256u);
        latents.push_back(lastInput("z_p"));
    }
    EXPECT_EQ(latents[0][0], 0.5);
    EXPECT_EQ(latents[0], latents[1]);
    EXPECT_EQ(latents[0], latents[2]);
}

TEST_F(VantilSynthesizerTest, BrokenEncoderOutputsAreRejected) {
    struct VantilBrokenCase {
        std::function<void(vt::EncoderScript&)> breakIt;
        std::string text;
    };
    const std::string prefix = "Vantil CoreML prediction failed: ";
    // The micro prior needs 192 × 512 = 98304 values. One value short gives 98303, and 128
    // channels give 65536; the size check names the output and both counts.
    const std::vector<VantilBrokenCase> cases = {
        {[](vt::EncoderScript& s) { s.withoutLogw = true; }, prefix + "missing output 'logw'"},
        {[](vt::EncoderScript& s) { s.meanType = coreml::MLMultiArrayDataType::int32; },
         prefix + "unsupported dtype for 'm_p'"},
        {[](vt::EncoderScript& s) { s.meanCount = 192 * 512 - 1; },
         prefix + "output 'm_p' holds 98303 values, expected at least 98304"},
        // A nano-sized prior given to the micro pipeline.
        {[](vt::EncoderScript& s) { s.channels = 128; }, prefix + "output 'm_p' holds 65536 values, expected at least 98304"},
    };
    for (const auto& entry : cases) {
        models_ = std::make_unique<vt::ScriptedModelSet>();
        auto synthesizer = makeSynthesizer();
        // Has to follow makeSynthesizer, which sets the channels itself and would undo the last
        // case. The reload afterwards opens an encoder built from the broken script.
        entry.breakIt(models_->encoder);
        store_->unload();
        store_->loadIfNeeded();
        expectSynthError([&] { synthesizer.synthesize({43}, 1.0f, 1.0f, 1); }, VantilError::Kind::predictionFailed,
                         entry.text);
    }
}

TEST_F(VantilSynthesizerTest, ModelFailuresAndAnUnloadedStore) {
    auto synthesizer = makeSynthesizer();
    // The synthesizer shares the store and does not keep models of its own, so unloading the store
    // disables it and loading again brings it back.
    store_->unload();
    expectSynthError([&] { synthesizer.synthesize({43}, 1.0f, 1.0f, 1); }, VantilError::Kind::notInitialized,
                     "Vantil backend is not initialized; call initialize() first.");
    store_->loadIfNeeded();
    // Inputs the model does not take: the model's own complaint, wrapped.
    try {
        // The encoder's 192 × 512 values are more than the 128 × 512 expected here, so the size
        // check passes. The mismatch comes to light at the bucket model, whose z_p is described
        // with 192 channels.
        VantilSynthesizer nano(store_, VantilVariant::nano);  // 128 channels into a 192-channel model
        nano.synthesize({43}, 1.0f, 1.0f, 1);
        ADD_FAILURE() << "no error";
    } catch (const VantilError& error) {
        EXPECT_EQ(error.kind(), VantilError::Kind::predictionFailed);
        // Just the prefix is compared, because the rest of the message is the model's wording.
        EXPECT_EQ(std::string(error.what()).rfind("Vantil CoreML prediction failed: ", 0), 0u) << error.what();
    }
}

}  // namespace
}  // namespace velora
