/*
 * Exercises Nemotron3Models in three stages: reading arrays back into flat float vectors, running
 * a model, and loading from a local folder. The run tests inject recording or scripted models
 * through modelsWith(), so they can inspect what reached the model and dictate what it returns.
 * The load tests write tiny bundles and side files into a temporary folder instead. Output
 * backings are a recurring thread: run() offers preallocated arrays to the model, and when they
 * are rejected it retries without them and stays that way.
 */
#include "platform/coreml/MLModelError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"
#include "velora/diarizer/nemotron3/NemotronTestModels.h"
#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/diarizer/nemotron3/Nemotron3Models.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using nemotron_test::ModelOptions;
using nemotron_test::NemotronTestModel;

// The values repeat after 1024 steps, so with the default scale the largest is 1023 x 0.25 =
// 255.75. That fits the 11 significant bits of a Float16, which lets the half-precision cases
// compare for exact equality.
std::vector<float> sequence(std::size_t count, float scale = 0.25f) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(i % 1024) * scale;
    return values;
}

// Writes `values` in C order through the array's strides.
void fill(MLMultiArray& array, const std::vector<float>& values) {
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, values[static_cast<std::size_t>(i)]);
}

TEST(Nemotron3ModelsReadBack, stridedAndHalfArraysReadBackInLogicalOrder) {
    struct Case {
        const char* name;
        std::shared_ptr<MLMultiArray> array;
    };
    // Declared before the cases so that it outlives the array built on its pointer. With strides
    // {6, 1, 2} element [0][r][c] sits at r + 2c, so logical order 0 to 5 visits storage slots 0,
    // 2, 4, 1, 3, 5. A plain memory copy would return the wrong order.
    std::vector<float> transposedStorage(6);
    const std::vector<Case> cases{
        {"dense Float32", MLMultiArray::make({1, 3, 2}, MLMultiArrayDataType::float32)},
        {"padded Float32 rows", ANEMemoryUtils::createAlignedArray({1, 436, 8}, MLMultiArrayDataType::float32)},
        {"padded Float16 rows", ANEMemoryUtils::createAlignedArray({1, 436, 8}, MLMultiArrayDataType::float16)},
        {"dense Float16", MLMultiArray::make({1, 20, 32}, MLMultiArrayDataType::float16)},
        {"rank 1", MLMultiArray::make({5}, MLMultiArrayDataType::float32)},
        {"leading dimension above 1, dense", MLMultiArray::make({2, 3, 4}, MLMultiArrayDataType::float32)},
        {"leading dimension above 1, padded", ANEMemoryUtils::createAlignedArray({2, 3, 4}, MLMultiArrayDataType::float32)},
        {"transposed strides", MLMultiArray::make(transposedStorage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {6, 1, 2})},
        {"Int32", MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::int32)},
        {"Double", MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::float64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Int32 cannot hold quarters, so that case uses whole numbers.
        const auto expected = sequence(static_cast<std::size_t>(c.array->count()),
                                       c.array->dataType() == MLMultiArrayDataType::int32 ? 1.0f : 0.25f);
        fill(*c.array, expected);
        EXPECT_EQ(Nemotron3Models::floats(*c.array), expected);
        // Both readers must agree with what was written, whatever the strides or element type.
        EXPECT_EQ(Nemotron3Models::floatsViaSubscript(*c.array, c.array->count()), expected);
    }
    // 436 x 8 = 3488: the padding at the row ends must not show up in the result.
    EXPECT_EQ(Nemotron3Models::floats(*cases[1].array).size(), 3488u);
}

const Nemotron3Config& config() { return Nemotron3Config::fast128(); }

// Builds a value without touching the disk. The projection is passed just for a split
// configuration, matching what load() requires of the files.
Nemotron3Models modelsWith(const std::shared_ptr<coreml::MLModel>& model, const Nemotron3Config& cfg = config()) {
    std::optional<std::vector<float>> projection;
    if (cfg.splitGraph) projection = nemotron_test::toneProjection();
    return Nemotron3Models(cfg, model, nemotron_test::toneSilenceEmbedding(), projection, 0.5);
}

class Nemotron3ModelsRun : public ::testing::Test {
protected:
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
    Nemotron3StreamingState state_{config()};
};

// Lengths are passed to the model as given, while the result reports the chunk in steps of eight
// rows, rounded up: 10 rows give 2.
TEST_F(Nemotron3ModelsRun, runFeedsLengthsAndReadsEveryOutput) {
    auto model = std::make_shared<NemotronTestModel>(config(), ModelOptions{ModelOptions::Mode::recording});
    auto models = modelsWith(model);
    state_.spkcacheLength = 12;
    state_.fifoLength = 3;
    const std::vector<float> chunk(10 * 128, 1.5f);
    auto out = models.run(chunk, 10, state_, config());
    EXPECT_EQ(out.chunkLength, 2);
    ASSERT_EQ(model->calls().size(), 1u);
    EXPECT_EQ(model->calls()[0].chunkLength, 10);
    EXPECT_EQ(model->calls()[0].spkcacheLength, 12);
    EXPECT_EQ(model->calls()[0].fifoLength, 3);
    EXPECT_EQ(model->calls()[0].chunkFirst, 1.5f);
    EXPECT_TRUE(model->calls()[0].hadBackings);
    // The outputs come back at full capacity, not cut to chunkLength: 436 rows of 8, eight times
    // as many high-resolution rows (3488), and 132 embedding rows of 512. Callers have to use the
    // lengths to find the valid part.
    ASSERT_EQ(out.predictions.size(), 436u * 8);
    ASSERT_EQ(out.highResPredictions.size(), 3488u * 8);
    ASSERT_EQ(out.chunkEmbeddings.size(), 132u * 512);
    // Index 8 is row 1, column 0, and index 9 is its neighbour in column 1, so a mix-up of rows
    // and columns would show. Likewise 7 * 512 is the first column of embedding row 7.
    EXPECT_EQ(out.predictions[8], 0.9f);
    EXPECT_EQ(out.predictions[9], 0.05f);
    EXPECT_EQ(out.chunkEmbeddings[7 * 512], 0.007f);

    // An empty chunk is legal and still reaches the model, as the second recorded call shows.
    EXPECT_EQ(models.run({}, 0, state_, config()).chunkLength, 0);
    EXPECT_EQ(model->calls()[1].chunkLength, 0);
}

TEST_F(Nemotron3ModelsRun, backingsTakeTheDeclaredTypeAndFloat16WithoutADeclaration) {
    auto declared32 = modelsWith(std::make_shared<NemotronTestModel>(config(), ModelOptions{ModelOptions::Mode::recording}));
    ModelOptions half{ModelOptions::Mode::recording};
    half.float16Outputs = true;
    auto declared16 = modelsWith(std::make_shared<NemotronTestModel>(config(), half));
    // An empty model description declares no output types, which forces the Float16 fallback. The
    // script is not run here; the backings exist as soon as the value is constructed.
    auto undeclared = modelsWith(std::make_shared<coreml::test::ScriptedModel>(
        coreml::MLModelDescription{}, [](const coreml::MLFeatureProvider&, coreml::MLState*) { return coreml::test::ScriptedModel::Outputs{}; }));
    for (const auto& [name, backing] : declared32.outputBackings()) EXPECT_EQ(backing->dataType(), MLMultiArrayDataType::float32) << name;
    for (const auto& [name, backing] : declared16.outputBackings()) EXPECT_EQ(backing->dataType(), MLMultiArrayDataType::float16) << name;
    for (const auto& [name, backing] : undeclared.outputBackings()) EXPECT_EQ(backing->dataType(), MLMultiArrayDataType::float16) << name;
    EXPECT_EQ(declared32.outputBackings().size(), 3u);
    EXPECT_EQ(declared32.outputBackings().at("speaker_preds")->shape(), (std::vector<std::int64_t>{1, 436, 8}));
    EXPECT_EQ(declared32.outputBackings().at("speaker_preds_10ms")->shape(), (std::vector<std::int64_t>{1, 3488, 8}));
    EXPECT_EQ(declared32.outputBackings().at("chunk_pre_encode_embs")->shape(), (std::vector<std::int64_t>{1, 132, 512}));

    // The nearest half-precision number to 0.9 is about 0.8999, inside the 1e-3 tolerance but not
    // equal to 0.9f. The inequality proves that the Float16 backing was really read. Index 3487 *
    // 8 + 7 is the last element of the high-resolution output.
    auto out = declared16.run(std::vector<float>(1056 * 128, 0.0f), 1056, state_, config());
    EXPECT_NEAR(out.predictions[0], 0.9f, 1e-3);
    EXPECT_NE(out.predictions[0], 0.9f);  // went through half precision
    EXPECT_NEAR(out.highResPredictions[3487 * 8 + 7], 0.05f, 1e-4);
}

TEST_F(Nemotron3ModelsRun, rejectedBackingsWarnOnceAndLaterRunsGoWithoutThem) {
    for (bool padded : {false, true}) {
        SCOPED_TRACE(padded);
        sink_->clear();
        ModelOptions options{ModelOptions::Mode::recording};
        options.rejectBackings = true;
        options.paddedOutputs = padded;
        auto model = std::make_shared<NemotronTestModel>(config(), options);
        auto models = modelsWith(model);
        // The copy is taken before the first run, so it can learn of the rejection only through
        // state shared with the original.
        auto copy = models;  // copies share the options
        auto first = models.run(std::vector<float>(128, 0.0f), 1, state_, config());
        auto second = copy.run(std::vector<float>(128, 0.0f), 1, state_, config());
        EXPECT_EQ(first.predictions, second.predictions);
        EXPECT_EQ(first.predictions[0], 0.9f);
        EXPECT_EQ(first.chunkEmbeddings[3 * 512], 0.003f);
        const auto calls = model->calls();
        // The first run makes two calls, one with backings and a retry without. The copy's run
        // makes a single call, because the backings were already dropped.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_TRUE(calls[0].hadBackings);
        EXPECT_FALSE(calls[1].hadBackings);
        EXPECT_FALSE(calls[2].hadBackings);
        EXPECT_TRUE(models.outputBackings().empty());
        // One message for two runs: the warning belongs to the moment of rejection, not to each
        // run that goes without backings.
        EXPECT_EQ(sink_->messages("Nemotron3Models"),
                  (std::vector<std::string>{"Output backings rejected (backings not supported); retrying without them"}));
    }
}

TEST_F(Nemotron3ModelsRun, missingOutputsFailInsteadOfReadingStaleBuffers) {
    ModelOptions noEmbeddings{ModelOptions::Mode::recording};
    // The backing array for the embeddings still exists, so reading it blindly would yield
    // numbers. run() must look at what the model returned and fail.
    noEmbeddings.omitEmbeddings = true;
    auto models = modelsWith(std::make_shared<NemotronTestModel>(config(), noEmbeddings));
    try {
        models.run(std::vector<float>(128, 0.0f), 1, state_, config());
        FAIL() << "no error";
    } catch (const Nemotron3Error& error) {
        EXPECT_STREQ(error.what(), "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
    }

    // After the retry without backings, a result without predictions has
    // nothing to read: the buffers hold the first chunk's values.
    ModelOptions dropping{ModelOptions::Mode::recording};
    dropping.rejectBackings = true;
    // Calls count from zero here. The first run uses call 0 (rejected) and call 1 (retry) and
    // succeeds; the second run is call 2 and lacks its predictions.
    dropping.omitPredsFromCall = 2;
    auto model = std::make_shared<NemotronTestModel>(config(), dropping);
    auto retried = modelsWith(model);
    retried.run(std::vector<float>(128, 0.0f), 1, state_, config());
    try {
        retried.run(std::vector<float>(128, 0.0f), 1, state_, config());
        FAIL() << "no error";
    } catch (const Nemotron3Error& error) {
        // text() holds the bare detail, while what() puts a prefix for the kind in front of it, as
        // in the first half of this test.
        EXPECT_EQ(error.kind(), Nemotron3Error::Kind::inferenceFailed);
        EXPECT_EQ(error.text(), "Missing speaker_preds output");
    }
}

TEST_F(Nemotron3ModelsRun, runSplitRefusesAMonolithicValueBeforeTouchingAnything) {
    auto model = std::make_shared<NemotronTestModel>(config(), ModelOptions{ModelOptions::Mode::recording});
    auto models = modelsWith(model);
    try {
        models.runSplit(std::vector<float>(1056 * 128, 1.0f), 1056, state_, config());
        FAIL() << "no error";
    } catch (const Nemotron3Error& error) {
        EXPECT_STREQ(error.what(), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
    }
    // The configuration is checked before inference, so the model must not have seen a single
    // call.
    EXPECT_TRUE(model->calls().empty());
}

TEST_F(Nemotron3ModelsRun, runSplitProjectsTheChunkAndPacksTheValidRows) {
    const auto split = *Nemotron3Config::preset("c128-split");
    auto model = std::make_shared<NemotronTestModel>(split, ModelOptions{ModelOptions::Mode::toneSplit});
    auto models = modelsWith(model, split);
    Nemotron3StreamingState state(split);
    state.spkcacheLength = 5;
    state.fifoLength = 2;
    // 1056 rows of 128 are the same 135168 floats as 132 rows of 1024: eight input rows are laid
    // end to end to form one row for the projection.
    auto chunk = sequence(1056 * 128, 0.001f);
    auto out = models.runSplit(chunk, 1001, state, split);
    // 1001 / 8 is 125.125, rounded up to 126.
    EXPECT_EQ(out.chunkLength, 126);
    ASSERT_EQ(model->calls().size(), 1u);
    // The packed input holds the valid rows of the speaker cache, the FIFO and the chunk, without
    // the unused capacity of the three.
    EXPECT_EQ(model->calls()[0].validPackedRows, 5 + 2 + 126);

    // The projection against a plain triple loop, on all 132 rows.
    const auto& projection = *models.preEncodeProjection();
    ASSERT_EQ(out.chunkEmbeddings.size(), 132u * 512);
    // Row 131 lies beyond the 126 valid rows and is still projected. Columns 0 and 511 cover both
    // ends of a row.
    for (std::size_t row : {0u, 77u, 131u}) {
        for (std::size_t column : {0u, 3u, 7u, 511u}) {
            double expected = 0;
            // Summed in double so that the reference adds little rounding error of its own over
            // 1024 terms; the tolerance is then left for the float result.
            for (std::size_t k = 0; k < 1024; ++k) expected += double(chunk[row * 1024 + k]) * projection[k * 512 + column];
            EXPECT_NEAR(out.chunkEmbeddings[row * 512 + column], expected, 1e-3) << row << "," << column;
        }
    }
    // 10 rows of 128 would need 1280 floats, so a chunk of 100 must be refused with an error
    // instead of being read past its end.
    EXPECT_THROW(models.runSplit(std::vector<float>(100, 0.0f), 10, state, split), Nemotron3Error);
}

class Nemotron3ModelsLoad : public ::testing::Test {
protected:
    coreml::testing::TemporaryFolder folder_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};

    // Turns the outcome into a string, so that one test can walk through a series of failures and
    // finish with "loaded". A different exception type passes through and fails the test.
    std::string loadError(const Nemotron3Config& cfg) {
        try {
            Nemotron3Models::load(cfg, folder_.path(), coreml::MLComputeUnits::cpuOnly);
        } catch (const Nemotron3Error& error) {
            // EXPECT and not ASSERT, since ASSERT returns without a value and would not compile in
            // a function that returns a string.
            EXPECT_EQ(error.kind(), Nemotron3Error::Kind::modelLoadFailed);
            return error.what();
        }
        return "loaded";
    }
};

TEST_F(Nemotron3ModelsLoad, localBundleLoadsAndRuns) {
    nemotron_test::writeTinyModel(folder_.path(), config());
    nemotron_test::writeSilenceEmbedding(folder_.path());
    auto models = Nemotron3Models::load(config(), folder_.path(), coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.silenceEmbedding(), nemotron_test::toneSilenceEmbedding());
    EXPECT_FALSE(models.preEncodeProjection().has_value());
    EXPECT_GT(models.compilationDuration(), 0.0);
    // The tiny model declares its outputs, so the backings follow that declaration and not the
    // Float16 fallback.
    EXPECT_EQ(models.outputBackings().at("speaker_preds")->dataType(), MLMultiArrayDataType::float32);
    EXPECT_TRUE(sink_->contains("Loaded Nemotron 3 diarization model in "));

    Nemotron3StreamingState state(config());
    auto out = models.run(std::vector<float>(1056 * 128, 0.0f), 1056, state, config());
    // The tiny model answers 0.25 throughout, which shows that a bundle read from disk really
    // runs. A full chunk of 1056 rows gives 1056 / 8 = 132.
    EXPECT_EQ(out.predictions, std::vector<float>(436 * 8, 0.25f));
    EXPECT_EQ(out.chunkLength, 132);
}

TEST_F(Nemotron3ModelsLoad, packageIsCompiledWhenTheBundleIsAbsent) {
    velora::testing::ScopedEnvironment environment;
    coreml::testing::TemporaryFolder temporary;
    // Must be set before load(), so that the compiled copy of the package lands in a folder this
    // test can inspect.
    environment.set("TMPDIR", temporary.path().string());
    coreml::testing::writePackage(folder_.path() / "Nemotron3Diarizer_fast128.mlpackage", nemotron_test::tinyNemotronSpec(config()));
    nemotron_test::writeSilenceEmbedding(folder_.path());
    auto models = Nemotron3Models::load(config(), folder_.path(), coreml::MLComputeUnits::all);
    EXPECT_EQ(models.model()->configuration().computeUnits, coreml::MLComputeUnits::all);
    EXPECT_TRUE(models.model()->modelDescription().outputDescriptionsByName.count("chunk_pre_encode_embs"));
    // The compiled copy does not stay behind.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(Nemotron3ModelsLoad, missingOrMalformedFilesAreNamed) {
    // The folder is completed step by step, and each load must get past the earlier complaint to
    // the next one. This fixes the order of the checks: model first, then the presence of the
    // silence embedding, then its size.
    const auto dir = folder_.path().string();
    EXPECT_EQ(loadError(config()), "Failed to load Nemotron 3 diarization model: Neither Nemotron3Diarizer_fast128.mlmodelc "
                                   "nor its .mlpackage found at " + dir);
    nemotron_test::writeTinyModel(folder_.path(), config());
    EXPECT_EQ(loadError(config()), "Failed to load Nemotron 3 diarization model: Missing learnable_sil_emb.bin in " + dir);
    // 2044 bytes are 511 floats, one short of the 512 expected.
    nemotron_test::writeSilenceEmbedding(folder_.path(), 2044);
    EXPECT_EQ(loadError(config()), "Failed to load Nemotron 3 diarization model: learnable_sil_emb.bin has 511 floats, expected 512");
    nemotron_test::writeSilenceEmbedding(folder_.path(), 2048);
    EXPECT_EQ(loadError(config()), "loaded");

    // A split configuration needs the projection, exactly [1024, 512] fp32.
    auto split = config();
    // Changing the flag on a copy keeps the model name, so the bundle written above still matches
    // and the projection is the one thing lacking.
    split.splitGraph = true;
    const std::string splitMessage = "Failed to load Nemotron 3 diarization model: Split-graph mode requires "
                                     "pre_encode_proj_t.bin ([1024,512] fp32) in " + dir;
    EXPECT_EQ(loadError(split), splitMessage);
    // 1024 x 512 floats take 2097152 bytes. This file is one float short and gets the same message
    // as an absent one, so a wrong size counts as missing.
    nemotron_test::writeProjection(folder_.path(), 2097148);
    EXPECT_EQ(loadError(split), splitMessage);
    nemotron_test::writeProjection(folder_.path(), 2097152);
    EXPECT_EQ(fs::file_size(folder_.path() / "pre_encode_proj_t.bin"), 2097152u);
    EXPECT_EQ(loadError(split), "loaded");
}

}  // namespace
}  // namespace velora
