// One operand of a matrix product laid out for a GemmKernel: cut into panels
// of the kernel's tile width (rows of the left operand, columns of the right
// one), each panel stored k-major and zero-padded to the full width.
//
// Constant weights are packed once at load and shared by every prediction:
//   auto packed = PackedMatrix::pack(gemmKernel(), PackedMatrix::Side::right,
//                                    {weight, inFeatures, true}, outFeatures, inFeatures);
#pragma once

#include "platform/coreml/mil/ops/GemmKernel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace coreml::mil {

class PackedMatrix {
public:
    // Left: the m×k operand, panels of kernel.rows rows. Right: the k×n
    // operand, panels of kernel.cols columns. Either way the panels run along
    // the extent (m or n) and each holds the whole depth (k).
    enum class Side { left, right };

    // Where element (e, d), e along the extent and d along the depth, is read:
    // data[e·ld + d] when extentMajor, else data[d·ld + e].
    struct Source {
        const float* data = nullptr;
        int64_t ld = 0;
        bool extentMajor = true;
    };

    // Packs into storage of its own, on the calling thread's budget; every
    // value times `scale` (exactly the source's values for 1).
    static std::shared_ptr<const PackedMatrix> pack(const GemmKernel& kernel, Side side, Source source, int64_t extent,
                                                    int64_t depth, float scale = 1.0f);

    // The panels of `parts` one after another, as one operand over their
    // extents together, read where the parts keep them (nothing is copied, so
    // its panels are found one by one, not by offset from the first): all for
    // one kernel, side and depth, every part but the last of whole panels.
    static std::shared_ptr<const PackedMatrix> join(std::vector<std::shared_ptr<const PackedMatrix>> parts);

    // Depth positions [d0, d1) of panel `panel` of `source` into `out`, which
    // holds every panel.
    static void packSlice(Source source, int64_t extent, int64_t depth, int64_t width, int64_t panel, int64_t d0,
                          int64_t d1, float* out, float scale = 1.0f);
    // Packs every panel into `out` on the calling thread's budget, cut into
    // slices of the depth so that few panels still spread over the threads.
    static void packAll(Source source, int64_t extent, int64_t depth, int64_t width, float* out, float scale = 1.0f);
    static int64_t panelCount(int64_t extent, int64_t width) { return (extent + width - 1) / width; }
    // The widest panel packing handles.
    static constexpr int64_t kMaxPanelWidth = 64;

    const GemmKernel& kernel() const { return *kernel_; }
    Side side() const { return side_; }
    int64_t extent() const { return extent_; }
    int64_t depth() const { return depth_; }
    int64_t width() const { return width_; }
    // The panel holding extent positions [index·width, (index + 1)·width).
    const float* panel(int64_t index) const {
        return parts_.empty() ? data_ + index * depth_ * width_ : partPanel(index);
    }
    size_t bytes() const;

private:
    PackedMatrix(const GemmKernel& kernel, Side side, int64_t extent, int64_t depth);
    PackedMatrix(const GemmKernel& kernel, Side side, int64_t depth);   // no storage: a joined matrix
    const float* partPanel(int64_t index) const;

    const GemmKernel* kernel_;
    Side side_;
    int64_t extent_, depth_, width_;
    std::shared_ptr<void> storage_;
    float* data_ = nullptr;
    std::vector<std::shared_ptr<const PackedMatrix>> parts_;   // a joined matrix's parts, in order
};

}  // namespace coreml::mil
