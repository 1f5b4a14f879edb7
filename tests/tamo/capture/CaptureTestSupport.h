// What the capture tests share: a sine tone to play, and a plain recording of
// a sink's monitor to hold a capture to.
#pragma once

#include "platform/capture/PulseClient.h"
#include "tamo/capture/SampleFile.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tamo::testing {

inline std::vector<float> tone(double seconds, unsigned rate, double frequency, float amplitude) {
    constexpr double pi = 3.14159265358979;
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * pi * frequency * static_cast<double>(i) / rate));
    return samples;
}

// Its timing reports are exact (they carry the sink's latency to the
// microsecond), so it places what the sink played on the clock.
inline std::unique_ptr<platform::capture::RecordStream> recordMonitorOf(const std::string& sink,
                                                                        const std::shared_ptr<SampleFile>& file) {
    platform::capture::PulseClient::RecordCallbacks callbacks;
    callbacks.onSamples = [file](std::vector<float> samples) { file->append(std::move(samples)); };
    callbacks.onFirstSampleAt = [file](SampleFile::Clock::time_point at) { file->setFirstSampleAt(at); };
    return platform::capture::PulseClient::shared()->record(sink + ".monitor", callbacks,
                                                            platform::capture::PulseClient::Moves::never);
}

}  // namespace tamo::testing
