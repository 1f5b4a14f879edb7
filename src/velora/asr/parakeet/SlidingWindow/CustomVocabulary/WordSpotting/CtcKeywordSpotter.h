// Finds a custom vocabulary's terms in audio: runs the two-stage CTC model
// (mel front end, then encoder with CTC head) over 15 s windows of 16 kHz
// mono audio, turns its logits into per-frame log-probabilities (long audio
// in overlapping chunks, stitched), and spots each term by CTC alignment.
//
//   velora::CtcKeywordSpotter spotter(models, static_cast<int>(models.vocabulary.size()));
//   auto result = spotter.spotKeywordsWithLogProbs(samples, vocabulary, std::nullopt);
//   for (const auto& hit : result.detections) ... hit.term.text(), hit.startTime, hit.endTime ...
#pragma once

#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcDPAlgorithm.h"
#include "velora/shared/AppLogger.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velora {

class CtcKeywordSpotter {
public:
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score;       // per-token alignment score; 0 is the ceiling
        int totalFrames;   // rows of the matrix it was found in
        int startFrame;    // inclusive
        int endFrame;      // exclusive
        double startTime;  // seconds
        double endTime;

        bool operator==(const KeywordDetection&) const = default;
    };

    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        CtcLogProbMatrix logProbs;
        double frameDuration = 0;  // seconds per row
        int totalFrames = 0;
    };

    static constexpr int sampleRate = 16000;
    static constexpr int maxModelSamples = 240000;
    static constexpr int chunkOverlapSamples = 32000;

    CtcKeywordSpotter(CtcModels models, int blankId);

    const CtcModels& models() const noexcept { return models_; }
    int blankId() const noexcept { return blankId_; }

    // Computes the log-probabilities of the audio and spots every term.
    // Throws ASRError::processingFailed for unusable model outputs; Core ML
    // errors pass through.
    SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The same spotting over a matrix the caller already has. Never fails.
    SpotKeywordsResult spotKeywordsFromLogProbs(const CtcLogProbMatrix& logProbs, double frameDuration,
                                                const CustomVocabularyContext& customVocabulary,
                                                std::optional<float> minScore) const;
    // The best alignment of one token sequence inside frames
    // [searchStartFrame, searchEndFrame), in whole-matrix frame numbers;
    // (-infinity, start, start) for an empty or too short window.
    CtcDPAlgorithm::SpotHit ctcWordSpotConstrained(const CtcLogProbMatrix& logProbs,
                                                   const std::vector<int>& keywordTokens, int searchStartFrame,
                                                   int searchEndFrame) const;

    // Log-softmax with temperature of every row, then the blank bias when it
    // is not 0 and the blank lies inside the row.
    static CtcLogProbMatrix applyLogSoftmax(const CtcLogProbMatrix& rawLogits, int blankId, float temperature,
                                            float blankBias);
    // The half-open sample ranges of the chunks of `sampleCount` samples:
    // 240000 long, each starting 208000 after the previous.
    static std::vector<std::pair<std::int64_t, std::int64_t>> chunkRanges(std::int64_t sampleCount);

private:
    struct CtcLogProbResult {
        CtcLogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
        std::int64_t audioSamplesUsed = 0;
    };

    CtcLogProbResult computeWithStagedModels(const float* samples, std::size_t count) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& samples) const;
    std::pair<std::shared_ptr<coreml::MLMultiArray>, std::int64_t> prepareAudioArray(const float* samples,
                                                                                      std::size_t count) const;
    CtcLogProbMatrix makeLogProbs(const coreml::MLMultiArray& output, float temperature, float blankBias) const;
    static CtcLogProbMatrix trimLogProbs(CtcLogProbMatrix rows, std::int64_t audioSampleCount);
    std::vector<KeywordDetection> spotVocabulary(const CtcLogProbMatrix& logProbs, double frameDuration,
                                                 const CustomVocabularyContext& customVocabulary,
                                                 std::optional<float> minScore) const;

    AppLogger logger_{"CtcKeywordSpotter"};
    CtcModels models_;
    int blankId_;
    float temperature_;
    float blankBias_;
};

}  // namespace velora
