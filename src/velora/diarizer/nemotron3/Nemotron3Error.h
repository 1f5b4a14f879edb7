// The error of all Nemotron 3 diarizer code: a kind with a text payload and a
// fixed description prefix per kind.
#pragma once

#include <exception>
#include <string>

namespace velora {

class Nemotron3Error : public std::exception {
public:
    enum class Kind { modelLoadFailed, inferenceFailed, invalidState };

    // "Failed to load Nemotron 3 diarization model: <text>"
    static Nemotron3Error modelLoadFailed(std::string text) { return {Kind::modelLoadFailed, std::move(text)}; }
    // "Nemotron 3 diarization inference failed: <text>"
    static Nemotron3Error inferenceFailed(std::string text) { return {Kind::inferenceFailed, std::move(text)}; }
    // "Invalid Nemotron 3 diarization state: <text>"
    static Nemotron3Error invalidState(std::string text) { return {Kind::invalidState, std::move(text)}; }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Nemotron3Error(Kind kind, std::string text);

    Kind kind_;
    std::string text_;
    std::string description_;
};

}  // namespace velora
