/*
 * Turns a recording into one matrix of speaker probabilities, a row per output frame and a column
 * per speaker, and builds a timeline from it. Each initialize path ends in the overload that
 * stores the model set, and the file overload of processComplete ends in the one for samples,
 * which does the work. That one resamples if needed, computes mel frames, then steps a window
 * along them and merges each result into the matrix. Models must be installed first, and lock_ is
 * held for the whole run.
 */
#include "velora/diarizer/sortformer/OfflineSortformerDiarizer.h"

#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerSpeakerStitcher.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace velora {

OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : logger_("OfflineSortformerDiarizer"),
      config_(config),
      timelineConfig_(timelineConfig ? *timelineConfig
                                     : DiarizerTimelineConfig::defaultConfig(static_cast<int>(config.numSpeakers),
                                                                             config.frameDurationSeconds())),
      melSpectrogram_(AudioMelSpectrogram::makeDefault()) {}

bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

// Waits for a running processComplete to release the lock, so the models are never swapped between
// two windows of one recording.
void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           coreml::MLComputeUnits computeUnits) {
    // The load finishes before the other overload takes lock_, and if it throws, the earlier
    // models stay installed.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(coreml::MLComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler) {
    initialize(OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile) {
    // Resampling here happens before the lock is taken. Passing nullopt afterwards marks the
    // samples as already at config_.sampleRate, so they are not converted twice.
    const auto samples = AudioConverter(static_cast<double>(config_.sampleRate), false).resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();

    // Declared outside the branch because samples becomes a view into it and is still read when
    // the mel frames are computed.
    std::vector<float> resampled;
    const auto rate = static_cast<double>(config_.sampleRate);
    if (sourceSampleRate && *sourceSampleRate != rate) {
        resampled = AudioConverter(rate, false).resample(samples, *sourceSampleRate);
        samples = resampled;
    }
    if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const auto mel = melSpectrogram_.computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t F = mel.numFrames;
    if (F < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);

    const std::int64_t S = config_.numSpeakers;
    const std::int64_t D = config_.subsamplingFactor;
    const std::int64_t O = config_.windowOutputFrames;
    const std::int64_t W = O * D;
    const std::int64_t M = config_.melFeatures;
    // Capping the overlap at 383 keeps the stride at 8 mel frames or more, so the loop always
    // advances; a negative overlap counts as 0. The default of 100 gives (384 - 100) * 8 = 2272.
    const std::int64_t rawOverlap = std::min(O - 1, config_.overlapOutputFrames);
    const std::int64_t overlap = std::max<std::int64_t>(rawOverlap, 0);
    const std::int64_t stride = (O - overlap) * D;
    // Rounds up so that a partial last group of mel frames still gets a row: 5000 mel frames give
    // 625 rows, 5001 give 626.
    const std::int64_t T = (F + D - 1) / D;
    std::vector<float> global(static_cast<std::size_t>(T * S), 0.0f);
    std::vector<bool> filled(static_cast<std::size_t>(T), false);
    // The front end may return fewer values than its frame count claims (an
    // empty input's single zero frame); such frames read as zeros.
    std::vector<float> padded;
    std::span<const float> melValues = mel.mel;
    if (static_cast<std::int64_t>(mel.mel.size()) < F * M) {
        padded = mel.mel;
        padded.resize(static_cast<std::size_t>(F * M), 0.0f);
        melValues = padded;
    }

    // With 5000 mel frames and the default overlap, window 0 covers mel frames 0 to 3071 and fills
    // rows 0 to 383. Window 1 starts at 2272, has 2728 valid frames and yields 341 rows, 284 to
    // 624, of which the first 100 are shared.
    std::int64_t start = 0;
    std::int64_t windows = 0;
    while (true) {
        const std::int64_t remaining = F - start;
        const std::int64_t valid = std::min(remaining, W);
        const auto window = models_->runOffline(melValues.subspan(static_cast<std::size_t>(start * M),
                                                                  static_cast<std::size_t>(valid * M)),
                                                valid);
        const std::int64_t outputs = std::min((valid + D - 1) / D, O);
        // Exact, because start is a multiple of the stride and the stride is a multiple of D.
        const std::int64_t first = start / D;

        // order[k] is the matrix column that receives the window's speaker k. The first window
        // keeps the identity, so it fixes the column order that later windows are matched to.
        std::vector<int> order(static_cast<std::size_t>(S));
        std::iota(order.begin(), order.end(), 0);
        if (windows > 0 && rawOverlap >= 1) {
            const std::int64_t shared = std::min({T - first, outputs, overlap});
            if (shared >= 1) {
                order = SortformerSpeakerStitcher::alignment(
                    std::span<const float>(global).subspan(static_cast<std::size_t>(first * S),
                                                           static_cast<std::size_t>(shared * S)),
                    std::span<const float>(window).first(static_cast<std::size_t>(std::min<std::int64_t>(
                        shared * S, static_cast<std::int64_t>(window.size())))),
                    static_cast<int>(shared), static_cast<int>(S));
            }
        }
        for (std::int64_t n = 0; n < outputs && first + n < T; ++n) {
            // A window shorter than expected leaves its remaining rows as they were: zero, or the
            // earlier window's values.
            if ((n + 1) * S > static_cast<std::int64_t>(window.size())) break;
            const auto row = static_cast<std::size_t>(first + n);
            for (std::int64_t k = 0; k < S; ++k) {
                const float value = window[static_cast<std::size_t>(n * S + k)];
                float& target = global[row * static_cast<std::size_t>(S) + static_cast<std::size_t>(order[static_cast<std::size_t>(k)])];
                // The first value is stored as it is, since averaging with the initial zero would
                // halve it. Later ones are averaged in: 0.8 then 0.6 gives 0.7.
                target = filled[row] ? (target + value) * 0.5f : value;
            }
            filled[row] = true;
        }
        windows += 1;
        // A window that was not full has reached the end of the recording. An exactly full one
        // goes on to the next start, if that still lies inside the mel frames.
        if (remaining < W) break;
        start += stride;
        if (start >= F) break;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(T) + " frames");
    return std::make_shared<DiarizerTimeline>(std::move(global), timelineConfig_, true);
}

}  // namespace velora
