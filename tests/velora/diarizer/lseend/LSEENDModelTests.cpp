/*
 * Drives LSEENDModel and LSEENDInput, for the most part against a scripted in-process model and in
 * two tests against a tiny compiled bundle. A test loads features and a mask into an LSEENDInput,
 * hands it to predict, then checks the returned rows and the state tensors the input holds. Those
 * tensors are model inputs and output backings at once, so a prediction advances them in place.
 * Successive predictions on one input are therefore consecutive chunks of a stream until
 * resetState starts it over.
 */
#include "velora/diarizer/lseend/LSEENDBundles.h"
#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/diarizer/lseend/LSEENDModel.h"
#include "velora/diarizer/lseend/ScriptedLSEEND.h"
#include "velora/shared/DecodingError.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using lseend_test::ScriptedLSEEND;
using lseend_test::ScriptedOptions;

// Returns the concrete type so that a test can keep its own pointer and read calls() after the
// model has been given the same object.
std::shared_ptr<ScriptedLSEEND> scripted(ScriptedOptions options = {}) {
    return std::make_shared<ScriptedLSEEND>(std::move(options));
}

// Loads silent features and an all-ones mask with `warmup` frames dropped.
void load(LSEENDInput& input, int warmup = 0) {
    const auto m = lseend_test::testMetadata();
    // Both sizes must match the metadata exactly, 105 * 23 mel values and 10 mask values, or
    // loadInputs throws.
    input.loadInputs(std::vector<float>(static_cast<std::size_t>(m.melFrames() * m.nMels), 0.5f),
                     std::vector<float>(10, 1.0f), warmup);
}

// A row is 4 values wide (maxSpeakers), so firstFrame 2 skips 8 values; firstFrame must not exceed
// the chunk's 10 frames.
std::vector<float> rowsFrom(const std::vector<float>& chunk, int firstFrame) {
    return {chunk.begin() + firstFrame * 4, chunk.end()};
}

TEST(LSEENDModel, testSeamReadsTheMetadataFromTheModel) {
    LSEENDModel model(scripted());
    EXPECT_EQ(model.metadata(), lseend_test::testMetadata());
}

TEST(LSEENDModel, modelsWithoutUsableMetadataAreRefused) {
    auto withConfig = [](std::optional<std::string> config) {
        ScriptedOptions options;
        // Assigning an optional string engages the outer optional even when the string is absent.
        // That is how nullopt comes to mean "no config entry" instead of "use the default JSON".
        options.config = std::move(config);
        return options;
    };
    auto json = lseend_test::snakeCaseJson();
    auto noHeads = json;
    // The 12 is the length of the text searched for, value included. If the JSON were spaced
    // differently, find would return npos and replace would throw out_of_range.
    noHeads.replace(noHeads.find("\"n_heads\": 2"), 12, "\"n_heads\": 0");
    auto negative = json;
    negative.replace(negative.find("\"n_units\": 8"), 12, "\"n_units\": -8");

    try {
        LSEENDModel model(scripted(withConfig(std::nullopt)));
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        EXPECT_STREQ(error.what(), "No `config` found in model metadata");
    }
    for (const auto& bad : {noHeads, negative}) {
        try {
            LSEENDModel model(scripted(withConfig(bad)));
            ADD_FAILURE() << bad;
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
        }
    }
    // Text that is not JSON surfaces as DecodingError and not as LSEENDError, so a caller has two
    // error types to handle.
    EXPECT_THROW(LSEENDModel(scripted(withConfig("not json"))), DecodingError);
}

TEST(LSEENDModel, predictionsAdvanceTheStateInPlaceAndReturnTheScriptedRows) {
    auto fake = scripted();
    LSEENDModel model(fake);
    LSEENDInput input(model.metadata());
    const auto tensors = input.state().tensors();
    std::vector<coreml::MLMultiArray*> before;
    // The raw addresses are kept to show later that predictions write into these very arrays and
    // do not swap in new ones.
    for (const auto* tensor : tensors) before.push_back(tensor->get());

    load(input);
    EXPECT_EQ(model.predict(input), lseend_test::codedChunk(0));
    // Two warmup frames remove the first 8 of the 40 values from the result, but the state
    // advances as for a full chunk.
    load(input, 2);
    EXPECT_EQ(model.predict(input), rowsFrom(lseend_test::codedChunk(1), 2));
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(input.state().tensors()[i]->get(), before[i]);
        for (double v : coreml::test::elements(**input.state().tensors()[i])) ASSERT_EQ(v, 2.0);
    }
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].chunk, 1);  // the second prediction read the first one's state
    EXPECT_TRUE(calls[0].stateBound);

    // Without the reset the counter would stand at 2 and the script would return the rows of chunk
    // 2.
    input.resetState();
    load(input);
    EXPECT_EQ(model.predict(input), lseend_test::codedChunk(0));
}

TEST(LSEENDModel, warmupOfAWholeChunkYieldsNothingButStillAdvances) {
    LSEENDModel model(scripted());
    LSEENDInput input(model.metadata());
    // 10 equals the chunk size and 25 exceeds it; both must give an empty result, so the row
    // offset may not run past the chunk.
    for (int warmup : {10, 25}) {
        load(input, warmup);
        EXPECT_TRUE(model.predict(input).empty());
    }
    EXPECT_EQ(input.state().encRetScale()->value(0), 2.0);
}

TEST(LSEENDModel, probsRowsAreReadThroughTheirStrides) {
    struct Case {
        const char* name;
        ScriptedOptions::Probs layout;
    };
    for (const auto& c : {Case{"bound, padded to 16", ScriptedOptions::Probs::bound},
                          Case{"own array, rows 7 apart", ScriptedOptions::Probs::ownPaddedRows}}) {
        SCOPED_TRACE(c.name);
        ScriptedOptions options;
        options.probs = c.layout;
        LSEENDModel model(scripted(options));
        LSEENDInput input(model.metadata());
        // The bound array pads 4 speakers to 16 floats a row, and 10 rows make 160. Reading it as
        // 40 packed values would return padding.
        ASSERT_EQ(input.outputProbs()->strides(), (std::vector<std::int64_t>{160, 16, 1}));
        load(input, 3);
        // A warmup of 3 makes the starting row depend on the stride as well, not just the step
        // between rows.
        EXPECT_EQ(model.predict(input), rowsFrom(lseend_test::codedChunk(0), 3));
    }
}

TEST(LSEENDModel, innermostStrideOtherThanOneIsAnInferenceError) {
    ScriptedOptions options;
    options.probs = ScriptedOptions::Probs::ownInnermostStride2;
    LSEENDModel model(scripted(options));
    LSEENDInput input(model.metadata());
    load(input);
    try {
        model.predict(input);
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::inferenceFailed);
        // The strides follow from 4 speakers spaced 2 floats apart: 8 floats a row and 80 for 10
        // rows.
        EXPECT_STREQ(error.what(), "Probs innermost stride must be 1. CoreML model produced strides: [80, 8, 2].");
    }
    // The layout is checked after the model has run, so the state has already moved to 1 and is
    // not rolled back by this error.
    EXPECT_EQ(input.state().encRetScale()->value(0), 1.0);
}

TEST(LSEENDModel, predictionErrorsPassThroughAndReleaseTheLock) {
    ScriptedOptions options;
    // The scripted failure comes before any state is written, so the counter stays 0 and the
    // second attempt below fails the same way.
    options.failAtChunk = 0;
    auto fake = scripted(options);
    LSEENDModel model(fake);
    LSEENDInput input(model.metadata());
    load(input);
    EXPECT_THROW(model.predict(input), coreml::MLModelError);
    EXPECT_THROW(model.predict(input), coreml::MLModelError);  // not left locked
    // The fake records a call before it throws, so both attempts count.
    EXPECT_EQ(fake->calls().size(), 2u);
}

TEST(LSEENDInput, loadInputsChecksSizesAndCountsTheWarmup) {
    LSEENDInput input(lseend_test::testMetadata());
    const std::vector<float> mel(105 * 23, 1.0f);
    try {
        input.loadInputs(mel, std::vector<float>(9, 1.0f));
        ADD_FAILURE();
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidInputSize);
        EXPECT_STREQ(error.what(), "Input size mismatch: new=9 expected=10");
    }
    // The mask is copied before the mel buffer is checked.
    EXPECT_THROW(input.loadInputs(std::vector<float>(10, 1.0f), std::vector<float>(10, 7.0f)), LSEENDError);
    // A rejected load can thus leave the new mask in place beside the old features.
    EXPECT_EQ(input.decoderMask()->data<float>()[0], 7.0f);

    // With no explicit count the warmup comes from the mask: three zeros ahead of seven ones give
    // 3.
    input.loadInputs(mel, std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(input.warmupFrames(), 3);
    // An explicit count of 6 is taken although this mask has no zeros.
    input.loadInputs(mel, std::vector<float>(10, 1.0f), 6);
    EXPECT_EQ(input.warmupFrames(), 6);
}

TEST(LSEENDInput, servesItsEightInputsAndBindsTheStateAsBackings) {
    LSEENDInput input(lseend_test::testMetadata());
    EXPECT_EQ(input.featureNames(), (std::set<std::string>{"features", "enc_kv", "enc_scale", "enc_conv_cache",
                                                           "cnn_window", "dec_kv", "dec_scale", "valid_mask"}));
    EXPECT_EQ(input.featureValue("valid_mask")->multiArrayValue(), input.decoderMask());
    EXPECT_EQ(input.featureValue("features")->multiArrayValue(), input.melFeatures());
    EXPECT_EQ(input.featureValue("dec_kv")->multiArrayValue(), input.state().decRetKv());
    // Output names are not served as inputs and yield null.
    EXPECT_FALSE(input.featureValue("probs"));
    EXPECT_FALSE(input.featureValue("enc_kv_new"));

    const auto& backings = input.predictionOptions().outputBackings;
    // Six state outputs plus "probs".
    EXPECT_EQ(backings.size(), 7u);
    EXPECT_EQ(backings.at("probs"), input.outputProbs());
    LSEENDState replacement(lseend_test::testMetadata());
    input.setState(replacement);
    // Replacing the state must move both sides together. If the backings kept the old tensors, the
    // model would read the new state and write the old one.
    EXPECT_EQ(input.predictionOptions().outputBackings.at("cnn_window_new"), replacement.cnnWindow());
    EXPECT_EQ(input.featureValue("cnn_window")->multiArrayValue(), replacement.cnnWindow());
}

// The real interpreter reads each state input and writes the next state over
// it through the backing bound to the same tensor.
TEST(LSEENDModel, compiledBundleRunsWithTheStateAliasedInPlace) {
    coreml::testing::TemporaryFolder folder;
    const auto bundle = lseend_test::writeTinyModel(folder.path() / "ls_eend_test.mlmodelc");
    LSEENDModel model(bundle, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(model.metadata(), lseend_test::testMetadata());
    EXPECT_EQ(model.model()->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    LSEENDInput input(model.metadata());
    for (int chunk = 0; chunk < 3; ++chunk) {
        load(input, chunk == 0 ? 2 : 0);
        // The first chunk drops 2 of 10 frames, leaving 8 * 4 = 32 values; later chunks give 40.
        EXPECT_EQ(model.predict(input), std::vector<float>(static_cast<std::size_t>((chunk == 0 ? 8 : 10) * 4), 0.25f));
    }
    for (const auto* tensor : input.state().tensors()) {
        for (double v : coreml::test::elements(**tensor)) ASSERT_EQ(v, 3.0);
    }
}

// A prediction that fails over one backing must not leave the others (the
// state, which is also the input) half advanced.
TEST(LSEENDModel, compiledBundleWritesNoStateWhenOneBackingDoesNotFit) {
    coreml::testing::TemporaryFolder folder;
    const auto bundle = lseend_test::writeTinyModel(folder.path() / "ls_eend_test.mlmodelc");
    LSEENDModel model(bundle, coreml::MLComputeUnits::cpuOnly);
    LSEENDInput input(model.metadata());
    load(input);
    auto options = input.predictionOptions();
    // The shape {1, 2} does not match the decoder scale's {1, 1}. The options are a copy, so the
    // input keeps its proper backings, and the model is called directly because predict takes no
    // options.
    options.outputBackings["dec_scale_new"] = coreml::MLMultiArray::make({1, 2}, coreml::MLMultiArrayDataType::float32);
    EXPECT_THROW(model.model()->prediction(input, options), coreml::MLModelError);
    for (const auto* tensor : input.state().tensors()) {
        for (double v : coreml::test::elements(**tensor)) ASSERT_EQ(v, 0.0);
    }
}

}  // namespace
}  // namespace velora
