// The public entry point of the Moravo engine: English text or phonemes in,
// 24 kHz mono samples out, reproducible from the noise seed. Owns the model
// store, runs the Kokoro English front end (normaliser, lexicon, neural G2P
// fallback), cuts phonemes into chunks of at most 510 scalars and joins the
// chunks' samples end to end, keeping the chunks' large buffers for the next
// chunk and call (cleanup() lets them go). Every operation is serialised on
// one mutex.
//
//   MoravoManager manager(MoravoVariant::int8, std::nullopt, coreml::MLComputeUnits::cpuOnly);
//   manager.initialize();
//   auto samples = manager.synthesize("Hello world.", 1.0F, 42);
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/moravo/MoravoVariant.h"
#include "velora/tts/moravo/Pipeline/MoravoModelStore.h"
#include "velora/tts/rorudivur/G2P/English/RorudiVurEnglishPhonemizer.h"
#include "velora/tts/shared/LexiconAssetCache.h"
#include "velora/tts/shared/TtsBufferPool.h"

#include <cstddef>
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

class MoravoManager {
public:
    // The front end's outside steps; each default is the shared service.
    struct FrontEnd {
        // The English G2P model files, then the shared G2P model loaded. Throws.
        std::function<void()> prepareG2P;
        // The folder holding "us_lexicon_cache.json", or none. Never throws.
        std::function<std::optional<std::filesystem::path>()> lexiconFolder;
        // The phonemizer's fallback for words the lexicon lacks.
        RorudiVurEnglishPhonemizer::Fallback fallback;
    };

    // Builds the store from the same three values; checks and loads nothing.
    MoravoManager(MoravoVariant variant, std::optional<std::filesystem::path> directory,
                  coreml::MLComputeUnits computeUnits, MoravoModelStore::ModelOpener opener = nullptr,
                  FrontEnd frontEnd = {});

    static constexpr int sampleRate() noexcept;

    // Loads the models (refusing GPU units), then once prepares the front end.
    void initialize();
    // Both models are loaded.
    bool isAvailable() const;

    // English text: sentences, each normalised, phonemized and chunked on its own.
    std::vector<float> synthesize(std::string_view text, float speed, std::uint64_t noiseSeed);
    // Phoneme text in the vocabulary's alphabet, chunked as is.
    std::vector<float> synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed);
    // The phoneme text the text path would speak (whole text, no sentence split).
    std::string phonemes(std::string_view text);
    // Drops the models, the vocabulary and the cached phonemizer; the front
    // end stays prepared.
    void cleanup();

    // Sentences split at line breaks and at white space after . ! ? …, trimmed
    // of spaces and tabs, empty ones dropped.
    static std::vector<std::string> sentences(std::string_view text);

private:
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                        std::uint64_t noiseSeed);
    std::string phonemizeEnglish(std::string_view text);
    RorudiVurEnglishPhonemizer ensureEnglishPhonemizer();

    AppLogger logger_{"MoravoManager"};
    MoravoModelStore store_;
    FrontEnd frontEnd_;
    LexiconAssetCache englishLexiconCache_;
    std::optional<RorudiVurEnglishPhonemizer> englishPhonemizer_;
    bool englishFrontendReady_ = false;
    // The memory of a chunk's large model inputs, kept for the next chunk and call.
    const std::shared_ptr<TtsBufferPool> buffers_ = std::make_shared<TtsBufferPool>();
    // The audio of the call in progress; its memory is kept up to
    // keptJoinSamples (about six minutes of audio) for the next call.
    static constexpr std::size_t keptJoinSamples = std::size_t{8} << 20;
    std::vector<float> joined_;
    mutable std::mutex mutex_;
};

constexpr int MoravoManager::sampleRate() noexcept {
    return 24000;
}

}  // namespace velora
