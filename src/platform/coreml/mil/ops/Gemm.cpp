#include "platform/coreml/mil/ops/Gemm.h"

#include "platform/coreml/mil/BufferCache.h"
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace coreml::mil {
namespace {

// The depth one pass over a block of C covers. Deep passes write C less
// often; a right panel of this depth (128 KiB for 32 columns) stays in the
// second-level cache while every left panel of the block runs against it
// (measured against 256 and 512: 10-18 % faster on one thread).
constexpr int64_t kDepthBlock = 1024;
// Multiply-adds a block of C is worth at least, so it outweighs its hand-off
// to a worker.
constexpr int64_t kBlockWork = int64_t{1} << 20;
// Blocks per thread, handed out as threads come free: with one block each,
// the product waits for its slowest or latest-starting thread.
constexpr int64_t kBlocksPerThread = 4;
// The largest tile of any kernel, for tiles cut off by C's edges.
constexpr int64_t kMaxTile = 16 * 32;

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

bool replacesC(const GemmOutput& out) { return out.bias || out.addend; }

// Whether C's old values are scaled before the product adds onto them.
bool scalesC(const GemmOutput& out) { return !replacesC(out) && out.beta != 0.0f && out.beta != 1.0f; }

// Rows [r0, r1) × columns [c0, c1) of C set to the bias plus the addend, or
// scaled by beta.
void initialiseBlock(const GemmOutput& out, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    for (int64_t i = r0; i < r1; ++i) {
        float* row = out.c + i * out.ldc;
        const float* addend = out.addend ? out.addend + i * out.ldc : nullptr;
        if (out.bias && out.bias->along == GemmBias::Along::columns)
            std::copy(out.bias->values + c0, out.bias->values + c1, row + c0);
        else if (out.bias)
            std::fill(row + c0, row + c1, out.bias->values[i]);
        else if (addend)
            std::copy(addend + c0, addend + c1, row + c0);
        else
            for (int64_t j = c0; j < c1; ++j) row[j] *= out.beta;
        if (out.bias && addend)
            for (int64_t j = c0; j < c1; ++j) row[j] += addend[j];
    }
}

void activateBlock(const GemmOutput& out, int64_t r0, int64_t r1, int64_t c0, int64_t c1) {
    if (out.activation == FusedActivation::none) return;
    for (int64_t i = r0; i < r1; ++i) applyActivation(out.activation, out.c + i * out.ldc + c0, c1 - c0);
}

// The product of an empty depth: the bias and addend, or beta·C (zero for beta 0).
void emptyDepthProduct(int64_t m, int64_t n, const GemmOutput& out) {
    if (replacesC(out) || scalesC(out)) initialiseBlock(out, 0, m, 0, n);
    if (!replacesC(out) && out.beta == 0.0f)
        for (int64_t i = 0; i < m; ++i) std::fill(out.c + i * out.ldc, out.c + i * out.ldc + n, 0.0f);
    activateBlock(out, 0, m, 0, n);
}

// Memory for packed operands: a buffer per thread kept from product to
// product (attention heads pack on every worker at once; fresh memory would
// cost page faults each time), or one from the buffer cache when large. The
// pool's workers read the caller's buffer only while the caller waits for
// them inside parallelFor, and pieces never start products of their own on
// the caller's thread, so the buffer is not reused while it is read.
class PackingScratch {
public:
    float* floats(size_t count) {
        const size_t bytes = count * sizeof(float);
        if (bytes > kKeptBytes) {
            large_ = BufferCache::shared().allocate(bytes);
            return static_cast<float*>(large_.get());
        }
        thread_local std::shared_ptr<void> kept;
        thread_local size_t keptBytes = 0;
        if (keptBytes < bytes) {
            // Given back first, so the old and the new buffer are never held at once.
            kept.reset();
            keptBytes = 0;
            kept = BufferCache::shared().allocate(bytes);
            keptBytes = bytes;
        }
        return static_cast<float*>(kept.get());
    }

private:
    static constexpr size_t kKeptBytes = size_t{4} << 20;
    std::shared_ptr<void> large_;
};

// A left panel as the tile reads it: row r at depth p is data[r·rowStride + p·depthStride].
struct LeftPanel {
    const float* data;
    int64_t rowStride;
    int64_t depthStride;
};

// Whether rows this many floats apart fall into the same few cache sets.
bool rowsShareCacheSets(int64_t ld) { return ld >= 256 && ld % 256 == 0; }

// A row stride near `depth` that does not.
int64_t paddedStride(int64_t depth) {
    int64_t stride = ceilDiv(depth, 16) * 16 + 16;
    if (rowsShareCacheSets(stride)) stride += 16;
    return stride;
}

// Both operands as the tile reads them. The right one as panels: packed
// beforehand or packed here. The left one where it lies whenever its panels
// can be read in place (the tile takes any strides), else copied row by row
// to a stride that keeps its rows out of each other's cache sets, by the
// product's own threads (copyLeft), as are rows to be normalised; a last
// panel cut off by A's edge is packed with zero rows.
class PanelSource {
public:
    PanelSource(const GemmKernel& kernel, int64_t m, int64_t n, int64_t k, const GemmOperand& a, const GemmOperand& b)
        : mr_(kernel.rows), leftPacked_(a.packed), right_(b.packed) {
        const int64_t leftPanels = PackedMatrix::panelCount(m, kernel.rows);
        const int64_t rightPanels = PackedMatrix::panelCount(n, kernel.cols);
        const bool copyLeft = a.normalization || (!leftPacked_ && !a.transposed && rowsShareCacheSets(a.ld));
        const bool packTail = !leftPacked_ && !copyLeft && m % mr_ != 0;
        const int64_t copyStride = copyLeft ? paddedStride(k) : 0;
        const int64_t leftFloats = copyLeft ? leftPanels * mr_ * copyStride : packTail ? mr_ * k : 0;
        const int64_t rightFloats = right_ ? 0 : rightPanels * kernel.cols * k;
        float* scratch = nullptr;
        const int64_t rightOffset = ceilDiv(leftFloats, 16) * 16;   // on a cache line of its own
        if (leftFloats + rightFloats > 0) scratch = scratch_.floats(static_cast<size_t>(rightOffset + rightFloats));

        if (copyLeft) {
            copy_ = {a, m, k, copyStride, scratch, leftPanels};
            leftInPlace_ = {scratch, copyStride, 1};
        } else if (!leftPacked_) {
            leftInPlace_ = a.transposed ? LeftPanel{a.data, 1, a.ld} : LeftPanel{a.data, a.ld, 1};
        }
        if (packTail) {
            tailPanel_ = leftPanels - 1;
            tail_ = scratch;
            const int64_t firstRow = tailPanel_ * mr_;
            const PackedMatrix::Source rest{a.data + (a.transposed ? firstRow : firstRow * a.ld), a.ld, !a.transposed};
            PackedMatrix::packSlice(rest, m - firstRow, k, mr_, 0, 0, k, tail_);
        }
        if (!right_) {
            rightData_ = scratch + rightOffset;
            rightStride_ = kernel.cols * k;
            PackedMatrix::packAll({b.data, b.ld, b.transposed}, n, k, kernel.cols, rightData_);
        }
    }

    // Called by every thread of the product before its first block: A's rows
    // are copied to the padded stride a row panel at a time by whichever
    // thread claims it, and each thread goes on once every panel is copied
    // (it only waits for panels that running threads are copying).
    void copyLeft() {
        for (int64_t panel; (panel = copyNext_.fetch_add(1, std::memory_order_relaxed)) < copy_.panels;) {
            copyPanel(panel);
            copyDone_.fetch_add(1, std::memory_order_release);
        }
        while (copyDone_.load(std::memory_order_acquire) < copy_.panels) cpuRelax();
    }

    LeftPanel left(int64_t panel) const {
        if (leftPacked_) return {leftPacked_->panel(panel), 1, mr_};
        if (panel == tailPanel_) return {tail_, 1, mr_};
        const LeftPanel& whole = leftInPlace_;
        return {whole.data + panel * mr_ * whole.rowStride, whole.rowStride, whole.depthStride};
    }
    // Left panel `panel` when it lies packed (k-major, kernel.rows wide), else null.
    const float* packedLeft(int64_t panel) const {
        const LeftPanel left = this->left(panel);
        return left.rowStride == 1 && left.depthStride == mr_ ? left.data : nullptr;
    }
    const float* right(int64_t panel) const { return right_ ? right_->panel(panel) : rightData_ + panel * rightStride_; }

private:
    // Rows of left panel `panel` at the padded stride, normalised when asked,
    // zero past A's last row.
    void copyPanel(int64_t panel) const {
        const RowNormalization* normalization = copy_.a.normalization;
        for (int64_t i = panel * mr_; i < (panel + 1) * mr_; ++i) {
            float* row = copy_.out + i * copy_.stride;
            const float* from = copy_.a.data + i * copy_.a.ld;
            if (i >= copy_.m) std::fill(row, row + copy_.k, 0.0f);
            else if (normalization)
                layerNormalizeRow(from, row, copy_.k, normalization->epsilon, normalization->gamma.data(),
                                  normalization->beta.data());
            else std::copy(from, from + copy_.k, row);
        }
    }

    // A's rows to be copied by the product's threads (copyLeft), if any.
    struct LeftCopy {
        GemmOperand a;
        int64_t m = 0, k = 0, stride = 0;
        float* out = nullptr;
        int64_t panels = 0;
    };
    LeftCopy copy_;
    std::atomic<int64_t> copyNext_{0}, copyDone_{0};   // panels claimed and panels copied

    int64_t mr_;
    const PackedMatrix* leftPacked_;
    const PackedMatrix* right_;
    PackingScratch scratch_;
    LeftPanel leftInPlace_{nullptr, 1, 1};   // the whole left operand, unless packed beforehand
    int64_t tailPanel_ = -1;
    float* tail_ = nullptr;
    float* rightData_ = nullptr;
    int64_t rightStride_ = 0;
};

// Left panels [p0, p1) against right panels [q0, q1): one block of C.
struct PanelRange {
    int64_t p0, p1, q0, q1;
};

// C cut into a grid of blocks of whole panels, along the longer side first:
// a wide product (few rows, many columns, as a layer's weights against a
// window of frames) is cut by columns only, so each weight is read once.
struct BlockGrid {
    int64_t rowPanels, colPanels;
    int64_t rowPanelsPerBlock, colPanelsPerBlock;
    int64_t rowBlocks, colBlocks;

    BlockGrid(const GemmKernel& kernel, int64_t m, int64_t n, int64_t k) {
        rowPanels = PackedMatrix::panelCount(m, kernel.rows);
        colPanels = PackedMatrix::panelCount(n, kernel.cols);
        const int64_t work = m * n * k;
        const int64_t wanted = std::max<int64_t>(
            1, std::min<int64_t>(int64_t{currentThreadBudget()} * kBlocksPerThread, work / kBlockWork));
        int64_t rows = 1, cols = 1;
        if (colPanels >= rowPanels) {
            cols = std::min(colPanels, wanted);
            rows = std::min(rowPanels, ceilDiv(wanted, cols));
        } else {
            rows = std::min(rowPanels, wanted);
            cols = std::min(colPanels, ceilDiv(wanted, rows));
        }
        rowPanelsPerBlock = ceilDiv(rowPanels, rows);
        colPanelsPerBlock = ceilDiv(colPanels, cols);
        rowBlocks = ceilDiv(rowPanels, rowPanelsPerBlock);
        colBlocks = ceilDiv(colPanels, colPanelsPerBlock);
    }

    int64_t blocks() const { return rowBlocks * colBlocks; }
    PanelRange block(int64_t index) const {
        const int64_t p0 = (index / colBlocks) * rowPanelsPerBlock, q0 = (index % colBlocks) * colPanelsPerBlock;
        return {p0, std::min(rowPanels, p0 + rowPanelsPerBlock), q0, std::min(colPanels, q0 + colPanelsPerBlock)};
    }
};

// One tile, of fewer rows where the panel has no more; those cut off by C's
// edges run on a full-size copy and get their bias and addend here, only
// where C has them.
void runTile(const GemmKernel& kernel, int64_t depth, const LeftPanel& a, const float* b, float* c, int64_t ldc,
             int64_t rows, int64_t cols, const TileEpilogue& epilogue, const float* ahead) {
    const bool shortPanel = rows <= kernel.shortRows;
    const GemmKernel::Tile run = shortPanel ? kernel.shortTile : kernel.tile;
    const int64_t tileRows = shortPanel ? kernel.shortRows : kernel.rows;
    if (rows == tileRows && cols == kernel.cols) {
        run(depth, a.data, a.rowStride, a.depthStride, b, c, ldc, epilogue, ahead);
        return;
    }
    alignas(64) float tile[kMaxTile];
    if (epilogue.accumulate) {
        // The kernel adds the whole tile; the part outside C starts defined.
        std::fill_n(tile, tileRows * kernel.cols, 0.0f);
        for (int64_t i = 0; i < rows; ++i) std::copy(c + i * ldc, c + i * ldc + cols, tile + i * kernel.cols);
    }
    run(depth, a.data, a.rowStride, a.depthStride, b, tile, kernel.cols,
        TileEpilogue{epilogue.accumulate, nullptr, nullptr, nullptr, 0}, ahead);
    for (int64_t i = 0; i < rows; ++i) {
        const float* sums = tile + i * kernel.cols;
        float* row = c + i * ldc;
        for (int64_t j = 0; j < cols; ++j) {
            float value = sums[j];
            if (epilogue.rowBias) value += epilogue.rowBias[i];
            else if (epilogue.columnBias) value += epilogue.columnBias[j];
            if (epilogue.addend) value += epilogue.addend[i * epilogue.addendLd + j];
            row[j] = value;
        }
    }
}

// The epilogue of tile (p, q) in a pass over the depth: C's old values from
// the second pass on (or when beta keeps them), the bias and addend in the last.
TileEpilogue epilogueFor(const GemmOutput& out, const GemmKernel& kernel, int64_t p, int64_t q, bool accumulate,
                         bool lastPass) {
    TileEpilogue epilogue{accumulate, nullptr, nullptr, nullptr, 0};
    if (!lastPass) return epilogue;
    if (out.bias && out.bias->along == GemmBias::Along::columns) epilogue.columnBias = out.bias->values + q * kernel.cols;
    else if (out.bias) epilogue.rowBias = out.bias->values + p * kernel.rows;
    if (out.addend) {
        epilogue.addend = out.addend + p * kernel.rows * out.ldc + q * kernel.cols;
        epilogue.addendLd = out.ldc;
    }
    return epilogue;
}

// Where C's element (row, column) lies, and the stride of its rows: in C,
// or in the column block holding that column.
std::pair<float*, int64_t> locateC(const GemmOutput& out, int64_t row, int64_t column) {
    if (out.columnBlocks.empty()) return {out.c + row * out.ldc + column, out.ldc};
    for (const GemmColumnBlock& block : out.columnBlocks) {
        if (column < block.width) return {block.c + row * block.width + column, block.width};
        column -= block.width;
    }
    throw std::logic_error("gemm column past its column blocks");
}

// The part of the next panel (`floats` long) that the tile at `index` among
// those running against the current one fetches ahead, or null past the
// panel's end: together they bring it into cache, so its own first tile does
// not wait on memory (weights come from memory once per prediction).
const float* aheadPart(const float* next, int64_t floats, int64_t depth, int64_t index) {
    if (!next) return nullptr;
    const int64_t part = GemmKernel::aheadFloats(depth);
    return (index + 1) * part <= floats ? next + index * part : nullptr;
}

// Which operand a block goes past once, panel by panel, while the other
// stays in cache: the one packed beforehand when only one is (constant
// weights, which come from memory; the other was just computed and is in
// cache), else the larger within the block.
enum class Walk { right, left, larger };

Walk walkFor(const GemmOperand& a, const GemmOperand& b) {
    if (b.packed && !a.packed) return Walk::right;
    if (a.packed && !b.packed) return Walk::left;
    return Walk::larger;
}

// The panels of C one block covers, and which operand it walks once.
struct BlockRange : PanelRange {
    bool rightOnce;

    BlockRange(const GemmKernel& kernel, Walk walk, const PanelRange& panels) : PanelRange(panels) {
        rightOnce = walk == Walk::larger ? (p1 - p0) * kernel.rows <= (q1 - q0) * kernel.cols : walk == Walk::right;
    }

    // The walked operand's panel `index` at depth d0, or null when that
    // operand lies where it is not packed.
    const float* walked(const PanelSource& panels, const GemmKernel& kernel, int64_t index, int64_t d0) const {
        if (rightOnce) return panels.right(index) + d0 * kernel.cols;
        const float* left = panels.packedLeft(index);
        return left ? left + d0 * kernel.rows : nullptr;
    }
    // Floats of the walked operand's panels per step of depth.
    int64_t walkedWidth(const GemmKernel& kernel) const { return rightOnce ? kernel.cols : kernel.rows; }
    int64_t first() const { return rightOnce ? q0 : p0; }
    int64_t last() const { return rightOnce ? q1 - 1 : p1 - 1; }
};

// Blocks of C handed out to the threads of a product as they come free. A
// product cut one way only (the usual case) is handed out in blocks that
// shrink towards the end, down to one panel, and the last round of panels
// in parts of a panel, so the threads run out of work at nearly the same
// moment instead of waiting for the last large block: a panel of a window's
// product is an eighth of it on four threads.
class BlockQueue {
public:
    BlockQueue(const BlockGrid& grid, int64_t threads)
        : grid_(grid),
          threads_(threads),
          shrinking_(threads > 1 && (grid.rowBlocks == 1 || grid.colBlocks == 1)),
          byColumns_(grid.rowBlocks == 1),
          along_(byColumns_ ? grid.colPanels : grid.rowPanels),
          across_(byColumns_ ? grid.rowPanels : grid.colPanels),
          parts_(std::min(across_, kTailParts)),
          whole_(along_ - std::min(along_, threads)) {}

    // The next block, or none when all are taken.
    std::optional<PanelRange> take() {
        if (!shrinking_) {
            const int64_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= grid_.blocks()) return std::nullopt;
            return grid_.block(index);
        }
        const int64_t most = byColumns_ ? grid_.colPanelsPerBlock : grid_.rowPanelsPerBlock;
        const int64_t units = whole_ + (along_ - whole_) * parts_;
        int64_t first = next_.load(std::memory_order_relaxed);
        int64_t size = 0;
        do {
            if (first >= units) return std::nullopt;
            const int64_t wholeLeft = whole_ - first;
            size = wholeLeft > 0
                       ? std::clamp<int64_t>((along_ - first) / (2 * threads_), 1, std::min(most, wholeLeft))
                       : 1;
        } while (!next_.compare_exchange_weak(first, first + size, std::memory_order_relaxed));
        // Panels [a0, a1) along the cut, each over panels [b0, b1) across it.
        int64_t a0 = first, a1 = first + size, b0 = 0, b1 = across_;
        if (first >= whole_) {
            const int64_t part = (first - whole_) % parts_;
            a0 = whole_ + (first - whole_) / parts_;
            a1 = a0 + 1;
            b0 = part * across_ / parts_;
            b1 = (part + 1) * across_ / parts_;
        }
        if (byColumns_) return PanelRange{b0, b1, a0, a1};
        return PanelRange{a0, a1, b0, b1};
    }

private:
    static constexpr int64_t kTailParts = 4;

    const BlockGrid& grid_;
    const int64_t threads_;
    const bool shrinking_;
    const bool byColumns_;
    const int64_t along_, across_;   // panels along the cut and across it
    const int64_t parts_;            // parts each panel of the last round is handed out in
    const int64_t whole_;            // panels handed out whole
    // The next block, or when shrinking the next panel along the cut (then
    // parts of the last round's panels).
    std::atomic<int64_t> next_{0};
};

struct ProductShape {
    const GemmKernel& kernel;
    const PanelSource& panels;
    Walk walk;
    int64_t m, n, k;
    int64_t depthStep;   // the depth one pass covers, at most k
};

// Runs `block`; `following` is asked, at most once and during the block's
// last panel, for the block this thread runs next (none at the end), whose
// first panel is then fetched ahead.
template <class Following>
void runBlock(const ProductShape& product, const PanelRange& block, const GemmOutput& out, Following&& following) {
    const GemmKernel& kernel = product.kernel;
    const PanelSource& panels = product.panels;
    const int64_t mr = kernel.rows, nr = kernel.cols, m = product.m, n = product.n, k = product.k;
    const BlockRange range(kernel, product.walk, block);
    const int64_t r0 = range.p0 * mr, r1 = std::min(m, range.p1 * mr);
    const int64_t c0 = range.q0 * nr, c1 = std::min(n, range.q1 * nr);
    // Whether the first pass adds onto C's old values (scaled by beta first).
    const bool keepsC = !replacesC(out) && out.beta != 0.0f;
    // The bias and addend go in as each tile is stored (epilogueFor), the
    // activation as one pass after the block's products (measured faster
    // than tile by tile on four threads: the pass streams through C's rows).
    if (scalesC(out)) initialiseBlock(out, r0, r1, c0, c1);
    const int64_t walkedWidth = range.walkedWidth(kernel);
    for (int64_t d0 = 0; d0 < k; d0 += product.depthStep) {
        const int64_t depth = std::min(product.depthStep, k - d0);
        const bool accumulate = keepsC || d0 > 0;
        const bool lastPass = d0 + depth >= k;
        // The panel walked after `index` and its length in floats: the next
        // one at this depth, the block's first at the next depth, or the
        // following block's first.
        auto nextPanel = [&](int64_t index) -> std::pair<const float*, int64_t> {
            if (index < range.last()) return {range.walked(panels, kernel, index + 1, d0), depth * walkedWidth};
            if (d0 + depth < k) {
                const int64_t nextDepth = std::min(product.depthStep, k - d0 - depth);
                return {range.walked(panels, kernel, range.first(), d0 + depth), nextDepth * walkedWidth};
            }
            const std::optional<PanelRange> next = following();
            if (!next) return {nullptr, 0};
            const BlockRange nextRange(kernel, product.walk, *next);
            const float* first = nextRange.walked(panels, kernel, nextRange.first(), 0);
            return {first, product.depthStep * nextRange.walkedWidth(kernel)};
        };
        auto tile = [&](int64_t p, int64_t q, const float* ahead) {
            LeftPanel a = panels.left(p);
            a.data += d0 * a.depthStride;
            const auto [c, ldc] = locateC(out, p * mr, q * nr);
            runTile(kernel, depth, a, panels.right(q) + d0 * nr, c, ldc, std::min(mr, m - p * mr),
                    std::min(nr, n - q * nr), epilogueFor(out, kernel, p, q, accumulate, lastPass), ahead);
        };
        if (range.rightOnce) {
            for (int64_t q = range.q0; q < range.q1; ++q) {
                const auto [next, nextFloats] = nextPanel(q);
                for (int64_t p = range.p0; p < range.p1; ++p)
                    tile(p, q, aheadPart(next, nextFloats, depth, p - range.p0));
            }
        } else {
            for (int64_t p = range.p0; p < range.p1; ++p) {
                const auto [next, nextFloats] = nextPanel(p);
                for (int64_t q = range.q0; q < range.q1; ++q)
                    tile(p, q, aheadPart(next, nextFloats, depth, q - range.q0));
            }
        }
    }
    activateBlock(out, r0, r1, c0, c1);
}

// One thread's share of a product: blocks from the queue until none is left.
void runBlocks(const ProductShape& product, BlockQueue& queue, const GemmOutput& out) {
    for (std::optional<PanelRange> block = queue.take(); block;) {
        bool asked = false;
        std::optional<PanelRange> following;
        runBlock(product, *block, out, [&] {
            if (!asked) {
                following = queue.take();
                asked = true;
            }
            return following;
        });
        block = asked ? following : queue.take();
    }
}

const GemmKernel& kernelFor(int64_t m, int64_t n, int64_t k, const GemmOperand& a, const GemmOperand& b) {
    const GemmKernel* kernel = a.packed ? &a.packed->kernel() : b.packed ? &b.packed->kernel() : &gemmKernel();
    if (a.packed && (a.packed->side() != PackedMatrix::Side::left || a.packed->extent() != m || a.packed->depth() != k))
        throw std::invalid_argument("packed left operand does not match the product");
    if (b.packed && (b.packed->side() != PackedMatrix::Side::right || b.packed->extent() != n || b.packed->depth() != k))
        throw std::invalid_argument("packed right operand does not match the product");
    if (a.packed && b.packed && &a.packed->kernel() != &b.packed->kernel())
        throw std::invalid_argument("packed operands for different kernels");
    if (kernel->rows * kernel->cols > kMaxTile || std::max(kernel->rows, kernel->cols) > PackedMatrix::kMaxPanelWidth ||
        kernel->shortRows > kernel->rows)
        throw std::logic_error("gemm kernel tile too large");
    return *kernel;
}

// Column blocks take whole tiles, cover C's columns, and come with nothing
// that would pass over C as a whole (the activation, beta, an addend).
void checkColumnBlocks(const GemmKernel& kernel, int64_t n, int64_t k, const GemmOutput& out) {
    int64_t columns = 0;
    for (const GemmColumnBlock& block : out.columnBlocks) {
        if (block.width <= 0 || block.width % kernel.cols != 0)
            throw std::invalid_argument("gemm column block width " + std::to_string(block.width) +
                                        " is not a multiple of the tile width " + std::to_string(kernel.cols));
        columns += block.width;
    }
    if (columns != n)
        throw std::invalid_argument("gemm column blocks hold " + std::to_string(columns) + " columns, C has " +
                                    std::to_string(n));
    if (k == 0 || out.activation != FusedActivation::none || out.beta != 0.0f || out.addend)
        throw std::invalid_argument("gemm column blocks take only a bias and a non-empty depth");
}

// Normalised rows are copied as they lie, so they must lie as rows, k long.
void checkNormalization(const RowNormalization& normalization, const GemmOperand& a, int64_t k) {
    if (a.packed || a.transposed) throw std::invalid_argument("gemm normalises rows of a plain left operand only");
    if (static_cast<int64_t>(normalization.gamma.size()) != k || static_cast<int64_t>(normalization.beta.size()) != k)
        throw std::invalid_argument("gemm row normalisation has " + std::to_string(normalization.gamma.size()) +
                                    " scales and " + std::to_string(normalization.beta.size()) + " shifts for rows of " +
                                    std::to_string(k));
}

}  // namespace

void gemm(int64_t m, int64_t n, int64_t k, const GemmOperand& a, const GemmOperand& b, const GemmOutput& out) {
    if (m < 0 || n < 0 || k < 0) throw std::invalid_argument("negative matrix dimension");
    // An empty product has no bias to read (an empty vector has no data).
    if (out.bias && !out.bias->values && m > 0 && n > 0) throw std::invalid_argument("gemm bias without values");
    if (m == 0 || n == 0) return;
    const GemmKernel& kernel = kernelFor(m, n, k, a, b);
    if (!out.columnBlocks.empty()) checkColumnBlocks(kernel, n, k, out);
    if (a.normalization) checkNormalization(*a.normalization, a, k);
    if (b.normalization) throw std::invalid_argument("gemm normalises the rows of its left operand only");
    if (k == 0) return emptyDepthProduct(m, n, out);
    PanelSource panels(kernel, m, n, k, a, b);
    const BlockGrid grid(kernel, m, n, k);
    const int64_t depthBlocks = ceilDiv(k, kDepthBlock);
    const ProductShape product{kernel, panels, walkFor(a, b), m, n, k, ceilDiv(k, depthBlocks)};
    const int64_t threads = std::min<int64_t>(grid.blocks(), currentThreadBudget());
    BlockQueue queue(grid, threads);
    // One piece per thread, each taking blocks from the queue as it comes free.
    parallelFor(threads, 1, [&](int64_t, int64_t) {
        panels.copyLeft();
        runBlocks(product, queue, out);
    });
}

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, float beta, FusedActivation activation) {
    gemm(m, n, k, GemmOperand{a, lda, transA}, GemmOperand{b, ldb, transB}, GemmOutput{c, ldc, beta, nullptr, activation});
}

void gemm(bool transA, bool transB, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b,
          int64_t ldb, float* c, int64_t ldc, GemmBias bias, FusedActivation activation) {
    gemm(m, n, k, GemmOperand{a, lda, transA}, GemmOperand{b, ldb, transB}, GemmOutput{c, ldc, 0.0f, &bias, activation});
}

}  // namespace coreml::mil
