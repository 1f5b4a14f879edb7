// Greedy transducer decoding of Parakeet Unified encoder frames with the
// prediction network ("decoder") and the single-step joint network, which
// names the chosen token itself. The prediction network's state carries over
// from call to call, so a stream can be decoded window by window.
//
//   velora::UnifiedRnntDecoder decoder(decoderModel, jointModel, velora::UnifiedConfig::defaultConfig());
//   auto first = decoder.decode(*encoded, {0, 13}, 0);     // frames 0 ..< 13
//   auto next = decoder.decode(*encoded2, {8, 21}, 13);    // continues the same stream
//   decoder.reset();                                       // a new stream
//
// One caller at a time.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/unified/UnifiedConfig.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velora {

class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token;  // token id
        std::int64_t frame;  // encoder frame, the caller's offset added
        float prob;          // the joint network's probability of the token; 0 when it gives none

        friend bool operator==(const Emission&, const Emission&) = default;
    };

    // Encoder frames lowerBound ..< upperBound.
    struct FrameRange {
        std::int64_t lowerBound;
        std::int64_t upperBound;
    };

    // Starts from the blank token and zero states [decoderLayers, 1,
    // decoderHidden]. Throws std::invalid_argument for a missing model or a
    // blankIdx outside the 32-bit range, coreml::MLModelError when the states
    // cannot be made.
    UnifiedRnntDecoder(std::shared_ptr<coreml::MLModel> decoderModel,
                       std::shared_ptr<coreml::MLModel> jointDecisionModel, UnifiedConfig config);

    // Back to the blank token and new zero states.
    void reset();

    // Decodes the frames of `encoded` ("encoder" [1, H, T'] float32) in the
    // range, at most maxSymbolsPerFrame joint calls a frame (none when it is 0
    // or negative), and returns the tokens in the order chosen. The prediction
    // network runs once up front even for an empty range. Throws
    // ASRError::processingFailed for a missing model output, an encoder output
    // of another type or rank, or a frame outside it; std::invalid_argument for
    // a range whose lower bound exceeds its upper; model errors pass through.
    // After a failure the token and states are those from before the call.
    std::vector<Emission> decode(const coreml::MLMultiArray& encoded, FrameRange frameRange,
                                 std::int64_t globalFrameOffset);

    const UnifiedConfig& config() const noexcept { return config_; }
    std::int32_t lastToken() const noexcept { return lastToken_; }
    // The states before lastToken() was fed.
    const std::shared_ptr<coreml::MLMultiArray>& hState() const noexcept { return hState_; }
    const std::shared_ptr<coreml::MLMultiArray>& cState() const noexcept { return cState_; }

private:
    struct DecoderStep {
        std::shared_ptr<coreml::MLMultiArray> output;
        std::shared_ptr<coreml::MLMultiArray> hOut;
        std::shared_ptr<coreml::MLMultiArray> cOut;
    };

    static std::shared_ptr<coreml::MLMultiArray> zeroState(const UnifiedConfig& config);
    DecoderStep runDecoder(std::int32_t token, const std::shared_ptr<coreml::MLMultiArray>& h,
                           const std::shared_ptr<coreml::MLMultiArray>& c) const;
    // Frame `timeIndex` of [1, H, T'] as [1, H, 1].
    static std::shared_ptr<coreml::MLMultiArray> extractEncoderStep(const coreml::MLMultiArray& encoded,
                                                                    std::int64_t timeIndex);
    // The joint network's token for one frame and prediction, with its probability.
    Emission runJoint(const std::shared_ptr<coreml::MLMultiArray>& encoderStep, const DecoderStep& step,
                      std::int64_t frame) const;

    std::shared_ptr<coreml::MLModel> decoderModel_;
    std::shared_ptr<coreml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<coreml::MLMultiArray> hState_;
    std::shared_ptr<coreml::MLMultiArray> cState_;
    std::int32_t lastToken_;
};

}  // namespace velora
