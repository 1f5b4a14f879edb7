// The allocator of a grammar's large arrays (its decoded file, its arcs, the
// search's steps and states). Their containers leave new elements of a plain
// type uninitialised when they grow: the arrays are written in full right
// after, and filling them with zeros first would only cost time. An array of
// a megabyte or more is placed in huge pages where the system has them: a
// language's grammars take tens of megabytes, and faulting them in four
// kilobytes at a time made up much of their loading.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace text_processing::fst {

template <class T>
struct GrammarArrayAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = GrammarArrayAllocator<U>;
    };

    GrammarArrayAllocator() = default;
    template <class U>
    GrammarArrayAllocator(const GrammarArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < in_huge_pages_from) return std::allocator<T>::allocate(n);
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        void* place = std::aligned_alloc(huge_page, rounded);
        if (place == nullptr) throw std::bad_alloc();
        // Only advice: where the system has no huge pages the array keeps small ones.
        ::madvise(place, rounded, MADV_HUGEPAGE);
        return static_cast<T*>(place);
    }

    void deallocate(T* place, std::size_t n) noexcept {
        if (n * sizeof(T) < in_huge_pages_from) return std::allocator<T>::deallocate(place, n);
        std::free(place);
    }

    template <class U>
    void construct(U* place) {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

private:
    static constexpr std::size_t huge_page = std::size_t{2} << 20;
    static constexpr std::size_t in_huge_pages_from = std::size_t{1} << 20;
};

}  // namespace text_processing::fst
