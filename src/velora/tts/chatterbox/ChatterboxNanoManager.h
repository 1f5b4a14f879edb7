// The public entry point of the Chatterbox nano engine: loads the nano model
// set for the output capacity chosen at construction once (downloading it on
// first use) and turns text into 24 kHz mono samples.
//
//   velora::ChatterboxNanoManager manager(velora::ChatterboxNanoOutputCapacity::standard);
//   namespace nano = velora::ChatterboxNanoConstants;
//   auto audio = manager.synthesize("Hello.", nano::temperature, nano::topK, nano::topP,
//                                   nano::repetitionPenalty, 42);   // audio.sampleRate == 24000
//
// Any thread may call. Loading runs under the manager's lock; syntheses share
// only the read-only model set, so several may run at once.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/chatterbox/ChatterboxNanoConstants.h"
#include "velora/tts/chatterbox/ChatterboxNanoModels.h"
#include "velora/tts/chatterbox/ChatterboxNanoSynthesizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = ChatterboxNanoConstants::sampleRate;

        bool operator==(const Audio&) const = default;
    };

    // How the model set is loaded; the default is ChatterboxNanoModels::load
    // with the default cache root and the manager's capacity.
    using Loader = std::function<ChatterboxNanoModels(ChatterboxNanoOutputCapacity capacity,
                                                      const DownloadProgressHandler& progressHandler)>;

    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity);
    ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity, Loader loader);

    // Loads the model set unless it is loaded already (then nothing is logged
    // and the callback is never called). A failure propagates and leaves the
    // manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr);

    // Loads first when needed (without progress reports). Every synthesis
    // error propagates unchanged and nothing is logged for it.
    Audio synthesize(std::string_view text, float temperature, std::int64_t topK, float topP,
                     float repetitionPenalty, std::uint64_t seed);

    bool isLoaded() const;
    ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return outputCapacity_; }

    // The timing line logged after a synthesis.
    static std::string timingLine(const ChatterboxNanoSynthesizer::Result& result);

    // "ChatterboxNanoManager".
    static const AppLogger& logger();

private:
    ChatterboxNanoOutputCapacity outputCapacity_;
    Loader loader_;
    mutable std::mutex mutex_;
    // Shared with the other engines alive; its kept noise buffers go with the last of them.
    std::shared_ptr<TtsBufferPool> noisePool_ = ChatterboxMLSupport::sharedNoisePool();
    std::optional<ChatterboxNanoModels> models_;
};

}  // namespace velora
