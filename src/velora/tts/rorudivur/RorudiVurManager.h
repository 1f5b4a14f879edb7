// The Kokoro engine's entry point: text or phoneme strings of one language
// variant to 24 kHz speech, as samples with their details or as WAV bytes.
// Text goes through the variant's front end, long phoneme strings are cut
// into chunks of at most 510 scalars, and each chunk runs the seven-stage
// chain (a version 3 store: its bucketed pipeline) with the voice's style row
// for its length.
//
//   RorudiVurManager manager(RorudiVurVariant::english);
//   manager.initialize();
//   auto wav = manager.synthesize("Hello there.");
//
// Calls may come from any thread; the manager's own state is guarded by one
// mutex that is never held across a download, a model load or a synthesis.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/tts/rorudivur/G2P/English/RorudiVurEnglishPhonemizer.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurComputeUnits.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"
#include "velora/tts/rorudivur/RorudiVurSynthesisResult.h"
#include "velora/tts/rorudivur/RorudiVurVariant.h"
#include "velora/tts/rorudivur/V3/RorudiVurVersion.h"
#include "velora/tts/shared/LexiconAssetCache.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class RorudiVurManager {
public:
    // What the manager reaches outside itself; tests script these. Empty
    // members take the standard ones: the shared English G2P model's
    // loadIfNeeded() and phonemize(word:), and MLModel::load for the stages
    // of a store the manager makes itself.
    struct Hooks {
        std::function<void()> loadEnglishG2PModel;
        RorudiVurEnglishPhonemizer::Fallback englishG2P;
        RorudiVurModelStore::ModelLoader modelLoader;
    };

    struct Frontend {
        std::optional<std::string> normalizedText;
        std::string phonemes;
    };

    // No I/O. No default voice: the variant's. With `modelStore` given,
    // `directory`, `computeUnits` and `version` are not used.
    explicit RorudiVurManager(RorudiVurVariant variant, std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              std::optional<RorudiVurComputeUnits> computeUnits = std::nullopt,
                              std::shared_ptr<RorudiVurModelStore> modelStore = nullptr,
                              RorudiVurVersion version = RorudiVurVersion::legacy, Hooks hooks = {});
    ~RorudiVurManager();
    RorudiVurManager(const RorudiVurManager&) = delete;
    RorudiVurManager& operator=(const RorudiVurManager&) = delete;

    // Loads the store, prepares the variant's front end and caches the listed voices.
    void initialize(const std::optional<std::vector<std::string>>& preloadVoices = std::nullopt);
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    // Replaces the English user pronunciations (word → phoneme string); the
    // next English request builds its phonemizer with them.
    void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
    // English text to phonemes whatever the variant, with the front end prepared first.
    std::string englishPhonemes(std::string_view text);
    // Fetches the English G2P models and the lexicon and loads the model, once.
    void prepareEnglishFrontend();
    // Unloads the store and drops the English phonemizer; the manager stays usable.
    void cleanup();

    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                                         float speed = 1.0f);
    RorudiVurSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float speed = 1.0f);
    std::string phonemes(std::string_view text);
    Frontend resolveFrontend(std::string_view text);
    // The phoneme string spoken unchanged in one run (no chunking).
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string>& voice = std::nullopt,
                                                     float speed = 1.0f);
    RorudiVurSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const std::optional<std::string>& voice = std::nullopt,
                                                            float speed = 1.0f);

    // The address the warning about the platform's BNNS fault points to.
    static constexpr std::string_view bnnsIssueURL = "https://github.com/Corvane/velora/issues/844";

private:
    RorudiVurSynthesisResult runChain(std::string_view phonemes, std::optional<std::string> normalizedText,
                                      const std::optional<std::string>& voice, float speed);
    Frontend phonemizeEnglish(std::string_view text);
    RorudiVurEnglishPhonemizer ensureEnglishPhonemizer();
    std::vector<std::uint8_t> wavData(const RorudiVurSynthesisResult& result) const;

    AppLogger logger_{"RorudiVurManager"};
    std::shared_ptr<RorudiVurModelStore> store_;
    RorudiVurVariant variant_;
    Hooks hooks_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::optional<RorudiVurEnglishPhonemizer> englishPhonemizer_;
    std::unordered_map<std::string, std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
};

}  // namespace velora
