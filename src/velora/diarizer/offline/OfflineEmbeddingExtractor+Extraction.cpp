// The extraction loop: windows into filterbank batches, masks into embeddings,
// embeddings into PLDA batches, records in window then slot order.
#include "velora/diarizer/offline/OfflineEmbeddingExtractor.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/text/NumberFormat.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/diarizer/offline/ProfileLog.h"
#include "velora/diarizer/offline/WeightInterpolation.h"
#include "velora/shared/DoubleDescription.h"

#include <chrono>
#include <cmath>
#include <map>

namespace velora {

// Outside the anonymous namespace: Run holds them, and a unity build compiles
// this file as a header.
struct OfflineExtractionChunk {
    // These fields hold the timing after addChunk has filled in its fallbacks, so processChunk can
    // use them without looking at the configuration again.
    int chunkIndex;
    double offsetSeconds;
    double frameDuration;
    // Indexed by frame first and by speaker slot second. Rows may differ in length; processChunk
    // reads a missing slot as zero.
    std::vector<std::vector<float>> speakerWeights;
};

// The mask is kept at the segmentation's frame count, before resampling, because that is the form
// in which later masks are compared with it.
struct OfflineCachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

namespace {

using Clock = std::chrono::steady_clock;
using platform::text::formatFixed;

double extractionSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Used both to count the speakers active in a frame and to find the first and last active frame of
// a mask. The comparisons are strict, so a weight of exactly this value is inactive.
constexpr float kActiveWeight = 0.001f;

struct PendingEmbedding {
    TimedEmbedding record;  // everything but rho128
};

float sumOf(std::span<const float> values) {
    float sum = 0;
    for (float value : values) sum += value;
    return sum;
}

// Whether a slot's cached embedding may stand for this mask.
bool similarEnough(const std::vector<float>& mask, const std::vector<float>& cached, float threshold) {
    // Masks that are empty or differ in length have no comparable angle. They match only under a
    // threshold of zero or less.
    if (mask.empty() || mask.size() != cached.size()) return threshold <= 0;
    // Cosine similarity, summed in double. The masks (1, 1, 0) and (1, 0, 0) have a dot product of
    // 1 and norms of 1.414 and 1, giving 0.707: reused at a threshold of 0.7, computed anew at
    // 0.8.
    double dot = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        dot += static_cast<double>(mask[i]) * cached[i];
        a += static_cast<double>(mask[i]) * mask[i];
        b += static_cast<double>(cached[i]) * cached[i];
    }
    const double norms = std::sqrt(a) * std::sqrt(b);
    // The negated comparison also catches NaN, which would slip through a test for zero.
    if (!(norms > 0)) return threshold <= 0;
    return dot / norms >= threshold;
}

std::int64_t roundedSamples(double seconds, int sampleRate) {
    const double value = std::round(seconds * static_cast<double>(sampleRate));
    // Converting an out-of-range double to an integer is undefined, so such values are replaced
    // first; NaN fails the comparison and lands here too. Half of the integer limit leaves callers
    // room to add a window length or subtract two positions without overflow. An ordinary value
    // such as 1.5 s at 16000 Hz gives 24000.
    if (!(value > -9.2e18)) return INT64_MIN / 2;
    if (value > 9.2e18) return INT64_MAX / 2;
    return static_cast<std::int64_t>(value);
}

}  // namespace

// The working state of one extraction call.
class OfflineEmbeddingExtractor::Run {
public:
    // Both references must stay valid for the whole run. The extraction call guarantees this by
    // using the object as a temporary within a single expression.
    Run(const OfflineEmbeddingExtractor& extractor, const AudioSampleSource& source)
        : x_(extractor), source_(source), window_(static_cast<std::size_t>(extractor.windowSamples()), 0.0f) {
        const auto& embedding = x_.config_.embedding;
        // The smaller of the model's limit and the configured size wins, but never less than one:
        // a limit of 16 with a batch size of 64 gives 16. Filterbank batches ignore the configured
        // size and stop at 32.
        pldaBatch_ = std::max(1, std::min(x_.modelBatchLimit_, embedding.batchSize));
        fbankBatch_ = std::min(x_.modelBatchLimit_, 32);
        total_ = source.sampleCount();
        results_.reserve(static_cast<std::size_t>(8 * std::max(1, embedding.batchSize)));
        // With any other strategy similarity_ stays empty, which turns off both lookups and stores
        // in the cache.
        if (embedding.skipStrategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity)
            similarity_ = embedding.skipStrategy.threshold;
    }

    std::vector<TimedEmbedding> run(const SegmentationChunkSource& stream) {
        try {
            // A warm-up that fails costs only time on the first real prediction, so the run
            // carries on.
            x_.performEmbeddingWarmup();
        } catch (const std::exception& error) {
            x_.logger_.debug(std::string("Embedding warmup skipped due to error: ") + error.what());
        }
        // The stream is pulled until it returns nothing. Cancellation is tested once per chunk,
        // before any work is spent on it.
        while (auto chunk = stream()) {
            platform::dispatch::CancellationToken::current().throwIfCancelled();
            addChunk(*chunk);
        }
        // The order matters: flushing the filterbank batch creates new pending embeddings, which
        // the PLDA flush then picks up. The other way round, those of the last windows would be
        // missing from the result.
        if (!pendingAudio_.empty()) flushFbank();
        if (!pendingEmbeddings_.empty()) flushPlda();
        logSummary();
        // A member is not moved implicitly on return, hence the explicit move. It leaves results_
        // drained, so the summary has to be logged before it and the object serves for one run
        // only.
        return std::move(results_);
    }

private:
    void addChunk(const SegmentationChunk& chunk) {
        if (chunk.speakerWeights.empty()) return;
        const auto& segmentation = x_.config_.segmentation;
        // Without a usable duration, the window is divided evenly among its frames: 10 s over 500
        // frames gives 0.02 s.
        const double frameDuration = chunk.frameDuration > 0
                                         ? chunk.frameDuration
                                         : segmentation.windowDurationSeconds / static_cast<double>(chunk.speakerWeights.size());
        const double offset = std::isfinite(chunk.chunkOffsetSeconds)
                                  ? chunk.chunkOffsetSeconds
                                  : segmentation.windowDurationSeconds * chunk.chunkIndex;
        // The clamp keeps the start inside the recording. With 200000 samples in total, a start of
        // 80000 and a window of 160000, the end becomes 200000 and 120000 samples are real. A
        // chunk that starts at or after the end leaves nothing and is dropped below.
        const std::int64_t start = std::clamp<std::int64_t>(roundedSamples(offset, segmentation.sampleRate), 0, total_);
        const std::int64_t end = std::min<std::int64_t>(total_, start + static_cast<std::int64_t>(window_.size()));
        if (end <= start) return;
        // The buffer is shared by all chunks. Clearing it turns whatever the copy leaves unwritten
        // past the end of the recording into silence instead of samples from the previous window.
        std::fill(window_.begin(), window_.end(), 0.0f);
        source_.copySamples(window_.data(), start, static_cast<std::int64_t>(window_.size()));
        // The prepared input waits in a batch while the next chunk overwrites window_, so it must
        // own its samples. The length passed along counts only the real samples, not the padding.
        pendingAudio_.push_back(x_.prepareFbankInput(window_.data(), end - start));
        // The offset is stored as it came, not clamped, so record times follow the chunk's own
        // position even where the sample start was moved into range.
        pendingWindows_.push_back({chunk.chunkIndex, offset, frameDuration, chunk.speakerWeights});
        ++windows_;
        if (static_cast<int>(pendingAudio_.size()) >= fbankBatch_) flushFbank();
    }

    void flushFbank() {
        const auto started = Clock::now();
        const auto features = x_.runFbankBatch(pendingAudio_);
        fbankSeconds_ += extractionSecondsSince(started);
        ++fbankBatches_;
        // Features and windows are paired by index, so a different count would attach a voice to
        // the wrong window.
        if (features.size() != pendingWindows_.size())
            throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                            std::to_string(features.size()) + " vs " +
                                                            std::to_string(pendingWindows_.size()) + ")");
        for (std::size_t i = 0; i < features.size(); ++i) processChunk(pendingWindows_[i], features[i]);
        cache_.clear();  // reuse never reaches across two filterbank batches
        pendingAudio_.clear();
        pendingWindows_.clear();
    }

    void processChunk(const OfflineExtractionChunk& info, const std::shared_ptr<coreml::MLMultiArray>& features) {
        const std::size_t frames = info.speakerWeights.size();
        const std::size_t speakers = frames ? info.speakerWeights.front().size() : 0;
        if (frames == 0 || speakers == 0) return;
        const auto& embedding = x_.config_.embedding;
        // The shortest acceptable clean speech, in frames and at least one: 0.25 s at 0.02 s per
        // frame is 12.5, rounded up to 13. It is compared with a sum of weights, so a frame of
        // weight 0.5 counts as half.
        const float minimumFrames =
            info.frameDuration > 0
                ? static_cast<float>(std::max(1.0, std::ceil(embedding.minSegmentDurationSeconds / info.frameDuration)))
                : 1.0f;
        // When overlap is not excluded, all entries stay false and the clean mask equals the raw
        // one.
        std::vector<bool> overlapped(frames, false);
        if (embedding.excludeOverlap) {
            for (std::size_t f = 0; f < frames; ++f) {
                int active = 0;
                for (std::size_t s = 0; s < speakers && s < info.speakerWeights[f].size(); ++s)
                    if (info.speakerWeights[f][s] > kActiveWeight) ++active;
                // A frame with the weights 0.9, 0.4 and 0 has two active speakers and is excluded
                // from the clean mask of every slot.
                overlapped[f] = active >= 2;
            }
        }
        for (std::size_t s = 0; s < speakers; ++s) {
            const auto maskStart = Clock::now();
            ++evaluated_;
            std::vector<float> raw(frames);
            for (std::size_t f = 0; f < frames; ++f)
                raw[f] = s < info.speakerWeights[f].size() ? info.speakerWeights[f][s] : 0.0f;
            const float rawSum = sumOf(raw);
            // A slot without weight in this window is counted as empty and produces no record.
            if (!(rawSum > 0)) { ++emptyMasks_; maskSeconds_ += extractionSecondsSince(maskStart); continue; }
            std::vector<float> clean(raw);
            for (std::size_t f = 0; f < frames; ++f)
                if (overlapped[f]) clean[f] = 0;
            const float cleanSum = sumOf(clean);
            // The weight outside overlap must reach a fifth of the window's frames, 100 out of 500
            // for example. This test comes before the fallback, so a speaker heard almost entirely
            // in overlap is dropped and not embedded from the raw mask.
            if (cleanSum < 0.2f * static_cast<float>(frames)) { ++emptyMasks_; maskSeconds_ += extractionSecondsSince(maskStart); continue; }
            // With 100 frames and a minimum of 50, a clean sum of 30 passes the floor of 20 but is
            // too short, so the raw mask with its overlapped frames is used instead.
            const bool useClean = cleanSum >= minimumFrames;
            if (!useClean) ++fallbackMasks_;
            const std::vector<float>& selected = useClean ? clean : raw;
            const float selectedSum = useClean ? cleanSum : rawSum;
            maskSeconds_ += extractionSecondsSince(maskStart);
            if (!(selectedSum > 0)) { ++emptyMasks_; continue; }

            const auto resampleStart = Clock::now();
            std::vector<float> weights;
            // The embedding model expects its own number of weights. Equal counts are passed
            // through unchanged and others are interpolated; a count below one leaves the weights
            // empty, so the mask is dropped below.
            if (x_.weightFrameCount_ >= 1) {
                if (static_cast<int>(frames) == x_.weightFrameCount_) weights = selected;
                else weights = WeightInterpolation::InterpolationCoefficients(static_cast<int>(frames), x_.weightFrameCount_).interpolate(selected);
            }
            resampleSeconds_ += extractionSecondsSince(resampleStart);
            if (weights.empty() || !(sumOf(weights) > 0)) { ++emptyMasks_; continue; }

            std::vector<float> voice;
            bool reused = false;
            if (similarity_) {
                const auto cached = cache_.find(static_cast<int>(s));
                // The comparison uses the mask that produced the cached embedding, because a reuse
                // does not update the entry. A series of slightly shifting masks therefore cannot
                // drift away step by step from the voice it borrows.
                if (cached != cache_.end() && similarEnough(selected, cached->second.mask, *similarity_)) {
                    voice = cached->second.embedding;
                    reused = true;
                    ++skipped_;
                }
            }
            if (!reused) {
                const auto embedStart = Clock::now();
                voice = x_.runEmbeddingModel(features, x_.prepareWeightsInput(weights));
                embeddingSeconds_ += extractionSecondsSince(embedStart);
                // Replaces the slot's previous entry, so each slot holds at most one embedding,
                // the latest one that was computed.
                if (similarity_) cache_[static_cast<int>(s)] = {selected, voice};
            }

            int startFrame = 0, endFrame = 0;
            bool found = false;
            // Finds the first and last active frames; pauses in between stay inside the range.
            // Activity in frames 3, 4 and 9 gives 3 to 9.
            for (std::size_t f = 0; f < frames; ++f) {
                if (selected[f] > kActiveWeight) {
                    if (!found) startFrame = static_cast<int>(f);
                    endFrame = static_cast<int>(f);
                    found = true;
                }
            }
            if (!found) endFrame = startFrame;
            ++validMasks_;
            selectedWeightSum_ += selectedSum;
            TimedEmbedding record;
            record.chunkIndex = info.chunkIndex;
            record.speakerIndex = static_cast<int>(s);
            record.startFrame = startFrame;
            record.endFrame = endFrame;
            record.frameWeights = selected;
            record.startTime = info.offsetSeconds + info.frameDuration * startFrame;
            // The end frame is inclusive, so one frame is added to reach its far edge. With an
            // offset of 10 s and 0.02 s per frame, frames 3 to 9 span 10.06 s to 10.20 s.
            record.endTime = info.offsetSeconds + info.frameDuration * (endFrame + 1);
            // The batch takes a copy before the next line moves the vector into the record.
            // Swapping the two lines would send an empty embedding to the PLDA transform.
            pendingEmbeddings_.push_back(voice);
            record.embedding256 = std::move(voice);
            pendingRecords_.push_back(std::move(record));
            // May fire in the middle of a window. The remaining slots then go into the next batch,
            // and their order is kept.
            if (static_cast<int>(pendingEmbeddings_.size()) >= pldaBatch_) flushPlda();
        }
    }

    void flushPlda() {
        const auto started = Clock::now();
        auto rows = x_.pldaTransform_.transform(pendingEmbeddings_);
        pldaSeconds_ += extractionSecondsSince(started);
        transformed_ += static_cast<std::int64_t>(rows.size());
        ++pldaBatches_;
        // Checked before any record is completed, so a mismatch throws without adding part of a
        // batch to the results.
        if (rows.size() != pendingRecords_.size())
            throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                            std::to_string(pendingRecords_.size()) + ", got " +
                                                            std::to_string(rows.size()) + ")");
        // Row i belongs to pending record i. Appending in this order keeps the results in the
        // sequence in which the masks were processed.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            pendingRecords_[i].rho128 = std::move(rows[i]);
            results_.push_back(std::move(pendingRecords_[i]));
        }
        pendingEmbeddings_.clear();
        pendingRecords_.clear();
    }

    void logSummary() const {
        if (validMasks_ > 0) {
            x_.logger_.debug("Embedding masks generated: " + std::to_string(results_.size()) + " (meanActiveFrames=" +
                             formatFixed(selectedWeightSum_ / static_cast<double>(validMasks_), 2) +
                             ", fallbackMasks=" + std::to_string(fallbackMasks_) +
                             ", emptyMasks=" + std::to_string(emptyMasks_) + ")");
        } else {
            x_.logger_.debug("Embedding extractor produced no valid speaker masks");
        }
        if (windows_ == 0) return;
        // Average in milliseconds, or zero when nothing was counted: 0.5 s over 200 items gives
        // 2.500. The embedding average divides by all valid masks, including those that reused a
        // cached voice, so reuse lowers it.
        const auto per = [](double seconds, std::int64_t count) {
            return formatFixed(count > 0 ? seconds * 1000 / static_cast<double>(count) : 0.0, 3);
        };
        std::string text = "Embedding timings: fbankTotal=" + formatFixed(fbankSeconds_ * 1000, 2) +
                           "ms (perWindow=" + per(fbankSeconds_, windows_) + "ms), maskPrepTotal=" +
                           formatFixed(maskSeconds_ * 1000, 2) + "ms (perEval=" + per(maskSeconds_, evaluated_) +
                           "ms), resampleTotal=" + formatFixed(resampleSeconds_ * 1000, 2) + "ms (perValid=" +
                           per(resampleSeconds_, validMasks_) + "ms), embeddingTotal=" +
                           formatFixed(embeddingSeconds_ * 1000, 2) + "ms (perValid=" +
                           per(embeddingSeconds_, validMasks_) + "ms), pldaTotal=" + formatFixed(pldaSeconds_ * 1000, 2) +
                           "ms (perValid=" + per(pldaSeconds_, validMasks_) + "ms), batches(fbank=" +
                           std::to_string(fbankBatches_) + ", plda=" + std::to_string(pldaBatches_) + ")";
        if (skipped_ > 0) text += ", skipped=" + std::to_string(skipped_) + "/" + std::to_string(validMasks_);
        x_.logger_.debug(text);
        emitProfileLog(text, "OfflineEmbedding");
    }

    const OfflineEmbeddingExtractor& x_;
    const AudioSampleSource& source_;
    // Scratch space for one window of samples, allocated once and refilled for each chunk.
    std::vector<float> window_;
    int pldaBatch_ = 1, fbankBatch_ = 1;
    std::int64_t total_ = 0;
    std::optional<float> similarity_;
    // Grows and is cleared in step with pendingWindows_; entry i of both belongs to the same
    // window.
    std::vector<std::shared_ptr<coreml::MLMultiArray>> pendingAudio_;
    std::vector<OfflineExtractionChunk> pendingWindows_;
    // Paired by index with pendingRecords_, whose entries lack only rho128 until the PLDA batch is
    // flushed.
    std::vector<std::vector<float>> pendingEmbeddings_;
    std::vector<TimedEmbedding> pendingRecords_;
    // Keyed by speaker slot and emptied after each filterbank batch.
    std::map<int, OfflineCachedSpeakerEmbedding> cache_;
    std::vector<TimedEmbedding> results_;
    std::int64_t windows_ = 0, evaluated_ = 0, validMasks_ = 0, emptyMasks_ = 0, fallbackMasks_ = 0, skipped_ = 0;
    std::int64_t fbankBatches_ = 0, pldaBatches_ = 0, transformed_ = 0;
    double selectedWeightSum_ = 0;
    double fbankSeconds_ = 0, maskSeconds_ = 0, resampleSeconds_ = 0, embeddingSeconds_ = 0, pldaSeconds_ = 0;
};

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& audioSource, const SegmentationChunkSource& segmentationStream) const {
    // A fresh object for each call means that batches, cache and counters start empty and nothing
    // carries over between recordings.
    return Run(*this, audioSource).run(segmentationStream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audioSource,
                                                                         const SegmentationOutput& segmentation) const {
    int next = 0;
    // Capturing by reference is sound because the stream is consumed before this method returns.
    const SegmentationChunkSource stream = [&]() -> std::optional<SegmentationChunk> {
        while (next < segmentation.numChunks) {
            const int i = next++;
            const auto index = static_cast<std::size_t>(i);
            // Chunks without weights are passed over, but the others keep their original index. If
            // chunk 3 has no stored offset and windows last 10 s, it is placed at 30 s.
            if (index >= segmentation.speakerWeights.size() || segmentation.speakerWeights[index].empty()) continue;
            return SegmentationChunk{
                i,
                index < segmentation.chunkOffsets.size() ? segmentation.chunkOffsets[index]
                                                          : config_.segmentation.windowDurationSeconds * i,
                segmentation.frameDuration,
                index < segmentation.logProbs.size() ? segmentation.logProbs[index] : std::vector<std::vector<float>>{},
                segmentation.speakerWeights[index]};
        }
        return std::nullopt;
    };
    return extractEmbeddings(audioSource, stream);
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(std::span<const float> audio,
                                                                         const SegmentationOutput& segmentation) const {
    // The samples are copied into a source that lives until the extraction has finished.
    const ArrayAudioSampleSource source(std::vector<float>(audio.begin(), audio.end()));
    return extractEmbeddings(source, segmentation);
}

// Computes a single voice embedding for a stretch of time, without a segmentation mask and without
// the PLDA step. The result is what the embedding model returns.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                                        double endSeconds) const {
    const int rate = config_.segmentation.sampleRate;
    const std::int64_t first = std::max<std::int64_t>(0, roundedSamples(startSeconds, rate));
    const std::int64_t last = std::min<std::int64_t>(audioSource.sampleCount(), roundedSamples(endSeconds, rate));
    const std::int64_t window = windowSamples();
    // At most one window is used, and the rest of a longer span is ignored. From 2.0 s to 3.5 s at
    // 16000 Hz the range is 32000 to 56000, so 24000 samples. A reversed span, or one outside the
    // recording, gives a count below one and throws.
    const std::int64_t count = std::min(last - first, window);
    if (count < 1)
        throw OfflineDiarizationError::processingFailed("embedSpan: empty span [" + doubleDescription(startSeconds) +
                                                        "s, " + doubleDescription(endSeconds) + "s)");
    std::vector<float> span(static_cast<std::size_t>(count), 0.0f);
    audioSource.copySamples(span.data(), first, count);
    const auto tiled = tiledWindow(span, static_cast<std::size_t>(window));
    // The full window length is passed as the valid count, so the model input is not marked as
    // partly padded.
    const auto features = runFbankModel(prepareFbankInput(tiled.data(), window));
    // Equal weights on all frames make the whole window count as this one speaker.
    const std::vector<float> ones(static_cast<std::size_t>(weightFrameCount_), 1.0f);
    return runEmbeddingModel(features, prepareWeightsInput(ones));
}

}  // namespace velora
