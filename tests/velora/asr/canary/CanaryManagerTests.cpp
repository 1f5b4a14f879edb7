#include "velora/asr/canary/CanaryConfig.h"
#include "velora/asr/canary/CanaryManager.h"

#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/ASRError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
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
using CanaryIds = std::vector<std::int64_t>;

// Pieces of the scripted vocabulary; ids stay below 2048 so half precision holds them exactly.
constexpr std::int64_t canaryThe = 20, canaryQuick = 21, canaryBrown = 22, canaryFox = 23, canaryJumps = 24,
                       canaryOver = 25, canaryEnTag = 30, canaryHi = 31, canaryInnerTag = 32, canaryThere = 33,
                       canaryAngle = 34;
constexpr std::int64_t canaryLogitsWidth = 64;

const char* const canaryVocabularyJson = R"({"3": "<|endoftext|>", "20": "▁the", "21": "▁quick", "22": "▁brown",
    "23": "▁fox", "24": "▁jumps", "25": "▁over", "30": "<|en|>", "31": "hi", "32": "▁<|x|>", "33": "▁there",
    "34": "<en>", "35": "▁hi"})";

// What the scripted models answer and what they saw. The decoder emits, at
// step k of window w, windows[w][k] and then the end token; the window is the
// number of preprocessor calls so far.
struct CanaryScript {
    std::vector<CanaryIds> windows{{canaryThe, canaryQuick}};
    std::size_t promptLength = CanaryConfig::promptEnTranscribePnc.size();
    std::optional<std::vector<std::int64_t>> inputIdsShape = std::vector<std::int64_t>{1, 128};
    std::set<std::string> omitted;
    std::int64_t encoderUnits = 1024;
    std::int64_t encoderFrames = 188;
    std::optional<double> encoderLength = 188;
    std::vector<std::int64_t> decoderShape;  // empty: [1, L, 1024]
    bool halfDecoder = false;
    bool paddedDecoder = false;
    bool halfLogits = false;

    std::mutex mutex;
    int window = -1;
    std::vector<std::int64_t> audioLengths;
    std::vector<float> firstSamples;
    std::vector<std::int64_t> featuresLengths;
    std::vector<std::vector<double>> firstInputIds;  // the first decoder call of each window
    std::vector<std::vector<double>> firstDecoderMasks;
    std::vector<std::vector<double>> encoderMasks;
    std::vector<double> positionsRead;  // unit 1023 of each hidden state: its position
    int decoderCalls = 0;
    bool embeddingsTransposed = true;
};

// Unit h of encoder frame t.
double canaryEncoderValue(std::int64_t h, std::int64_t t) { return static_cast<double>(h * 200 + t); }

ScriptedModel::Outputs canaryOutputs(CanaryScript& script, std::map<std::string, std::shared_ptr<MLMultiArray>> all) {
    ScriptedModel::Outputs outputs;
    for (auto& [name, array] : all) {
        if (!script.omitted.count(name)) outputs[name] = array;
    }
    return outputs;
}

std::shared_ptr<const coreml::MLModel> canaryPreprocessor(const std::shared_ptr<CanaryScript>& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["audio_signal"] = coreml::test::arrayFeature("audio_signal", {1, 240000});
    description.inputDescriptionsByName["audio_length"] =
        coreml::test::arrayFeature("audio_length", {1}, MLMultiArrayDataType::int32);
    return std::make_shared<ScriptedModel>(description, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        const auto signal = in.featureValue("audio_signal")->multiArrayValue();
        const auto length = static_cast<std::int64_t>(in.featureValue("audio_length")->multiArrayValue()->value(0));
        std::lock_guard lock(script->mutex);
        ++script->window;
        script->audioLengths.push_back(length);
        script->firstSamples.push_back(static_cast<float>(signal->value(0)));
        auto processed = MLMultiArray::make({1, 128, 4}, MLMultiArrayDataType::float32);
        return canaryOutputs(*script, {{"processed", processed},
                                       {"processed_length", coreml::test::makeArray({1}, {length / 160.0 + 1},
                                                                                    MLMultiArrayDataType::int32)}});
    });
}

std::shared_ptr<const coreml::MLModel> canaryEncoder(const std::shared_ptr<CanaryScript>& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["features"] = coreml::test::arrayFeature("features", {1, 128, 4});
    description.inputDescriptionsByName["features_length"] =
        coreml::test::arrayFeature("features_length", {1}, MLMultiArrayDataType::int32);
    return std::make_shared<ScriptedModel>(description, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        std::lock_guard lock(script->mutex);
        script->featuresLengths.push_back(
            static_cast<std::int64_t>(in.featureValue("features_length")->multiArrayValue()->value(0)));
        const std::int64_t units = script->encoderUnits, frames = script->encoderFrames;
        // Frames padded to a row of frames + 3: only the strides say where a unit's row starts.
        auto encoder = coreml::test::makeStridedArray({1, units, frames}, MLMultiArrayDataType::float32,
                                                      {units * (frames + 3), frames + 3, 1});
        for (std::int64_t h = 0; h < units; ++h) {
            for (std::int64_t t = 0; t < frames; ++t) encoder->setValue({0, h, t}, canaryEncoderValue(h, t));
        }
        std::map<std::string, std::shared_ptr<MLMultiArray>> all{{"encoder", encoder}};
        if (script->encoderLength) all["encoder_length"] = coreml::test::makeArray({1}, {*script->encoderLength});
        return canaryOutputs(*script, all);
    });
}

std::shared_ptr<const coreml::MLModel> canaryDecoder(const std::shared_ptr<CanaryScript>& script) {
    coreml::MLModelDescription description;
    if (script->inputIdsShape) {
        description.inputDescriptionsByName["input_ids"] =
            coreml::test::arrayFeature("input_ids", *script->inputIdsShape, MLMultiArrayDataType::int32);
    }
    description.inputDescriptionsByName["encoder_embeddings"] =
        coreml::test::arrayFeature("encoder_embeddings", {1, 188, 1024});
    description.inputDescriptionsByName["encoder_mask"] = coreml::test::arrayFeature("encoder_mask", {1, 188});
    return std::make_shared<ScriptedModel>(description, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        const auto ids = in.featureValue("input_ids")->multiArrayValue();
        const auto mask = in.featureValue("decoder_mask")->multiArrayValue();
        const auto embeddings = in.featureValue("encoder_embeddings")->multiArrayValue();
        std::lock_guard lock(script->mutex);
        const auto window = static_cast<std::size_t>(script->window);
        if (script->firstInputIds.size() == window) {
            script->firstInputIds.push_back(coreml::test::elements(*ids));
            script->firstDecoderMasks.push_back(coreml::test::elements(*mask));
            script->encoderMasks.push_back(coreml::test::elements(*in.featureValue("encoder_mask")->multiArrayValue()));
            for (const auto& [t, h] : {std::pair<std::int64_t, std::int64_t>{0, 0}, {5, 1000}, {187, 1023}}) {
                script->embeddingsTransposed = script->embeddingsTransposed &&
                                               embeddings->value({0, t, h}) == canaryEncoderValue(h, t);
            }
        }
        ++script->decoderCalls;
        const std::int64_t length = ids->shape().back();
        auto shape = script->decoderShape.empty() ? std::vector<std::int64_t>{1, length, 1024} : script->decoderShape;
        const auto type = script->halfDecoder ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        std::shared_ptr<MLMultiArray> out;
        if (script->paddedDecoder && shape.size() == 3) {
            // Units two apart, positions padded: read only through the strides.
            out = coreml::test::makeStridedArray(shape, type, {shape[1] * 2100, 2100, 2});
        } else {
            out = MLMultiArray::make(shape, type);
        }
        if (shape.size() == 3 && shape[2] >= 1024) {
            const auto& tokens = script->windows.at(window);
            for (std::int64_t q = 0; q < shape[1]; ++q) {
                // After position q comes step q + 1 - prompt length.
                const auto step = q + 1 - static_cast<std::int64_t>(script->promptLength);
                const bool scripted = step >= 0 && step < static_cast<std::int64_t>(tokens.size());
                out->setValue({0, q, 0}, scripted ? static_cast<double>(tokens[static_cast<std::size_t>(step)])
                                                  : CanaryConfig::eosId);
                out->setValue({0, q, 1023}, static_cast<double>(q));
            }
        }
        return canaryOutputs(*script, {{"decoder", out}});
    });
}

std::shared_ptr<const coreml::MLModel> canaryProjection(const std::shared_ptr<CanaryScript>& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["hidden"] = coreml::test::arrayFeature("hidden", {1, 1024});
    return std::make_shared<ScriptedModel>(description, [script](const coreml::MLFeatureProvider& in, coreml::MLState*) {
        const auto hidden = in.featureValue("hidden")->multiArrayValue();
        std::lock_guard lock(script->mutex);
        script->positionsRead.push_back(hidden->value({0, 1023}));
        const auto type = script->halfLogits ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
        auto logits = MLMultiArray::make({1, canaryLogitsWidth}, type);
        for (std::int64_t v = 0; v < canaryLogitsWidth; ++v) logits->setValue(v, -1.0);
        logits->setValue(static_cast<std::int64_t>(hidden->value({0, 0})), 1.0);
        return canaryOutputs(*script, {{"logits", logits}});
    });
}

class CanaryManagerTest : public ::testing::Test {
protected:
    CanaryManagerTest() { std::ofstream(folder_.path() / "vocab.json") << canaryVocabularyJson; }

    CanaryModels models() {
        return CanaryModels{canaryPreprocessor(script_), canaryEncoder(script_), canaryDecoder(script_),
                            canaryProjection(script_), std::make_shared<const Tokenizer>(folder_.path() / "vocab.json")};
    }
    CanaryManager manager(std::vector<std::int32_t> prompt = {CanaryConfig::promptEnTranscribePnc.begin(),
                                                               CanaryConfig::promptEnTranscribePnc.end()}) {
        script_->promptLength = prompt.size();
        return CanaryManager(models(), std::move(prompt));
    }
    std::string transcribe(std::size_t samples = 16000) {
        std::vector<float> audio(samples);
        for (std::size_t i = 0; i < samples; ++i) audio[i] = static_cast<float>(i) * 1e-6f;
        return manager().transcribe(std::span<const float>(audio));
    }
    std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const ASRError& error) {
            return error.what();
        }
        return "";
    }

    coreml::testing::TemporaryFolder folder_;
    std::shared_ptr<CanaryScript> script_ = std::make_shared<CanaryScript>();
};

TEST_F(CanaryManagerTest, LongAudioIsCutIntoWindowsTwelveSecondsApart) {
    const struct {
        std::size_t samples;
        std::vector<std::int64_t> lengths;
    } cases[] = {
        {0, {0}},
        {240000, {240000}},
        {240001, {240000, 48001}},
        {432000, {240000, 240000}},
        {432001, {240000, 240000, 48001}},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<CanaryScript>();
        script_->windows.assign(c.lengths.size(), CanaryIds{canaryThe});
        transcribe(c.samples);
        EXPECT_EQ(script_->audioLengths, c.lengths) << c.samples;
        for (std::size_t w = 0; w < script_->firstSamples.size(); ++w) {
            EXPECT_EQ(script_->firstSamples[w], static_cast<float>(w * 192000) * 1e-6f) << c.samples << " #" << w;
        }
        // The encoder gets the preprocessor's length.
        ASSERT_EQ(script_->featuresLengths.size(), c.lengths.size());
        EXPECT_EQ(script_->featuresLengths.back(), c.lengths.back() / 160 + 1) << c.samples;
    }
}

TEST_F(CanaryManagerTest, WindowsJoinOnTheirSharedTokens) {
    script_->windows = {{canaryThe, canaryQuick, canaryBrown, canaryFox, canaryJumps},
                        {canaryQuick, canaryBrown, canaryFox, canaryJumps, canaryOver}};
    EXPECT_EQ(transcribe(240001), "the quick brown fox jumps over");
    EXPECT_EQ(script_->audioLengths, (std::vector<std::int64_t>{240000, 48001}));
    // Every window starts from the prompt, with only the prompt marked.
    std::vector<double> ids{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
    ids.resize(128, 0.0);
    std::vector<double> mask(10, 1.0);
    mask.resize(128, 0.0);
    for (std::size_t w = 0; w < 2; ++w) {
        EXPECT_EQ(script_->firstInputIds.at(w), ids) << w;
        EXPECT_EQ(script_->firstDecoderMasks.at(w), mask) << w;
    }
    EXPECT_TRUE(script_->embeddingsTransposed);
    // Each step reads the decoder at the last filled position: 9, 10, ... 14 in each window.
    std::vector<double> positions;
    for (int w = 0; w < 2; ++w) {
        for (double p = 9; p <= 14; ++p) positions.push_back(p);
    }
    EXPECT_EQ(script_->positionsRead, positions);
}

TEST_F(CanaryManagerTest, TheDecoderLengthBoundsEveryWindow) {
    const struct {
        const char* name;
        std::optional<std::vector<std::int64_t>> shape;
        std::size_t scripted;
        std::string text;
        int decoderCalls;
    } cases[] = {
        {"ten positions leave no room after the prompt", std::vector<std::int64_t>{1, 10}, 3, "", 0},
        {"eleven positions hold one token", std::vector<std::int64_t>{1, 11}, 3, "the", 1},
        {"an undeclared length is 128", std::nullopt, 200, "", 118},
        {"a declared shape without dimensions is 128 too", std::vector<std::int64_t>{}, 200, "", 118},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<CanaryScript>();
        script_->inputIdsShape = c.shape;
        script_->windows = {CanaryIds(c.scripted, canaryThe)};
        const auto text = transcribe();
        if (c.decoderCalls == 118) {
            EXPECT_EQ(std::count(text.begin(), text.end(), 't'), 118) << c.name;
        } else {
            EXPECT_EQ(text, c.text) << c.name;
        }
        EXPECT_EQ(script_->decoderCalls, c.decoderCalls) << c.name;
    }
}

TEST_F(CanaryManagerTest, AWindowEndingAtOnceAddsNothing) {
    script_->windows = {{canaryThe, canaryQuick, canaryBrown, canaryFox}, {}, {canaryOver}};
    // The empty middle window leaves the joined list as it was; the third has nothing shared with it.
    EXPECT_EQ(transcribe(432001), "the quick brown fox over");
    script_ = std::make_shared<CanaryScript>();
    script_->windows = {{}};
    EXPECT_EQ(transcribe(), "");
    EXPECT_EQ(script_->decoderCalls, 1);
}

TEST_F(CanaryManagerTest, HalfPrecisionAndPaddedOutputsReadTheSame) {
    const struct {
        bool halfDecoder, paddedDecoder, halfLogits;
    } cases[] = {{true, false, false}, {false, true, false}, {true, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        script_ = std::make_shared<CanaryScript>();
        script_->windows = {{canaryThe, canaryQuick, canaryBrown}};
        script_->halfDecoder = c.halfDecoder;
        script_->paddedDecoder = c.paddedDecoder;
        script_->halfLogits = c.halfLogits;
        EXPECT_EQ(transcribe(), "the quick brown") << c.halfDecoder << c.paddedDecoder << c.halfLogits;
        EXPECT_EQ(script_->positionsRead, (std::vector<double>{9, 10, 11, 12}));
    }
}

TEST_F(CanaryManagerTest, TheEncoderLengthMarksTheValidFrames) {
    const struct {
        std::optional<double> length;
        int marked;
    } cases[] = {{0, 1}, {-5, 1}, {100, 100}, {188, 188}, {500, 188}, {std::nullopt, 188}};
    for (const auto& c : cases) {
        script_ = std::make_shared<CanaryScript>();
        script_->encoderLength = c.length;
        transcribe();
        const auto& mask = script_->encoderMasks.at(0);
        ASSERT_EQ(mask.size(), 188u);
        for (std::size_t t = 0; t < mask.size(); ++t) {
            EXPECT_EQ(mask[t], static_cast<int>(t) < c.marked ? 1.0 : 0.0) << c.length.value_or(-1) << " frame " << t;
        }
    }
}

TEST_F(CanaryManagerTest, TagsAreRemovedAndOuterSpacesTrimmed) {
    const struct {
        CanaryIds ids;
        std::string text;
    } cases[] = {
        {{canaryEnTag, canaryHi, canaryInnerTag, canaryThere}, "hi  there"},
        {{canaryAngle, 35}, "<en> hi"},
        {{canaryThe, 99, canaryFox}, "the fox"},  // no piece for 99
        {{}, ""},
    };
    const auto canary = manager();
    for (const auto& c : cases) EXPECT_EQ(canary.detokenize(c.ids), c.text);
}

TEST_F(CanaryManagerTest, MissingOutputsFailWithTheirTexts) {
    const std::vector<std::pair<std::string, std::string>> missing{
        {"processed", "ASR processing failed: Canary preprocessor produced no `processed`"},
        {"processed_length", "ASR processing failed: Canary preprocessor produced no `processed`"},
        {"encoder", "ASR processing failed: Canary encoder produced no `encoder`"},
        {"decoder", "ASR processing failed: Canary decoder produced no `decoder`"},
        {"logits", "ASR processing failed: Canary projection produced no `logits`"},
    };
    for (const auto& [output, text] : missing) {
        script_ = std::make_shared<CanaryScript>();
        script_->omitted.insert(output);
        EXPECT_EQ(failureOf([&] { transcribe(); }), text) << output;
    }
    // A missing "encoder_length" is no error.
    script_ = std::make_shared<CanaryScript>();
    script_->omitted.insert("encoder_length");
    EXPECT_EQ(transcribe(), "the quick");
}

TEST_F(CanaryManagerTest, OutputsTooSmallForTheModelFailInsteadOfReadingPastThem) {
    const struct {
        const char* name;
        std::function<void(CanaryScript&)> change;
        std::string text;
    } cases[] = {
        {"a decoder output of rank 2", [](CanaryScript& s) { s.decoderShape = {128, 1024}; },
         "ASR processing failed: Canary decoder output has shape [128, 1024]; position 9 of 1024 units is needed"},
        {"no position 9", [](CanaryScript& s) { s.decoderShape = {1, 9, 1024}; },
         "ASR processing failed: Canary decoder output has shape [1, 9, 1024]; position 9 of 1024 units is needed"},
        {"too few decoder units", [](CanaryScript& s) { s.decoderShape = {1, 128, 512}; },
         "ASR processing failed: Canary decoder output has shape [1, 128, 512]; position 9 of 1024 units is needed"},
        {"too few encoder units", [](CanaryScript& s) { s.encoderUnits = 512; },
         "ASR processing failed: Canary encoder output has shape [1, 512, 188]; at least [1, 1024, 188] is needed"},
        {"too few encoder frames", [](CanaryScript& s) { s.encoderFrames = 100; },
         "ASR processing failed: Canary encoder output has shape [1, 1024, 100]; at least [1, 1024, 188] is needed"},
    };
    for (const auto& c : cases) {
        script_ = std::make_shared<CanaryScript>();
        c.change(*script_);
        EXPECT_EQ(failureOf([&] { transcribe(); }), c.text) << c.name;
    }
    script_ = std::make_shared<CanaryScript>();
    auto canary = manager({});
    const std::vector<float> audio(100, 0.0f);
    EXPECT_EQ(failureOf([&] { canary.transcribe(std::span<const float>(audio)); }),
              "ASR processing failed: Canary prompt is empty");
    EXPECT_EQ(script_->audioLengths.size(), 0u);
}

TEST_F(CanaryManagerTest, LargerEncoderOutputsUseTheirFirst188Frames) {
    script_->encoderFrames = 250;
    EXPECT_EQ(transcribe(), "the quick");
    EXPECT_TRUE(script_->embeddingsTransposed);
}

// A 16-bit PCM mono WAV file of silence.
void writeCanarySilenceWav(const fs::path& path, std::uint32_t samples, std::uint32_t rate) {
    std::ofstream file(path, std::ios::binary);
    const auto put32 = [&](std::uint32_t value) { file.write(reinterpret_cast<const char*>(&value), 4); };
    const auto put16 = [&](std::uint16_t value) { file.write(reinterpret_cast<const char*>(&value), 2); };
    file.write("RIFF", 4);
    put32(36 + samples * 2);
    file.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    file.write("data", 4);
    put32(samples * 2);
    const std::vector<char> pcm(samples * 2, 0);
    file.write(pcm.data(), static_cast<std::streamsize>(pcm.size()));
}

TEST_F(CanaryManagerTest, AFileIsConvertedTo16kHzMonoFirst) {
    const struct {
        std::uint32_t samples, rate;
        std::vector<std::int64_t> windows;
        std::string text;  // one "fox" per window: too short a run to join on
    } cases[] = {{240001, 16000, {240000, 48001}, "fox fox"}, {8000, 8000, {16000}, "fox"}};
    for (const auto& c : cases) {
        script_ = std::make_shared<CanaryScript>();
        script_->windows.assign(c.windows.size(), CanaryIds{canaryFox});
        const fs::path file = folder_.path() / "speech.wav";
        writeCanarySilenceWav(file, c.samples, c.rate);
        EXPECT_EQ(manager().transcribe(file), c.text) << c.rate;
        EXPECT_EQ(script_->audioLengths, c.windows) << c.rate;
    }
    EXPECT_ANY_THROW(manager().transcribe(folder_.path() / "absent.wav"));
}

// ---- Pure helpers ---------------------------------------------------------------------

TEST(CanaryMerge, RunsSharedByTheEndAndTheStartJoinTheWindows) {
    const struct {
        const char* name;
        CanaryIds prefix, suffix, merged;
    } cases[] = {
        {"a run of four", {1, 2, 3, 4, 5}, {2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"a run of three is too short", {5, 6, 7, 8, 9}, {7, 8, 9, 10, 11}, {5, 6, 7, 8, 9, 7, 8, 9, 10, 11}},
        {"the first of equal runs", {1, 2, 3, 4}, {1, 2, 3, 4, 7, 1, 2, 3, 4, 9}, {1, 2, 3, 4, 7, 1, 2, 3, 4, 9}},
        {"an empty prefix", {}, {1, 2}, {1, 2}},
        {"an empty suffix", {1, 2}, {}, {1, 2}},
        {"the longest run wins over an earlier shorter one", {9, 1, 2, 3, 4, 8, 5, 6, 7, 8, 9},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {9, 1, 2, 3, 4, 8, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.merged) << c.name;

    // A match only past the suffix's 32nd token is not looked for.
    CanaryIds prefix{101, 102, 103, 104, 105};
    CanaryIds suffix(32, 7);
    suffix.insert(suffix.end(), {101, 102, 103, 104, 105, 8});
    auto whole = prefix;
    whole.insert(whole.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(CanaryManager::mergeTokenStreams(prefix, suffix, 32, 4), whole);
    // Nor before the prefix's last 32.
    CanaryIds longPrefix{1, 2, 3, 4, 5};
    longPrefix.insert(longPrefix.end(), 32, 9);
    const CanaryIds head{1, 2, 3, 4, 5, 6};
    auto joined = longPrefix;
    joined.insert(joined.end(), head.begin(), head.end());
    EXPECT_EQ(CanaryManager::mergeTokenStreams(longPrefix, head, 32, 4), joined);
}

TEST(CanaryArgmax, TheFirstLargestFiniteOrInfiniteValueWins) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<double> values;
        MLMultiArrayDataType type;
        std::int64_t index;
    } cases[] = {
        {"half precision ties", {0.5, 2.0, 2.0}, MLMultiArrayDataType::float16, 1},
        {"a half subnormal beats zero", {0.0, 5.960464477539063e-08, 0.0}, MLMultiArrayDataType::float16, 1},
        {"NaN never wins", {nan, 1.0, nan}, MLMultiArrayDataType::float32, 1},
        {"only NaN", {nan, nan}, MLMultiArrayDataType::float32, 0},
        {"all minus infinity", {-inf, -inf, -inf}, MLMultiArrayDataType::float32, 0},
        {"plus infinity", {1.0, inf, 3.0}, MLMultiArrayDataType::float16, 1},
        {"integers through the subscript", {3, 9, 2}, MLMultiArrayDataType::int32, 1},
        {"doubles through the subscript", {-1.5, -0.5, -2.5}, MLMultiArrayDataType::float64, 1},
    };
    for (const auto& c : cases) {
        const auto array = coreml::test::makeArray({1, static_cast<std::int64_t>(c.values.size())}, c.values, c.type);
        EXPECT_EQ(CanaryManager::argmax(*array), c.index) << c.name;
    }
    // Padded rows: the index counts logical elements, not memory.
    auto padded = coreml::test::makeStridedArray({1, 2, 3}, MLMultiArrayDataType::float32, {16, 8, 1});
    padded->setValue({0, 1, 2}, 4.0);
    EXPECT_EQ(CanaryManager::argmax(*padded), 5);
}

TEST(CanaryDecoderContext, TransposesUnitsToFramesAndMarksAtLeastOneFrame) {
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        // Half precision holds integers to 2048: h + t stays below.
        auto encoder = MLMultiArray::make({1, 1024, 188}, type);
        for (std::int64_t h = 0; h < 1024; ++h) {
            for (std::int64_t t = 0; t < 188; ++t) encoder->setValue({0, h, t}, static_cast<double>(h + 2 * t));
        }
        const auto context = CanaryManager::makeDecoderContext(*encoder, 0);
        EXPECT_EQ(context.embeddings->shape(), (std::vector<std::int64_t>{1, 188, 1024}));
        bool same = true;
        for (std::int64_t t = 0; t < 188; ++t) {
            for (std::int64_t h = 0; h < 1024; ++h) same = same && context.embeddings->value({0, t, h}) == h + 2 * t;
        }
        EXPECT_TRUE(same) << static_cast<int>(type);
        EXPECT_EQ(context.encoderMask->value(0), 1.0);
        EXPECT_EQ(context.encoderMask->value(1), 0.0);
    }
}

}  // namespace
}  // namespace velora
