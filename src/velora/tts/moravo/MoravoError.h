// The one error of the Moravo engine: a kind, its values and its fixed text.
//
//   throw MoravoError::durationOverflow(4512, 4000);
//   // what(): "Predicted duration 4512 frames exceeds the model limit (4000); shorten the input."
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velora {

class MoravoError : public std::exception {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        unsupportedComputeUnits,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    static MoravoError downloadFailed(std::string message);
    static MoravoError modelFileNotFound(std::string message);
    static MoravoError corruptedModel(std::string name, std::string underlying);
    // `units` is the compute-unit name ("cpuAndGPU", "all", "unknown").
    static MoravoError unsupportedComputeUnits(std::string units);
    static MoravoError inputProcessingFailed(std::string message);
    static MoravoError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    static MoravoError predictionFailed(std::string message);
    static MoravoError notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The text payload; the model name of corruptedModel.
    const std::string& message() const noexcept { return message_; }
    const std::string& underlying() const noexcept { return underlying_; }
    std::int64_t frames() const noexcept { return frames_; }
    std::int64_t maxFrames() const noexcept { return maxFrames_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    MoravoError(Kind kind, std::string message, std::string underlying = {}, std::int64_t frames = 0,
                std::int64_t maxFrames = 0);

    Kind kind_;
    std::string message_;
    std::string underlying_;
    std::int64_t frames_;
    std::int64_t maxFrames_;
    std::string description_;
};

}  // namespace velora
