/*
 * Checks a Paraformer speech recogniser from its pure helpers up to loading its models from a hub.
 * Helper tests feed bucket choice, embedding integration, smoothing and percentiles with small
 * literal inputs. Manager tests run the pipeline over four scripted models (preprocessor, encoder,
 * CIF alphas, decoder) that share one Script: a test sets the answers there, runs the manager,
 * then reads back the inputs the models recorded. Timestamp tests mostly skip the models and hand
 * logits, weights and audio straight to the decoding step. Folder and hub tests write small
 * bundles to disk and check which files are required, loaded, compiled or fetched again.
 */
#include "velora/asr/RecognizerModelFolder.h"
#include "velora/asr/paraformer/ParaformerCif.h"
#include "velora/asr/paraformer/ParaformerConfig.h"
#include "velora/asr/paraformer/ParaformerManager.h"
#include "velora/asr/paraformer/ParaformerModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/models/Repo.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::ScriptedModel;
using Rows = std::vector<std::vector<float>>;

// Returns the text of an ASRError, or the empty string when the action finishes. Other exception
// types pass through and fail the test, so a non-empty result proves that the error had the
// expected type.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "";
}

// ---- Constants and buckets --------------------------------------------------------

TEST(ParaformerConfig, EncoderBucketsTakeTheFirstThatHoldsTheFrames) {
    // The edges matter: 128 frames still fit the bucket of 128, while 129 need 256. Past the
    // largest bucket the answer stays 1800, so 2000 frames do not fit and the caller has to cut
    // them.
    const std::vector<std::pair<int64_t, int64_t>> cases{{0, 128},    {100, 128},  {128, 128},  {129, 256},
                                                         {512, 512},  {600, 1024}, {1800, 1800}, {2000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

// Matching is exact: a change of case or a trailing blank already gives no precision.
TEST(ParaformerPrecision, OnlyTheExactRawValuesName) {
    EXPECT_EQ(ParaformerPrecision::fromRawValue("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(ParaformerPrecision::fromRawValue("fp16"), ParaformerPrecision::fp16);
    for (const char* raw : {"INT8", "fp32", "", "int8 "}) EXPECT_FALSE(ParaformerPrecision::fromRawValue(raw)) << raw;
    EXPECT_EQ(ParaformerPrecision(ParaformerPrecision::int8).rawValue(), "int8");
}

// ---- Integrate and fire -------------------------------------------------------------

Rows rowsOf(size_t count, size_t width = 2) {
    Rows rows;
    for (size_t i = 0; i < count; ++i) rows.push_back(std::vector<float>(width, static_cast<float>(i + 1)));
    return rows;
}

// Weights accumulate until they reach one, then an embedding is emitted and the excess starts the
// next one. With three weights of 0.6 the sum is 1.2 at frame 1, which fires and carries 0.2;
// frame 2 brings it to 0.8 and the tail of 0.45 to 1.25, which fires at index 3, one past the last
// real frame.
TEST(ParaformerCif, WeightsAddUpToOneEmbeddingPerFire) {
    struct Case {
        std::vector<float> alphas;
        std::vector<int64_t> fireFrames;
    };
    const std::vector<Case> cases{
        {{0.6f, 0.6f, 0.6f}, {1, 3}},  // the tail (0.45) brings 1.25
        {{0.3f, 0.2f}, {}},            // the tail brings only 0.95
        {{2.5f}, {0, 1}},              // one fire per step; the carried 1.5 fires at the tail
        {{}, {}},                      // the tail alone does not fire
        {{1.0f, 1.0f}, {0, 1}},
    };
    for (const auto& c : cases) {
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(rowsOf(c.alphas.size()), c.alphas);
        // A fire frame may equal the number of weights, because the tail counts as one more step.
        // Code that uses it as a row index has to allow for that.
        EXPECT_EQ(result.fireFrames, c.fireFrames);
        EXPECT_EQ(result.embeds.size(), c.fireFrames.size());
    }
    // Rows 1, 2, 3 at 0.6 each: 0.6 r1 + 0.4 r2, then 0.2 r2 + 0.6 r3 (the tail adds zeros).
    const auto result = ParaformerCif::integrateAndFireWithFireFrames(rowsOf(3), {0.6f, 0.6f, 0.6f});
    ASSERT_EQ(result.embeds.size(), 2u);
    EXPECT_NEAR(result.embeds[0][0], 0.6f * 1 + 0.4f * 2, 1e-5);
    EXPECT_NEAR(result.embeds[1][1], 0.2f * 2 + 0.6f * 3, 1e-5);
    EXPECT_EQ(ParaformerCif::integrateAndFireWithFireFrames({}, {}).embeds.size(), 0u);
}

// Three rows with one weight and rows of widths 2 and 1 both end in an ASRError instead of reading
// past the shorter vector.
TEST(ParaformerCif, TooFewWeightsOrUnevenRowsAreRefused) {
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(rowsOf(3), {0.5f}), ASRError);
    EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames({{1.0f, 2.0f}, {1.0f}}, {0.5f, 0.5f}), ASRError);
}

// ---- The manager over scripted models ----------------------------------------------

const std::unordered_map<int, std::string> vocabulary{
    {0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "\u4F60"}, {4, "\u597D"}, {5, "\u2581hello"}, {6, "ab@@"},
    {8, "\u2581"}};
// Sets the width of a logits row, so it must stay above the highest id in use, 8.
constexpr int64_t vocabularySize = 9;  // id 7 has no piece

// What the scripted models saw and what they answer.
struct Script {
    // May be zero, which stands for audio that yields no features.
    int64_t featureFrames = 3;
    int64_t featureWidth = 560;
    // One weight per encoder frame. The scripted CIF model hands out at most as many as the bucket
    // holds, and the manager refuses fewer weights than used frames, so a test that raises
    // featureFrames has to lengthen this too.
    std::vector<float> alphas{0.6f, 0.6f, 0.6f};
    std::vector<int64_t> tokens{3, 4};  // the winner of each decoder row
    // A name listed here makes the model answer under another name, see unless().
    std::set<std::string> omitted;      // outputs left out
    // Must be set before scriptedModels() runs: it is read there for the declared input type of
    // the CIF model and again at each encoder call for the output type, and the two have to agree.
    bool halfEncoderOutput = false;

    // Guards seen and encoderCalls while the models run. The tests read both without the lock,
    // after the transcription has returned.
    std::mutex mutex;
    // Holds the last input under each name; a later call with the same name overwrites it. An
    // absent name means that the model taking it was not reached.
    std::map<std::string, coreml::test::RecordedInput> seen;
    int encoderCalls = 0;
};

// Stores the element values along with type, shape and strides, so a test can inspect them after
// the prediction is over.
void record(Script& script, const coreml::MLFeatureProvider& in, const std::string& name) {
    const auto array = in.featureValue(name)->multiArrayValue();
    std::lock_guard lock(script.mutex);
    script.seen[name] = {name, array->dataType(), array->shape(), array->strides(), coreml::test::elements(*array)};
}

// An omitted output still yields a successful prediction with one array in it, so the failure
// under test is the missing name and not a failed or empty prediction.
ScriptedModel::Outputs unless(Script& script, const std::string& name, std::shared_ptr<MLMultiArray> array) {
    if (script.omitted.count(name)) return {{"other", array}};
    return {{name, std::move(array)}};
}

// Builds the four models as closures over the same script. Each closure holds its own shared
// pointer, so the script outlives the manager even when a test puts a new one in script_.
ParaformerModels scriptedModels(std::shared_ptr<Script> script) {
    using coreml::test::rangeFeature;
    using coreml::test::arrayFeature;
    ParaformerModels models;
    coreml::MLModelDescription pre;
    // The second dimension has no upper bound and starts at zero, so audio of any length, even
    // empty, matches the declared input.
    pre.inputDescriptionsByName["waveform"] = rangeFeature("waveform", {{1, 1}, {0, std::nullopt}});
    models.preprocessor = std::make_shared<ScriptedModel>(pre, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        record(*script, in, "waveform");
        // Rows padded to 600 values: only the strides tell where a frame starts.
        auto features = coreml::test::makeStridedArray({1, script->featureFrames, script->featureWidth},
                                                       MLMultiArrayDataType::float32,
                                                       {script->featureFrames * 600, 600, 1});
        // Every value of frame t is t + 1. The encoder passes this on, so the expected embeddings
        // can be worked out by hand.
        for (int64_t t = 0; t < script->featureFrames; ++t) {
            for (int64_t d = 0; d < script->featureWidth; ++d) features->setValue({0, t, d}, static_cast<double>(t + 1));
        }
        return unless(*script, "features", features);
    });
    coreml::MLModelDescription enc;
    // The frame dimension is a range from 128 to 1800, which lets the manager pass whichever
    // bucket it picked.
    enc.inputDescriptionsByName["speech"] = rangeFeature("speech", {{1, 1}, {128, 1800}, {560, 560}});
    enc.inputDescriptionsByName["speech_lengths"] = arrayFeature("speech_lengths", {1}, MLMultiArrayDataType::int32);
    models.encoder = std::make_shared<ScriptedModel>(enc, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        record(*script, in, "speech_lengths");
        const auto speech = in.featureValue("speech")->multiArrayValue();
        // The bucket is read off the input shape, so the output has as many rows as the manager
        // padded to and not as many as there are real frames.
        const int64_t bucket = speech->shape()[1];
        {
            std::lock_guard lock(script->mutex);
            ++script->encoderCalls;
            // Keeps only the type and layout of the speech input and leaves its values empty; up
            // to 1800 x 560 numbers would be copied for nothing.
            script->seen["speech"] = {"speech", speech->dataType(), speech->shape(), speech->strides(), {}};
        }
        // Row t holds the first feature of frame t.
        const auto type = script->halfEncoderOutput ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        // Rows lie 520 values apart though only 512 are used. A reader that assumed packed rows
        // would look for row 1 at element 512, inside the padding of row 0.
        auto out = coreml::test::makeStridedArray({1, bucket, 512}, type, {bucket * 520, 520, 1});
        for (int64_t t = 0; t < bucket; ++t) {
            for (int64_t d = 0; d < 512; ++d) out->setValue({0, t, d}, speech->value({0, t, 0}));
        }
        return unless(*script, "enc_out", out);
    });
    coreml::MLModelDescription cif;
    // The encoder's output goes in as it came.
    cif.inputDescriptionsByName["enc_out"] =
        rangeFeature("enc_out", {{1, 1}, {128, 1800}, {512, 512}},
                     script->halfEncoderOutput ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    models.cifAlphas = std::make_shared<ScriptedModel>(cif, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        const int64_t bucket = in.featureValue("enc_out")->multiArrayValue()->shape()[1];
        // With 700 frames cut to a bucket of 512, only the first 512 weights are returned.
        const auto count = std::min<int64_t>(bucket, static_cast<int64_t>(script->alphas.size()));
        auto alphas = MLMultiArray::make({1, count}, MLMultiArrayDataType::float32);
        for (int64_t i = 0; i < count; ++i) alphas->setValue(i, script->alphas[static_cast<size_t>(i)]);
        return unless(*script, "alphas", alphas);
    });
    coreml::MLModelDescription dec;
    // Unlike the encoder, the decoder has fixed shapes: 512 encoder frames and 128 embeddings.
    // Shorter input has to be padded, longer input cut, and elen and tn carry the real counts.
    dec.inputDescriptionsByName["enc"] = arrayFeature("enc", {1, 512, 512});
    dec.inputDescriptionsByName["elen"] = arrayFeature("elen", {1}, MLMultiArrayDataType::int32);
    dec.inputDescriptionsByName["ac"] = arrayFeature("ac", {1, 128, 512});
    dec.inputDescriptionsByName["tn"] = arrayFeature("tn", {1}, MLMultiArrayDataType::int32);
    models.decoder = std::make_shared<ScriptedModel>(dec, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        for (const char* name : {"elen", "tn"}) record(*script, in, name);
        const auto ac = in.featureValue("ac")->multiArrayValue();
        {
            std::lock_guard lock(script->mutex);
            // All 128 rows are kept, padding included, so that a test can check that the unused
            // rows are zero.
            script->seen["ac"] = {"ac", ac->dataType(), ac->shape(), ac->strides(), coreml::test::elements(*ac)};
        }
        auto logits = MLMultiArray::make({1, 128, vocabularySize}, MLMultiArrayDataType::float32);
        // The array is cleared first so that the single 5.0 written below is the clear winner of
        // its row.
        for (int64_t i = 0; i < 128 * vocabularySize; ++i) logits->setValue(i, 0.0);
        for (size_t row = 0; row < script->tokens.size() && row < 128; ++row) {
            // The token id is used as a column, so it must lie between 0 and 8.
            logits->setValue({0, static_cast<int64_t>(row), script->tokens[row]}, 5.0);
        }
        return unless(*script, "logits", logits);
    });
    models.vocabulary = vocabulary;
    return models;
}

class ParaformerManagerTest : public ::testing::Test {
protected:
    // Builds a new manager from script_ as it is at this moment, so changes to the script take
    // effect when made before this call. The default audio is one second of silence; the scripted
    // features do not depend on it.
    std::string transcribe(const std::vector<float>& audio = std::vector<float>(16000, 0.0f)) {
        ParaformerManager manager(scriptedModels(script_));
        return manager.transcribe(std::span<const float>(audio));
    }
    // Throws when the input was never recorded, so a model that was skipped shows up as a failed
    // test and not as a zero.
    int64_t scalar(const std::string& name) { return static_cast<int64_t>(script_->seen.at(name).values.at(0)); }

    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    // Has to be declared before scope_, which is initialised from it and is destroyed first.
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(ParaformerManagerTest, ThreeFramesFireTwoTokensThatDecodeToText) {
    EXPECT_EQ(transcribe({0.5f, -0.25f}), "\u4F60\u597D");
    // Samples are scaled by 32768 before the preprocessor: 0.5 becomes 16384 and -0.25 becomes
    // -8192.
    EXPECT_EQ(script_->seen.at("waveform").values, (std::vector<double>{16384.0, -8192.0}));
    // Three frames are padded to the smallest bucket, while speech_lengths and elen still report
    // 3.
    EXPECT_EQ(script_->seen.at("speech").shape, (std::vector<int64_t>{1, 128, 560}));
    EXPECT_EQ(scalar("speech_lengths"), 3);
    EXPECT_EQ(scalar("elen"), 3);
    EXPECT_EQ(scalar("tn"), 2);
    // Embedding rows 0 and 1 hold 0.6 x 1 + 0.4 x 2 and 0.2 x 2 + 0.6 x 3; every other row is zero.
    const auto& ac = script_->seen.at("ac").values;
    EXPECT_NEAR(ac[0], 1.4, 1e-5);
    // Index 512 + 511 is the last value of the second embedding row, so the whole width is shown
    // to be filled.
    EXPECT_NEAR(ac[512 + 511], 2.2, 1e-5);
    EXPECT_TRUE(std::all_of(ac.begin() + 2 * 512, ac.end(), [](double v) { return v == 0.0; }));
}

TEST_F(ParaformerManagerTest, FeatureFramesChooseTheEncoderBucketAndLongAudioIsCut) {
    // Each case holds the frames produced, the bucket expected and the frames used. For 700 frames
    // the bucket is 512 and not 1024, because the manager first cuts to the 512 frames that the
    // decoder takes.
    const std::vector<std::tuple<int64_t, int64_t, int64_t>> cases{
        {100, 128, 100}, {128, 128, 128}, {129, 256, 129}, {700, 512, 512}};
    for (const auto& [frames, bucket, used] : cases) {
        script_ = std::make_shared<Script>();
        script_->featureFrames = frames;
        // The weights must grow with the frames, or the manager would refuse them as too few.
        script_->alphas.assign(static_cast<size_t>(frames), 0.1f);
        transcribe();
        EXPECT_EQ(script_->seen.at("speech").shape[1], bucket) << frames;
        EXPECT_EQ(scalar("speech_lengths"), used) << frames;
    }
    EXPECT_TRUE(sink_->contains("audio too long (700 frames); truncating to 512"));
}

TEST_F(ParaformerManagerTest, NothingFiringGivesTheEmptyTextAfterTheEncoderRan) {
    // Zero frames still go through the encoder with a length of 0. No weight applies and the tail
    // alone does not fire, so the decoder is skipped, which the missing tn shows.
    script_->featureFrames = 0;
    EXPECT_EQ(transcribe(), "");
    EXPECT_EQ(script_->encoderCalls, 1);
    EXPECT_EQ(scalar("speech_lengths"), 0);
    EXPECT_EQ(script_->seen.count("tn"), 0u);

    script_ = std::make_shared<Script>();
    // The sum of 0.5 and the tail of 0.45 stay at 0.95, just short of one fire.
    script_->alphas = {0.3f, 0.2f, 0.0f};
    EXPECT_EQ(transcribe(), "");
}

TEST_F(ParaformerManagerTest, AtMost128EmbeddingsReachTheDecoder) {
    script_->featureFrames = 200;
    // One fire per frame would make 200 embeddings, more than the 128 rows of the decoder input;
    // the surplus is dropped and tn reports what was kept.
    script_->alphas.assign(200, 1.0f);
    script_->tokens.assign(128, 3);
    transcribe();
    EXPECT_EQ(scalar("tn"), 128);
}

TEST_F(ParaformerManagerTest, HalfPrecisionAndPaddedOutputsAreReadThroughTheirStrides) {
    // The encoder now answers in float16 with padded rows, and the text and first embedding must
    // match the float32 run.
    script_->halfEncoderOutput = true;
    EXPECT_EQ(transcribe(), "\u4F60\u597D");
    EXPECT_NEAR(script_->seen.at("ac").values[0], 1.4, 1e-3);
}

// Ids 0, 1 and 2 are special and id 7 has no piece, so all four vanish from the text. A word mark
// turns into a space, except at the start, where "hello" comes out without one. The "@@" ending
// stays here, whereas the timed segments join on it.
TEST_F(ParaformerManagerTest, TextDropsSpecialAndUnknownIdsAndSpacesWordMarks) {
    struct Case {
        std::vector<int64_t> tokens;
        std::string text;
    };
    const std::vector<Case> cases{
        {{3, 4, 5}, "\u4F60\u597D hello"},
        {{0, 1, 2, 7, 3}, "\u4F60"},
        {{5, 3}, "hello\u4F60"},
        {{6, 3}, "ab@@\u4F60"},
        {{2, 7}, ""},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<Script>();
        script_->featureFrames = static_cast<int64_t>(c.tokens.size());
        // A weight of 1.0 per frame fires once per frame, so the number of decoded rows equals the
        // number of tokens in the case.
        script_->alphas.assign(c.tokens.size(), 1.0f);
        script_->tokens = c.tokens;
        EXPECT_EQ(transcribe(), c.text);
    }
}

TEST_F(ParaformerManagerTest, MissingOrMisshapenOutputsFailWithTheirTexts) {
    const std::vector<std::pair<std::string, std::string>> missing{
        {"features", "ASR processing failed: Paraformer preprocessor produced no `features`"},
        {"enc_out", "ASR processing failed: Paraformer encoder produced no `enc_out`"},
        {"alphas", "ASR processing failed: Paraformer CifAlphas produced no `alphas`"},
        {"logits", "ASR processing failed: Paraformer decoder produced no `logits`"},
    };
    // The outputs are listed in pipeline order; each omission has to be reported with the name of
    // the stage that failed.
    for (const auto& [output, text] : missing) {
        script_ = std::make_shared<Script>();
        script_->omitted.insert(output);
        EXPECT_EQ(failureOf([&] { transcribe(); }), text);
    }
    script_ = std::make_shared<Script>();
    // Frames are 500 values wide where the encoder takes 560. Only the presence of an ASRError is
    // checked, not its text.
    script_->featureWidth = 500;
    EXPECT_NE(failureOf([&] { transcribe(); }), "");
    script_ = std::make_shared<Script>();
    // One weight for three used frames reaches the same refusal as the direct integration test.
    script_->alphas = {0.6f};
    EXPECT_NE(failureOf([&] { transcribe(); }), "");
}

// ---- Timed segments ------------------------------------------------------------------

TEST_F(ParaformerManagerTest, SegmentsLieEndToEndWithoutVoicedAudio) {
    // The two fires are 0.06 s apart, below the least span of 0.1 s, so the first segment ends at
    // 0.1. The last gets 0.4 s, since twice the gap is only 0.12, and ends at 0.5.
    ParaformerManager manager(scriptedModels(script_));
    const std::vector<float> silence(16000, 0.0f);
    // Fires 3, 6 and 9 after one rescale: 0.06 s and 0.12 s for the two tokens.
    EXPECT_EQ(manager.transcribeWithTimestamps(std::span<const float>(silence)),
              (std::vector<TimestampedSegment>{{0.0, 0.1, "\u4F60"}, {0.1, 0.5, "\u597D"}}));
    // The sum reaches 1.2 at index 1 and carries about 0.2, then reaches 1.4 at index 3. The
    // threshold sits slightly below one so that rounding does not delay a fire.
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({0.6f, 0.6f, 0.6f, 0.6f}, 0.9999f), (std::vector<int64_t>{1, 3}));
}

// Logits whose rows name `ids`.
std::shared_ptr<MLMultiArray> logitsNaming(const std::vector<int64_t>& ids) {
    // Keeps at least one row even without ids, so the array has no empty dimension.
    auto logits = MLMultiArray::make({1, static_cast<int64_t>(std::max<size_t>(ids.size(), 1)), vocabularySize},
                                     MLMultiArrayDataType::float32);
    for (int64_t i = 0; i < logits->count(); ++i) logits->setValue(i, 0.0);
    for (size_t row = 0; row < ids.size(); ++row) logits->setValue({0, static_cast<int64_t>(row), ids[row]}, 1.0);
    return logits;
}

// One second of silence with 10 ms blocks at RMS 0.0002 in `frames`.
std::vector<float> audioVoicedIn(const std::vector<int>& frames) {
    // One second is 100 blocks of 160 samples, so the frame numbers must lie between 0 and 99; a
    // higher one would write past the end of the buffer.
    std::vector<float> audio(16000, 0.0f);
    for (const int frame : frames) std::fill_n(audio.begin() + frame * 160, 160, 0.0002f);
    return audio;
}

TEST_F(ParaformerManagerTest, ASpanSnapsToTheNearestVoicedRunOfThreeFrames) {
    ParaformerManager manager(scriptedModels(script_));
    // Decoding starts from ready-made logits, so the scripted models do not run here; the manager
    // is needed for its vocabulary.
    const auto one = logitsNaming({3});
    const std::vector<float> alphas{0.5f, 0.5f, 0.5f};  // fires at 0.08 s and 0.18 s after rescaling
    struct Case {
        std::string name;
        std::vector<int> voiced;
        TimestampedSegment segment;
    };
    // A snapped span runs from the start of the first block to the start of the last: blocks 10 to
    // 12 give 0.10 to 0.12. In the tie, the runs 0.00 to 0.02 and 0.14 to 0.16 both lie 0.06 s
    // from the fire at 0.08, and the earlier one wins.
    const std::vector<Case> cases{
        // Smoothed, three raw frames stay above the threshold for three frames, two for only two.
        {"a run of three", {10, 11, 12}, {0.10, 0.12, "\u4F60"}},
        {"a run of two is ignored", {10, 11}, {0.0, 0.6, "\u4F60"}},
        {"equally near: the earlier", {0, 1, 2, 14, 15, 16}, {0.0, 0.02, "\u4F60"}},
    };
    for (const auto& c : cases) {
        const auto audio = audioVoicedIn(c.voiced);
        const auto segments = manager.decodeWithTimestamps(*one, 1, alphas, audio);
        ASSERT_EQ(segments.size(), 1u) << c.name;
        EXPECT_NEAR(segments[0].startTime, c.segment.startTime, 1e-6) << c.name;
        EXPECT_NEAR(segments[0].endTime, c.segment.endTime, 1e-6) << c.name;
        EXPECT_EQ(segments[0].text, c.segment.text) << c.name;
    }
}

TEST_F(ParaformerManagerTest, ContinuedPiecesJoinIntoOneSegment) {
    ParaformerManager manager(scriptedModels(script_));
    const std::vector<float> silence(160, 0.0f);  // too short for an envelope
    const std::vector<float> alphas(4, 1.0f);
    // Compares texts alone, since with 0.01 s of audio the times are squeezed to almost nothing.
    const auto texts = [&](const std::vector<int64_t>& ids) {
        std::vector<std::string> out;
        for (const auto& segment : manager.decodeWithTimestamps(*logitsNaming(ids), static_cast<int64_t>(ids.size()),
                                                                alphas, silence)) {
            out.push_back(segment.text);
        }
        return out;
    };
    // A piece ending in "@@" loses the mark and takes in the next one, even when that starts a
    // word, so no space appears in "abhello". Several can chain, and one left open at the end
    // still gives its own segment "ab".
    EXPECT_EQ(texts({6, 5}), std::vector<std::string>{"abhello"});
    EXPECT_EQ(texts({6, 6, 3}), std::vector<std::string>{"abab\u4F60"});
    EXPECT_EQ(texts({3, 6}), (std::vector<std::string>{"\u4F60", "ab"}));
    // Special and unknown ids produce no segment at all, not segments with empty text.
    EXPECT_EQ(texts({0, 1, 2, 7}), std::vector<std::string>{});
    const auto segments = manager.decodeWithTimestamps(*logitsNaming({6, 5}), 2, alphas, silence);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startTime, 0.0);
    EXPECT_LE(segments[0].endTime, 0.01);  // nothing ends after the audio
}

// Alphas whose upsampled weights fire four times, `zeros` silent frames apart.
std::vector<float> firesApart(int zeros) {
    std::vector<float> alphas;
    for (int fire = 0; fire < 4; ++fire) {
        // Silence goes between fires and not before the first or after the last. Each weight
        // becomes three steps of 0.02 s, so two zeros put the fires nine steps, or 0.18 s, apart
        // and three zeros put them twelve steps, or 0.24 s, apart.
        if (fire > 0) alphas.insert(alphas.end(), static_cast<size_t>(zeros), 0.0f);
        // Three steps add up to 1.02, and the small rest carried over is too little to bring the
        // next fire forward by a step.
        alphas.push_back(0.34f);  // three upsampled steps of 0.34 fire once
    }
    return alphas;
}

TEST_F(ParaformerManagerTest, SpansFollowTheFiresAndTheLastOneIsCapped) {
    ParaformerManager manager(scriptedModels(script_));
    const std::string ni = "\u4F60", hao = "\u597D";
    struct Case {
        std::string name;
        std::vector<int64_t> ids;
        std::vector<float> alphas;
        // At 16000 samples per second, 9600 samples are 0.6 s. In that case the third fire falls
        // at 0.40, which leaves 0.2 s, so the last span runs from 0.36 to 0.56 instead of taking
        // 0.4 s.
        size_t samples;
        std::vector<TimestampedSegment> segments;
    };
    // In silence each span runs from the previous end for the time to the next
    // fire (at least 0.1 s); the last one for twice the median gap, or 0.4 s
    // when that is shorter, and never past the audio.
    const std::vector<Case> cases{
        // Fires at 0.04, 0.08, 0.14, 0.18 s as they are: one more than the tokens,
        // so nothing is rescaled (rescaled, only three would fire).
        {"four fires for three tokens", {3, 4, 3}, {0.4f, 0.4f, 0.4f}, 16000,
         {{0.0, 0.1, ni}, {0.1, 0.2, hao}, {0.2, 0.6, ni}}},
        {"a lone word mark takes its time but shows nothing", {3, 8, 4}, {0.4f, 0.4f, 0.4f}, 16000,
         {{0.0, 0.1, ni}, {0.2, 0.6, hao}}},
        // Fires 0.18 s apart: twice the median is 0.36, so the last span gets 0.4.
        {"short gaps give the last span 0.4 s", {3, 4, 3}, firesApart(2), 16000,
         {{0.0, 0.18, ni}, {0.18, 0.36, hao}, {0.36, 0.76, ni}}},
        {"but no more than the audio left after its fire", {3, 4, 3}, firesApart(2), 9600,
         {{0.0, 0.18, ni}, {0.18, 0.36, hao}, {0.36, 0.56, ni}}},
        // Fires 0.24 s apart: the last span gets twice the median, 0.48.
        {"longer gaps give the last span twice the median", {3, 4, 3}, firesApart(3), 32000,
         {{0.0, 0.24, ni}, {0.24, 0.48, hao}, {0.48, 0.96, ni}}},
    };
    for (const auto& c : cases) {
        const std::vector<float> silence(c.samples, 0.0f);
        const auto segments =
            manager.decodeWithTimestamps(*logitsNaming(c.ids), static_cast<int64_t>(c.ids.size()), c.alphas, silence);
        // Stops the test on a wrong count, since the loop below indexes the expected segments by
        // the actual number.
        ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
        for (size_t i = 0; i < segments.size(); ++i) {
            EXPECT_NEAR(segments[i].startTime, c.segments[i].startTime, 1e-6) << c.name << " #" << i;
            EXPECT_NEAR(segments[i].endTime, c.segments[i].endTime, 1e-6) << c.name << " #" << i;
            EXPECT_EQ(segments[i].text, c.segments[i].text) << c.name << " #" << i;
        }
    }
}

TEST(ParaformerTimestampHelpers, EnvelopeSmoothingAndPercentiles) {
    // A single block of 160 samples is too short and gives an empty envelope.
    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    std::vector<float> audio(330, 0.0f);
    std::fill_n(audio.begin() + 160, 160, 0.5f);
    // Of 330 samples two full blocks are used and the last 10 are ignored. Each value is the RMS
    // of its block.
    EXPECT_EQ(ParaformerManager::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.0f, 0.5f}));
    // At the edges the mean covers only the values that exist: (3 + 0) / 2 is 1.5 at the start and
    // (0 + 6) / 2 is 3 at the end.
    EXPECT_EQ(ParaformerManager::smooth({3, 0, 0, 6}, 3), (std::vector<float>{1.5f, 1.0f, 2.0f, 3.0f}));
    // Input no longer than the window comes back unchanged.
    EXPECT_EQ(ParaformerManager::smooth({3, 0, 6}, 3), (std::vector<float>{3, 0, 6}));
    // Sorted, the values are 1, 2, 3, 5. The result is the lower of the middle two, with no
    // interpolation, and empty input gives 0.
    EXPECT_EQ(ParaformerManager::percentile({5, 1, 3, 2}, 0.5f), 2.0f);
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
}

// ---- Model folders -------------------------------------------------------------------

class ParaformerFolderTest : public ::testing::Test {
protected:
    void writeSet(const std::set<std::string>& names) {
        for (const auto& name : names) {
            if (name == "vocab.json") {
                // The position in the JSON array is the token id, so this vocabulary has four
                // entries, ids 0 to 3.
                std::ofstream(folder() / name) << R"(["<blank>", "<s>", "</s>", "x"])";
            } else {
                coreml::testing::writeBundle(folder() / name, coreml::testing::scalingBundle(1.0f));
            }
        }
    }
    fs::path folder() const { return temporary_.path(); }

    coreml::testing::TemporaryFolder temporary_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(ParaformerFolderTest, EachPrecisionLoadsItsOwnEncoderAndDecoder) {
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
    // With just the fp16 set in place, the shared preprocessor, CIF model and vocabulary exist, so
    // the int8 load fails at the first file of its own, the encoder.
    writeSet(ParaformerModels::requiredFiles(ParaformerPrecision::fp16));
    EXPECT_FALSE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::int8));
    EXPECT_EQ(failureOf([&] { ParaformerModels::load(folder(), ParaformerPrecision::int8); }),
              "ASR processing failed: Paraformer model not found: ParaformerEncoder_int8");

    writeSet(ParaformerModels::requiredFiles(ParaformerPrecision::int8));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder(), ParaformerPrecision::int8));
    const auto models = ParaformerModels::load(folder(), ParaformerPrecision::int8);
    EXPECT_EQ(models.vocabulary.size(), 4u);
    // The preprocessor is kept on the CPU while the encoder may use the Neural Engine as well.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.encoder->configuration().computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(sink_->contains("Loaded Paraformer (encoder/decoder: int8, vocab: 4)"));
}

TEST_F(ParaformerFolderTest, APackageIsCompiledAndTheCompiledCopyRemoved) {
    auto names = ParaformerModels::requiredFiles(ParaformerPrecision::fp16);
    // The compiled encoder is left out, so loading has to fall back to the .mlpackage written
    // below.
    names.erase("ParaformerEncoder.mlmodelc");
    writeSet(names);
    coreml::testing::writePackage(folder() / "ParaformerEncoder.mlpackage", coreml::testing::scalingBundle(2.0f));
    // A temporary folder of its own shows what the compilation leaves behind.
    const fs::path scratch = folder() / "tmp";
    fs::create_directories(scratch);
    testing::ScopedEnvironment environment;
    // Must be set before load(), because the compiler picks its output folder during that call.
    // The folder has to exist by then.
    environment.set("TMPDIR", scratch.string());
    const auto models = ParaformerModels::load(folder(), ParaformerPrecision::fp16);
    EXPECT_NE(models.encoder, nullptr);
    // Checked while the models are still alive: the compiled copy is gone once load() returns, not
    // when the encoder is released.
    EXPECT_TRUE(fs::is_empty(scratch));
}

// ---- The model hub ----------------------------------------------------------------------

class ParaformerHubTest : public testing::ParakeetHubTest {
protected:
    void publish() {
        const std::string repo = Repo(Repo::paraformerLargeZh).remotePath();
        std::set<std::string> names = ParaformerModels::requiredFiles(ParaformerPrecision::fp16);
        // Merging two sets keeps shared files once, so the hub offers both precisions under one
        // repository.
        names.merge(ParaformerModels::requiredFiles(ParaformerPrecision::int8));
        for (const auto& name : names) {
            // The vocabulary is a plain file and not a bundle, so it is added separately after the
            // loop.
            if (name == "vocab.json") continue;
            coreml::testing::writeBundle(hub_.filePath(repo, name), coreml::testing::scalingBundle(1.0f));
        }
        hub_.addFile(repo, "vocab.json", R"(["<blank>", "<s>", "</s>", "\u4F60"])");
    }
    fs::path cached() const { return modelsDirectory() / "paraformer-large-zh"; }
};

TEST_F(ParaformerHubTest, LoadingFetchesMissingFilesAndRefetchesADamagedCache) {
    publish();
    // Starts from an empty cache, so this call has to download before it can load. The steps below
    // build on the cache it leaves.
    ASSERT_NE(ParaformerManager::load(ParaformerPrecision::int8), nullptr);
    EXPECT_TRUE(ParaformerModels::modelsExist(cached(), ParaformerPrecision::int8));
    EXPECT_TRUE(sink_->contains("Loaded Paraformer (encoder/decoder: int8, vocab: 4)"));

    // A cached bundle that no longer opens is purged and fetched once more.
    fs::remove_all(cached() / "ParaformerEncoder_int8.mlmodelc");
    coreml::testing::writeBundle(cached() / "ParaformerEncoder_int8.mlmodelc", coreml::testing::scalingBundle(1.0f),
                                 coreml::testing::Damage::invalidMetadata);
    // Succeeds only if the damaged copy is replaced, since the file is present but cannot be
    // opened.
    const auto models = ParaformerModels::downloadAndLoad(ParaformerPrecision::int8);
    EXPECT_NE(models.encoder, nullptr);

    // With the cache whole again, download() returns its folder and logs that the models are
    // already there.
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::int8), cached());
    EXPECT_TRUE(sink_->contains("Paraformer models already present at: " + cached().string()));
}

}  // namespace
}  // namespace velora
