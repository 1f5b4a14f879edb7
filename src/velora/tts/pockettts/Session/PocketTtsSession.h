// An incremental PocketTTS session: texts are queued with enqueue() and
// spoken one after another by one generation thread, frames arrive on
// frames() as each is decoded, finish() lets the queue drain and cancel()
// stops at the next flow step. One voice, temperature, seed and language for
// the session's life; the Mimi state and the generator run on across texts.
// Two ways to generate, fixed at construction: the key-value path (the voice
// prefix restored into the session's own cache memory for every chunk) and the Core ML state path (the voice
// prefix restored into the state engine).
//
//   auto session = PocketTtsSynthesizer::makeSession(voice, 0.7f, std::nullopt, PocketTtsLanguage::english);
//   session->enqueue("Hello there.");
//   session->finish();
//   while (auto frame = session->frames().next()) play(frame->samples);
//
// The reader stopping (frames().cancel(), or cancelling the reading thread's
// token) cancels the session; any end of frames() closes the text queue.
#pragma once

#include "platform/dispatch/AsyncStream.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsBundle.h"
#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/State/PocketTtsStateEngine.h"
#include "velora/tts/pockettts/State/PocketTtsStateModels.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsChunkGeneration.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsKVCacheBuffers.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velora {

class PocketTtsSession {
public:
    // What a builder hands over; the session keeps its own references.
    struct Parts {
        std::shared_ptr<coreml::MLModel> mimiModel;
        PocketTtsMimiKeys mimiKeys;
        PocketTtsSynthesizer::MimiState mimiState;
        std::shared_ptr<const PocketTtsConstantsBundle> constants;
        PocketTtsSynthesizer::ArrayRef bosEmb;
        float temperature = 0.7f;
        PocketTtsLanguage language = PocketTtsLanguage::english;
        int maxTokensPerChunk = 0;
        std::int64_t voiceCachePosition = 0;
        std::uint64_t seed = 0;
        // Key-value path.
        PocketTtsSynthesizer::detail::KeyValueModels keyValue;
        std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
        // State path: a session with either of these is a state session.
        std::optional<PocketTtsStateModels> stateModels;
        std::optional<PocketTtsVoiceData> stateVoiceData;
    };

    // "PocketTtsSession".
    static const AppLogger& logger();

    // Makes the session and starts its generation thread.
    static std::shared_ptr<PocketTtsSession> start(Parts parts);
    // Cancels and waits for the generation thread.
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // Queues a text; dropped once the session has ended. Never blocks.
    void enqueue(std::string text);
    // Closes the queue: what is queued is still spoken, then frames() ends.
    void finish();
    // Stops before the next flow step, drops queued texts, ends frames()
    // without error, and returns once the generation thread has ended.
    void cancel();

    // Frames in order; ends without error after finish() or cancel(), with
    // the error after a failure (frames already given stay given). One reader.
    platform::dispatch::AsyncStream<PocketTtsSynthesizer::AudioFrame>& frames() { return frames_; }

private:
    using TextStream = platform::dispatch::AsyncStream<std::string>;
    using FrameStream = platform::dispatch::AsyncStream<PocketTtsSynthesizer::AudioFrame>;

    PocketTtsSession(Parts parts, std::pair<TextStream, TextStream::Continuation> texts,
                     std::pair<FrameStream, FrameStream::Continuation> frames);

    bool isStateSession() const { return parts_.stateModels.has_value() || parts_.stateVoiceData.has_value(); }
    bool cancelled() const { return token_.isCancelled(); }
    void generateLoop();
    void generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount, int utterance);
    void generateChunkStateful(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                               int utterance);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceFp16Snapshot(PocketTtsStateEngine& engine);
    std::vector<std::vector<float>> embeddings(const std::string& normalised) const;
    void emit(std::vector<float> samples, int step, int chunkIndex, int chunkCount, int utterance);

    Parts parts_;
    PocketTtsSynthesizer::SeededRNG rng_;
    platform::dispatch::CancellationToken token_;
    platform::dispatch::AsyncStream<std::string> texts_;
    platform::dispatch::AsyncStream<std::string>::Continuation textFeeder_;
    platform::dispatch::AsyncStream<PocketTtsSynthesizer::AudioFrame> frames_;
    platform::dispatch::AsyncStream<PocketTtsSynthesizer::AudioFrame>::Continuation frameFeeder_;
    // The key-value path's cache memory, kept for the session's life.
    PocketTtsSynthesizer::KVCacheBuffers cacheBuffers_;
    // Made at the first chunk of a state session.
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;
    std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;

    std::mutex threadMutex_;
    std::thread thread_;
};

}  // namespace velora
