// An allocator whose containers leave new elements of a plain type
// uninitialised when they grow: for buffers that are written in full right
// after (a decoded file, arcs copied in from it), where filling them with
// zeros first would only cost time.
#pragma once

#include <memory>
#include <new>
#include <utility>

namespace text_processing::fst {

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };

    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* place) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

}  // namespace text_processing::fst
