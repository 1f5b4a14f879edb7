/*
 * Turns a whole recording into text by running windows of it through an encoder and a decoder and
 * joining their tokens. decodeLocked walks the window starts of the layout, windowLocked yields
 * the tokens of one window, and transcribeLocked makes text of the joined tokens, adding timings
 * and rescoring where wanted. Audio gathered in bufferedSamples_ takes the same path once finish()
 * is called. Entry points that touch mutable state take mutex_, which is not recursive, and hand
 * over to helpers that expect it held, so a helper must not call a locking method. Transcribing
 * before the models are loaded throws.
 */
#include "velora/asr/parakeet/unified/UnifiedAsrManager.h"

#include "velora/asr/RecognizerText.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/ChunkProcessor.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrUtils.h"
#include "velora/asr/parakeet/unified/UnifiedFeatureProviders.h"
#include "velora/models/ModelNames.h"

#include <algorithm>
#include <span>
#include <cstring>
#include <limits>

namespace velora {

namespace fs = std::filesystem;

namespace {

// The caller's samples without a copy: the merge operations only need a
// source to be built, and a recording may be an hour long.
class BorrowedSampleSource final : public AudioSampleSource {
public:
    // Keeps a reference, so the vector has to outlive this source and must not be resized
    // meanwhile.
    explicit BorrowedSampleSource(const std::vector<float>& samples) : samples_(samples) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples_.size()); }
    // Copies what exists and leaves the rest of the destination untouched: with 1000 samples,
    // offset 900 and count 300 copy 100. An offset past the end makes the count negative and
    // copies nothing.
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        offset = std::max<std::int64_t>(offset, 0);
        const std::int64_t copied = std::min(count, sampleCount() - offset);
        if (copied > 0) std::memcpy(destination, samples_.data() + offset, static_cast<std::size_t>(copied) * sizeof(float));
    }

private:
    const std::vector<float>& samples_;
};

// Narrows the tokenizer's ids to the int keys ChunkProcessor works with; skipping the ids out of
// range keeps a narrowed id from landing on another token's key.
ChunkProcessor::Vocabulary mergeVocabulary(const Tokenizer& tokenizer) {
    ChunkProcessor::Vocabulary vocabulary;
    for (const auto& [id, piece] : tokenizer.vocabulary()) {
        // Ids beyond int are no ids the models emit.
        if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max()) {
            vocabulary.emplace(static_cast<int>(id), piece);
        }
    }
    return vocabulary;
}

// Start at the token's frame, end one frame later; a token followed on the
// same frame ends where it starts; the last never ends past the clip.
std::vector<TokenTiming> unifiedTokenTimings(const std::vector<FrameToken>& tokens, double secondsPerFrame,
                                             const Tokenizer& tokenizer, std::optional<double> clipDuration) {
    std::vector<TokenTiming> timings;
    for (const auto& token : tokens) {
        const auto piece = tokenizer.piece(token.token);
        // Tokens the tokenizer has no piece for are dropped, so the result can be shorter than the
        // input and must not be indexed in step with it.
        if (!piece) continue;
        const double start = double(token.timestamp) * secondsPerFrame;
        // With 0.08 s frames, a token at frame 10 first gets 0.80 to 0.88. If the next one is at
        // frame 10 too, the first is cut to 0.80 to 0.80; the max keeps an end from falling before
        // its own start.
        if (!timings.empty() && timings.back().endTime > start) {
            timings.back().endTime = std::max(start, timings.back().startTime);
        }
        timings.push_back({RecognizerText::wordMarksAsSpaces(*piece), token.token, start, start + secondsPerFrame, token.confidence});
    }
    // In a 1.0 s clip, a last token at frame 12 would run from 0.96 to 1.04 and is cut to end at
    // 1.0. Only the last entry needs this check for its one-frame extension.
    if (clipDuration && !timings.empty() && timings.back().endTime > *clipDuration) {
        timings.back().endTime = std::max(*clipDuration, timings.back().startTime);
    }
    return timings;
}

std::vector<std::int64_t> tokenIds(const std::vector<FrameToken>& tokens) {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) ids.push_back(token.token);
    return ids;
}

}  // namespace

UnifiedAsrManager::UnifiedAsrManager(std::optional<coreml::MLModelConfiguration> configuration, UnifiedConfig config,
                                     UnifiedEncoderPrecision encoderPrecision, ModelLoader modelLoader)
    : modelLoader_(std::move(modelLoader)),
      config_(config),
      encoderPrecision_(encoderPrecision),
      layout_{config},
      mlConfiguration_(configuration.value_or(UnifiedModelLoader::defaultConfiguration())) {}

// Reads mlConfiguration_, so it is called with the mutex held. With the presets the mel window is
// 16000 × 15 = 240000 samples, a little more than the layout's 239360, so a full layout window
// fits.
UnifiedModelLoader::Request UnifiedAsrManager::request() const {
    return {.encoderFile = ModelNames::ParakeetUnified::offlineEncoderFile(encoderPrecision_),
            .precision = encoderPrecision_,
            .mlConfiguration = mlConfiguration_,
            .config = config_,
            .melWindowSamples = config_.sampleRate * windowSeconds};
}

void UnifiedAsrManager::loadModels(const fs::path& from) {
    std::lock_guard lock(mutex_);
    loadFromFolder(from);
}

// Expects the mutex to be held, as it replaces models_; both callers lock before they get here.
void UnifiedAsrManager::loadFromFolder(const fs::path& folder) {
    logger_.info("Loading Parakeet Unified offline CoreML models from " + folder.string() + "...");
    UnifiedModelLoader::load(folder, request(), models_, logger_, modelLoader_);
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::loadModels(const std::optional<fs::path>& to,
                                   const std::optional<coreml::MLModelConfiguration>& configuration,
                                   const DownloadProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    // Must come before request(), which copies the configuration. It stays in force for later
    // loads, even if this one fails.
    if (configuration) mlConfiguration_ = *configuration;
    const std::string variant = encoderPrecision_ == UnifiedEncoderPrecision::int8 ? "offline" : "offline-fp16";
    // The lock is held until this returns, so transcriptions and other locking calls wait for the
    // fetch as well as the load. The callback therefore uses loadFromFolder, since
    // loadModels(folder) would lock again.
    UnifiedModelLoader::fetchAndLoad(to, request(), variant, progressHandler,
                                     [this](const fs::path& folder) { loadFromFolder(folder); });
}

void UnifiedAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, nullptr); }

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    const std::optional<VocabularyRescorer::Config>& config) {
    // Built before the lock is taken: other operations go on meanwhile, and if building throws,
    // the earlier session stays in place.
    auto session = std::make_shared<const VocabularyBoostingSession>(
        vocabulary, ctcModels, config.value_or(VocabularyBoostingSession::itnDefaultConfig()));
    std::lock_guard lock(mutex_);
    vocabularyBoosting_ = std::move(session);
    logger_.info("Vocabulary boosting configured with " + std::to_string(vocabulary.terms.size()) + " terms");
}

std::string UnifiedAsrManager::transcribe(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples, false).text;
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    return transcribeLocked(samples, true);
}

std::string UnifiedAsrManager::transcribe(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    // Converted under the lock because appendAudio uses the same audioConverter_. The result goes
    // to transcribeLocked, as the public overload for samples would lock a second time.
    const auto samples = audioConverter_.resampleBuffer(buffer);
    return transcribeLocked(samples, false).text;
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeLocked(const std::vector<float>& samples,
                                                                                bool withTimings) {
    if (!models_.tokenizer) throw ASRError::notInitialized();
    const auto tokenizer = models_.tokenizer;
    const auto merged = decodeLocked(samples, *tokenizer);
    const std::string text = tokenizer->decode(tokenIds(merged));
    // Timings are needed either for the caller or for rescoring; with neither, the plain text is
    // final.
    if (!withTimings && !vocabularyBoosting_) return {text, {}};
    auto timings = timingsFor(merged, static_cast<std::int64_t>(samples.size()));
    // Braced initialisers are evaluated left to right, so rescoring has read the timings before
    // they are moved out. Turning this into an ordinary function call would lose that guarantee.
    return {rescoreLocked(text, timings, samples), withTimings ? std::move(timings) : std::vector<TokenTiming>{}};
}

// Dereferences the tokenizer, so callers check it first. The presets give 1280 / 16000 = 0.08 s
// per frame.
std::vector<TokenTiming> UnifiedAsrManager::timingsFor(const std::vector<FrameToken>& merged,
                                                       std::int64_t sampleCount) const {
    const double sampleRate = double(config_.sampleRate);
    return unifiedTokenTimings(merged, double(config_.frameSamples) / sampleRate, *models_.tokenizer,
                               double(sampleCount) / sampleRate);
}

std::string UnifiedAsrManager::rescoreIfConfigured(const std::string& text, const std::vector<FrameToken>& merged,
                                                   const std::vector<float>& samples) const {
    std::lock_guard lock(mutex_);
    if (!vocabularyBoosting_ || !models_.tokenizer) return text;
    return rescoreLocked(text, timingsFor(merged, static_cast<std::int64_t>(samples.size())), samples);
}

std::string UnifiedAsrManager::rescoreLocked(const std::string& text, const std::vector<TokenTiming>& timings,
                                             const std::vector<float>& samples) const {
    // Needed because transcribeLocked also comes here without a session when only timings were
    // requested.
    if (!vocabularyBoosting_) return text;
    const auto output = vocabularyBoosting_->rescore(text, timings, samples);
    return output ? output->text : text;
}

// Takes the tokenizer from the caller, so models_.tokenizer is not needed here; the encoder,
// decoder and mel extractor still are, and windowLocked checks them.
std::vector<FrameToken> UnifiedAsrManager::decodedTokens(const std::vector<float>& samples, const Tokenizer& tokenizer) {
    std::lock_guard lock(mutex_);
    return decodeLocked(samples, tokenizer);
}

std::vector<FrameToken> UnifiedAsrManager::decodeLocked(const std::vector<float>& samples, const Tokenizer& tokenizer) {
    const auto totalSamples = static_cast<std::int64_t>(samples.size());
    // The merger's source refers to the caller's samples, which is sound because the merger does
    // not leave this call.
    const ChunkProcessor merger(std::make_shared<BorrowedSampleSource>(samples), totalSamples,
                                AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const auto vocabulary = mergeVocabulary(tokenizer);
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const auto caseVariants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    std::vector<FrameToken> merged;
    // For 480000 samples the presets give windows 0 to 239360, 207360 to 446720 and 414720 to
    // 480000; the last is cut at the end of the audio.
    for (const std::int64_t start : layout_.chunkStarts(totalSamples)) {
        auto window = windowLocked(samples, start, std::min(totalSamples, start + layout_.windowSamples()));
        // While no tokens have been found, as in leading silence, the window is taken whole, since
        // there is nothing to merge it with.
        merged = merged.empty() ? std::move(window) : merger.mergeChunks(merged, window, spliceSafe, caseVariants);
    }
    // Several tokens can share a frame, and their order is the order of the text. A plain sort
    // could swap them.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const FrameToken& a, const FrameToken& b) { return a.timestamp < b.timestamp; });
    return merger.collapseSeamWordDuplicates(merged, vocabulary);
}

std::vector<FrameToken> UnifiedAsrManager::transcribeWindow(const std::vector<float>& samples, std::int64_t chunkStart,
                                                            std::int64_t chunkEnd) {
    std::lock_guard lock(mutex_);
    return windowLocked(samples, chunkStart, chunkEnd);
}

std::vector<FrameToken> UnifiedAsrManager::windowLocked(const std::vector<float>& samples, std::int64_t chunkStart,
                                                        std::int64_t chunkEnd) {
    if (!models_.melExtractor || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
    const auto& extractor = *models_.melExtractor;
    // Only what lies inside both the samples and the window.
    const auto total = static_cast<std::int64_t>(samples.size());
    // Clamping begin first gives the next clamp a lower bound no greater than its upper one, as
    // std::clamp requires. A start past the end yields an empty span rather than a negative
    // length.
    const std::int64_t begin = std::clamp<std::int64_t>(chunkStart, 0, total);
    const std::int64_t end = std::clamp<std::int64_t>(chunkEnd, begin, std::min(total, begin + extractor.windowSamples()));
    const auto features = extractor.features(
        std::span(samples).subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));

    const UnifiedEncoderFeatureProvider inputs(features.mel, features.length);
    const auto outputs = models_.encoder->prediction(inputs);
    const auto encodedValue = outputs->featureValue("encoder");
    const auto lengthValue = outputs->featureValue("encoder_length");
    // Checked before value(0) is read below, which needs at least one element.
    if (!encodedValue || !lengthValue || lengthValue->multiArrayValue()->count() < 1) {
        throw ASRError::processingFailed("Unified encoder failed to produce output");
    }
    const auto& encoded = *encodedValue->multiArrayValue();
    // Windows overlap, so state left from the previous one would already cover audio that this one
    // decodes again.
    models_.rnntDecoder->reset();
    // Frames are the third dimension; an output of any other rank counts as 0 frames and gives an
    // empty range to decode.
    const std::int64_t available = encoded.shape().size() == 3 ? encoded.shape()[2] : 0;
    // A length beyond the output (or below 0) is held to what the output has.
    const auto reported = static_cast<std::int64_t>(std::clamp<double>(lengthValue->multiArrayValue()->value(0), 0, double(available)));
    // The last argument moves frame numbers from the window to the recording: a window starting at
    // sample 207360 starts at frame 162. Merging and sorting compare frames across windows and
    // rely on this.
    const auto emissions = models_.rnntDecoder->decode(encoded, {0, reported}, begin / config_.frameSamples);
    std::vector<FrameToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& emission : emissions) tokens.push_back({emission.token, emission.frame, emission.prob, 0});
    return tokens;
}

void UnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer& buffer) {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, bufferedSamples_);
}

void UnifiedAsrManager::processBufferedAudio() {}

std::string UnifiedAsrManager::finish() {
    std::unique_lock lock(mutex_);
    // If this throws, the lines below are skipped, so the buffer and the last transcript stay as
    // they were.
    const std::string text = transcribeLocked(bufferedSamples_, false).text;
    bufferedSamples_.clear();
    lastTranscript_ = text;
    if (partialCallback_) {
        // Copied while locked, because another thread may replace the member once the lock is
        // released. Releasing it lets the callback use this object, for example
        // getPartialTranscript(), without deadlocking.
        const PartialTranscriptCallback callback = partialCallback_;
        lock.unlock();
        callback(text);
    }
    return text;
}

// Leaves the models, the vocabulary session and the callback in place. The decoder is tested
// because a reset may come before any load.
void UnifiedAsrManager::resetLocked() {
    bufferedSamples_.clear();
    lastTranscript_.clear();
    if (models_.rnntDecoder) models_.rnntDecoder->reset();
}

void UnifiedAsrManager::reset() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

void UnifiedAsrManager::cleanup() noexcept {
    std::lock_guard lock(mutex_);
    try {
        // An exception leaving a noexcept function would end the program. The buffer and
        // transcript are cleared before the decoder is reset, so they are empty even if that step
        // throws.
        resetLocked();
    } catch (const std::exception&) {
        // Dropping the models below is what matters here.
    }
    // From here on transcription throws notInitialized until models are loaded again; the
    // configuration, vocabulary session and callback remain.
    models_ = {};
    logger_.info("UnifiedAsrManager resources cleaned up");
}

// finish() runs its own copy, so a callback replaced during a call takes effect at the next
// finish().
void UnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

coreml::MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}

std::size_t UnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return bufferedSamples_.size();
}

}  // namespace velora
