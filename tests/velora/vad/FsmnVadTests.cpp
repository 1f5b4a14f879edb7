/*
 * Checks an FSMN voice activity detector at three levels: the decision that turns per-frame
 * silence probabilities into segments in milliseconds, the chunked run of preprocessor and scorer
 * over samples, and the finding, compiling and downloading of the model files. In the detection
 * tests scripted models reduce each frame to its mean loudness and then to a silence value of 0 or
 * 1, which the manager's decision turns into segments. Expected times therefore follow from sample
 * positions by arithmetic, one frame being 160 samples or 10 ms. The model-file tests work in
 * temporary folders and against a local hub.
 */
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/vad/FsmnVadManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

namespace {

using velora::FsmnVadManager;
using velora::FsmnVadSegment;

// The fixed text `no error` makes a call that unexpectedly succeeds fail the string comparison
// instead of passing unnoticed. Anything not derived from std::exception goes on to the test
// framework.
std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Appends each value `count` times: {{14, 0.1f}, {6, 0.9f}} gives 20 frames, 14 of speech followed
// by 6 quiet ones.
std::vector<float> runs(std::initializer_list<std::pair<std::size_t, float>> parts) {
    std::vector<float> p;
    for (const auto& [count, value] : parts) p.insert(p.end(), count, value);
    return p;
}

// Inputs are probabilities of silence, so 0.1 is speech and 0.9 is quiet. A segment opens once 15
// of the last 20 frames are speech; the first row has 14 speech, 6 quiet and 14 speech frames, so
// no window reaches 15. In the long pause the window falls at frame 104, its 80th low frame is
// 183, and 70 frames back gives 1130 ms. Speech resumes at 170, opens at 184 and looks back 35
// frames to 1490 ms.
TEST(FsmnVadDecision, WindowLookBackClosingSilenceAndLongestSegment) {
    struct Case {
        const char* name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> expected;
    };
    const Case cases[] = {
        {"never 15 of 20", runs({{14, 0.1f}, {6, 0.9f}, {14, 0.1f}, {30, 0.9f}}), {}},
        {"speech from the start to the end", runs({{300, 0.0f}}), {{0, 3000}}},
        // Speech 100-299: opens at 114 (look-back to 79), the window falls at
        // 304; the 80th quiet window frame (383) closes it 70 frames earlier.
        {"closed by silence", runs({{100, 0.9f}, {200, 0.1f}, {200, 0.9f}}), {{790, 3130}}},
        // 69 quiet frames keep the window low for 79 frames: no split; 70 do.
        {"a short pause", runs({{100, 0.1f}, {69, 0.9f}, {100, 0.1f}}), {{0, 2690}}},
        {"a long pause", runs({{100, 0.1f}, {70, 0.9f}, {100, 0.1f}}), {{0, 1130}, {1490, 2700}}},
        {"NaN is not speech", runs({{300, std::nanf("")}}), {}},
        {"split after 60 s", runs({{7000, 0.0f}}), {{0, 60000}, {59660, 70000}}},
    };
    // In the split row the second segment starts at 59660, 340 ms before the first one ends, so
    // neighbouring segments can overlap and their durations must not simply be added up.
    for (const auto& c : cases) EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected) << c.name;
    EXPECT_TRUE(FsmnVadManager::decide({}).empty());
}

// Preprocessor: one frame per whole 160 samples (or `frames` when set),
// feature 0 the frame's mean absolute value (samples arrive ×32768);
// scorer: silence 0 where feature 0 exceeds 1000, else 1. Calls' sizes kept.
struct ScriptedFsmn {
    std::shared_ptr<std::vector<std::int64_t>> sizes = std::make_shared<std::vector<std::int64_t>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    velora::FsmnVadModels models;

    // `scoreRows` > 0: the scorer answers with that many rows whatever its
    // input; rows of `scoreColumns` values.
    explicit ScriptedFsmn(std::function<std::int64_t(std::int64_t)> frameCount = {}, bool withScores = true,
                          std::int64_t scoreRows = 0, std::int64_t scoreColumns = 2) {
        coreml::MLModelDescription pre;
        pre.inputDescriptionsByName["waveform"] = coreml::test::arrayFeature("waveform", {1, 160});
        pre.inputDescriptionsByName["waveform"].shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
        // The second dimension has no upper bound, so the description puts no limit on a chunk's
        // length; the sizes recorded below are the manager's own choice.
        pre.inputDescriptionsByName["waveform"].shapeConstraint.sizeRangeForDimension = {{1, 1}, {1, std::nullopt}};
        // The closure captures copies of the shared pointers, not `this`. It writes to the same
        // vector the test reads, and stays valid when this struct is copied or destroyed before
        // the model.
        auto kept = sizes;
        auto guard = lock;
        models.preprocessor = std::make_shared<coreml::test::ScriptedModel>(
            pre, [kept, guard, frameCount](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                const auto wave = in.featureValue("waveform")->multiArrayValue();
                const std::int64_t m = wave->shape()[1];
                {
                    std::lock_guard hold(*guard);
                    kept->push_back(m);
                }
                const std::int64_t frames = frameCount ? frameCount(m) : m / 160;
                auto features = coreml::MLMultiArray::make({1, frames, 400}, coreml::MLMultiArrayDataType::float32);
                for (std::int64_t f = 0; f < frames; ++f) {
                    double total = 0;
                    // The min keeps reads inside the waveform when `frameCount` claims more frames
                    // than the samples hold. With 3073 frames from 16000 samples, frames from 100
                    // on start at or past the end, add nothing and get 0.
                    for (std::int64_t i = f * 160; i < std::min(m, f * 160 + 160); ++i) total += std::fabs(wave->value(i));
                    features->setValue(f * 400, total / 160);
                }
                return coreml::test::ScriptedModel::Outputs{{"features", features}};
            });
        coreml::MLModelDescription scorer;
        scorer.inputDescriptionsByName["feats"] = coreml::test::arrayFeature("feats", {1, 512, 400});
        scorer.inputDescriptionsByName["feats"].shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::enumerated;
        // The scorer accepts these four frame counts only, so 3072 is the most that one call can
        // take.
        scorer.inputDescriptionsByName["feats"].shapeConstraint.enumeratedShapes = {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}};
        models.scorer = std::make_shared<coreml::test::ScriptedModel>(
            scorer, [withScores, scoreRows, scoreColumns](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                const auto feats = in.featureValue("feats")->multiArrayValue();
                const std::int64_t frames = scoreRows > 0 ? scoreRows : feats->shape()[1];
                auto scores = coreml::MLMultiArray::make({1, frames, scoreColumns}, coreml::MLMultiArrayDataType::float32);
                // The test of `scoreColumns` prevents a write into an array without elements.
                // Column 0 of each row carries the silence value; other columns are not set here.
                for (std::int64_t f = 0; scoreColumns > 0 && f < frames; ++f)
                    scores->setValue(f * scoreColumns, feats->value(f * 400) > 1000 ? 0.0 : 1.0);
                coreml::test::ScriptedModel::Outputs outputs;
                if (withScores) outputs["scores"] = scores;
                return outputs;
            });
    }
};

TEST(FsmnVadDetection, LongRecordingsAreScoredInOverlappingChunks) {
    ScriptedFsmn fsmn;
    FsmnVadManager manager(fsmn.models);
    // 40 s of silence, 5 s of sound, 5 s of silence: longer than one chunk.
    std::vector<float> audio(50 * 16000, 0.0f);
    // Alternating signs average to zero, but the mean absolute value is 0.5, which is 16384 after
    // scaling and far above the scorer's limit of 1000.
    for (std::size_t i = 40 * 16000; i < 45 * 16000; ++i) audio[i] = (i % 2 ? 0.5f : -0.5f);
    // Sound in frames 4000-4499: rises at 4014 (look-back to 3979), closes at 4583.
    EXPECT_EQ(manager.detect(audio), (std::vector<FsmnVadSegment>{{39790, 45130}}));
    const auto probabilities = manager.silenceProbabilities(audio);
    // The two chunks yield 3052 + 1950 = 5002 frames, of which 2 are shared and must be counted
    // once. Frames 3999 and 4000 lie in the second chunk on either side of the sound's start, so
    // joining the chunks one frame off would show.
    EXPECT_EQ(probabilities.size(), std::size_t(5000));
    EXPECT_EQ(probabilities[3999], 1.0f);
    EXPECT_EQ(probabilities[4000], 0.0f);
    std::lock_guard hold(*fsmn.lock);
    ASSERT_GE(fsmn.sizes->size(), 2u);
    // The first chunk is 3052 whole frames. The second starts two frames before its end, at sample
    // 488000, and takes the remaining 312000.
    EXPECT_EQ((*fsmn.sizes)[0], 488320);
    EXPECT_EQ((*fsmn.sizes)[1], 800000 - (160 * 3052 - 320));
}

TEST(FsmnVadDetection, BadModelOutputsAreErrorsNotOverruns) {
    const std::vector<float> audio(16000, 0.25f);
    struct Case {
        const char* name;
        std::function<std::int64_t(std::int64_t)> frames;
        bool scores;
        std::string error;
        // Rows that leave these out get a well-behaved scorer: 0 means as many rows as its input
        // has, and 2 gives each row a silence value to read.
        std::int64_t scoreRows = 0;
        std::int64_t scoreColumns = 2;
    };
    const Case cases[] = {
        {"more frames than the largest bucket", [](std::int64_t) { return std::int64_t(3073); }, true,
         "ASR processing failed: FSMN-VAD preprocessor produced 3073 frames, more than the scorer's 3072"},
        {"no scores", {}, false, "ASR processing failed: FSMN-VAD scorer produced no `scores`"},
        // 100 frames asked for, 50 answered: never read past the scores.
        {"fewer scores than frames", {}, true, "ASR processing failed: FSMN-VAD scorer produced too few `scores`", 50},
        {"rows without a value", {}, true, "ASR processing failed: FSMN-VAD scorer produced too few `scores`", 0, 0},
    };
    for (const auto& c : cases) {
        ScriptedFsmn fsmn(c.frames, c.scores, c.scoreRows, c.scoreColumns);
        FsmnVadManager manager(fsmn.models);
        EXPECT_EQ(errorText([&] { manager.detect(audio); }), c.error) << c.name;
    }
    // Two frames per chunk: the next chunk would start where this one did.
    ScriptedFsmn stuck([](std::int64_t) { return std::int64_t(2); });
    FsmnVadManager manager(stuck.models);
    // 600000 samples exceed the 488320 of one chunk, so a second would be due. Since chunks
    // overlap by two frames, a chunk of two frames advances by none, and the run must end with
    // those two instead of looping forever.
    EXPECT_EQ(manager.silenceProbabilities(std::vector<float>(600000, 0.0f)).size(), 2u);
}

TEST(FsmnVadModels, CompiledBundlesOrAPackageFromTheFolder) {
    coreml::testing::TemporaryFolder folder;
    coreml::testing::writeBundle(folder.path() / "FsmnVadPreprocessor.mlmodelc", coreml::testing::scalingBundle(1));
    // A preprocessor alone is not a complete set, and the error names the model that is absent.
    EXPECT_FALSE(velora::FsmnVadModels::modelsExist(folder.path()));
    EXPECT_EQ(errorText([&] { velora::FsmnVadModels::load(folder.path()); }),
              "ASR processing failed: FSMN-VAD model not found: FsmnVad");
    coreml::testing::writePackage(folder.path() / "FsmnVad.mlpackage", coreml::testing::scalingBundle(2));
    // The package is compiled into the temporary folder; nothing may stay there.
    coreml::testing::TemporaryFolder temporary;
    velora::testing::ScopedEnvironment environment;
    environment.set("TMPDIR", temporary.path().string());
    const auto models = velora::FsmnVadModels::load(folder.path());
    EXPECT_NE(models.scorer, nullptr);
    // `modelsExist` still wants the compiled scorer, so false here does not mean that `load`
    // fails: it has just succeeded from the package.
    EXPECT_FALSE(velora::FsmnVadModels::modelsExist(folder.path()));
    // Checked while `models` is alive, so the compiled output has to be gone once `load` returns,
    // not only when the models are released.
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace

namespace {

TEST(FsmnVadModels, FetchedOnceIntoTheModelsFolderAndAgainWhenForced) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder data;
    environment.clearHubVariables().set("XDG_DATA_HOME", data.path().string());
    testsupport::LocalHub hub;
    velora::ModelRegistry::setBaseURL(hub.baseURL());
    velora::ModelHub::setOfflineMode(false);
    const std::string repo = velora::Repo(velora::Repo::fsmnVad).remotePath();
    coreml::testing::writeBundle(hub.filePath(repo, "FsmnVadPreprocessor.mlmodelc"), coreml::testing::scalingBundle(1));
    coreml::testing::writeBundle(hub.filePath(repo, "FsmnVad.mlmodelc"), coreml::testing::scalingBundle(2));

    const auto folder = velora::FsmnVadModels::download(false);
    EXPECT_EQ(folder, data.path() / "Velora" / "Models" / "fsmn-vad");
    EXPECT_TRUE(velora::FsmnVadModels::modelsExist(folder));
    // The returned folder is the same whether files are reused or fetched again, so only the
    // request count tells them apart. It must stand still for `download(false)` and grow for
    // `download(true)`.
    const auto requests = hub.requests().size();
    EXPECT_EQ(velora::FsmnVadModels::download(false), folder);
    EXPECT_EQ(hub.requests().size(), requests);
    velora::FsmnVadModels::download(true);
    EXPECT_GT(hub.requests().size(), requests);
    EXPECT_NE(velora::FsmnVadModels::load(folder).scorer, nullptr);
}

}  // namespace
