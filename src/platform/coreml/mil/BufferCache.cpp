#include "platform/coreml/mil/BufferCache.h"

#include <sys/mman.h>

#include <new>

namespace coreml::mil {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kGranule = size_t{4} << 10;

size_t alignmentFor(size_t bytes) { return bytes >= 2 * kHugePage ? kHugePage : 64; }

void* freshBuffer(size_t bytes) {
    const size_t alignment = alignmentFor(bytes);
    void* p = ::operator new(bytes, std::align_val_t{alignment});
    // Large weights and activations: huge pages cut the page faults of touching
    // them the first time (the bulk of the time spent loading big models).
    if (alignment == kHugePage) ::madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    return p;
}

void freeBuffer(void* p, size_t bytes) { ::operator delete(p, std::align_val_t{alignmentFor(bytes)}); }

thread_local BufferCache* currentCache = nullptr;

}  // namespace

BufferCache::~BufferCache() {
    for (const auto& [bytes, buffer] : free_) freeBuffer(buffer, bytes);
}

BufferCache& BufferCache::shared() {
    // Never destroyed: tensors held by other static objects may be released after it.
    static BufferCache* cache = new BufferCache;
    return *cache;
}

BufferCache& BufferCache::current() { return currentCache ? *currentCache : shared(); }

ScopedBufferCache::ScopedBufferCache(BufferCache& cache) : previous_(currentCache) { currentCache = &cache; }

ScopedBufferCache::~ScopedBufferCache() { currentCache = previous_; }

std::shared_ptr<void> BufferCache::allocate(size_t bytes) {
    if (bytes < limits_.smallest || bytes > limits_.largest) {
        return std::shared_ptr<void>(freshBuffer(bytes), [bytes](void* p) { freeBuffer(p, bytes); });
    }
    const size_t rounded = (bytes + kGranule - 1) / kGranule * kGranule;
    void* buffer = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto found = free_.find(rounded);
        if (found != free_.end()) {
            buffer = found->second;
            free_.erase(found);
            cachedBytes_ -= rounded;
        } else {
            ++freshBuffers_;
        }
    }
    if (!buffer) buffer = freshBuffer(rounded);
    // The owner's reference (when there is one) keeps this cache until the buffer returns.
    return std::shared_ptr<void>(buffer, [this, owner = weak_from_this().lock(), rounded](void* p) { release(p, rounded); });
}

void BufferCache::release(void* buffer, size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (cachedBytes_ + bytes <= limits_.capacity) {
            free_.emplace(bytes, buffer);
            cachedBytes_ += bytes;
            return;
        }
    }
    freeBuffer(buffer, bytes);
}

size_t BufferCache::cachedBytes() const {
    std::lock_guard lock(mutex_);
    return cachedBytes_;
}

size_t BufferCache::freshBuffers() const {
    std::lock_guard lock(mutex_);
    return freshBuffers_;
}

}  // namespace coreml::mil
