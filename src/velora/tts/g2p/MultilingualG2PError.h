// The errors of the multilingual grapheme-to-phoneme model, each with a fixed text.
#pragma once

#include <exception>
#include <string>

namespace velora {

class MultilingualG2PError : public std::exception {
public:
    enum class Kind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

    // "Failed to load multilingual G2P CoreML model: <detail>"
    static MultilingualG2PError modelLoadFailed(std::string detail);
    // "Multilingual G2P encoder prediction failed."
    static MultilingualG2PError encoderPredictionFailed();
    // "Multilingual G2P decoder prediction failed."
    static MultilingualG2PError decoderPredictionFailed();

    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    MultilingualG2PError(Kind kind, std::string detail, std::string description);

    Kind kind_;
    std::string detail_;
    std::string description_;
};

}  // namespace velora
