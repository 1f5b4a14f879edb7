// A voice activity model for tests whose script is in the audio: the
// probability is the mean of the chunk's 4096 samples (audio_input[64 ...]),
// so chunk i filled with the constant p_i gives p_i. The states step by +1
// (hidden) and +2 (cell), so after k chunks hidden = k; every call's 64
// context samples are kept. Options rename or drop the probability output,
// shorten the hidden state or make the model throw.
#pragma once

#include "support/coreml_models/ScriptedModel.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vadtest {

struct ScriptedVadOptions {
    std::string probabilityName = "vad_output";
    bool omitProbability = false;
    std::int64_t hiddenLength = 128;
    bool throws = false;
};

struct ScriptedVad {
    struct Record {
        std::mutex lock;
        std::vector<std::vector<float>> contexts;
        std::vector<float> firstHidden;  // element 0 of the hidden state fed to each call
    };

    std::shared_ptr<coreml::test::ScriptedModel> model;
    std::shared_ptr<Record> record = std::make_shared<Record>();

    explicit ScriptedVad(ScriptedVadOptions options = {}) {
        coreml::MLModelDescription description;
        description.inputDescriptionsByName["audio_input"] = coreml::test::arrayFeature("audio_input", {1, 4160});
        description.inputDescriptionsByName["hidden_state"] = coreml::test::arrayFeature("hidden_state", {1, 128});
        description.inputDescriptionsByName["cell_state"] = coreml::test::arrayFeature("cell_state", {1, 128});
        auto shared = record;
        model = std::make_shared<coreml::test::ScriptedModel>(
            description, [options, shared](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                if (options.throws) throw std::runtime_error("the model failed");
                const auto audio = coreml::test::elements(*inputs.featureValue("audio_input")->multiArrayValue());
                const auto hidden = coreml::test::elements(*inputs.featureValue("hidden_state")->multiArrayValue());
                const auto cell = coreml::test::elements(*inputs.featureValue("cell_state")->multiArrayValue());
                {
                    std::lock_guard hold(shared->lock);
                    shared->contexts.emplace_back(audio.begin(), audio.begin() + 64);
                    shared->firstHidden.push_back(static_cast<float>(hidden[0]));
                }
                double sum = 0;
                for (std::size_t i = 64; i < audio.size(); ++i) sum += audio[i];
                std::vector<double> nextHidden(static_cast<std::size_t>(options.hiddenLength));
                for (std::size_t i = 0; i < nextHidden.size(); ++i) nextHidden[i] = hidden[std::min(i, hidden.size() - 1)] + 1;
                std::vector<double> nextCell(cell.size());
                for (std::size_t i = 0; i < cell.size(); ++i) nextCell[i] = cell[i] + 2;
                coreml::test::ScriptedModel::Outputs outputs;
                if (!options.omitProbability)
                    outputs[options.probabilityName] = coreml::test::makeArray({1, 1}, {sum / 4096.0});
                outputs["new_hidden_state"] = coreml::test::makeArray({1, options.hiddenLength}, nextHidden);
                outputs["new_cell_state"] = coreml::test::makeArray({1, 128}, nextCell);
                return outputs;
            });
    }

    std::vector<std::vector<float>> contexts() const {
        std::lock_guard hold(record->lock);
        return record->contexts;
    }
    std::vector<float> firstHidden() const {
        std::lock_guard hold(record->lock);
        return record->firstHidden;
    }
};

// Samples whose chunk i is the constant p[i].
inline std::vector<float> scriptedAudio(const std::vector<float>& probabilities) {
    std::vector<float> samples;
    for (float p : probabilities) samples.insert(samples.end(), 4096, p);
    return samples;
}

}  // namespace vadtest
