// Shared fixtures of the Moravo tests: "vocab.json" writers, the Moravo
// repository on the local hub, and scripted text and acoustic models that
// record their inputs.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velora::moravotest {

// The variant is not part of this id: publishRepository passes it separately as the path below the
// repository.
inline constexpr const char* repoId = "Corvane/moravo-8m-coreml";

// A "vocab.json" mapping each one-character key to its id.
inline void writeVocab(const std::filesystem::path& file, const std::map<std::string, int>& entries) {
    std::filesystem::create_directories(file.parent_path());
    // Started as an explicit object because a default json value is null: with no entries the file
    // then holds {} and not null.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [key, id] : entries) json[key] = id;
    std::ofstream(file, std::ios::binary) << json.dump();
}

// Letters a..z as ids 1..26, plus "T", "t" already included, ".", ",", " ".
inline std::map<std::string, int> letterVocab() {
    std::map<std::string, int> entries;
    // 'a' gives 1 and 'z' gives 26. No symbol takes id 0, which the manager tests expect at both
    // ends of a model input.
    for (char c = 'a'; c <= 'z'; ++c) entries[std::string(1, c)] = c - 'a' + 1;
    entries["T"] = 40;
    entries["."] = 41;
    entries[","] = 42;
    entries[" "] = 43;
    return entries;
}

// The two placeholder bundles and the vocabulary of one variant folder.
inline void writeVariantFolder(const std::filesystem::path& folder,
                               const std::map<std::string, int>& vocab = letterVocab(), bool withVocab = true) {
    // Each bundle holds one file with its own name as content, which is no loadable model. A test
    // using this folder has to supply the models itself, as the manager fixture does through its
    // loader.
    for (const char* bundle : {"MoravoText.mlmodelc", "MoravoAcoustic.mlmodelc"}) {
        std::filesystem::create_directories(folder / bundle);
        std::ofstream(folder / bundle / "model.mil", std::ios::binary) << bundle;
    }
    if (withVocab) writeVocab(folder / "vocab.json", vocab);
}

// The Moravo repository with both variant folders on the hub.
inline void publishRepository(testsupport::LocalHub& hub, bool withVocab = true) {
    for (const char* variant : {"int8", "fp32"}) {
        writeVariantFolder(hub.filePath(repoId, variant), letterVocab(), withVocab);
    }
}

// Shapes what the scripted text model returns. When both layout flags are set transposedD wins,
// and dType applies only to the plain dense layout; the other two are float32.
struct TextScript {
    // Called once per token position in every prediction, in rising order from 0. A script may
    // therefore take position 0 as the start of a new run.
    std::function<float(std::int64_t t)> duration = [](std::int64_t) { return 2.0F; };
    coreml::MLMultiArrayDataType dType = coreml::MLMultiArrayDataType::float32;
    bool stridedD = false;         // "d" as [1, 224, T] with a last stride of 2
    bool transposedD = false;      // "d" as [1, T, 224]
    bool omitAsr = false;
};

inline coreml::test::ScriptedModel::Options moravoRecording() {
    coreml::test::ScriptedModel::Options options;
    // Tests check the inputs a model was given through recordedPredictions(), so both scripted
    // models are built with recording on.
    options.record = true;
    return options;
}

// "duration" from the script, "d" with value c in channel c, "asr_tok" zeros.
inline std::shared_ptr<coreml::test::ScriptedModel> scriptedText(TextScript script = {}) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName.emplace(
        "input_ids", coreml::test::rangeFeature("input_ids", {{1, 1}, {1, 512}}, coreml::MLMultiArrayDataType::int32));
    // The script is captured by copy and the model can outlive the caller's TextScript. State that
    // a test wants to see change has to sit behind a pointer.
    return std::make_shared<coreml::test::ScriptedModel>(
        description,
        [script](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // The token count comes from the input itself, so the outputs fit whatever chunk
            // length the caller sends.
            const std::int64_t t = inputs.featureValue("input_ids")->multiArrayValue()->shape().back();
            coreml::test::ScriptedModel::Outputs outputs;
            auto duration = coreml::MLMultiArray::make({1, t}, coreml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < t; ++i) duration->data<float>()[i] = script.duration(i);
            outputs["duration"] = duration;
            std::shared_ptr<coreml::MLMultiArray> d;
            // Only the shape matters in this layout; no channel values are written to it.
            if (script.transposedD) {
                d = coreml::MLMultiArray::make({1, t, 224}, coreml::MLMultiArrayDataType::float32);
            } else if (script.stridedD) {
                // With t = 3 a channel spans 6 floats, and channel c, token i sits at 6c + 2i:
                // channel 2, token 1 is float 14. Code that reads the array as dense would pick up
                // the gaps.
                d = coreml::test::makeStridedArray({1, 224, t}, coreml::MLMultiArrayDataType::float32,
                                                   {224 * t * 2, t * 2, 2});
                for (std::int64_t c = 0; c < 224; ++c) {
                    // Set by index rather than through the raw pointer, so the write follows the
                    // strides.
                    for (std::int64_t i = 0; i < t; ++i) d->setValue({0, c, i}, static_cast<double>(c));
                }
            } else {
                d = coreml::MLMultiArray::make({1, 224, t}, script.dType);
                for (std::int64_t c = 0; c < 224; ++c) {
                    for (std::int64_t i = 0; i < t; ++i) d->setValue({0, c, i}, static_cast<double>(c));
                }
            }
            outputs["d"] = d;
            // Leaves the key out altogether, so the caller meets a missing output and not an empty
            // one.
            if (!script.omitAsr) {
                outputs["asr_tok"] = coreml::MLMultiArray::make({1, 512, t}, coreml::MLMultiArrayDataType::float32);
            }
            return outputs;
        },
        moravoRecording());
}

// Returns its "noise" input as "audio", dense or with every other float skipped.
inline std::shared_ptr<coreml::test::ScriptedModel> echoAcoustic(bool stridedAudio = false) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName.emplace("en", coreml::test::rangeFeature("en", {{1, 1}, {224, 224}, {1, 4000}}));
    description.inputDescriptionsByName.emplace("asr",
                                                coreml::test::rangeFeature("asr", {{1, 1}, {512, 512}, {1, 4000}}));
    // The upper bound is 600 samples for each of 4000 frames, 2,400,000 in all; the other two
    // inputs share the frame limit.
    description.inputDescriptionsByName.emplace(
        "noise", coreml::test::rangeFeature("noise", {{1, 1}, {1, 1}, {1, 4000 * 600}}));
    return std::make_shared<coreml::test::ScriptedModel>(
        description,
        [stridedAudio](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
            // Only the noise reaches the output. Expected audio can thus be worked out from the
            // seed, but a wrong "en" or "asr" is not audible and has to be checked on the recorded
            // inputs.
            auto noise = inputs.featureValue("noise")->multiArrayValue();
            const std::int64_t samples = noise->shape().back();
            if (!stridedAudio) {
                auto audio = coreml::MLMultiArray::make({1, samples}, coreml::MLMultiArrayDataType::float32);
                // A straight copy, which takes the noise input to be dense float32. Its leading
                // dimensions are 1, so count() equals samples.
                std::copy_n(noise->data<float>(), noise->count(), audio->data<float>());
                return coreml::test::ScriptedModel::Outputs{{"audio", audio}};
            }
            auto audio =
                coreml::test::makeStridedArray({1, samples}, coreml::MLMultiArrayDataType::float32, {2 * samples, 2});
            // With 4 samples the values land at floats 0, 2, 4 and 6; the floats between them are
            // not set.
            for (std::int64_t i = 0; i < samples; ++i) audio->data<float>()[2 * i] = noise->data<float>()[i];
            return coreml::test::ScriptedModel::Outputs{{"audio", audio}};
        },
        moravoRecording());
}

}  // namespace velora::moravotest
