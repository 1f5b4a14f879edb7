/*
 * Lays out a matrix operand as zero-padded panels of the kernel's tile width, either copied from a
 * strided source or read in place from matrices already packed. Packing sizes the storage first,
 * then cuts the work into units of one panel by one depth slice and spreads them over threads.
 * Units write disjoint ranges of the same output, so they need no locking. A joined matrix owns no
 * floats: it keeps its parts alive through shared pointers, and panel lookups and byte counts walk
 * those parts.
 */
#include "platform/coreml/mil/ops/PackedMatrix.h"

#include "platform/coreml/mil/BufferCache.h"
#include "platform/coreml/mil/ThreadPool.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace coreml::mil {
namespace {

// Depth positions packed as one piece of work: the lines read stay in cache.
constexpr int64_t kDepthSlice = 256;
// Floats a packing piece handles at least, so a piece outweighs its hand-off.
constexpr int64_t kPackingGrain = int64_t{1} << 14;

}  // namespace

// Sets everything but the extent and the storage. The other constructor builds on it, while join
// uses it alone and fills in the extent and parts itself.
PackedMatrix::PackedMatrix(const GemmKernel& kernel, Side side, int64_t depth)
    : kernel_(&kernel), side_(side), extent_(0), depth_(depth), width_(side == Side::left ? kernel.rows : kernel.cols) {
    if (depth < 0) throw std::invalid_argument("packed matrix with a negative size");
    // packSlice keeps one row of a fixed stack buffer per line of the panel, so a wider panel
    // would overrun it.
    if (width_ > kMaxPanelWidth) throw std::logic_error("gemm kernel tile too wide to pack");
}

PackedMatrix::PackedMatrix(const GemmKernel& kernel, Side side, int64_t extent, int64_t depth)
    : PackedMatrix(kernel, side, depth) {
    if (extent < 0) throw std::invalid_argument("packed matrix with a negative size");
    extent_ = extent;
    // The tensors' own storage: large weights on huge pages, which the
    // products stream through once per prediction.
    const size_t count = static_cast<size_t>(panelCount(extent, width_) * width_ * depth);
    // Rounds up to whole panels: extent 10, width 4 and depth 3 take 3 · 4 · 3 = 36 floats. An
    // empty matrix still asks for one float, so the request is not for zero bytes.
    storage_ = BufferCache::shared().allocate(std::max<size_t>(count, 1) * sizeof(float));
    data_ = static_cast<float*>(storage_.get());
}

std::shared_ptr<const PackedMatrix> PackedMatrix::pack(const GemmKernel& kernel, Side side, Source source,
                                                       int64_t extent, int64_t depth, float scale) {
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<PackedMatrix> packed(new PackedMatrix(kernel, side, extent, depth));
    packAll(source, extent, depth, packed->width_, packed->data_, scale);
    return packed;
}

std::shared_ptr<const PackedMatrix> PackedMatrix::join(std::vector<std::shared_ptr<const PackedMatrix>> parts) {
    if (parts.empty()) throw std::invalid_argument("no packed matrices to join");
    const PackedMatrix& first = *parts.front();
    int64_t extent = 0;
    for (const auto& part : parts) {
        if (&part->kernel() != &first.kernel() || part->side() != first.side() || part->depth() != first.depth())
            throw std::invalid_argument("packed matrices of different kernels, sides or depths");
        // Padding lanes in the middle of the extent would break the rule that panel i starts at
        // position i · width. With width 8, extents 16 and 5 join into 21 positions and 2 + 1
        // panels, the same 3 that panelCount gives for 21.
        if (part != parts.back() && part->extent() % part->width() != 0)
            throw std::invalid_argument("packed matrix ending in a partial panel before another");
        extent += part->extent();
    }
    std::shared_ptr<PackedMatrix> joined(new PackedMatrix(first.kernel(), first.side(), first.depth()));
    joined->extent_ = extent;
    joined->parts_ = std::move(parts);
    return joined;
}

// Walks the parts in order, taking off the panels of each one passed. With parts of 2 and 3
// panels, index 3 becomes panel 1 of the second part. A part that is itself joined resolves its
// index the same way.
const float* PackedMatrix::partPanel(int64_t index) const {
    for (const auto& part : parts_) {
        const int64_t panels = panelCount(part->extent(), width_);
        if (index < panels) return part->panel(index);
        index -= panels;
    }
    throw std::out_of_range("packed matrix panel " + std::to_string(index) + " past its parts");
}

void PackedMatrix::packAll(Source source, int64_t extent, int64_t depth, int64_t width, float* out, float scale) {
    const int64_t slices = (depth + kDepthSlice - 1) / kDepthSlice;
    // At least 1 because it divides the grain below; with depth 0 there are no slices and so no
    // units.
    const int64_t sliceFloats = std::max<int64_t>(1, width * std::min(depth, kDepthSlice));
    // Unit numbers run through the slices of one panel before the next panel. With depth 600 there
    // are 3 slices, so unit 4 is panel 1, depth [256, 512). A width of 16 makes full slices of
    // 4096 floats, hence a grain of 4 units.
    parallelFor(panelCount(extent, width) * slices, (kPackingGrain + sliceFloats - 1) / sliceFloats,
                [&](int64_t first, int64_t last) {
                    for (int64_t unit = first; unit < last; ++unit) {
                        const int64_t d0 = (unit % slices) * kDepthSlice;
                        packSlice(source, extent, depth, width, unit / slices, d0, std::min(depth, d0 + kDepthSlice), out,
                                  scale);
                    }
                });
}

void PackedMatrix::packSlice(Source source, int64_t extent, int64_t depth, int64_t width, int64_t panel, int64_t d0,
                             int64_t d1, float* out, float scale) {
    const int64_t first = panel * width;
    // Lanes that hold source data; the last panel may have fewer than its width. Extent 10 and
    // width 4 give panel 2 first = 8 and valid = 2.
    const int64_t valid = std::min(width, extent - first);
    out += panel * depth * width;
    if (source.extentMajor) {
        // Each extent position is a line of the source. Whole groups of 16
        // lines go through the vector unit's block transpose where there is
        // one; the depth left over, the other lines and the padding below.
        int64_t e0 = 0;
        // A null transpose leaves e0 at 0, and the chunked loop below then handles every line.
        if (const BlockTranspose transpose = blockTranspose16()) {
            for (; e0 + 16 <= valid; e0 += 16) {
                const float* lines = source.data + (first + e0) * source.ld;
                int64_t d = d0;
                for (; d + 16 <= d1; d += 16) transpose(lines + d, source.ld, out + d * width + e0, width, scale);
                for (; d < d1; ++d)
                    for (int64_t e = 0; e < 16; ++e) out[d * width + e0 + e] = lines[e * source.ld + d] * scale;
            }
        }
        // Only a full panel packed wholly in groups of 16 ends here. A partial one goes on even
        // when no lines are left, because its padding is still unwritten.
        if (e0 == width) return;
        // Lines a power of two apart share cache sets, so reading them element
        // by element in step would evict each other: a cache line of each is
        // copied out first.
        constexpr int64_t kChunk = 64;
        float chunk[kMaxPanelWidth][kChunk];
        for (int64_t d = d0; d < d1; d += kChunk) {
            const int64_t count = std::min(kChunk, d1 - d);
            for (int64_t e = e0; e < valid; ++e) {
                const float* line = source.data + (first + e) * source.ld + d;
                std::copy(line, line + count, chunk[e]);
            }
            // Writes the chunk row by row in the panel's k-major order, starting at lane e0 so the
            // lanes already transposed stay untouched.
            for (int64_t j = 0; j < count; ++j) {
                float* row = out + (d + j) * width;
                if (scale == 1.0f)
                    for (int64_t e = e0; e < valid; ++e) row[e] = chunk[e][j];
                else
                    for (int64_t e = e0; e < valid; ++e) row[e] = chunk[e][j] * scale;
                for (int64_t e = valid; e < width; ++e) row[e] = 0.0f;
            }
        }
    } else {
        // Here the lanes of one depth position are adjacent in the source, so each panel row is
        // one contiguous copy followed by its padding.
        for (int64_t d = d0; d < d1; ++d) {
            const float* line = source.data + d * source.ld + first;
            if (scale == 1.0f) std::copy(line, line + valid, out + d * width);
            else std::transform(line, line + valid, out + d * width, [scale](float v) { return v * scale; });
            std::fill(out + d * width + valid, out + (d + 1) * width, 0.0f);
        }
    }
}

// Counts padding as well as values. A joined matrix reports the sum over its parts, although it
// allocated none of that itself.
size_t PackedMatrix::bytes() const {
    if (!parts_.empty()) {
        size_t total = 0;
        for (const auto& part : parts_) total += part->bytes();
        return total;
    }
    return static_cast<size_t>(panelCount(extent_, width_) * width_ * depth_) * sizeof(float);
}

}  // namespace coreml::mil
