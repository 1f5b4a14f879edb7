/*
 * Turns a stream of audio into speaker probabilities in three buffered stages. Samples collect in
 * audioBuffer_ until they complete mel frames, the frames collect in featureBuffer_ until a window
 * with its right context is there, and each window runs through the model together with the
 * speaker cache and FIFO in state_. The confirmed and tentative results then go to the timeline.
 * Methods ending in Locked expect the caller to hold lock_, and those that need the model throw
 * until one is installed. finalizeSession closes the input, and reset opens a new session.
 */
#include "velora/diarizer/sortformer/SortformerDiarizer.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/text/NumberFormat.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velora {

namespace {

// The caller's speaker count is overridden, because predictions are flat arrays with numSpeakers
// values per frame and the timeline has to split them at the same width.
DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig config, std::int64_t numSpeakers) {
    config.numSpeakers = static_cast<int>(numSpeakers);
    return config;
}

std::string sizesText(std::int64_t chunkLen, std::int64_t left, std::int64_t right, std::int64_t fifo,
                      std::int64_t cache) {
    return "(chunkLen=" + std::to_string(chunkLen) + ", leftCtx=" + std::to_string(left) + ", rightCtx=" +
           std::to_string(right) + ", fifoLen=" + std::to_string(fifo) + ", spkcacheLen=" + std::to_string(cache) + ")";
}

}  // namespace

// Members are initialized in the order of their declaration, so timeline_ and state_ read the
// parameter before config_ moves from it, and stateUpdater_ reads the finished config_. The body
// needs melSpectrogram_ for its FFT size. No lock is taken, as no other thread can know the object
// yet.
SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig)
    : timeline_(std::make_shared<DiarizerTimeline>(withSpeakers(timelineConfig, config.numSpeakers))),
      state_(config),
      config_(std::move(config)),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config_),
      melSpectrogram_(AudioMelSpectrogram::makeDefault()) {
    resetMelStreamLocked();
}

// Model installation and session control

void SortformerDiarizer::validateConfigMatch(const SortformerModels& models) const {
    // Models that carry no sizes of their own cannot be compared and pass without a message.
    const auto embedded = models.embeddedConfig();
    if (!embedded) return;
    if (embedded->chunkLen == config_.chunkLen && embedded->chunkLeftContext == config_.chunkLeftContext &&
        embedded->chunkRightContext == config_.chunkRightContext && embedded->fifoLen == config_.fifoLen &&
        embedded->spkcacheLen == config_.spkcacheLen) {
        return;
    }
    logger_.error("Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
                  "incorrect and much slower diarization (issue #726). diarizer" +
                  sizesText(config_.chunkLen, config_.chunkLeftContext, config_.chunkRightContext, config_.fifoLen,
                            config_.spkcacheLen) +
                  " vs model" +
                  sizesText(embedded->chunkLen, embedded->chunkLeftContext, embedded->chunkRightContext,
                            embedded->fifoLen, embedded->spkcacheLen) +
                  ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

void SortformerDiarizer::installLocked(SortformerModels models) {
    // The old cache and FIFO came from the previous model's embeddings, so they are replaced along
    // with it. The timeline loses its speakers too, since their slots refer to that cache.
    models_.emplace(std::move(models));
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath,
                                    std::optional<coreml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    auto models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    // Read before the models are moved away.
    const double seconds = models.compilationDuration();
    {
        // The scope releases the lock before the message is logged.
        auto guard = lockForChange();
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized in " + platform::text::formatFixed(seconds, 2) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    auto guard = lockForChange();
    installLocked(std::move(models));
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::reset() {
    auto guard = lockForChange();
    // resetBuffersLocked does not touch state_, so the cache and FIFO are renewed here.
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    auto guard = lockForChange();
    // From here on isAvailable returns false, and processing throws notInitialized until
    // initialize is called again.
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

bool SortformerDiarizer::isAvailable() const {
    // Getters lock directly and not through lockForChange, so a progress callback may call them
    // during a run.
    std::lock_guard guard(lock_);
    return models_.has_value();
}

int SortformerDiarizer::numFramesProcessed() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(numFramesProcessed_);
}

SortformerStreamingState SortformerDiarizer::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    std::lock_guard guard(lock_);
    return timeline_;
}

void SortformerDiarizer::setTimeline(std::shared_ptr<DiarizerTimeline> timeline) {
    // A null pointer is ignored, which keeps timeline_ usable without checks elsewhere. The new
    // timeline is taken as it is: neither its contents nor the diarizer's counters are reset.
    if (!timeline) return;
    auto guard = lockForChange();
    timeline_ = std::move(timeline);
}

// Streaming

std::vector<float> SortformerDiarizer::normalized(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) const {
    const auto rate = static_cast<double>(config_.sampleRate);
    // A missing rate means that the samples are already at the configured rate. They are copied in
    // that case, so the result never refers to the caller's memory.
    if (!sourceSampleRate || *sourceSampleRate == rate) return {samples.begin(), samples.end()};
    return AudioConverter(rate, false).resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    // Conversion runs before the lock is taken. Samples at the right rate skip normalized and its
    // extra copy.
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(config_.sampleRate)) {
        const auto converted = normalized(samples, sourceSampleRate);
        auto guard = lockForChange();
        appendAudioLocked(converted);
        return;
    }
    auto guard = lockForChange();
    appendAudioLocked(samples);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    auto guard = lockForChange();
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    const auto converted = normalized(samples, sourceSampleRate);
    auto guard = lockForChange();
    // After the input is closed this overload runs no chunks, even if some are ready. Otherwise
    // the audio is buffered before the models are checked, so it stays in the stream when
    // processLocked throws for missing models.
    if (melInputExhausted_) {
        appendAudioLocked(converted);  // only warns
        return std::nullopt;
    }
    appendAudioLocked(converted);
    return processLocked();
}

// Drains the remaining windows, then confirms the tentative frames as well, because no later audio
// can revise them. Everything goes to the timeline as one block of final predictions. Returns
// nothing if there were no predictions at all, but the timeline is finalized even then.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession() {
    auto guard = lockForChange();
    if (!models_) throw SortformerError::notInitialized();
    if (finalized_) return std::nullopt;
    padAndEmitRemainingMelLocked();

    std::vector<float> all;
    std::optional<std::vector<float>> lastTentative;
    while (auto result = makeStreamingChunkLocked()) {
        all.insert(all.end(), result->finalizedPredictions.begin(), result->finalizedPredictions.end());
        numFramesProcessed_ += result->finalizedFrameCount;
        lastTentative = std::move(result->tentativePredictions);
    }
    // Tentative frames from a window run just now replace those in the timeline. If none ran, the
    // timeline's own tentative frames from the last update are the newest. With 4 speakers, 8 such
    // values add 2 frames to the count.
    const auto last = lastTentative ? std::move(*lastTentative) : timeline_->tentativePredictions();
    all.insert(all.end(), last.begin(), last.end());
    numFramesProcessed_ += static_cast<std::int64_t>(last.size()) / config_.numSpeakers;

    std::optional<DiarizerTimelineUpdate> update;
    if (!all.empty()) update = timeline_->addPredictions(std::move(all), {});
    timeline_->finalize();
    finalized_ = true;
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    auto result = makeStreamingChunkLocked();
    if (!result) return std::nullopt;
    // The total moves on only after the chunk was built with the old value as its start frame.
    // Adding it earlier would shift the chunk on the timeline.
    numFramesProcessed_ += result->finalizedFrameCount;
    return timeline_->addChunk(*result);
}

// Mel stream

void SortformerDiarizer::resetMelStreamLocked() {
    // Starts the mel stream again at sample zero and reopens the input. diarizerChunkIndex_ is not
    // reset here, yet callers that start a new stream must zero it, because it decides whether the
    // first window has left context.
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    audioBuffer_.clear();
    // Centres mel frame k on real sample k × melStride.
    audioBuffer_.resize(static_cast<std::size_t>(melSpectrogram_.nFFT() / 2), 0.0f);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_->reset(keepingSpeakers);
    // Room for one full window and one more core, so ordinary streaming seldom has to reallocate.
    featureBuffer_.reserve(static_cast<std::size_t>((config_.chunkMelFrames() + config_.coreFrames()) *
                                                    config_.melFeatures));
}

void SortformerDiarizer::appendAudioLocked(std::span<const float> samples) {
    // Frames already padded at the end cannot be continued, so late audio is dropped. The flag
    // limits the warning to one until the mel stream is reset.
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            warnedDroppedAudio_ = true;
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        }
        return;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    preprocessAudioToFeaturesLocked();
}

void SortformerDiarizer::preprocessAudioToFeaturesLocked() {
    // Frame k is centred on sample k × melStride and needs half a window after it. With window
    // 400, stride 160 and 1000 samples, (1000 - 200) / 160 + 1 = 6 frames are ready, the last one
    // centred on 800 and ending at 1000. The early return matters, since for 100 samples the
    // division would truncate to 0 and promise a frame too early.
    const std::int64_t halfWindow = config_.melWindow / 2;
    if (melInputExhausted_ || realSamplesReceived_ < halfWindow) return;
    const std::int64_t available = (realSamplesReceived_ - halfWindow) / config_.melStride + 1;
    const std::int64_t count = available - melFramesEmitted_;
    if (count > 0) emitMelFramesLocked(count);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    // The buffer begins where the window of the next unemitted frame begins, so count frames use
    // up count × melStride samples. The rest stays, because the following windows overlap it.
    auto result = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                        AudioMelSpectrogram::PaddingMode::prePadded, count);
    // Guards the copy in case fewer values come back than were asked for.
    const auto values = std::min<std::size_t>(result.mel.size(), static_cast<std::size_t>(count * config_.melFeatures));
    featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(), result.mel.begin() + static_cast<std::ptrdiff_t>(values));
    const auto consumed = std::min<std::size_t>(static_cast<std::size_t>(count * config_.melStride), audioBuffer_.size());
    // Remembers the sample just before the new start of the buffer, so the next call continues as
    // if the audio had not been cut. It must be read before the erase.
    if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_) return;
    // Set before the check for samples, so that a session without audio is closed too and a second
    // call adds no more padding.
    melInputExhausted_ = true;
    if (realSamplesReceived_ <= 0) return;
    const std::int64_t nFFT = melSpectrogram_.nFFT();
    // Counts the frames of the whole stream with padding and subtracts those already emitted. For
    // 16000 samples, FFT size 512, window 400 and stride 160, the total is (16000 + 112) / 160 + 1
    // = 101, where streaming alone had reached 99.
    const std::int64_t total = (realSamplesReceived_ + nFFT - config_.melWindow) / config_.melStride + 1;
    const std::int64_t count = total - melFramesEmitted_;
    if (count <= 0) return;
    // Padding that pre-emphasis turns into exact zeros, as a centred
    // transform of the whole input would see.
    const float preemph = AudioMelSpectrogram::defaultPreemph;
    const std::size_t padding = static_cast<std::size_t>(nFFT / 2);
    // Each padding value is the one before it times the coefficient, so the pre-emphasis
    // difference cancels. With 0.97 and a last sample of 0.5 the first value is 0.485, and 0.485 -
    // 0.97 × 0.5 is 0. Without pre-emphasis, plain zeros do the same.
    if (preemph != 0 && !audioBuffer_.empty()) {
        const float last = audioBuffer_.back();
        float factor = preemph;
        for (std::size_t i = 0; i < padding; ++i, factor *= preemph) audioBuffer_.push_back(last * factor);
    } else {
        audioBuffer_.insert(audioBuffer_.end(), padding, 0.0f);
    }
    emitMelFramesLocked(count);
}

// Chunks

std::optional<SortformerDiarizer::ChunkWindow> SortformerDiarizer::getNextChunkFeaturesLocked() {
    // Offsets here are mel frames within featureBuffer_, not within the stream. With a core of 48,
    // lc = 8 and rc = 56, the first window needs 104 frames and has no left part. Then 40 frames
    // are dropped and startFeat_ becomes 8, so the next window spans frames 0 to 112 of the
    // shortened buffer.
    const std::int64_t M = config_.melFeatures;
    const std::int64_t lc = config_.chunkLeftContext * config_.subsamplingFactor;
    const std::int64_t rc = config_.chunkRightContext * config_.subsamplingFactor;
    const std::int64_t F = static_cast<std::int64_t>(featureBuffer_.size()) / M;
    const std::int64_t end = std::min(F, startFeat_ + config_.coreFrames());
    if (startFeat_ >= end) return std::nullopt;
    // A window waits until its whole right context has arrived, and nothing has been changed when
    // it returns here.
    if (F < end + rc) return std::nullopt;
    const std::int64_t leftOffset = std::min(startFeat_, lc);
    const std::int64_t first = startFeat_ - leftOffset;
    ChunkWindow window{{featureBuffer_.begin() + first * M, featureBuffer_.begin() + (end + rc) * M},
                       end + rc - first};
    startFeat_ = end;
    // The last lc frames before the new start stay as left context of the next window. The window
    // owns a copy, so erasing the buffer does not affect it.
    const std::int64_t drop = end - lc;
    if (drop >= 1) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * M);
        startFeat_ -= drop;
    }
    return window;
}

StreamingUpdateResult SortformerDiarizer::runChunkLocked(std::span<const float> features, std::int64_t length,
                                                         std::int64_t leftContext, std::int64_t rightContext) {
    // Checked before the model runs, so a cancelled call leaves the cache, the FIFO and the chunk
    // index as they were.
    platform::dispatch::CancellationToken::current().throwIfCancelled();
    auto output = models_->runMainModel(features, length, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                        state_.fifoLength, config_);
    // The model's frame count never reaches past the embeddings it returned.
    const auto valid = std::clamp<std::int64_t>(output.chunkLength * config_.preEncoderDims, 0,
                                                static_cast<std::int64_t>(output.chunkEmbeddings.size()));
    // A view into output, which has to outlive the update below.
    const std::span<const float> embeddings(output.chunkEmbeddings.data(), static_cast<std::size_t>(valid));
    // Advances state_ in place, so chunks must run in stream order and one at a time. The index
    // grows only once the update has succeeded.
    auto result = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions, leftContext, rightContext);
    diarizerChunkIndex_ += 1;
    return result;
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeStreamingChunkLocked() {
    if (!models_) throw SortformerError::notInitialized();
    std::vector<float> confirmed;
    std::int64_t frames = 0;
    std::vector<float> tentative;
    while (auto window = getNextChunkFeaturesLocked()) {
        // The first window starts at the beginning of the stream and has nothing to its left, so
        // no left frames are declared for it.
        const std::int64_t leftContext = diarizerChunkIndex_ > 0 ? config_.chunkLeftContext : 0;
        auto result = runChunkLocked(window->features, window->length, leftContext, config_.chunkRightContext);
        confirmed.insert(confirmed.end(), result.confirmed.begin(), result.confirmed.end());
        frames += result.confirmedFrameCount();
        // Each window's tentative frames replace the previous ones, while confirmed frames are
        // joined into one result.
        tentative = std::move(result.tentative);
    }
    // A result needs at least one confirmed frame, so callers see nothing both when no window was
    // ready and when none confirmed a frame.
    if (confirmed.empty()) return std::nullopt;
    const std::int64_t tentativeFrames = static_cast<std::int64_t>(tentative.size()) / config_.numSpeakers;
    return DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), frames, std::move(tentative),
                               tentativeFrames);
}

std::unique_lock<std::recursive_mutex> SortformerDiarizer::lockForChange() {
    // The lock comes first, then the flag. Another thread waits here until a running
    // processComplete is over and finds the flag cleared, while the callback's own thread passes
    // the recursive lock at once and is refused. The guard releases its lock level when this
    // throws.
    std::unique_lock guard(lock_);
    if (reporting_) throw SortformerError::invalidState("Sortformer diarizer cannot be changed from its own progress callback");
    return guard;
}

}  // namespace velora
