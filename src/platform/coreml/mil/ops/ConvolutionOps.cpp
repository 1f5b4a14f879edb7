// conv and conv_transpose over 1 to 3 spatial dims with groups, strides,
// dilations and padding, as im2col/col2im around sgemm per group.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/Gemm.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"
#include "platform/coreml/mil/ops/SpatialGeometry.h"
#include "platform/coreml/mil/ops/VectorMath.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace coreml::mil {
namespace {

// Runs convolutions by turning them into matrix products and picks a route by shape. Conv checks
// the shapes, resolves padding and output sizes, then sends depthwise cases to direct channel
// loops, small single-group kernels to a tile-by-tile path, and the rest through im2col and gemm.
// Transposed convolution works the other way round: it multiplies first, adds the columns into an
// uncropped result with col2im, then crops and adds the bias. The routes share the SpatialGeometry
// filled in step by step, and they treat one and two spatial dims as three with unit sizes.
int64_t product(const std::vector<int64_t>& values) {
    int64_t p = 1;
    for (int64_t v : values) p *= v;
    return p;
}

int64_t groupsOf(const OpContext& ctx) {
    const int64_t groups = ctx.intParam("groups", 1);
    // Callers divide channel counts by this value, so zero must be refused here.
    if (groups < 1) ctx.fail("'groups' must be positive, got " + numberText(groups));
    return groups;
}

// Rows (channel, kernel tap) × columns (output position) of one group's input;
// taps that fall into the padding read zero.
void im2col(const float* x, int64_t channels, const SpatialGeometry& g, float* cols) {
    // Missing dims are filled with neutral values: size, stride and dilation 1, but padding 0,
    // since any other padding would shift the positions.
    const auto in = asThreeDims(g.input, 1), k = asThreeDims(g.kernel, 1), s = asThreeDims(g.stride, 1);
    const auto dl = asThreeDims(g.dilation, 1), pb = asThreeDims(g.padBefore, 0), out = asThreeDims(g.output, 1);
    const int64_t inPlane = in[0] * in[1] * in[2];
    float* col = cols;
    for (int64_t c = 0; c < channels; ++c) {
        const float* plane = x + c * inPlane;
        for (int64_t kd = 0; kd < k[0]; ++kd)
            for (int64_t kh = 0; kh < k[1]; ++kh)
                for (int64_t kw = 0; kw < k[2]; ++kw)
                    for (int64_t od = 0; od < out[0]; ++od) {
                        // Input index read by this output position and tap. Position 2 with stride
                        // 2, padding 1, tap 2 and dilation 1 reads 2 * 2 - 1 + 2 = 5; position 0
                        // with tap 0 gives -1, which lies in the padding.
                        const int64_t id = od * s[0] - pb[0] + kd * dl[0];
                        for (int64_t oh = 0; oh < out[1]; ++oh) {
                            const int64_t ih = oh * s[1] - pb[1] + kh * dl[1];
                            const bool rowInside = id >= 0 && id < in[0] && ih >= 0 && ih < in[1];
                            // The null row is not dereferenced, because the inner loop tests
                            // rowInside before it reads.
                            const float* row = rowInside ? plane + (id * in[1] + ih) * in[2] : nullptr;
                            for (int64_t ow = 0; ow < out[2]; ++ow) {
                                const int64_t iw = ow * s[2] - pb[2] + kw * dl[2];
                                *col++ = rowInside && iw >= 0 && iw < in[2] ? row[iw] : 0.0f;
                            }
                        }
                    }
    }
}

// Adds each column (output channel, tap) × input position into the full result.
void col2im(const float* cols, int64_t channels, const SpatialGeometry& g, const std::vector<int64_t>& full,
            float* result) {
    // Adds into `result` without clearing it, so the caller must zero it first. There is no bounds
    // test either: `full` has to cover (input - 1) * stride + (kernel - 1) * dilation + 1 in each
    // dim.
    const auto in = asThreeDims(g.input, 1), k = asThreeDims(g.kernel, 1), s = asThreeDims(g.stride, 1);
    const auto dl = asThreeDims(g.dilation, 1), f = asThreeDims(full, 1);
    const int64_t fullPlane = f[0] * f[1] * f[2];
    const float* col = cols;
    for (int64_t c = 0; c < channels; ++c) {
        float* plane = result + c * fullPlane;
        for (int64_t kd = 0; kd < k[0]; ++kd)
            for (int64_t kh = 0; kh < k[1]; ++kh)
                for (int64_t kw = 0; kw < k[2]; ++kw)
                    for (int64_t id = 0; id < in[0]; ++id)
                        for (int64_t ih = 0; ih < in[1]; ++ih) {
                            float* row = plane + ((id * s[0] + kd * dl[0]) * f[1] + ih * s[1] + kh * dl[1]) * f[2];
                            // Neighbouring input positions overlap in the output when the kernel
                            // is wider than the stride, hence the addition. The read order is
                            // channel, taps, input position, matching the rows of the product.
                            for (int64_t iw = 0; iw < in[2]; ++iw) row[iw * s[2] + kw * dl[2]] += *col++;
                        }
    }
}

// First and one-past-last output position whose tap at `offset` (input index
// = position * stride + offset) lands inside an input of `size`.
std::pair<int64_t, int64_t> insideRange(int64_t offset, int64_t stride, int64_t size, int64_t outputs) {
    // Rounds up to the first position with a non-negative index. Offset -1, stride 2, size 5 and 3
    // outputs give first = 1 and last = min(3, 5 / 2 + 1) = 3, so positions 1 and 2 read inputs 1
    // and 3.
    const int64_t first = offset >= 0 ? 0 : (-offset + stride - 1) / stride;
    // The sign is tested apart because integer division rounds towards zero and would turn a
    // slightly negative numerator into position 0.
    const int64_t last = size - 1 - offset < 0 ? 0 : std::min(outputs, (size - 1 - offset) / stride + 1);
    // Keeps the range from having a negative length when the tap misses the input altogether.
    return {first, std::max(first, last)};
}

// One output channel per input channel: a direct loop per channel, where
// im2col would copy every channel and multiply one-row matrices. With a
// stride along the rows, an output row is summed at every input position it
// spans and every stride-th sum kept: unit-stride loops run as vector
// multiply-adds, strided reads one value at a time (three times slower for
// stride 2, though it sums twice the products). The taps add in the same
// order either way, so the results are the same.
void depthwiseConv(const float* x, const float* w, const std::vector<float>& bias, int64_t batch, int64_t channels,
                   const SpatialGeometry& g, FusedActivation activation, float* out) {
    const auto in = asThreeDims(g.input, 1), k = asThreeDims(g.kernel, 1), s = asThreeDims(g.stride, 1);
    const auto dl = asThreeDims(g.dilation, 1), pb = asThreeDims(g.padBefore, 0), o = asThreeDims(g.output, 1);
    const int64_t inPlane = in[0] * in[1] * in[2], outPlane = o[0] * o[1] * o[2], taps = k[0] * k[1] * k[2];
    // Planes per piece, chosen so that a piece holds roughly kElementwiseGrain multiply-adds. The
    // inner max avoids dividing by zero for an empty output, the outer one a grain of zero for
    // large planes.
    const int64_t grain = std::max<int64_t>(1, kElementwiseGrain / std::max<int64_t>(1, outPlane * taps));
    const int64_t rowStride = s[2];
    // The input positions one output row spans, stride-th apart.
    const int64_t span = o[2] == 0 ? 0 : (o[2] - 1) * rowStride + 1;
    parallelFor(batch * channels, grain, [&](int64_t first, int64_t last) {
        // Allocated inside the piece so that threads do not share it; with unit stride it stays
        // empty.
        std::vector<float> spanSums(rowStride > 1 ? static_cast<size_t>(span) : 0);
        for (int64_t plane = first; plane < last; ++plane) {
            // Planes are numbered through batch and channel together, and the weights repeat for
            // each batch entry.
            const int64_t c = plane % channels;
            const float* src = x + plane * inPlane;
            const float* kernel = w + c * taps;
            float* dst = out + plane * outPlane;
            for (int64_t od = 0; od < o[0]; ++od)
                for (int64_t oh = 0; oh < o[1]; ++oh) {
                    float* row = dst + (od * o[1] + oh) * o[2];
                    // With unit stride the sums are the output row itself and need no copy
                    // afterwards.
                    float* sums = rowStride > 1 ? spanSums.data() : row;
                    // Starting from the bias saves a later pass and clears the uninitialised
                    // output or the previous row's sums.
                    std::fill(sums, sums + (rowStride > 1 ? span : o[2]), bias[c]);
                    for (int64_t kd = 0; kd < k[0]; ++kd)
                        for (int64_t kh = 0; kh < k[1]; ++kh) {
                            const int64_t id = od * s[0] - pb[0] + kd * dl[0];
                            const int64_t ih = oh * s[1] - pb[1] + kh * dl[1];
                            // A tap row in the padding reads zeros and adds nothing.
                            if (id < 0 || id >= in[0] || ih < 0 || ih >= in[1]) continue;
                            const float* line = src + (id * in[1] + ih) * in[2];
                            for (int64_t kw = 0; kw < k[2]; ++kw) {
                                const float weight = kernel[(kd * k[1] + kh) * k[2] + kw];
                                const int64_t offset = kw * dl[2] - pb[2];
                                // Stride 1 is passed because the sums cover each input position of
                                // the span. With padding 1, tap 0 has offset -1; for an input and
                                // a span of 9 the range is [1, 9).
                                const auto [begin, end] = insideRange(offset, 1, in[2], rowStride == 1 ? o[2] : span);
                                addScaledFloats(line + begin + offset, weight, sums + begin, end - begin);
                            }
                        }
                    if (rowStride > 1)
                        for (int64_t ow = 0; ow < o[2]; ++ow) row[ow] = sums[ow * rowStride];
                }
            // The activation has to wait until the plane's taps are all added, as it cannot be
            // applied to partial sums.
            applyActivation(activation, dst, outPlane);
        }
    });
}

// Depths (input channels × taps) up to this go through smallDepthConv.
constexpr int64_t kSmallDepth = 64;

// Column panel `q` of one image's im2col matrix, built straight into the
// tile's right-panel form (depth-major, `width` columns, zero past the last
// output position and in the padding).
void gatherColumnPanel(const float* x, int64_t channels, const SpatialGeometry& g, int64_t q, int64_t width,
                       float* panel) {
    // Produces the same values as im2col, but for `width` output positions at a time and without
    // building the whole matrix.
    const auto in = asThreeDims(g.input, 1), k = asThreeDims(g.kernel, 1), s = asThreeDims(g.stride, 1);
    const auto dl = asThreeDims(g.dilation, 1), pb = asThreeDims(g.padBefore, 0), o = asThreeDims(g.output, 1);
    const int64_t inPlane = in[0] * in[1] * in[2], outPlane = o[0] * o[1] * o[2];
    const int64_t depth = channels * k[0] * k[1] * k[2];
    for (int64_t j = 0; j < width; ++j) {
        const int64_t position = q * width + j;
        // Zero columns fill up the last panel, so the tile kernel can work at full width.
        if (position >= outPlane) {
            for (int64_t d = 0; d < depth; ++d) panel[d * width + j] = 0.0f;
            continue;
        }
        // Splits the flat output position into coordinates. With an output of 1×4×10, position 19
        // is column 9 of row 1 at depth 0.
        const int64_t ow = position % o[2], oh = position / o[2] % o[1], od = position / (o[1] * o[2]);
        // Counts taps in channel, depth, row, column order. This has to match the flattened weight
        // rows, or values would meet the wrong weights.
        int64_t d = 0;
        for (int64_t c = 0; c < channels; ++c) {
            const float* plane = x + c * inPlane;
            for (int64_t kd = 0; kd < k[0]; ++kd) {
                const int64_t id = od * s[0] - pb[0] + kd * dl[0];
                for (int64_t kh = 0; kh < k[1]; ++kh) {
                    const int64_t ih = oh * s[1] - pb[1] + kh * dl[1];
                    const bool rowInside = id >= 0 && id < in[0] && ih >= 0 && ih < in[1];
                    for (int64_t kw = 0; kw < k[2]; ++kw, ++d) {
                        const int64_t iw = ow * s[2] - pb[2] + kw * dl[2];
                        panel[d * width + j] = rowInside && iw >= 0 && iw < in[2] ? plane[(id * in[1] + ih) * in[2] + iw] : 0.0f;
                    }
                }
            }
        }
    }
}

// Single-group convolutions of small depth (the first layers over a
// spectrogram: one channel, 3×3 taps). As a product, a depth of 9 spends its
// time writing C: the bias, the product and the activation each pass over an
// output far larger than the caches, through rows far apart. Here each
// column panel of the im2col matrix is gathered into the tile's own layout
// and every tile gets its bias and activation while it is in the first-level
// cache, so the output is written once.
void smallDepthConv(const float* x, const GemmKernel& kernel, const float* leftPanels, const std::vector<float>& bias,
                    int64_t batch, int64_t inChannels, int64_t outChannels, const SpatialGeometry& g,
                    FusedActivation activation, float* out) {
    // Tile height and width come from the kernel, and leftPanels must have been packed for that
    // same height.
    const int64_t mr = kernel.rows, nr = kernel.cols;
    const int64_t depth = inChannels * product(g.kernel), inPlane = product(g.input), outPlane = product(g.output);
    const int64_t rowPanels = PackedMatrix::panelCount(outChannels, mr);
    const int64_t colPanels = PackedMatrix::panelCount(outPlane, nr);
    // A unit costs outChannels * depth * nr multiply-adds, and a piece should hold about 2^20 of
    // them. With 32 channels, depth 9 and nr = 16 a unit costs 4608, which gives a grain of 227.
    const int64_t grain = std::max<int64_t>(1, (int64_t{1} << 20) / std::max<int64_t>(1, outChannels * depth * nr));
    const TileEpilogue kPlainTile{false, nullptr, nullptr, nullptr, 0};
    // A unit is one column panel of one image. Units write different columns of the output, so
    // pieces can run at once without locks.
    parallelFor(batch * colPanels, grain, [&](int64_t first, int64_t last) {
        // Large enough only while inChannels times taps stays within kSmallDepth and nr within
        // kMaxPanelWidth; conv checks the depth before coming here.
        alignas(64) float panel[kSmallDepth * PackedMatrix::kMaxPanelWidth];
        alignas(64) float tile[PackedMatrix::kMaxPanelWidth * PackedMatrix::kMaxPanelWidth];
        for (int64_t unit = first; unit < last; ++unit) {
            const int64_t n = unit / colPanels, q = unit % colPanels;
            // Gathered once and then used against each row panel of weights.
            gatherColumnPanel(x + n * inChannels * inPlane, inChannels, g, q, nr, panel);
            // The last panel may be narrower: 20 output positions with nr = 8 leave 4 columns for
            // panel 2.
            const int64_t cols = std::min(nr, outPlane - q * nr);
            float* image = out + n * outChannels * outPlane + q * nr;
            for (int64_t p = 0; p < rowPanels; ++p) {
                kernel.tile(depth, leftPanels + p * depth * mr, 1, mr, panel, tile, nr, kPlainTile, nullptr);
                // Weight rows are padded up to whole panels, so the last tile can hold rows that
                // are no real output channel.
                const int64_t rows = std::min(mr, outChannels - p * mr);
                for (int64_t i = 0; i < rows; ++i) {
                    float* line = tile + i * nr;
                    // The bias goes in before the activation, which is applied to the finished
                    // sum.
                    const float b = bias[p * mr + i];
                    for (int64_t j = 0; j < cols; ++j) line[j] += b;
                }
                // Covers the full tile width, including columns past `cols`; those are not copied
                // out.
                applyActivation(activation, tile, rows * nr);
                for (int64_t i = 0; i < rows; ++i) {
                    // Output channels lie outPlane elements apart, so each tile row goes to a
                    // different part of the image.
                    std::copy(tile + i * nr, tile + i * nr + cols, image + (p * mr + i) * outPlane);
                }
            }
        }
    });
}

// Both operands numeric and of one rank; returns the spatial rank of x [N, C, *D].
size_t checkedSpatialRank(const OpContext& ctx, const Tensor& x, const Shape& weightShape) {
    requireNumeric(ctx, x, "x");
    const size_t rank = spatialRankOf(ctx, x);
    // Equal rank lets the callers read weight dims 0, 1 and the kernel dims from index 2 on
    // without further checks.
    if (weightShape.size() != x.shape().size())
        ctx.fail("weight " + shapeText(weightShape) + " does not match x " + shapeText(x.shape()));
    return rank;
}

// Used when the weight is a real tensor, whose element type can still be wrong; a packed weight
// brings just its shape.
size_t checkedSpatialRank(const OpContext& ctx, const Tensor& x, const Tensor& weight) {
    requireNumeric(ctx, weight, "weight");
    return checkedSpatialRank(ctx, x, weight.shape());
}

// Input and kernel sizes from x and weight [*, *, *K], strides and dilations
// from the op; padding and output sizes are left to the caller.
SpatialGeometry kernelGeometry(const OpContext& ctx, const Tensor& x, const Shape& weightShape, size_t rank) {
    // The offsets of 2 skip batch and channel dims, so checkedSpatialRank must have run first.
    SpatialGeometry g;
    g.input.assign(x.shape().begin() + 2, x.shape().end());
    g.kernel.assign(weightShape.begin() + 2, weightShape.end());
    for (int64_t k : g.kernel)
        if (k < 1) ctx.fail("weight " + shapeText(weightShape) + " has an empty kernel");
    g.stride = spatialListParam(ctx, "strides", rank, 1);
    g.dilation = spatialListParam(ctx, "dilations", rank, 1);
    return g;
}

// True when im2col would merely copy its input, so x can serve as the matrix directly. Dilation is
// not looked at, because it has no effect on a single tap. Padding must already be resolved.
bool isPointwise(const SpatialGeometry& g) {
    for (size_t d = 0; d < g.rank(); ++d)
        if (g.kernel[d] != 1 || g.stride[d] != 1 || g.padBefore[d] != 0 || g.padAfter[d] != 0) return false;
    return true;
}

std::vector<Tensor> conv(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    // When the weight was packed ahead of time, the 'weight' input is not read and the shape comes
    // from the pack.
    const PackedWeight* packed = ctx.packedWeight();
    const Tensor* weight = packed ? nullptr : &ctx.input("weight");
    const Shape& weightShape = packed ? packed->shape : weight->shape();
    const size_t rank = weight ? checkedSpatialRank(ctx, x, *weight) : checkedSpatialRank(ctx, x, weightShape);
    const int64_t groups = groupsOf(ctx);
    const int64_t batch = x.shape()[0], inChannels = x.shape()[1], outChannels = weightShape[0];
    // The weight is [outChannels, inChannels / groups, kernel dims]. An x of 8 channels with 2
    // groups fits a weight of [6, 4, 3, 3].
    if (inChannels % groups != 0 || outChannels % groups != 0 || weightShape[1] * groups != inChannels)
        ctx.fail("weight " + shapeText(weightShape) + " with " + numberText(groups) + " groups does not match x " +
                 shapeText(x.shape()));

    SpatialGeometry g = kernelGeometry(ctx, x, weightShape, rank);
    // The order matters: output sizes depend on the padding, and isPointwise below reads it too.
    resolvePadding(ctx, g);
    computeOutputSizes(ctx, g);
    const std::vector<float> bias = channelParam(ctx, "bias", outChannels, 0.0f);

    Shape outShape{batch, outChannels};
    outShape.insert(outShape.end(), g.output.begin(), g.output.end());
    checkedElementCount(ctx, outShape);
    const int64_t inGroup = inChannels / groups, outGroup = outChannels / groups;
    // Length of one flattened filter, which is the inner dimension of the matrix product.
    const int64_t taps = inGroup * product(g.kernel);
    const int64_t inPlane = product(g.input), outPlane = product(g.output);
    const bool pointwise = isPointwise(g);
    // Covers the im2col matrix, which can be far larger than the output that was checked above.
    checkedElementCount(ctx, {taps, outPlane});

    // Preparation packs only the weights of single-group convolutions.
    if (packed && groups != 1) ctx.fail("a packed weight needs groups = 1, got " + numberText(groups));
    const FloatData in(x);
    std::optional<FloatData> w;
    // Stays empty for a packed weight, so `w` may be used on the unpacked branches alone. The
    // depthwise route is one of them, since a packed weight with several groups has already
    // failed.
    if (weight) w.emplace(*weight);
    Tensor result = Tensor::uninitialized(floatTag(x), outShape);
    float* out = result.mutableF32();
    // Each input channel has exactly one filter here. This test comes first because the later
    // routes would handle such groups as one-row products.
    if (groups > 1 && groups == inChannels && groups == outChannels) {
        depthwiseConv(in.data(), w->data(), bias, batch, inChannels, g, ctx.fusedActivation(), out);
        return {result};
    }
    // One input channel with 3×3 taps gives 9 and goes this way; 8 channels give 72, above the
    // limit of 64, and go through im2col.
    if (groups == 1 && !pointwise && taps <= kSmallDepth) {
        // A packed weight must be run with the kernel it was packed for, as the panel height is
        // built into its layout.
        const GemmKernel& kernel = packed ? packed->matrix->kernel() : gemmKernel();
        std::vector<float> ownPanels;
        if (!packed) {
            // The channel count is rounded up to whole panels, so the buffer can exceed
            // outChannels * taps.
            ownPanels.resize(static_cast<size_t>(PackedMatrix::panelCount(outChannels, kernel.rows) * kernel.rows * taps));
            PackedMatrix::packAll({w->data(), taps, true}, outChannels, taps, kernel.rows, ownPanels.data());
        }
        const float* panels = packed ? packed->matrix->panel(0) : ownPanels.data();
        smallDepthConv(in.data(), kernel, panels, bias, batch, inChannels, outChannels, g, ctx.fusedActivation(), out);
        return {result};
    }
    // Scratch for im2col, written in full for every group.
    Tensor colsBuffer = Tensor::uninitialized(DType::fp32, {pointwise ? 0 : taps * outPlane});
    float* cols = colsBuffer.mutableF32();
    for (int64_t n = 0; n < batch; ++n)
        for (int64_t grp = 0; grp < groups; ++grp) {
            // Skips whole images, then the channels of the earlier groups.
            const float* xGroup = in.data() + (n * inChannels + grp * inGroup) * inPlane;
            if (!pointwise) im2col(xGroup, inGroup, g, cols);
            // The product adds onto the bias rows, and the activation runs per panel.
            float* outGroupData = out + (n * outChannels + grp * outGroup) * outPlane;
            // The packed form carries its own layout. The plain form points at the group's
            // filters, one row of `taps` weights per output channel.
            const GemmOperand left = packed ? GemmOperand{nullptr, 0, false, packed->matrix.get()}
                                            : GemmOperand{w->data() + grp * outGroup * taps, taps};
            // One bias value per row, since a row of the product is an output channel.
            const GemmBias groupBias{bias.data() + grp * outGroup, GemmBias::Along::rows};
            gemm(outGroup, outPlane, taps, left, GemmOperand{pointwise ? xGroup : cols, outPlane},
                 GemmOutput{outGroupData, outPlane, 0.0f, &groupBias, ctx.fusedActivation()});
        }
    return {result};
}

// Output size and the offset of the first kept position of the full result, per dim.
void resolveTransposeCrop(const OpContext& ctx, const Tensor& x, const std::vector<int64_t>& full,
                          SpatialGeometry& g, std::vector<int64_t>& start, int64_t outChannels) {
    const size_t rank = g.rank();
    const std::string padType = ctx.stringParam("pad_type", "valid");
    std::vector<int64_t> pad(2 * rank, 0);
    if (padType == "custom") {
        // Values come in pairs, before and after, for each spatial dim.
        pad = ctx.intListParam("pad", pad);
        if (pad.size() != 2 * rank)
            ctx.fail("'pad' has " + numberText(pad.size()) + " values, expected " + numberText(2 * rank));
        for (int64_t p : pad)
            if (p < 0) ctx.fail("'pad' values must not be negative");
    } else if (padType != "valid" && padType != "same") {
        ctx.fail("unknown pad_type \"" + padType + "\"");
    }
    g.output.assign(rank, 0);
    start.assign(rank, 0);
    for (size_t d = 0; d < rank; ++d) {
        if (padType == "custom") {
            start[d] = pad[2 * d];
            // A full size of 9 with padding 1 and 1 keeps 7 positions, starting at position 1.
            g.output[d] = full[d] - pad[2 * d] - pad[2 * d + 1];
        } else if (padType == "same") {
            // Same padding fixes the output at input * stride and crops the surplus, the smaller
            // half in front. Input 4, stride 2 and kernel 4 give a full size of 10, an output of 8
            // and a start of 1.
            g.output[d] = g.input[d] * g.stride[d];
            // With a stride wider than the kernel the full result can be shorter than the output;
            // the start then stays 0 and nothing is cropped.
            start[d] = std::max<int64_t>(0, full[d] - g.output[d]) / 2;
        } else {
            g.output[d] = full[d];
        }
    }
    // An explicit shape replaces the computed sizes, while the start found for custom or valid
    // padding is kept.
    if (const Tensor* requested = ctx.optional("output_shape")) {
        const std::vector<int64_t> shape = requested->intList();
        if (shape.size() != rank && shape.size() != rank + 2)
            ctx.fail("'output_shape' " + shapeText(shape) + " does not match the spatial rank " + numberText(rank));
        // A leading batch or channel entry of zero or less is not compared.
        if (shape.size() == rank + 2 && ((shape[0] > 0 && shape[0] != x.shape()[0]) || (shape[1] > 0 && shape[1] != outChannels)))
            ctx.fail("'output_shape' " + shapeText(shape) + " disagrees with batch " + numberText(x.shape()[0]) +
                     " and output channels " + numberText(outChannels));
        for (size_t d = 0; d < rank; ++d) {
            // Counts from the end, so the same line serves the short and the long form.
            g.output[d] = shape[shape.size() - rank + d];
            // The centred crop depends on the output size and has to be worked out again.
            if (padType == "same") start[d] = std::max<int64_t>(0, full[d] - g.output[d]) / 2;
        }
    }
    for (size_t d = 0; d < rank; ++d)
        if (g.output[d] < 1)
            ctx.fail("padding " + numberText(pad[2 * d]) + "+" + numberText(pad[2 * d + 1]) +
                     " leaves no output in spatial dim " + numberText(d));
}

std::vector<Tensor> convTranspose(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    const Tensor& weight = ctx.input("weight");
    const size_t rank = checkedSpatialRank(ctx, x, weight);
    const int64_t groups = groupsOf(ctx);
    const int64_t batch = x.shape()[0], inChannels = x.shape()[1];
    const int64_t outGroup = weight.shape()[1], outChannels = outGroup * groups;
    // The weight is [inChannels, outChannels / groups, kernel dims], the first two dims being
    // swapped compared with conv.
    if (weight.shape()[0] != inChannels || inChannels % groups != 0)
        ctx.fail("weight " + shapeText(weight.shape()) + " with " + numberText(groups) + " groups does not match x " +
                 shapeText(x.shape()));

    SpatialGeometry g = kernelGeometry(ctx, x, weight.shape(), rank);
    std::vector<int64_t> full(rank);
    // Size before cropping: input 4, stride 2 and a kernel extent of 3 give 3 * 2 + 3 = 9. An
    // empty input is handled apart, since (0 - 1) * stride would go negative.
    for (size_t d = 0; d < rank; ++d) full[d] = g.input[d] == 0 ? 0 : (g.input[d] - 1) * g.stride[d] + g.extent(d);
    std::vector<int64_t> start;
    resolveTransposeCrop(ctx, x, full, g, start, outChannels);
    const std::vector<float> bias = channelParam(ctx, "bias", outChannels, 0.0f);

    Shape outShape{batch, outChannels};
    outShape.insert(outShape.end(), g.output.begin(), g.output.end());
    checkedElementCount(ctx, outShape);
    const int64_t inGroup = inChannels / groups;
    const int64_t taps = outGroup * product(g.kernel);
    const int64_t inPlane = product(g.input), fullPlane = product(full), outPlane = product(g.output);
    // Both scratch buffers are checked before allocation, as either may exceed the cropped output.
    checkedElementCount(ctx, {taps, inPlane});
    checkedElementCount(ctx, {outChannels, fullPlane});

    const FloatData in(x), w(weight);
    std::vector<float> cols(static_cast<size_t>(taps * inPlane));
    std::vector<float> fullResult(static_cast<size_t>(outChannels * fullPlane));
    Tensor result = Tensor::uninitialized(floatTag(x), outShape);
    float* out = result.mutableF32();
    const auto f3 = asThreeDims(full, 1), o3 = asThreeDims(g.output, 1), s3 = asThreeDims(start, 0);
    for (int64_t n = 0; n < batch; ++n) {
        // col2im accumulates, so the sums of the previous image must be cleared; one clearing
        // serves all groups, which fill separate channels.
        std::fill(fullResult.begin(), fullResult.end(), 0.0f);
        for (int64_t grp = 0; grp < groups; ++grp) {
            const float* xGroup = in.data() + (n * inChannels + grp * inGroup) * inPlane;
            // The transposed weight, taps × inGroup, times the group's input gives one row per
            // output channel and tap, the layout col2im reads.
            gemm(true, false, taps, inPlane, inGroup, w.data() + grp * inGroup * taps, taps, xGroup, inPlane,
                 cols.data(), inPlane);
            col2im(cols.data(), outGroup, g, full, fullResult.data() + grp * outGroup * fullPlane);
        }
        for (int64_t c = 0; c < outChannels; ++c) {
            const float* src = fullResult.data() + c * fullPlane;
            float* dst = out + (n * outChannels + c) * outPlane;
            for (int64_t od = 0; od < o3[0]; ++od)
                for (int64_t oh = 0; oh < o3[1]; ++oh)
                    for (int64_t ow = 0; ow < o3[2]; ++ow) {
                        const int64_t fd = od + s3[0], fh = oh + s3[1], fw = ow + s3[2];
                        // Only the upper ends are tested, because the start offsets are not
                        // negative. Positions past the full result get the bias alone.
                        const bool inside = fd < f3[0] && fh < f3[1] && fw < f3[2];
                        *dst++ = (inside ? src[(fd * f3[1] + fh) * f3[2] + fw] : 0.0f) + bias[c];
                    }
        }
    }
    return {result};
}

}  // namespace

// Also the entry point for pooling and resampling, whose registrations are called from here.
void registerConvolutionOps(OpRegistry& registry) {
    registry.add("conv", conv);
    registry.add("conv_transpose", convTranspose);
    registerPoolingOps(registry);
    registerResamplingOps(registry);
}

}  // namespace coreml::mil
