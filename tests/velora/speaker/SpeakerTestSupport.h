// Embeddings with known cosine distances and a log capture for the speaker tests.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace speaker_test {

inline std::vector<float> basis(std::size_t axis, std::size_t size = 256, float length = 1.0f) {
    std::vector<float> vector(size, 0.0f);
    vector[axis] = length;
    return vector;
}

// A unit vector whose cosine distance to basis(axis) is `distance` (0...2),
// leaning towards basis(towards).
inline std::vector<float> atDistance(float distance, std::size_t axis = 0, std::size_t towards = 1,
                                     std::size_t size = 256) {
    const double cosine = 1.0 - distance;
    std::vector<float> vector(size, 0.0f);
    vector[axis] = static_cast<float>(cosine);
    vector[towards] = static_cast<float>(std::sqrt(std::max(0.0, 1.0 - cosine * cosine)));
    return vector;
}

inline double norm(const std::vector<float>& vector) {
    double sum = 0;
    for (float value : vector) sum += static_cast<double>(value) * value;
    return std::sqrt(sum);
}

// Captures every log entry for the life of the object.
class LogCapture {
public:
    LogCapture() : scope_(sink_) {}

    bool has(std::string_view text) const { return sink_.contains(text); }
    // Whether an entry of that level holds exactly this message.
    bool hasAt(velora::AppLogger::Level level, std::string_view message) const {
        for (const auto& entry : sink_.entries()) {
            if (entry.message == message && entry.type == velora::AppLogger::logType(level)) return true;
        }
        return false;
    }
    std::vector<std::string> messages() const { return sink_.messages(); }
    void clear() { sink_.clear(); }

private:
    velora::CapturingLogSink sink_;
    velora::ScopedLogSink scope_;
};

}  // namespace speaker_test
