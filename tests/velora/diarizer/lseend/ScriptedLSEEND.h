// An in-process LS-EEND model for tests. Every state output is its input plus
// one, written through the output backings, so enc_scale counts the chunks a
// state has seen; "probs" for the chunk with counter n comes from a script.
// Variants return "probs" in an array of their own (padded rows, or an
// innermost stride of 2) instead of the bound one, fail at a chosen chunk, or
// carry other metadata. Every call is recorded.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "support/coreml_models/ScriptedModel.h"
#include "velora/diarizer/lseend/LSEENDInput.h"
#include "velora/diarizer/lseend/LSEENDMetadata.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lseend_test {

// The metadata of the test models.
inline velora::LSEENDMetadata testMetadata() {
    // Tests repeat some of these numbers as literals, such as 10 mask values, 4 values a row and
    // strides of 160 and 16, so a change here must be carried over to them.
    velora::LSEENDMetadata m;
    m.chunkSize = 10;
    // Agrees with the fields below: subsampling 10 * hopLength 160 / sampleRate 16000 = 0.1 s.
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 4;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = 2;
    m.nUnits = 8;
    m.nHeads = 2;
    m.encNLayers = 1;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

// The same in the snake-case JSON the published models carry.
inline std::string snakeCaseJson(const velora::LSEENDMetadata& m = testMetadata()) {
    // Produces a quoted key, a colon, one space and the number. Tests that patch a value search
    // for exactly this spacing.
    auto field = [](const char* key, auto value) { return "\"" + std::string(key) + "\": " + std::to_string(value); };
    return "{" + field("chunk_size", m.chunkSize) + ", \"frame_duration_seconds\": 0.1, " +
           field("max_speakers", m.maxSpeakers) + ", " + field("sample_rate", m.sampleRate) + ", " +
           field("max_nspks", m.maxNspks) + ", " + field("hop_length", m.hopLength) + ", " +
           field("win_length", m.winLength) + ", " + field("n_mels", m.nMels) + ", " +
           field("context_size", m.contextSize) + ", " + field("subsampling", m.subsampling) + ", " +
           field("conv_delay", m.convDelay) + ", " + field("n_units", m.nUnits) + ", " + field("n_heads", m.nHeads) +
           ", " + field("enc_n_layers", m.encNLayers) + ", " + field("dec_n_layers", m.decNLayers) + ", " +
           field("conv_kernel_size", m.convKernelSize) + "}";
}

// Rows of one chunk: chunkSize frames of maxSpeakers values.
using ProbsScript = std::function<std::vector<float>(int chunk)>;

// Every frame of a chunk with `active` slots at 0.9 and the rest at 0.05.
inline std::vector<float> chunkWith(std::initializer_list<int> active, float level = 0.9f) {
    const auto m = testMetadata();
    std::vector<float> rows(static_cast<std::size_t>(m.chunkSize * m.maxSpeakers), 0.05f);
    for (int frame = 0; frame < m.chunkSize; ++frame) {
        // Rows are stored one after another, so slot 1 sets indices 1, 5, 9 up to 37. Slots must
        // lie in 0 to 3, as the index is not checked.
        for (int slot : active) rows[static_cast<std::size_t>(frame * m.maxSpeakers + slot)] = level;
    }
    return rows;
}

// Each frame's values encode chunk, frame and slot: n*100 + f + s/10.
inline std::vector<float> codedChunk(int chunk) {
    const auto m = testMetadata();
    std::vector<float> rows;
    for (int frame = 0; frame < m.chunkSize; ++frame) {
        // Chunk 1, frame 2, slot 3 gives 102.3 at index 11. With 10 frames and 4 slots no two
        // positions share a value, so a reader that picks a wrong row or slot is noticed.
        for (int slot = 0; slot < m.maxSpeakers; ++slot) rows.push_back(chunk * 100.0f + frame + slot / 10.0f);
    }
    return rows;
}

// The defaults give a well-behaved model: rows from codedChunk in the bound array, no failure, and
// a config entry made from the metadata.
struct ScriptedOptions {
    enum class Probs { bound, ownPaddedRows, ownInnermostStride2 };
    Probs probs = Probs::bound;
    // Called with the counter read from the caller's state. It must return at least chunkSize *
    // maxSpeakers values, since ownProbs indexes that many without a check.
    ProbsScript script = codedChunk;
    std::optional<int> failAtChunk;  // counter value whose prediction throws
    // Replaces the "config" entry; none removes it.
    std::optional<std::optional<std::string>> config;
};

// Holds copies taken at the time of the call, so state or mask arrays that are overwritten later
// do not alter it.
struct CallRecord {
    int chunk = -1;                 // enc_scale as read
    std::vector<float> mask;
    std::vector<float> features;
    bool stateBound = false;        // every state output had a backing
};

// Keeps no stream position of its own. The chunk counter lives in the state arrays the caller
// passes in, so a fresh or reset state starts again at chunk 0 and one instance can serve several
// streams.
class ScriptedLSEEND : public coreml::MLModel {
public:
    explicit ScriptedLSEEND(ScriptedOptions options = {}, velora::LSEENDMetadata metadata = testMetadata())
        : options_(std::move(options)), metadata_(metadata) {
        using coreml::test::arrayFeature;
        const auto& m = metadata_;
        auto& in = description_.inputDescriptionsByName;
        auto& out = description_.outputDescriptionsByName;
        in["features"] = arrayFeature("features", {1, m.melFrames(), m.nMels});
        in["valid_mask"] = arrayFeature("valid_mask", {1, m.chunkSize});
        // The order is a contract: the loop below pairs shape i with entry i of stateInputNames
        // and stateOutputNames. With the test metadata the convolution cache is {1, 1, 3, 8} and
        // the window {1, 8, 4}.
        const std::vector<std::vector<std::int64_t>> stateShapes = {
            {m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()},
            {m.encNLayers, 1},
            {m.encNLayers, 1, m.convKernelSize, m.nUnits},
            {1, m.nUnits, 2 * m.convDelay},
            {m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()},
            {m.decNLayers, 1}};
        for (std::size_t i = 0; i < stateShapes.size(); ++i) {
            const std::string input(velora::LSEENDInput::stateInputNames[i]);
            const std::string output(velora::LSEENDInput::stateOutputNames[i]);
            in[input] = arrayFeature(input, stateShapes[i]);
            // Input and output share a shape, which lets a single array be both the input and the
            // backing of its successor.
            out[output] = arrayFeature(output, stateShapes[i]);
        }
        out["probs"] = arrayFeature("probs", {1, m.chunkSize, m.maxSpeakers});
        // Three cases: an empty outer optional writes the JSON of the metadata, a string is
        // written as given, and an engaged outer optional with nothing inside leaves the entry
        // out.
        if (!options_.config) {
            description_.userDefinedMetadata["config"] = snakeCaseJson(m);
        } else if (*options_.config) {
            description_.userDefinedMetadata["config"] = **options_.config;
        }
        description_.userDefinedMetadata["author"] = "tests";
    }

    // Validates the inputs, records the call, throws if scripted to, then builds the outputs in
    // fresh arrays and hands them to the backings as the last step. That order keeps a failed call
    // from changing the caller's state, which is usually bound as the output too.
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        CallRecord record;
        for (const auto& [name, feature] : description_.inputDescriptionsByName) {
            auto value = inputs.featureValue(name);
            // Shapes must be equal dimension by dimension; a matching element count is not enough.
            if (!value || value->multiArrayValue()->shape() != feature.shape) {
                throw coreml::MLModelError(coreml::MLModelError::Kind::featureType, "Bad input " + name);
            }
        }
        record.chunk = static_cast<int>(inputs.featureValue("enc_scale")->multiArrayValue()->value(0));
        record.mask = floats(*inputs.featureValue("valid_mask")->multiArrayValue());
        record.features = floats(*inputs.featureValue("features")->multiArrayValue());
        record.stateBound = true;
        for (auto name : velora::LSEENDInput::stateOutputNames) {
            // Stays true only if all six state outputs have a backing; "probs" is not considered.
            record.stateBound = record.stateBound && options.outputBackings.contains(std::string(name));
        }
        {
            // The lock covers just the append. The script runs after it is released, so a script
            // may call calls() without deadlock.
            std::lock_guard guard(mutex_);
            calls_.push_back(record);
        }
        // Throws after recording and before computing, so a retry with the same state meets the
        // same counter and fails again.
        if (options_.failAtChunk && *options_.failAtChunk == record.chunk) {
            throw coreml::MLModelError(coreml::MLModelError::Kind::generic, "scripted prediction failure");
        }

        std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> outputs;
        for (std::size_t i = 0; i < velora::LSEENDInput::stateInputNames.size(); ++i) {
            const auto& state = *inputs.featureValue(std::string(velora::LSEENDInput::stateInputNames[i]))->multiArrayValue();
            // A new array is needed because the destination may be the array being read; the copy
            // into it waits until all six successors exist.
            auto next = coreml::MLMultiArray::make(state.shape(), coreml::MLMultiArrayDataType::float32);
            for (std::int64_t k = 0; k < state.count(); ++k) next->setValue(k, state.value(k) + 1);
            outputs[std::string(velora::LSEENDInput::stateOutputNames[i])] = next;
        }
        const auto rows = options_.script(record.chunk);
        auto bound = options;
        if (options_.probs == ScriptedOptions::Probs::bound) {
            outputs["probs"] = coreml::test::makeArray({1, metadata_.chunkSize, metadata_.maxSpeakers},
                                                       std::vector<double>(rows.begin(), rows.end()));
        } else {
            // Removing this backing lets the array with its own strides reach the reader. The
            // state backings stay, so the state still advances in place.
            bound.outputBackings.erase("probs");
            outputs["probs"] = ownProbs(rows);
        }
        return std::make_shared<coreml::MLDictionaryFeatureProvider>(coreml::applyOutputBackings(outputs, bound));
    }
    // The recurrent state travels as ordinary inputs and outputs, so the MLState argument is
    // ignored and makeState returns an empty one.
    std::shared_ptr<coreml::MLFeatureProvider> prediction(const coreml::MLFeatureProvider& inputs, coreml::MLState&,
                                                          const coreml::MLPredictionOptions& options = {}) const override {
        return prediction(inputs, options);
    }
    std::shared_ptr<coreml::MLState> makeState() const override {
        return std::make_shared<coreml::MLState>(std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>{});
    }
    const coreml::MLModelDescription& modelDescription() const override { return description_; }
    const coreml::MLModelConfiguration& configuration() const override { return configuration_; }

    // Returns a copy made under the lock, so the caller can walk it while other predictions run.
    std::vector<CallRecord> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard guard(mutex_);
        calls_.clear();
    }

private:
    static std::vector<float> floats(const coreml::MLMultiArray& array) {
        std::vector<float> values;
        // The index k counts elements in logical order, so gaps between rows do not end up in the
        // result.
        for (std::int64_t k = 0; k < array.count(); ++k) values.push_back(static_cast<float>(array.value(k)));
        return values;
    }

    // "probs" in storage of the model's own: rows 7 floats apart, or every
    // value 2 floats apart; the gaps hold -1 so a reader that ignores the
    // strides picks them up.
    std::shared_ptr<coreml::MLMultiArray> ownProbs(const std::vector<float>& rows) const {
        const std::int64_t frames = metadata_.chunkSize, speakers = metadata_.maxSpeakers;
        const bool padded = options_.probs == ScriptedOptions::Probs::ownPaddedRows;
        const std::int64_t inner = padded ? 1 : 2;
        // With 4 speakers a padded row takes 4 + 3 = 7 floats, giving strides {70, 7, 1}; the
        // spread layout takes 8, giving {80, 8, 2}.
        const std::int64_t rowStride = padded ? speakers + 3 : speakers * 2;
        auto* storage = new float[static_cast<std::size_t>(frames * rowStride)];
        std::fill_n(storage, frames * rowStride, -1.0f);
        // The array takes over the storage, and its deleter must use delete[] with the float type
        // to match the allocation above.
        auto array = coreml::MLMultiArray::make(storage, {1, frames, speakers}, coreml::MLMultiArrayDataType::float32,
                                                {frames * rowStride, rowStride, inner},
                                                [](void* p) { delete[] static_cast<float*>(p); });
        // The array maps k through its strides: element 4, the start of frame 1, lands at
        // storage[7] when padded and at storage[8] when spread.
        for (std::int64_t k = 0; k < frames * speakers; ++k) array->setValue(k, rows[static_cast<std::size_t>(k)]);
        return array;
    }

    ScriptedOptions options_;
    velora::LSEENDMetadata metadata_;
    coreml::MLModelDescription description_;
    coreml::MLModelConfiguration configuration_;
    // Mutable together with the call list because prediction and calls() are const but still have
    // to lock and append.
    mutable std::mutex mutex_;
    mutable std::vector<CallRecord> calls_;
};

}  // namespace lseend_test
