// Greedy transducer decoding for the end-of-utterance model: for each encoder
// frame a prediction network and a joint network that already picks the token
// (or one fused model doing both) propose the next token; at most two tokens
// are emitted per frame, and the model's end-of-utterance token stops the call.
// The recurrent state and the last token carry over between calls, so the
// chunks of one stream decode as one sequence.
//
//   velora::RnntDecoder decoder(decoderModel, jointModel);   // fused model optional
//   auto result = decoder.decodeWithEOU(*encoded, 0, 4);     // [1, D, T], first 4 frames
//   if (result.eouDetected) { ... }
//   decoder.resetState();                                     // before a new stream
//
// Not safe for concurrent use: its owner calls it from one thread at a time.
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {

class RnntDecoderError : public std::exception {
public:
    enum class Kind { missingOutput };

    static RnntDecoderError missingOutput(std::string name);

    Kind kind() const noexcept { return kind_; }
    // The name of the model output that was missing.
    const std::string& name() const noexcept { return name_; }
    // "RNNT decoder missing expected output: <name>".
    const char* what() const noexcept override { return text_.c_str(); }

private:
    RnntDecoderError(Kind kind, std::string name);

    Kind kind_;
    std::string name_;
    std::string text_;
};

class RnntDecoder {
public:
    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;     // emitted tokens, end-of-utterance token excluded
        std::vector<std::int64_t> tokenFrames;  // the encoder frame of each token
        bool eouDetected = false;               // the end-of-utterance token stopped decoding
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    // The decoder and joint models are required; with a fused model every step
    // is one prediction of it instead of one of each. Starts from zero state.
    RnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel, std::shared_ptr<coreml::MLModel> jointModel,
                std::shared_ptr<coreml::MLModel> fusedModel = nullptr);

    // Zero hidden and cell state, last token blank.
    void resetState();

    // Decodes frames skipFrames ..< min(T, validOutLen) of an encoder output
    // [1, D, T] (read through its strides; a negative skipFrames counts as 0).
    // An output of fewer than three dimensions, or without elements while D
    // and T are not 0, throws ASRError::processingFailed naming its shape.
    // Missing model outputs throw RnntDecoderError; model errors pass through.
    // On a failure the tokens of the call are lost, state updates made for
    // them stay.
    DecodeResult decodeWithEOU(const coreml::MLMultiArray& encoderOutput, std::int64_t skipFrames = 0,
                               std::optional<std::int64_t> validOutLen = std::nullopt);

    std::int32_t lastToken() const noexcept { return lastToken_; }
    const std::shared_ptr<coreml::MLMultiArray>& hState() const noexcept { return hState_; }
    const std::shared_ptr<coreml::MLMultiArray>& cState() const noexcept { return cState_; }
    bool usesFusedModel() const noexcept { return fusedModel_ != nullptr; }

private:
    struct Step {
        std::int32_t token = blankId;
        std::shared_ptr<coreml::MLMultiArray> h;
        std::shared_ptr<coreml::MLMultiArray> c;
    };

    // The prediction network's outputs for the current token and state.
    struct Prediction {
        std::shared_ptr<coreml::MLFeatureProvider> outputs;
        std::shared_ptr<coreml::MLMultiArray> decoderStep;  // what the joint network takes
    };

    Prediction predict();
    Step referenceStep(const Prediction& prediction, const std::shared_ptr<coreml::MLMultiArray>& encoderStep) const;
    Step fusedStep(const std::shared_ptr<coreml::MLMultiArray>& encoderStep);
    // Frame t as [1, D, 1] floats, in an array kept from step to step.
    // The last token as [1, 1] int32, in an array kept from step to step.
    const std::shared_ptr<coreml::MLMultiArray>& targetsInput();

    std::shared_ptr<coreml::MLModel> decoderModel_;
    std::shared_ptr<coreml::MLModel> jointModel_;
    std::shared_ptr<coreml::MLModel> fusedModel_;
    std::shared_ptr<coreml::MLMultiArray> hState_;
    std::shared_ptr<coreml::MLMultiArray> cState_;
    std::int32_t lastToken_ = blankId;
    // Step inputs, made once and refilled.
    std::shared_ptr<coreml::MLMultiArray> encoderStep_;
    std::shared_ptr<coreml::MLMultiArray> targets_;
    std::shared_ptr<coreml::MLMultiArray> targetLength_;
};

}  // namespace velora
