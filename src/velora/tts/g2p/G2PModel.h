// Turns one English word into phoneme tokens with a small encoder-decoder run
// through Core ML; the English phonemizers ask it for words their lexicons
// lack. The vocabulary and both networks are read from the synthesis cache's
// "Models/kokoro" folder (never downloaded here). One call runs at a time.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/tts/g2p/G2PDependencies.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class G2PModel {
public:
    class G2PModelError : public std::exception {
    public:
        enum class Kind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

        // "Failed to load G2P g2p_vocab.json: <detail>"
        static G2PModelError vocabLoadFailed(std::string detail);
        // "Failed to load G2P CoreML model: <detail>"
        static G2PModelError modelLoadFailed(std::string detail);
        // "G2P encoder prediction failed."
        static G2PModelError encoderPredictionFailed();
        // "G2P decoder prediction failed."
        static G2PModelError decoderPredictionFailed();

        Kind kind() const noexcept { return kind_; }
        const std::string& detail() const noexcept { return detail_; }
        const std::string& errorDescription() const noexcept { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

    private:
        G2PModelError(Kind kind, std::string detail);

        Kind kind_;
        std::string detail_;
        std::string description_;
    };

    using Dependencies = G2PDependencies;

    // The process-wide instance over the standard dependencies.
    static G2PModel& shared();

    // An instance of its own (tests script the models through `dependencies`).
    explicit G2PModel(Dependencies dependencies);
    ~G2PModel();
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    // Loads the vocabulary and both models unless already loaded. Missing files
    // and a malformed vocabulary throw G2PModelError; cache-folder, file,
    // JSON and Core ML errors pass through unchanged.
    void ensureModelsAvailable();
    void loadIfNeeded();

    // The word's phoneme tokens in order; none when the model gives none. With
    // "CI" in the environment a failed load gives none and a warning instead
    // of the error.
    std::optional<std::vector<std::string>> phonemize(std::string_view word);

private:
    void loadLocked();
    void loadVocabulary(const std::filesystem::path& file);
    std::optional<std::vector<std::string>> decodeLocked(std::string_view word);

    Dependencies dependencies_;
    AppLogger logger_{"com.velora.tts", "G2PModel"};
    std::mutex mutex_;
    std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::shared_ptr<coreml::MLModel> encoder_;
    std::shared_ptr<coreml::MLModel> decoder_;
};

}  // namespace velora
