// The error of the LS-EEND diarizer code: a kind and a text. The text is the
// whole description (what()), so callers and logs see exactly what went wrong.
#pragma once

#include <exception>
#include <string>

namespace velora {

class LSEENDError : public std::exception {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(std::string text) { return {Kind::initializationFailed, std::move(text)}; }
    static LSEENDError inferenceFailed(std::string text) { return {Kind::inferenceFailed, std::move(text)}; }
    static LSEENDError invalidInputSize(std::string text) { return {Kind::invalidInputSize, std::move(text)}; }
    // "LS-EEND diarizer is not initialized"
    static LSEENDError notInitialized();
    // "Input size mismatch: new=<given> expected=<expected>"
    static LSEENDError inputSizeMismatch(std::size_t given, std::size_t expected);

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    LSEENDError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace velora
