// The one error of the Vantil engine: a kind, its values and a fixed text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace velora {

class VantilError : public std::exception {
public:
    enum class Kind {
        downloadFailed,
        modelFileNotFound,
        corruptedModel,
        phonemizationFailed,
        inputProcessingFailed,
        durationOverflow,
        predictionFailed,
        notInitialized,
    };

    // "Vantil model download failed: <detail>"
    static VantilError downloadFailed(std::string detail);
    // "Vantil model file not found: <name>"
    static VantilError modelFileNotFound(std::string name);
    // "Vantil model <name> failed to load: <underlying>"
    static VantilError corruptedModel(std::string name, std::string underlying);
    // "Vantil phonemization failed: <detail>"
    static VantilError phonemizationFailed(std::string detail);
    // "Vantil input processing failed: <detail>"
    static VantilError inputProcessingFailed(std::string detail);
    // "Predicted duration <frames> frames exceeds the largest bucket (<maxFrames>); shorten the input chunk."
    static VantilError durationOverflow(std::int64_t frames, std::int64_t maxFrames);
    // "Vantil CoreML prediction failed: <detail>"
    static VantilError predictionFailed(std::string detail);
    // "Vantil backend is not initialized; call initialize() first."
    static VantilError notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The detail or file name; empty for durationOverflow and notInitialized.
    const std::string& value() const noexcept { return value_; }
    // The underlying text of corruptedModel.
    const std::string& underlying() const noexcept { return underlying_; }
    std::int64_t frames() const noexcept { return frames_; }
    std::int64_t maxFrames() const noexcept { return maxFrames_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    VantilError(Kind kind, std::string value, std::string underlying = {}, std::int64_t frames = 0,
                std::int64_t maxFrames = 0);

    Kind kind_;
    std::string value_;
    std::string underlying_;
    std::int64_t frames_;
    std::int64_t maxFrames_;
    std::string description_;
};

}  // namespace velora
