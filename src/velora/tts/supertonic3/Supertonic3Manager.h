// The Supertonic engine's entry point: loads the models (fetching them on
// first use), then speaks text in any of its 32 languages with a voice style,
// chunk by chunk with short silences between, at the configuration's sample
// rate (44100 Hz by default).
//
//   Supertonic3Manager manager(std::nullopt, coreml::MLComputeUnits::all);
//   manager.initialize();
//   auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, std::nullopt);
//   auto [samples, duration] = manager.synthesize("Hello there.", "en", style);
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3ModelStore.h"
#include "velora/tts/supertonic3/Supertonic3Synthesizer.h"
#include "velora/tts/supertonic3/Supertonic3VectorEstimator.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyle.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace velora {

class Supertonic3Manager {
public:
    struct Synthesis {
        std::vector<float> samples;
        float duration = 0.0f;  // the chunks' durations plus the silences between them, seconds
    };

    // Loads nothing. No `directory`: the store's default cache folder. The
    // opener is handed to the model store (tests script models with it).
    explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                                coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all,
                                Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator(),
                                Supertonic3ModelStore::ModelOpener opener = nullptr);

    // A manager whose initialize() has completed; its errors pass through.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
        std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
        coreml::MLComputeUnits computeUnits = coreml::MLComputeUnits::all,
        Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultEstimator(),
        Supertonic3ModelStore::ModelOpener opener = nullptr);

    bool isAvailable() const;

    // Loads a fresh store and reads "unicode_indexer.json"; does nothing when
    // initialised. A failure leaves the manager uninitialised, ready to try
    // again. Throws the store's errors, unicodeIndexerLoadFailed.
    void initialize();

    // Chunks of 57 characters for "ko" and "ja" (exactly), 70 otherwise, spoken
    // in order and joined with silenceDuration seconds of zeros. Throws
    // notInitialized, emptyText before any model runs, inferenceFailed
    // ("silence") for a silence with no sample count, and the synthesizer's
    // errors (the chunks spoken so far are dropped).
    Synthesis synthesize(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                         int totalSteps = Supertonic3Constants::defaultTotalSteps,
                         float speed = Supertonic3Constants::defaultSpeed,
                         float silenceDuration = Supertonic3Constants::defaultSilenceDuration);

    // Releases the models; a later initialize() loads a fresh store.
    void cleanup();

private:
    AppLogger logger_{"Supertonic3Manager"};
    std::optional<std::filesystem::path> directory_;
    coreml::MLComputeUnits computeUnits_;
    Supertonic3VectorEstimator vectorEstimatorOption_;
    Supertonic3ModelStore::ModelOpener opener_;
    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace velora
