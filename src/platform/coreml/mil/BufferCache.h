// Tensor storage for the interpreter, with freed buffers kept for reuse.
//
// A prediction allocates the same sizes op after op and run after run. Fresh
// memory costs a page fault for every page on first touch (a cleared 2 MiB
// page for huge-page buffers), which on a busy machine made allocation the
// largest cost of a window; reused buffers are already mapped.
//
// Each loaded model has its own cache (its arena, without a size limit per
// buffer), made current for the thread running one of its predictions, so a
// window's buffers come back to the next window of that model instead of
// competing with other models' for a shared capacity.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace coreml::mil {

struct BufferCacheLimits {
    size_t smallest = size_t{64} << 10;   // buffers from this size
    size_t largest = size_t{64} << 20;    // up to this size are kept,
    size_t capacity = size_t{256} << 20;  // at most this many bytes in all
};

class BufferCache : public std::enable_shared_from_this<BufferCache> {
public:
    using Limits = BufferCacheLimits;

    explicit BufferCache(Limits limits = {}) : limits_(limits) {}
    ~BufferCache();                       // frees the kept buffers; none may be in use
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    static BufferCache& shared();
    // The cache made current on this thread by a ScopedBufferCache, else shared().
    static BufferCache& current();

    // At least `bytes` of storage aligned to 64 bytes (buffers of 4 MiB or more
    // to 2 MiB and advised for huge pages), returned here when released. A cache
    // owned by a shared_ptr stays alive until its last buffer is released.
    std::shared_ptr<void> allocate(size_t bytes);

    size_t cachedBytes() const;
    size_t freshBuffers() const;          // buffers of a keepable size not found in the cache

private:
    void release(void* buffer, size_t bytes);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::multimap<size_t, void*> free_;   // by rounded size
    size_t cachedBytes_ = 0;
    size_t freshBuffers_ = 0;
};

// Makes a cache the current one of the calling thread for its lifetime.
class ScopedBufferCache {
public:
    explicit ScopedBufferCache(BufferCache& cache);
    ~ScopedBufferCache();
    ScopedBufferCache(const ScopedBufferCache&) = delete;
    ScopedBufferCache& operator=(const ScopedBufferCache&) = delete;

private:
    BufferCache* previous_;
};

}  // namespace coreml::mil
