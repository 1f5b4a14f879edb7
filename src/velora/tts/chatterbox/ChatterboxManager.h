// The public entry point of the multilingual Chatterbox engine: loads the
// model set once (downloading it on first use) and turns text in one of 18
// languages into 24 kHz mono samples.
//
//   velora::ChatterboxManager manager;
//   manager.initialize(progress);                      // optional: synthesize loads too
//   auto audio = manager.synthesize("Bonjour.", "FR");  // audio.sampleRate == 24000
//
// Any thread may call. Loading runs under the manager's lock; syntheses share
// only the read-only model set, so several may run at once.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/chatterbox/ChatterboxConstants.h"
#include "velora/tts/chatterbox/ChatterboxModels.h"
#include "velora/tts/chatterbox/ChatterboxSynthesizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = ChatterboxConstants::sampleRate;

        bool operator==(const Audio&) const = default;
    };

    // How the model set is loaded; the default is ChatterboxModels::load with the default cache root.
    using Loader = std::function<ChatterboxModels(const DownloadProgressHandler& progressHandler)>;

    ChatterboxManager();
    explicit ChatterboxManager(Loader loader);

    // Loads the model set unless it is loaded already (then the callback is
    // never called). A failure propagates and leaves the manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr);

    // Loads first when needed (without progress reports). Every synthesis
    // error propagates unchanged.
    Audio synthesize(std::string_view text, std::string_view language = ChatterboxConstants::defaultLanguage,
                     float cfgWeight = ChatterboxConstants::cfgWeight,
                     float temperature = ChatterboxConstants::temperature,
                     float repetitionPenalty = ChatterboxConstants::repetitionPenalty,
                     float minP = ChatterboxConstants::minP, float topP = ChatterboxConstants::topP,
                     std::uint64_t seed = 0);

    bool isLoaded() const;

    // The timing line logged after a synthesis.
    static std::string timingLine(const ChatterboxSynthesizer::Result& result);

    // "ChatterboxManager".
    static const AppLogger& logger();

private:
    Loader loader_;
    mutable std::mutex mutex_;
    // Shared with the other engines alive; its kept noise buffers go with the last of them.
    std::shared_ptr<TtsBufferPool> noisePool_ = ChatterboxMLSupport::sharedNoisePool();
    std::optional<ChatterboxModels> models_;
};

}  // namespace velora
