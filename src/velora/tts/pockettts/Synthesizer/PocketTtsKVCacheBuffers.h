// Key-value cache memory kept from one chunk to the next. A full cache is
// 4 MiB a layer (96 MiB for 24 layers), and faulting in that much fresh
// memory for every chunk delays its first audio by hundreds of
// milliseconds. The buffers stay; each chunk starts from its prefix (a
// voice's cache, a voice snapshot, or nothing) with only the positions a
// chunk may have touched put back.
//
// Models either leave their input arrays alone (returning new ones) or write
// them in place below the counters they return, as a cache step does.
//
//   PocketTtsSynthesizer::KVCacheBuffers buffers;
//   auto cache = buffers.restore(voicePrefix);  // same values as cloneKVCacheState(voicePrefix)
//   ... steps ...
//   buffers.chunkEnded(cache);
#pragma once

#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velora::PocketTtsSynthesizer {

class KVCacheBuffers {
public:
    // The values of cloneKVCacheState(prefix); the state's zeroFrom tells
    // where the restored zeros start. A prefix whose caches are not
    // the usual dense cache shapes is copied whole, into kept buffers all the same.
    KVCacheState restore(const KVCacheState& prefix);
    // The values of kvCacheStateFromSnapshot(snapshot, layers, splitKV); the same errors.
    KVCacheState restore(const PocketTtsVoiceCacheSnapshot& snapshot, std::int64_t layers, bool splitKV);
    // The values of emptyKVCacheState(layers, splitKV).
    KVCacheState restoreEmpty(std::int64_t layers, bool splitKV);
    // The chunk begun by the last restore ended normally with `state`: it
    // touched no position at or past its counters, nor, once the state holds
    // none of the buffers, at or past its leftAloneFrom. Without this call
    // every position counts as touched.
    void chunkEnded(const KVCacheState& state);

private:
    struct Buffer {
        ArrayRef array;
        // Positions of one half of the cache, its halves (2 for keys and
        // values together, 1 when split) and elements per position; halves
        // is 0 when the shape is not a cache shape.
        std::int64_t positions = 0;
        std::int64_t halves = 0;
        std::int64_t row = 0;
    };

    // Buffers of these shapes and type, made anew (zeroed) when they differ.
    void prepare(const std::vector<const coreml::MLMultiArray*>& likeArrays);
    // Positions below which some prefix array may hold a non-zero value: the
    // prefix's own zeroFrom, else found by a look that is remembered per prefix.
    std::int64_t prefixExtent(const KVCacheState& prefix);
    // Copies positions [0, extent) of each half from `firstHalf` and
    // `secondHalf` (laid out like the buffer's halves) and zeroes [extent, touched_).
    void resetBuffer(const Buffer& buffer, std::int64_t extent, const std::byte* firstHalf,
                     const std::byte* secondHalf) const;
    // Whether any of the state's cache arrays is one of the buffers.
    bool holdsBuffer(const KVCacheState& state) const;
    KVCacheState stateOverBuffers(std::size_t layers, std::vector<ArrayRef> positions, bool splitKV) const;

    // Layer i's cache (keys when split) at i; when split, its values at layers + i.
    std::vector<Buffer> buffers_;
    // Every buffer holds zero at positions from here on.
    std::int64_t touched_ = 0;
    std::int64_t restoredExtent_ = 0;
    // Whether the last restore handed out the buffers rather than a copy.
    bool overBuffers_ = false;
    std::vector<std::weak_ptr<coreml::MLMultiArray>> knownPrefix_;
    std::int64_t knownPrefixExtent_ = 0;
};

}  // namespace velora::PocketTtsSynthesizer
