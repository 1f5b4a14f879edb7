// Function clones for several instruction sets, picked once when the program
// loads. The picking runs in an ifunc resolver before ThreadSanitizer's
// runtime is ready, and the sanitizer's instrumentation of it crashes the
// program at start: the thread-sanitised build keeps the default clone only.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TAMO_TARGET_CLONES(...)
#else
#define TAMO_TARGET_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
