// Chinese speech to text with the Paraformer model set in one
// non-autoregressive pass: waveform -> feature frames -> encoder frames ->
// CIF weights -> acoustic embeddings (integrate-and-fire) -> token logits.
//
//   auto manager = velora::ParaformerManager::load(velora::ParaformerPrecision::int8);
//   std::string text = manager->transcribe(samples16kMono);   // "你好"
//
// Transcriptions on one manager run one at a time; any thread may call.
// Missing model outputs and outputs of the wrong shape are
// ASRError::processingFailed; model and audio errors pass through.
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/paraformer/ParaformerModels.h"
#include "velora/asr/paraformer/TimestampedSegment.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class ParaformerManager {
public:
    explicit ParaformerManager(ParaformerModels models);

    // A manager over ParaformerModels::downloadAndLoad.
    static std::shared_ptr<ParaformerManager> load(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler = nullptr);

    // Any audio file the platform reads, converted to 16 kHz mono.
    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples; the empty text when no token fires. At most 512
    // feature frames are used (a warning says when more are cut).
    std::string transcribe(std::span<const float> audio);

    // The tokens as timed segments: the CIF weights fired again on a 20 ms grid
    // place each token, and its span snaps to voiced audio when a run of
    // energy is near; pieces ending in "@@" join the pieces after them. Empty
    // when no token results.
    std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioURL);
    std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> audio);
    // The segments of the first `tokenCount` rows of "logits" for the `alphas`
    // of the encoder frames and the whole 16 kHz `audio`. Never fails.
    std::vector<TimestampedSegment> decodeWithTimestamps(const coreml::MLMultiArray& logits, int64_t tokenCount,
                                                         const std::vector<float>& alphas,
                                                         std::span<const float> audio) const;

    // The index of each weight at which the running sum reaches `threshold`
    // (1 is then taken off); at most one per weight.
    static std::vector<int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);
    // The RMS of each whole hop of samples; empty when a hop is not shorter than the audio.
    static std::vector<float> energyEnvelope(std::span<const float> audio, int64_t sampleRate, double hopSec);
    // Moving average over `window` values, limited at the ends; unchanged unless 1 < window < size.
    static std::vector<float> smooth(const std::vector<float>& values, int64_t window);
    // The value at floor((count - 1) q) of the sorted values; 0 for none.
    static float percentile(std::vector<float> values, float q);

    // The text of the first `tokenCount` rows of "logits": the best id of each
    // row, special and unknown ids dropped, pieces joined, U+2581 as a space,
    // outer spaces and tabs trimmed.
    std::string decode(const coreml::MLMultiArray& logits, int64_t tokenCount) const;

private:
    // What the model stages give: the logits, their token count and the CIF
    // weights of the frames used; none when no token fires.
    struct Decoded {
        std::shared_ptr<coreml::MLMultiArray> logits;
        int64_t tokenCount = 0;
        std::vector<float> alphas;
    };
    std::optional<Decoded> runStages(std::span<const float> audio) const;

    std::shared_ptr<coreml::MLMultiArray> runPreprocessor(std::span<const float> audio) const;
    std::shared_ptr<coreml::MLMultiArray> runEncoder(const coreml::MLMultiArray& features, int64_t validLen,
                                                     int64_t bucket) const;
    std::vector<float> runCifAlphas(const std::shared_ptr<coreml::MLMultiArray>& encOut, int64_t validLen) const;
    std::shared_ptr<coreml::MLMultiArray> runDecoder(const std::vector<std::vector<float>>& encRows, int64_t validLen,
                                                     const std::vector<std::vector<float>>& embeds,
                                                     int64_t tokenCount) const;
    // The first `count` rows of a [1, frames, >= dim] array, `dim` values each, through its strides.
    static std::vector<std::vector<float>> rows(const coreml::MLMultiArray& array, int64_t count, int64_t dim,
                                                const char* what);

    const AppLogger logger_{"ParaformerManager"};
    const ParaformerModels models_;
    std::mutex mutex_;  // one transcription at a time
};

}  // namespace velora
