// The inputs of one LS-EEND prediction, reused for every chunk of a stream:
// the chunk's mel features and decoder mask, the six recurrent state tensors,
// and the output array. The state tensors are bound as output backings of
// their own "..._new" outputs, so each prediction overwrites the state it read
// with the next one and nothing is copied between chunks.
//
//   velora::LSEENDInput input(metadata);
//   input.loadInputs(melFrames, mask);          // warm-up = zeros in the mask
//   auto rows = model.predict(input);            // state advanced in place
#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "velora/diarizer/lseend/LSEENDMetadata.h"
#include "velora/diarizer/lseend/LSEENDState.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace velora {

class LSEENDInput : public coreml::MLFeatureProvider {
public:
    // The model's eight inputs in their interface order.
    static constexpr std::array<std::string_view, 8> inputNames = {
        "features", "enc_kv", "enc_scale", "enc_conv_cache", "cnn_window", "dec_kv", "dec_scale", "valid_mask"};
    // The state outputs, each written into the tensor of the input at the same
    // position of stateInputNames.
    static constexpr std::array<std::string_view, 6> stateInputNames = {"enc_kv",     "enc_scale", "enc_conv_cache",
                                                                        "cnn_window", "dec_kv",    "dec_scale"};
    static constexpr std::array<std::string_view, 6> stateOutputNames = {
        "enc_kv_new", "enc_scale_new", "enc_conv_cache_new", "cnn_window_new", "dec_kv_new", "dec_scale_new"};

    // With no state, a fresh zero state. Throws the allocation errors.
    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    std::set<std::string> featureNames() const override;
    std::optional<coreml::MLFeatureValue> featureValue(const std::string& featureName) const override;

    // Copies the mask, then the mel frames, into the input arrays. Throws
    // LSEENDError::invalidInputSize for a buffer of the wrong length (the mask
    // is checked and copied before the mel buffer is checked). Without a
    // warm-up count, the warm-up is the number of zeros in the mask.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<int> warmupFrames = std::nullopt);
    // Zeroes the six state tensors.
    void resetState();

    const LSEENDState& state() const noexcept { return state_; }
    // Takes `state`'s tensors as the live state and binds them as backings.
    void setState(LSEENDState state);
    int warmupFrames() const noexcept { return warmupFrames_; }
    void setWarmupFrames(int frames) noexcept { warmupFrames_ = frames; }

    const std::shared_ptr<coreml::MLMultiArray>& melFeatures() const noexcept { return melFeatures_; }
    const std::shared_ptr<coreml::MLMultiArray>& decoderMask() const noexcept { return decoderMask_; }
    const std::shared_ptr<coreml::MLMultiArray>& outputProbs() const noexcept { return outputProbs_; }
    const coreml::MLPredictionOptions& predictionOptions() const noexcept { return predictionOptions_; }

    // The state tensor named by an input name of stateInputNames; null for another name.
    const LSEENDState::Tensor* stateTensor(std::string_view inputName) const noexcept;

private:
    void refreshOutputBackings();

    LSEENDState state_;
    std::shared_ptr<coreml::MLMultiArray> melFeatures_;
    std::shared_ptr<coreml::MLMultiArray> decoderMask_;
    std::shared_ptr<coreml::MLMultiArray> outputProbs_;
    coreml::MLPredictionOptions predictionOptions_;
    int warmupFrames_ = 0;
};

}  // namespace velora
