// Load-time decompression of weights: affine and blockwise dequantisation,
// palettes (look-up tables) and sparse masks, each producing a dense float tensor.
#include "platform/coreml/mil/OpKernel.h"
#include "platform/coreml/mil/ops/OpFamilies.h"

#include <string>

namespace coreml::mil {

namespace {

// Expands compressed weight constants into dense float tensors. Each kernel validates the shapes
// and sizes of its inputs, widens the stored values to float vectors or reads the integers
// directly, and fills one output vector in row-major order. They then end in finishFloats, which
// settles the output type and does the rounding. The grouped palette and blockwise kernels share
// one scheme: a position counter is divided by the block size in each dim to find the group an
// element belongs to.
std::string num(int64_t v) { return std::to_string(v); }

// Float values of a numeric tensor (integers widen).
std::vector<float> floatsOf(const Tensor& t) { return t.floatList(); }

std::vector<int64_t> intsOf(const Tensor& t) { return t.intList(); }

// The type declared by the program wins; the fallback applies when no output types are declared.
DType outputDType(const OpContext& context, DType fallback) {
    const auto& types = context.outputTypes();
    return types.empty() ? fallback : types[0].dtype;
}

// The result is held as float32 and rounded to the declared precision once, here.
Tensor finishFloats(const OpContext& context, Shape shape, std::vector<float> values, DType fallback) {
    DType type = outputDType(context, fallback);
    if (!isFloat(type)) context.fail(std::string("declared output type ") + dtypeName(type) + " is not a float type");
    if (type == DType::fp16) {
        for (float& v : values) v = roundToFp16(v);
    } else if (type == DType::bf16) {
        for (float& v : values) v = roundToBf16(v);
    }
    return Tensor::fromFloats(std::move(shape), std::move(values), type);
}

Shape shapeParam(const OpContext& context, const char* name) {
    Shape shape = context.intListParam(name);
    for (int64_t d : shape) {
        // A dimension of 0 is accepted and gives an empty result.
        if (d < 0) context.fail(std::string("'") + name + "' holds a negative dimension");
    }
    return shape;
}

int64_t normalizeAxis(const OpContext& context, int64_t axis, int64_t rank) {
    // For rank 4 the accepted range is -4 to 3, and -1 becomes 3.
    if (axis < -rank || axis >= rank) context.fail("axis " + num(axis) + " is out of range for rank " + num(rank));
    return axis < 0 ? axis + rank : axis;
}

// A per-axis parameter (scale or zero point): a scalar, or a vector of shape[axis] entries.
std::vector<float> perAxis(const OpContext& context, const Tensor& t, const char* name, int64_t axisSize) {
    std::vector<float> values = floatsOf(t);
    // One value is accepted whatever the axis length; the caller then uses it for each position
    // instead of indexing.
    if (values.size() != 1 && static_cast<int64_t>(values.size()) != axisSize) {
        context.fail(std::string("'") + name + "' has " + num(static_cast<int64_t>(values.size())) + " values, expected 1 or " + num(axisSize));
    }
    return values;
}

std::vector<Tensor> affineDequantize(const OpContext& context) {
    const Tensor& data = context.input("quantized_data");
    const Tensor& scaleTensor = context.input("scale");
    if (data.storage() != Storage::i32) context.fail("'quantized_data' must hold integers");
    const Shape& shape = data.shape();
    const int64_t rank = data.rank();
    // A scalar has no axis, so the 'axis' parameter is not read and the value counts as one
    // channel.
    const int64_t axis = rank == 0 ? 0 : normalizeAxis(context, context.intParam("axis", 0), rank);
    const int64_t axisSize = rank == 0 ? 1 : shape[axis];
    const std::vector<float> scale = perAxis(context, scaleTensor, "scale", axisSize);
    const std::vector<float> zero =
        context.has("zero_point") ? perAxis(context, context.input("zero_point"), "zero_point", axisSize) : std::vector<float>{0.0f};

    int64_t inner = 1;
    // Number of elements between neighbouring positions along the axis.
    for (int64_t d = axis + 1; d < rank; ++d) inner *= shape[d];
    const int32_t* q = data.i32();
    std::vector<float> out(static_cast<size_t>(data.count()));
    for (int64_t i = 0; i < data.count(); ++i) {
        // Recovers the axis position from the flat index. For shape [2, 3, 4] and axis 1, inner is
        // 4, and i = 17 gives 17 / 4 = 4, then 4 % 3 = 1. With an empty dim the loop does not run,
        // so nothing is divided by zero.
        const int64_t c = rank == 0 ? 0 : (i / inner) % axisSize;
        const float s = scale.size() == 1 ? scale[0] : scale[c];
        const float z = zero.size() == 1 ? zero[0] : zero[c];
        // The zero point is removed before scaling: q = 130, z = 128 and s = 0.5 give 1.
        out[i] = s * (static_cast<float>(q[i]) - z);
    }
    return {finishFloats(context, shape, std::move(out), scaleTensor.dtype())};
}

std::vector<Tensor> constexprCast(const OpContext& context) {
    const Tensor& source = context.input("source_val");
    const std::string target = context.stringParam("output_dtype", std::string("fp32"));
    const auto type = dtypeFromName(target);
    if (!type || !isFloat(*type)) context.fail("unsupported output_dtype \"" + target + "\"");
    // 'output_dtype' is just the fallback here; a declared output type takes precedence in
    // finishFloats.
    return {finishFloats(context, source.shape(), floatsOf(source), *type)};
}

// Maps a palette size to its index width, for example 16 entries to 4 bits. Widths 5 and 7 are not
// accepted, so 32 or 128 entries fail.
int paletteBits(const OpContext& context, int64_t entries) {
    for (int bits : {1, 2, 3, 4, 6, 8}) {
        if (entries == (int64_t{1} << bits)) return bits;
    }
    context.fail("a palette of " + num(entries) + " entries is not 2, 4, 8, 16, 64 or 256");
}

// Palettised weights, packed indices form: `indices` are bytes holding `bits`-wide indices
// least significant bit first, `lut` the palette, `shape` the output shape.
std::vector<Tensor> lutPacked(const OpContext& context) {
    const Tensor& indices = context.input("indices");
    const Tensor& lut = context.input("lut");
    const Shape shape = shapeParam(context, "shape");
    const int bits = paletteBits(context, lut.count());
    const int64_t count = elementCount(shape);
    const std::vector<int64_t> bytes = intsOf(indices);
    // Compares in bits so that a partly used last byte is fine: 10 indices of 3 bits need 30 bits
    // and fit in 4 bytes.
    if (count * bits > static_cast<int64_t>(bytes.size()) * 8) {
        context.fail(num(static_cast<int64_t>(bytes.size())) + " index bytes cannot hold " + num(count) + " indices of " + num(bits) + " bits");
    }
    for (int64_t b : bytes) {
        // A value outside one byte would spill into the bits of its neighbour when the window is
        // built below.
        if (b < 0 || b > 255) context.fail("'indices' must hold bytes");
    }
    const std::vector<float> palette = floatsOf(lut);
    std::vector<float> out(static_cast<size_t>(count));
    // Keeps the lowest `bits` bits, 15 for 4-bit indices. The masked index is below the palette
    // size, so the lookup needs no range check.
    const uint32_t mask = (1u << bits) - 1u;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t bit = i * bits;
        const int64_t byte = bit / 8;
        uint32_t window = static_cast<uint32_t>(bytes[byte]);
        // An index of 3 or 6 bits can cross a byte boundary, so two bytes are joined. For 6 bits
        // and i = 1, the index starts at bit 6 and takes two bits from byte 0 and four from byte
        // 1. The last byte has no successor, and the size check above ensures none is needed.
        if (byte + 1 < static_cast<int64_t>(bytes.size())) window |= static_cast<uint32_t>(bytes[byte + 1]) << 8;
        out[i] = palette[(window >> (bit % 8)) & mask];
    }
    return {finishFloats(context, shape, std::move(out), lut.dtype())};
}

// Palettised weights, typed indices form: per-group palettes lut[*G, 2^n, V] with V-element
// vectors laid along `vector_axis`.
std::vector<Tensor> lutGrouped(const OpContext& context) {
    const Tensor& indices = context.input("indices");
    const Tensor& lut = context.input("lut");
    if (indices.storage() != Storage::i32) context.fail("'indices' must hold integers");
    const int64_t rank = indices.rank();
    // One palette dim per index dim, followed by the entry count and the vector length.
    if (lut.rank() != rank + 2) context.fail("'lut' must have rank " + num(rank + 2) + ", got " + num(lut.rank()));
    const Shape& ishape = indices.shape();
    const Shape& lshape = lut.shape();
    const int64_t entries = lshape[rank];
    const int64_t vectorSize = lshape[rank + 1];
    // Called for its check alone; the width is not needed because the indices are already separate
    // integers.
    paletteBits(context, entries);
    std::vector<int64_t> blockSize(rank);
    for (int64_t d = 0; d < rank; ++d) {
        if (lshape[d] <= 0 || ishape[d] % lshape[d] != 0) {
            context.fail("dimension " + num(d) + " of 'indices' (" + num(ishape[d]) + ") is not a multiple of the palette groups (" + num(lshape[d]) + ")");
        }
        // Number of consecutive indices sharing a palette along this dim: 8 indices and 2 groups
        // give blocks of 4.
        blockSize[d] = ishape[d] / lshape[d];
    }
    int64_t vectorAxis = 0;
    if (vectorSize > 1) {
        if (!context.has("vector_axis")) context.fail("'vector_axis' is needed for palettes of vectors");
        vectorAxis = normalizeAxis(context, context.intParam("vector_axis"), rank);
    }
    Shape outShape = ishape;
    // Each index expands to vectorSize output elements, which lengthens this one dim.
    if (vectorSize > 1) outShape[vectorAxis] *= vectorSize;

    const int32_t* idx = indices.i32();
    const std::vector<float> palette = floatsOf(lut);
    std::vector<float> out(static_cast<size_t>(elementCount(outShape)));
    std::vector<int64_t> outStrides(rank, 1);
    // Row-major strides of the output, not of the indices, since the vector axis may be longer
    // there.
    for (int64_t d = rank - 2; d >= 0; --d) outStrides[d] = outStrides[d + 1] * outShape[d + 1];
    std::vector<int64_t> pos(rank, 0);
    for (int64_t i = 0; i < indices.count(); ++i) {
        int64_t group = 0;
        // Combines the block numbers into one row-major group number. With groups [2, 3], block
        // (1, 2) gives 1 * 3 + 2 = 5.
        for (int64_t d = 0; d < rank; ++d) group = group * lshape[d] + pos[d] / blockSize[d];
        const int64_t entry = idx[i];
        // These indices are not masked to a bit width, so each is checked before it addresses the
        // palette.
        if (entry < 0 || entry >= entries) context.fail("index " + num(entry) + " is outside the palette of " + num(entries));
        // With 16 entries of 2 elements, entry 3 of group 1 starts at (16 + 3) * 2 = 38.
        const float* vec = palette.data() + (group * entries + entry) * vectorSize;
        int64_t base = 0;
        // Along the vector axis an index position covers vectorSize outputs, so position 3 with
        // vectors of 2 starts at 6.
        for (int64_t d = 0; d < rank; ++d) base += (d == vectorAxis && vectorSize > 1 ? pos[d] * vectorSize : pos[d]) * outStrides[d];
        for (int64_t v = 0; v < vectorSize; ++v) out[base + v * outStrides[vectorAxis]] = vec[v];
        // Advances the position like an odometer, last dim fastest, in step with the flat index i.
        for (int64_t d = rank - 1; d >= 0; --d) {
            if (++pos[d] < ishape[d]) break;
            pos[d] = 0;
        }
    }
    return {finishFloats(context, outShape, std::move(out), lut.dtype())};
}

std::vector<Tensor> lutToDense(const OpContext& context) {
    // The presence of 'shape' decides the form: packed indices have lost their shape and need it
    // supplied, while typed indices carry their own.
    return context.has("shape") ? lutPacked(context) : lutGrouped(context);
}

std::vector<Tensor> blockwiseShiftScale(const OpContext& context) {
    const Tensor& data = context.input("data");
    const Tensor& scaleTensor = context.input("scale");
    const int64_t rank = data.rank();
    if (scaleTensor.rank() != rank) context.fail("'scale' must have the rank of 'data' (" + num(rank) + ")");
    const Tensor* offsetTensor = context.optional("offset");
    if (offsetTensor && offsetTensor->shape() != scaleTensor.shape()) context.fail("'offset' must have the shape of 'scale'");
    const Shape& shape = data.shape();
    const Shape& sshape = scaleTensor.shape();
    std::vector<int64_t> blockSize(rank);
    for (int64_t d = 0; d < rank; ++d) {
        // A scale dim of 1 shares one scale along the whole dim, and a scale dim equal to the data
        // dim gives each position its own. Anything between must divide evenly.
        if (sshape[d] <= 0 || shape[d] % sshape[d] != 0) {
            context.fail("dimension " + num(d) + " of 'data' (" + num(shape[d]) + ") is not a multiple of that of 'scale' (" + num(sshape[d]) + ")");
        }
        blockSize[d] = shape[d] / sshape[d];
    }
    const std::vector<float> values = floatsOf(data);
    const std::vector<float> scale = floatsOf(scaleTensor);
    // An empty vector stands for no offset. A given offset cannot be empty, because it has the
    // shape of 'scale', whose dims were checked to be positive.
    const std::vector<float> offset = offsetTensor ? floatsOf(*offsetTensor) : std::vector<float>();
    std::vector<float> out(values.size());
    std::vector<int64_t> pos(rank, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        int64_t block = 0;
        for (int64_t d = 0; d < rank; ++d) block = block * sshape[d] + pos[d] / blockSize[d];
        // The offset comes off before scaling: value 7, offset 3 and scale 0.25 give 1.
        out[i] = scale[block] * (values[i] - (offset.empty() ? 0.0f : offset[block]));
        for (int64_t d = rank - 1; d >= 0; --d) {
            if (++pos[d] < shape[d]) break;
            pos[d] = 0;
        }
    }
    return {finishFloats(context, shape, std::move(out), scaleTensor.dtype())};
}

std::vector<Tensor> sparseToDense(const OpContext& context) {
    const Tensor& nonzero = context.input("nonzero_data");
    const Tensor& maskTensor = context.input("mask");
    Shape shape;
    std::vector<bool> mask;
    if (context.has("shape")) {
        // Packed form: one bit per output element, least significant bit first.
        shape = shapeParam(context, "shape");
        const std::vector<int64_t> bytes = intsOf(maskTensor);
        const int64_t count = elementCount(shape);
        if (static_cast<int64_t>(bytes.size()) * 8 < count) context.fail("'mask' is too short for shape");
        // Element 10 is bit 2 of byte 1.
        for (int64_t i = 0; i < count; ++i) mask.push_back((bytes[i / 8] >> (i % 8)) & 1);
    } else {
        shape = maskTensor.shape();
        // Without 'shape' the mask has one entry per output element, and its own shape becomes the
        // output shape.
        for (int64_t v : intsOf(maskTensor)) mask.push_back(v != 0);
    }
    const std::vector<float> values = floatsOf(nonzero);
    // Starts at zero, so positions the mask leaves out need no write.
    std::vector<float> out(mask.size(), 0.0f);
    size_t next = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        if (next >= values.size()) context.fail("'mask' selects more elements than 'nonzero_data' holds (" + num(static_cast<int64_t>(values.size())) + ")");
        // Stored values are used up in mask order: mask 1, 0, 1, 1 with values 5, 6, 7 gives 5, 0,
        // 6, 7.
        out[i] = values[next++];
    }
    // Leftover values mean that mask and data do not belong together, so they fail just like
    // missing ones.
    if (next != values.size()) context.fail("'nonzero_data' holds " + num(static_cast<int64_t>(values.size())) + " values, the mask selects " + num(static_cast<int64_t>(next)));
    return {finishFloats(context, shape, std::move(out), nonzero.dtype())};
}

}  // namespace

// Registration names are the op names looked up in a program; each kernel takes its inputs from
// the context by name.
void registerCompressionOps(OpRegistry& registry) {
    registry.add("constexpr_affine_dequantize", affineDequantize);
    registry.add("constexpr_cast", constexprCast);
    registry.add("constexpr_lut_to_dense", lutToDense);
    registry.add("constexpr_blockwise_shift_scale", blockwiseShiftScale);
    registry.add("constexpr_sparse_to_dense", sparseToDense);
}

}  // namespace coreml::mil
