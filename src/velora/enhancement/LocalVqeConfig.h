// Which LocalVQE model enhances speech: the variant, the call size and the
// compute units, and the error shared by the enhancement stream and manager.
//
//   auto config = velora::LocalVqeConfig::defaultConfig();   // v1.3, 256 ms calls, CPU only
//   int hop = velora::samplesPerCall(config.chunk);          // 4096
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/models/LocalVqeVariant.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

std::string_view rawValue(LocalVqeVariant variant);  // "v1.3", "v1.2"
std::string_view rawValue(LocalVqeChunk chunk);      // "16ms", "256ms"
std::optional<LocalVqeVariant> localVqeVariant(std::string_view rawValue);
std::optional<LocalVqeChunk> localVqeChunk(std::string_view rawValue);

// A frame is 256 samples (16 ms at 16 kHz); one call takes 1 or 16 frames.
int samplesPerCall(LocalVqeChunk chunk);
int framesPerCall(LocalVqeChunk chunk);

struct LocalVqeConfig {
    LocalVqeVariant variant = LocalVqeVariant::v13;
    LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
    coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::cpuOnly;

    static LocalVqeConfig defaultConfig() { return {}; }
};

class LocalVqeError : public std::exception {
public:
    enum class Kind { modelLoadingFailed, lengthMismatch, modelProcessingFailed, notInitialized };

    static LocalVqeError modelLoadingFailed(const std::string& message) {
        return {Kind::modelLoadingFailed, "Failed to load LocalVQE model: " + message};
    }
    static LocalVqeError lengthMismatch(std::int64_t mic, std::int64_t reference) {
        return {Kind::lengthMismatch, "LocalVQE mic (" + std::to_string(mic) + ") and reference (" +
                                          std::to_string(reference) + ") sample counts differ"};
    }
    static LocalVqeError modelProcessingFailed(const std::string& message) {
        return {Kind::modelProcessingFailed, "LocalVQE processing failed: " + message};
    }
    static LocalVqeError notInitialized() { return {Kind::notInitialized, "LocalVQE not initialized"}; }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    LocalVqeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace velora
