/*
 * Builds tensors, guards access to their elements and converts between number formats. One table
 * maps each dtype to its name, storage class and bit width, and the factories, accessors and list
 * helpers branch on the storage class rather than on the dtype. Numeric factories check the shape,
 * compute the count and then obtain or adopt a buffer, while strings live in a separate shared
 * object. Copies, reshapes and retags share the buffer, so a write through a mutable accessor
 * shows in all of them; deepCopy gives numeric data its own.
 */
#include "platform/coreml/mil/Tensor.h"

#include "platform/coreml/mil/BufferCache.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace coreml::mil {

namespace {

struct DTypeInfo {
    DType type;
    const char* name;
    Storage storage;
    int bits;
};

// Rows must stay in the order of the DType enumerators, since info() indexes by enum value without
// comparing the type field. The bits column is the declared width, not the run-time one: int4 says
// 4 but is held as int32.
constexpr std::array<DTypeInfo, 20> kDTypes{{
    {DType::fp16, "fp16", Storage::f32, 16},   {DType::fp32, "fp32", Storage::f32, 32},
    {DType::fp64, "fp64", Storage::f32, 64},   {DType::bf16, "bf16", Storage::f32, 16},
    {DType::int4, "int4", Storage::i32, 4},    {DType::int8, "int8", Storage::i32, 8},
    {DType::int16, "int16", Storage::i32, 16}, {DType::int32, "int32", Storage::i32, 32},
    {DType::int64, "int64", Storage::i32, 64}, {DType::uint1, "uint1", Storage::i32, 1},
    {DType::uint2, "uint2", Storage::i32, 2},  {DType::uint3, "uint3", Storage::i32, 3},
    {DType::uint4, "uint4", Storage::i32, 4},  {DType::uint6, "uint6", Storage::i32, 6},
    {DType::uint8, "uint8", Storage::i32, 8},  {DType::uint16, "uint16", Storage::i32, 16},
    {DType::uint32, "uint32", Storage::i32, 32}, {DType::uint64, "uint64", Storage::i32, 64},
    {DType::boolean, "bool", Storage::u8, 8},  {DType::string, "string", Storage::str, 0},
}};

const DTypeInfo& info(DType type) {
    return kDTypes[static_cast<size_t>(type)];
}

// Size of one element in memory, which can differ from bitWidth(): an fp16 element takes 4 bytes
// here. Strings give 0 because they have no element buffer.
size_t storageBytes(Storage storage) {
    switch (storage) {
        case Storage::f32: return sizeof(float);
        case Storage::i32: return sizeof(int32_t);
        case Storage::u8: return sizeof(uint8_t);
        case Storage::str: break;
    }
    return 0;
}

const char* storageName(Storage storage) {
    switch (storage) {
        case Storage::f32: return "float";
        case Storage::i32: return "integer";
        case Storage::u8: return "bool";
        case Storage::str: return "string";
    }
    return "?";
}

// A count of 0 still requests room for one element, so an empty tensor does not ask for a
// zero-byte buffer. The multiplication is checked because a count that fits in int64 may overflow
// once turned into bytes.
std::shared_ptr<void> allocate(Storage storage, int64_t count) {
    size_t bytes = 0;
    if (__builtin_mul_overflow(storageBytes(storage), static_cast<size_t>(std::max<int64_t>(count, 1)), &bytes)) {
        throw std::length_error("a tensor of " + std::to_string(count) + " elements does not fit in memory");
    }
    return BufferCache::current().allocate(bytes);
}

// Runs before the count is computed, because two negative dimensions would multiply to a plausible
// positive count: [-2, -3] would pass as 6 elements.
void checkShape(const Shape& shape) {
    for (int64_t d : shape) {
        if (d < 0) throw std::invalid_argument("negative dimension in shape " + shapeText(shape));
    }
}

}  // namespace

Storage storageOf(DType type) { return info(type).storage; }
const char* dtypeName(DType type) { return info(type).name; }
int bitWidth(DType type) { return info(type).bits; }

// Matches the exact, case-sensitive spelling in the table, so boolean is found as "bool"; an
// unknown name gives none rather than throwing.
std::optional<DType> dtypeFromName(std::string_view name) {
    for (const auto& entry : kDTypes) {
        if (name == entry.name) return entry.type;
    }
    return std::nullopt;
}

bool isFloat(DType type) { return storageOf(type) == Storage::f32; }
bool isInteger(DType type) { return storageOf(type) == Storage::i32; }

// Starts from 1, so a rank-0 shape counts as one element, and [1, 80, 3000] gives 240000. Signs
// are not checked here; the tensor factories call checkShape first.
std::optional<int64_t> checkedElementCount(const Shape& shape) {
    int64_t count = 1;
    for (int64_t d : shape) {
        if (__builtin_mul_overflow(count, d, &count)) return std::nullopt;
    }
    return count;
}

int64_t elementCount(const Shape& shape) {
    if (auto count = checkedElementCount(shape)) return *count;
    throw std::length_error("the element count of shape " + shapeText(shape) + " overflows");
}

std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

Tensor::Tensor() = default;

// The count is taken before the shape is moved into the tensor, as the moved-from argument can no
// longer be relied on. Elements hold arbitrary values until the caller writes them.
Tensor Tensor::uninitialized(DType type, Shape shape) {
    checkShape(shape);
    if (storageOf(type) == Storage::str) throw std::invalid_argument("a string tensor holds one string");
    Tensor t;
    t.dtype_ = type;
    t.count_ = elementCount(shape);
    t.shape_ = std::move(shape);
    t.data_ = allocate(storageOf(type), t.count_);
    return t;
}

// Takes shared ownership of the buffer without copying. Its size cannot be checked here, so a
// shape larger than the buffer would lead to reads past its end.
Tensor Tensor::overStorage(DType type, Shape shape, std::shared_ptr<void> storage) {
    checkShape(shape);
    if (storageOf(type) == Storage::str || !storage) throw std::invalid_argument("overStorage needs numeric storage");
    Tensor t;
    t.dtype_ = type;
    t.count_ = elementCount(shape);
    t.shape_ = std::move(shape);
    t.data_ = std::move(storage);
    return t;
}

Tensor Tensor::zeros(DType type, Shape shape) {
    Tensor t = uninitialized(type, std::move(shape));
    // All-zero bytes represent 0.0f, integer 0 and false alike, so one memset serves each numeric
    // storage class.
    std::memset(t.data_.get(), 0, storageBytes(t.storage()) * static_cast<size_t>(t.count_));
    return t;
}

namespace {
// Shared tail of the typed factories: the number of values must equal the shape's element count,
// so shape [2, 3] needs exactly 6. The accessor passed in also checks that the dtype's storage
// matches T.
template <typename T>
Tensor filled(DType type, Shape shape, const std::vector<T>& values, T* (Tensor::*mutableData)()) {
    if (static_cast<int64_t>(values.size()) != elementCount(shape)) {
        throw std::invalid_argument(std::to_string(values.size()) + " values for shape " + shapeText(shape));
    }
    Tensor t = Tensor::uninitialized(type, std::move(shape));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy((t.*mutableData)(), values.data(), values.size() * sizeof(T));
    return t;
}
}  // namespace

Tensor Tensor::fromFloats(Shape shape, std::vector<float> values, DType declared) {
    if (storageOf(declared) != Storage::f32) throw std::invalid_argument("fromFloats needs a float dtype");
    return filled<float>(declared, std::move(shape), values, &Tensor::mutableF32);
}

Tensor Tensor::fromInts(Shape shape, std::vector<int32_t> values, DType declared) {
    if (storageOf(declared) != Storage::i32) throw std::invalid_argument("fromInts needs an integer dtype");
    return filled<int32_t>(declared, std::move(shape), values, &Tensor::mutableI32);
}

Tensor Tensor::fromBools(Shape shape, std::vector<uint8_t> values) {
    // Stores exactly 0 or 1, so {0, 7} becomes {0, 1} and later integer or float reads of a bool
    // see no other value.
    for (auto& v : values) v = v ? 1 : 0;
    return filled<uint8_t>(DType::boolean, std::move(shape), values, &Tensor::mutableU8);
}

Tensor Tensor::fromString(std::string text) {
    Tensor t;
    t.dtype_ = DType::string;
    t.shape_ = {};
    t.count_ = 1;
    t.text_ = std::make_shared<const std::string>(std::move(text));
    return t;
}

// Compares storage classes, not dtypes: i32() works on an int8 or uint16 tensor alike, but throws
// on a bool one. The pointer accessors return null for a default-constructed tensor, which has the
// f32 class but no buffer.
void Tensor::requireStorage(Storage wanted, const char* accessor) const {
    if (storage() != wanted) {
        throw std::logic_error(std::string(accessor) + " on a " + dtypeName(dtype_) + " tensor (" +
                               storageName(storage()) + " storage)");
    }
}

const float* Tensor::f32() const { requireStorage(Storage::f32, "f32()"); return static_cast<const float*>(data_.get()); }
float* Tensor::mutableF32() { requireStorage(Storage::f32, "mutableF32()"); return static_cast<float*>(data_.get()); }
const int32_t* Tensor::i32() const { requireStorage(Storage::i32, "i32()"); return static_cast<const int32_t*>(data_.get()); }
int32_t* Tensor::mutableI32() { requireStorage(Storage::i32, "mutableI32()"); return static_cast<int32_t*>(data_.get()); }
const uint8_t* Tensor::u8() const { requireStorage(Storage::u8, "u8()"); return static_cast<const uint8_t*>(data_.get()); }
uint8_t* Tensor::mutableU8() { requireStorage(Storage::u8, "mutableU8()"); return static_cast<uint8_t*>(data_.get()); }

// The dereference relies on text_ being set whenever the dtype is string. That holds because
// fromString is the one factory that accepts strings, and withDType cannot cross storage classes.
const std::string& Tensor::str() const {
    requireStorage(Storage::str, "str()");
    return *text_;
}

// Only the shape changes; elements keep their row-major order, so [2, 3] to [3, 2] regroups them
// and does not transpose. A dimension of -1 is rejected, not inferred.
Tensor Tensor::reshaped(Shape shape) const {
    checkShape(shape);
    if (elementCount(shape) != count_) {
        throw std::invalid_argument("cannot reshape " + shapeText(shape_) + " to " + shapeText(shape));
    }
    Tensor t = *this;
    t.shape_ = std::move(shape);
    return t;
}

// Changes the tag and leaves the values alone: an fp32 tensor retagged fp16 keeps its full float32
// precision unless the caller rounds it.
Tensor Tensor::withDType(DType type) const {
    if (storageOf(type) != storage()) {
        throw std::invalid_argument(std::string("cannot retag ") + dtypeName(dtype_) + " as " + dtypeName(type));
    }
    Tensor t = *this;
    t.dtype_ = type;
    return t;
}

Tensor Tensor::deepCopy() const {
    // A string can be shared because its text is const, and a placeholder without a buffer has
    // nothing to copy.
    if (storage() == Storage::str || !data_) return *this;
    Tensor t = uninitialized(dtype_, shape_);
    std::memcpy(t.data_.get(), data_.get(), storageBytes(storage()) * static_cast<size_t>(count_));
    return t;
}

namespace {
// Counts elements and ignores rank, so shapes [], [1] and [1, 1] all pass, while an empty tensor
// throws.
void requireOneElement(const Tensor& t, const char* what) {
    if (t.count() != 1) {
        throw std::invalid_argument(std::string("expected a scalar ") + what + ", got shape " + shapeText(t.shape()));
    }
}
}  // namespace

double Tensor::scalarDouble() const {
    requireOneElement(*this, "number");
    switch (storage()) {
        case Storage::f32: return f32()[0];
        case Storage::i32: return i32()[0];
        case Storage::u8: return u8()[0];
        case Storage::str: break;
    }
    throw std::invalid_argument("expected a number, got a string");
}

// Accepts a float only when it has no fractional part: 3.0 gives 3, 2.5 throws. NaN throws too, as
// it is unequal to itself.
int64_t Tensor::scalarInt() const {
    requireOneElement(*this, "integer");
    switch (storage()) {
        case Storage::i32: return i32()[0];
        case Storage::u8: return u8()[0];
        case Storage::f32: {
            const float v = f32()[0];
            if (v != std::trunc(v)) throw std::invalid_argument("expected an integer, got a fraction");
            return static_cast<int64_t>(v);
        }
        case Storage::str: break;
    }
    throw std::invalid_argument("expected an integer, got a string");
}

// Any nonzero number is true, 0.5 included; strings and tensors without exactly one element throw
// from scalarDouble().
bool Tensor::scalarBool() const {
    return scalarDouble() != 0.0;
}

// Applies the whole-number rule of scalarInt() to each element. An empty numeric tensor gives an
// empty list, since the loop never touches the buffer.
std::vector<int64_t> Tensor::intList() const {
    std::vector<int64_t> list(static_cast<size_t>(count_));
    switch (storage()) {
        case Storage::i32: for (int64_t i = 0; i < count_; ++i) list[i] = i32()[i]; return list;
        case Storage::u8: for (int64_t i = 0; i < count_; ++i) list[i] = u8()[i]; return list;
        case Storage::f32:
            for (int64_t i = 0; i < count_; ++i) {
                const float v = f32()[i];
                if (v != std::trunc(v)) throw std::invalid_argument("expected integers, got a fraction");
                list[i] = static_cast<int64_t>(v);
            }
            return list;
        case Storage::str: break;
    }
    throw std::invalid_argument("expected integers, got a string");
}

// Integers beyond 2^24 may be rounded on the way to float: 16777217 becomes 16777216.
std::vector<float> Tensor::floatList() const {
    std::vector<float> list(static_cast<size_t>(count_));
    switch (storage()) {
        case Storage::f32: for (int64_t i = 0; i < count_; ++i) list[i] = f32()[i]; return list;
        case Storage::i32: for (int64_t i = 0; i < count_; ++i) list[i] = static_cast<float>(i32()[i]); return list;
        case Storage::u8: for (int64_t i = 0; i < count_; ++i) list[i] = u8()[i]; return list;
        case Storage::str: break;
    }
    throw std::invalid_argument("expected numbers, got a string");
}

// The trip through the half type drops the extra precision: 2049 lies midway between the
// representable 2048 and 2050 and becomes 2048.
float roundToFp16(float value) {
    return static_cast<float>(static_cast<_Float16>(value));
}

float roundToBf16(float value) {
    // Rounding the bits of a NaN could carry into the sign: 0x7FFFFFFF would come out as negative
    // zero.
    if (std::isnan(value)) return value;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Adds just under half a unit of the upper 16 bits, plus one when their lowest bit is odd, so
    // ties go to even. The tie 0x3F808000 drops to 0x3F800000, while 0x3F818000 rises to
    // 0x3F820000. A carry out of the largest finite values yields infinity.
    bits += 0x7FFFu + ((bits >> 16) & 1u);
    bits &= 0xFFFF0000u;
    float rounded;
    std::memcpy(&rounded, &bits, sizeof rounded);
    return rounded;
}

float fp16BitsToFloat(uint16_t bits) {
    // Without F16C the compiler widens halves through a library call; a table of all
    // 65536 values makes widening large float16 weights at load a plain lookup.
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        // The counter is wider than 16 bits because a uint16_t would wrap to 0 before reaching
        // 65536 and the loop would not end.
        for (uint32_t b = 0; b < 65536; ++b) {
            const uint16_t h = static_cast<uint16_t>(b);
            _Float16 half;
            std::memcpy(&half, &h, sizeof half);
            t[b] = static_cast<float>(half);
        }
        return t;
    }();
    return table[bits];
}

// Rounds as roundToFp16() does but returns the raw half bits, so 1.0f gives 0x3C00; memcpy reads
// them without breaking aliasing rules.
uint16_t floatToFp16Bits(float value) {
    const _Float16 half = static_cast<_Float16>(value);
    uint16_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

}  // namespace coreml::mil
