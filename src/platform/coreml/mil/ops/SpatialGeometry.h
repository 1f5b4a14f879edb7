// Spatial parameters shared by convolution and pooling kernels: per-dimension
// kernel, stride, dilation and padding read from the op, up to three spatial dims.
#pragma once

#include "platform/coreml/mil/OpKernel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace coreml::mil {

struct SpatialGeometry {
    std::vector<int64_t> input;      // spatial sizes of x
    std::vector<int64_t> kernel;
    std::vector<int64_t> stride;
    std::vector<int64_t> dilation;
    std::vector<int64_t> padBefore;
    std::vector<int64_t> padAfter;
    std::vector<int64_t> output;

    size_t rank() const { return input.size(); }
    int64_t extent(size_t d) const { return (kernel[d] - 1) * dilation[d] + 1; }
};

// The spatial rank of x [N, C, *D]: 1 to 3 spatial dims, anything else fails.
size_t spatialRankOf(const OpContext&, const Tensor& x);
// A per-spatial-dim list parameter of `rank` positive values (`fallback` when absent).
std::vector<int64_t> spatialListParam(const OpContext&, std::string_view param, size_t rank, int64_t fallback);
// Fills padBefore/padAfter from "pad_type" (valid, same, same_lower, custom) and "pad".
void resolvePadding(const OpContext&, SpatialGeometry&, const std::string& defaultPadType = "valid");
// floor((D + pads - extent) / stride) + 1 per dim; a window larger than the padded input fails.
void computeOutputSizes(const OpContext&, SpatialGeometry&);

// Sizes padded to three dims (leading 1s) so 1-D, 2-D and 3-D share one loop nest.
std::vector<int64_t> asThreeDims(const std::vector<int64_t>& values, int64_t fill);

}  // namespace coreml::mil
