// Test helpers for the grapheme-to-phoneme models: a scratch model folder,
// a loader spy that hands out scripted encoders and decoders by file name,
// and an environment of the test's choosing.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/tts/g2p/G2PDependencies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::testing {

namespace fs = std::filesystem;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "g2p-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }
    void write(const std::string& name, const std::string& contents) const {
        std::ofstream(path_ / name, std::ios::binary) << contents;
    }
    // A model bundle is a folder; the spy never opens it.
    void addBundle(const std::string& name) const { fs::create_directories(path_ / name); }

private:
    fs::path path_;
};

// The inputs one prediction got, as integers or floats in C order.
using SeenInputs = std::map<std::string, std::vector<double>>;

inline SeenInputs seen(const coreml::MLFeatureProvider& inputs) {
    SeenInputs values;
    for (const auto& name : inputs.featureNames()) {
        values[name] = coreml::test::elements(*inputs.featureValue(name)->multiArrayValue());
    }
    return values;
}

// A scripted model that records its inputs and answers through `respond`.
class SpyModel {
public:
    using Respond = std::function<coreml::test::ScriptedModel::Outputs(const coreml::MLFeatureProvider& inputs,
                                                                       int run)>;

    explicit SpyModel(Respond respond) : respond_(std::move(respond)) {}

    std::shared_ptr<coreml::MLModel> model(const coreml::MLModelConfiguration& configuration) {
        return std::make_shared<coreml::test::ScriptedModel>(
            coreml::MLModelDescription{},
            [this](const coreml::MLFeatureProvider& inputs, coreml::MLState*) {
                int run = 0;
                {
                    std::lock_guard lock(mutex_);
                    runs_.push_back(seen(inputs));
                    run = static_cast<int>(runs_.size()) - 1;
                }
                return respond_(inputs, run);
            },
            configuration);
    }
    std::vector<SeenInputs> runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

private:
    Respond respond_;
    mutable std::mutex mutex_;
    std::vector<SeenInputs> runs_;
};

// Logits [1, L, V] whose last row is `row` (earlier rows are zero).
inline std::shared_ptr<coreml::MLMultiArray> logitsEndingWith(std::int64_t length, const std::vector<float>& row) {
    const auto vocabulary = static_cast<std::int64_t>(row.size());
    auto logits = coreml::MLMultiArray::make({1, length, vocabulary}, coreml::MLMultiArrayDataType::float32);
    float* values = logits->data<float>();
    for (std::int64_t v = 0; v < vocabulary; ++v) values[(length - 1) * vocabulary + v] = row[v];
    return logits;
}

// A decoder that emits `tokens` in turn (then `last` for ever), over a
// vocabulary of `vocabulary` entries.
inline SpyModel::Respond emitting(std::vector<int> tokens, int last, std::int64_t vocabulary = 400) {
    return [tokens, last, vocabulary](const coreml::MLFeatureProvider& inputs, int run) {
        const auto length = inputs.featureValue("decoder_input_ids")->multiArrayValue()->shape().back();
        std::vector<float> row(vocabulary, 0.0f);
        const int token = run < static_cast<int>(tokens.size()) ? tokens[run] : last;
        row[token] = 1.0f;
        return coreml::test::ScriptedModel::Outputs{{"logits", logitsEndingWith(length, row)}};
    };
}

// Hands out the encoder or decoder spy by bundle name and records every load.
class LoaderSpy {
public:
    struct Load {
        std::string bundle;
        coreml::MLComputeUnits units;
    };

    std::map<std::string, SpyModel*> models;  // bundle file name -> spy
    std::vector<Load> loads;
    std::map<std::string, std::string> environment;

    G2PDependencies dependencies(const fs::path& folder) {
        G2PDependencies result;
        result.modelsFolder = [folder] { return folder; };
        result.loadModel = [this](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
            loads.push_back({bundle.filename().string(), configuration.computeUnits});
            const auto found = models.find(bundle.filename().string());
            if (found == models.end()) throw std::runtime_error("no scripted model for " + bundle.string());
            return found->second->model(configuration);
        };
        result.environment = [this](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        return result;
    }
};

}  // namespace velora::testing
