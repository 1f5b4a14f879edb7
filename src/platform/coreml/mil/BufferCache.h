// Tensor storage for the interpreter, with freed buffers kept for reuse.
//
// A prediction allocates the same sizes op after op and run after run. Fresh
// memory costs a page fault for every page on first touch (a cleared 2 MiB
// page for huge-page buffers), which on a busy machine made allocation the
// largest cost of a window; reused buffers are already mapped.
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

class BufferCache {
public:
    using Limits = BufferCacheLimits;

    explicit BufferCache(Limits limits = {}) : limits_(limits) {}
    ~BufferCache();                       // frees the kept buffers; none may be in use
    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    static BufferCache& shared();

    // At least `bytes` of storage aligned to 64 bytes (buffers of 4 MiB or more
    // to 2 MiB and advised for huge pages), returned here when released.
    std::shared_ptr<void> allocate(size_t bytes);

    size_t cachedBytes() const;

private:
    void release(void* buffer, size_t bytes);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::multimap<size_t, void*> free_;   // by rounded size
    size_t cachedBytes_ = 0;
};

}  // namespace coreml::mil
