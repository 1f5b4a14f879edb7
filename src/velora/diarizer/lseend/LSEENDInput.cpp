/*
 * Holds the tensors of one prediction: named inputs for Core ML and the buffers its outputs are
 * written to. Each recurrent state tensor is offered as an input and also bound as the backing of
 * the matching output, so a prediction advances the state in place and the next one reads it
 * without a copy. Because of that binding, replacing the state must be followed by
 * refreshOutputBackings.
 */
#include "velora/diarizer/lseend/LSEENDInput.h"

#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/shared/ANEMemoryUtils.h"

#include <algorithm>
#include <cstring>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

LSEENDState stateOrFresh(const LSEENDMetadata& metadata, std::optional<LSEENDState> state) {
    if (state) return std::move(*state);
    return LSEENDState(metadata);
}

// Raw copy into a dense Float32 array after checking the length.
void copyInto(MLMultiArray& array, std::span<const float> values) {
    // The check comes before the copy because memcpy would otherwise run past the shorter buffer.
    const auto expected = static_cast<std::size_t>(array.count());
    if (values.size() != expected) throw LSEENDError::inputSizeMismatch(values.size(), expected);
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size_bytes());
}

}  // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(stateOrFresh(metadata, std::move(state))),
      melFeatures_(MLMultiArray::make({1, metadata.melFrames(), metadata.nMels}, MLMultiArrayDataType::float32)),
      decoderMask_(MLMultiArray::make({1, metadata.chunkSize}, MLMultiArrayDataType::float32)),
      // Zero-filled so a model that leaves an output unwritten never exposes stale memory.
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, true)) {
    refreshOutputBackings();
}

std::set<std::string> LSEENDInput::featureNames() const { return {inputNames.begin(), inputNames.end()}; }

// Names and tensors are paired by index, so stateInputNames must keep the order of tensors(). An
// unknown name gives null, which featureValue turns into no value.
const LSEENDState::Tensor* LSEENDInput::stateTensor(std::string_view inputName) const noexcept {
    const auto tensors = state_.tensors();
    for (std::size_t i = 0; i < stateInputNames.size(); ++i) {
        if (stateInputNames[i] == inputName) return tensors[i];
    }
    return nullptr;
}

std::optional<coreml::MLFeatureValue> LSEENDInput::featureValue(const std::string& featureName) const {
    if (featureName == "features") return coreml::MLFeatureValue(melFeatures_);
    if (featureName == "valid_mask") return coreml::MLFeatureValue(decoderMask_);
    if (const auto* tensor = stateTensor(featureName)) return coreml::MLFeatureValue(*tensor);
    return std::nullopt;
}

void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<int> warmupFrames) {
    copyInto(*decoderMask_, decoderMask);
    copyInto(*melFeatures_, melFeatures);
    // Without a given count, the mask's zeros are counted: 0 0 0 1 1 means 3 warm-up frames.
    warmupFrames_ = warmupFrames ? *warmupFrames
                                 : static_cast<int>(std::count(decoderMask.begin(), decoderMask.end(), 0.0f));
}

// The output backings are not rebound here, so the reset has to keep the same tensor objects.
void LSEENDInput::resetState() { state_.reset(); }

void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    refreshOutputBackings();
}

void LSEENDInput::refreshOutputBackings() {
    auto& backings = predictionOptions_.outputBackings;
    // Emplacing over an existing key would keep the old entry, leaving outputs bound to the
    // replaced state's tensors.
    backings.clear();
    backings.emplace("probs", outputProbs_);
    const auto tensors = state_.tensors();
    for (std::size_t i = 0; i < stateOutputNames.size(); ++i) backings.emplace(stateOutputNames[i], *tensors[i]);
}

}  // namespace velora
