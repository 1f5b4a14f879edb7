// Matrix products: matmul (NumPy semantics with batch broadcasting), linear,
// and two-operand einsum, all through sgemm.
#include "platform/coreml/mil/ThreadPool.h"
#include "platform/coreml/mil/ops/Gemm.h"
#include "platform/coreml/mil/ops/OpFamilies.h"
#include "platform/coreml/mil/ops/OpKernelSupport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

namespace coreml::mil {
namespace {

// Float results of a product of two int32 operands are rounded back to int32.
Tensor finishProduct(const Tensor& x, const Tensor& y, const Tensor& product) {
    if (x.storage() == Storage::i32 && y.storage() == Storage::i32) {
        const float* values = product.f32();
        std::vector<int32_t> rounded(static_cast<size_t>(product.count()));
        for (size_t i = 0; i < rounded.size(); ++i)
            rounded[i] = static_cast<int32_t>(std::clamp(std::nearbyint(static_cast<double>(values[i])), -2147483648.0,
                                                         2147483647.0));
        return Tensor::fromInts(product.shape(), std::move(rounded), x.dtype());
    }
    return product.withDType(x.storage() == Storage::f32 ? x.dtype() : floatTag(y));
}

// A matmul operand or result as the product addresses it: its shape and the
// element stride of each axis in the memory holding it.
struct MatrixView {
    Shape shape;
    std::vector<int64_t> strides;
};

// Preparation folds only permutations of a value's own rank that keep its last axis last.
void requireFoldable(const OpContext& ctx, const std::vector<int64_t>& perm, const Shape& shape) {
    if (perm.size() != shape.size() || perm.back() != static_cast<int64_t>(shape.size()) - 1)
        ctx.fail("folded transpose " + shapeText(perm) + " does not fit " + shapeText(shape));
}

// A row-major value of `shape` seen through a transpose folded into the step
// (none: as it is).
MatrixView viewThrough(const OpContext& ctx, const Shape& shape, const std::vector<int64_t>& perm) {
    const std::vector<int64_t> strides = rowMajorStrides(shape);
    if (perm.empty()) return {shape, strides};
    requireFoldable(ctx, perm, shape);
    return {permuted(shape, perm), permuted(strides, perm)};
}

// A result of `shape` delivered through a folded transpose: the tensor holds
// it permuted by `perm`, so its axis perm[i] steps by that tensor's stride i.
MatrixView resultView(const OpContext& ctx, const Shape& shape, const std::vector<int64_t>& perm) {
    requireFoldable(ctx, perm, shape);
    const std::vector<int64_t> stored = rowMajorStrides(permuted(shape, perm));
    MatrixView view{shape, std::vector<int64_t>(shape.size())};
    for (size_t i = 0; i < perm.size(); ++i) view.strides[static_cast<size_t>(perm[i])] = stored[i];
    return view;
}

// Element strides of the leading axes of `view` (its last two axes the
// matrix) along `batch`, aligned from the right; 0 where it broadcasts.
std::vector<int64_t> batchStrides(const MatrixView& view, const Shape& batch) {
    const size_t own = view.shape.size() - 2;
    std::vector<int64_t> strides(batch.size(), 0);
    for (size_t i = batch.size() - own; i < batch.size(); ++i) {
        const size_t axis = i - (batch.size() - own);
        if (view.shape[axis] != 1) strides[i] = view.strides[axis];
    }
    return strides;
}

// Where a batched product's m×n results go in the tensor holding `outShape`
// (`batch` then the matrix axes): one after another, or through a transpose
// folded into the step (`perm`; none: as they are). Gives each batch entry's
// offset per batch axis, the stride of the rows, and the stored shape.
struct ResultLayout {
    std::vector<int64_t> batchStrides;
    int64_t ldc;
    Shape stored;

    ResultLayout(const OpContext& ctx, const Shape& batch, int64_t m, int64_t n, const Shape& outShape,
                 const std::vector<int64_t>& perm)
        : batchStrides(rowMajorStrides(batch)), ldc(n), stored(perm.empty() ? outShape : permuted(outShape, perm)) {
        for (int64_t& stride : batchStrides) stride *= m * n;
        if (perm.empty()) return;
        const MatrixView result = resultView(ctx, outShape, perm);
        batchStrides.assign(result.strides.begin(), result.strides.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        ldc = result.strides[batch.size()];
    }
};

// One side of a product: a matrix (or batch of them) seen through its folded
// transpose, stored transposed when `transposed`: rows × depth on the left,
// depth × columns on the right, and the stride of its stored rows.
struct ProductOperand {
    MatrixView view;
    bool transposed;
    int64_t rows, columns, ld;

    ProductOperand(const OpContext& ctx, const Tensor& value, const char* name, const std::vector<int64_t>& perm,
                   bool transposed)
        : view(value.rank() >= 2 ? viewThrough(ctx, value.shape(), perm) : MatrixView{}), transposed(transposed) {
        requireNumeric(ctx, value, name);
        if (value.rank() < 2) ctx.fail(quotedName(name) + " must be a matrix, got shape " + shapeText(value.shape()));
        const size_t r = view.shape.size();
        rows = transposed ? view.shape[r - 1] : view.shape[r - 2];
        columns = transposed ? view.shape[r - 2] : view.shape[r - 1];
        ld = view.strides[r - 2];
    }
    Shape batch() const { return Shape(view.shape.begin(), view.shape.end() - 2); }
};

// matmul(softmax(scale · (scores_x · scores_y)), y) over the last axis, one
// step after load-time preparation: each batch entry's scores are computed,
// scaled, normalised and multiplied by y while they are in cache. The same
// products, multiplications and softmax run as in the separate ops.
std::vector<Tensor> scoresThenProduct(const OpContext& ctx, const FusedScores& fused) {
    const Tensor &qx = ctx.input("scores_x"), &ky = ctx.input("scores_y"), &v = ctx.input("y");
    if (ctx.boolParam("transpose_x", false)) ctx.fail("softmax scores are not read transposed");
    const ProductOperand q(ctx, qx, "scores_x", fused.folded.x, ctx.boolParam("scores_transpose_x", false));
    const ProductOperand k(ctx, ky, "scores_y", fused.folded.y, ctx.boolParam("scores_transpose_y", false));
    const ProductOperand values(ctx, v, "y", ctx.foldedTransposes().y, ctx.boolParam("transpose_y", false));
    if (q.columns != k.rows || k.columns != values.rows)
        ctx.fail("inner dimensions differ: scores_x " + shapeText(q.view.shape) + ", scores_y " + shapeText(k.view.shape) +
                 " and y " + shapeText(values.view.shape));
    const int64_t m = q.rows, n = k.columns, width = values.columns;
    const Shape batch = broadcastShapes(ctx, broadcastShapes(ctx, q.batch(), k.batch()), values.batch());
    Shape outShape = batch;
    outShape.push_back(m);
    outShape.push_back(width);
    checkedElementCount(ctx, outShape);
    const ResultLayout layout(ctx, batch, m, width, outShape, ctx.foldedTransposes().output);
    const FloatData qd(qx), kd(ky), vd(v);
    Tensor product = Tensor::uninitialized(DType::fp32, layout.stored);
    float* out = product.mutableF32();
    std::vector<std::array<int64_t, 4>> offsets;
    forEachBroadcast<4>(batch,
                        {batchStrides(q.view, batch), batchStrides(k.view, batch), batchStrides(values.view, batch),
                         layout.batchStrides},
                        [&](int64_t, const std::array<int64_t, 4>& off) { offsets.push_back(off); });
    parallelFor(static_cast<int64_t>(offsets.size()), 1, [&](int64_t begin, int64_t end) {
        std::vector<float> scores(static_cast<size_t>(m * n));
        for (int64_t index = begin; index < end; ++index) {
            const auto& off = offsets[static_cast<size_t>(index)];
            gemm(q.transposed, k.transposed, m, n, q.columns, qd.data() + off[0], q.ld, kd.data() + off[1], k.ld,
                 scores.data(), n);
            for (int64_t row = 0; row < m; ++row) {
                float* line = scores.data() + row * n;
                if (fused.scale != 1.0f)
                    for (int64_t j = 0; j < n; ++j) line[j] *= fused.scale;
                softmaxRow(line, line, n, 1, false);
            }
            gemm(false, values.transposed, m, width, n, scores.data(), n, vd.data() + off[2], values.ld, out + off[3],
                 layout.ldc);
        }
    });
    return {product};
}

// Batched product of x [*Bx, M, K] and y [*By, K, N] (before transposes), batch dims broadcast.
std::vector<Tensor> matmul(const OpContext& ctx) {
    if (const FusedScores* fused = ctx.fusedScores()) return scoresThenProduct(ctx, *fused);
    const Tensor& x = ctx.input("x");
    const Tensor& y = ctx.input("y");
    requireNumeric(ctx, x, "x");
    requireNumeric(ctx, y, "y");
    if (x.rank() == 0 || y.rank() == 0) ctx.fail("operands must have rank 1 or more");
    const FoldedTransposes& folded = ctx.foldedTransposes();
    const bool vectorX = x.rank() == 1 && folded.x.empty();
    const bool vectorY = y.rank() == 1 && folded.y.empty();
    const bool transX = !vectorX && ctx.boolParam("transpose_x", false);
    const bool transY = !vectorY && ctx.boolParam("transpose_y", false);
    const MatrixView xv = vectorX ? MatrixView{{1, x.shape()[0]}, {x.shape()[0], 1}} : viewThrough(ctx, x.shape(), folded.x);
    const MatrixView yv = vectorY ? MatrixView{{y.shape()[0], 1}, {1, 1}} : viewThrough(ctx, y.shape(), folded.y);
    const Shape& xs = xv.shape;
    const Shape& ys = yv.shape;
    const int64_t xr = static_cast<int64_t>(xs.size());
    const int64_t yr = static_cast<int64_t>(ys.size());
    const int64_t m = transX ? xs[xr - 1] : xs[xr - 2];
    const int64_t k = transX ? xs[xr - 2] : xs[xr - 1];
    const int64_t ky = transY ? ys[yr - 1] : ys[yr - 2];
    const int64_t n = transY ? ys[yr - 2] : ys[yr - 1];
    if (k != ky)
        ctx.fail("inner dimensions differ: x " + shapeText(folded.x.empty() ? x.shape() : xs) + " and y " +
                 shapeText(folded.y.empty() ? y.shape() : ys) +
                 (transX || transY ? " (after transposes)" : ""));
    const Shape batchX(xs.begin(), xs.end() - 2);
    const Shape batchY(ys.begin(), ys.end() - 2);
    const Shape batch = broadcastShapes(ctx, batchX, batchY);
    Shape outShape = batch;
    if (!vectorX) outShape.push_back(m);
    if (!vectorY) outShape.push_back(n);
    checkedElementCount(ctx, outShape);
    // A result delivered through a folded transpose is written in that
    // layout directly, unless an operand is a vector (then no matrix axes).
    const bool outputFolded = !folded.output.empty() && !vectorX && !vectorY;
    const ResultLayout layout(ctx, batch, m, n, outShape, outputFolded ? folded.output : std::vector<int64_t>{});

    const FloatData a(x), b(y);
    Tensor product = Tensor::uninitialized(DType::fp32, layout.stored);
    float* out = product.mutableF32();
    std::vector<std::array<int64_t, 3>> offsets;
    forEachBroadcast<3>(batch, {batchStrides(xv, batch), batchStrides(yv, batch), layout.batchStrides},
                        [&](int64_t, const std::array<int64_t, 3>& off) { offsets.push_back(off); });
    const int64_t lda = xv.strides[static_cast<size_t>(xr - 2)], ldb = yv.strides[static_cast<size_t>(yr - 2)];
    // Several products (attention heads) run side by side; a single one splits itself.
    parallelFor(static_cast<int64_t>(offsets.size()), 1, [&](int64_t first, int64_t last) {
        for (int64_t index = first; index < last; ++index) {
            const auto& off = offsets[static_cast<size_t>(index)];
            gemm(transX, transY, m, n, k, a.data() + off[0], lda, b.data() + off[1], ldb, out + off[2], layout.ldc);
        }
    });
    if (!folded.output.empty() && !outputFolded) product = transposedTensor(product, folded.output);
    return {finishProduct(x, y, product)};
}

// The widths of a linear's outputs when load-time preparation merged linears
// that read the same x into one with an output each (their packed weights
// joined): the last dimension of each declared output. A single output takes
// them all; a program's own linear has one.
std::vector<int64_t> outputWidths(const OpContext& ctx, int64_t outFeatures) {
    const std::vector<DeclaredType>& types = ctx.outputTypes();
    if (types.size() <= 1) return {outFeatures};
    if (!ctx.packedWeight()) ctx.fail("linear has one output, " + numberText(static_cast<int64_t>(types.size())) + " declared");
    std::vector<int64_t> widths;
    int64_t total = 0;
    for (const DeclaredType& type : types) {
        if (type.dims.empty() || !type.dims.back()) ctx.fail("merged linear outputs need a known last dimension");
        widths.push_back(*type.dims.back());
        total += widths.back();
    }
    if (total != outFeatures)
        ctx.fail("merged linear outputs are " + numberText(total) + " wide, the weight has " + numberText(outFeatures) +
                 " rows");
    return widths;
}

std::vector<Tensor> linear(const OpContext& ctx) {
    const Tensor& x = ctx.input("x");
    const PackedWeight* packed = ctx.packedWeight();
    const Tensor* weight = packed ? nullptr : &ctx.input("weight");
    requireNumeric(ctx, x, "x");
    if (weight) requireNumeric(ctx, *weight, "weight");
    requireRankAtLeast(ctx, x, "x", 1);
    const Shape& weightShape = packed ? packed->shape : weight->shape();
    if (weightShape.size() != 2) ctx.fail("'weight' must have rank 2, got shape " + shapeText(weightShape));
    const int64_t inFeatures = x.shape().back();
    const int64_t outFeatures = weightShape[0];
    if (weightShape[1] != inFeatures)
        ctx.fail("weight " + shapeText(weightShape) + " does not match x " + shapeText(x.shape()));
    const std::vector<float> bias = channelParam(ctx, "bias", outFeatures, 0.0f);
    const int64_t rowCount = elementCount(Shape(x.shape().begin(), x.shape().end() - 1));
    Shape outShape = x.shape();
    outShape.back() = outFeatures;
    checkedElementCount(ctx, outShape);

    const FloatData a(x);
    std::optional<FloatData> w;
    GemmOperand right;
    if (packed) {
        right.packed = packed->matrix.get();
    } else {
        w.emplace(*weight);
        right = GemmOperand{w->data(), inFeatures, true};
    }
    const GemmBias gemmBias{bias.data(), GemmBias::Along::columns};
    const RowNormalization* normalization = ctx.normalizedInput();
    if (normalization && static_cast<int64_t>(normalization->gamma.size()) != inFeatures)
        ctx.fail("input normalisation over " + numberText(static_cast<int64_t>(normalization->gamma.size())) +
                 " values does not match x " + shapeText(x.shape()));
    const GemmOperand left{a.data(), inFeatures, false, nullptr, normalization};
    const std::vector<int64_t> widths = outputWidths(ctx, outFeatures);
    if (widths.size() > 1) {
        std::vector<Tensor> results;
        std::vector<GemmColumnBlock> blocks;
        for (int64_t width : widths) {
            Shape shape = x.shape();
            shape.back() = width;
            results.push_back(Tensor::uninitialized(floatTag(x), shape));
            blocks.push_back({results.back().mutableF32(), width});
        }
        gemm(rowCount, outFeatures, inFeatures, left, right,
             GemmOutput{nullptr, 0, 0.0f, &gemmBias, FusedActivation::none, nullptr, blocks});
        return results;
    }

    // The product adds onto the bias rows, written piece by piece by the
    // threads that compute them; nothing is zero-filled first.
    Tensor result = Tensor::uninitialized(floatTag(x), outShape);
    // A residual that load-time preparation moved in from the add after it.
    const Tensor* residual = ctx.optional("residual");
    if (residual && residual->shape() != outShape)
        ctx.fail("residual " + shapeText(residual->shape()) + " does not match the output " + shapeText(outShape));
    std::optional<FloatData> addend;
    if (residual) addend.emplace(*residual);
    gemm(rowCount, outFeatures, inFeatures, left, right,
         GemmOutput{result.mutableF32(), outFeatures, 0.0f, &gemmBias, ctx.fusedActivation(),
                    addend ? addend->data() : nullptr});
    return {result};
}

// Two-operand einsum without repeated or ellipsis labels: labels shared by both
// operands and the output are batch dims (broadcast), labels of both operands
// only are contracted, the rest are the rows of x and the columns of y.
class Einsum {
public:
    Einsum(const OpContext& ctx, const std::string& equation) : ctx_(ctx), equation_(equation) { parse(); }

    Tensor apply(const Tensor& x, const Tensor& y) const {
        checkRank(x, xLabels_, "first");
        checkRank(y, yLabels_, "second");
        std::map<char, int64_t> xSize, ySize;
        for (size_t i = 0; i < xLabels_.size(); ++i) xSize[xLabels_[i]] = x.shape()[i];
        for (size_t i = 0; i < yLabels_.size(); ++i) ySize[yLabels_[i]] = y.shape()[i];

        std::string batch, rows, cols, sums;
        for (char label : outLabels_) {
            const bool inX = xSize.count(label) > 0;
            const bool inY = ySize.count(label) > 0;
            (inX && inY ? batch : inX ? rows : cols).push_back(label);
        }
        for (char label : xLabels_)
            if (ySize.count(label) && outLabels_.find(label) == std::string::npos) sums.push_back(label);

        Shape batchX, batchY, rowShape, colShape;
        int64_t m = 1, n = 1, k = 1;
        for (char label : batch) {
            batchX.push_back(xSize[label]);
            batchY.push_back(ySize[label]);
        }
        for (char label : rows) m *= xSize[label], rowShape.push_back(xSize[label]);
        for (char label : cols) n *= ySize[label], colShape.push_back(ySize[label]);
        for (char label : sums) {
            if (xSize[label] != ySize[label])
                ctx_.fail("label '" + std::string(1, label) + "' has size " + numberText(xSize[label]) + " and " +
                          numberText(ySize[label]) + " in \"" + equation_ + "\"");
            k *= xSize[label];
        }
        const Shape batchShape = broadcastShapes(ctx_, batchX, batchY);

        const Tensor xt = transposedTensor(floatTensor(x), permutation(xLabels_, batch + rows + sums));
        const Tensor yt = transposedTensor(floatTensor(y), permutation(yLabels_, batch + sums + cols));
        Shape productShape = batchShape;
        productShape.insert(productShape.end(), rowShape.begin(), rowShape.end());
        productShape.insert(productShape.end(), colShape.begin(), colShape.end());
        checkedElementCount(ctx_, productShape);
        std::vector<float> product(static_cast<size_t>(elementCount(productShape)));
        std::vector<int64_t> strideX = broadcastStrides(batchX, batchShape);
        std::vector<int64_t> strideY = broadcastStrides(batchY, batchShape);
        for (int64_t& s : strideX) s *= m * k;
        for (int64_t& s : strideY) s *= k * n;
        forEachBroadcast<2>(batchShape, {strideX, strideY}, [&](int64_t index, const std::array<int64_t, 2>& off) {
            gemm(false, false, m, n, k, xt.f32() + off[0], k, yt.f32() + off[1], n, product.data() + index * m * n, n);
        });
        const Tensor laidOut = Tensor::fromFloats(productShape, std::move(product), floatTag(x));
        return transposedTensor(laidOut, permutation(batch + rows + cols, outLabels_));
    }

private:
    void parse() {
        std::string compact;
        for (char ch : equation_)
            if (ch != ' ') compact.push_back(ch);
        const size_t arrow = compact.find("->");
        const size_t comma = compact.find(',');
        if (arrow == std::string::npos || comma == std::string::npos || comma > arrow)
            unsupported("it needs the form \"ab,bc->ac\"");
        xLabels_ = compact.substr(0, comma);
        yLabels_ = compact.substr(comma + 1, arrow - comma - 1);
        outLabels_ = compact.substr(arrow + 2);
        for (const std::string* labels : {&xLabels_, &yLabels_, &outLabels_}) {
            for (size_t i = 0; i < labels->size(); ++i) {
                const char ch = (*labels)[i];
                if (!std::isalpha(static_cast<unsigned char>(ch))) unsupported("labels must be letters");
                if (labels->find(ch, i + 1) != std::string::npos) unsupported("a label repeats within one term");
            }
        }
        for (char label : outLabels_)
            if (xLabels_.find(label) == std::string::npos && yLabels_.find(label) == std::string::npos)
                unsupported("output label '" + std::string(1, label) + "' is not an input label");
        for (char label : xLabels_ + yLabels_) {
            const bool inBoth = xLabels_.find(label) != std::string::npos && yLabels_.find(label) != std::string::npos;
            if (!inBoth && outLabels_.find(label) == std::string::npos)
                unsupported("label '" + std::string(1, label) + "' is summed within one operand");
        }
    }

    [[noreturn]] void unsupported(const std::string& why) const {
        ctx_.fail("unsupported equation \"" + equation_ + "\": " + why);
    }

    void checkRank(const Tensor& t, const std::string& labels, const char* which) const {
        if (t.rank() != static_cast<int64_t>(labels.size()))
            ctx_.fail(std::string("the ") + which + " operand has shape " + shapeText(t.shape()) + " but \"" +
                      equation_ + "\" gives it " + numberText(labels.size()) + " labels");
    }

    static Tensor floatTensor(const Tensor& t) {
        return t.storage() == Storage::f32 ? t : Tensor::fromFloats(t.shape(), toFloats(t));
    }

    static std::vector<int64_t> permutation(const std::string& from, const std::string& to) {
        std::vector<int64_t> perm;
        for (char label : to) perm.push_back(static_cast<int64_t>(from.find(label)));
        return perm;
    }

    const OpContext& ctx_;
    std::string equation_;
    std::string xLabels_, yLabels_, outLabels_;
};

std::vector<Tensor> einsum(const OpContext& ctx) {
    const std::vector<Tensor>& values = ctx.variadic("values");
    if (values.size() != 2) ctx.fail("expects two values, got " + numberText(values.size()));
    for (const Tensor& value : values) requireNumeric(ctx, value, "values");
    const Einsum einsum(ctx, ctx.stringParam("equation"));
    return {einsum.apply(values[0], values[1])};
}

}  // namespace

void registerLinearAlgebraOps(OpRegistry& registry) {
    registry.add("matmul", matmul);
    registry.add("linear", linear);
    registry.add("einsum", einsum);
}

}  // namespace coreml::mil
