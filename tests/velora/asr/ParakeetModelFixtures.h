// Small Parakeet model sets for tests and benchmarks: every compiled model is
// a tiny bundle that multiplies its [1, 4] input by a constant particular to
// its file name, so a test can tell which file ended up in which field of a
// loaded set; vocabulary files of both layouts; and the same sets published
// as repositories of the local test hub.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/asr/parakeet/AsrModels.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velora::testing {

namespace parakeet_fs = std::filesystem;

// The hub repository id of a version.
inline std::string repoOf(AsrModelVersion version) { return version.repo().remotePath(); }

// The constant of each model file name; a bundle's output tells its name.
inline float modelCode(std::string_view fileName) {
    static const std::map<std::string, float, std::less<>> codes{
        {"Preprocessor.mlmodelc", 1}, {"Encoder.mlmodelc", 2},         {"Encoder_v2.mlmodelc", 3},
        {"EncoderInt4.mlmodelc", 4},  {"Decoder.mlmodelc", 5},         {"JointDecision.mlmodelc", 6},
        {"JointDecisionv3.mlmodelc", 7}, {"Decoderv2.mlmodelc", 8},    {"Jointerv2.mlmodelc", 9},
        {"CtcHead.mlmodelc", 10},     {"MelSpectrogram.mlmodelc", 11}, {"AudioEncoder.mlmodelc", 12},
    };
    auto found = codes.find(fileName);
    if (found == codes.end()) throw std::invalid_argument("no code for " + std::string(fileName));
    return found->second;
}

// Writes the bundle of `fileName` into `folder`; `damage` spoils it.
inline parakeet_fs::path writeModel(const parakeet_fs::path& folder, const std::string& fileName,
                                    coreml::testing::Damage damage = coreml::testing::Damage::none) {
    parakeet_fs::create_directories(folder);
    return coreml::testing::writeBundle(folder / fileName, coreml::testing::scalingBundle(modelCode(fileName)), damage);
}

// The constant a loaded test model multiplies by: which file it was made from.
inline float outputCode(const coreml::MLModel& model) {
    auto x = coreml::MLMultiArray::make({1, 4}, coreml::MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x->setValue(i, 1.0);
    coreml::MLDictionaryFeatureProvider inputs({{"x", coreml::MLFeatureValue(x)}});
    auto outputs = model.prediction(inputs);
    return static_cast<float>(outputs->featureValue("y")->multiArrayValue()->value(0));
}

inline void writeText(const parakeet_fs::path& file, std::string_view text) {
    parakeet_fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The piece of id i in the generated vocabularies.
inline std::string pieceFor(int id) { return "\u2581tok" + std::to_string(id); }

// A vocabulary of ids 0 ..< count, as a JSON array or an object keyed by id,
// leaving out the ids of `gaps`.
inline std::string vocabularyJson(int count, bool objectLayout, const std::set<int>& gaps = {}) {
    nlohmann::json document = objectLayout ? nlohmann::json::object() : nlohmann::json::array();
    for (int id = 0; id < count; ++id) {
        if (gaps.count(id)) continue;
        if (objectLayout) {
            document[std::to_string(id)] = pieceFor(id);
        } else {
            document.push_back(pieceFor(id));
        }
    }
    return document.dump();
}

struct ModelSetOptions {
    ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8;
    bool withVocabulary = true;
    bool withCtcHead = false;
    // The vocabulary holds 0 ..< blankId unless these ids are left out.
    std::set<int> vocabularyGaps;

    static ModelSetOptions precisionOf(ParakeetEncoderPrecision precision) {
        ModelSetOptions options;
        options.precision = precision;
        return options;
    }
    static ModelSetOptions withCtcHeadModel() {
        ModelSetOptions options;
        options.withCtcHead = true;
        return options;
    }
    static ModelSetOptions withoutVocabulary() {
        ModelSetOptions options;
        options.withVocabulary = false;
        return options;
    }
};

// Writes the complete set of `version` (required models and vocabulary) into `folder`.
inline void writeModelSet(const parakeet_fs::path& folder, AsrModelVersion version, const ModelSetOptions& options = {}) {
    for (const auto& name : AsrModels::getRequiredModels(version, options.precision)) writeModel(folder, name);
    if (options.withCtcHead) writeModel(folder, "CtcHead.mlmodelc");
    if (options.withVocabulary) {
        const auto names = AsrModels::getModelFileNames(version, options.precision);
        writeText(folder / names.vocabulary, vocabularyJson(version.blankId(), false, options.vocabularyGaps));
    }
}

// Publishes the repository of `version` on the hub: every encoder build for
// v3, the version's models and its vocabulary (unless left out).
inline void publishModelSet(testsupport::LocalHub& hub, AsrModelVersion version, bool withVocabulary = true) {
    const auto repo = repoOf(version);
    std::set<std::string> names;
    for (auto precision : ParakeetEncoderPrecision::allCases()) {
        auto required = AsrModels::getRequiredModels(version, precision);
        names.insert(required.begin(), required.end());
    }
    for (const auto& name : names) writeModel(hub.filePath(repo, ""), name);
    if (withVocabulary) {
        const auto vocabularyName = AsrModels::getModelFileNames(version, ParakeetEncoderPrecision::int8).vocabulary;
        hub.addFile(repo, vocabularyName, vocabularyJson(version.blankId(), false));
    }
}

}  // namespace velora::testing
