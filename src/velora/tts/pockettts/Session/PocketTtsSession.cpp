/*
 * Speaks queued texts as audio frames on one thread owned by the session. A text travels through
 * the text stream to generateLoop, which trims it, splits it into chunks and passes each to
 * generateChunk; from there the key-value path or the state path decodes frames and emit puts them
 * on the frame stream. The attention cache goes back to the voice prefix before each chunk, while
 * the random generator and the Mimi state run on. The cancellation token and the two streams are
 * tied together, so a stop on the reader's side also ends the loop.
 */
#include "velora/tts/pockettts/Session/PocketTtsSession.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "velora/tts/pockettts/PocketTTSError.h"
#include "velora/tts/pockettts/PocketTtsConstants.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsTextChunking.h"
#include "platform/text/UnicodeProperties.h"
#include "platform/text/Unicode.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace synth = PocketTtsSynthesizer;
using platform::dispatch::CancellationScope;

namespace {

// Floats in one conditioning row, the same for text embeddings and for the voice prompt.
constexpr std::int64_t sessionWidth = PocketTtsConstants::embeddingDim;

// Whitespace and line breaks off both ends.
std::string sessionTrimmed(const std::string& text) {
    // Trimming on scalars rather than bytes removes a multi-byte space whole. Text that is all
    // whitespace leaves start equal to end and gives an empty string, which generateLoop skips.
    const std::u32string scalars = platform::text::unicodeScalars(text);
    std::size_t start = 0;
    std::size_t end = scalars.size();
    while (start < end && platform::text::isWhiteSpace(scalars[start])) ++start;
    while (end > start && platform::text::isWhiteSpace(scalars[end - 1])) --end;
    return platform::text::utf8FromScalars(std::u32string_view(scalars).substr(start, end - start));
}

// For log lines only. Converting NaN or infinity to an integer is undefined, so those print as 0.
std::string sessionPosition(float position) {
    return std::to_string(static_cast<std::int64_t>(std::isfinite(position) ? position : 0));
}

}  // namespace

const AppLogger& PocketTtsSession::logger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

// rng_ takes its seed from parts_, not from the argument, which has been moved from by then. That
// needs parts_ to stay declared ahead of rng_, because members are initialised in declaration
// order.
PocketTtsSession::PocketTtsSession(Parts parts, std::pair<TextStream, TextStream::Continuation> texts,
                                   std::pair<FrameStream, FrameStream::Continuation> frames)
    : parts_(std::move(parts)),
      rng_(parts_.seed),
      texts_(std::move(texts.first)),
      textFeeder_(std::move(texts.second)),
      frames_(std::move(frames.first)),
      frameFeeder_(std::move(frames.second)) {}

std::shared_ptr<PocketTtsSession> PocketTtsSession::start(Parts parts) {
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<PocketTtsSession> session(
        new PocketTtsSession(std::move(parts), TextStream::make(), FrameStream::make()));
    // Any end of the frames closes the text queue; the reader stopping also
    // cancels the generation. The handler holds no feeder of the frames.
    session->frameFeeder_.onTermination(
        [token = session->token_, textFeeder = session->textFeeder_](FrameStream::Termination why) {
            // A normal or failed finish coming from generateLoop leaves the token alone and only
            // closes the text queue.
            if (why == FrameStream::Termination::cancelled) token.cancel();
            textFeeder.finish();
        });
    std::lock_guard lock(session->threadMutex_);
    // The thread gets a raw pointer because a shared one would keep the session alive for as long
    // as the loop waits for text. The pointer stays good since the destructor, run on another
    // thread, joins through cancel() before the members go.
    session->thread_ = std::thread([raw = session.get()] {
        CancellationScope scope(raw->token_);
        raw->generateLoop();
    });
    return session;
}

PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::enqueue(std::string text) { textFeeder_.yield(std::move(text)); }

void PocketTtsSession::finish() { textFeeder_.finish(); }

void PocketTtsSession::cancel() {
    // The token is cancelled before the queue closes, so a loop woken by the closing queue already
    // sees cancelled() and starts no further text.
    token_.cancel();
    textFeeder_.finish();
    std::thread finished;
    {
        std::lock_guard lock(threadMutex_);
        // A thread cannot join itself, so a cancel coming from the generation thread only signals.
        // After an earlier cancel has taken the thread there is nothing left to join.
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
        // Moving the thread out under the lock lets just one caller join it, and the join itself
        // runs without the mutex held.
        finished = std::move(thread_);
    }
    finished.join();
}

void PocketTtsSession::generateLoop() {
    // Counts the texts that were spoken. Blank ones are skipped before the increment and leave no
    // gap in the numbers.
    int utterance = 0;
    while (true) {
        const auto text = texts_.next();
        // No text means the queue is closed and drained. The token is checked as well because
        // texts may still be queued when the session is cancelled.
        if (!text || cancelled()) break;
        const std::string trimmed = sessionTrimmed(*text);
        if (trimmed.empty()) continue;
        // The preferred chunk size is capped by the session's maximum, so a maximum of 20 tokens
        // lowers any larger preference to 20.
        const auto chunks = synth::chunkTextWithMetadata(
            trimmed, parts_.constants->tokenizer, parts_.maxTokensPerChunk,
            std::min(parts_.maxTokensPerChunk, PocketTtsConstants::preferredTokensPerChunk), parts_.voiceCachePosition,
            parts_.language);
        logger().info("Session enqueued '" + trimmed + "', " + std::to_string(chunks.size()) + " chunk(s)");
        const int count = static_cast<int>(chunks.size());
        for (int i = 0; i < count; ++i) {
            // Leaves only the chunk loop; the outer loop then stops at its own check after next().
            if (cancelled()) break;
            try {
                generateChunk(chunks[static_cast<std::size_t>(i)].text,
                              chunks[static_cast<std::size_t>(i)].isMidSentence, i, count, utterance);
            } catch (...) {
                // A model call stopped by the cancellation is the cancellation, not a failure.
                if (cancelled()) break;
                // Ending the frames with the error also runs the termination handler, which closes
                // the text queue. Returning here skips the plain finish below.
                frameFeeder_.finish(std::current_exception());
                return;
            }
        }
        ++utterance;
    }
    // Both a drained queue and a cancellation arrive here, which is why neither shows the reader
    // an error.
    frameFeeder_.finish();
}

std::vector<std::vector<float>> PocketTtsSession::embeddings(const std::string& normalised) const {
    // With no text there are no rows, and the tokenizer is not asked.
    if (normalised.empty()) return {};
    const auto ids = parts_.constants->tokenizer.encode(normalised);
    return synth::embedTokens(ids, *parts_.constants);
}

void PocketTtsSession::emit(std::vector<float> samples, int step, int chunkIndex, int chunkCount, int utterance) {
    // A frame given after the reader stopped is dropped by the stream.
    frameFeeder_.yield(synth::AudioFrame{std::move(samples), step, chunkIndex, chunkCount, utterance});
}

void PocketTtsSession::generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                                     int utterance) {
    if (isStateSession()) {
        // Checked when a chunk is generated, so an older system shows up as an error on frames()
        // and not as a throw from start().
        if (!platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0})) {
            throw PocketTTSError::processingFailed("PocketTTS `.aneState` placement requires macOS 15+/iOS 18+");
        }
        generateChunkStateful(text, isMidSentence, chunkIndex, chunkCount, utterance);
        return;
    }
    const auto& models = parts_.keyValue;
    // These parts are optional in Parts and start() does not check them, so they are tested before
    // the dereferences below.
    if (!models.condModel || !models.stepModel || !models.flowModel || !models.condLayerKeys ||
        !models.flowlmLayerKeys || !parts_.voiceKVSnapshot || !parts_.mimiModel) {
        throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    }
    const auto [normalised, framesAfterEos] = synth::normalizeText(text, isMidSentence, parts_.language);
    logger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + normalised + "'");
    // Restoring for each chunk drops the text and frames of the chunk before, so a chunk is
    // conditioned on the voice and its own text alone.
    auto cache = cacheBuffers_.restore(*parts_.voiceKVSnapshot);
    synth::detail::conditionText(cache, embeddings(normalised), models);
    // Has to follow the conditioning, because the cache position must already count the voice
    // prefix and this chunk's text rows. The budget is worked out from the original text, not the
    // normalised one.
    const auto budget = synth::detail::chunkBudget(synth::kvCachePosition(cache), text, framesAfterEos);
    const auto eosStep = synth::detail::runKeyValueFrames(
        cache, budget, models, *parts_.constants, parts_.bosEmb,
        {*parts_.mimiModel, parts_.mimiKeys, parts_.mimiState, rng_, parts_.temperature},
        {[this] { return cancelled(); },
         [&](std::vector<float> samples, int step) { emit(std::move(samples), step, chunkIndex, chunkCount, utterance); },
         [&](int step) {
             logger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
         }});
    // A throw above skips this, but generateLoop then starts no further chunk, so no later restore
    // follows.
    cacheBuffers_.chunkEnded(cache);
    synth::detail::checkChunkEnd(budget, eosStep, cancelled());
}

// Built on first use and then kept. Only the generation thread comes here, so the lazy creation
// takes no lock.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngine_) return *stateEngine_;
    // Voice data alone is enough to make isStateSession() true, so the models can still be absent
    // at this point.
    if (!parts_.stateModels || !parts_.stateModels->prefill || !parts_.stateModels->generate) {
        throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    }
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(*parts_.stateModels, parts_.language.transformerLayers());
    return *stateEngine_;
}

// Builds the voice prefix once and keeps it for later chunks. It comes from a stored cache, from
// an empty state when there is no prompt, or from running the prompt through the engine. The last
// two overwrite the engine's state, so the caller must reset the engine before prefilling text.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
    if (!parts_.stateVoiceData) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const auto& voice = *parts_.stateVoiceData;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (voice.cacheSnapshot) {
        snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, parts_.language.transformerLayers());
    } else if (voice.promptLength < 1) {
        engine.resetToZero();
        snapshot = engine.captureSnapshot();
    } else {
        const auto& bos = parts_.constants->bosBeforeVoice;
        if (!bos) {
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
                "(Velora #592 fix).");
        }
        if (static_cast<std::int64_t>(bos->size()) != sessionWidth) {
            throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bos->size()) +
                                                   " floats, expected " + std::to_string(sessionWidth));
        }
        // Must come before the copy below, which reads promptLength * sessionWidth floats from
        // audioPrompt.
        synth::detail::checkVoicePrompt(voice);
        // The bos row goes first and the prompt rows follow, hence the extra row in the prefill: a
        // promptLength of 125 makes 126 rows.
        std::vector<float> flat(*bos);
        flat.insert(flat.end(), voice.audioPrompt.begin(),
                    voice.audioPrompt.begin() + static_cast<std::ptrdiff_t>(voice.promptLength * sessionWidth));
        engine.resetToZero();
        engine.prefill(flat, voice.promptLength + 1);
        snapshot = engine.captureSnapshot();
    }
    // Stored only once it is complete, so a throw above leaves no half-made snapshot behind.
    stateVoiceSnapshot_ = std::move(snapshot);
    logger().info("Session state voice snapshot ready at position " + sessionPosition(stateVoiceSnapshot_->position));
    return *stateVoiceSnapshot_;
}

void PocketTtsSession::generateChunkStateful(const std::string& text, bool isMidSentence, int chunkIndex,
                                             int chunkCount, int utterance) {
    auto& engine = stateEngine();
    // Fetched before the reset and prefill below, since making it may run the engine.
    const auto& snapshot = stateVoiceFp16Snapshot(engine);
    if (!parts_.mimiModel) throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
    const auto [normalised, framesAfterEos] = synth::normalizeText(text, isMidSentence, parts_.language);
    logger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + normalised + "'");
    const auto rows = embeddings(normalised);
    std::vector<float> flat;
    flat.reserve(rows.size() * static_cast<std::size_t>(sessionWidth));
    // Copies exactly sessionWidth floats from each row, so a row must hold at least that many.
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.begin() + sessionWidth);
    engine.reset(snapshot);
    engine.prefill(flat, static_cast<std::int64_t>(rows.size()));
    const float enginePosition = engine.position();
    // The fallback to 0 serves only the log and the budget. The engine keeps its own position, and
    // generateFrame refuses one that is not finite.
    const auto position = static_cast<std::int64_t>(std::isfinite(enginePosition) ? enginePosition : 0);
    logger().info("State KV prefilled to position " + std::to_string(position));
    const auto budget = synth::detail::chunkBudget(position, text, framesAfterEos);
    // The first step is fed the start embedding, and each later step the latent of the step
    // before.
    std::vector<float> sequence = parts_.constants->bosEmbedding;
    std::optional<int> eosStep;
    for (int step = 0; step < budget.maxFrames; ++step) {
        if (cancelled()) break;
        const auto noise = synth::drawNoise(parts_.temperature, rng_);
        auto frame = engine.generateFrame(sequence, noise);
        // Only the first end-of-speech step counts; later ones must not push the tail further out.
        if (!eosStep && synth::detail::isEndOfSpeech(frame.eosLogit)) {
            eosStep = step;
            logger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " +
                          std::to_string(step));
        }
        // The tail counts from the end-of-speech step itself. With that at step 40 and a tail of
        // 3, steps 40, 41 and 42 are decoded and given out, and step 43 is generated but stops
        // here before decoding.
        if (eosStep && step >= *eosStep + budget.tail) break;
        auto samples = synth::runMimiDecoder(frame.latent, parts_.mimiState, *parts_.mimiModel, parts_.mimiKeys);
        emit(std::move(samples), step, chunkIndex, chunkCount, utterance);
        // Moved only now because the decoder above still had to read the latent.
        sequence = std::move(frame.latent);
    }
    synth::detail::checkChunkEnd(budget, eosStep, cancelled());
}

}  // namespace velora
