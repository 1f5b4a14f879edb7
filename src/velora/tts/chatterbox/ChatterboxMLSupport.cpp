/*
 * Copies values out of Core ML arrays into plain floats, and from a prefill model's caches into a
 * decode model's state. Both paths go through RunLayout, which turns a row-major element index
 * into a storage offset and the length of the contiguous run there, so padding between rows is
 * stepped over and copying goes in blocks. RunLayout checks nothing itself: requireReadable and
 * requireWritable have to confirm a contiguous innermost dimension first. The other functions wrap
 * model inputs, fetch outputs and let the engines share one pool of noise buffers.
 */
#include "velora/tts/chatterbox/ChatterboxMLSupport.h"

#include "platform/dsp/HalfPrecision.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velora::ChatterboxMLSupport {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (k > 0) text += ", ";
        text += std::to_string(values[k]);
    }
    return text + "]";
}

// An array without dimensions counts as not contiguous, which also keeps RunLayout from taking the
// last entry of an empty shape.
bool innermostContiguous(const MLMultiArray& array) {
    return !array.strides().empty() && array.strides().back() == 1;
}

// The reading rules of floatBuffer: stride first, then type.
void requireReadable(const MLMultiArray& array) {
    if (!innermostContiguous(array)) {
        throw ChatterboxError::processingFailed("innermost stride " + bracketed(array.strides()) + " unsupported");
    }
    const auto type = array.dataType();
    if (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32) {
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(coreml::dataTypeCode(type)));
    }
}

// Walks an array with a contiguous innermost dimension in row-major order, in
// the longest runs its storage holds back to back: trailing dimensions whose
// strides continue the run (or whose size is 1) join the innermost one.
class RunLayout {
public:
    explicit RunLayout(const MLMultiArray& array) : shape_(array.shape()), strides_(array.strides()) {
        outerRank_ = shape_.size() - 1;
        run_ = shape_.back();
        // Shape [2, 3, 4] with strides [16, 4, 1] starts with a run of 4. The middle stride equals
        // 4, so the run grows to 12; the outer stride is 16, not 12, so the walk stops with one
        // outer dimension left.
        while (outerRank_ > 0) {
            const std::size_t k = outerRank_ - 1;
            // The index in a dimension of size 1 is always 0, so its stride never moves the offset
            // and may have any value.
            if (shape_[k] != 1) {
                if (strides_[k] != run_) break;
                run_ *= shape_[k];
            }
            outerRank_ = k;
        }
    }

    // Storage offset of logical element `index` and how many elements from
    // there on lie back to back. `index` must be below the element count.
    std::pair<std::int64_t, std::int64_t> runAt(std::int64_t index) const {
        // In the [2, 3, 4] example, index 17 is row 1, element 5: offset 5 + 16 = 21, with 7
        // elements left in the run. An array with a zero dimension has a run of 0 and would divide
        // by zero here, so callers ask only while elements remain.
        std::int64_t row = index / run_;
        const std::int64_t within = index % run_;
        std::int64_t offset = within;
        // Peels off the innermost outer dimension first, as row-major order varies it fastest. The
        // decrement inside the test lets the unsigned k reach 0 without wrapping.
        for (std::size_t k = outerRank_; k-- > 0;) {
            offset += strides_[k] * (row % shape_[k]);
            row /= shape_[k];
        }
        return {offset, run_ - within};
    }

private:
    // References, not copies: the array has to outlive its layout.
    const std::vector<std::int64_t>& shape_;
    const std::vector<std::int64_t>& strides_;
    std::size_t outerRank_ = 0;
    std::int64_t run_ = 1;
};

// Half floats are handled as raw 16-bit patterns. The offset counts elements, not bytes.
const std::uint16_t* halves(const MLMultiArray& array, std::int64_t offset) {
    return static_cast<const std::uint16_t*>(array.dataPointer()) + offset;
}

const float* singles(const MLMultiArray& array, std::int64_t offset) {
    return static_cast<const float*>(array.dataPointer()) + offset;
}

// Copies `count` logical elements of `source` from `sourceStart` on into the
// first `count` logical elements of the float16 `destination`.
void copyAsHalves(const MLMultiArray& source, std::int64_t sourceStart, MLMultiArray& destination,
                  std::int64_t count) {
    const RunLayout from(source);
    const RunLayout to(destination);
    auto* target = static_cast<std::uint16_t*>(destination.dataPointer());
    for (std::int64_t done = 0; done < count;) {
        const auto [sourceOffset, sourceRun] = from.runAt(sourceStart + done);
        const auto [targetOffset, targetRun] = to.runAt(done);
        // The two arrays may break their runs at different places, so a block ends at whichever
        // break comes first. Source runs of 12 against target runs of 8 are copied as 8, 4, 4, 8.
        const std::int64_t n = std::min({count - done, sourceRun, targetRun});
        const auto length = static_cast<std::size_t>(n);
        // Halves are moved bit for bit; only float32 sources go through a conversion and its
        // rounding.
        if (source.dataType() == MLMultiArrayDataType::float16) {
            std::memcpy(target + targetOffset, halves(source, sourceOffset), length * sizeof(std::uint16_t));
        } else {
            platform::dsp::convertFloat32ToFloat16(std::span(singles(source, sourceOffset), length),
                                                   std::span(target + targetOffset, length));
        }
        done += n;
    }
}

// A larger output is accepted; the surplus is not read.
void requireValues(const MLMultiArray& output, const char* name, std::int64_t needed) {
    if (output.count() < needed) {
        throw ChatterboxError::processingFailed(std::string(name) + " holds " + std::to_string(output.count()) +
                                                " values, " + std::to_string(needed) + " needed");
    }
}

void requireWritable(const MLMultiArray& buffer, const std::string& name, std::int64_t layerElements) {
    const std::string label = "state buffer '" + name + "'";
    if (buffer.dataType() != MLMultiArrayDataType::float16) {
        throw ChatterboxError::processingFailed(label + " is " + std::string(coreml::dataTypeName(buffer.dataType())) +
                                                ", expected Float16");
    }
    if (buffer.count() < layerElements) {
        throw ChatterboxError::processingFailed(label + " holds " + std::to_string(buffer.count()) + " values, " +
                                                std::to_string(layerElements) + " needed");
    }
    if (layerElements > 0 && !innermostContiguous(buffer)) {
        throw ChatterboxError::processingFailed(label + " innermost stride " + bracketed(buffer.strides()) +
                                                " unsupported");
    }
}

// One copy still to be done. The pointers own nothing and are used before seedState returns.
struct LayerWrite {
    MLMultiArray* buffer;
    const MLMultiArray* source;
    std::int64_t sourceStart;
};

}  // namespace

std::vector<float> floatBuffer(const MLMultiArray& array) {
    std::vector<float> values;
    floatBufferInto(array, values);
    return values;
}

void floatBufferInto(const MLMultiArray& array, std::vector<float>& values) {
    // Checked before the resize, so a refused array leaves the caller's values as they were.
    requireReadable(array);
    const std::int64_t count = array.count();
    // Resizing to a size the vector has already held allocates nothing, which is what makes reuse
    // in a loop worthwhile.
    values.resize(static_cast<std::size_t>(count));
    const RunLayout layout(array);
    for (std::int64_t done = 0; done < count;) {
        const auto [offset, run] = layout.runAt(done);
        const auto length = static_cast<std::size_t>(std::min(run, count - done));
        float* target = values.data() + done;
        if (array.dataType() == MLMultiArrayDataType::float16) {
            platform::dsp::convertFloat16ToFloat32(std::span(halves(array, offset), length), std::span(target, length));
        } else {
            std::memcpy(target, singles(array, offset), length * sizeof(float));
        }
        done += static_cast<std::int64_t>(length);
    }
}

// Works in two passes: the first checks the buffers and lists the copies, the second carries them
// out.
void seedState(coreml::MLState& state, const MLMultiArray& kvK, const MLMultiArray& kvV, std::int64_t layerCount,
               std::int64_t layerElements) {
    requireReadable(kvK);
    requireReadable(kvV);
    std::int64_t needed = 0;
    // Without the overflow test a huge product could wrap to a small number and pass the size
    // checks below. The sign tests come first because two negative factors would give a positive
    // product.
    if (layerCount < 0 || layerElements < 0 || __builtin_mul_overflow(layerCount, layerElements, &needed)) {
        throw ChatterboxError::processingFailed("invalid cache layout of " + std::to_string(layerCount) +
                                                " layers of " + std::to_string(layerElements) + " values");
    }
    requireValues(kvK, "kv_k", needed);
    requireValues(kvV, "kv_v", needed);

    const auto names = state.stateNames();
    // Held until the function returns, so it covers both the checks and the copying.
    const auto lock = state.lock();
    // Listed rather than copied at once: a bad buffer for layer 29 then throws before layer 0 has
    // been touched, and the state is never left half seeded.
    std::vector<LayerWrite> writes;
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        for (const auto& [prefix, source] : {std::pair{"kv_k_", &kvK}, std::pair{"kv_v_", &kvV}}) {
            const std::string name = prefix + std::to_string(layer);
            // Tested by name first because the next line dereferences what the lookup returns.
            if (names.count(name) == 0) throw ChatterboxError::processingFailed("state buffer '" + name + "' missing");
            MLMultiArray& buffer = *state.buffer(name);
            // Skipped ahead of requireWritable, so the type and size of a buffer without storage
            // are not judged.
            if (buffer.dataPointer() == nullptr) continue;
            requireWritable(buffer, name, layerElements);
            // With ChatterboxConstants::layerCacheElements, 2 × 16 × 1024 × 64 = 2,097,152 values,
            // layer 3 starts at element 6,291,456.
            writes.push_back({&buffer, source, layer * layerElements});
        }
    }
    for (const auto& write : writes) copyAsHalves(*write.source, write.sourceStart, *write.buffer, layerElements);
}

std::shared_ptr<coreml::MLMultiArray> int32Scalar(std::int64_t value) {
    auto array = coreml::MLMultiArray::make({1}, coreml::MLMultiArrayDataType::int32);
    array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

coreml::MLDictionaryFeatureProvider features(
    const std::map<std::string, std::shared_ptr<coreml::MLMultiArray>>& arrays) {
    std::map<std::string, coreml::MLFeatureValue> values;
    for (const auto& [name, array] : arrays) values.emplace(name, coreml::MLFeatureValue::make(array));
    return coreml::MLDictionaryFeatureProvider(std::move(values));
}

std::shared_ptr<coreml::MLMultiArray> outputArray(const std::shared_ptr<coreml::MLFeatureProvider>& outputs,
                                                  const std::string& name) {
    // Missing outputs and a missing name both come back as null, so the caller has to test the
    // result before passing it by reference to floatsAtLeast.
    if (!outputs) return nullptr;
    const auto value = outputs->featureValue(name);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

std::vector<float> floatsAtLeast(const coreml::MLMultiArray& array, std::string_view model, std::string_view name,
                                 std::int64_t needed) {
    // Layout and type errors are thrown from here, ahead of the length check. A longer output is
    // returned whole, not cut to the needed count.
    auto values = floatBuffer(array);
    if (static_cast<std::int64_t>(values.size()) < needed) {
        throw ChatterboxError::processingFailed(std::string(model) + " output '" + std::string(name) + "' holds " +
                                                std::to_string(values.size()) + " values, " +
                                                std::to_string(needed) + " needed");
    }
    return values;
}

std::shared_ptr<TtsBufferPool> sharedNoisePool() {
    // Room for two of the largest noise buffers. Never destroyed: engines may
    // still be let go while the process exits.
    static auto* const guard = new std::mutex;
    // A weak pointer, so this static does not keep the pool alive. Once the last holder lets go,
    // lock() returns null and the next call makes a new pool.
    static auto* const current = new std::weak_ptr<TtsBufferPool>;
    // Covers the look-up and the creation together; otherwise two engines starting at once could
    // each make a pool.
    std::lock_guard lock(*guard);
    auto pool = current->lock();
    if (!pool) {
        // 80 << 20 is 83,886,080 bytes, which leaves room to spare over two buffers of 35 MB.
        pool = std::make_shared<TtsBufferPool>(std::size_t{80} << 20);
        *current = pool;
    }
    return pool;
}

// The storage may still hold an earlier synthesis's values, so nothing may be read from the array
// before it is written.
std::shared_ptr<MLMultiArray> keptFloatArray(const std::shared_ptr<TtsBufferPool>& pool,
                                             const std::vector<std::int64_t>& shape) {
    return TtsBufferPool::makeArray(pool, shape, MLMultiArrayDataType::float32, TtsBufferPool::Fill::byCaller,
                                    {.alignment = 64});
}

}  // namespace velora::ChatterboxMLSupport
