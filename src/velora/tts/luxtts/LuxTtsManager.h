// The public entry point of the LuxTTS engine: speech in the voice of a short
// prompt recording, at 48 kHz. Long inputs are cut into balanced spans, each
// conditioned on the audio of the span before it, spans with spurious pauses
// are drawn again, and the spans are joined with short crossfades.
//
//   auto manager = LuxTtsManager::downloadAndCreate(std::nullopt, "gpu", std::nullopt);
//   auto result = manager->synthesizePhonemes("həlˈoʊ", "prompt.wav", "ðɪs ɪz mˈiː");
//   // result.samples at 48000 Hz in the prompt's voice
//
// Any thread may call. Loading is serialised; a synthesis works on the store it
// found when it started, so a cleanup meanwhile makes it fail with notInitialized
// at its next model read. Cancel a synthesis through the calling thread's
// CancellationScope: it stops before its next model pass.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/luxtts/LuxTtsConstants.h"
#include "velora/tts/luxtts/LuxTtsG2p.h"
#include "velora/tts/luxtts/LuxTtsModelStore.h"
#include "velora/tts/luxtts/LuxTtsSynthesisResult.h"
#include "velora/tts/luxtts/LuxTtsSynthesizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class LuxTtsManager {
public:
    // Stores the settings; loads nothing. No directory: the TTS cache root's
    // "Models" folder. The variant ("gpu" or "ane") is passed on unchecked. No
    // opener: the models are opened from their bundles.
    LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                  std::optional<coreml::MLComputeUnits> computeUnitsOverride,
                  LuxTtsModelStore::ModelOpener opener = nullptr);

    // A manager over `cacheDirectory`, initialised; a failure of initialize passes on.
    static std::unique_ptr<LuxTtsManager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                            std::string variant,
                                                            std::optional<coreml::MLComputeUnits> computeUnitsOverride,
                                                            LuxTtsModelStore::ModelOpener opener = nullptr);

    // True between a successful initialize and cleanup.
    bool isAvailable() const;

    // Downloads when needed and loads the models; returns at once when loaded
    // (the handler is then not called). A failure leaves the manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr);

    // English text in the voice of the prompt, whose plain transcript is
    // promptText. Fails with notInitialized before initialize or after cleanup
    // (without making the converter); the converter's failure passes on.
    LuxTtsSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                     std::string_view promptText, float speed = LuxTtsConstants::defaultSpeed,
                                     std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                     int maxRedraws = LuxTtsConstants::spuriousPauseRetries);

    // The manager's English converter, made on first use from the resource
    // bundle and kept for the manager's life (cleanup keeps it). A failure
    // stores nothing, so the next call tries again.
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Phonemes in the token table's alphabet for the text and the prompt's
    // transcript. extraPauseAllowance: pauses expected beyond those of the
    // punctuation, spread evenly over the text. maxRedraws 0 or less: none.
    LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                             std::string_view promptPhonemes,
                                             float speed = LuxTtsConstants::defaultSpeed,
                                             std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                             int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                             int extraPauseAllowance = 0);
    // The same with token ids for the text and the transcript.
    LuxTtsSynthesisResult synthesize(const std::vector<std::int64_t>& tokenIds,
                                     const std::filesystem::path& promptAudio,
                                     const std::vector<std::int64_t>& promptTokenIds,
                                     float speed = LuxTtsConstants::defaultSpeed,
                                     std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                     int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                     int extraPauseAllowance = 0);

    // Releases the models; a later initialize loads them again.
    void cleanup();

    // The fractions (i + 0.5) / k of the text for k > 0; none otherwise.
    static std::vector<double> evenlySpreadPositions(int extraPauseAllowance);

private:
    struct Loaded {
        std::shared_ptr<LuxTtsModelStore> store;
        std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
    };
    Loaded loaded() const;

    // Every public synthesis ends here: one pass when the text fits, else
    // balanced spans with continuation, re-draws and crossfaded joins.
    LuxTtsSynthesisResult synthesizeSpans(const std::vector<std::int64_t>& tokenIds,
                                          const std::filesystem::path& promptAudio,
                                          const std::vector<std::int64_t>& promptTokenIds, float speed,
                                          std::uint64_t seed, int maxRedraws,
                                          const std::vector<double>& extraPausePositions);

    AppLogger logger_{"LuxTtsManager"};
    std::optional<std::filesystem::path> directory_;
    std::string variant_;
    std::optional<coreml::MLComputeUnits> computeUnitsOverride_;
    LuxTtsModelStore::ModelOpener opener_;
    std::mutex loadMutex_;       // one initialize at a time
    mutable std::mutex mutex_;   // the fields below
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
    std::mutex g2pMutex_;        // one converter is made at a time
    std::shared_ptr<const LuxTtsG2p> g2p_;
};

}  // namespace velora
