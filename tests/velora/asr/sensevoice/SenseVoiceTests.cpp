/*
 * Checks the path from audio to text with scripted models, and the loading of model sets from
 * disk. The preprocessor's features are padded to a bucket, the encoder returns a row of scores
 * per frame, the best ids are collapsed and joined, and tags are then split from the text. A
 * shared Script carries control both ways: a test sets frames, winners and faults before a run,
 * and the scripted encoder writes back the inputs it received. The folder tests write bundles for
 * each precision and check units, log lines and the error for an absent encoder.
 */
#include "velora/asr/sensevoice/SenseVoiceConfig.h"
#include "velora/asr/sensevoice/SenseVoiceManager.h"
#include "velora/asr/sensevoice/SenseVoiceModels.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;
using coreml::test::ScriptedModel;
using Texts = std::vector<std::string>;

// An empty string means that nothing was thrown. Exceptions other than ASRError are not caught and
// fail the test.
std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        return error.what();
    }
    return "";
}

// Ids 1, 2, 3 and 6 are tags that must not reach the text. Id 7 has no word mark, so repeated
// letters join without a space and show clearly what was collapsed.
const std::unordered_map<int, std::string> vocabulary{
    {0, "<blank>"}, {1, "<|en|>"}, {2, "<|NEUTRAL|>"}, {3, "<|Speech|>"}, {4, "\u2581hello"}, {5, "\u2581world"},
    {6, "<|ja|>"},  {7, "a"}};
constexpr int64_t vocabularySize = 9;  // id 8 has no piece

// The upper fields are set by a test before the run; the maps below the mutex are filled by the
// encoder during it. The mutex makes the type uncopyable, so tests share it by pointer and start
// over with a new one.
struct Script {
    int64_t featureFrames = 100;
    std::vector<int64_t> winners{1, 2, 3, 0, 4, 5};  // the best id of each output row; the rest are blank
    std::optional<int64_t> outputRows;               // default: frames + 4
    bool halfLogits = false;
    bool rankTwoLogits = false;
    std::set<std::string> omitted;

    std::mutex mutex;
    std::map<std::string, std::vector<int64_t>> shapes;
    std::map<std::string, int64_t> scalars;
};

// An omitted output is returned under another name, so the model still answers and only the lookup
// by name can fail.
ScriptedModel::Outputs unless(const Script& script, const std::string& name, std::shared_ptr<MLMultiArray> array) {
    if (script.omitted.count(name)) return {{"other", array}};
    return {{name, std::move(array)}};
}

// The closures hold the shared script and read it at prediction time, so the models follow
// whatever the test has set by then.
SenseVoiceModels scriptedModels(const std::shared_ptr<Script>& script) {
    using coreml::test::arrayFeature;
    using coreml::test::rangeFeature;
    SenseVoiceModels models;
    coreml::MLModelDescription pre;
    // One channel of any length: the missing upper bound leaves the number of samples open.
    pre.inputDescriptionsByName["waveform"] = rangeFeature("waveform", {{1, 1}, {0, std::nullopt}});
    models.preprocessor = std::make_shared<ScriptedModel>(pre, [script](const coreml::MLFeatureProvider&, coreml::MLState*) {
        return unless(*script, "features", MLMultiArray::make({1, script->featureFrames, 560}, MLMultiArrayDataType::float32));
    });
    coreml::MLModelDescription enc;
    // The accepted frame counts run from the smallest bucket, 128, to the largest, 1800.
    enc.inputDescriptionsByName["speech"] = rangeFeature("speech", {{1, 1}, {128, 1800}, {560, 560}});
    for (const char* name : {"speech_lengths", "language", "textnorm"}) {
        enc.inputDescriptionsByName[name] = arrayFeature(name, {1}, MLMultiArrayDataType::int32);
    }
    models.encoder = std::make_shared<ScriptedModel>(enc, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        {
            // The lock covers only the recording of the inputs, which a test reads once run() has
            // returned.
            std::lock_guard lock(script->mutex);
            script->shapes["speech"] = in.featureValue("speech")->multiArrayValue()->shape();
            for (const char* name : {"speech_lengths", "language", "textnorm"}) {
                script->scalars[name] = static_cast<int64_t>(in.featureValue(name)->multiArrayValue()->value(0));
            }
        }
        // Relies on speech_lengths having been recorded just above: 100 frames give 104 rows,
        // unless the test fixes the number itself.
        const int64_t rows = script->outputRows.value_or(script->scalars["speech_lengths"] + 4);
        if (script->rankTwoLogits) return unless(*script, "ctc_logits", MLMultiArray::make({rows, vocabularySize}, MLMultiArrayDataType::float32));
        auto logits = MLMultiArray::make({1, rows, vocabularySize},
                                         script->halfLogits ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
        for (int64_t r = 0; r < rows; ++r) {
            // Rows beyond the listed winners go to id 0, the blank, so a test lists just the rows
            // it cares about.
            const int64_t winner = r < static_cast<int64_t>(script->winners.size()) ? script->winners[r] : 0;
            for (int64_t v = 0; v < vocabularySize; ++v) logits->setValue({0, r, v}, v == winner ? 4.0 : -1.0);
        }
        return unless(*script, "ctc_logits", logits);
    });
    models.vocabulary = vocabulary;
    return models;
}

class SenseVoiceManagerTest : public ::testing::Test {
protected:
    SenseVoiceTranscription run() {
        // A new manager per run picks up the current script_, which lets a test replace the script
        // between runs. The audio can be silence because the scripted preprocessor ignores it and
        // returns as many frames as the script says.
        SenseVoiceManager manager(scriptedModels(script_));
        const std::vector<float> audio(16000, 0.0f);
        return manager.transcribeDetailed(std::span<const float>(audio));
    }

    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay below sink_, since members are initialized in order and this one is built from it.
    ScopedLogSink scope_{sink_};
};

TEST_F(SenseVoiceManagerTest, TagsAreLiftedOutOfTheDecodedText) {
    EXPECT_EQ(run(), (SenseVoiceTranscription{"hello world", "en", {"en", "NEUTRAL", "Speech"}}));
    // The 100 frames are padded to the 128 bucket, but the length passed along stays 100, so the
    // padding is not taken for speech.
    EXPECT_EQ(script_->shapes["speech"], (std::vector<int64_t>{1, 128, 560}));
    EXPECT_EQ(script_->scalars["speech_lengths"], 100);
    EXPECT_EQ(script_->scalars["language"], 0);
    EXPECT_EQ(script_->scalars["textnorm"], 15);

    // The same ids stored as float16 must decode alike, so the logits have to be read by their
    // element type.
    script_->halfLogits = true;
    EXPECT_EQ(run().text, "hello world");
}

TEST_F(SenseVoiceManagerTest, FramesChooseTheBucketAndLongInputIsCut) {
    // Each case gives the frames, the bucket and the valid length. A count equal to a bucket stays
    // in it and one more moves up: 128 gives 128, 129 gives 256. Above 1800 the valid length is
    // cut as well.
    const std::vector<std::tuple<int64_t, int64_t, int64_t>> cases{
        {100, 128, 100}, {128, 128, 128}, {129, 256, 129}, {1024, 1024, 1024}, {1025, 1800, 1025}, {2000, 1800, 1800}};
    for (const auto& [frames, bucket, used] : cases) {
        // A new script also clears the recorded inputs, so values from the previous case cannot
        // pass for this one.
        script_ = std::make_shared<Script>();
        script_->featureFrames = frames;
        run();
        EXPECT_EQ(script_->shapes["speech"][1], bucket) << frames;
        EXPECT_EQ(script_->scalars["speech_lengths"], used) << frames;
    }
    EXPECT_TRUE(sink_->contains("Audio exceeds max length; truncating 2000 \u2192 1800 frames"));
    // The choice is clamped at both ends: too many frames get the largest bucket, none at all the
    // smallest.
    EXPECT_EQ(SenseVoiceConfig::pickBucket(5000), 1800);
    EXPECT_EQ(SenseVoiceConfig::pickBucket(0), 128);
}

TEST_F(SenseVoiceManagerTest, OnlyTheValidRowsAreDecodedAndRepeatsCollapse) {
    struct Case {
        std::optional<int64_t> outputRows;
        std::vector<int64_t> winners;
        std::string text;
    };
    // 3 frames: 7 valid rows.
    const std::vector<Case> cases{
        {std::nullopt, {0, 7, 7, 0, 7, 4, 4}, "aa hello"},
        {std::nullopt, {0, 0, 0, 0, 0, 0, 0, 5}, ""},        // the 8th row is past the valid ones
        {3, {7, 0, 7}, "aa"},                                // fewer rows: all of them
        {std::nullopt, {8, 7, 1, 7}, "aa"},                  // an unknown id and a tag between letters
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<Script>();
        // The limit is the valid length plus 4 rows, not the padded bucket of 128 frames.
        script_->featureFrames = 3;
        script_->outputRows = c.outputRows;
        script_->winners = c.winners;
        EXPECT_EQ(run().text, c.text);
    }
}

TEST(SenseVoiceTags, TheLanguageIsTheFirstLanguageTagElseTheFirstTag) {
    struct Case {
        std::string raw;
        SenseVoiceTranscription expected;
    };
    // Language tags are matched by exact case, so EN does not count and X is used. Text closes up
    // around a removed tag, inner spaces stay and outer ones go. An empty tag still counts and
    // gives an empty language, which differs from having none, while a tag with a bar inside
    // remains text.
    const std::vector<Case> cases{
        {"<|A|><|ja|> x", {"x", "ja", {"A", "ja"}}},
        {"<|A|><|B|>x", {"x", "A", {"A", "B"}}},
        {"<|X|><|EN|>", {"", "X", {"X", "EN"}}},
        {"plain  text ", {"plain  text", std::nullopt, {}}},
        {"a<|Laughter|>b", {"ab", "Laughter", {"Laughter"}}},
        {"<||> <|a|b|> c", {"<|a|b|> c", "", {""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(SenseVoiceManager::splitTags(c.raw), c.expected) << c.raw;
}

TEST_F(SenseVoiceManagerTest, MissingOrMisshapenOutputsFailWithTheirTexts) {
    for (const auto& [output, text] : std::vector<std::pair<std::string, std::string>>{
             {"features", "ASR processing failed: SenseVoice preprocessor produced no `features`"},
             {"ctc_logits", "ASR processing failed: SenseVoice encoder produced no `ctc_logits`"}}) {
        // Starting from a fresh script leaves exactly one output missing in each pass.
        script_ = std::make_shared<Script>();
        script_->omitted.insert(output);
        EXPECT_EQ(failureOf([&] { run(); }), text);
    }
    script_ = std::make_shared<Script>();
    script_->rankTwoLogits = true;
    // The wording is left open here; the check is that logits without the batch dimension raise an
    // ASRError at all.
    EXPECT_NE(failureOf([&] { run(); }), "");
}

TEST(SenseVoiceEncoderPrecision, OnlyTheExactRawValuesName) {
    for (const char* raw : {"fp16", "int8", "fp32"}) EXPECT_EQ(SenseVoiceEncoderPrecision::fromRawValue(raw)->rawValue(), raw);
    // Matching is exact: other letter case, an empty string and an unknown name give no value
    // instead of a default.
    for (const char* raw : {"INT8", "FP32", "", "fp8"}) EXPECT_FALSE(SenseVoiceEncoderPrecision::fromRawValue(raw)) << raw;
}

class SenseVoiceFolderTest : public ::testing::Test {
protected:
    void writeSet(std::set<std::string> names) {
        for (const auto& name : names) {
            if (name == "vocab.json") {
                // Three entries of which the load keeps two: the key "word" is not a number and is
                // skipped without failing the load.
                std::ofstream(folder() / name) << R"({"0": "<blank>", "+5": "x", "word": "y"})";
            } else {
                // These bundles are loaded but never run, so one trivial model can stand for every
                // role.
                coreml::testing::writeBundle(folder() / name, coreml::testing::scalingBundle(1.0f));
            }
        }
    }
    fs::path folder() const { return temporary_.path(); }

    coreml::testing::TemporaryFolder temporary_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

// Covers the rule that fp16 and int8 encoders go to the neural engine while fp32 may use all
// units. The preprocessor stays on the CPU for each of them.
TEST_F(SenseVoiceFolderTest, EachPrecisionLoadsItsEncoderOnItsUnits) {
    struct Case {
        SenseVoiceEncoderPrecision precision;
        coreml::MLComputeUnits units;
    };
    for (const auto& c : std::vector<Case>{{SenseVoiceEncoderPrecision::fp16, coreml::MLComputeUnits::cpuAndNeuralEngine},
                                           {SenseVoiceEncoderPrecision::int8, coreml::MLComputeUnits::cpuAndNeuralEngine},
                                           {SenseVoiceEncoderPrecision::fp32, coreml::MLComputeUnits::all}}) {
        // The folder is not emptied between passes, so by the end it holds the encoders of all
        // three precisions.
        writeSet(SenseVoiceModels::requiredFiles(c.precision));
        EXPECT_TRUE(SenseVoiceModels::modelsExist(folder(), c.precision));
        const auto models = SenseVoiceModels::load(folder(), c.precision);
        EXPECT_EQ(models.encoder->configuration().computeUnits, c.units);
        EXPECT_EQ(models.preprocessor->configuration().computeUnits, coreml::MLComputeUnits::cpuOnly);
        EXPECT_EQ(models.vocabulary.size(), 2u);
        EXPECT_TRUE(sink_->contains("Loaded SenseVoice (encoder: " + std::string(c.precision.rawValue()) + ", vocab: 2)"));
    }
    // The other two encoders are still present, so the error shows that a load does not fall back
    // to another precision. The message names the model without its extension.
    fs::remove_all(folder() / "SenseVoiceSmall_fp32.mlmodelc");
    EXPECT_EQ(failureOf([&] { SenseVoiceModels::load(folder(), SenseVoiceEncoderPrecision::fp32); }),
              "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_fp32");
}

}  // namespace
}  // namespace velora
