// The recurrent state of the TDT prediction network (hidden and cell arrays of
// [layers, 1, 640] floats) with what one decode call hands the next: the last
// token fed, the cached projection for it and how far decoding ran past the
// end of the previous chunk.
//
// Copying a state copies the array references, so both copies see every
// in-place update; deepCopy() is a snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"

namespace velora {

struct TdtDecoderState {
    std::shared_ptr<coreml::MLMultiArray> hiddenState;
    std::shared_ptr<coreml::MLMultiArray> cellState;
    // None at the start of a stream: the decoder feeds the blank id instead.
    std::optional<int64_t> lastToken;
    // The prediction network's output for `lastToken`; null when none is cached.
    std::shared_ptr<coreml::MLMultiArray> predictorOutput;
    // Frames the decoding position ended past the previous chunk's end
    // (negative when it stopped early); none after a last chunk.
    std::optional<int64_t> timeJump;

    // Zeroed float32 [decoderLayers, 1, 640] arrays on aligned memory; no token,
    // cache or time jump. Allocation errors pass through.
    explicit TdtDecoderState(int64_t decoderLayers);

    // As the constructor, but an allocation failure ends the process with
    // "Failed to allocate decoder state: <error>".
    static TdtDecoderState make(int64_t decoderLayers);

    // A snapshot with arrays of its own; carries lastToken and timeJump but no
    // cached projection, so its first decode step recomputes it.
    static TdtDecoderState deepCopy(const TdtDecoderState& other);

    // Takes "h_out" and "c_out" from a prediction's outputs when present.
    void update(const coreml::MLFeatureProvider& outputs);

private:
    TdtDecoderState() = default;
};

}  // namespace velora
