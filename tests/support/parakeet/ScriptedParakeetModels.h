// An in-process Parakeet TDT model set for the batch recogniser's tests and
// benchmark, for any model version: a preprocessor, encoder, prediction network
// and joint network whose transcript is a script of tokens keyed by encoder
// frame. The models compute from what they are given the way real ones do:
//
//   - preprocessor: "audio_signal" [1, n] and "audio_length" -> "mel" [1, 1, n/160 + 1]
//     (the RMS of each 160-sample hop of the declared samples; silence past
//     them) and "mel_length" (declared / 160 + 1). For tdtCtc110m it runs the
//     encoder too and returns its outputs.
//   - encoder: "mel", "mel_length" -> "encoder" [1, hidden, ceil(mel frames / 8)]
//     and "encoder_length" (ceil(mel_length / 8)). A scripted token appears in
//     its frame only when the frame is within "encoder_length", the `decodesWhen`
//     rule accepts the call, and (with a `speechGate`) the frame's audio is
//     loud enough. Channel 0 carries the token (-1 for none), 1 its confidence,
//     2 its duration class.
//   - joint: emits the frame's token unless it is the token just fed (so the
//     end-of-audio flush does not repeat it), else the version's blank.
//   - prediction network: new state = old state + 1 (the state counts the
//     tokens fed since it was zeroed); the projection carries the token fed.
//
//   scripted_parakeet::ScriptedParakeetModels models(AsrModelVersion::ultra,
//       {{10, 101}, {14, 102, 0.8f}}, {{101, "\u2581hello"}, {102, "\u2581world"}});
//   auto manager = AsrManager::create(config, models.modelSet());
//
// A script holds at most one token per frame, a token should not follow itself
// in the next frame, and a window's last token should lie at least three
// frames before the end of its audio (the decoder's end-of-audio flush
// revisits the last frames, where a scripted token would be emitted again).
// Calls are recorded for the tests to inspect.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/parakeet/TdtModelDescriptions.h"
#include "velora/asr/parakeet/AsrModelVersion.h"
#include "velora/asr/parakeet/AsrModels.h"

namespace velora::scripted_parakeet {

inline constexpr int64_t samplesPerFrame = 1280;
inline constexpr int64_t melHop = 160;
inline constexpr int64_t melFramesPerEncoderFrame = samplesPerFrame / melHop;

struct ScriptedToken {
    int64_t frame = 0;  // encoder frame of the window, from its first sample
    int token = 0;
    float confidence = 0.9f;
    int durationClass = 1;  // frames advanced: the decoder's duration bins {0, 1, 2, 3, 4}
};

struct PreprocessorCall {
    int64_t sampleCount = 0;      // length of "audio_signal"
    int64_t declaredSamples = 0;  // "audio_length"
    const void* signalStorage = nullptr;
    bool silentPastDeclared = true;  // every sample after the declared ones is 0
};

struct EncoderCall {
    int64_t melFrames = 0;
    int64_t declaredMelFrames = 0;  // "mel_length"
};

class ScriptedParakeetModels {
public:
    using Vocabulary = std::unordered_map<int, std::string>;

    ScriptedParakeetModels(AsrModelVersion version, std::vector<ScriptedToken> script, Vocabulary vocabulary)
        : version(version),
          hiddenSize(version.encoderHiddenSize()),
          blankId(version.blankId()),
          vocabulary(std::move(vocabulary)),
          script_(std::move(script)) {
        using coreml::test::arrayFeature;
        using Type = coreml::MLMultiArrayDataType;

        coreml::MLModelDescription pre;
        pre.inputDescriptionsByName["audio_signal"] = flexibleLastAxis(arrayFeature("audio_signal", {1, 240000}));
        pre.inputDescriptionsByName["audio_length"] = arrayFeature("audio_length", {1}, Type::int32);
        preprocessor = std::make_shared<coreml::test::ScriptedModel>(
            pre, [this](const coreml::MLFeatureProvider& in, coreml::MLState*) { return preprocess(in); });

        if (!version.hasFusedEncoder()) {
            coreml::MLModelDescription enc;
            enc.inputDescriptionsByName["mel"] = flexibleLastAxis(arrayFeature("mel", {1, 1, 1501}));
            enc.inputDescriptionsByName["mel_length"] = arrayFeature("mel_length", {1}, Type::int32);
            encoder = std::make_shared<coreml::test::ScriptedModel>(
                enc, [this](const coreml::MLFeatureProvider& in, coreml::MLState*) {
                    return encode(*in.featureValue("mel")->multiArrayValue(),
                                  static_cast<int64_t>(in.featureValue("mel_length")->multiArrayValue()->value(0)));
                });
        }

        decoder = std::make_shared<coreml::test::ScriptedModel>(
            tdt_test::predictionNetworkDescription(version.decoderLayers()),
            [](const coreml::MLFeatureProvider& in, coreml::MLState*) { return predict(in); });

        joint = std::make_shared<coreml::test::ScriptedModel>(
            tdt_test::jointNetworkDescription(hiddenSize),
            [this](const coreml::MLFeatureProvider& in, coreml::MLState*) { return decide(in); });
    }
    ScriptedParakeetModels(const ScriptedParakeetModels&) = delete;
    ScriptedParakeetModels& operator=(const ScriptedParakeetModels&) = delete;

    // The set a recogniser takes; copies share these models.
    AsrModels modelSet() const {
        AsrModels models;
        models.encoder = encoder;
        models.preprocessor = preprocessor;
        models.decoder = decoder;
        models.joint = joint;
        models.vocabulary = vocabulary;
        models.version = version;
        return models;
    }

    // ---- Switches (set before a run) --------------------------------------------

    // Whether an encoder call yields its scripted tokens; always when unset.
    std::function<bool(const EncoderCall&)> decodesWhen;
    // Scripted tokens appear only in frames whose audio RMS reaches this.
    std::optional<float> speechGate;
    bool omitEncoderOutput = false;
    bool omitEncoderLength = false;
    // Runs inside every preprocessor prediction, after the call is recorded.
    std::function<void()> duringPreprocessor;

    // Encoder calls yield nothing unless the whole mel spectrogram is declared valid.
    void decodeOnlyWithFullMelLength() {
        decodesWhen = [](const EncoderCall& call) { return call.declaredMelFrames >= call.melFrames; };
    }

    // ---- Observations --------------------------------------------------------------

    std::vector<PreprocessorCall> preprocessorCalls() const {
        std::lock_guard lock(mutex_);
        return preprocessorCalls_;
    }
    std::vector<EncoderCall> encoderCalls() const {
        std::lock_guard lock(mutex_);
        return encoderCalls_;
    }

    const AsrModelVersion version;
    const int64_t hiddenSize;
    const int blankId;
    const Vocabulary vocabulary;
    std::shared_ptr<coreml::test::ScriptedModel> preprocessor;
    std::shared_ptr<coreml::test::ScriptedModel> encoder;  // null for a fused version
    std::shared_ptr<coreml::test::ScriptedModel> decoder;
    std::shared_ptr<coreml::test::ScriptedModel> joint;

private:
    using Outputs = coreml::test::ScriptedModel::Outputs;
    using MLMultiArray = coreml::MLMultiArray;

    static coreml::MLFeatureDescription flexibleLastAxis(coreml::MLFeatureDescription feature) {
        feature.shapeConstraint.type = coreml::MLMultiArrayShapeConstraintType::range;
        for (size_t axis = 0; axis + 1 < feature.shape.size(); ++axis) {
            feature.shapeConstraint.sizeRangeForDimension.push_back({feature.shape[axis], feature.shape[axis]});
        }
        feature.shapeConstraint.sizeRangeForDimension.push_back({1, std::nullopt});
        return feature;
    }

    static std::shared_ptr<MLMultiArray> scalar(int64_t value, std::vector<int64_t> shape = {1}) {
        auto array = MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::int32);
        array->setValue(0, static_cast<double>(value));
        return array;
    }

    Outputs preprocess(const coreml::MLFeatureProvider& in) {
        const auto signal = in.featureValue("audio_signal")->multiArrayValue();
        const int64_t count = signal->shape()[1];
        const int64_t declared = std::clamp<int64_t>(
            static_cast<int64_t>(in.featureValue("audio_length")->multiArrayValue()->value(0)), 0, count);
        const float* samples = signal->data<float>();
        const int64_t stride = signal->strides()[1];
        auto sample = [&](int64_t i) { return static_cast<double>(samples[i * stride]); };
        bool silentPastDeclared = true;
        for (int64_t i = declared; i < count && silentPastDeclared; ++i) silentPastDeclared = sample(i) == 0.0;
        {
            std::lock_guard lock(mutex_);
            preprocessorCalls_.push_back({count, declared, signal->dataPointer(), silentPastDeclared});
        }
        if (duringPreprocessor) duringPreprocessor();

        const int64_t melFrames = count / melHop + 1;
        auto mel = MLMultiArray::make({1, 1, melFrames}, coreml::MLMultiArrayDataType::float32);
        float* out = mel->data<float>();
        for (int64_t frame = 0; frame < melFrames; ++frame) {
            const int64_t begin = frame * melHop;
            const int64_t end = std::min(begin + melHop, declared);
            double squares = 0.0;
            for (int64_t i = begin; i < end; ++i) squares += sample(i) * sample(i);
            out[frame] = end > begin ? static_cast<float>(std::sqrt(squares / static_cast<double>(melHop))) : 0.0f;
        }
        const int64_t melLength = std::min(declared / melHop + 1, melFrames);
        if (version.hasFusedEncoder()) return encode(*mel, melLength);
        return {{"mel", mel}, {"mel_length", scalar(melLength)}};
    }

    Outputs encode(const MLMultiArray& mel, int64_t declaredMelFrames) {
        const int64_t melFrames = mel.shape()[2];
        const int64_t frames = (melFrames + melFramesPerEncoderFrame - 1) / melFramesPerEncoderFrame;
        const int64_t encoderLength = std::clamp<int64_t>(
            (declaredMelFrames + melFramesPerEncoderFrame - 1) / melFramesPerEncoderFrame, 0, frames);
        const EncoderCall call{melFrames, declaredMelFrames};
        {
            std::lock_guard lock(mutex_);
            encoderCalls_.push_back(call);
        }
        const bool decodes = !decodesWhen || decodesWhen(call);

        auto encoded = MLMultiArray::make({1, hiddenSize, frames}, coreml::MLMultiArrayDataType::float32);
        float* channels = encoded->data<float>();  // dense: channel c of frame f at c * frames + f
        std::fill(channels, channels + frames, -1.0f);
        for (const ScriptedToken& token : script_) {
            if (!decodes || token.frame < 0 || token.frame >= encoderLength) continue;
            if (speechGate && frameLoudness(mel, token.frame) < *speechGate) continue;
            channels[token.frame] = static_cast<float>(token.token);
            channels[frames + token.frame] = token.confidence;
            channels[2 * frames + token.frame] = static_cast<float>(token.durationClass);
        }
        Outputs outputs;
        if (!omitEncoderOutput) outputs["encoder"] = encoded;
        if (!omitEncoderLength) outputs["encoder_length"] = scalar(encoderLength);
        return outputs;
    }

    static float frameLoudness(const MLMultiArray& mel, int64_t frame) {
        const int64_t begin = frame * melFramesPerEncoderFrame;
        const int64_t end = std::min(begin + melFramesPerEncoderFrame, mel.shape()[2]);
        double squares = 0.0;
        for (int64_t i = begin; i < end; ++i) squares += mel.value(i) * mel.value(i);
        return static_cast<float>(std::sqrt(squares / static_cast<double>(melFramesPerEncoderFrame)));
    }

    Outputs decide(const coreml::MLFeatureProvider& in) const {
        const auto step = in.featureValue("encoder_step")->multiArrayValue();
        const auto fed = static_cast<int64_t>(in.featureValue("decoder_step")->multiArrayValue()->value(0));
        const auto code = static_cast<int64_t>(step->value(0));
        const bool emits = code >= 0 && code != fed;
        auto probability = MLMultiArray::make({1, 1, 1}, coreml::MLMultiArrayDataType::float32);
        probability->setValue(0, emits ? step->value(1) : 1.0);
        return {{"token_id", scalar(emits ? code : blankId, {1, 1, 1})},
                {"token_prob", probability},
                {"duration", scalar(emits ? static_cast<int64_t>(step->value(2)) : 1, {1, 1, 1})}};
    }

    static Outputs predict(const coreml::MLFeatureProvider& in) {
        const double token = in.featureValue("targets")->multiArrayValue()->value(0);
        auto advanced = [](const MLMultiArray& state) {
            auto next = MLMultiArray::make(state.shape(), coreml::MLMultiArrayDataType::float32);
            for (int64_t i = 0; i < state.count(); ++i) next->setValue(i, state.value(i) + 1.0);
            return next;
        };
        auto projection = MLMultiArray::make({1, 640, 1}, coreml::MLMultiArrayDataType::float32);
        projection->setValue(0, token);
        return {{"h_out", advanced(*in.featureValue("h_in")->multiArrayValue())},
                {"c_out", advanced(*in.featureValue("c_in")->multiArrayValue())},
                {"decoder", projection}};
    }

    const std::vector<ScriptedToken> script_;
    mutable std::mutex mutex_;
    std::vector<PreprocessorCall> preprocessorCalls_;
    std::vector<EncoderCall> encoderCalls_;
};

}  // namespace velora::scripted_parakeet
