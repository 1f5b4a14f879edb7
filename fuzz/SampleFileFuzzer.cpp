// Any raw sample file (mic.pcm, others.pcm): read back one sample per two
// bytes, none beyond the lowest stored value (-32768 / 32767).
#include "FuzzInput.h"

#include "tamo/capture/SampleFile.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzing::scratchFolder() / "mic.pcm";
    fuzzing::writeFile(path, fuzzing::asText(data, size));
    const auto samples = tamo::SampleFile::read(path);
    if (samples.size() != size / 2) __builtin_trap();
    for (float sample : samples) {
        if (!(std::fabs(sample) <= 32768.0f / 32767.0f)) __builtin_trap();
    }
    return 0;
}
