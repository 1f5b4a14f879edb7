// Scripted Vantil models for the synthesizer, store and manager tests: an
// encoder whose prior and log durations a test sets, and bucket models that
// answer with audio of a chosen length and value. Both record their inputs.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/vantil/VantilModelStore.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::vantiltest {

namespace ct = coreml::test;
using coreml::MLMultiArrayDataType;

// Fixed length of the encoder's token axis. Shorter inputs are padded up to it, and the logw
// script needs a value for every position because the strided branch reads all 512.
inline constexpr std::int64_t positions = 512;

// What the scripted encoder answers: every prior value and the log duration
// of each position, as float32 arrays unless a field says otherwise.
struct EncoderScript {
    // Also sets the channel count of the bucket models, since the opener passes it on to
    // makeBucket. The two therefore agree unless a test changes it between opens.
    int channels = 192;
    double mean = 0.0;
    double logStd = 0.0;
    // A log duration of 0 means exp(0) = 1, so by default each token lasts one frame at normal
    // speed.
    std::vector<double> logw = std::vector<double>(positions, 0.0);
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::optional<MLMultiArrayDataType> meanType;  // "m_p" only
    std::int64_t meanCount = -1;                    // "m_p" with this many values (flat) when >= 0
    // Has no effect together with stridedLogw, which is looked at first.
    bool withoutLogw = false;
    bool stridedLogw = false;                       // "logw" laid out with a stride of 2
};

// What a bucket model answers: `samples` values (frames × 256 when < 0) of `value`.
struct BucketScript {
    std::int64_t samples = -1;
    double value = 0.5;
    // Takes precedence over both samples and value; the output then has exactly as many samples as
    // this list.
    std::vector<double> values;  // used instead when not empty
};

// The element count is the product of the dimensions, so {1, 192, 512} gives 98304 equal values
// and a zero dimension gives an empty array.
inline std::shared_ptr<coreml::MLMultiArray> filledArray(std::vector<std::int64_t> shape, double value,
                                                         MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    std::int64_t count = 1;
    for (auto d : shape) count *= d;
    return ct::makeArray(std::move(shape), std::vector<double>(static_cast<std::size_t>(count), value), type);
}

// The script is copied into the model when it is made. Changing ScriptedModelSet::encoder later
// does nothing to a model already open; a test has to unload and reload the store to get a new
// one.
inline std::shared_ptr<ct::ScriptedModel> makeEncoder(const EncoderScript& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["tokens"] = ct::arrayFeature("tokens", {1, positions}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["x_mask"] = ct::arrayFeature("x_mask", {1, 1, positions});
    ct::ScriptedModel::Options options;
    // Holds callers to the input descriptions above, so a wrong shape surfaces as a failed
    // prediction instead of being quietly answered.
    options.strict = true;
    options.record = true;
    return std::make_shared<ct::ScriptedModel>(
        description,
        [script](const coreml::MLFeatureProvider&, coreml::MLState*) {
            ct::ScriptedModel::Outputs outputs;
            const std::vector<std::int64_t> prior = {1, script.channels, positions};
            // Only the mean can be given a wrong size or a type of its own. logs_p keeps the full
            // prior shape, so a test breaking the mean knows which output the error must name.
            if (script.meanCount >= 0) {
                outputs["m_p"] = filledArray({script.meanCount}, script.mean, script.meanType.value_or(script.dataType));
            } else {
                outputs["m_p"] = filledArray(prior, script.mean, script.meanType.value_or(script.dataType));
            }
            outputs["logs_p"] = filledArray(prior, script.logStd, script.dataType);
            if (script.stridedLogw) {
                // The last axis advances by 2, so 512 values are spread over 1024 slots. A reader
                // that ignores strides would pick up the gaps and get wrong durations.
                auto logw = ct::makeStridedArray({1, 1, positions}, script.dataType, {2 * positions, 2 * positions, 2});
                // Written by logical index, which leaves placing the value in the strided buffer
                // to the array.
                for (std::int64_t i = 0; i < positions; ++i) logw->setValue(i, script.logw[static_cast<std::size_t>(i)]);
                outputs["logw"] = logw;
            } else if (!script.withoutLogw) {
                outputs["logw"] = ct::makeArray({1, 1, positions}, script.logw, script.dataType);
            }
            return outputs;
        },
        options);
}

// Channels and frames are fixed in the description, so a latent made for another variant or bucket
// does not match. As with the encoder, the script is copied at this point.
inline std::shared_ptr<ct::ScriptedModel> makeBucket(int channels, std::int64_t frames, const BucketScript& script) {
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["z_p"] = ct::arrayFeature("z_p", {1, channels, frames});
    description.inputDescriptionsByName["y_mask"] = ct::arrayFeature("y_mask", {1, 1, frames});
    ct::ScriptedModel::Options options;
    options.strict = true;
    options.record = true;
    return std::make_shared<ct::ScriptedModel>(
        description,
        [script, frames](const coreml::MLFeatureProvider&, coreml::MLState*) {
            if (!script.values.empty()) {
                const auto count = static_cast<std::int64_t>(script.values.size());
                return ct::ScriptedModel::Outputs{{"audio", ct::makeArray({1, count}, script.values)}};
            }
            // By default a full bucket of audio comes back whatever the mask says: 256 frames give
            // 65536 samples, and cutting to the frames in use is left to the synthesizer.
            const std::int64_t count = script.samples >= 0 ? script.samples : frames * 256;
            return ct::ScriptedModel::Outputs{{"audio", filledArray({1, count}, script.value)}};
        },
        options);
}

// Scripted models by bundle file name, made on first open; records the opens.
class ScriptedModelSet {
public:
    EncoderScript encoder;
    BucketScript bucket;

    // The returned function holds a bare pointer to this set, so the set must outlive each store
    // using it. Scripts are read at the moment of opening, not when opener is called.
    VantilModelStore::ModelOpener opener() {
        return [this](const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration) {
            std::lock_guard lock(mutex_);
            const std::string name = bundle.filename().string();
            // Noted before the name is examined, so an open that ends in an exception is listed
            // too.
            opens_.push_back(name);
            units_.push_back(configuration.computeUnits);
            if (name == "encoder.mlmodelc") {
                // A reload replaces the previous encoder, and the predictions recorded by the old
                // one are no longer reachable through encoderModel.
                encoderModel_ = makeEncoder(encoder);
                return std::static_pointer_cast<coreml::MLModel>(encoderModel_);
            }
            const std::string prefix = "synthesizer_f";
            if (name.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected bundle " + name);
            // stoll stops at the first character that is not a digit, so "384.mlmodelc" yields
            // 384.
            const auto frames = std::stoll(name.substr(prefix.size()));
            auto model = makeBucket(encoder.channels, frames, bucket);
            // Reopening a bucket after an unload overwrites its entry, and the runs of the earlier
            // model drop out of bucketRuns.
            bucketModels_[frames] = model;
            return std::static_pointer_cast<coreml::MLModel>(model);
        };
    }

    std::vector<std::string> opens() const {
        std::lock_guard lock(mutex_);
        return opens_;
    }
    std::vector<coreml::MLComputeUnits> units() const {
        std::lock_guard lock(mutex_);
        return units_;
    }
    std::shared_ptr<ct::ScriptedModel> encoderModel() const {
        std::lock_guard lock(mutex_);
        return encoderModel_;
    }
    // Null when no bucket of that size has been opened yet.
    std::shared_ptr<ct::ScriptedModel> bucketModel(std::int64_t frames) const {
        std::lock_guard lock(mutex_);
        const auto found = bucketModels_.find(frames);
        return found == bucketModels_.end() ? nullptr : found->second;
    }
    // Every bucket prediction so far, by bucket size order then time.
    std::vector<ct::RecordedPrediction> bucketRuns() const {
        std::lock_guard lock(mutex_);
        std::vector<ct::RecordedPrediction> runs;
        // The map is sorted by frame count, so the last element of the result is the newest run of
        // the largest bucket opened, which need not be the newest run overall.
        for (const auto& [frames, model] : bucketModels_) {
            const auto recorded = model->recordedPredictions();
            runs.insert(runs.end(), recorded.begin(), recorded.end());
        }
        return runs;
    }

private:
    // Guards all members below; mutable so that the const readers can lock it. They return copies,
    // which stay valid while further bundles are opened.
    mutable std::mutex mutex_;
    std::vector<std::string> opens_;
    std::vector<coreml::MLComputeUnits> units_;
    std::shared_ptr<ct::ScriptedModel> encoderModel_;
    std::map<std::int64_t, std::shared_ptr<ct::ScriptedModel>> bucketModels_;
};

// Folders named after the nine bundles, enough for the presence check.
inline void placeBundleFolders(const std::filesystem::path& folder) {
    // Creates missing parents and accepts folders that already exist, so it can be called
    // repeatedly on the same path.
    std::filesystem::create_directories(folder / "encoder.mlmodelc");
    for (int frames : {256, 384, 512, 640, 768, 896, 1024, 2048}) {
        std::filesystem::create_directories(folder / ("synthesizer_f" + std::to_string(frames) + ".mlmodelc"));
    }
}

}  // namespace velora::vantiltest
