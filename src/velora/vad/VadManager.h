// The Silero voice activity detector: one speech probability per chunk of
// 4096 samples (256 ms) of 16 kHz mono audio, with the recurrent state the
// caller carries from chunk to chunk, and whole recordings as one result per
// chunk or as speech segments.
//
//   auto vad = velora::VadManager::load(velora::VadConfig::defaultConfig());   // fetches the model when missing
//   auto results = vad->processAudioSamples(samples);
//   auto segments = vad->segmentSpeech(samples, velora::VadSegmentationConfig::defaultConfig());
//
// Operations run one at a time; the detector keeps no per-stream state, so
// one manager serves several streams, each with its own VadState.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/vad/VadConfig.h"
#include "velora/vad/VadSegment.h"
#include "velora/vad/VadState.h"
#include "velora/vad/VadStream.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t chunkSize = 4096;

    // Uses an already loaded model.
    VadManager(VadConfig config, std::shared_ptr<const coreml::MLModel> vadModel);

    // Loads the model from <baseDirectory>/Models/silero-vad (the default base
    // is the application-support folder's "Velora"), downloading what is
    // missing. Throws the download and load errors, and
    // VadError(modelLoadingFailed) when the model is not among those loaded.
    static std::shared_ptr<VadManager> load(VadConfig config,
                                            const std::optional<std::filesystem::path>& baseDirectory = std::nullopt,
                                            const DownloadProgressHandler& progressHandler = nullptr);
    static std::filesystem::path getDefaultBaseDirectory();

    bool isAvailable() const;
    const VadConfig& currentConfig() const { return config_; }

    // One chunk, brought to 4096 samples (cut, or extended by its last
    // sample; empty: zeros), with `inputState` or the initial state. Throws
    // VadError(notInitialized) without a model and
    // VadError(modelProcessingFailed) for a failed model step.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);

    // One result per chunk of 4096 samples (the last one shorter), the state
    // running on from chunk to chunk; empty for no samples, without a model
    // too. The first error ends the call.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    // The file decoded, mixed to one channel and resampled to 16 kHz first.
    std::vector<VadResult> process(const std::filesystem::path& file);

    // A new stream: silence, zero model state, nothing processed.
    static VadStreamState makeStreamState() { return VadStreamState::initial(); }

    // The next chunk of a live stream: its probability, the stream's new
    // state and at most one boundary (start of speech as soon as a chunk
    // reaches the speech threshold, end once the probability has stayed
    // below the silence threshold for the configured silence), positions
    // shifted by the padding and, with `returnSeconds`, rounded to
    // `timeResolution` decimals in seconds. Errors of the chunk leave the
    // caller's state valid.
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds = false,
                                          int timeResolution = 3);

    // Speech segments of a recording (see VadSegmentation).
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config);
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples, const VadSegmentationConfig& config);

    // The output of the first name present exactly, else of the first
    // feature whose lower-cased name contains a lower-cased name; only
    // multi-arrays count.
    static std::shared_ptr<coreml::MLMultiArray> featureValue(const coreml::MLFeatureProvider& outputs,
                                                              const std::vector<std::string>& names);

private:
    struct Step {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    VadResult chunkLocked(std::span<const float> chunk, const VadState& state);
    Step runModel(std::span<const float> chunk, const VadState& state);
    std::vector<VadResult> samplesLocked(std::span<const float> samples);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<const coreml::MLModel> vadModel_;
    std::mutex turn_;  // one operation at a time
};

}  // namespace velora
