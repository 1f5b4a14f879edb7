/*
 * Checks that LocalVqeManager turns whole signals and audio files into output of the microphone's
 * length, and that its failures carry the expected messages. Most tests inject a delay model whose
 * output, once the stream has removed the delay, must equal the input sample for sample, so a
 * lost, shifted or padded sample shows as a mismatch. The last test goes through `load` instead,
 * with a compiled bundle served from a local hub and stored under a temporary data folder.
 */
#include "DelayModel.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "support/speech_bundles/SpeechBundles.h"
#include "velora/enhancement/LocalVqeManager.h"
#include "velora/shared/AudioConverter.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using velora::LocalVqeChunk;
using velora::LocalVqeConfig;
using velora::LocalVqeManager;
using vqetest::delayModel;

// Returns the message rather than throwing, so one EXPECT_EQ checks both that something was thrown
// and what it says. A call that succeeds yields "no error" and fails the comparison.
std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

LocalVqeConfig withChunk(LocalVqeChunk chunk) {
    auto config = LocalVqeConfig::defaultConfig();
    config.chunk = chunk;
    return config;
}

TEST(LocalVqeManager, WholeSignalsComeBackAtTheirLength) {
    // The model's input size and hop must both equal the samples per call of the default
    // configuration, 4096; the stream refuses a model of another size.
    const auto model = delayModel(4096, {.micElements = 4096});
    LocalVqeManager manager(LocalVqeConfig::defaultConfig(), model);
    EXPECT_EQ(manager.makeStream()->samplesPerCall(), 4096);
    // 10000 is no multiple of 4096: two calls take 8192 samples and 1808 are left, so the tail is
    // tested too. The pattern repeats every 97 samples, which divides neither 256 nor 4096, so a
    // shift by the delay or by a call would show.
    std::vector<float> mic(10000);
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = float(i % 97) / 97.0f;
    EXPECT_EQ(manager.process(mic, std::vector<float>(mic.size(), 0.5f)), mic);
    EXPECT_EQ(manager.process(mic), mic);
    EXPECT_TRUE(manager.process(std::vector<float>{}).empty());

    // The count is taken before the bad call to show that differing lengths are rejected before
    // the model runs.
    const int calls = model->predictionCount();
    EXPECT_EQ(errorText([&] { manager.process(std::vector<float>(16000), std::vector<float>(15999)); }),
              "LocalVQE mic (16000) and reference (15999) sample counts differ");
    EXPECT_EQ(model->predictionCount(), calls);

    LocalVqeManager realtime(withChunk(LocalVqeChunk::realtime16ms), delayModel(256));
    EXPECT_EQ(realtime.makeStream()->samplesPerCall(), 256);
}

TEST(LocalVqeManager, WithoutAModelNothingRuns) {
    LocalVqeManager manager(LocalVqeConfig::defaultConfig(), nullptr);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorText([&] { manager.makeStream(); }), "LocalVQE not initialized");
    EXPECT_EQ(errorText([&] { manager.process(std::vector<float>(10)); }), "LocalVQE not initialized");

    const fs::path folder = fs::temp_directory_path() / "localvqe-missing-model";
    const std::string error = errorText([&] { LocalVqeManager::fromDirectory(LocalVqeConfig::defaultConfig(), folder); });
    // Only this prefix is compared; whatever text follows the last colon is left open.
    const std::string expected =
        "Failed to load LocalVQE model: " + (folder / "localvqe-v1.3-4.8M-256ms.mlmodelc").string() + ": ";
    EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
}

// Files are decoded to 16 kHz; a reference one second short is padded with
// silence (the stand-in returns the reference, so the padding shows).
TEST(LocalVqeManager, FilesWithAShortOrMissingReference) {
    namespace bundles = testsupport::speech_bundles;
    const coreml::testing::TemporaryFolder temporary;
    const fs::path& folder = temporary.path();
    // The microphone file lasts 3 s and the reference 2 s, which at 16 kHz makes 48000 and 32000
    // samples. The output must therefore end in 48000 - 32000 = 16000 zeros.
    bundles::writeStereoWav(folder / "mic.wav", bundles::recording({{bundles::voiceA, 0, 3}}, 3, 16000), 16000);
    bundles::writeStereoWav(folder / "ref.wav", bundles::recording({{bundles::voiceB, 0, 2}}, 2, 16000), 16000);
    const auto decoded = velora::AudioConverter().resampleAudioFile(folder / "ref.wav");

    LocalVqeManager echo(LocalVqeConfig::defaultConfig(), delayModel(4096, {.micElements = 4096, .echoReference = true}));
    const auto out = echo.process(folder / "mic.wav", folder / "ref.wav");
    ASSERT_EQ(out.size(), 48000u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 32000), decoded);
    EXPECT_EQ(std::vector<float>(out.begin() + 32000, out.end()), std::vector<float>(16000, 0.0f));
    // With no reference at all, the model is fed silence for the whole length.
    EXPECT_EQ(echo.process(folder / "mic.wav", std::nullopt), std::vector<float>(48000, 0.0f));

    LocalVqeManager identity(LocalVqeConfig::defaultConfig(), delayModel(4096, {.micElements = 4096}));
    EXPECT_EQ(identity.process(folder / "mic.wav", std::nullopt), velora::AudioConverter().resampleAudioFile(folder / "mic.wav"));
}

}  // namespace

namespace {

// The delay stand-in as a compiled bundle on a local hub: 256-sample calls
// return the previous call's samples and keep this call's in the state.
TEST(LocalVqeManagerLoad, TheConfigurationsModelComesFromTheHub) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder data;
    environment.clearHubVariables().set("XDG_DATA_HOME", data.path().string());
    testsupport::LocalHub hub;
    velora::ModelRegistry::setBaseURL(hub.baseURL());
    velora::ModelHub::setOfflineMode(false);
    coreml::testing::BundleSpec spec;
    // Call size and delay are both 256 here, so the state holds exactly one call and no joining is
    // needed. `ref` is unused by the program but has to be declared, because the stream refuses
    // models without it.
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 256]> mic, tensor<fp32, [1, 256]> ref, tensor<fp32, [1, 256]> in_delay) {
            tensor<fp32, [1, 256]> enhanced = identity(x = in_delay)[name = string("enhanced")];
            tensor<fp32, [1, 256]> out_delay = identity(x = mic)[name = string("out_delay")];
        } -> (enhanced, out_delay);
}
)";
    const auto config = withChunk(LocalVqeChunk::realtime16ms);
    const std::string file = velora::ModelNames::LocalVQE::modelFile(config.variant, config.chunk);
    // The bundle must be on the hub before `load` asks for it. The same `file` names it there and
    // in the local folder checked below.
    coreml::testing::writeBundle(hub.filePath(velora::Repo(velora::Repo::localVqe).remotePath(), file), spec);

    const auto manager = LocalVqeManager::load(config);
    EXPECT_TRUE(fs::exists(data.path() / "Velora" / "Models" / "localvqe" / file));
    std::vector<float> mic(1000);
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = float(i) / 1000.0f;
    EXPECT_EQ(manager->process(mic), mic);
}

}  // namespace
