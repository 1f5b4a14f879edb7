// The public face of PocketTTS: one object per language pack that owns its
// model store, remembers a default voice and offers offline synthesis (WAV
// bytes, a detailed result or a file), frame streams, incremental sessions
// and voice cloning. Synthesis needs initialize() first; cloning does not.
// Every synthesis runs with the store bound as the synthesizer's context.
//
//   PocketTtsManager manager("alba", PocketTtsLanguage::english);
//   manager.initialize();
//   auto wav = manager.synthesize("Hello there.");
//   auto session = manager.makeSession(std::nullopt, 0.7f, 42);
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/Models/PocketTtsModelStore.h"
#include "velora/tts/pockettts/PocketTtsComputeUnits.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/Session/PocketTtsSession.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsStreaming.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class PocketTtsManager {
public:
    using OptionalVoice = std::optional<std::string>;

    PocketTtsManager(std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice),
                     PocketTtsLanguage language = PocketTtsLanguage::english,
                     std::optional<std::filesystem::path> directory = std::nullopt,
                     PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                     PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                     PocketTtsComputeUnits computeUnits = {},
                     PocketTtsModelStore::ModelOpener opener = PocketTtsModelStore::defaultModelOpener());

    // "PocketTtsManager".
    static const AppLogger& logger();

    bool isAvailable() const;
    PocketTtsLanguage language() const { return language_; }
    std::string defaultVoice() const;
    const std::shared_ptr<PocketTtsModelStore>& modelStore() const { return store_; }

    // Downloads what is missing and loads the pack; the store's error on failure.
    void initialize();
    // Offline synthesis with a fresh seed each call. Before initialize():
    // PocketTTSError::modelNotFound("PocketTTS model not initialized"), no model touched.
    std::vector<std::uint8_t> synthesize(std::string_view text, const OptionalVoice& voice = std::nullopt,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::vector<std::uint8_t> synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                                         float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        std::string_view text, const OptionalVoice& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool deEss = true,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        std::string_view text, const OptionalVoice& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        std::string_view text, const PocketTtsVoiceData& voiceData, float temperature = PocketTtsConstants::temperature,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    // The seed is passed on unchanged; none draws a fresh one.
    std::shared_ptr<PocketTtsSession> makeSession(const OptionalVoice& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    // Synthesises first, then writes a temporary file beside `output` and
    // renames it over: any failure leaves an existing file as it was.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                          const OptionalVoice& voice = std::nullopt, float temperature = PocketTtsConstants::temperature,
                          bool deEss = true, int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    void setDefaultVoice(std::string voice);
    // Synthesis fails again until initialize(); the store keeps its models.
    void cleanup();

    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file) const;
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& file);
    PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file) const;

private:
    void requireInitialized() const;
    std::string voiceOrDefault(const OptionalVoice& voice) const;

    const std::shared_ptr<PocketTtsModelStore> store_;
    const PocketTtsLanguage language_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace velora
