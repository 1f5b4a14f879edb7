// The error of the Supertonic engine: a kind, its carried values and its fixed
// text. Integer lists print as "[1, 50, 256]".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace velora {

class Supertonic3Error : public std::exception {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    // "Supertonic3 model file not found: <name>"
    static Supertonic3Error modelFileNotFound(std::string name);
    // "Supertonic3 model appears corrupted: <name> (<underlying>)"
    static Supertonic3Error corruptedModel(std::string name, std::string underlying);
    // "Supertonic3 download failed: <text>"
    static Supertonic3Error downloadFailed(std::string text);
    // "Supertonic3 unsupported language '<code>'. Available: en, ko, ..."
    static Supertonic3Error unsupportedLanguage(std::string code);
    // "Supertonic3 voice style load failed at <path>: <underlying>"
    static Supertonic3Error voiceStyleLoadFailed(std::string path, std::string underlying);
    // "Supertonic3 voice style <component> shape mismatch: expected [..], got [..]"
    static Supertonic3Error voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                    std::vector<std::int64_t> got);
    // "Supertonic3 unicode_indexer.json load failed: <text>"
    static Supertonic3Error unicodeIndexerLoadFailed(std::string text);
    // "Supertonic3 tts.json load failed: <text>"
    static Supertonic3Error configLoadFailed(std::string text);
    // "Supertonic3 input chunk has <n> chars; max chunk length is <max>."
    static Supertonic3Error textTooLong(std::int64_t charCount, std::int64_t maxLength);
    // "Supertonic3 <stage> inference failed: <underlying>"
    static Supertonic3Error inferenceFailed(std::string stage, std::string underlying);
    // "Supertonic3 <stage> tensor shape mismatch: expected <expected>, got <got>"
    static Supertonic3Error invalidTensorShape(std::string stage, std::string expected, std::string got);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const noexcept { return kind_; }
    // The first carried text: file name, text, language code, path, component or stage; empty otherwise.
    const std::string& subject() const noexcept { return subject_; }
    // The second carried text: underlying text, or the expected text of invalidTensorShape.
    const std::string& detail() const noexcept { return detail_; }
    // The got text of invalidTensorShape.
    const std::string& got() const noexcept { return got_; }
    // The expected and found lists of voiceStyleShapeMismatch.
    const std::vector<std::int64_t>& expectedDims() const noexcept { return expectedDims_; }
    const std::vector<std::int64_t>& gotDims() const noexcept { return gotDims_; }
    // charCount and maxLength of textTooLong.
    std::int64_t charCount() const noexcept { return charCount_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }

    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // "[1, 50, 256]"; "[]" for no entries.
    static std::string formatList(const std::vector<std::int64_t>& values);

private:
    explicit Supertonic3Error(Kind kind);
    Supertonic3Error& describe();

    Kind kind_;
    std::string subject_;
    std::string detail_;
    std::string got_;
    std::vector<std::int64_t> expectedDims_;
    std::vector<std::int64_t> gotDims_;
    std::int64_t charCount_ = 0;
    std::int64_t maxLength_ = 0;
    std::string description_;
};

}  // namespace velora
