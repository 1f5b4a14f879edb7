// Helpers shared by the op kernels: axis and index checks, NumPy broadcasting,
// storage-independent element copies and float views of numeric tensors.
#pragma once

#include "platform/coreml/mil/OpKernel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace coreml::mil {

// Largest tensor a kernel will create; shapes computed at run time beyond it
// are refused instead of exhausting memory.
inline constexpr int64_t kMaxElementCount = int64_t{1} << 31;

// Numbers in error texts, independent of the locale.
std::string numberText(int64_t);
std::string numberText(double);
inline std::string numberText(int value) { return numberText(int64_t{value}); }
inline std::string numberText(size_t value) { return numberText(static_cast<int64_t>(value)); }
// A parameter's name as messages show it: 'pad'.
inline std::string quotedName(std::string_view param) {
    std::string text;
    text.reserve(param.size() + 2);
    return text.append("'").append(param).append("'");
}

// `axis` in [-rank, rank) as an index in [0, rank); anything else fails the op.
int64_t normalizedAxis(const OpContext&, int64_t axis, int64_t rank);
// Each axis normalised as above; a repeated axis fails the op.
std::vector<int64_t> normalizedAxes(const OpContext&, const std::vector<int64_t>& axes, int64_t rank);
// An index into a dimension of `size`: [-size, 0) wraps, anything else outside [0, size) fails.
int64_t checkedIndex(const OpContext&, int64_t index, int64_t size);
// Element count of a shape computed at run time; negative or oversized dimensions fail.
int64_t checkedElementCount(const OpContext&, const Shape&);

// NumPy broadcast of two shapes; incompatible shapes fail the op.
Shape broadcastShapes(const OpContext&, const Shape&, const Shape&);
std::vector<int64_t> rowMajorStrides(const Shape&);
// Strides of `shape` read as if broadcast to `target` (0 along stretched or missing dims).
std::vector<int64_t> broadcastStrides(const Shape& shape, const Shape& target);

// A shape seen as [outer, axis, inner] around one axis.
struct AxisSplit {
    int64_t outer = 1;
    int64_t axisSize = 1;
    int64_t inner = 1;
};
AxisSplit splitAroundAxis(const Shape&, int64_t axis);

// Calls visit(outIndex, offsets) for every element of `out` in row-major
// order, with the matching element offset of each operand (strides from broadcastStrides).
template <size_t N, class Visit>
void forEachBroadcast(const Shape& out, const std::array<std::vector<int64_t>, N>& strides, Visit&& visit) {
    const int64_t total = elementCount(out);
    if (total == 0) return;
    std::array<int64_t, N> base{};
    if (out.empty()) {
        visit(int64_t{0}, base);
        return;
    }
    const size_t rank = out.size();
    const int64_t innerSize = out[rank - 1];
    std::array<int64_t, N> innerStride{};
    for (size_t k = 0; k < N; ++k) innerStride[k] = strides[k][rank - 1];
    std::vector<int64_t> counter(rank, 0);
    for (int64_t flat = 0; flat < total; flat += innerSize) {
        std::array<int64_t, N> offsets = base;
        for (int64_t i = 0; i < innerSize; ++i) {
            visit(flat + i, offsets);
            for (size_t k = 0; k < N; ++k) offsets[k] += innerStride[k];
        }
        for (int64_t d = static_cast<int64_t>(rank) - 2; d >= 0; --d) {
            ++counter[d];
            for (size_t k = 0; k < N; ++k) base[k] += strides[k][d];
            if (counter[d] < out[d]) break;
            for (size_t k = 0; k < N; ++k) base[k] -= strides[k][d] * out[d];
            counter[d] = 0;
        }
    }
}

// Float values of a numeric tensor without copying float storage.
class FloatData {
public:
    explicit FloatData(const Tensor&);
    FloatData(const FloatData&) = delete;
    FloatData& operator=(const FloatData&) = delete;
    const float* data() const { return data_; }
    float operator[](int64_t i) const { return data_[i]; }

private:
    std::vector<float> converted_;  // only for non-float storage
    const float* data_ = nullptr;
};

std::vector<float> toFloats(const Tensor&);
std::vector<int32_t> toInts(const Tensor&);   // floats truncate toward zero
// The float dtype a result computed from `t` carries: t's own when it is a float type, else fp32.
DType floatTag(const Tensor&);

void requireNumeric(const OpContext&, const Tensor&, std::string_view param);
void requireNotString(const OpContext&, const Tensor&, std::string_view param);
void requireRankAtLeast(const OpContext&, const Tensor&, std::string_view param, int64_t minimum);
// A per-channel parameter of `count` values (one value broadcasts); wrong sizes fail.
std::vector<float> channelParam(const OpContext&, std::string_view param, int64_t count, float fallback);

// `value` converted to the storage (and dtype tag) of `like`; bools become value != 0.
Tensor inStorageOf(const Tensor& value, const Tensor& like);

// The dtype the program declares for output `index`, when it declares one.
std::optional<DType> declaredOutputType(const OpContext&, size_t index = 0);

// Storage-independent access for kernels that only move elements.
size_t elementBytes(const Tensor&);
const uint8_t* rawBytes(const Tensor&);
uint8_t* mutableRawBytes(Tensor&);

// Elements per piece for element-wise loops split over threads.
inline constexpr int64_t kElementwiseGrain = int64_t{1} << 14;

// A new float tensor of x's shape and float tag holding fn(x) for an array
// function fn(in, out, count), run over slices on the calling prediction's threads.
Tensor mappedFloats(const Tensor& x, void (*fn)(const float*, float*, int64_t));

// Softmax (or log-softmax) of `count` values `stride` apart, subtracting the maximum.
// A row that is entirely -inf has no probability mass and gives zeros (log: -inf)
// instead of NaN; +inf entries share the mass equally.
void softmaxRow(const float* in, float* out, int64_t count, int64_t stride, bool logarithm);

// A new tensor of `outShape` whose element at index i is x's element at
// offset + sum(i[d] * strides[d]) (strides may be zero or negative); the caller
// guarantees every such offset lies inside x.
Tensor stridedView(const Tensor& x, const Shape& outShape, int64_t offset, const std::vector<int64_t>& strides);

// values[perm[i]] for each i: a shape or strides with their axes in the
// order `perm` names them; perm must be valid.
std::vector<int64_t> permuted(const std::vector<int64_t>& values, const std::vector<int64_t>& perm);

// x with its dimensions permuted (output dim i = input dim perm[i]); perm must be valid.
Tensor transposedTensor(const Tensor&, const std::vector<int64_t>& perm);

}  // namespace coreml::mil
