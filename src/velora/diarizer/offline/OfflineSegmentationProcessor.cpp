/*
 * Cuts the recording into windows, sends them to the model in batches and turns each frame's class
 * scores into normalized log-probabilities plus on/off activity for three local speakers.
 * `process` drives it: `WindowReader` fills the batch buffer, `predictAudio` runs the model,
 * `pickOutput` and `readFloats` fetch the scores, and `decodeFrame` handles one frame at a time.
 * Each decoded window goes to the handler first and is then moved into the output. `RunStatistics`
 * collects counters along the way; they feed the closing log lines and never influence the
 * returned result.
 */
#include "velora/diarizer/offline/OfflineSegmentationProcessor.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/text/NumberFormat.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/ProfileLog.h"
#include "velora/shared/VDSPOperations.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace velora {

namespace {

using Clock = std::chrono::steady_clock;
using platform::text::formatFixed;

// Ascending cut-offs for the log's distribution line. `RunStatistics::thresholdCounts` is indexed
// in parallel, so both arrays must keep the same length.
constexpr std::array<double, 9> kProbabilityThresholds{0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};

void throwIfCancelled() { platform::dispatch::CancellationToken::current().throwIfCancelled(); }

// Formats a shape for error text: {2, 500, 7} becomes "[2, 500, 7]", and an empty list becomes
// "[]".
std::string bracketed(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// Counters kept for the end-of-run log lines only.
struct RunStatistics {
    std::array<double, 8> classProbabilityTotals{};
    // Counts winners among the first eight classes only; a frame won by a higher class appears in
    // none of these entries.
    std::array<std::int64_t, 8> argmaxCounts{};
    std::int64_t speechFrames = 0;
    // The minimum starts at 1 and the maximum at 0, the opposite ends of the probability range, so
    // the first speech frame replaces both. They mean nothing while `speechFrames` is zero.
    double winningSum = 0, winningMin = 1.0, winningMax = 0.0;
    std::array<std::int64_t, 9> thresholdCounts{};
    // Probability left on class 0 in frames where a class with speakers won.
    double emptyClassSum = 0;
    // Frames whose non-silence probability reaches the onset threshold. The winning class plays no
    // part, so this can differ from `speechFrames`.
    std::int64_t maskSpeechFrames = 0;
    std::int64_t windows = 0;
    double prepareSeconds = 0, predictionSeconds = 0;
};

// The sliding window: consecutive windows share W − S samples, so only S new
// samples are read per window.
class WindowReader {
public:
    WindowReader(const AudioSampleSource& source, std::int64_t window, std::int64_t step)
        : source_(source), window_(static_cast<std::size_t>(window)), step_(step), total_(source.sampleCount()) {}

    // Returns a reference to the internal buffer, which the next call overwrites, so the caller
    // has to copy the samples out first. Offsets must lie below the sample count, because the full
    // read subtracts the offset from it.
    const std::vector<float>& read(std::int64_t offset) {
        const auto width = static_cast<std::int64_t>(window_.size());
        // The shortcut holds only when the buffer contains the window exactly one step earlier and
        // the two overlap. With width 10 and step 2, samples 2–9 move to the front and only two
        // new ones are read. The first call or any other jump takes the full read.
        if (step_ < width && previous_ && offset == *previous_ + step_) {
            std::copy(window_.begin() + step_, window_.end(), window_.begin());
            // Clears the tail before reading, so positions the source leaves unwritten hold
            // silence instead of stale samples from the previous window.
            std::fill(window_.end() - step_, window_.end(), 0.0f);
            source_.copySamples(window_.data() + (width - step_), offset + width - step_, step_);
        } else {
            // Near the end of the recording fewer than `width` samples remain; the zero fill pads
            // the rest of the window.
            std::fill(window_.begin(), window_.end(), 0.0f);
            source_.copySamples(window_.data(), offset, std::min(total_ - offset, width));
        }
        previous_ = offset;
        return window_;
    }

private:
    const AudioSampleSource& source_;
    std::vector<float> window_;
    std::int64_t step_;
    std::int64_t total_;
    std::optional<std::int64_t> previous_;
};

// The feature name "audio" has to match the model's input name. The prefetch comes before the
// prediction because it is meant to prepare that same buffer.
std::shared_ptr<coreml::MLFeatureProvider> predictAudio(const coreml::MLModel& model,
                                                        const std::shared_ptr<coreml::MLMultiArray>& input) {
    const ZeroCopyDiarizerFeatureProvider features({{"audio", coreml::MLFeatureValue(input)}});
    prefetchToNeuralEngine(*input);
    return model.prediction(features);
}

// Tries the two known names in order, then takes the first output that holds an array. A known
// name carrying another kind of value is passed over, and the error lists the available names to
// help diagnose a mismatched model.
std::shared_ptr<coreml::MLMultiArray> pickOutput(const coreml::MLFeatureProvider& outputs) {
    for (const char* name : {"segments", "log_probs"}) {
        if (auto value = outputs.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    for (const auto& name : outputs.featureNames()) {
        if (auto value = outputs.featureValue(name); value && value->multiArrayValue()) return value->multiArrayValue();
    }
    std::string names = "[";
    bool first = true;
    for (const auto& name : outputs.featureNames()) {
        names += (first ? "\"" : ", \"") + name + "\"";
        first = false;
    }
    throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                    names + "]");
}

// Returns the elements as one packed vector, which the frame indexing in `process` relies on. A
// raw copy is valid only for contiguous float32 data; other layouts and types are read and
// converted element by element.
std::vector<float> readFloats(const coreml::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (array.isDense() && array.dataType() == coreml::MLMultiArrayDataType::float32) {
        std::copy(array.data<float>(), array.data<float>() + array.count(), values.begin());
    } else {
        for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

// Index of the largest score; ties keep the lower class and NaN never wins.
int argmaxOf(std::span<const float> scores) {
    // If all scores are NaN or negative infinity, nothing beats the start value and class 0 is
    // returned, which stands for no speaker.
    int best = 0;
    float bestValue = std::numeric_limits<float>::lowest();
    for (std::size_t k = 0; k < scores.size(); ++k) {
        if (scores[k] > bestValue) {
            bestValue = scores[k];
            best = static_cast<int>(k);
        }
    }
    return best;
}

// One frame's result: `logProbs` has an entry per model class, `weights` one per local speaker,
// each exactly 0 or 1.
struct DecodedFrame {
    std::vector<float> logProbs;
    std::vector<float> weights;
};

// Normalizes by subtracting the log of the summed exponentials, so the probabilities add up to 1.
// Scores {0, 1.0986} have a log-sum of about 1.386 and give probabilities 0.25 and 0.75. Scores
// that are already log-probabilities have a log-sum near 0 and stay practically unchanged.
DecodedFrame decodeFrame(std::span<const float> scores, float onsetThreshold, RunStatistics& stats) {
    const int argmax = argmaxOf(scores);
    const float lse = VDSPOperations::logSumExp(scores);
    DecodedFrame frame{std::vector<float>(scores.size()), std::vector<float>(OfflineSegmentationProcessor::localSpeakers, 0.0f)};
    std::vector<float> probabilities(scores.size());
    for (std::size_t k = 0; k < scores.size(); ++k) {
        frame.logProbs[k] = scores[k] - lse;
        probabilities[k] = std::exp(frame.logProbs[k]);
    }
    // The powerset table ends at index 7, so the cap keeps the lookup in bounds. Activity comes
    // from the winning class alone, not from summed probabilities: class 4 yields weights {1, 1,
    // 0}.
    const int winning = std::min(argmax, 7);
    for (int speaker : OfflineSegmentationProcessor::powerset[static_cast<std::size_t>(winning)])
        if (speaker < OfflineSegmentationProcessor::localSpeakers) frame.weights[static_cast<std::size_t>(speaker)] = 1.0f;

    // The totals array has eight slots, while a model may return fewer or more classes.
    const std::size_t tracked = std::min<std::size_t>(scores.size(), 8);
    for (std::size_t k = 0; k < tracked; ++k) stats.classProbabilityTotals[k] += probabilities[k];
    if (argmax < 8) ++stats.argmaxCounts[static_cast<std::size_t>(argmax)];
    const float silence = probabilities.empty() ? 0.0f : probabilities[0];
    // Only frames whose winning class contains at least one speaker enter the winning-probability
    // figures; silence is excluded.
    if (!OfflineSegmentationProcessor::powerset[static_cast<std::size_t>(winning)].empty() &&
        static_cast<std::size_t>(winning) < probabilities.size()) {
        const double p = probabilities[static_cast<std::size_t>(winning)];
        ++stats.speechFrames;
        stats.winningSum += p;
        stats.winningMin = std::min(stats.winningMin, p);
        stats.winningMax = std::max(stats.winningMax, p);
        // The counts are cumulative: a probability of 0.96 is counted at 0.5, 0.7, 0.8, 0.9 and
        // 0.95.
        for (std::size_t t = 0; t < kProbabilityThresholds.size(); ++t)
            if (p >= kProbabilityThresholds[t]) ++stats.thresholdCounts[t];
        stats.emptyClassSum += silence;
    }
    // Speech here is everything not assigned to class 0. With probabilities {0.4, 0.3, 0.3},
    // silence wins and all weights are 0, yet speech is 0.6 and passes an onset of 0.5. A NaN is
    // counted as full speech.
    float speech = 1.0f - silence;
    speech = std::isnan(speech) ? 1.0f : std::clamp(speech, 0.0f, 1.0f);
    if (speech >= onsetThreshold) ++stats.maskSpeechFrames;
    return frame;
}

// Each block is guarded by its own count, so no average divides by zero and a figure without data
// is left out of the log.
void logRunSummary(const AppLogger& logger, const RunStatistics& s, const SegmentationOutput& output) {
    std::int64_t total = 0;
    for (auto count : s.argmaxCounts) total += count;
    if (total > 0) {
        const auto speech = total - s.argmaxCounts[0];
        logger.debug("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                     " totalFrames=" + std::to_string(total) +
                     " speechRatio=" + formatFixed(static_cast<double>(speech) / static_cast<double>(total), 3) +
                     " avgNonSpeechProb=" + formatFixed(s.classProbabilityTotals[0] / static_cast<double>(total), 3));
    }
    // Frames are counted per window, so where windows overlap the same audio is counted several
    // times. The logged speech seconds can therefore exceed the length of the recording.
    const std::int64_t frames = static_cast<std::int64_t>(output.numFrames) * output.numChunks;
    if (frames > 0) {
        logger.debug("Segmentation mask speech frames = " + std::to_string(s.maskSpeechFrames) + " / " +
                     std::to_string(frames) + " (ratio=" +
                     formatFixed(static_cast<double>(s.maskSpeechFrames) / static_cast<double>(frames), 3) +
                     ", speechSeconds\u2248" +
                     formatFixed(static_cast<double>(s.maskSpeechFrames) * output.frameDuration, 1) + "s)");
    }
    if (s.speechFrames > 0) {
        const auto count = static_cast<double>(s.speechFrames);
        logger.debug("Winning speaker probability stats: count=" + std::to_string(s.speechFrames) +
                     ", avg=" + formatFixed(s.winningSum / count, 3) + ", min=" + formatFixed(s.winningMin, 3) +
                     ", max=" + formatFixed(s.winningMax, 3));
        std::string distribution;
        for (std::size_t t = 0; t < kProbabilityThresholds.size(); ++t)
            distribution += (t ? ", " : "") + std::string("\u2265") + formatFixed(kProbabilityThresholds[t], 3) + ":" +
                            std::to_string(s.thresholdCounts[t]);
        logger.debug("Winning probability distribution " + distribution);
        logger.debug("Empty-class probability on speech frames: avg=" + formatFixed(s.emptyClassSum / count, 3));
    }
    if (s.windows > 0) {
        // Predictions are timed per batch, so the per-window figure is the batch time spread
        // evenly over its windows, not the latency of a single one.
        const double prepareMs = s.prepareSeconds * 1000, predictionMs = s.predictionSeconds * 1000;
        const auto windows = static_cast<double>(s.windows);
        const std::string text = "Segmentation timings: windows=" + std::to_string(s.windows) +
                                 " prepareTotal=" + formatFixed(prepareMs, 2) + "ms (perWindow=" +
                                 formatFixed(prepareMs / windows, 4) + "ms) predictionTotal=" +
                                 formatFixed(predictionMs, 2) + "ms (perWindow=" +
                                 formatFixed(predictionMs / windows, 4) + "ms)";
        logger.debug(text);
        emitProfileLog(text, "OfflineSegmentation");
    }
}

}  // namespace

// The index is the model's class number, so the order must match the model: silence, the three
// single speakers, the three pairs, then all three. Reordering entries would credit frames to the
// wrong speakers; class 5, for instance, means speakers 0 and 2 together.
const std::array<std::vector<int>, 8> OfflineSegmentationProcessor::powerset{
    std::vector<int>{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const coreml::MLModel& segmentationModel,
                                                         const OfflineDiarizerConfig& config,
                                                         const SegmentationChunkHandler& chunkHandler) const {
    const std::int64_t totalSamples = audioSource.sampleCount();
    if (totalSamples <= 0) throw OfflineDiarizationError::noSpeechDetected();
    const std::int64_t window = config.samplesPerWindow();
    const std::int64_t step = config.samplesPerStep();
    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    const float onset = config.segmentation.speechOnsetThreshold;
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(window) + ", stepSize=" + std::to_string(step) +
                  ", totalSamples=" + std::to_string(totalSamples));

    // One silent window is predicted before the real work and its result discarded. A failure here
    // is only logged, since warming up is optional; errors from the real predictions below do
    // reach the caller.
    try {
        auto warmup = memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(window),
                                                        {1, 1, window}, coreml::MLMultiArrayDataType::float32);
        resetData(*warmup, 0);
        predictAudio(segmentationModel, warmup);
    } catch (const std::exception& error) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + error.what());
    }

    SegmentationOutput output;
    output.numSpeakers = localSpeakers;
    RunStatistics stats;
    WindowReader reader(audioSource, window, step);
    // A missing handler is treated like one that has already asked to stop, so a single flag
    // covers both cases later.
    bool handlerStopped = !chunkHandler;
    int lastFrames = 0;
    bool loggedFirstChunk = false;

    // Holds the start of the next window and becomes empty once none is left. Windows start at
    // each multiple of the step below the sample count: 25 samples with step 10 give offsets 0, 10
    // and 20.
    std::optional<std::int64_t> nextOffset = 0;
    while (nextOffset) {
        throwIfCancelled();
        std::vector<std::int64_t> offsets;
        while (nextOffset && offsets.size() < maxBatchSize) {
            offsets.push_back(*nextOffset);
            // Written so that a huge step cannot overflow past the end.
            nextOffset = *nextOffset < totalSamples - step ? std::optional(*nextOffset + step) : std::nullopt;
        }
        const auto batch = static_cast<std::int64_t>(offsets.size());
        // The key contains both batch size and window length, so buffers of different shapes never
        // share a name. For 70 windows the batches are 32, 32 and 6: the first two use one key,
        // the last its own.
        auto input = memoryOptimizer_->getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(batch) + "_" + std::to_string(window), {batch, 1, window},
            coreml::MLMultiArrayDataType::float32);
        const auto fillStart = Clock::now();
        // Windows are read in ascending order, which lets the reader reuse the overlap, even from
        // one batch to the next. Window b occupies the samples from b × `window` onward.
        for (std::int64_t b = 0; b < batch; ++b)
            memoryOptimizer_->optimizedCopy(reader.read(offsets[static_cast<std::size_t>(b)]), *input, b * window, false);
        stats.prepareSeconds += std::chrono::duration<double>(Clock::now() - fillStart).count();
        stats.windows += batch;

        throwIfCancelled();
        const auto predictStart = Clock::now();
        const auto outputs = predictAudio(segmentationModel, input);
        stats.predictionSeconds += std::chrono::duration<double>(Clock::now() - predictStart).count();

        const auto scores = pickOutput(*outputs);
        const auto& shape = scores->shape();
        if (shape.size() != 2 && shape.size() != 3)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + bracketed(shape));
        // The last two axes are frames and classes. A two-axis output counts as one window and so
        // passes the check below only when the batch holds a single window.
        const std::int64_t outputWindows = shape.size() == 3 ? shape[0] : 1;
        const std::int64_t frames = shape[shape.size() - 2];
        const std::int64_t classes = shape.back();
        // Fewer windows than were sent would silently drop audio, and an empty
        // frame or class axis has nothing to decode.
        if (outputWindows < batch || frames < 1 || classes < 1)
            throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + bracketed(shape));
        // Extra classes are reported but do not end the run. Their log-probabilities are still
        // stored, while a win by one of them is decoded as class 7.
        if (classes > 8)
            logger_.error("Segmentation model returned " + std::to_string(classes) +
                          " classes but only 8 powerset entries available");
        const auto values = readFloats(*scores);
        // The window is divided evenly over its frames: 10 seconds in 500 frames gives 0.02
        // seconds per frame.
        const double frameDuration = windowSeconds / static_cast<double>(frames);
        lastFrames = static_cast<int>(frames);

        // Runs over the windows that were sent, so surplus windows in the output are ignored.
        for (std::int64_t b = 0; b < batch; ++b) {
            std::vector<std::vector<float>> logProbs, weights;
            logProbs.reserve(static_cast<std::size_t>(frames));
            weights.reserve(static_cast<std::size_t>(frames));
            for (std::int64_t f = 0; f < frames; ++f) {
                // Scores are laid out by window, then frame, then class. With 500 frames and 7
                // classes, frame 2 of window 1 starts at (500 + 2) × 7 = 3514.
                const std::span<const float> frameScores(values.data() + (b * frames + f) * classes,
                                                         static_cast<std::size_t>(classes));
                auto decoded = decodeFrame(frameScores, onset, stats);
                logProbs.push_back(std::move(decoded.logProbs));
                weights.push_back(std::move(decoded.weights));
            }
            const double offsetSeconds = static_cast<double>(offsets[static_cast<std::size_t>(b)]) / sampleRate;
            output.chunkOffsets.push_back(offsetSeconds);
            if (!handlerStopped) {
                // The chunk's index is the number of windows stored so far, which is the position
                // this window takes in the output below.
                const SegmentationChunk chunk{static_cast<int>(output.logProbs.size()), offsetSeconds, frameDuration,
                                              logProbs, weights};
                // A stop request ends only the callbacks; the remaining windows are still
                // segmented and returned.
                handlerStopped = chunkHandler(chunk) == SegmentationChunkContinuation::stop;
            }
            if (!loggedFirstChunk) {
                loggedFirstChunk = true;
                // Weights are exactly 0 or 1, so any onset above 0 and up to 1 gives the same
                // counts here.
                std::array<int, localSpeakers> counts{};
                for (const auto& row : weights)
                    for (std::size_t s = 0; s < counts.size(); ++s)
                        if (row[s] >= onset) ++counts[s];
                logger_.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " +
                              std::to_string(counts[1]) + ", " + std::to_string(counts[2]) + "]");
            }
            // The moves come last because the handler and the first-chunk log still read both
            // vectors.
            output.logProbs.push_back(std::move(logProbs));
            output.speakerWeights.push_back(std::move(weights));
        }
        throwIfCancelled();
    }

    if (output.logProbs.empty()) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
    output.numChunks = static_cast<int>(output.logProbs.size());
    // The frame count comes from the last batch. It is at least 1, as smaller values were rejected
    // above, so the division that follows is defined.
    output.numFrames = lastFrames;
    output.frameDuration = windowSeconds / static_cast<double>(lastFrames);
    logRunSummary(logger_, stats, output);
    return output;
}

}  // namespace velora
