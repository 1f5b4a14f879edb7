// Scripted stand-ins for every model of the version 3 pipeline: recording
// models that check the element type of each input they declare and answer
// with outputs sized from what they are given, plus the parameters of a
// native source. A script can change the durations, the generator's inputs
// and outputs, cut an output short, or run code as a stage starts.
#pragma once

#include "support/coreml_models/ScriptedModel.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3NativeSource.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pipeline.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::rorudivurv3 {

using coreml::MLMultiArrayDataType;

// What the generator declares and answers.
struct V3GeneratorScript {
    bool refS = false;                               // the "ref_s" form of the inputs
    // When set, the generator also declares "weights_x60", with an empty shape; the shape given
    // here goes to "weights_x10" alone.
    std::optional<std::vector<std::int64_t>> weightsShape;  // declares "weights_x10" of this shape
    std::string output = "audio";                    // "audio", "waveform", "x_pre" or "" for none
    MLMultiArrayDataType harType = MLMultiArrayDataType::float32;
};

// The models read this through a shared pointer at each prediction, so a later change through
// script() reaches the next run. The declared input types are the exception: postAlbertStyleType
// is read once, in the constructor, and the generator's refS, weightsShape and harType when
// addGenerator() runs.
struct V3Script {
    // PostAlbert's "duration"; empty: 1.0 for every token.
    std::vector<float> durations;
    V3GeneratorScript generator;
    // The pitch of every F0 frame.
    float pitch = 120.0f;
    // Added to the sample count the generator or the tail answers with.
    std::int64_t audioLengthChange = 0;
    // Replaces the one sample at index count / 2 and leaves the others as they were.
    bool audioNaN = false;
    // "bert_dur", "duration" or "F0": answered one value short.
    std::string shortOutput;
    // Declared types that differ from what the pipeline builds.
    MLMultiArrayDataType postAlbertStyleType = MLMultiArrayDataType::float16;
    // Runs as a stage starts its prediction, with the stage's key.
    std::function<void(const std::string&)> onStage;
};

inline std::shared_ptr<coreml::MLMultiArray> v3Filled(std::vector<std::int64_t> shape, double fill,
                                                      MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    // The product starts at 1, so an empty shape asks for one value and a zero extent for none. It
    // has to be taken before the shape is moved away below.
    std::int64_t count = 1;
    for (auto extent : shape) count *= extent;
    return coreml::test::makeArray(std::move(shape), std::vector<double>(static_cast<std::size_t>(count), fill), type);
}

// Parameters that make a bounded, non-trivial source.
inline RorudiVurV3NativeSource::Parameters v3SourceParameters() {
    RorudiVurV3NativeSource::Parameters parameters;
    parameters.linearWeights = {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.0f, 0.0f, 0.0f, 0.1f};
    parameters.linearBias = 0.01f;
    // Both tables are stored row by row, with the value for k and j at index k * 20 + j, 220
    // values each. The rows are the 11 distinct frequencies of a real 20-point Fourier transform,
    // scaled by 0.1 with the sine negated. For k = 1, j = 5 the angle is pi / 2, giving about 0 in
    // the real table and -0.1 in the imaginary one.
    for (int k = 0; k < 11; ++k) {
        for (int j = 0; j < 20; ++j) {
            const double angle = 2.0 * M_PI * k * j / 20.0;
            parameters.realBasis.push_back(static_cast<float>(0.1 * std::cos(angle)));
            parameters.imagBasis.push_back(static_cast<float>(-0.1 * std::sin(angle)));
        }
    }
    return parameters;
}

inline void v3WriteSourceParameters(const std::filesystem::path& file) {
    const auto parameters = v3SourceParameters();
    const nlohmann::json document = {{"linear_weights", parameters.linearWeights},
                                     {"linear_bias", parameters.linearBias},
                                     {"real_basis", parameters.realBasis},
                                     {"imag_basis", parameters.imagBasis}};
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read as soon as the function returns.
    std::ofstream(file) << document.dump();
}

// The file stem of each model key.
inline std::string v3StemOf(const std::string& key) {
    static const std::map<std::string, std::string> fixed = {
        {"Albert", "KokoroAlbert"},         {"PostAlbert", "KokoroPostAlbert"}, {"Alignment", "KokoroAlignment"},
        {"Prosody", "KokoroProsody_v2"},    {"Noise", "KokoroNoise_v2"},        {"Vocoder", "KokoroVocoder"},
        {"Tail", "KokoroTail_v2"},          {"SourceGenerator", "KokoroSourceGenerator"}};
    if (const auto found = fixed.find(key); found != fixed.end()) return found->second;
    // Drops the seven characters of the prefix and keeps the bucket, so "Albert_32" yields a stem
    // ending in "_32". The underscore matters: plain "Albert" has its own entry in the table
    // above.
    if (key.starts_with("Albert_")) return "KokoroAlbert_" + key.substr(7);
    if (key.starts_with("Decoder_")) return "KokoroDecoderPre_" + key.substr(8);
    throw std::invalid_argument("no stem for " + key);
}

// Builds one recording model per key and keeps them in a map. The model callbacks hold shared
// pointers to the script and the state rather than to this object, so a model may outlive the
// fixture; the function from loader() captures this and may not. Alignment has to run before
// Prosody, Tail or a generator that answers with audio, because it sets the frame count that sizes
// their outputs.
class V3Stages {
public:
    using Outputs = coreml::test::ScriptedModel::Outputs;
    using Inputs = std::vector<std::pair<std::string, MLMultiArrayDataType>>;

    explicit V3Stages(V3Script script = {}, std::vector<int> albertBuckets = {32, 64},
                      std::vector<int> decoderBuckets = {120, 200})
        : script_(std::make_shared<V3Script>(std::move(script))), state_(std::make_shared<State>()) {
        constexpr auto f16 = MLMultiArrayDataType::float16;
        constexpr auto f32 = MLMultiArrayDataType::float32;
        constexpr auto i32 = MLMultiArrayDataType::int32;
        const auto state = state_;
        const auto script_ptr = script_;
        for (const int bucket : albertBuckets) {
            add("Albert_" + std::to_string(bucket), Inputs{{"input_ids", i32}, {"attention_mask", i32}},
                [script_ptr](const coreml::MLFeatureProvider& in) { return Outputs{{"bert_dur", bertDur(in, *script_ptr)}}; });
        }
        add("Albert", Inputs{{"input_ids", i32}, {"attention_mask", i32}},
            [script_ptr](const coreml::MLFeatureProvider& in) { return Outputs{{"bert_dur", bertDur(in, *script_ptr)}}; });
        add("PostAlbert",
            Inputs{{"bert_dur", f16}, {"input_ids", i32}, {"attention_mask", i32}, {"style_s", script_->postAlbertStyleType},
                   {"speed", f16}},
            [script_ptr](const coreml::MLFeatureProvider& in) {
                // The token count includes filler positions, since it is the second extent of
                // input_ids and the mask is not consulted.
                const auto n = in.featureValue("input_ids")->multiArrayValue()->shape()[1];
                std::vector<double> durations(script_ptr->durations.begin(), script_ptr->durations.end());
                // A scripted list is answered at its own length, without being fitted to n, so a
                // test that sets one has to match the token count the pipeline sends. Only the
                // empty list is expanded, to n ones.
                if (durations.empty()) durations.assign(static_cast<std::size_t>(n), 1.0);
                if (script_ptr->shortOutput == "duration") durations.pop_back();
                const auto count = static_cast<std::int64_t>(durations.size());
                return Outputs{{"duration", coreml::test::makeArray({1, count}, durations)},
                               {"d", v3Filled({1, n, 4}, 1.5)},
                               {"t_en", v3Filled({1, 4, n}, -1.0)}};
            });
        add("Alignment", Inputs{{"pred_dur", i32}, {"d", f16}, {"t_en", f16}},
            [state](const coreml::MLFeatureProvider& in) {
                const auto& durations = *in.featureValue("pred_dur")->multiArrayValue();
                std::int64_t frames = 0;
                // Durations 2, 3 and 1 make 6 frames. The sum replaces that of the previous
                // alignment, so later stages answer for the latest one.
                for (std::int64_t i = 0; i < durations.count(); ++i) frames += static_cast<std::int64_t>(durations.value(i));
                state->frames = frames;
                std::vector<double> asr;
                // Each of the three channels holds its own constant, laid out one channel after
                // the other: two frames give 1 1 2 2 3 3. Padding or copying along the wrong axis
                // therefore shows up in the values.
                for (int c = 0; c < 3; ++c) asr.insert(asr.end(), static_cast<std::size_t>(frames), c + 1.0);
                return Outputs{{"asr", coreml::test::makeArray({1, 3, frames}, asr)}, {"en", v3Filled({1, 4, frames}, 2.0)}};
            });
        add("Prosody", Inputs{{"en", f16}, {"style_s", f16}},
            [state, script_ptr](const coreml::MLFeatureProvider&) {
                // Two pitch values per frame: 6 frames give 12, or 11 when "F0" is cut short. N
                // keeps its full length, so the two then disagree.
                const auto count = 2 * state->frames - (script_ptr->shortOutput == "F0" ? 1 : 0);
                return Outputs{{"F0", v3Filled({1, count}, script_ptr->pitch)}, {"N", v3Filled({1, 2 * state->frames}, -0.5)}};
            });
        for (const int bucket : decoderBuckets) {
            add("Decoder_" + std::to_string(bucket),
                Inputs{{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"style_timbre", f16}, {"mask", f16}},
                [bucket](const coreml::MLFeatureProvider&) {
                    // Sized from the bucket and not from the real frames, so bucket 120 always
                    // answers 240 steps, however short the utterance is.
                    return Outputs{{"features", v3Filled({1, 5, 2 * bucket}, 0.75, f16)}};
                });
        }
        addGenerator();
        // Answers in float32, while Vocoder declares the same two names as float16, so the values
        // have to be converted on the way between the stages.
        add("Noise", Inputs{{"F0_curve", f32}, {"style_timbre", f32}}, [](const coreml::MLFeatureProvider&) {
            return Outputs{{"x_source_0", v3Filled({1, 2, 4}, 0.25)}, {"x_source_1", v3Filled({1, 4}, 0.75)}};
        });
        add("Vocoder",
            Inputs{{"asr", f16}, {"F0_curve", f16}, {"N_pred", f16}, {"style_timbre", f16}, {"x_source_0", f16},
                   {"x_source_1", f16}},
            [](const coreml::MLFeatureProvider&) { return Outputs{{"x_pre", v3Filled({1, 2, 3}, 1.0, f16)}}; });
        // The samples come from the frame count of the last alignment; the content of x_pre has no
        // influence on them. The input is declared float32 although Vocoder answers x_pre in
        // float16.
        add("Tail", Inputs{{"x_pre", f32}},
            [state, script_ptr](const coreml::MLFeatureProvider&) { return Outputs{{"audio", audio(*state, *script_ptr)}}; });
    }

    V3Script& script() { return *script_; }
    const coreml::test::RecordingModel& model(const std::string& key) const { return *models_.at(key); }
    int runs(const std::string& key) const { return model(key).predictionCount(); }
    // What the model was given in its last prediction.
    const coreml::test::RecordedPrediction lastPrediction(const std::string& key) const {
        const auto predictions = model(key).recordedPredictions();
        // Reports a stage that was skipped by its key; calling back() on an empty list would be
        // undefined behaviour.
        if (predictions.empty()) throw std::logic_error(key + " never ran");
        return predictions.back();
    }
    coreml::test::RecordedInput input(const std::string& key, const std::string& name) const {
        return lastPrediction(key).inputs.at(name);
    }

    RorudiVurV3Pipeline::Models models() const {
        RorudiVurV3Pipeline::Models models;
        // Hands out the same model objects that this fixture keeps, so predictions made through
        // the result are counted by runs() and seen by input(). A result taken before a call to
        // addGenerator() still holds the earlier generator.
        for (const auto& [key, model] : models_) models[key] = model;
        return models;
    }
    // Rebuilds the generator from the script's generator part.
    void addGenerator() {
        // Call this again after changing refS, weightsShape or harType in the script. It puts a
        // new model under the key, so its recorded predictions start from none.
        constexpr auto f16 = MLMultiArrayDataType::float16;
        constexpr auto f32 = MLMultiArrayDataType::float32;
        const auto& generator = script_->generator;
        Inputs inputs = generator.refS ? Inputs{{"x_pre", f16}, {"har", generator.harType}, {"ref_s", f32},
                                                {"mask", f32}, {"mask_x10", f32}, {"mask_x60", f32}}
                                       : Inputs{{"features", f16}, {"har", generator.harType}, {"style_timbre", f16}};
        coreml::MLModelDescription description = describe(inputs);
        if (generator.weightsShape) {
            description.inputDescriptionsByName["weights_x10"] =
                coreml::test::arrayFeature("weights_x10", *generator.weightsShape, f16);
            description.inputDescriptionsByName["weights_x60"] = coreml::test::arrayFeature("weights_x60", {}, f16);
        }
        const auto state = state_;
        const auto script = script_;
        install("SourceGenerator", description, [state, script](const coreml::MLFeatureProvider&) {
            // Read at prediction time, so the answer can be changed without a rebuild. An empty
            // name still answers, but under "other", which lets a test cover a missing output.
            // Names apart from "x_pre" carry full audio.
            const std::string& output = script->generator.output;
            if (output.empty()) return Outputs{{"other", v3Filled({1, 1}, 0.0)}};
            if (output == "x_pre") return Outputs{{"x_pre", v3Filled({1, 2, 3}, 1.0, MLMultiArrayDataType::float16)}};
            return Outputs{{output, audio(*state, *script)}};
        });
    }

    // Answers each compiled model file with its key's model and keeps the configurations asked for.
    std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path&, const coreml::MLModelConfiguration&)>
    loader() {
        return [this](const std::filesystem::path& compiled, const coreml::MLModelConfiguration& configuration)
                   -> std::shared_ptr<coreml::MLModel> {
            // Guards the two records below when loads arrive from several threads. Tests read
            // those public fields without the lock, so they should do so after loading has
            // finished.
            std::lock_guard guard(loaderMutex_);
            for (const auto& [key, model] : models_) {
                // Only the file name is compared; the directory is ignored. The scan asks for the
                // stem of each key it passes, so a new key in the fixture needs a stem in
                // v3StemOf, or the lookup throws on reaching it.
                if (compiled.filename() != v3StemOf(key) + ".mlmodelc") continue;
                configurations[key] = configuration;
                loadOrder.push_back(key);
                return model;
            }
            throw std::runtime_error("unexpected model file " + compiled.string());
        };
    }

    // Holds the configuration of the latest load per key, whereas loadOrder gains an entry for
    // every load, repeats included.
    std::map<std::string, coreml::MLModelConfiguration> configurations;
    std::vector<std::string> loadOrder;

private:
    struct State {
        std::int64_t frames = 0;
    };

    static std::shared_ptr<coreml::MLMultiArray> bertDur(const coreml::MLFeatureProvider& in, const V3Script& script) {
        const auto& mask = *in.featureValue("attention_mask")->multiArrayValue();
        const auto length = mask.shape()[1];
        std::vector<double> values;
        // Real positions carry their position + 1, filler positions -7.
        for (std::int64_t p = 0; p < length; ++p) {
            // Each position fills 768 values in a row. A mask of 1 1 0 gives 768 ones, 768 twos
            // and 768 times -7, so a filler value that leaks into later stages is easy to spot.
            values.insert(values.end(), 768, mask.value(p) != 0 ? static_cast<double>(p + 1) : -7.0);
        }
        if (script.shortOutput == "bert_dur") {
            // One value short of what the real tokens need.
            std::int64_t real = 0;
            for (std::int64_t p = 0; p < length; ++p) real += mask.value(p) != 0 ? 1 : 0;
            // Cuts from the end, which relies on the real tokens standing before the filler and on
            // there being at least one. Two real tokens leave 1535 values, the last token lacking
            // its final one.
            values.resize(static_cast<std::size_t>(real * 768 - 1));
            return coreml::test::makeArray({1, real * 768 - 1}, values);
        }
        return coreml::test::makeArray({1, length, 768}, values);
    }

    static std::shared_ptr<coreml::MLMultiArray> audio(const State& state, const V3Script& script) {
        // 600 samples per frame, so 6 frames give 3600 before the scripted change. A negative
        // change must not exceed that product, since the count becomes a vector size.
        const auto count = 600 * state.frames + script.audioLengthChange;
        std::vector<double> samples(static_cast<std::size_t>(count));
        // A ramp that repeats every 200 samples, from -0.25 up to 0.2475. The position of a sample
        // within its period can be read from its value: 0.125 is index 150.
        for (std::int64_t i = 0; i < count; ++i) samples[static_cast<std::size_t>(i)] = ((i % 200) - 100) / 400.0;
        if (script.audioNaN && count > 0) samples[static_cast<std::size_t>(count / 2)] = std::nan("");
        return coreml::test::makeArray({1, count}, samples);
    }

    static coreml::MLModelDescription describe(const Inputs& inputs) {
        coreml::MLModelDescription description;
        for (const auto& [name, type] : inputs) {
            // The shape is left empty here; the generator's weights_x10 is the one input declared
            // with a shape taken from the script.
            description.inputDescriptionsByName[name] = coreml::test::arrayFeature(name, {}, type);
        }
        return description;
    }

    void add(const std::string& key, const Inputs& inputs, std::function<Outputs(const coreml::MLFeatureProvider&)> outputs) {
        install(key, describe(inputs), std::move(outputs));
    }

    void install(const std::string& key, const coreml::MLModelDescription& description,
                 std::function<Outputs(const coreml::MLFeatureProvider&)> outputs) {
        auto script = script_;
        models_[key] = std::make_shared<coreml::test::RecordingModel>(
            description, [script, key, outputs](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                // Runs before the outputs are computed, so a change it makes to the script already
                // applies to this prediction, and an exception thrown here ends the stage without
                // an answer. Bucketed stages pass the full key, such as "Albert_32".
                if (script->onStage) script->onStage(key);
                return outputs(in);
            });
    }

    std::shared_ptr<V3Script> script_;
    std::shared_ptr<State> state_;
    std::map<std::string, std::shared_ptr<coreml::test::RecordingModel>> models_;
    // Also makes the fixture neither copyable nor movable, which keeps the pointer captured by
    // loader() in place.
    std::mutex loaderMutex_;
};

}  // namespace velora::rorudivurv3
