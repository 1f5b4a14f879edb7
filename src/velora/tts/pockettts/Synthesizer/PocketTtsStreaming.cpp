/*
 * Turns text into a stream of audio frames, or builds a session that can. The streaming entry
 * checks its input and gathers models, keys and initial states on the caller's thread, then hands
 * the text to a state session or starts a generator thread that works through the chunks and
 * yields frames. Control flows back through one cancellation token, which the reader trips by
 * cancelling and the generator polls. The offline entry drains that same stream into a WAV, while
 * the session builders collect similar parts for PocketTtsSession. A model store must be bound on
 * the calling thread first.
 */
#include "velora/tts/pockettts/Synthesizer/PocketTtsStreaming.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "platform/text/NumberFormat.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioWAV.h"
#include "velora/tts/pockettts/Models/PocketTtsModelStore.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsChunkGeneration.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCacheBuffers.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"
#include "velora/tts/shared/AudioPostProcessor.h"

#include <chrono>
#include <random>
#include <thread>

namespace velora::PocketTtsSynthesizer {

namespace {

using platform::dispatch::AsyncStream;
using platform::dispatch::CancellationToken;

constexpr float streamingSampleRate = PocketTtsConstants::audioSampleRate;

// Built on first use; the language makes that initialisation thread-safe, which matters because
// callers and generator threads both log.
const AppLogger& streamingLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

std::string streamingTwoDecimals(double value) {
    return platform::text::formatFixed(value, 2);
}

// A given seed passes through unchanged, so a run can be repeated. Otherwise two 32-bit draws are
// joined, the first as the high half and the second as the low half.
std::uint64_t streamingSeed(std::optional<std::uint64_t> seed) {
    if (seed) return *seed;
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
}

// Copies the value out, or stops the set-up with a modelNotFound error carrying `missing`, so
// later code can use the keys without testing for them.
template <class T>
T streamingRequire(const std::optional<T>& value, const char* missing) {
    if (!value) throw PocketTTSError::modelNotFound(missing);
    return *value;
}

// Everything one stream needs, and the thread that speaks it.
class StreamingGenerator {
public:
    // Filled in completely before the thread starts, so the thread uses it without a lock. The
    // shared pointers keep the store, constants and models alive while it runs.
    struct Setup {
        std::shared_ptr<PocketTtsModelStore> store;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        PocketTtsVoiceData voiceData;
        std::vector<TextChunk> chunks;
        detail::KeyValueModels models;
        std::shared_ptr<coreml::MLModel> mimiModel;
        PocketTtsMimiKeys mimiKeys;
        MimiState mimiState;
        ArrayRef bosEmb;
        std::uint64_t seed = 0;
        float temperature = 0;
        PocketTtsLanguage language = PocketTtsLanguage::english;
    };

    // rng_ must read the seed from setup_, not from the parameter, which has been moved from by
    // then. This relies on setup_ being declared before rng_.
    StreamingGenerator(Setup setup, AsyncStream<AudioFrame>::Continuation feeder, CancellationToken token)
        : setup_(std::move(setup)), rng_(setup_.seed), feeder_(std::move(feeder)), token_(std::move(token)) {}

    // Cancels before joining, or the join would wait for the rest of the text. The join must come
    // before the members are destroyed, because the thread uses them through `this`.
    ~StreamingGenerator() {
        token_.cancel();
        if (thread_.joinable()) thread_.join();
    }

    // Call once, after construction: the thread captures `this`, and assigning over a thread that
    // is still joinable would terminate the program.
    void start() {
        thread_ = std::thread([this] {
            platform::dispatch::CancellationScope scope(token_);
            // The store binding is thread-local, so the caller's does not reach this thread;
            // without this one, requireModelStore would throw here.
            ModelStoreBinding binding(setup_.store);
            try {
                generate();
                feeder_.finish();
            } catch (...) {
                // A model call stopped by the cancellation ends the stream quietly.
                if (token_.isCancelled()) {
                    feeder_.finish();
                } else {
                    // Passes the error on to the reader, who gets it from next(). An exception
                    // leaving the thread function would terminate the program.
                    feeder_.finish(std::current_exception());
                }
            }
        });
    }

private:
    // Each chunk gets a cache prefilled with the voice and its own text, so no chunk depends on
    // the cache contents of the one before. Nothing here resets rng_ or the Mimi state in between;
    // the noise sequence simply runs on.
    void generate() {
        const int count = static_cast<int>(setup_.chunks.size());
        for (int i = 0; i < count; ++i) {
            const auto& chunk = setup_.chunks[static_cast<std::size_t>(i)];
            const auto [normalised, framesAfterEos] = normalizeText(chunk.text, chunk.isMidSentence, setup_.language);
            streamingLogger().info("Stream chunk " + std::to_string(i + 1) + "/" + std::to_string(count) + ": '" +
                                   normalised + "'");
            // Empty text skips the tokenizer and gives no rows, which leaves the prefill with the
            // voice alone.
            const auto ids = normalised.empty() ? std::vector<int>{} : setup_.constants->tokenizer.encode(normalised);
            const auto rows = embedTokens(ids, *setup_.constants);
            const auto& m = setup_.models;
            auto cache = prefillKVCache(setup_.voiceData, rows, setup_.constants->bosBeforeVoice, *m.condModel,
                                        *m.condLayerKeys, m.condPrefillModel.get(), m.condPrefillLayerKeys,
                                        m.useCondPrefill, &cacheBuffers_);
            // Read after the prefill, so the position already counts the voice and this chunk's
            // text.
            const auto budget = detail::chunkBudget(kvCachePosition(cache), chunk.text, framesAfterEos);
            // The callbacks capture locals of this iteration by reference, so they must not be
            // kept beyond the call.
            const auto eosStep = detail::runKeyValueFrames(
                cache, budget, m, *setup_.constants, setup_.bosEmb,
                {*setup_.mimiModel, setup_.mimiKeys, setup_.mimiState, rng_, setup_.temperature},
                {[this] { return token_.isCancelled(); },
                 [&](std::vector<float> samples, int step) {
                     // The chunk index in a frame counts from zero, while the log counts from one:
                     // the first of three chunks is index 0 here and "1/3" there.
                     feeder_.yield(AudioFrame{std::move(samples), step, i, count, std::nullopt});
                 },
                 [&](int step) {
                     streamingLogger().info("Stream chunk " + std::to_string(i + 1) + " EOS at step " +
                                            std::to_string(step));
                 }});
            // Runs before the cancellation check, so the buffers hear of the chunk's end on both
            // ways out.
            cacheBuffers_.chunkEnded(cache);
            // Must precede checkChunkEnd: a cancelled chunk may have stopped without an end step,
            // and that is not a generation failure.
            if (token_.isCancelled()) return;
            detail::checkChunkEnd(budget, eosStep, false);
        }
    }

    Setup setup_;
    // Outlives the single chunk: the same object goes into every prefill and is told when each
    // chunk is done with its cache.
    KVCacheBuffers cacheBuffers_;
    SeededRNG rng_;
    AsyncStream<AudioFrame>::Continuation feeder_;
    // A copy of the token held by the stream's termination handler, so a cancel there is seen
    // here.
    CancellationToken token_;
    // Not joinable until start() has run, which is why the destructor tests it first.
    std::thread thread_;
};

}  // namespace

FrameStream::FrameStream(AsyncStream<AudioFrame> frames, std::shared_ptr<void> producer)
    : producer_(std::move(producer)), frames_(std::move(frames)) {}

// Cancelling comes first so that the producer is already stopping when it is released. Members are
// then destroyed in reverse order, frames_ before producer_.
FrameStream::~FrameStream() { frames_.cancel(); }

FrameStream synthesizeStreaming(std::string_view text, const std::string& voice, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk, PocketTtsLanguage language) {
    const auto store = requireModelStore();
    const auto voiceData = store->voiceData(voice);
    return synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
}

FrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk, PocketTtsLanguage language) {
    // Checks come before models are fetched, so a bad temperature, token limit or voice fails
    // early and no thread has to be undone.
    const auto store = requireModelStore();
    validateTemperature(temperature);
    streamingLogger().info("PocketTTS streaming synthesis with custom voice: '" + std::string(text) + "'");
    const auto position = voiceCachePosition(voiceData);
    const int effective = effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
    detail::checkVoicePrompt(voiceData);

    // A session made for this one text: it is finished right after the enqueue because nothing
    // more will follow.
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        auto session = makeStateSession(voiceData, temperature, seed, language, effective);
        session->enqueue(std::string(text));
        session->finish();
        // Taken out in its own statement because the order of arguments in a call is unspecified,
        // and the next line moves `session` away.
        auto frames = std::move(session->frames());
        return FrameStream(std::move(frames), std::move(session));
    }

    StreamingGenerator::Setup setup;
    setup.store = store;
    setup.constants = store->constants();
    // The preferred size is capped by `effective`, so a small limit from the caller or a long
    // voice lowers both sizes together.
    setup.chunks = chunkTextWithMetadata(text, setup.constants->tokenizer, effective,
                                         std::min(effective, PocketTtsConstants::preferredTokensPerChunk), position,
                                         language);
    auto& models = setup.models;
    models.condModel = store->condStep();
    models.stepModel = store->flowlmStep();
    models.flowModel = store->flowDecoder();
    setup.mimiModel = store->mimiDecoder();
    models.condLayerKeys = streamingRequire(store->condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
    // The prefill model is usable only together with its layer keys. If either is absent, the step
    // model takes its place, useCondPrefill keeps its default and the prefill keys stay unset.
    if (store->hasCondPrefill() && store->condPrefillLayerKeys()) {
        models.condPrefillModel = store->condPrefill();
        models.condPrefillLayerKeys = store->condPrefillLayerKeys();
        models.useCondPrefill = true;
    } else {
        models.condPrefillModel = models.condModel;
    }
    models.flowlmLayerKeys =
        streamingRequire(store->flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
    setup.mimiKeys = streamingRequire(store->mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = store->repoDir();
    // Loaded anew for this stream, and only after the keys, whose state shapes say which inputs to
    // read.
    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = createBosEmbedding(setup.constants->bosEmbedding);
    setup.seed = streamingSeed(seed);
    setup.voiceData = voiceData;
    setup.temperature = temperature;
    setup.language = language;

    auto [frames, feeder] = AsyncStream<AudioFrame>::make();
    CancellationToken token;
    // The reader stopping stops the generation.
    feeder.onTermination([token](AsyncStream<AudioFrame>::Termination why) {
        // Other ways of ending leave the token alone. The handler holds its own copy because it
        // can run after this function has returned.
        if (why == AsyncStream<AudioFrame>::Termination::cancelled) token.cancel();
    });
    // The generator gets the feeder and the token, and the returned stream owns the generator, so
    // its thread cannot outlive the stream.
    auto generator = std::make_shared<StreamingGenerator>(std::move(setup), feeder, token);
    generator->start();
    return FrameStream(std::move(frames), std::move(generator));
}

SynthesisResult synthesize(std::string_view text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
    const auto store = requireModelStore();
    const auto voiceData = store->voiceData(voice);
    return synthesize(text, voiceData, temperature, seed, deEss, maxTokensPerChunk, language);
}

// Has no generation code of its own: it reads the stream to its end on the calling thread, and a
// generation error leaves through next() without a partial result.
SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
    streamingLogger().info("PocketTTS synthesizing with custom voice: '" + std::string(text) + "'");
    const auto start = std::chrono::steady_clock::now();
    auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
    SynthesisResult result;
    while (auto frame = stream.next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    // The clock started before the set-up, so this time includes fetching the models as well as
    // generating.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    streamingLogger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                           streamingTwoDecimals(elapsed.count()) + "s");
    // Both filters work in place, so the returned samples and the WAV hold the same processed
    // sound.
    if (deEss) {
        AudioPostProcessor::removeRumble(result.samples, streamingSampleRate, 80);
        AudioPostProcessor::deEss(result.samples, streamingSampleRate, 6000, -3);
    }
    result.audio = AudioWAV::data(result.samples, streamingSampleRate, true);
    // For example, 25 frames of 1920 samples are 48000 samples, logged as 2.00s.
    streamingLogger().info("Audio duration: " +
                           streamingTwoDecimals(static_cast<double>(result.samples.size()) / 24000.0) + "s");
    return result;
}

// Unlike the one-text stream, which conditions on the voice again for each chunk, this runs the
// voice prefill once, with no text rows, and gives the session the result as a snapshot.
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    const auto store = requireModelStore();
    validateTemperature(temperature);
    if (store->placement() == PocketTtsModelPlacement::aneState) {
        return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
    }
    PocketTtsSession::Parts parts;
    parts.constants = store->constants();
    auto& models = parts.keyValue;
    models.condModel = store->condStep();
    const bool hadPrefillModel = store->hasCondPrefill();
    models.stepModel = store->flowlmStep();
    models.flowModel = store->flowDecoder();
    parts.mimiModel = store->mimiDecoder();
    models.condLayerKeys = streamingRequire(store->condLayerKeys(), "PocketTTS cond_step layer keys not discovered");
    const auto prefillKeys = store->condPrefillLayerKeys();
    if (hadPrefillModel && prefillKeys) {
        models.condPrefillModel = store->condPrefill();
        models.condPrefillLayerKeys = prefillKeys;
        models.useCondPrefill = true;
    } else {
        models.condPrefillModel = models.condModel;
    }
    models.flowlmLayerKeys =
        streamingRequire(store->flowlmLayerKeys(), "PocketTTS flowlm_step layer keys not discovered");
    parts.mimiKeys = streamingRequire(store->mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = store->repoDir();
    parts.mimiState = loadMimiInitialState(root, parts.mimiKeys);
    parts.bosEmb = createBosEmbedding(parts.constants->bosEmbedding);
    parts.seed = streamingSeed(seed);
    // Has to pass before the prefill below, which is the first use of the voice data on this path.
    detail::checkVoicePrompt(voiceData);

    // The voice prefix, once: every chunk starts from a copy of it.
    auto voiceCache = prefillKVCache(voiceData, {}, parts.constants->bosBeforeVoice, *models.condModel,
                                     *models.condLayerKeys, models.condPrefillModel.get(), models.condPrefillLayerKeys,
                                     models.useCondPrefill);
    // Read before the cache is moved into the parts further down; afterwards `voiceCache` no
    // longer holds it.
    parts.voiceCachePosition = kvCachePosition(voiceCache);
    streamingLogger().info("Session voice prefill at position " + std::to_string(parts.voiceCachePosition));
    // Callers cannot choose a limit here, so the default is cut to the room that the measured
    // voice prefix leaves.
    parts.maxTokensPerChunk =
        effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, parts.voiceCachePosition);
    parts.voiceKVSnapshot = std::move(voiceCache);
    parts.temperature = temperature;
    parts.language = language;
    return PocketTtsSession::start(std::move(parts));
}

// Runs no prefill itself: the voice data goes into the parts as it is, and the voice's length
// comes from its metadata instead of a computed cache.
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk) {
    const auto store = requireModelStore();
    // Tested before any model is requested, so an older system gets this explanation and not a
    // loading error.
    if (!platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0})) {
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    }
    validateTemperature(temperature);
    PocketTtsSession::Parts parts;
    parts.constants = store->constants();
    parts.stateModels = streamingRequire(store->stateModels(), "PocketTTS state models not loaded");
    parts.mimiModel = store->mimiDecoder();
    parts.mimiKeys = streamingRequire(store->mimiDecoderKeys(), "PocketTTS mimi_decoder keys not discovered");
    const auto root = store->repoDir();
    parts.mimiState = loadMimiInitialState(root, parts.mimiKeys);
    parts.bosEmb = createBosEmbedding(parts.constants->bosEmbedding);
    parts.seed = streamingSeed(seed);
    detail::checkVoicePrompt(voiceData);
    parts.voiceCachePosition = voiceCachePosition(voiceData);
    // synthesizeStreaming passes a limit that is already cut. Cutting it again with the same
    // position changes nothing, while direct callers still get the check.
    parts.maxTokensPerChunk = effectiveMaxTokensPerChunk(maxTokensPerChunk, parts.voiceCachePosition);
    parts.stateVoiceData = voiceData;
    parts.temperature = temperature;
    parts.language = language;
    return PocketTtsSession::start(std::move(parts));
}

}  // namespace velora::PocketTtsSynthesizer
