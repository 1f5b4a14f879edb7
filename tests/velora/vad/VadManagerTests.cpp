/*
 * Runs the voice activity manager over audio whose content dictates the model's answers, since the
 * scripted model returns the mean of each 4096-sample chunk. Recordings are cut into chunks, each
 * call is fed the hidden state, cell state and last 64 samples left by the one before, and the
 * probabilities become segments. Files take the same path after decoding. Further cases cover odd
 * chunk lengths, faulty model outputs, a manager without a model and loading through a local hub.
 */
#include "ScriptedVad.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "support/speech_bundles/SpeechBundles.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/vad/VadError.h"
#include "velora/vad/VadManager.h"

#include <gtest/gtest.h>

namespace {

using vadtest::ScriptedVad;
using vadtest::ScriptedVadOptions;
using velora::VadConfig;
using velora::VadError;
using velora::VadManager;

// Success also has a text, so rows that expect no failure can share a table with rows that expect
// a certain message.
std::string managerErrorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST(VadManager, ARecordingGivesOneResultPerChunkWithTheStateRunningOn) {
    ScriptedVad vad;
    VadManager manager(VadConfig::defaultConfig(), vad.model);
    auto samples = vadtest::scriptedAudio({0.2f, 0.85f, 0.5f});
    // A ramp over the end of the first chunk makes the carried context recognizable by value and
    // order. It also shifts that chunk's mean slightly away from 0.2, which is why its probability
    // is not checked.
    for (std::size_t i = 0; i < 64; ++i) samples[4096 - 64 + i] = 0.01f * float(i);
    const auto results = manager.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 3u);
    // The mean comes out exactly: 4096 copies of a float add up in a double without rounding, and
    // dividing by 4096 only changes the exponent. The check at the threshold below relies on that.
    EXPECT_FLOAT_EQ(results[1].probability, 0.85f);
    EXPECT_TRUE(results[1].isVoiceActive);  // exactly at the threshold
    EXPECT_FALSE(results[2].isVoiceActive);
    // Each call raises the state by 1, so 0, 1, 2 shows that every chunk received its
    // predecessor's output; a state reset between chunks would give 0, 0, 0.
    EXPECT_EQ(vad.firstHidden(), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(results[2].outputState.hiddenState, std::vector<float>(128, 3.0f));
    EXPECT_EQ(results[2].outputState.cellState, std::vector<float>(128, 6.0f));
    // The second call sees the first chunk's last 64 samples ahead of its own.
    const auto contexts = vad.contexts();
    EXPECT_EQ(contexts[0], std::vector<float>(64, 0.0f));
    EXPECT_EQ(contexts[1], std::vector<float>(samples.begin() + 4096 - 64, samples.begin() + 4096));
}

TEST(VadManager, ChunksAreCutOrExtendedToExactly4096Samples) {
    struct Case {
        const char* name;
        std::vector<float> chunk;
        float probability;
        std::vector<float> context;
    };
    std::vector<float> long5000(5000);
    // A rising ramp gives each choice of samples a different mean: the first 4096 average about
    // 0.250, all 5000 about 0.305 and the last 4096 about 0.360.
    for (std::size_t i = 0; i < long5000.size(); ++i) long5000[i] = float(i) / 8192.0f;
    double meanOfFirst = 0;
    for (int i = 0; i < 4096; ++i) meanOfFirst += long5000[i];
    std::vector<float> short100(100, 0.0f);
    short100.back() = 0.25f;
    // In the short chunk the value 0.25 appears once as the last sample and 3996 times as padding,
    // hence 3997. With no samples there is no last one to repeat, so the chunk is zeros. The
    // context returned is taken from the adjusted chunk, not from the input: samples 4032 to 4095
    // in the long case.
    const Case cases[] = {
        {"5000 samples: the first 4096", long5000, float(meanOfFirst / 4096), {long5000.begin() + 4032, long5000.begin() + 4096}},
        {"100 samples: the last one repeated", short100, float(0.25 * 3997 / 4096), std::vector<float>(64, 0.25f)},
        {"no samples: zeros", {}, 0.0f, std::vector<float>(64, 0.0f)},
    };
    for (const auto& c : cases) {
        ScriptedVad vad;
        VadManager manager(VadConfig::defaultConfig(), vad.model);
        const auto result = manager.processChunk(c.chunk);
        EXPECT_NEAR(result.probability, c.probability, 1e-6) << c.name;
        EXPECT_EQ(result.outputState.context, c.context) << c.name;
    }
    // 4097 samples: two calls, the second the last sample repeated.
    ScriptedVad vad;
    VadManager manager(VadConfig::defaultConfig(), vad.model);
    std::vector<float> samples(4097, 0.0f);
    samples.back() = 0.5f;
    const auto results = manager.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    // Padding with zeros would give 0.5 / 4096, about 0.0001, instead of 0.5.
    EXPECT_FLOAT_EQ(results[1].probability, 0.5f);
}

TEST(VadManager, OutputsFoundByCaseInsensitiveContainmentAndMissingOnesAreErrors) {
    struct Case {
        const char* name;
        ScriptedVadOptions options;
        std::string error;
    };
    // The name in capitals is found because it contains `vad_output` once case is ignored. The
    // short state must be refused before anything reads 128 values from it, and an exception
    // thrown by the model gets the same prefix as the manager's own errors.
    const Case cases[] = {
        {"longer name in capitals", {.probabilityName = "VAD_Output_0"}, "no error"},
        {"no probability", {.omitProbability = true}, "Model processing failed: No VAD output"},
        {"short hidden state", {.hiddenLength = 64},
         "Model processing failed: new_hidden_state has 64 values, expected at least 128"},
        {"throwing model", {.throws = true}, "Model processing failed: the model failed"},
    };
    for (const auto& c : cases) {
        ScriptedVad vad(c.options);
        VadManager manager(VadConfig::defaultConfig(), vad.model);
        EXPECT_EQ(managerErrorText([&] { manager.processChunk(std::vector<float>(4096, 0.5f)); }), c.error) << c.name;
    }
}

// A 48 kHz stereo file is mixed to one channel and brought to 16 kHz before
// its chunks are scored: three chunks' worth of audio gives three results.
TEST(VadManager, AFileIsDecodedTo16kHzMonoBeforeItsChunks) {
    coreml::testing::TemporaryFolder folder;
    std::vector<float> audio;
    for (float p : {0.2f, 0.9f, 0.5f}) audio.insert(audio.end(), 3 * 4096, p);
    const auto file = folder.path() / "script.wav";
    // 36864 samples at 48 kHz become 12288 at 16 kHz, exactly three chunks. Without resampling
    // there would be nine results, and a single sample too many would be padded into a fourth.
    testsupport::speech_bundles::writeStereoWav(file, audio, 48000);

    ScriptedVad vad;
    VadManager manager(VadConfig::defaultConfig(), vad.model);
    const auto results = manager.process(file);
    ASSERT_EQ(results.size(), 3u);
    // The resampler smooths the steps between chunks over a few samples only.
    EXPECT_NEAR(results[0].probability, 0.2f, 0.01);
    EXPECT_NEAR(results[1].probability, 0.9f, 0.01);
    EXPECT_NEAR(results[2].probability, 0.5f, 0.01);
    EXPECT_THROW(manager.process(folder.path() / "missing.wav"), std::exception);
}

TEST(VadManager, WithoutAModelOnlyAnEmptyRecordingSucceeds) {
    VadManager manager(VadConfig::defaultConfig(), nullptr);
    EXPECT_FALSE(manager.isAvailable());
    // An empty recording has no chunk to score, so the absent model is not an error here. A direct
    // `processChunk` is one even with empty input, because that input would be padded and scored.
    EXPECT_TRUE(manager.processAudioSamples({}).empty());
    EXPECT_EQ(managerErrorText([&] { manager.processAudioSamples(std::vector<float>(10, 0.5f)); }), "VAD system not initialized");
    try {
        manager.processChunk({});
        // FAIL records the failure and returns; it does not throw, so the handler below cannot
        // hide it.
        FAIL();
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
    }
}

TEST(VadManager, SegmentsOfAScriptedRecording) {
    ScriptedVad vad;
    VadManager manager(VadConfig::defaultConfig(), vad.model);
    // One chunk lasts 0.256 s. Speech in chunks 1 and 2 spans 0.256 to 0.768 s and gains 0.1 s on
    // both sides. The four quiet chunks last 1.024 s, long enough to end the segment. The last
    // chunk starts at 1.792 s, padded to 1.692, but its end stays at 2.048 s because the recording
    // stops there.
    const auto samples = vadtest::scriptedAudio({0.1f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f});
    const auto segments = manager.segmentSpeech(samples, velora::VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_NEAR(segments[0].startTime, 0.156, 1e-12);
    EXPECT_NEAR(segments[0].endTime, 0.868, 1e-12);
    EXPECT_NEAR(segments[1].startTime, 1.692, 1e-12);
    EXPECT_NEAR(segments[1].endTime, 2.048, 1e-12);
    const auto audio = manager.segmentSpeechAudio(samples, velora::VadSegmentationConfig::defaultConfig());
    ASSERT_EQ(audio.size(), 2u);
    // The same segment in samples: 4096 - 1600 = 2496 and 12288 + 1600 = 13888, so the audio
    // includes the padding.
    EXPECT_EQ(audio[0].size(), std::size_t(13888 - 2496));
}

}  // namespace

namespace {

// The detector's bundle on a local hub: the probability is the mean of the
// chunk (context left out), the states step by +1 and +2.
coreml::testing::BundleSpec meanBundle() {
    coreml::testing::BundleSpec spec;
    // The 4160 inputs are 64 context samples followed by 4096 of the chunk, so the slice begins at
    // 64. Input and output names match those of the scripted model, and the manager finds them by
    // name.
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4160]> audio_input, tensor<fp32, [1, 128]> hidden_state, tensor<fp32, [1, 128]> cell_state) {
            tensor<fp32, [1, 4096]> chunk = slice_by_size(begin = tensor<int32, [2]>([0, 64]), size = tensor<int32, [2]>([1, 4096]), x = audio_input)[name = string("chunk")];
            tensor<fp32, [1, 1]> vad_output = reduce_mean(axes = tensor<int32, [1]>([1]), keep_dims = bool(true), x = chunk)[name = string("vad_output")];
            tensor<fp32, [1, 128]> new_hidden_state = add(x = hidden_state, y = fp32(1))[name = string("new_hidden_state")];
            tensor<fp32, [1, 128]> new_cell_state = add(x = cell_state, y = fp32(2))[name = string("new_cell_state")];
        } -> (vad_output, new_hidden_state, new_cell_state);
}
)";
    return spec;
}

TEST(VadManagerLoad, TheModelComesFromTheHubIntoTheModelsFolder) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder base;
    environment.clearHubVariables().set("XDG_DATA_HOME", base.path().string());
    testsupport::LocalHub hub;
    velora::ModelRegistry::setBaseURL(hub.baseURL());
    velora::ModelHub::setOfflineMode(false);
    const std::string repo = velora::Repo(velora::Repo::vad).remotePath();
    // The bundle has to be on the hub before `load` runs, under the repository path and file name
    // that the loader will request.
    coreml::testing::writeBundle(hub.filePath(repo, std::string(velora::ModelNames::VAD::sileroVadFile)), meanBundle());

    // The folder passed in differs from XDG_DATA_HOME, so the path checked below shows that the
    // explicit argument decides where the model goes.
    const auto manager = VadManager::load(VadConfig::defaultConfig(), base.path() / "base");
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(std::filesystem::exists(base.path() / "base" / "Models" / "silero-vad" /
                                        std::string(velora::ModelNames::VAD::sileroVadFile)));
    const auto results = manager->processAudioSamples(vadtest::scriptedAudio({0.1f, 0.9f, 0.5f}));
    ASSERT_EQ(results.size(), 3u);
    // A tolerance is needed here because this program averages in 32-bit floats, where the sum of
    // 4096 values may round.
    EXPECT_NEAR(results[1].probability, 0.9f, 1e-6);
    EXPECT_EQ(results[2].outputState.hiddenState, std::vector<float>(128, 3.0f));
}

}  // namespace
