// Reads a PocketTTS language pack's "constants_bin" folder: the start
// embedding, the text embedding table, the tokenizer model, the optional
// start embedding before a cloned voice, and preset voices stored as
// safetensors key-value cache snapshots. Stateless; every operation throws.
#pragma once

#include "velora/tts/pockettts/Assets/PocketTtsConstantsBundle.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velora::PocketTtsConstantsLoader {

class LoadError : public std::runtime_error {
public:
    enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    // The missing file's label, or "invalid voice name: <name>".
    static LoadError fileNotFound(std::string text);
    static LoadError invalidSize(std::string label, std::int64_t expected, std::int64_t actual);
    static LoadError malformed(std::string text);
    // The tokenizer's own error text.
    static LoadError tokenizerLoadFailed(std::string text);

    Kind kind() const noexcept { return kind_; }
    // The text or label the error carries.
    const std::string& text() const noexcept { return text_; }
    // invalidSize only.
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }

private:
    LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual, const std::string& what);

    Kind kind_;
    std::string text_;
    std::int64_t expected_;
    std::int64_t actual_;
};

// `directory` is the language folder, the one that holds "constants_bin".
PocketTtsConstantsBundle load(const std::filesystem::path& directory);
// The letters, numbers and "_" of `name`, in order: the voice's file name.
std::string sanitizedVoiceName(std::string_view name);
// Letters, numbers and "_" of `name` are kept; the rest is dropped.
PocketTtsVoiceData loadVoice(std::string_view name, const std::filesystem::path& directory);
// `constantsFolder` is "constants_bin" itself.
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsFolder);

}  // namespace velora::PocketTtsConstantsLoader
