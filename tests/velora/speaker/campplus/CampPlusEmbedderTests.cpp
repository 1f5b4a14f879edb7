/*
 * Tests the path from audio samples to a unit-length speaker embedding, and the finding, compiling
 * and downloading of the two models it needs. The embedder scales the samples, runs the
 * preprocessor, passes its features to the network and normalises what comes back. The first tests
 * script both models to see exactly what goes in and to control what comes out. The folder tests
 * write small real bundles whose weights make the result predictable. The download tests work in
 * offline mode, where any request to the hub throws.
 */
#include "velora/speaker/campplus/CampPlusEmbedder.h"
#include "velora/speaker/campplus/CampPlusModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/AudioWAV.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/ModelHub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace velora;
using coreml::test::ScriptedModel;
namespace fs = std::filesystem;

// Declares a single input of shape [1, length], which is all the scripted models need to describe
// themselves.
coreml::MLModelDescription describe(const std::string& input, std::int64_t length) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName[input] = coreml::test::arrayFeature(input, {1, length});
    return description;
}

// A preprocessor that records the waveform it got and passes it on as features,
// and a network that answers `embedding` whatever it is given.
struct ScriptedPair {
    // Holds the input of the latest preprocessor run, since each run overwrites it.
    std::vector<double> seenWaveform;
    // Counts runs of both models together, so zero proves that neither ran.
    int predictions = 0;
    std::shared_ptr<coreml::MLMultiArray> embedding;
    // The names the outputs are published under. A test changes one to make the expected output go
    // missing.
    std::string featuresName = "features";
    std::string embeddingName = "embedding";

    // Both closures capture `this`, so the pair must outlive the embedder and stay where it is.
    // They read the embedding and the output names when a prediction runs, not when the embedder
    // is built.
    CampPlusEmbedder embedder(std::int64_t samples) {
        auto preprocessor = std::make_shared<ScriptedModel>(
            describe("waveform", samples), [this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                ++predictions;
                auto waveform = in.featureValue("waveform")->multiArrayValue();
                seenWaveform = coreml::test::elements(*waveform);
                return ScriptedModel::Outputs{{featuresName, waveform}};
            });
        // The network's input is called `feats` while the preprocessor's output is `features`, so
        // the embedder has to pass the array on under another name.
        auto model = std::make_shared<ScriptedModel>(
            describe("feats", samples),
            [this](const coreml::MLFeatureProvider&, coreml::MLState*) {
                ++predictions;
                return ScriptedModel::Outputs{{embeddingName, embedding}};
            });
        return CampPlusEmbedder(CampPlusModels(preprocessor, model));
    }
};

// Pads with zeros to the full embedding size, so tests spell out just the leading values.
std::vector<double> embeddingValues(std::vector<double> leading) {
    leading.resize(CampPlusEmbedder::embeddingDim, 0.0);
    return leading;
}

// The same values are returned in three element types, because the embedder must read each of them
// correctly. 3 and 4 are exact in all three, and their length 5 gives 0.6 and 0.8.
TEST(CampPlusEmbedding, ScalesSamplesAndNormalisesTheEmbedding) {
    struct Case {
        const char* name;
        coreml::MLMultiArrayDataType type;
    };
    for (const Case& c : {Case{"float32 block copy", coreml::MLMultiArrayDataType::float32},
                          Case{"float16 element by element", coreml::MLMultiArrayDataType::float16},
                          Case{"float64 element by element", coreml::MLMultiArrayDataType::float64}}) {
        ScriptedPair pair;
        pair.embedding = coreml::test::makeArray({1, 192}, embeddingValues({3, 4}), c.type);
        CampPlusEmbedder embedder = pair.embedder(3);
        const std::vector<float> samples = {1.0f, -0.5f, 0.0f};
        const std::vector<float> embedding = embedder.embed(samples);
        // Samples are multiplied by 32768 and not clamped: 1.0 becomes 32768, one more than a
        // signed 16-bit integer can hold, so the waveform has to stay floating point.
        EXPECT_EQ(pair.seenWaveform, (std::vector<double>{32768.0, -16384.0, 0.0})) << c.name;
        ASSERT_EQ(embedding.size(), 192u) << c.name;
        EXPECT_FLOAT_EQ(embedding[0], 0.6f) << c.name;
        EXPECT_FLOAT_EQ(embedding[1], 0.8f) << c.name;
        EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0f, 1e-6) << c.name;
    }
}

// A zero vector must come back as zeros, since dividing by its length of 0 would turn every
// element into NaN. An output without elements gives an empty vector, not one padded to 192.
TEST(CampPlusEmbedding, ZeroAndEmptyOutputsStaySo) {
    ScriptedPair zeros;
    zeros.embedding = coreml::test::makeArray({1, 192}, embeddingValues({}));
    EXPECT_EQ(zeros.embedder(2).embed(std::vector<float>{0.1f, 0.2f}), std::vector<float>(192, 0.0f));
    ScriptedPair empty;
    empty.embedding = coreml::test::makeArray({1, 0}, {});
    EXPECT_TRUE(empty.embedder(2).embed(std::vector<float>{0.1f, 0.2f}).empty());
}

// The check for empty audio has to come before the preprocessor runs. The zero count at the end
// would reveal a check made later.
TEST(CampPlusEmbedding, EmptyAudioIsInvalidBeforeAnyModelRuns) {
    ScriptedPair pair;
    pair.embedding = coreml::test::makeArray({1, 192}, embeddingValues({1}));
    CampPlusEmbedder embedder = pair.embedder(0);
    try {
        embedder.embed(std::span<const float>());
        // Without this line a call that returns normally would skip the error check unnoticed.
        ADD_FAILURE() << "an embedding of no audio";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
    EXPECT_EQ(pair.predictions, 0);
}

// Each case misnames one output by a single letter. The message must tell which of the two models
// failed and which output was expected.
TEST(CampPlusEmbedding, MissingOutputsAreProcessingFailures) {
    struct Case {
        std::string featuresName, embeddingName, message;
    };
    const std::vector<Case> cases = {{"feature", "embedding", "CAM++ preprocessor produced no `features`"},
                                     {"features", "embeddings", "CAM++ produced no `embedding`"}};
    for (const Case& c : cases) {
        ScriptedPair pair;
        pair.featuresName = c.featuresName;
        pair.embeddingName = c.embeddingName;
        pair.embedding = coreml::test::makeArray({1, 192}, embeddingValues({1}));
        CampPlusEmbedder embedder = pair.embedder(1);
        try {
            embedder.embed(std::vector<float>{0.5f});
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// This is a plain dot product without division by the lengths: 2 * 1 + 3 * 1 = 5. It equals the
// cosine only for unit vectors, which is what the embedder returns for non-zero output. An empty
// vector shares no positions and gives 0.
TEST(CampPlusEmbedding, CosineSumsTheSharedPositions) {
    std::vector<float> longer(192, 0.0f);
    longer[0] = 2.0f;
    longer[9] = 3.0f;
    longer[10] = 100.0f;  // beyond the shorter vector: ignored
    std::vector<float> shorter(10, 1.0f);
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(longer, shorter), 5.0f);
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(shorter, longer), 5.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine({}, longer), 0.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine(longer, {}), 0.0f);
}

// Real bundles: a preprocessor that passes the waveform back to the sample
// scale, and a network that copies the first two features into the embedding.
coreml::testing::BundleSpec preprocessorSpec() {
    coreml::testing::BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> waveform) {
        tensor<fp32, [4, 4]> w = const()[name = string("w"), val = @w(w)];
        tensor<fp32, [1, 4]> features = linear(x = waveform, weight = w)[name = string("features")];
    } -> (features);
})";
    std::vector<float> weights(16, 0.0f);
    // Index i * 5 walks the diagonal of the 4 by 4 matrix (0, 5, 10, 15). The factor undoes the
    // embedder's scaling by 32768, and as a power of two it does so without rounding.
    for (int i = 0; i < 4; ++i) weights[static_cast<std::size_t>(i * 5)] = 1.0f / 32768.0f;
    // The name must match the one the program text refers to.
    spec.weights.push_back({"w", coreml::testing::WeightArray::fp32({4, 4}, weights)});
    return spec;
}

coreml::testing::BundleSpec networkSpec() {
    coreml::testing::BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> feats) {
        tensor<fp32, [192, 4]> w = const()[name = string("w"), val = @w(w)];
        tensor<fp32, [1, 192]> embedding = linear(x = feats, weight = w)[name = string("embedding")];
    } -> (embedding);
})";
    // Weights are stored row by row with four to a row, so row 1 starts at index 4. The rows left
    // at zero make embedding elements 2 to 191 zero, whatever the input.
    std::vector<float> weights(192 * 4, 0.0f);
    weights[0] = 1.0f;      // embedding[0] = feats[0]
    weights[4 + 1] = 1.0f;  // embedding[1] = feats[1]
    spec.weights.push_back({"w", coreml::testing::WeightArray::fp32({192, 4}, weights)});
    return spec;
}

// Points TMPDIR at a folder of the test's own for its lifetime, so what the
// code under test leaves there is all that folder holds.
class OwnTemporaryFolder {
public:
    // The old value is copied into a string before the variable is set, because the pointer from
    // `getenv` may not survive `setenv`. The folder is created first, so the variable never points
    // at a missing one. The change affects the whole process until the destructor runs.
    explicit OwnTemporaryFolder(const fs::path& folder) : folder_(folder) {
        if (const char* value = std::getenv("TMPDIR")) saved_ = value;
        fs::create_directories(folder_);
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    // A variable that was not set before is removed again, not left behind as an empty string.
    ~OwnTemporaryFolder() {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    // Counts direct entries only. A subfolder counts as one, whatever it holds.
    std::size_t entryCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

private:
    fs::path folder_;
    // Empty when the variable was not set at construction.
    std::optional<std::string> saved_;
};

TEST(CampPlusModelFolder, LoadsCompiledModelsAndCompilesPackages) {
    coreml::testing::TemporaryFolder folder;
    // Declared after the folder it lives in, so it is destroyed first and the variable is restored
    // before that folder goes away.
    const OwnTemporaryFolder temporary(folder.path() / "tmp");
    coreml::testing::writeBundle(folder.path() / "CamPlusPreprocessor.mlmodelc", preprocessorSpec());
    coreml::testing::writePackage(folder.path() / "CamPlusPlus.mlpackage", networkSpec());
    // A package alone does not count as an existing model, although loading accepts it by
    // compiling it on the way.
    EXPECT_FALSE(CampPlusModels::modelsExist(folder.path()));
    const CampPlusModels models = CampPlusModels::load(folder.path());
    // The two models are loaded with different compute units, so one shared configuration would
    // not pass.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.model->configuration().computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_FALSE(fs::exists(folder.path() / "CamPlusPlus.mlmodelc")) << "the compiled copy is not kept here";
    EXPECT_EQ(temporary.entryCount(), 0u) << "nor in the temporary folder";

    CampPlusEmbedder embedder(models);
    // Four samples, because both programs take an input of exactly [1, 4]. 0.3 and 0.4 survive
    // scaling and unscaling, and their length 0.5 gives 0.6 and 0.8. The last two samples have
    // zero weights and do not reach the embedding.
    const std::vector<float> embedding = embedder.embed(std::vector<float>{0.3f, 0.4f, 0.9f, -0.2f});
    ASSERT_EQ(embedding.size(), 192u);
    EXPECT_NEAR(embedding[0], 0.6f, 1e-5);
    EXPECT_NEAR(embedding[1], 0.8f, 1e-5);
    EXPECT_EQ(embedding[2], 0.0f);
}

TEST(CampPlusModelFolder, EmbedsAudioFiles) {
    coreml::testing::TemporaryFolder folder;
    coreml::testing::writeBundle(folder.path() / "CamPlusPreprocessor.mlmodelc", preprocessorSpec());
    coreml::testing::writeBundle(folder.path() / "CamPlusPlus.mlmodelc", networkSpec());
    CampPlusEmbedder embedder(CampPlusModels::load(folder.path()));
    const fs::path audio = folder.path() / "clip.wav";
    const std::vector<float> samples = {0.5f, 0.25f, 0.0f, 0.0f};
    const std::vector<std::uint8_t> wav = AudioWAV::data(samples, 16000, false);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the embedder opens it.
    std::ofstream(audio, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()),
                                                 static_cast<std::streamsize>(wav.size()));
    const std::vector<float> embedding = embedder.embed(audio);
    ASSERT_EQ(embedding.size(), 192u);
    // 16-bit samples 16383 and 8191: the embedding points the same way.
    const double length = std::hypot(16383.0, 8191.0);
    // 0.5 * 32767 = 16383.5 and 0.25 * 32767 = 8191.75, with the fractions dropped. Divided by
    // their length of about 18316.5 they give about 0.8944 and 0.4472.
    EXPECT_NEAR(embedding[0], 16383.0 / length, 1e-4);
    EXPECT_NEAR(embedding[1], 8191.0 / length, 1e-4);
    EXPECT_ANY_THROW(embedder.embed(folder.path() / "missing.wav"));
}

// With both models missing, the error names the preprocessor, so that lookup has to come first.
// Every case gets a fresh folder, so no bundle carries over from the one before.
TEST(CampPlusModelFolder, MissingModelsAreNamedPreprocessorFirst) {
    struct Case {
        bool preprocessor, network;
        const char* message;
    };
    const std::vector<Case> cases = {{false, false, "CAM++ model not found: CamPlusPreprocessor"},
                                     {false, true, "CAM++ model not found: CamPlusPreprocessor"},
                                     {true, false, "CAM++ model not found: CamPlusPlus"}};
    for (const Case& c : cases) {
        coreml::testing::TemporaryFolder folder;
        if (c.preprocessor) coreml::testing::writeBundle(folder.path() / "CamPlusPreprocessor.mlmodelc", preprocessorSpec());
        if (c.network) coreml::testing::writeBundle(folder.path() / "CamPlusPlus.mlmodelc", networkSpec());
        try {
            CampPlusModels::load(folder.path());
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

// Offline, reaching the model hub fails at once: a download that returns
// proves the hub was never asked.
class OfflineHub : public ::testing::Test {
protected:
    void SetUp() override {
        // The mode is shared by the whole process, so the earlier value is kept and put back in
        // `TearDown`, which also runs after a failed assertion.
        wasOffline_ = ModelHub::offlineMode();
        ModelHub::setOfflineMode(true);
    }
    void TearDown() override { ModelHub::setOfflineMode(wasOffline_); }

private:
    bool wasOffline_ = false;
};

// The steps depend on their order. The empty root must reach for the hub and throw, then the
// written bundles make the same call return their folder. The forced call comes last because it
// deletes those bundles.
TEST_F(OfflineHub, PresentModelsAreNotDownloadedAgainUnlessForced) {
    coreml::testing::TemporaryFolder root;
    const fs::path folder = root.path() / "campplus";
    EXPECT_THROW(CampPlusModels::download(root.path(), false, nullptr), DownloadError);

    coreml::testing::writeBundle(folder / "CamPlusPreprocessor.mlmodelc", preprocessorSpec());
    coreml::testing::writeBundle(folder / "CamPlusPlus.mlmodelc", networkSpec());
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
    EXPECT_EQ(CampPlusModels::download(root.path(), false, nullptr), folder);

    // The old models are removed before the hub is contacted, so a forced download that fails
    // leaves no network model behind.
    EXPECT_THROW(CampPlusModels::download(root.path(), true, nullptr), DownloadError);
    EXPECT_FALSE(fs::exists(folder / "CamPlusPlus.mlmodelc")) << "a forced download starts from an empty folder";
}

}  // namespace
