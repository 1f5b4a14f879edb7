// The Vantil engine's entry point: English text, or an IPA phoneme string, to
// 24 kHz mono speech, reproducible from a seed. Long input is cut into chunks
// of at most 240 characters, each synthesised with its own seed (seed + its
// index) and followed by a pause that depends on its last mark.
//
//   VantilManager manager(VantilVariant::micro, std::nullopt, coreml::MLComputeUnits::all, 0.667f, 1.0f);
//   manager.initialize();                        // downloads what is missing, loads the encoder
//   auto samples = manager.synthesizeText("Hello there.", 42);
//
// Every call may come from any thread. Calls made while not initialised, or
// after cleanup(), throw VantilError::notInitialized.
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/styletts2/StyleTTS2Phonemizer.h"
#include "velora/tts/vantil/VantilModelStore.h"
#include "velora/tts/vantil/VantilVariant.h"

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

class VantilSynthesizer;

class VantilManager {
public:
    // What the manager reaches outside itself; tests script these. Empty
    // members take the standard ones: MLModel::load, the shared G2P model's
    // loadIfNeeded() and phonemize().
    struct Hooks {
        VantilModelStore::ModelOpener modelOpener;
        std::function<void()> loadG2PModel;
        StyleTTS2Phonemizer::G2PFallback g2p;
    };

    // Loads nothing. No `directory`: the default cache roots.
    VantilManager(VantilVariant variant, std::optional<std::filesystem::path> directory,
                  coreml::MLComputeUnits computeUnits, float noiseScale, float speed, Hooks hooks = {});
    ~VantilManager();

    // A manager with noise scale 0.667 and speed 1.0, initialised; its
    // failure is passed on.
    static std::unique_ptr<VantilManager> downloadAndCreate(VantilVariant variant,
                                                            std::optional<std::filesystem::path> directory,
                                                            coreml::MLComputeUnits computeUnits, Hooks hooks = {});

    static constexpr int sampleRate() { return 24000; }
    bool isAvailable() const;
    float noiseScale() const noexcept { return noiseScale_; }
    float speed() const noexcept { return speed_; }

    // Fetches missing model files and loads the encoder, then prepares the
    // English front end; does nothing once ready. A front end that cannot be
    // prepared only costs a warning (every word then goes to the G2P model)
    // and is not retried until cleanup().
    void initialize();

    // Phonemizes, then as synthesizeIPA. A phonemizer failure becomes
    // VantilError::phonemizationFailed.
    std::vector<float> synthesizeText(std::string_view text, std::uint64_t noiseSeed);
    // Chunks of at most 240 characters, chunk i synthesised with seed
    // noiseSeed + i (wrapping), pauses between them. Chunks without a known
    // symbol are skipped. Throws inputProcessingFailed when nothing is left,
    // and the first chunk's failure unchanged.
    std::vector<float> synthesizeIPA(std::string_view ipa, std::uint64_t noiseSeed);
    // Releases the models and the front end; harmless when nothing is loaded.
    void cleanup();

    // Silence after a chunk, by its last character once trailing spaces and
    // tabs are trimmed: ? 6720, ! 5760, . 5280, ; 3840, : 3120, , 2160, else 1920.
    static std::size_t pauseSamples(std::string_view chunk);

private:
    std::shared_ptr<const VantilSynthesizer> currentSynthesizer() const;
    std::shared_ptr<const StyleTTS2Phonemizer> currentPhonemizer() const;
    StyleTTS2Phonemizer loadFrontEnd() const;

    AppLogger logger_{"VantilManager"};
    VantilVariant variant_;
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    float noiseScale_;
    float speed_;
    Hooks hooks_;
    // One initialisation at a time; the state lock is never held while loading.
    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<VantilModelStore> store_;
    std::shared_ptr<const VantilSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace velora
