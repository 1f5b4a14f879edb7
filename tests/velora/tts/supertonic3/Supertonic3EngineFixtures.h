// The Supertonic engine's test rig: a repository folder of tiny bundle folders
// (every vector-estimator variant), tts.json, the unicode indexer and the ten
// voice styles, and a model opener that hands out scripted, recording models
// for each bundle and logs every open with its compute units.
#pragma once

#include "Supertonic3Fixtures.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/supertonic3/Supertonic3ModelStore.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace supertonic3_engine {

namespace fs = std::filesystem;

// Names the hub folder tests publish into. Files placed under any other id would not be found by a
// downloader asking for this one.
inline constexpr std::string_view repoId = "Corvane/supertonic-3-coreml";

// Every bundle of the repository, relative to its folder.
inline std::vector<std::string> allBundles() {
    std::vector<std::string> bundles = {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc",
                                        "VectorEstimator.mlmodelc"};
    // Each quantization adds one dynamic bundle and three bucketed ones, so with the four above
    // the list has 4 + 3 * 4 = 16 entries.
    for (const std::string q : {"int8", "int6", "int4"}) {
        bundles.push_back("VectorEstimatorVariants/VectorEstimator_" + q + ".mlmodelc");
        for (const std::string b : {"128", "256", "512"}) {
            bundles.push_back("VectorEstimatorVariants/VectorEstimator_L" + b + "_" + q + ".mlmodelc");
        }
    }
    return bundles;
}

// The bundles of the variant "ane-int4" and the files beside them.
inline std::vector<std::string> aneInt4Bundles() {
    // Leaves out the half-precision and dynamic estimators, so a cache filled from this list is
    // complete for one variant and incomplete for others.
    return {"TextEncoder.mlmodelc",
            "DurationPredictor.mlmodelc",
            "Vocoder.mlmodelc",
            "VectorEstimatorVariants/VectorEstimator_L128_int4.mlmodelc",
            "VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc",
            "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc"};
}

inline const std::vector<std::string>& voiceNames() {
    // Built once and kept for the life of the program, so the returned reference stays valid.
    static const std::vector<std::string> names = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    return names;
}

// A repository folder: each bundle a folder with one small file, tts.json,
// the unicode indexer (code point i -> i + 1 below 0x3400) and, when asked, the voice styles.
inline void writeRepository(const fs::path& root, const std::vector<std::string>& bundles = allBundles(),
                            bool voices = true) {
    // The text includes the bundle's path, which makes each file's content distinct. Only this one
    // file is written, as the scripted opener never reads a bundle's content.
    for (const auto& bundle : bundles) supertonic3_fixtures::writeText(root / bundle / "model.mil", "program " + bundle);
    supertonic3_fixtures::writeTTSConfig(root);
    supertonic3_fixtures::writeUnicodeIndexer(root, supertonic3_fixtures::shiftedIndexer(0x3400));
    if (voices) {
        for (const auto& name : voiceNames()) supertonic3_fixtures::writeVoiceStyle(root, name);
    }
}

// One entry in the engine's log of opens; entries keep the order in which the bundles were opened.
struct OpenedBundle {
    std::string file;  // relative to the repository folder
    coreml::MLComputeUnits units;
};

// Scripted models for every bundle: the duration predictor answers
// `durations` (seconds, one per item), the text encoder a small embedding,
// each vector estimator its noisy latent plus 1, the vocoder `wavSamples`
// samples k / 1e6. Models record their inputs.
class ScriptedEngine {
public:
    // This and the other settings below are read when a model predicts or a bundle opens, not when
    // the opener is made. A test can therefore change them between calls on a model it already
    // holds.
    std::vector<double> durations = {2.0};
    std::int64_t wavSamples = 100000;
    // Entries must use the form relative() produces, with the variants folder in front where there
    // is one; a full path would never match.
    std::set<std::string> failingBundles;  // opening these throws
    // Makes the duration predictor return no outputs at all.
    bool durationOutputMissing = false;
    std::optional<std::int64_t> estimatorOutputCount;  // a wrong-sized denoised latent

    // The opener and the predictions of some models hold a pointer to this engine, so it must
    // outlive each store and model that uses them.
    velora::Supertonic3ModelStore::ModelOpener opener() {
        return [this](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
            const std::string file = relative(bundle);
            std::lock_guard lock(mutex_);
            // Logged before the failure check, so an attempt that throws still appears in opens().
            opens_.push_back({file, configuration.computeUnits});
            if (failingBundles.contains(file)) throw std::runtime_error("damaged bundle " + file);
            // Runs with the mutex held. The mutex is not recursive, so makeModel must not call
            // opens(), clearOpens() or model().
            auto model = makeModel(file, configuration);
            // A bundle opened again replaces the earlier entry; whoever still holds the older
            // model keeps it alive.
            models_[file] = model;
            return std::shared_ptr<coreml::MLModel>(model);
        };
    }

    // Returns a copy, so a caller can go through it while further bundles are being opened.
    std::vector<OpenedBundle> opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    // Empties only the log. Models opened earlier can still be fetched with model().
    void clearOpens() {
        std::lock_guard lock(mutex_);
        opens_.clear();
    }
    // The model last opened from `file`; null when none was.
    std::shared_ptr<coreml::test::ScriptedModel> model(const std::string& file) const {
        std::lock_guard lock(mutex_);
        const auto found = models_.find(file);
        return found == models_.end() ? nullptr : found->second;
    }

private:
    // Keeps the parent folder only for variants: ".../supertonic-3/Vocoder.mlmodelc" becomes
    // "Vocoder.mlmodelc", while an int8 estimator becomes
    // "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc". A path ending in a separator would
    // give an empty name.
    static std::string relative(const fs::path& bundle) {
        const std::string name = bundle.filename().string();
        const std::string parent = bundle.parent_path().filename().string();
        return parent == "VectorEstimatorVariants" ? parent + "/" + name : name;
    }

    // Chooses inputs and behaviour from the bundle's name. Any name that is not one of the three
    // fixed models is treated as a vector estimator, so a misspelt name does not fail here.
    std::shared_ptr<coreml::test::ScriptedModel> makeModel(const std::string& file,
                                                           const coreml::MLModelConfiguration& configuration) {
        using coreml::test::arrayFeature;
        using coreml::test::rangeFeature;
        coreml::MLModelDescription description;
        auto& in = description.inputDescriptionsByName;
        const auto textIds = arrayFeature("text_ids", {1, 128}, coreml::MLMultiArrayDataType::int32);
        const auto textMask = arrayFeature("text_mask", {1, 1, 128});
        const auto styleTtl = arrayFeature("style_ttl", {1, 50, 256});
        coreml::test::ScriptedModel::Predict predict;
        if (file == "DurationPredictor.mlmodelc") {
            in = {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", arrayFeature("style_dp", {1, 8, 16})}};
            // The output's length follows the durations list, so a test can return a count that
            // does not fit the batch by changing that list.
            predict = [this](const coreml::MLFeatureProvider&, coreml::MLState*) {
                if (durationOutputMissing) return coreml::test::ScriptedModel::Outputs{};
                return coreml::test::ScriptedModel::Outputs{
                    {"duration",
                     coreml::test::makeArray({static_cast<std::int64_t>(durations.size())}, durations)}};
            };
        } else if (file == "TextEncoder.mlmodelc") {
            in = {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}};
            predict = [](const coreml::MLFeatureProvider&, coreml::MLState*) {
                return coreml::test::ScriptedModel::Outputs{{"text_emb", coreml::test::makeArray({1, 2}, {0.5, 0.25})}};
            };
        } else if (file == "Vocoder.mlmodelc") {
            in = {{"latent", rangeFeature("latent", {{1, 1}, {1, std::nullopt}, {1, std::nullopt}})}};
            predict = [this](const coreml::MLFeatureProvider&, coreml::MLState*) {
                // A rising ramp gives each sample its own value, so a cut or shifted piece can be
                // recognised. With 100000 samples, the last is 0.099999.
                std::vector<double> wav(static_cast<std::size_t>(wavSamples));
                for (std::size_t k = 0; k < wav.size(); ++k) wav[k] = static_cast<double>(k) / 1e6;
                return coreml::test::ScriptedModel::Outputs{{"wav", coreml::test::makeArray({1, wavSamples}, wav)}};
            };
        } else {
            // Reads the length from the name. For "VectorEstimator_L128_int4.mlmodelc" the text
            // after "_L" starts with "128_", and stoll stops at the underscore, giving 128. Names
            // without "_L" have no bucket.
            const auto bucket = file.find("_L") != std::string::npos
                                    ? std::optional<std::int64_t>(std::stoll(file.substr(file.find("_L") + 2)))
                                    : std::nullopt;
            // A bucketed estimator declares exactly its own length, so the caller must pad. A
            // dynamic one declares a range from 1 upward with no upper limit.
            const auto latentFeature = [&](const std::string& name, std::int64_t channels) {
                return bucket ? arrayFeature(name, {1, channels, *bucket})
                              : rangeFeature(name, {{1, 1}, {channels, channels}, {1, std::nullopt}});
            };
            in = {{"noisy_latent", latentFeature("noisy_latent", 144)},
                  {"latent_mask", latentFeature("latent_mask", 1)},
                  {"text_emb", arrayFeature("text_emb", {1, 2})},
                  {"style_ttl", styleTtl},
                  {"text_mask", textMask},
                  {"current_step", arrayFeature("current_step", {1})},
                  {"total_step", arrayFeature("total_step", {1})}};
            // Adding 1 on each call makes the number of steps visible: after five chained calls,
            // each element is its starting value plus 5.
            predict = [this](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                const auto latent = inputs.featureValue("noisy_latent")->multiArrayValue();
                auto values = coreml::test::elements(*latent);
                for (auto& value : values) value += 1.0;
                if (estimatorOutputCount) {
                    // Shortens the result or extends it with zeros, and returns it with a single
                    // dimension, so both its size and its shape can differ from the input's.
                    values.resize(static_cast<std::size_t>(*estimatorOutputCount));
                    return coreml::test::ScriptedModel::Outputs{
                        {"denoised_latent", coreml::test::makeArray({*estimatorOutputCount}, values)}};
                }
                return coreml::test::ScriptedModel::Outputs{
                    {"denoised_latent", coreml::test::makeArray(latent->shape(), values)}};
            };
        }
        coreml::test::ScriptedModel::Options options;
        options.configuration = configuration;
        options.strict = true;
        options.record = true;
        return std::make_shared<coreml::test::ScriptedModel>(description, predict, options);
    }

    // Mutable so that the const getters can lock it. It guards the two containers below, but not
    // the public settings, which tests change without a lock.
    mutable std::mutex mutex_;
    std::vector<OpenedBundle> opens_;
    std::map<std::string, std::shared_ptr<coreml::test::ScriptedModel>> models_;
};

}  // namespace supertonic3_engine
