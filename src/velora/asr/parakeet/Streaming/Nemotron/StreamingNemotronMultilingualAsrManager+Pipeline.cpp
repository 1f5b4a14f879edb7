// One chunk through the recogniser: the voice gate, the cache-aware encoder
// (or the output encoded ahead for this chunk), decoding, the partial text,
// and the next chunk's mel and encoder run on the worker thread meanwhile.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronLookAheadWorker.h"
#include "platform/dsp/RootMeanSquare.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "velora/asr/parakeet/ASRError.h"

#include <cctype>
#include <chrono>
#include <cstdlib>

namespace velora {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using PipelineArray = std::shared_ptr<MLMultiArray>;

// The steady clock cannot jump when the system time is set. Its origin is arbitrary, so only
// differences between two readings mean anything.
std::uint64_t pipelineNow() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// On unless switched off: "0", "false" and "no" in any letter case turn it off, while an unset,
// empty or other value leaves it on.
bool pipelineSpeculativeAllowed() {
    const char* raw = std::getenv("VELORA_ENABLE_SMART_SPECULATIVE");
    if (raw == nullptr) return true;
    std::string lowered(raw);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the cast to unsigned.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered != "0" && lowered != "false" && lowered != "no";
}

// Everything the look-ahead works on, copied when it starts: it never reads
// the recogniser.
struct PipelineLookAheadInput {
    // The samples are held by value, but the arrays are shared handles. processChunkLocked fills
    // this struct by position, so the order of the fields must match the list there.
    std::vector<float> samples;
    PipelineArray cacheChannel;
    PipelineArray cacheTime;
    PipelineArray cacheLen;
    PipelineArray melCache;
    NemotronMelExtractor extractor;
    std::int32_t promptId = 0;
    std::int64_t totalMelFrames = 0;
    std::int64_t melFeatures = 0;
    std::int64_t preEncodeCache = 0;
    std::shared_ptr<coreml::MLModel> encoder;
    float vadThreshold = 0;
};

// When a result is returned, encoded and the three encoder caches are set. The projection may be
// null, and the decoder is then chosen without it.
struct PipelineLookAheadResult {
    PipelineArray encoded;
    PipelineArray encoderProj;
    PipelineArray cacheChannel;
    PipelineArray cacheTime;
    PipelineArray cacheLen;
    PipelineArray newMelCache;
};

// Does for the next chunk what encodeChunk does for the current one, but from its input alone and
// without touching the recogniser's caches. An empty result is no error: the next call simply
// encodes that chunk itself.
std::optional<PipelineLookAheadResult> pipelineEncodeAhead(const PipelineLookAheadInput& input,
                                                           const platform::dispatch::CancellationToken& token) {
    // A chunk below the voice gate may be skipped when its turn comes, so encoding it now could be
    // wasted. A threshold of zero turns this test off, and then even empty samples go on to the
    // extractor.
    if (input.vadThreshold > 0.0f &&
        (input.samples.empty() || platform::dsp::rootMeanSquare(input.samples) < input.vadThreshold)) {
        return std::nullopt;
    }
    const auto mel = input.extractor.melSpectrogram(input.samples);
    const auto window = StreamingNemotronMultilingualAsrManager::prependMelCachePure(
        input.melCache, *mel, input.totalMelFrames, input.melFeatures, input.preEncodeCache);
    // The last point at which cancelling saves work, since the encoder run that follows makes no
    // check of its own here.
    token.throwIfCancelled();
    // Fresh options: the outputs must not share storage with the arrays the
    // current chunk is decoding.
    const auto outputs = input.encoder->prediction(
        coreml::MLDictionaryFeatureProvider({{"mel", MLFeatureValue(window)},
                                             {"mel_length", MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(input.totalMelFrames)))},
                                             {"cache_channel", MLFeatureValue(input.cacheChannel)},
                                             {"cache_time", MLFeatureValue(input.cacheTime)},
                                             {"cache_len", MLFeatureValue(input.cacheLen)},
                                             {"prompt_id", MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(input.promptId)))}}),
        coreml::MLPredictionOptions{});
    PipelineLookAheadResult result{RecognizerArrays::outputArray(outputs, "encoded"),
                                   RecognizerArrays::outputArray(outputs, "encoder_proj"),
                                   RecognizerArrays::outputArray(outputs, "cache_channel_out"),
                                   RecognizerArrays::outputArray(outputs, "cache_time_out"),
                                   RecognizerArrays::outputArray(outputs, "cache_len_out"),
                                   nullptr};
    // A partial set of caches would leave the next chunk's state inconsistent, so a missing one
    // discards the whole result.
    if (!result.encoded || !result.cacheChannel || !result.cacheTime || !result.cacheLen) return std::nullopt;
    result.newMelCache = StreamingNemotronMultilingualAsrManager::extractMelCachePure(*mel, input.melFeatures,
                                                                                     input.preEncodeCache);
    return result;
}

// The next chunk's encoding on the recogniser's worker thread. Always ended
// before the chunk call returns: awaited on success, cancelled and waited for
// on every failure (the destructor), so it never outlives the call.
class PipelineLookAhead {
public:
    explicit PipelineLookAhead(NemotronLookAheadWorker& worker) : worker_(worker) {}
    PipelineLookAhead(const PipelineLookAhead&) = delete;
    PipelineLookAhead& operator=(const PipelineLookAhead&) = delete;
    ~PipelineLookAhead() {
        // Still set only if the work was started and never awaited, as when decoding throws. The
        // wait matters because the task writes into this object.
        if (started_) worker_.cancelAndWait();
    }

    void start(PipelineLookAheadInput input) {
        // The task captures this object's address, which is why copying is deleted and why the
        // object must stay in place until the worker is done.
        started_ = true;
        worker_.start([this, input = std::move(input)] {
            result_ = pipelineEncodeAhead(input, platform::dispatch::CancellationToken::current());
        });
    }

    // The result, or the look-ahead's error.
    std::optional<PipelineLookAheadResult> await() {
        if (!started_) return std::nullopt;
        // Cleared before waiting, so an error thrown by the wait does not make the destructor
        // cancel the same task again.
        started_ = false;
        worker_.wait();
        // The worker thread writes the result, so it may be read only once the wait has returned.
        return std::move(result_);
    }

private:
    NemotronLookAheadWorker& worker_;
    bool started_ = false;
    std::optional<PipelineLookAheadResult> result_;
};

}  // namespace

// A hook in chunkDecoding_, when set, replaces the built-in decoding. Either way the work runs
// inside withPartialsDelivered, so partial texts queued on the way are handed out after it rather
// than in the middle of a chunk.
void StreamingNemotronMultilingualAsrManager::processChunk(const std::vector<float>& chunk,
                                                           const std::vector<float>* nextChunk) {
    withPartialsDelivered([&] {
        if (chunkDecoding_.processChunk) {
            chunkDecoding_.processChunk(chunk, nextChunk);
            return;
        }
        processChunkLocked(chunk, nextChunk);
    });
}

// Hands queued texts to the callback from the outermost entry only: a rescue calls processChunk
// from inside another entry, and its texts wait until that one is finished. The lock is still held
// on the early return but released once there were texts to deliver.
void StreamingNemotronMultilingualAsrManager::deliverPartials(std::unique_lock<std::recursive_mutex>& lock) {
    if (partialEntryDepth_ > 0 || pendingPartials_.empty()) return;
    // The queue and the callback are both taken while the lock is held, so the loop below reads no
    // shared member. Without a callback the texts taken are dropped.
    const std::vector<std::string> texts = std::exchange(pendingPartials_, {});
    const PartialCallback callback = partialCallback_;
    // The callback runs with the lock released, so a slow one does not hold up other threads
    // waiting for the recogniser.
    lock.unlock();
    if (!callback) return;
    for (const auto& text : texts) callback(text);
}

// Turns samples into mel frames, puts the cached frames of the previous chunk in front, runs the
// encoder and advances the caches for the chunk after. It must run once per chunk and in stream
// order, as each run starts from the caches the last one left.
StreamingNemotronMultilingualAsrManager::EncoderOutput StreamingNemotronMultilingualAsrManager::encodeChunk(
    const std::vector<float>& chunk) {
    const std::uint64_t started = pipelineNow();
    const auto mel = melExtractor_->melSpectrogram(chunk);
    const std::uint64_t melDone = pipelineNow();
    prepNanos_ += melDone - started;
    const auto window = prependMelCache(*mel);
    // In stateful mode the channel and time caches live in the encoder's state object, which the
    // prediction updates. They are then neither passed in nor read back; only the cache length
    // still travels as an array.
    const bool stateful = encoderState_ && platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0});
    std::map<std::string, MLFeatureValue> inputs{{"mel", MLFeatureValue(window)},
                                                 {"mel_length", MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(config_.totalMelFrames())))},
                                                 {"cache_len", MLFeatureValue(cacheLen_)},
                                                 {"prompt_id", MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(currentPromptId_)))}};
    if (!stateful) {
        inputs.emplace("cache_channel", MLFeatureValue(cacheChannel_));
        inputs.emplace("cache_time", MLFeatureValue(cacheTime_));
    }
    const coreml::MLDictionaryFeatureProvider provider(std::move(inputs));
    const coreml::MLPredictionOptions options = encoderPredictionOptions_.value_or(coreml::MLPredictionOptions{});
    const auto outputs = stateful ? encoder_->prediction(provider, *encoderState_, options)
                                  : encoder_->prediction(provider, options);
    // A cache output that is missing leaves the previous array in place.
    if (auto len = RecognizerArrays::outputArray(outputs, "cache_len_out")) cacheLen_ = std::move(len);
    if (!stateful) {
        if (auto channel = RecognizerArrays::outputArray(outputs, "cache_channel_out")) {
            cacheChannel_ = std::move(channel);
        }
        if (auto time = RecognizerArrays::outputArray(outputs, "cache_time_out")) cacheTime_ = std::move(time);
    }
    EncoderOutput output{RecognizerArrays::outputArray(outputs, "encoded"),
                         RecognizerArrays::outputArray(outputs, "encoder_proj")};
    if (!output.encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // Counted from the end of mel extraction, so it covers building the window as well as the
    // prediction.
    encNanos_ += pipelineNow() - melDone;
    // Replaced only now, because the window above had to be built from the previous chunk's
    // frames.
    melCache_ = extractMelCache(*mel);
    return output;
}

// Order matters here: the current chunk is encoded first, the look-ahead starts from the caches
// that leaves, decoding runs beside it, and its caches are adopted only after decoding has
// finished.
void StreamingNemotronMultilingualAsrManager::processChunkLocked(const std::vector<float>& chunk,
                                                                 const std::vector<float>* nextChunk) {
    if (!melExtractor_ || !encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_ ||
        !tokenizer_) {
        throw ASRError::notInitialized();
    }
    // Decoding works on these locals, and the members are assigned only once it has returned.
    Array h = hState_;
    Array c = cState_;
    std::int32_t token = lastToken_;
    // Counted before the voice gate, so skipped quiet chunks are included.
    ++chunkCount_;
    const float gate = activeVadRmsThreshold();
    // A skipped chunk returns here without encoding, decoding or closing. A gate of zero, or one
    // that is not a number, lets every chunk through.
    if (gate > 0.0f && skipQuietChunk(chunk, gate, activeVadHangoverChunks())) return;

    const std::uint64_t started = pipelineNow();
    EncoderOutput output;
    // The previous call already encoded these samples and moved the caches past them, so encoding
    // again would feed the chunk twice. This relies on the caller passing the same samples now as
    // it gave for nextChunk before.
    if (prefetchedEncoded_) {
        output = {std::move(prefetchedEncoded_), std::move(prefetchedEncoderProj_)};
        prefetchedEncoded_.reset();
        prefetchedEncoderProj_.reset();
        prepNanos_ += pipelineNow() - started;
    } else {
        output = encodeChunk(chunk);
    }

    // Created on first use and kept, so later chunks share one worker.
    if (!lookAheadWorker_) lookAheadWorker_ = std::make_shared<NemotronLookAheadWorker>();
    PipelineLookAhead lookAhead(*lookAheadWorker_);
    const bool stateful = encoderState_ && platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0});
    // A stateful encoder is left out because its history is in a state object that the look-ahead
    // input does not carry. The variable counts as set whatever its value, so even "0" or an empty
    // string turns the look-ahead off.
    if (nextChunk && !stateful && std::getenv("VELORA_DISABLE_TRIPLE_STAGE") == nullptr && prefetchMelExtractor_) {
        // The caches here are those left by the current chunk, which is where the next one has to
        // begin. The mel extractor is a separate one, copied into the input.
        lookAhead.start({*nextChunk, cacheChannel_, cacheTime_, cacheLen_, melCache_, *prefetchMelExtractor_,
                         currentPromptId_, config_.totalMelFrames(), config_.melFeatures(), config_.preEncodeCache(),
                         encoder_, gate});
    }

    // A failure from here on leaves the look-ahead cancelled and joined (its
    // destructor) and the decoder state as it was before the chunk.
    const std::uint64_t decodeStarted = pipelineNow();
    RecognizerArrays::requireRank3(*output.encoded, "Encoder output \"encoded\"");
    // Frames are the third dimension; the rank check above makes this index valid.
    const std::int64_t frames = output.encoded->shape()[2];
    std::vector<std::int64_t> newTokens;
    // The speculative path needs the batched joint model, the decoder and the encoder's projection
    // together. If one is missing, or the environment switch is off, the greedy path handles the
    // chunk.
    if (pipelineSpeculativeAllowed() && jointNoEncProjBatched_ && decoder_ && output.encoderProj) {
        runSpeculativeBlankDecodeV2(output.encoded, output.encoderProj, frames, decoder_, jointNoEncProjBatched_, h, c,
                                    token, newTokens, *tokenizer_);
    } else {
        runGreedyDecode(output.encoded, output.encoderProj, frames, h, c, token, newTokens, *tokenizer_);
    }
    decNanos_ += pipelineNow() - decodeStarted;
    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    // Each partial is the whole transcript so far, not just the new tokens. During a rescue the
    // callback is null, so nothing is queued.
    if (!newTokens.empty() && partialCallback_) pendingPartials_.push_back(tokenizer_->decode(accumulatedTokenIds_).text);

    // The encoded output and the caches behind it are adopted together, since the next call will
    // skip encodeChunk. With no result the caches stay at the end of the current chunk and the
    // next call encodes for itself.
    if (auto ahead = lookAhead.await()) {
        prefetchedEncoded_ = std::move(ahead->encoded);
        prefetchedEncoderProj_ = std::move(ahead->encoderProj);
        cacheChannel_ = std::move(ahead->cacheChannel);
        cacheTime_ = std::move(ahead->cacheTime);
        cacheLen_ = std::move(ahead->cacheLen);
        melCache_ = std::move(ahead->newMelCache);
    }
    closeDecodedChunk(frames);
}

}  // namespace velora
