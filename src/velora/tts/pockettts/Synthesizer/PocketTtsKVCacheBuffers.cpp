/*
 * Lends the same cache arrays to one chunk after another and, before each, rewrites just the rows
 * that can differ from the new starting contents. A restore sizes the arrays, copies the prefix
 * rows, zeroes up to touched_ and returns a state that shares the arrays. It then counts every
 * position as touched until chunkEnded lowers that bound from the counters or leftAloneFrom. Calls
 * therefore alternate: restore, predictions, chunkEnded. As the memory is shared, a later restore
 * overwrites what an earlier returned state still points to.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCacheBuffers.h"

#include "velora/tts/pockettts/PocketTtsConstants.h"

#include <algorithm>
#include <cstring>

namespace velora::PocketTtsSynthesizer {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

constexpr std::int64_t bufferCapacity = PocketTtsConstants::kvCacheMaxLen;
// 1024 values for each position in one half, so 4096 bytes a row as 32-bit floats.
constexpr std::int64_t bufferPositionValues = 16 * 64;

std::vector<std::int64_t> bufferShape(bool splitKV) {
    return splitKV ? std::vector<std::int64_t>{1, bufferCapacity, 16, 64}
                   : std::vector<std::int64_t>{2, 1, bufferCapacity, 16, 64};
}

ArrayRef bufferCounter(double value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    array->data<float>()[0] = static_cast<float>(value);
    return array;
}

// Gives the chunk counters of its own, so a write into them cannot move the prefix's.
ArrayRef bufferCopyOf(const MLMultiArray& source) {
    auto copy = MLMultiArray::make(source.shape(), source.dataType());
    coreml::copyElements(source, *copy);
    return copy;
}

// A dense [2, 1, P, h, d] (keys and values) or [1, P, h, d] (one of them) cache.
bool isCacheShape(const std::vector<std::int64_t>& shape) {
    return (shape.size() == 5 && shape[0] == 2 && shape[1] == 1) || (shape.size() == 4 && shape[0] == 1);
}

// Whether any of `bytes` bytes is not zero.
bool anyNonZero(const std::byte* bytes, std::size_t count) {
    // Tests eight bytes at a time, through memcpy so that alignment does not matter; a 4096-byte
    // row takes 512 tests and leaves no tail. Bits are compared, not numbers, so a negative zero
    // float counts as non-zero and is copied.
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= count; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        if (word != 0) return true;
    }
    for (; i < count; ++i) {
        if (bytes[i] != std::byte{0}) return true;
    }
    return false;
}

}  // namespace

void KVCacheBuffers::prepare(const std::vector<const MLMultiArray*>& likeArrays) {
    bool same = buffers_.size() == likeArrays.size();
    for (std::size_t i = 0; same && i < likeArrays.size(); ++i) {
        same = buffers_[i].array->shape() == likeArrays[i]->shape() &&
               buffers_[i].array->dataType() == likeArrays[i]->dataType();
    }
    // Matching buffers keep their old contents, and touched_ still tells how far those reach.
    if (same) return;
    buffers_.clear();
    for (const auto* like : likeArrays) {
        Buffer buffer;
        buffer.array = detail::zeroedArray(like->shape(), like->dataType());
        const auto& shape = like->shape();
        // An unrecognised shape leaves halves at 0, which makes restore copy that array element by
        // element. For [2, 1, 512, 16, 64], first is 2, giving 512 positions of 1024 values in two
        // halves.
        if (isCacheShape(shape)) {
            const std::size_t first = shape.size() - 3;
            buffer.halves = shape[0];
            buffer.positions = shape[first];
            buffer.row = shape[first + 1] * shape[first + 2];
            if (shape.size() == 4) buffer.halves = 1;
        }
        buffers_.push_back(std::move(buffer));
    }
    // The new arrays are all zero, so the next reset has nothing to clear beyond the prefix it
    // copies.
    touched_ = 0;
}

// With extent 125 and touched_ 300, each half gets rows 0 to 124 copied and 125 to 299 zeroed,
// while 300 to 511 are left unread and unwritten because they are zero already. With extent 200
// and touched_ 150 the copy covers all the old rows and nothing is zeroed.
void KVCacheBuffers::resetBuffer(const Buffer& buffer, std::int64_t extent, const std::byte* firstHalf,
                                 const std::byte* secondHalf) const {
    auto* base = static_cast<std::byte*>(buffer.array->dataPointer());
    const auto rowBytes = static_cast<std::size_t>(buffer.row) * buffer.array->elementSize();
    const auto halfBytes = static_cast<std::size_t>(buffer.positions) * rowBytes;
    const std::int64_t copied = std::min(extent, buffer.positions);
    const std::int64_t zeroed = std::min(touched_, buffer.positions);
    for (std::int64_t half = 0; half < buffer.halves; ++half) {
        auto* target = base + static_cast<std::size_t>(half) * halfBytes;
        const std::byte* source = half == 0 ? firstHalf : secondHalf;
        // With nothing to copy the sources may be null, so memcpy must not be reached. A one-half
        // buffer likewise never uses secondHalf.
        if (copied > 0) std::memcpy(target, source, static_cast<std::size_t>(copied) * rowBytes);
        if (zeroed > copied) {
            std::memset(target + static_cast<std::size_t>(copied) * rowBytes, 0,
                        static_cast<std::size_t>(zeroed - copied) * rowBytes);
        }
    }
}

std::int64_t KVCacheBuffers::prefixExtent(const KVCacheState& prefix) {
    // A prefix that says where its zeros start needs no look (its untouched
    // pages would each be faulted in only to be read).
    if (prefix.zeroFrom) return std::clamp(*prefix.zeroFrom, std::int64_t{0}, bufferCapacity);
    std::vector<ArrayRef> arrays = prefix.caches;
    if (prefix.vCaches) arrays.insert(arrays.end(), prefix.vCaches->begin(), prefix.vCaches->end());
    bool known = knownPrefix_.size() == arrays.size();
    // Matches by array identity, not contents, so a prefix's arrays must keep their values between
    // restores for the remembered extent to hold. Weak pointers keep no old prefix alive, and an
    // expired one cannot match a new array that reuses its address.
    for (std::size_t i = 0; known && i < arrays.size(); ++i) known = knownPrefix_[i].lock() == arrays[i];
    if (known) return knownPrefixExtent_;

    std::int64_t extent = 0;
    for (const auto& array : arrays) {
        if (!array->isDense() || !isCacheShape(array->shape())) {
            // The rows of such an array cannot be scanned by plain offsets, so the whole set
            // counts as full.
            extent = bufferCapacity;
            break;
        }
        const auto& shape = array->shape();
        const std::size_t first = shape.size() - 3;
        const std::int64_t halves = shape.size() == 5 ? 2 : 1;
        const std::int64_t positions = shape[first];
        const auto rowBytes = static_cast<std::size_t>(shape[first + 1] * shape[first + 2]) * array->elementSize();
        const auto* base = static_cast<const std::byte*>(array->dataPointer());
        for (std::int64_t half = 0; half < halves; ++half) {
            const auto* start = base + static_cast<std::size_t>(half * positions) * rowBytes;
            std::int64_t used = positions;
            // Scans back from the last row and stops at the largest extent found so far, since
            // lower rows cannot raise it. If the first half ends at 125, the next reads rows 511
            // down to 125 at most, and fewer when it meets a non-zero row.
            while (used > extent && !anyNonZero(start + static_cast<std::size_t>(used - 1) * rowBytes, rowBytes)) {
                --used;
            }
            extent = std::max(extent, used);
        }
    }
    knownPrefix_.assign(arrays.begin(), arrays.end());
    knownPrefixExtent_ = extent;
    return extent;
}

KVCacheState KVCacheBuffers::stateOverBuffers(std::size_t layers, std::vector<ArrayRef> positions,
                                              bool splitKV) const {
    KVCacheState state;
    for (std::size_t i = 0; i < layers; ++i) state.caches.push_back(buffers_[i].array);
    if (splitKV) {
        state.vCaches.emplace();
        for (std::size_t i = 0; i < layers; ++i) state.vCaches->push_back(buffers_[layers + i].array);
    }
    state.positions = std::move(positions);
    // Reads restoredExtent_, so each restore must set it before calling this.
    state.zeroFrom = restoredExtent_;
    return state;
}

KVCacheState KVCacheBuffers::restore(const KVCacheState& prefix) {
    std::vector<const MLMultiArray*> arrays;
    for (const auto& array : prefix.caches) arrays.push_back(array.get());
    if (prefix.vCaches) {
        for (const auto& array : *prefix.vCaches) arrays.push_back(array.get());
    }
    // A prefix that does not pair one values array with each keys array is copied as it is.
    if (prefix.vCaches && prefix.vCaches->size() != prefix.caches.size()) {
        // The buffers stay as the previous chunk left them, and touched_ goes on describing them;
        // chunkEnded must not lower it for a chunk that ran elsewhere.
        overBuffers_ = false;
        return cloneKVCacheState(prefix);
    }
    prepare(arrays);
    const std::int64_t extent = prefixExtent(prefix);
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const auto& buffer = buffers_[i];
        // Copying by rows needs contiguous memory in the buffer's layout. The element copy
        // overwrites the whole buffer, so no zeroing is needed here.
        if (buffer.halves == 0 || !arrays[i]->isDense()) {
            coreml::copyElements(*arrays[i], *buffer.array);
            continue;
        }
        const auto* source = static_cast<const std::byte*>(arrays[i]->dataPointer());
        const auto halfBytes = static_cast<std::size_t>(buffer.positions * buffer.row) * buffer.array->elementSize();
        resetBuffer(buffer, extent, source, source + halfBytes);
    }
    std::vector<ArrayRef> positions;
    for (const auto& position : prefix.positions) positions.push_back(bufferCopyOf(*position));
    restoredExtent_ = extent;
    // The chunk may now write anywhere. If it fails or is dropped before chunkEnded, the next
    // restore clears every row past its prefix.
    touched_ = bufferCapacity;
    overBuffers_ = true;
    return stateOverBuffers(prefix.caches.size(), std::move(positions), prefix.vCaches.has_value());
}

KVCacheState KVCacheBuffers::restore(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV) {
    // Checked before the buffers are touched, and before the pointer arithmetic below relies on
    // the layer count and sequence length.
    detail::checkVoiceSnapshot(snapshot, layers);
    // Only the shape and type of this array are used; one pointer, repeated, stands for all the
    // buffers.
    const auto like = MLMultiArray::make(bufferShape(splitKV), MLMultiArrayDataType::float32);
    prepare(std::vector<const MLMultiArray*>(static_cast<std::size_t>(splitKV ? 2 * layers : layers), like.get()));
    const std::int64_t extent = snapshot.cacheSeqLen;
    // A snapshot packs its values straight after extent rows of keys, whereas a buffer's second
    // half starts after 512 rows. With 125 positions the values begin at float 128000 in the
    // snapshot but at 524288 in the buffer, so the two halves are passed as separate sources.
    const auto halfFloats = static_cast<std::size_t>(extent * bufferPositionValues);
    std::vector<ArrayRef> positions;
    for (std::size_t i = 0; i < snapshot.layers.size(); ++i) {
        const auto* keys = reinterpret_cast<const std::byte*>(snapshot.layers[i].cache.data());
        const auto* values = reinterpret_cast<const std::byte*>(snapshot.layers[i].cache.data() + halfFloats);
        if (splitKV) {
            resetBuffer(buffers_[i], extent, keys, nullptr);
            resetBuffer(buffers_[snapshot.layers.size() + i], extent, values, nullptr);
        } else {
            resetBuffer(buffers_[i], extent, keys, values);
        }
        positions.push_back(bufferCounter(static_cast<double>(snapshot.layers[i].offset)));
    }
    restoredExtent_ = extent;
    touched_ = bufferCapacity;
    overBuffers_ = true;
    return stateOverBuffers(snapshot.layers.size(), std::move(positions), splitKV);
}

// Goes through the snapshot path so that old rows are cleared in the same way. A negative count is
// clamped for the resize only; the snapshot check still receives it unchanged.
KVCacheState KVCacheBuffers::restoreEmpty(std::int64_t layers, bool splitKV) {
    PocketTtsVoiceCacheSnapshot nothing;
    nothing.layers.resize(static_cast<std::size_t>(std::max<std::int64_t>(layers, 0)));
    return restore(nothing, layers, splitKV);
}

// One shared array is enough: a model still given that buffer may write into it up to the
// counters.
bool KVCacheBuffers::holdsBuffer(const KVCacheState& state) const {
    const auto isBuffer = [this](const ArrayRef& array) {
        return std::any_of(buffers_.begin(), buffers_.end(), [&](const Buffer& b) { return b.array == array; });
    };
    return std::any_of(state.caches.begin(), state.caches.end(), isBuffer) ||
           (state.vCaches && std::any_of(state.vCaches->begin(), state.vCaches->end(), isBuffer));
}

void KVCacheBuffers::chunkEnded(const KVCacheState& state) {
    // A chunk over a copy never touched the buffers.
    if (!overBuffers_) return;
    try {
        // Models that handed back arrays of their own left the buffers alone
        // from then on: rows they never wrote are neither cleared nor even
        // read, so their pages stay unmapped.
        const std::int64_t written = !holdsBuffer(state) && state.leftAloneFrom ? *state.leftAloneFrom
                                                                                 : kvCachePosition(state);
        // The restore itself wrote rows up to restoredExtent_, so the bound cannot fall below
        // that. A prefix of 125 and counters at 225 give 225; if the first prediction at 125
        // already returned other arrays, the bound stays 125 and the same prefix next time needs
        // no zeroing.
        touched_ = std::clamp(std::max(restoredExtent_, written), std::int64_t{0}, bufferCapacity);
    } catch (...) {
        // Counters that cannot be read leave every position counted as touched.
        touched_ = bufferCapacity;
    }
}

}  // namespace velora::PocketTtsSynthesizer
