/*
 * Turns a recording into labelled speaker turns. performCompleteDiarization() checks the settings,
 * converts the audio to 16 kHz and walks it in chunks; each chunk is segmented, embedded per local
 * slot, matched against the speaker memory and cut into timed segments. Local slots mean something
 * only within their chunk, and the ids from speakerManager_ are what link chunks together. That
 * memory is changed as chunks are processed, so their order matters. initialize() must come before
 * diarizing or extracting an embedding.
 */
#include "velora/diarizer/core/DiarizerManager.h"

#include "velora/diarizer/core/DiarizerError.h"
#include "velora/shared/AudioConverter.h"
#include "velora/speaker/SpeakerLogText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

namespace velora {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Gives 0 for an empty vector.
float euclideanNorm(const std::vector<float>& values) {
    float sumOfSquares = 0;
    for (float value : values) sumOfSquares += value * value;
    return std::sqrt(sumOfSquares);
}

}  // namespace

DiarizerManager::DiarizerManager(const DiarizerConfig& config)
    : config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

// Null before initialize() and after cleanup().
std::shared_ptr<coreml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

// The extractor is built before models_ is set, so if building it throws on first use,
// isAvailable() stays false.
void DiarizerManager::initialize(const DiarizerModels& models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor_ = std::make_unique<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = models;
}

// Until initialize() is called again, diarizing and extracting an embedding throw notInitialized.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> audio) {
    if (!embeddingExtractor_ || !models_) throw DiarizerError(DiarizerError::Kind::notInitialized);
    // The mask needs one value per segmentation frame, and that count is read from the second
    // dimension of the declared "segments" output. The size check guards the index, and the sign
    // check stops a negative value from becoming a huge vector size.
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || segments->second.shape.size() <= 1 || segments->second.shape[1] < 0) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    const std::vector<std::vector<float>> masks{
        std::vector<float>(static_cast<std::size_t>(segments->second.shape[1]), 1.0f)};
    // One mask goes in, so only the first embedding is of interest.
    auto embeddings = embeddingExtractor_->getEmbeddings(audio, masks, 10.0f);
    if (embeddings.empty()) throw DiarizerError(DiarizerError::Kind::embeddingExtractionFailed);
    return std::move(embeddings.front());
}

// Turns the configured seconds into sample counts. Both durations are rounded to whole seconds
// first: 10.4 s becomes 10 s and is accepted, while 10.5 s becomes 11 s, or 176000 samples, and is
// refused.
DiarizerManager::ChunkLayout DiarizerManager::chunkLayout() const {
    const float chunkSeconds = std::round(config_.chunkDuration);
    const float overlapSeconds = std::round(config_.chunkOverlap);
    // The finite check catches NaN, which would pass the comparison with 1.
    if (!std::isfinite(chunkSeconds) || chunkSeconds < 1.0f) {
        throw DiarizerError::processingFailed("Chunk duration of " + floatText(config_.chunkDuration) +
                                              " s holds no audio; it must round to at least 1 s");
    }
    const double chunkSamples = static_cast<double>(chunkSeconds) * modelSampleRate;
    if (chunkSamples > static_cast<double>(segmentationWindow)) {
        throw DiarizerError::processingFailed("Chunk of " + std::to_string(static_cast<long long>(chunkSamples)) +
                                              " samples exceeds the segmentation window of 160000 samples (10 s)");
    }
    // An overlap as long as the chunk would make the step 0, and the chunk loop would never
    // advance. As both are whole seconds, a valid step is at least 16000 samples.
    if (!std::isfinite(overlapSeconds) || overlapSeconds < 0.0f || overlapSeconds >= chunkSeconds) {
        throw DiarizerError::processingFailed("Chunk overlap of " + floatText(config_.chunkOverlap) +
                                              " s must be at least 0 and shorter than the chunk of " +
                                              floatText(chunkSeconds) + " s");
    }
    const auto chunkSize = static_cast<std::size_t>(chunkSamples);
    const auto overlap = static_cast<std::size_t>(overlapSeconds) * modelSampleRate;
    // A 10 s chunk with 2 s overlap gives 160000 samples per chunk and a step of 128000.
    return ChunkLayout{chunkSize, chunkSize - overlap};
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime, const ProgressHandler& progressHandler) {
    if (!models_) throw DiarizerError(DiarizerError::Kind::notInitialized);
    if (sampleRate <= 0) {
        throw DiarizerError::processingFailed("Sample rate must be positive, got " + std::to_string(sampleRate));
    }
    // The layout is checked before any conversion or model run, so bad settings fail early and
    // leave the speaker memory untouched.
    const ChunkLayout layout = chunkLayout();
    // The models' frame grid is 16 kHz: other rates are converted, not misread.
    std::vector<float> converted;
    if (sampleRate != modelSampleRate) {
        converted = AudioConverter().resample(samples, static_cast<double>(sampleRate));
        // From here on samples views the converted buffer, which is declared outside the block so
        // that it outlives the loop.
        samples = converted;
    }
    const DiarizerModels models = *models_;

    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    // One buffer serves all chunks, which saves an allocation per chunk.
    std::vector<float> chunkBuffer(std::max<std::size_t>(layout.chunkSize, 1), 0.0f);
    const std::size_t total = samples.size();
    for (std::size_t chunkStart = 0; chunkStart < total; chunkStart += layout.step) {
        const std::size_t chunkEnd = std::min(chunkStart + layout.chunkSize, total);
        // Chunk starts become seconds on the caller's time axis: sample 160000 with atTime 5 gives
        // 15 s.
        const double chunkOffset = static_cast<double>(chunkStart) / modelSampleRate + atTime;
        auto outcome = processChunkWithSpeakerTracking(samples.subspan(chunkStart, chunkEnd - chunkStart), chunkOffset,
                                                       models, layout.chunkSize, chunkBuffer);
        segments.insert(segments.end(), std::make_move_iterator(outcome.segments.begin()),
                        std::make_move_iterator(outcome.segments.end()));
        sums.segmentation += outcome.timings.segmentation;
        sums.embedding += outcome.timings.embedding;
        sums.assignment += outcome.timings.assignment;
        if (progressHandler) {
            // For 400000 samples and a step of 160000 the handler sees 0.4, 0.8 and 1.0.
            progressHandler(static_cast<double>(std::min(chunkStart + layout.step, total)) / static_cast<double>(total));
        }
    }
    // Empty input skips the loop, so this is its only progress call; otherwise 1.0 may be reported
    // twice.
    if (progressHandler) progressHandler(1.0);

    const auto postStart = Clock::now();
    const double postProcessingSeconds = secondsSince(postStart);
    // The speaker database and the timings are filled in only in debug mode; otherwise these
    // optionals stay empty.
    if (config_.debugMode) return debugResult(std::move(segments), sums, postProcessingSeconds);
    DiarizationResult result;
    result.segments = std::move(segments);
    return result;
}

// The database lists the whole speaker memory, including speakers from earlier calls or seeded
// ones who are silent in this recording. models_ must be set, since its compilation time is read
// here.
DiarizationResult DiarizerManager::debugResult(std::vector<TimedSpeakerSegment> segments, const ChunkTimings& sums,
                                               double postProcessingSeconds) const {
    DiarizationResult result;
    result.segments = std::move(segments);
    std::map<std::string, std::vector<float>> database;
    for (const auto& [id, speaker] : speakerManager_.getAllSpeakers()) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models_->compilationDuration, 0, sums.segmentation, sums.embedding,
                                     sums.assignment, postProcessingSeconds);
    return result;
}

// Runs the stages in a fixed order, timing the first three: segmentation yields the slot activity,
// embedding needs masks made from it, assignment needs the embeddings, and the segments need the
// assigned ids.
DiarizerManager::ChunkOutcome DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                               double chunkOffset,
                                                                               const DiarizerModels& models,
                                                                               std::size_t chunkSize,
                                                                               std::vector<float>& chunkBuffer) {
    ChunkOutcome outcome;
    auto stageStart = Clock::now();
    const std::size_t count = std::min(chunk.size(), chunkSize);
    if (chunkBuffer.size() != chunkSize) chunkBuffer.assign(chunkSize, 0.0f);
    // Clearing first removes the previous chunk's samples, so a short last chunk is followed by
    // silence. With a 10 s chunk, 4 s of audio leaves 96000 zeros after 64000 samples.
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), count, chunkBuffer.begin());
    const std::span<const float> window(chunkBuffer.data(), chunkSize);

    const SegmentTensor binarized =
        segmentationProcessor_.getSegments(window, *models.segmentationModel, segmentationWindow).segments;
    outcome.timings.segmentation = secondsSince(stageStart);

    stageStart = Clock::now();
    if (!embeddingExtractor_) throw DiarizerError(DiarizerError::Kind::notInitialized);
    // One window was passed in, so only the first batch entry is read.
    const auto& frames = binarized[0];
    std::vector<std::vector<float>> masks(SegmentationProcessor::slotCount, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        float active = 0;
        for (float value : frames[f]) active += value;
        // Overlapped speech would blend two voices into one embedding.
        if (active >= 2.0f) continue;
        // A frame of {0, 1, 0} marks slot 1 only, while {1, 1, 0} sums to 2 and was skipped above,
        // leaving 0 in all masks.
        for (std::size_t s = 0; s < masks.size(); ++s) masks[s][f] = frames[f][s];
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(window, masks, config_.minActiveFramesCount);
    outcome.timings.embedding = secondsSince(stageStart);

    stageStart = Clock::now();
    const auto activities = calculateSpeakerActivities(binarized);
    // A slot that fails a check below keeps an empty id, and createTimedSegments() drops its
    // turns.
    std::vector<std::string> speakerIds(activities.size());
    for (std::size_t s = 0; s < activities.size(); ++s) {
        if (activities[s] <= config_.minActiveFramesCount) continue;
        if (s >= embeddings.size() || !validateEmbedding(embeddings[s])) continue;
        // The activity is converted from frames to seconds: 200 active frames give 3.375 s.
        const auto speaker =
            speakerManager_.assignSpeaker(embeddings[s], static_cast<float>(activities[s] * frameStep));
        if (speaker) speakerIds[s] = speaker->id();
    }
    outcome.timings.assignment = secondsSince(stageStart);

    outcome.segments = createTimedSegments(binarized, SlidingWindow{chunkOffset, frameDuration, frameStep}, embeddings,
                                           speakerIds, activities);
    return outcome;
}

// Adds up each slot's values over the chunk; with values of 0 and 1 this is its number of active
// frames. The first frame sets the slot count, and no frames give an empty result.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const SegmentTensor& binarizedSegments) {
    const auto& frames = binarizedSegments[0];
    std::vector<float> activities(frames.empty() ? 0 : frames[0].size(), 0.0f);
    for (const auto& frame : frames) {
        for (std::size_t s = 0; s < activities.size() && s < frame.size(); ++s) activities[s] += frame[s];
    }
    return activities;
}

// Scans each slot for unbroken runs of active frames and turns each run into a segment. Overlapped
// frames, left out of the embedding masks, still count here, so turns of different speakers may
// overlap in time.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const SegmentTensor& binarizedSegments, const SlidingWindow& slidingWindow,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& speakerActivities) const {
    const auto& frames = binarizedSegments[0];
    const std::size_t slots = frames.empty() ? 0 : frames[0].size();
    std::vector<TimedSpeakerSegment> segments;

    const auto isActive = [&](std::size_t frame, std::size_t slot) {
        bool othersActive = false;
        for (std::size_t other = 0; other < slots; ++other) {
            if (other != slot && frames[frame][other] > 0.3f) othersActive = true;
        }
        // A slot needs less to count as active while another is speaking. For {0.2, 0.5, 0}, slot
        // 0 passes because its limit drops to 0.15; slot 1 passes the normal 0.3.
        return frames[frame][slot] > (othersActive ? 0.15f : 0.3f);
    };
    // The end frame is exclusive. Frames 100 to 200 in a chunk at 10 s give 11.6875 s to 13.375 s.
    const auto emit = [&](std::size_t slot, std::size_t first, std::size_t end) {
        if (slot >= speakerIds.size() || speakerIds[slot].empty() || slot >= embeddings.size()) return;
        const double start = static_cast<double>(first) * slidingWindow.step + slidingWindow.start;
        const double finish = static_cast<double>(end) * slidingWindow.step + slidingWindow.start;
        // The default minimum of 1 s needs a run of 60 frames, as 59 cover only about 0.996 s.
        // Pauses are not bridged, so each run must be long enough by itself.
        if (finish - start < static_cast<double>(config_.minSpeechDuration)) return;
        const auto& embedding = embeddings[slot];
        const float quality = speakerActivities[slot] / static_cast<float>(end - first) *
                              std::min(euclideanNorm(embedding) / 10.0f, 1.0f);
        // Each segment carries the slot's embedding for the whole chunk, so several turns of one
        // slot share the same values.
        segments.emplace_back(speakerIds[slot], embedding, static_cast<float>(start), static_cast<float>(finish),
                              quality);
    };

    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (slot < speakerActivities.size() && speakerActivities[slot] < config_.minActiveFramesCount) continue;
        // Holds the first frame of the current run, and is empty between runs.
        std::optional<std::size_t> open;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const bool active = isActive(f, slot);
            if (active && !open) open = f;
            if (!active && open) {
                emit(slot, *open, f);
                open.reset();
            }
        }
        // A run that lasts to the final frame has no inactive frame to close it, so it is closed
        // here.
        if (open) emit(slot, *open, frames.size());
    }
    // Segments were collected slot by slot; the stable sort puts them in time order and keeps slot
    // order for equal starts.
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace velora
