// The recurrent state of an LS-EEND model: six Float32 tensors that the model
// reads as inputs and overwrites in place as outputs. Copies of a state value
// share the tensors; copy() makes an independent deep copy.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/diarizer/lseend/LSEENDMetadata.h"

#include <array>
#include <memory>

namespace velora {

class LSEENDState {
public:
    using Tensor = std::shared_ptr<coreml::MLMultiArray>;

    // Zero-filled aligned tensors of the metadata's shapes. Throws the
    // allocation error of the aligned-array helper.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(Tensor encRetKv, Tensor encRetScale, Tensor encConvCache, Tensor cnnWindow, Tensor decRetKv,
                Tensor decRetScale);

    // Zeroes all six tensors.
    void reset();
    // New tensors of the same shapes holding the same values.
    LSEENDState copy() const;
    // Writes this state's values into `other`'s tensors (same shapes), in field order.
    void copy(LSEENDState& other) const;

    const Tensor& encRetKv() const noexcept { return encRetKv_; }
    const Tensor& encRetScale() const noexcept { return encRetScale_; }
    const Tensor& encConvCache() const noexcept { return encConvCache_; }
    const Tensor& cnnWindow() const noexcept { return cnnWindow_; }
    const Tensor& decRetKv() const noexcept { return decRetKv_; }
    const Tensor& decRetScale() const noexcept { return decRetScale_; }
    void setEncRetKv(Tensor tensor) { encRetKv_ = std::move(tensor); }
    void setEncRetScale(Tensor tensor) { encRetScale_ = std::move(tensor); }
    void setEncConvCache(Tensor tensor) { encConvCache_ = std::move(tensor); }
    void setCnnWindow(Tensor tensor) { cnnWindow_ = std::move(tensor); }
    void setDecRetKv(Tensor tensor) { decRetKv_ = std::move(tensor); }
    void setDecRetScale(Tensor tensor) { decRetScale_ = std::move(tensor); }

    // The six tensors in field order.
    std::array<const Tensor*, 6> tensors() const noexcept {
        return {&encRetKv_, &encRetScale_, &encConvCache_, &cnnWindow_, &decRetKv_, &decRetScale_};
    }

private:
    Tensor encRetKv_;
    Tensor encRetScale_;
    Tensor encConvCache_;
    Tensor cnnWindow_;
    Tensor decRetKv_;
    Tensor decRetScale_;
};

}  // namespace velora
