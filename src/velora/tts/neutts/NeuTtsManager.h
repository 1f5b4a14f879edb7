// The public entry point of the NeuTTS engine: loads the model set once
// (downloading it on first use) and speaks text with one of four speaker
// presets and seven emotions as 24 kHz mono samples.
//
//   velora::NeuTtsManager manager;
//   auto audio = manager.synthesize("Hello there.", "preset2", "happy");   // audio.sampleRate == 24000
//
// Any thread may call. Loading runs under the manager's lock; syntheses share
// only the read-only model set, so several may run at once.
#pragma once

#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/tts/neutts/NeuTtsConstants.h"
#include "velora/tts/neutts/NeuTtsModels.h"
#include "velora/tts/neutts/NeuTtsSynthesizer.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = NeuTtsConstants::sampleRate;

        bool operator==(const Audio&) const = default;
    };

    // How the model set is loaded; the default is NeuTtsModels::load with the default cache root.
    using Loader = std::function<NeuTtsModels(const DownloadProgressHandler& progressHandler)>;

    NeuTtsManager();
    explicit NeuTtsManager(Loader loader);

    // Loads the model set unless it is loaded already (then nothing is logged
    // and the callback is never called). A failure propagates and leaves the
    // manager unloaded.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr);

    // Loads first when needed (without progress reports). Prompt, synthesis,
    // file and model errors propagate unchanged and nothing is logged for them.
    Audio synthesize(std::string_view text, std::string_view speaker = NeuTtsConstants::defaultSpeaker,
                     std::string_view emotion = NeuTtsConstants::defaultEmotion,
                     float temperature = NeuTtsConstants::temperature, std::int64_t topK = NeuTtsConstants::topK,
                     std::uint64_t seed = 0);

    bool isLoaded() const;

    // The timing line logged after a synthesis.
    static std::string timingLine(const NeuTtsSynthesizer::Result& result);

    // "NeuTtsManager".
    static const AppLogger& logger();

private:
    Loader loader_;
    mutable std::mutex mutex_;
    std::optional<NeuTtsModels> models_;
};

}  // namespace velora
