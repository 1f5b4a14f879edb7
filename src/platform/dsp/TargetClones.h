// Function clones for several instruction sets, picked once when the program
// loads. The picking runs in an ifunc resolver before ThreadSanitizer's
// runtime is ready, and the sanitizer's instrumentation of it crashes the
// program at start: the thread-sanitised build keeps the default clone only.
// g++ names the sanitizer with a macro, clang-16 only through __has_feature.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TAMO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAMO_THREAD_SANITIZER 1
#endif
#endif

#if defined(TAMO_THREAD_SANITIZER)
#define TAMO_TARGET_CLONES(...)
#else
#define TAMO_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
