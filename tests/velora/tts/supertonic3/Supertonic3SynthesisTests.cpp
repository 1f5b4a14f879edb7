/*
 * Tests the path from text to samples at three levels: the latent sampler alone, the synthesizer
 * over a loaded model store, and the manager that splits text into chunks and joins the results. A
 * fixture writes a model repository into a temporary folder and hands the store an opener from a
 * scripted engine. Tests change that engine's fields to set predicted durations or broken outputs,
 * then read back the inputs each model recorded. Noise comes from a fixed source, so expected
 * latents can be worked out by hand. The store must be loaded, or the manager initialized, before
 * synthesis; both orders are tested, as are unload and cleanup.
 */
#include "Supertonic3EngineFixtures.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3LatentSampler.h"
#include "velora/tts/supertonic3/Supertonic3Manager.h"
#include "velora/tts/supertonic3/Supertonic3Synthesizer.h"
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLComputeUnits;

constexpr float synthesisNoiseValue = 1.1774100f;  // sqrt(-2 ln 0.5) cos(0)

// Draws 0.5, 0.0, 0.5, 0.0, ...: every Gaussian value is sqrt(-2 ln 0.5).
Supertonic3LatentSampler::UniformSource synthesisAlternatingSource() {
    // The flag sits behind a shared pointer so that copies of the returned function continue one
    // sequence. The order matters: 0.5 must land on the radius draw and 0.0 on the angle draw. One
    // extra draw would swap them and change the expected value.
    auto flip = std::make_shared<bool>(false);
    return [flip] {
        *flip = !*flip;
        return *flip ? 0.5f : 0.0f;
    };
}

// Runs the action and compares the kind and the whole message, so a change of wording fails the
// test too. An exception of another type is not caught here and reaches the test framework.
void expectSynthesisError(const std::function<void()>& action, Supertonic3Error::Kind kind, const std::string& text) {
    try {
        action();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), kind) << error.what();
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST(Supertonic3LatentSampler, NoiseMaskAndDimsFollowTheDurations) {
    // One latent frame spans 512 × 6 = 3072 samples, and counts round up. 2.0 s is 88200 samples,
    // 28.7 frames, so 29; 1.0 s is 44100 samples, 14.4 frames, so 15. The batch takes the longer
    // length, 29, and channels are 24 × 6 = 144.
    const auto sample = Supertonic3LatentSampler::sampleNoisyLatent({2.0f, 1.0f}, 44100, 512, 6, 24,
                                                                    synthesisAlternatingSource());
    ASSERT_EQ(sample.bsz, 2);
    ASSERT_EQ(sample.channels, 144);
    ASSERT_EQ(sample.length, 29);
    ASSERT_EQ(sample.noisyLatent.size(), 2u * 144u * 29u);
    ASSERT_EQ(sample.latentMask.size(), 2u * 29u);
    for (std::int64_t frame = 0; frame < 29; ++frame) {
        EXPECT_EQ(sample.latentMask[static_cast<std::size_t>(frame)], 1.0f);
        // The second item's mask row starts at offset 29. Its 15 own frames are ones and the 14
        // frames of padding are zeros.
        EXPECT_EQ(sample.latentMask[static_cast<std::size_t>(29 + frame)], frame < 15 ? 1.0f : 0.0f) << frame;
    }
    for (std::int64_t item = 0; item < 2; ++item) {
        for (std::int64_t channel = 0; channel < 144; ++channel) {
            for (std::int64_t frame = 0; frame < 29; ++frame) {
                // The layout is item, then channel, then frame. Item 1, channel 2, frame 3 is at
                // (144 + 2) × 29 + 3 = 4237.
                const float value = sample.noisyLatent[static_cast<std::size_t>((item * 144 + channel) * 29 + frame)];
                // Noise is multiplied out wherever the mask is zero, so the shorter item must hold
                // exact zeros from frame 15 on.
                const bool inside = item == 0 || frame < 15;
                ASSERT_FLOAT_EQ(value, inside ? synthesisNoiseValue : 0.0f) << item << "/" << channel << "/" << frame;
            }
        }
    }
    // u1 at or below 1e-4 is raised to it, so no value is infinite.
    const auto floor = Supertonic3LatentSampler::sampleNoisyLatent({0.01f}, 44100, 512, 6, 1, [] { return 0.0f; });
    // With both draws at zero the cosine is 1, which leaves the radius for 1e-4, about 4.29.
    EXPECT_FLOAT_EQ(floor.noisyLatent.front(), std::sqrt(-2.0f * std::log(1e-4f)));

    // Lengths are clamped to the row width: 0 and -1 give empty rows, 2 gives 1, 1, 0, and 9 fills
    // all three places.
    EXPECT_EQ(Supertonic3LatentSampler::mask({0, 2, 9, -1}, 3),
              (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0}));
    // A NaN duration, or one too large for a frame count, must be refused before it sizes a
    // buffer. The sampler reports this as std::invalid_argument; through infer the same durations
    // surface as a Supertonic3Error.
    EXPECT_THROW(Supertonic3LatentSampler::sampleNoisyLatent({std::nanf("")}, 44100, 512, 6, 24), std::invalid_argument);
    EXPECT_THROW(Supertonic3LatentSampler::sampleNoisyLatent({1e30f}, 44100, 512, 6, 24), std::invalid_argument);
}

TEST(Supertonic3LatentSampler, TheSystemSourceStaysInTheUnitInterval) {
    // The upper bound is exclusive. A thousand draws are a sample of the range, not a proof of it.
    const auto source = Supertonic3LatentSampler::systemUniformSource();
    for (int i = 0; i < 1000; ++i) {
        const float value = source();
        ASSERT_GE(value, 0.0f);
        ASSERT_LT(value, 1.0f);
    }
}

class Supertonic3SynthesisTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so temp_ already has its directory when repo()
    // is asked for.
    Supertonic3SynthesisTest() { supertonic3_engine::writeRepository(repo()); }

    fs::path base() const { return temp_.path() / "models"; }
    fs::path repo() const { return base() / "supertonic-3"; }

    // Returns a store that is already loaded and opens its models through engine_, so predictions
    // made with it can be read back with recorded(). The option decides which vector estimator
    // file is used.
    std::shared_ptr<Supertonic3ModelStore> loadedStore(
        Supertonic3VectorEstimator option = Supertonic3VectorEstimator::defaultEstimator()) {
        auto store = std::make_shared<Supertonic3ModelStore>(base(), MLComputeUnits::all, option, engine_.opener());
        store->loadIfNeeded();
        return store;
    }
    // Each call builds a new noise source that starts at 0.5, so runs within one test don't
    // disturb each other's noise. The store is shared and its recordings add up across
    // synthesizers. The default indexer covers code points below 0x3400, which includes the ASCII
    // texts used here.
    Supertonic3Synthesizer synthesizer(std::shared_ptr<Supertonic3ModelStore> store,
                                       std::vector<std::int64_t> indexer = supertonic3_fixtures::shiftedIndexer(0x3400)) {
        return Supertonic3Synthesizer(std::move(store), Supertonic3UnicodeProcessor(std::move(indexer)),
                                      synthesisAlternatingSource());
    }
    Supertonic3VoiceStyle style() const { return Supertonic3VoiceStyle::load(repo() / "voice_styles/M1.json"); }
    std::vector<coreml::test::RecordedPrediction> recorded(const std::string& file) const {
        // A file with no model in the engine yields an empty list, so callers can count
        // predictions without first checking that it was opened.
        const auto model = engine_.model(file);
        return model ? model->recordedPredictions() : std::vector<coreml::test::RecordedPrediction>{};
    }

    // Declaration order matters: sink_ must exist before scope_ is built from it. Destruction runs
    // in reverse, so the log scope ends first and the folder is removed last.
    supertonic3_fixtures::TemporaryFolder temp_;
    supertonic3_engine::ScriptedEngine engine_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(Supertonic3SynthesisTest, OneChunkRunsEveryStageOnTheBucketAndCropsBack) {
    const auto result = synthesizer(loadedStore()).infer("Hello there", "en", style(), 8, 1.0f);
    EXPECT_EQ(result.samples.size(), 88200u);
    // Sample k of the scripted waveform is k / 1e6. The 29 frames span 89088 samples while 2.0 s
    // needs 88200, so this last value shows that the surplus was cut from the end.
    EXPECT_FLOAT_EQ(result.samples.back(), 88199.0f / 1e6f);
    EXPECT_FLOAT_EQ(result.duration, 2.0f);

    const std::string bucket = "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc";
    const auto opens = engine_.opens();
    ASSERT_FALSE(opens.empty());
    // The 29 frames are padded to the 128-frame bucket model, which is the last one opened. It
    // runs on cpuAndNeuralEngine even though the store was created with all units.
    EXPECT_EQ(opens.back().file, bucket);
    EXPECT_EQ(opens.back().units, MLComputeUnits::cpuAndNeuralEngine);

    const auto steps = recorded(bucket);
    ASSERT_EQ(steps.size(), 8u);
    for (std::size_t step = 0; step < steps.size(); ++step) {
        const auto& inputs = steps[step].inputs;
        EXPECT_EQ(inputs.at("current_step").values, (std::vector<double>{static_cast<double>(step)}));
        EXPECT_EQ(inputs.at("total_step").values, (std::vector<double>{8.0}));
        const auto& latent = inputs.at("noisy_latent");
        ASSERT_EQ(latent.shape, (std::vector<std::int64_t>{1, 144, 128}));
        // A stride of 47 checks channels 0, 47, 94 and 141, which reaches both ends of the tensor
        // without comparing all 144.
        for (std::int64_t channel = 0; channel < 144; channel += 47) {
            for (std::int64_t frame = 0; frame < 128; ++frame) {
                const double value = latent.values[static_cast<std::size_t>(channel * 128 + frame)];
                // Noise up to frame 29, zeros after; the scripted estimator adds 1 per step everywhere.
                const double expected = (frame < 29 ? synthesisNoiseValue : 0.0) + static_cast<double>(step);
                ASSERT_NEAR(value, expected, 1e-5)
                    << step << "/" << channel << "/" << frame;
            }
        }
    }
    const auto& mask = steps.front().inputs.at("latent_mask");
    EXPECT_EQ(mask.shape, (std::vector<std::int64_t>{1, 1, 128}));
    for (std::size_t frame = 0; frame < 128; ++frame) EXPECT_EQ(mask.values[frame], frame < 29 ? 1.0 : 0.0) << frame;

    const auto vocoder = recorded("Vocoder.mlmodelc");
    ASSERT_EQ(vocoder.size(), 1u);
    const auto& latent = vocoder.front().inputs.at("latent");
    EXPECT_EQ(latent.shape, (std::vector<std::int64_t>{1, 144, 29}));
    // Eight steps add 8 to the noise. A padded frame would read 8.0 without the noise, so this
    // also shows that the crop from 128 to 29 frames was made in each channel.
    for (const double value : latent.values) ASSERT_NEAR(value, synthesisNoiseValue + 8.0, 1e-5);
}

TEST_F(Supertonic3SynthesisTest, DurationsSpeedStepsAndOutputLengths) {
    auto store = loadedStore(Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
    const std::string estimator = "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc";

    // Speed 0 counts as 0.05: durations grow twentyfold.
    engine_.durations = {0.05};
    // The duration is divided by the speed: 0.05 s / 0.05 = 1.0 s, or 44100 samples. The negative
    // speed below meets the same floor.
    auto slow = synthesizer(store).infer("Hi", "en", style(), 2, 0.0f);
    EXPECT_FLOAT_EQ(slow.duration, 1.0f);
    EXPECT_EQ(slow.samples.size(), 44100u);
    EXPECT_FLOAT_EQ(synthesizer(store).infer("Hi", "en", style(), 2, -3.0f).duration, 1.0f);

    // A predicted zero becomes 0.05 s; with no steps the noise reaches the vocoder.
    engine_.durations = {0.0};
    // Recordings from the two runs above are still in the list, so the check compares counts
    // before and after instead of expecting zero.
    const auto before = recorded(estimator).size();
    auto none = synthesizer(store).infer("Hi", "en", style(), 0, 1.0f);
    EXPECT_FLOAT_EQ(none.duration, 0.05f);
    EXPECT_EQ(recorded(estimator).size(), before);
    const auto vocoder = recorded("Vocoder.mlmodelc");
    ASSERT_FALSE(vocoder.empty());
    // 0.05 s is 2205 samples, less than the 3072 of one frame, so the latent rounds up to a single
    // frame.
    EXPECT_EQ(vocoder.back().inputs.at("latent").shape, (std::vector<std::int64_t>{1, 144, 1}));
    for (const double value : vocoder.back().inputs.at("latent").values) ASSERT_NEAR(value, synthesisNoiseValue, 1e-5);

    // A vocoder output shorter than duration x rate comes back whole.
    engine_.durations = {2.0};
    engine_.wavSamples = 1000;
    EXPECT_EQ(synthesizer(store).infer("Hi", "en", style(), 1, 1.0f).samples.size(), 1000u);
}

TEST_F(Supertonic3SynthesisTest, IdsBeyondThirtyTwoBitsAreClamped) {
    auto indexer = supertonic3_fixtures::shiftedIndexer(0x3400);
    // 2^40 doesn't fit the int32 input and must saturate at 2147483647; plain truncation to the
    // low 32 bits would give 0. The -1 fits and must pass through unchanged.
    indexer['A'] = std::int64_t{1} << 40;
    indexer['B'] = -1;
    synthesizer(loadedStore(), indexer).infer("AB", "en", style(), 1, 1.0f);
    const auto calls = recorded("DurationPredictor.mlmodelc");
    ASSERT_EQ(calls.size(), 1u);
    const auto& ids = calls.front().inputs.at("text_ids");
    EXPECT_EQ(ids.dataType, coreml::MLMultiArrayDataType::int32);
    // "<en>" comes first: ids 4 and 5 are the two letters.
    EXPECT_EQ(ids.values[4], 2147483647.0);
    EXPECT_EQ(ids.values[5], -1.0);
}

TEST_F(Supertonic3SynthesisTest, BadOutputsInputsAndArgumentsFailWithTheirTexts) {
    auto store = loadedStore();
    const auto voice = style();

    // Each fault is set on the shared engine and cleared again before the next case, so that an
    // error can be traced to one cause.
    engine_.durationOutputMissing = true;
    expectSynthesisError([&] { synthesizer(store).infer("Hi", "en", voice, 8, 1.0f); },
                         Supertonic3Error::Kind::inferenceFailed,
                         "Supertonic3 duration_predictor inference failed: missing 'duration' output");
    engine_.durationOutputMissing = false;

    // One short of 1 × 144 × 128 = 18432, so even a single missing element must be refused.
    engine_.estimatorOutputCount = 18431;
    expectSynthesisError([&] { synthesizer(store).infer("Hi", "en", voice, 8, 1.0f); },
                         Supertonic3Error::Kind::invalidTensorShape,
                         "Supertonic3 vector_estimator tensor shape mismatch: expected [1, 144, 128], got count=18431");
    engine_.estimatorOutputCount.reset();

    auto shortStyle = voice;
    // Leaves 12799 of the 50 × 256 = 12800 values. The expected text carries the inner makeFloat32
    // message in parentheses after the outer one.
    shortStyle.ttlValues.pop_back();
    expectSynthesisError([&] { synthesizer(store).infer("Hi", "en", shortStyle, 8, 1.0f); },
                         Supertonic3Error::Kind::invalidTensorShape,
                         "Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=12799 "
                         "(Supertonic3 makeFloat32 tensor shape mismatch: expected 12800 (shape [1, 50, 256]), got "
                         "12799)");

    // These values can't become a frame count. The error must name duration_predictor, the stage
    // that produced them, and not the sampler that refuses them.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e30}) {
        engine_.durations = {bad};
        try {
            synthesizer(store).infer("Hi", "en", voice, 8, 1.0f);
            ADD_FAILURE() << bad;
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.kind(), Supertonic3Error::Kind::inferenceFailed) << bad;
            EXPECT_EQ(error.subject(), "duration_predictor") << error.what();
        }
    }
    // A good duration is restored first, so the throw below can come only from the negative step
    // count.
    engine_.durations = {2.0};
    const auto predictions = recorded("TextEncoder.mlmodelc").size();
    EXPECT_THROW(synthesizer(store).infer("Hi", "en", voice, -1, 1.0f), Supertonic3Error);
    EXPECT_EQ(recorded("TextEncoder.mlmodelc").size(), predictions) << "rejected before any model runs";

    // The synthesizer holds the same store, so unloading it here must make the next run fail as if
    // it had never been loaded.
    store->unload();
    expectSynthesisError([&] { synthesizer(store).infer("Hi", "en", voice, 8, 1.0f); },
                         Supertonic3Error::Kind::notInitialized, Supertonic3Error::notInitialized().what());
}

TEST(Supertonic3Synthesizer, ReshapeKeepsAFittingFloatArray) {
    const auto fitting = coreml::test::makeArray({1, 2, 3}, {1, 2, 3, 4, 5, 6});
    // The comparison is between pointers: an array that already has the right shape and type is
    // handed back without a copy.
    EXPECT_EQ(Supertonic3Synthesizer::reshape(fitting, {1, 2, 3}), fitting);

    const auto flat = Supertonic3Synthesizer::reshape(fitting, {6});
    EXPECT_NE(flat, fitting);
    EXPECT_EQ(flat->shape(), (std::vector<std::int64_t>{6}));
    const auto half = coreml::test::makeArray({1, 2, 3}, {1, 2, 3, 4, 5, 6}, coreml::MLMultiArrayDataType::float16);
    // The shape fits but the type doesn't, so a new float32 array with the same values is
    // expected.
    const auto widened = Supertonic3Synthesizer::reshape(half, {1, 2, 3});
    EXPECT_EQ(widened->dataType(), coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(coreml::test::elements(*widened), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

// Adds the manager on top of the same repository and scripted engine. The duration predictor runs
// once per chunk, so its call count tells how many chunks were spoken.
class Supertonic3ManagerTest : public Supertonic3SynthesisTest {
protected:
    Supertonic3Manager manager() {
        return Supertonic3Manager(base(), MLComputeUnits::all, Supertonic3VectorEstimator::defaultEstimator(),
                                  engine_.opener());
    }
    std::size_t durationCalls() const { return recorded("DurationPredictor.mlmodelc").size(); }
};

// Three sentences of exactly 60 characters each.
const std::string managerThreeSentences =
    "The first sentence here is written to be sixty letters long. "
    "The next sentence here is written to be sixty letters long!! "
    "The last sentence here is written to be sixty letters long??";

TEST_F(Supertonic3ManagerTest, ChunksAreSpokenInOrderWithSilencesBetween) {
    // Guards the premise of the test: two sentences and the space between them take 121
    // characters, over the limit of 70, so each sentence becomes its own chunk.
    ASSERT_EQ(Supertonic3TextChunker::chunk(managerThreeSentences, 70).size(), 3u);
    auto speaker = manager();
    EXPECT_FALSE(speaker.isAvailable());
    speaker.initialize();
    EXPECT_TRUE(speaker.isAvailable());
    EXPECT_TRUE(sink_->contains("Supertonic-3 ready (compute units: all)"));

    const auto result = speaker.synthesize(managerThreeSentences, "en", style(), 2, 1.0f, 0.05f);
    // Three chunks of 2.0 s and two gaps of 0.05 s × 44100 = 2205 samples. The duration counts the
    // gaps as well: 6.0 + 0.1 = 6.1 s.
    ASSERT_EQ(result.samples.size(), 3u * 88200u + 2u * 2205u);
    EXPECT_NEAR(result.duration, 6.1f, 1e-5f);
    for (std::size_t chunk = 0; chunk < 3; ++chunk) {
        const std::size_t start = chunk * (88200 + 2205);
        // Sample 0 of a chunk is 0.0 and looks like silence, so the check uses sample 1 to show
        // that the chunk starts exactly here.
        EXPECT_FLOAT_EQ(result.samples[start + 1], 1.0f / 1e6f) << chunk;
        EXPECT_FLOAT_EQ(result.samples[start + 88199], 88199.0f / 1e6f) << chunk;
        if (chunk < 2) {
            for (std::size_t k = 0; k < 2205; ++k) ASSERT_EQ(result.samples[start + 88200 + k], 0.0f) << chunk;
        }
    }
    const auto direct = speaker.synthesize(managerThreeSentences, "en", style(), 1, 1.0f, 0.0f);
    EXPECT_EQ(direct.samples.size(), 3u * 88200u);
    EXPECT_NEAR(direct.duration, 6.0f, 1e-5f);

    // Silence goes only between chunks, so a single chunk gets none, even with a nonzero setting.
    const auto single = speaker.synthesize("Just one.", "en", style(), 1, 1.0f, 0.05f);
    EXPECT_EQ(single.samples.size(), 88200u);
    EXPECT_FLOAT_EQ(single.duration, 2.0f);
}

TEST_F(Supertonic3ManagerTest, ChunkLengthFollowsTheLanguageCode) {
    // 65 characters: one chunk at 70, two at 57.
    const std::string text = "Mia and Ola walked down to the river bank and sat by the water!!!";
    ASSERT_EQ(Supertonic3TextChunker::chunk(text, 70).size(), 1u);
    ASSERT_EQ(Supertonic3TextChunker::chunk(text, 57).size(), 2u);
    auto speaker = manager();
    speaker.initialize();
    const std::vector<std::pair<std::string, std::size_t>> rows = {{"ko", 2}, {"ja", 2}, {"en", 1}, {"fr", 1}};
    for (const auto& [language, chunks] : rows) {
        const auto before = durationCalls();
        speaker.synthesize(text, language, style(), 1, 1.0f, 0.0f);
        // The difference is used because calls from earlier languages stay recorded.
        EXPECT_EQ(durationCalls() - before, chunks) << language;
    }
    // "KO" is not a CJK code (cut at 70); the processor then rejects it before any model runs.
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("KO"), 70);
    const auto before = durationCalls();
    try {
        speaker.synthesize(text, "KO", style(), 1, 1.0f, 0.0f);
        ADD_FAILURE() << "no error";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unsupportedLanguage) << error.what();
    }
    EXPECT_EQ(durationCalls(), before);
}

TEST_F(Supertonic3ManagerTest, LifecycleAndBadArguments) {
    auto speaker = manager();
    expectSynthesisError([&] { speaker.synthesize("Hello.", "en", style()); }, Supertonic3Error::Kind::notInitialized,
                         "Supertonic3 manager has not been initialized. Call initialize() first.");

    // A failed initialize leaves nothing behind and can be retried.
    fs::remove(repo() / "unicode_indexer.json");
    // The third entry is a string, so the file parses as JSON but can't be read as a list of
    // integers.
    supertonic3_fixtures::writeText(repo() / "unicode_indexer.json", "[1, 2, \"x\"]");
    try {
        speaker.initialize();
        ADD_FAILURE() << "no error";
    } catch (const Supertonic3Error& error) {
        EXPECT_EQ(error.kind(), Supertonic3Error::Kind::unicodeIndexerLoadFailed);
        // Tests for a prefix, since the rest of the message holds details of the failure that the
        // test leaves open.
        EXPECT_EQ(std::string(error.what()).rfind("Supertonic3 unicode_indexer.json load failed: ", 0), 0u);
    }
    EXPECT_FALSE(speaker.isAvailable());
    supertonic3_fixtures::writeUnicodeIndexer(repo(), supertonic3_fixtures::shiftedIndexer(0x3400));
    speaker.initialize();
    EXPECT_TRUE(speaker.isAvailable());

    // Forgets the opens of the first initialize, so any entry found afterwards must come from the
    // second.
    engine_.clearOpens();
    speaker.initialize();
    EXPECT_TRUE(engine_.opens().empty()) << "a second initialize loads nothing";

    expectSynthesisError([&] { speaker.synthesize(" \n\t ", "en", style()); }, Supertonic3Error::Kind::emptyText,
                         "Supertonic3 received empty text after normalization.");
    // Whitespace alone must be refused before the duration predictor runs; the failed calls above
    // made no predictions either.
    EXPECT_EQ(durationCalls(), 0u);
    // "Hello." is a single chunk and would need no gap, yet a silence that can't become a sample
    // count is still refused.
    for (const float silence : {std::nanf(""), std::numeric_limits<float>::infinity(), 1e30f}) {
        try {
            speaker.synthesize("Hello.", "en", style(), 1, 1.0f, silence);
            ADD_FAILURE() << silence;
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.subject(), "silence") << error.what();
        }
    }

    speaker.cleanup();
    EXPECT_FALSE(speaker.isAvailable());
    expectSynthesisError([&] { speaker.synthesize("Hello.", "en", style()); }, Supertonic3Error::Kind::notInitialized,
                         "Supertonic3 manager has not been initialized. Call initialize() first.");
    // The created manager is ready without a call to initialize, and the log line names the
    // compute units passed here.
    auto created = Supertonic3Manager::downloadAndCreate(base(), MLComputeUnits::cpuOnly,
                                                         Supertonic3VectorEstimator::fp16Dynamic(), engine_.opener());
    EXPECT_TRUE(created->isAvailable());
    EXPECT_TRUE(sink_->contains("Supertonic-3 ready (compute units: cpuOnly)"));
}

}  // namespace
}  // namespace velora
