// Seven scripted stage models that check the element type of every input
// they are given, record it and answer with small outputs of their own, and
// a store loaded through the local hub with those models behind its loader.
// A script can drop an output, make a stage throw, leave a stage unloaded or
// run code when a stage runs.
#pragma once

#include "RorudiVurHubFixture.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::rorudivurchain {

using coreml::MLMultiArrayDataType;

struct ChainScript {
    // postAlbert's "duration"; empty: 1.0 for every token.
    std::vector<float> durations;
    // The tail's "audio".
    std::vector<float> audio{0.25f, -0.5f, 0.75f};
    std::optional<RorudiVurStage::Value> throwingStage;
    // An output name left out by whichever stage makes it.
    std::string missingOutput;
    std::set<RorudiVurStage::Value> unloadedStages;
    // Runs as a stage starts its prediction.
    std::function<void(RorudiVurStage)> onStage;
};

inline std::shared_ptr<coreml::MLMultiArray> chainFloats(std::vector<std::int64_t> shape, double fill) {
    std::int64_t count = 1;
    for (auto extent : shape) count *= extent;
    return coreml::test::makeArray(std::move(shape), std::vector<double>(static_cast<std::size_t>(count), fill));
}

class ScriptedStages {
public:
    explicit ScriptedStages(ChainScript script = {}) : script_(std::make_shared<ChainScript>(std::move(script))) {
        using Inputs = std::vector<std::pair<std::string, MLMultiArrayDataType>>;
        constexpr auto f16 = MLMultiArrayDataType::float16;
        constexpr auto f32 = MLMultiArrayDataType::float32;
        constexpr auto i32 = MLMultiArrayDataType::int32;
        add(RorudiVurStage::albert, Inputs{{"input_ids", i32}, {"attention_mask", i32}},
            [](const coreml::MLFeatureProvider& in) {
                const auto t = in.featureValue("input_ids")->multiArrayValue()->shape()[1];
                return Outputs{{"bert_dur", chainFloats({1, t, 2}, 0.5)}};
            });
        add(RorudiVurStage::postAlbert,
            Inputs{{"bert_dur", f16}, {"input_ids", i32}, {"style_s", f16}, {"speed", f16}, {"attention_mask", i32}},
            [script = script_](const coreml::MLFeatureProvider& in) {
                const auto t = in.featureValue("input_ids")->multiArrayValue()->shape()[1];
                std::vector<double> durations(script->durations.begin(), script->durations.end());
                if (durations.empty()) durations.assign(static_cast<std::size_t>(t), 1.0);
                const auto n = static_cast<std::int64_t>(durations.size());
                return Outputs{{"duration", coreml::test::makeArray({1, n}, durations)},
                               {"d", chainFloats({1, t, 3}, 1.5)},
                               {"t_en", chainFloats({1, 2, t}, -1.0)}};
            });
        add(RorudiVurStage::alignment, Inputs{{"pred_dur", i32}, {"d", f16}, {"t_en", f16}},
            [](const coreml::MLFeatureProvider& in) {
                const auto& durations = *in.featureValue("pred_dur")->multiArrayValue();
                std::int64_t frames = 0;
                for (std::int64_t i = 0; i < durations.count(); ++i) frames += static_cast<std::int64_t>(durations.value(i));
                return Outputs{{"en", chainFloats({1, 2, frames}, 2.0)}, {"asr", chainFloats({1, 2, frames}, 3.0)}};
            });
        add(RorudiVurStage::prosody, Inputs{{"en", f16}, {"style_s", f16}}, [](const coreml::MLFeatureProvider&) {
            return Outputs{{"F0", coreml::test::makeArray({1, 3}, {100.5, 200.25, 0.125})},
                           {"N", chainFloats({1, 3}, -0.5)}};
        });
        add(RorudiVurStage::noise, Inputs{{"F0_curve", f32}, {"style_timbre", f32}}, [](const coreml::MLFeatureProvider&) {
            return Outputs{{"x_source_0", chainFloats({1, 2, 4}, 0.25)}, {"x_source_1", chainFloats({1, 4}, 0.75)}};
        });
        add(RorudiVurStage::vocoder,
            Inputs{{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"x_source_0", f16}, {"x_source_1", f16},
                   {"style_timbre", f16}},
            [](const coreml::MLFeatureProvider&) {
                return Outputs{{"x_pre", coreml::test::makeArray({1, 2}, {1.0, 2.0}, MLMultiArrayDataType::float16)}};
            });
        add(RorudiVurStage::tail, Inputs{{"x_pre", f32}}, [script = script_](const coreml::MLFeatureProvider&) {
            const std::vector<double> audio(script->audio.begin(), script->audio.end());
            return Outputs{{"audio", coreml::test::makeArray({1, static_cast<std::int64_t>(audio.size())}, audio)}};
        });
    }

    ChainScript& script() { return *script_; }
    const coreml::test::RecordingModel& model(RorudiVurStage stage) const { return *models_.at(stage); }
    // What the stage was given in its last prediction.
    coreml::test::RecordedInput input(RorudiVurStage stage, const std::string& name) const {
        return model(stage).recordedPredictions().back().inputs.at(name);
    }
    int runs(RorudiVurStage stage) const { return model(stage).predictionCount(); }

    // Answers each bundle with its stage's model and records the configurations asked for.
    RorudiVurModelStore::ModelLoader loader() {
        return [this](const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration)
                   -> std::shared_ptr<coreml::MLModel> {
            for (RorudiVurStage stage : RorudiVurStage::allCases()) {
                if (bundle.filename() != stage.bundleName()) continue;
                configurations[stage] = configuration;
                ++loads;
                if (script_->unloadedStages.count(stage)) return nullptr;
                return models_.at(stage);
            }
            throw std::runtime_error("unexpected bundle " + bundle.string());
        };
    }

    std::map<RorudiVurStage::Value, coreml::MLModelConfiguration> configurations;
    int loads = 0;

private:
    using Outputs = coreml::test::ScriptedModel::Outputs;

    void add(RorudiVurStage stage, const std::vector<std::pair<std::string, MLMultiArrayDataType>>& inputs,
             std::function<Outputs(const coreml::MLFeatureProvider&)> outputs) {
        coreml::MLModelDescription description;
        for (const auto& [name, type] : inputs) {
            description.inputDescriptionsByName[name] = coreml::test::arrayFeature(name, {}, type);
        }
        auto script = script_;
        models_[stage] = std::make_shared<coreml::test::RecordingModel>(
            description, [script, stage, outputs](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                if (script->onStage) script->onStage(stage);
                if (script->throwingStage == stage) throw std::runtime_error("scripted failure");
                auto answer = outputs(in);
                answer.erase(script->missingOutput);
                return answer;
            });
    }

    std::shared_ptr<ChainScript> script_;
    std::map<RorudiVurStage::Value, std::shared_ptr<coreml::test::RecordingModel>> models_;
};

// The hub's Kokoro repository and a store over it with scripted stages.
class RorudiVurChainFixture : public rorudivurhub::RorudiVurHubFixture {
protected:
    std::unique_ptr<RorudiVurModelStore> makeStore(RorudiVurComputeUnits units = RorudiVurComputeUnits::cpuOnly) {
        return std::make_unique<RorudiVurModelStore>(modelsRoot(), units, RorudiVurVariant::english,
                                                     RorudiVurVersion::legacy, stages_.loader());
    }
    std::unique_ptr<RorudiVurModelStore> loadedStore() {
        auto store = makeStore();
        store->loadIfNeeded();
        return store;
    }
    std::size_t storeMessageCount(std::string_view prefix) const {
        std::size_t count = 0;
        for (const auto& message : sink_->messages("RorudiVurModelStore")) {
            if (message.rfind(prefix, 0) == 0) ++count;
        }
        return count;
    }

    ScriptedStages stages_;
};

// The chain fixture for suites whose subject is not the download: a case's
// store finds the English models in place. The suite's first case fetches
// them through the hub (after the suite's own changes to it); every later case
// starts from a copy of that download, which it may change freely.
class RorudiVurPreparedChainFixture : public RorudiVurChainFixture {
protected:
    static void TearDownTestSuite() { downloads().reset(); }

    void SetUp() override {
        RorudiVurChainFixture::SetUp();
        auto& kept = downloads();
        if (!kept) kept.emplace();
        kept->fill("english", RorudiVurResourceDownloader::repositoryDirectory(RorudiVurVariant::english, modelsRoot()),
                   [&] { RorudiVurResourceDownloader::ensureModels(RorudiVurVariant::english, modelsRoot()); });
        // Every case starts with the same messages, whichever made the download.
        sink_->clear();
    }

private:
    static std::optional<rorudivurfixtures::FolderSnapshots>& downloads() {
        static std::optional<rorudivurfixtures::FolderSnapshots> kept;
        return kept;
    }
};

}  // namespace velora::rorudivurchain
