// The StyleTTS2 engine's entry point: English text, an IPA string or symbol
// ids to 24 kHz mono speech in the style of a reference recording.
//
//   StyleTTS2Manager manager(std::nullopt, coreml::MLComputeUnits::cpuAndNeuralEngine);
//   manager.initialize();                     // downloads what is missing, loads everything
//   auto samples = manager.synthesizeText("Hello there.", "voice.wav", 0.3f, 0.7f, 42);
//
// Every call may come from any thread. Calls made while not initialised, or
// after cleanup(), throw StyleTTS2Error::notInitialized.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/styletts2/StyleTTS2ModelStore.h"
#include "velora/tts/styletts2/StyleTTS2Phonemizer.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class StyleTTS2MelExtractor;
class StyleTTS2Synthesizer;

class StyleTTS2Manager {
public:
    // What the manager reaches outside itself; tests script these. Empty
    // members take the standard ones: MLModel::load, the shared G2P model's
    // loadIfNeeded() and phonemize().
    struct Hooks {
        StyleTTS2ModelStore::ModelOpener modelOpener;
        std::function<void()> loadG2PModel;
        StyleTTS2Phonemizer::G2PFallback g2p;
    };

    struct ReferenceMel {
        std::vector<float> mel;  // 80 bands, band-major
        std::int64_t frames = 0;
    };

    // Loads nothing. No `directory`: the default cache root.
    StyleTTS2Manager(std::optional<std::filesystem::path> directory, coreml::MLComputeUnits computeUnits,
                     Hooks hooks = {});
    ~StyleTTS2Manager();

    // A manager over `cacheDirectory`, initialised; its failure is passed on.
    static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                               coreml::MLComputeUnits computeUnits, Hooks hooks = {});

    bool isAvailable() const;
    // Fetches missing model, G2P and lexicon files and loads everything; does
    // nothing once ready. A lexicon that cannot be loaded only costs a warning:
    // every word then goes to the G2P model.
    void initialize();

    // Phonemizes, cuts the IPA into pieces of at most 255 characters and
    // synthesises each with the same reference mel and seed, end to end.
    std::vector<float> synthesizeText(std::string_view text, const std::filesystem::path& referenceAudioURL,
                                      float alpha, float beta, std::uint64_t noiseSeed);
    // One synthesizer call over the whole IPA string (unknown symbols dropped).
    std::vector<float> synthesizeIPA(std::string_view ipa, const std::filesystem::path& referenceAudioURL, float alpha,
                                     float beta, std::uint64_t noiseSeed);
    // The ids exactly as passed.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds,
                                  const std::filesystem::path& referenceAudioURL, float alpha, float beta,
                                  std::uint64_t noiseSeed);
    // A reference mel computed before (see referenceMel), passed on unchecked.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta, std::uint64_t noiseSeed);
    ReferenceMel referenceMel(const std::filesystem::path& from);
    // Releases what initialize() loaded; harmless when nothing is loaded.
    void cleanup();

    // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown".
    static std::string computeUnitsName(coreml::MLComputeUnits units);

private:
    struct Loaded;

    std::shared_ptr<const Loaded> loaded() const;
    std::shared_ptr<const Loaded> requireLoaded() const;
    ReferenceMel melOf(const Loaded& loaded, const std::filesystem::path& url) const;
    ReferenceMel nonEmptyMelOf(const Loaded& loaded, const std::filesystem::path& url) const;
    std::vector<float> loadReferenceAudio(const std::filesystem::path& url) const;

    AppLogger logger_{"StyleTTS2Manager"};
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    Hooks hooks_;
    // One initialisation at a time; the state lock is never held while loading.
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<StyleTTS2ModelStore> store_;
    std::shared_ptr<const Loaded> loaded_;
};

}  // namespace velora
