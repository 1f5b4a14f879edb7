// The chunked speaker diarizer: cuts a recording into fixed-length chunks
// and, chunk after chunk, finds up to three local speakers with the
// segmentation model, takes one embedding per local speaker and maps it onto
// a global speaker through the speaker memory. The memory carries over from
// chunk to chunk and from call to call, so a voice keeps its id ("1", "2",
// ...) until the caller resets or replaces the memory.
//
//   velora::DiarizerManager diarizer;
//   diarizer.initialize(velora::DiarizerModels::download());
//   auto result = diarizer.performCompleteDiarization(samples, 16000);
//
// Unlocked: one caller at a time.
#pragma once

#include "velora/diarizer/core/AudioValidation.h"
#include "velora/diarizer/core/DiarizationResult.h"
#include "velora/diarizer/core/DiarizerConfig.h"
#include "velora/diarizer/core/DiarizerModels.h"
#include "velora/diarizer/extraction/EmbeddingExtractor.h"
#include "velora/diarizer/segmentation/SegmentationProcessor.h"
#include "velora/shared/AppLogger.h"
#include "velora/speaker/SpeakerManager.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class DiarizerManager {
public:
    static constexpr int modelSampleRate = 16000;
    static constexpr std::size_t segmentationWindow = 160000;  // samples the segmentation model sees
    static constexpr double frameStep = 0.016875;              // seconds between segmentation frames
    static constexpr double frameDuration = 0.0619375;         // seconds one frame covers

    using ProgressHandler = std::function<void(double fraction)>;

    explicit DiarizerManager(const DiarizerConfig& config = DiarizerConfig::defaultConfig());

    const DiarizerConfig& config() const { return config_; }
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<coreml::MLModel> segmentationModel() const;

    void initialize(const DiarizerModels& models);
    // Drops the models; the speaker memory stays.
    void cleanup();

    SpeakerManager& speakerManager() { return speakerManager_; }
    const SpeakerManager& speakerManager() const { return speakerManager_; }
    void setSpeakerManager(const SpeakerManager& speakerManager) { speakerManager_ = speakerManager; }
    // Seeds the memory; stored permanent speakers are kept.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    AudioValidationResult validateAudio(std::span<const float> samples) const;
    bool validateEmbedding(const std::vector<float>& embedding) const;

    // One embedding for a whole window (every segmentation frame active).
    // DiarizerError: notInitialized; processingFailed when the segmentation
    // model does not declare its frame count; embeddingExtractionFailed.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> audio);

    // Speaker turns of the samples, chunk by chunk, ordered by start within a
    // chunk. Audio at another rate than 16 kHz is converted first; times are
    // seconds from `atTime`. Progress goes from just above 0 to 1.0 on the
    // calling thread. DiarizerError: notInitialized; processingFailed for a
    // non-positive rate, a chunk of no samples or longer than the model's 10 s
    // window, an overlap that is negative or not shorter than the chunk, and
    // for unusable model outputs; the models' own errors pass through. A
    // failure discards the segments found so far (the memory keeps what the
    // chunks before it added).
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = modelSampleRate,
                                                 double atTime = 0, const ProgressHandler& progressHandler = nullptr);

private:
    struct SlidingWindow {
        double start;
        double duration;
        double step;
    };
    struct ChunkTimings {
        double segmentation = 0;
        double embedding = 0;
        double assignment = 0;
    };
    struct ChunkOutcome {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };
    struct ChunkLayout {
        std::size_t chunkSize;
        std::size_t step;
    };

    ChunkLayout chunkLayout() const;
    ChunkOutcome processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                 const DiarizerModels& models, std::size_t chunkSize,
                                                 std::vector<float>& chunkBuffer);
    static std::vector<float> calculateSpeakerActivities(const SegmentTensor& binarizedSegments);
    std::vector<TimedSpeakerSegment> createTimedSegments(const SegmentTensor& binarizedSegments,
                                                         const SlidingWindow& slidingWindow,
                                                         const std::vector<std::vector<float>>& embeddings,
                                                         const std::vector<std::string>& speakerIds,
                                                         const std::vector<float>& speakerActivities) const;
    DiarizationResult debugResult(std::vector<TimedSpeakerSegment> segments, const ChunkTimings& sums,
                                  double postProcessingSeconds) const;

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::unique_ptr<EmbeddingExtractor> embeddingExtractor_;
    AudioValidation audioValidation_;
    SpeakerManager speakerManager_;
};

}  // namespace velora
