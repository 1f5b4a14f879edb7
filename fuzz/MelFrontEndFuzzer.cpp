// The log-mel front end: parameters from the front of the input (within the
// bounds a model configuration could name, except padTo and the expected frame
// count, which range over all of int64), the rest as float samples.
#include "FuzzInput.h"

#include "velora/shared/AudioMelSpectrogram.h"

#include <cstring>
#include <vector>

using velora::AudioMelSpectrogram;

namespace {

int64_t bounded(fuzzing::FuzzInput& input, int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(input.take<uint32_t>() % static_cast<uint64_t>(hi - lo + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    const int64_t sampleRate = bounded(input, 1, 96000);
    const int64_t nMels = bounded(input, 0, 256);
    const int64_t nFFT = bounded(input, 1, 2048);
    const int64_t hopLength = bounded(input, 1, 1024);
    const int64_t winLength = bounded(input, 0, nFFT);
    const float preemph = input.take<float>();
    const int64_t padTo = input.take<int64_t>();
    const float logFloor = input.take<float>();
    const uint8_t flags = input.take<uint8_t>();
    // Large counts only where they must be refused, so one input stays quick.
    int64_t expected = input.take<int64_t>();
    if (expected > 4096 && expected < AudioMelSpectrogram::maxOutputValues * 2) expected %= 4097;
    std::vector<float> samples(std::min<size_t>(input.rest().size() / sizeof(float), 1 << 14));
    if (!samples.empty()) std::memcpy(samples.data(), input.rest().data(), samples.size() * sizeof(float));

    const auto floorMode = flags & 1 ? AudioMelSpectrogram::LogFloorMode::clamped : AudioMelSpectrogram::LogFloorMode::additive;
    const auto padding = flags & 2 ? AudioMelSpectrogram::PaddingMode::prePadded : AudioMelSpectrogram::PaddingMode::center;
    try {
        AudioMelSpectrogram mel(sampleRate, nMels, nFFT, hopLength, winLength, preemph, padTo, logFloor, floorMode,
                                (flags & 4) != 0);
        switch ((flags >> 3) % 3) {
            case 0: {
                const auto result = mel.computeFlat(samples, preemph);
                if (result.mel.size() != static_cast<size_t>(result.numFrames * nMels)) __builtin_trap();
                break;
            }
            case 1: {
                const auto result = mel.computeFlatTransposed(
                    samples, preemph, padding, flags & 64 ? std::optional<int64_t>(expected) : std::nullopt);
                if (result.mel.size() != static_cast<size_t>(result.numFrames * nMels)) __builtin_trap();
                break;
            }
            default: mel.compute(std::span(samples).first(std::min<size_t>(samples.size(), 8192))); break;
        }
    } catch (const velora::AudioMelSpectrogramError&) {
    }
    return 0;
}
