/*
 * Chooses the matrix product kernel at run time and hands it out by reference. gemmKernel()
 * answers the override a ScopedGemmKernel has installed, else the first kernel, widest first, that
 * machineRuns() accepts. That choice is made once and kept, while the override is looked up on
 * each call.
 */
#include "platform/coreml/mil/ops/GemmKernel.h"

#include <atomic>

namespace coreml::mil {
namespace {

const GemmKernel& machineKernel() {
    static const GemmKernel& kernel = []() -> const GemmKernel& {
        // Must come before the AVX2 test, which a machine with AVX-512 normally passes too.
        if (machineRuns(avx512GemmKernel())) return avx512GemmKernel();
        if (machineRuns(avx2GemmKernel())) return avx2GemmKernel();
        return portableGemmKernel();
    }();
    return kernel;
}

// Null means no override is in force.
std::atomic<const GemmKernel*> chosenKernel{nullptr};

#if defined(__x86_64__)
constexpr GemmKernel kAvx2{"avx2", tiles::kAvx2Rows, tiles::kAvx2Cols, tiles::avx2, tiles::kAvx2ShortRows,
                           tiles::avx2Short};
constexpr GemmKernel kAvx512{"avx512", tiles::kAvx512Rows, tiles::kAvx512Cols, tiles::avx512, tiles::kAvx512ShortRows,
                             tiles::avx512Short};
#else
// Never run: machineRuns() answers false for them.
constexpr GemmKernel kAvx2{"avx2", tiles::kPortableRows, tiles::kPortableCols, tiles::portable,
                           tiles::kPortableShortRows, tiles::portableShort};
constexpr GemmKernel kAvx512{"avx512", tiles::kPortableRows, tiles::kPortableCols, tiles::portable,
                             tiles::kPortableShortRows, tiles::portableShort};
#endif
constexpr GemmKernel kPortable{"portable", tiles::kPortableRows, tiles::kPortableCols, tiles::portable,
                               tiles::kPortableShortRows, tiles::portableShort};

}  // namespace

const GemmKernel& portableGemmKernel() { return kPortable; }
const GemmKernel& avx2GemmKernel() { return kAvx2; }
const GemmKernel& avx512GemmKernel() { return kAvx512; }

// Kernels are told apart by address, so a copy of one answers false whatever it holds.
bool machineRuns(const GemmKernel& kernel) {
#if defined(__x86_64__)
    // The checks include the operating system's saving of the wide registers.
    if (&kernel == &kAvx512) return __builtin_cpu_supports("avx512f");
    if (&kernel == &kAvx2) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
    return &kernel == &kPortable;
}

BlockTranspose blockTranspose16() {
#if defined(__x86_64__)
    // Asks the machine, not gemmKernel(), so a ScopedGemmKernel does not change the answer.
    static const BlockTranspose transpose = machineRuns(kAvx512) ? tiles::avx512Transpose16 : nullptr;
    return transpose;
#else
    return nullptr;
#endif
}

const GemmKernel& gemmKernel() {
    const GemmKernel* chosen = chosenKernel.load(std::memory_order_acquire);
    return chosen ? *chosen : machineKernel();
}

// Only the pointer is kept, so `kernel` must outlive the scope.
ScopedGemmKernel::ScopedGemmKernel(const GemmKernel& kernel)
    : previous_(chosenKernel.exchange(&kernel, std::memory_order_acq_rel)) {}

// Puts back the earlier override or null, so nested scopes must end in reverse order.
ScopedGemmKernel::~ScopedGemmKernel() { chosenKernel.store(previous_, std::memory_order_release); }

}  // namespace coreml::mil
