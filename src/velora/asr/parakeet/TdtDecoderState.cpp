/*
 * Creates, snapshots and advances the recurrent state that a decode call reads and leaves for the
 * next one. A state starts from zeroed arrays, and update() then swaps in those the model
 * returned.
 */
#include "velora/asr/parakeet/TdtDecoderState.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "velora/shared/ANEMemoryUtils.h"

namespace velora {

namespace {

constexpr int64_t predictionWidth = 640;

std::shared_ptr<coreml::MLMultiArray> zeroedStateArray(int64_t decoderLayers) {
    auto array = ANEMemoryUtils::createAlignedArray({decoderLayers, 1, predictionWidth},
                                                    coreml::MLMultiArrayDataType::float32, true);
    resetData(*array, 0.0);
    return array;
}

// The copy is float32 whatever element type the source has.
std::shared_ptr<coreml::MLMultiArray> copyOf(const coreml::MLMultiArray& source) {
    auto copy = coreml::MLMultiArray::make(source.shape(), coreml::MLMultiArrayDataType::float32);
    copyData(*copy, source);
    return copy;
}

}  // namespace

TdtDecoderState::TdtDecoderState(int64_t decoderLayers)
    : hiddenState(zeroedStateArray(decoderLayers)), cellState(zeroedStateArray(decoderLayers)) {}

TdtDecoderState TdtDecoderState::make(int64_t decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Failed to allocate decoder state: %s\n", error.what());
        std::abort();
    }
}

TdtDecoderState TdtDecoderState::deepCopy(const TdtDecoderState& other) {
    // The private default constructor allocates nothing, as both arrays are replaced at once;
    // predictorOutput stays null.
    TdtDecoderState copy;
    copy.hiddenState = copyOf(*other.hiddenState);
    copy.cellState = copyOf(*other.cellState);
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const coreml::MLFeatureProvider& outputs) {
    // Rebinds the pointer rather than writing into the array, so a plain copy of the state taken
    // earlier keeps the old values. An absent output leaves the previous array in place.
    if (auto hidden = outputs.featureValue("h_out")) hiddenState = hidden->multiArrayValue();
    if (auto cell = outputs.featureValue("c_out")) cellState = cell->multiArrayValue();
}

}  // namespace velora
