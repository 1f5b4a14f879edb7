// Scripted LuxTTS models for the synthesizer and manager tests, and a model
// folder whose bundles are placeholders opened as those models:
// - text encoder: "token_embeds" [1, 256, width] with every value of row i = i;
// - decoder: v = (0.25 - x) / (1 - t), so the last step lands every frame on 0.25;
// - vocoders: bucket x 512 samples, by default all 1.5, or what a test's
//   script gives for the n-th vocoder call.
#pragma once

#include "platform/coreml/MLModelError.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/luxtts/LuxTtsModelStore.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::luxtest {

struct ScriptOptions {
    int embedWidth = 100;                 // row length of "token_embeds"
    std::string embedName = "token_embeds";
    int velocityMissingAtStep = -1;       // the decoder's n-th call (from 0) gives no "v"
    int decoderThrowsAtStep = -1;         // the decoder fails on its n-th call (from 0)
    std::string audioName = "audio";
    // Samples of the n-th vocoder call (from 0) for a bucket; none: bucket x 512 of 1.5.
    std::function<std::vector<float>(int call, int bucket)> vocoderAudio;
    // The decoder inputs its recordings keep (all when empty): each step's are megabytes.
    std::set<std::string> recordedDecoderInputs;
};

struct ScriptedSet {
    std::shared_ptr<coreml::test::ScriptedModel> textEncoder;
    std::shared_ptr<coreml::test::ScriptedModel> decoder;
    std::shared_ptr<coreml::test::ScriptedModel> vocoder282;
    std::shared_ptr<coreml::test::ScriptedModel> vocoder555;
    std::shared_ptr<std::atomic<int>> vocoderCalls = std::make_shared<std::atomic<int>>(0);
};

inline coreml::MLModelDescription scriptedDescription(
    std::vector<std::pair<std::string, coreml::MLFeatureDescription>> inputs) {
    coreml::MLModelDescription description;
    for (auto& [name, feature] : inputs) description.inputDescriptionsByName.emplace(name, feature);
    return description;
}

inline coreml::test::ScriptedModel::Options recordingOptions(std::set<std::string> recordedInputs = {}) {
    coreml::test::ScriptedModel::Options options;
    options.strict = true;
    options.record = true;
    options.recordedInputs = std::move(recordedInputs);
    return options;
}

inline std::shared_ptr<coreml::test::ScriptedModel> scriptedVocoder(int bucket, const ScriptOptions& options,
                                                                    std::shared_ptr<std::atomic<int>> calls) {
    using coreml::test::arrayFeature;
    auto audio = options.vocoderAudio;
    const std::string audioName = options.audioName;
    return std::make_shared<coreml::test::ScriptedModel>(
        scriptedDescription({{"mel", arrayFeature("mel", {1, 100, bucket})}}),
        [bucket, audio, calls, audioName](const coreml::MLFeatureProvider&, coreml::MLState*) {
            const int call = calls->fetch_add(1);
            std::vector<float> samples =
                audio ? audio(call, bucket) : std::vector<float>(static_cast<std::size_t>(bucket) * 512, 1.5F);
            auto array = coreml::MLMultiArray::make({1, static_cast<std::int64_t>(samples.size())},
                                                    coreml::MLMultiArrayDataType::float32);
            std::copy(samples.begin(), samples.end(), array->data<float>());
            return coreml::test::ScriptedModel::Outputs{{audioName, array}};
        },
        recordingOptions());
}

inline ScriptedSet scriptedModels(const ScriptOptions& options = {}) {
    using coreml::MLMultiArrayDataType;
    using coreml::test::arrayFeature;
    ScriptedSet set;
    const int width = options.embedWidth;
    const std::string embedName = options.embedName;
    set.textEncoder = std::make_shared<coreml::test::ScriptedModel>(
        scriptedDescription({{"tokens", arrayFeature("tokens", {1, 256}, MLMultiArrayDataType::int32)},
                             {"padding_mask", arrayFeature("padding_mask", {1, 256})}}),
        [width, embedName](const coreml::MLFeatureProvider&, coreml::MLState*) {
            auto embeds = coreml::MLMultiArray::make({1, 256, width}, MLMultiArrayDataType::float32);
            for (int row = 0; row < 256; ++row) {
                for (int c = 0; c < width; ++c) embeds->data<float>()[row * width + c] = static_cast<float>(row);
            }
            return coreml::test::ScriptedModel::Outputs{{embedName, embeds}};
        },
        recordingOptions());
    const int missingAt = options.velocityMissingAtStep;
    const int throwsAt = options.decoderThrowsAtStep;
    auto decoderCalls = std::make_shared<std::atomic<int>>(0);
    set.decoder = std::make_shared<coreml::test::ScriptedModel>(
        scriptedDescription({{"t", arrayFeature("t", {1})},
                             {"x", arrayFeature("x", {1, 1024, 100})},
                             {"text_condition", arrayFeature("text_condition", {1, 1024, 100})},
                             {"speech_condition", arrayFeature("speech_condition", {1, 1024, 100})},
                             {"guidance_scale", arrayFeature("guidance_scale", {1})},
                             {"padding_mask", arrayFeature("padding_mask", {1, 1024})}}),
        [missingAt, throwsAt, decoderCalls](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            const int call = decoderCalls->fetch_add(1);
            if (call == throwsAt) {
                throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "scripted decoder failure");
            }
            const float t = inputs.featureValue("t")->multiArrayValue()->data<float>()[0];
            const float* x = inputs.featureValue("x")->multiArrayValue()->data<float>();
            auto v = coreml::MLMultiArray::make({1, 1024, 100}, MLMultiArrayDataType::float32);
            for (int i = 0; i < 1024 * 100; ++i) v->data<float>()[i] = (0.25F - x[i]) / (1.0F - t);
            return coreml::test::ScriptedModel::Outputs{{call == missingAt ? "velocity" : "v", v}};
        },
        recordingOptions(options.recordedDecoderInputs));
    set.vocoder282 = scriptedVocoder(282, options, set.vocoderCalls);
    set.vocoder555 = scriptedVocoder(555, options, set.vocoderCalls);
    return set;
}

// Opens every bundle of a model folder as the scripted model of its name.
inline LuxTtsModelStore::ModelOpener scriptedOpener(const ScriptedSet& set) {
    return [set](const std::filesystem::path& bundle,
                 const coreml::MLModelConfiguration&) -> std::shared_ptr<coreml::MLModel> {
        const std::string name = bundle.filename().string();
        if (name == "TextEncoder.mlmodelc") return set.textEncoder;
        if (name == "FmDecoder.mlmodelc") return set.decoder;
        if (name == "Vocoder282.mlmodelc") return set.vocoder282;
        if (name == "Vocoder555.mlmodelc") return set.vocoder555;
        throw std::runtime_error("no scripted model for " + name);
    };
}

// A complete "luxtts" folder under `base` for the "gpu" variant: placeholder
// bundles and a token table.
inline void writeModelFolder(const std::filesystem::path& base, const std::string& tokens) {
    const auto repo = base / "luxtts";
    for (const char* bundle : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                               "vocoder/Vocoder555.mlmodelc"}) {
        std::filesystem::create_directories(repo / bundle);
    }
    std::ofstream(repo / "tokens.txt", std::ios::binary) << tokens;
    std::ofstream(repo / "config.json", std::ios::binary) << "{}";
}

// A token table of "_" (0) and the given tokens with ids 1, 2, ...
inline std::string tokenTable(const std::vector<std::string>& tokens) {
    std::string table = "_\t0\n";
    for (std::size_t i = 0; i < tokens.size(); ++i) table += tokens[i] + "\t" + std::to_string(i + 1) + "\n";
    return table;
}

// Samples alternating +amplitude and -amplitude.
inline std::vector<float> alternating(std::size_t count, float amplitude) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = i % 2 == 0 ? amplitude : -amplitude;
    return samples;
}

}  // namespace velora::luxtest
