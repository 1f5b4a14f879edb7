/*
 * Allocates, zeroes and copies the six recurrent tensors of a model. The sizes come straight from
 * the metadata, which should have been validated first. Resetting and copying into another state
 * write through the existing arrays.
 */
#include "velora/diarizer/lseend/LSEENDState.h"

#include "velora/shared/ANEMemoryUtils.h"

namespace velora {

namespace {

using coreml::MLMultiArrayDataType;

LSEENDState::Tensor zeroTensor(const std::vector<std::int64_t>& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

// The new array gets the source's shape and type but not its strides, so elements are copied by
// stride and not as one block.
LSEENDState::Tensor duplicate(const coreml::MLMultiArray& source) {
    auto copy = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
    ANEMemoryUtils::strideAwareCopy(source, *copy);
    return copy;
}

}  // namespace

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv_(zeroTensor({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale_(zeroTensor({m.encNLayers, 1})),
      encConvCache_(zeroTensor({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow_(zeroTensor({1, m.nUnits, 2 * m.convDelay})),
      decRetKv_(zeroTensor({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale_(zeroTensor({m.decNLayers, 1})) {}

// Takes the handles as given: the arrays stay shared with other holders, and no shape is checked.
LSEENDState::LSEENDState(Tensor encRetKv, Tensor encRetScale, Tensor encConvCache, Tensor cnnWindow, Tensor decRetKv,
                         Tensor decRetScale)
    : encRetKv_(std::move(encRetKv)),
      encRetScale_(std::move(encRetScale)),
      encConvCache_(std::move(encConvCache)),
      cnnWindow_(std::move(cnnWindow)),
      decRetKv_(std::move(decRetKv)),
      decRetScale_(std::move(decRetScale)) {}

// The arrays are kept, so output backings bound to them stay valid, and state values sharing them
// are zeroed too.
void LSEENDState::reset() {
    for (const Tensor* tensor : tensors()) resetData(**tensor, 0);
}

LSEENDState LSEENDState::copy() const {
    return LSEENDState(duplicate(*encRetKv_), duplicate(*encRetScale_), duplicate(*encConvCache_),
                       duplicate(*cnnWindow_), duplicate(*decRetKv_), duplicate(*decRetScale_));
}

void LSEENDState::copy(LSEENDState& other) const {
    const auto from = tensors();
    const auto to = other.tensors();
    for (std::size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::strideAwareCopy(**from[i], **to[i]);
}

}  // namespace velora
