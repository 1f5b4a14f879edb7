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

    // ---- Mandarin, Japanese, Spanish and French (RorudiVurManager+Languages.cpp) ----

    // What the other languages' front ends reach outside the manager; tests
    // script these. Empty members take the standard ones: the text
    // normaliser's nemo_tn_fst and nemo_free_string, and the shared
    // multilingual G2P model behind the French fallback.
    struct LanguageHooks {
        // Written-to-spoken text (NUL-terminated UTF-8) for a two-letter
        // language code; a new string or null.
        std::function<char*(const char* text, const char* language)> textNormalizer;
        // Releases a string the text normaliser returned; called once per string.
        std::function<void(char*)> releaseNormalizedText;
        RorudiVurModelStore::MultilingualPhonemizer multilingualG2P;
    };
    // Replaces the hooks; a multilingual G2P given here goes to the store for
    // the French front ends it builds afterwards.
    void setLanguageHooks(LanguageHooks hooks);
    // The user's Mandarin pronunciations, for the store's current and later
    // Mandarin front ends.
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    // True when the text reads as a phoneme string already: not empty, and
    // only ASCII letters, punctuation and space (no digits), Latin and IPA
    // letters, combining marks, phonetic extensions and general punctuation.
    static bool passesJapanesePhonemeTest(std::string_view text);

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

    // ---- Mandarin, Japanese, Spanish and French (RorudiVurManager+Languages.cpp) ----
    void prepareLanguageFrontend();
    Frontend resolveLanguageFrontend(std::string_view text);
    // The text normaliser's written-to-spoken form for the language, or the
    // text unchanged when it has none (or holds a NUL byte).
    std::string normalizeWithFST(std::string_view text, const char* language) const;
    static std::string nonEmpty(std::string phonemes, std::string_view text);
    LanguageHooks languageHooks_;  // guarded by mutex_
};

}  // namespace velora
