// The contract of every live speech engine (end-of-utterance, English
// Nemotron, streaming and offline Parakeet Unified), so that a caller holds an
// engine through this type and drives it without knowing which one it is:
//
//   std::shared_ptr<velora::StreamingAsrManager> engine = ...;
//   engine->loadModels();
//   engine->setPartialTranscriptCallback([](const std::string& text) { show(text); });
//   for (const auto& buffer : buffers) {
//       engine->appendAudio(buffer);
//       engine->processBufferedAudio();
//   }
//   std::string text = engine->finish();
//   engine->reset();   // before the next stream; cleanup() to release the models
//
// Every engine is a serialised object: each public operation takes the
// engine's one mutex, so calls never interleave inside the engine. The
// partial-transcript callback is called with that mutex released, so a
// callback may call back into the engine (getPartialTranscript(), say)
// without deadlocking; it may be called on any thread the engine works on.
// None of the operations has a default: an engine supplies each of them.
#pragma once

#include "platform/audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velora {

class StreamingAsrManager {
public:
    // Receives the transcript so far; must be safe to call from any thread.
    using PartialTranscriptCallback = std::function<void(const std::string&)>;

    virtual ~StreamingAsrManager() = default;

    // The engine and its chunk setting, for log lines, e.g. "Parakeet EOU 120M (160ms)".
    virtual std::string displayName() const = 0;
    // Loads the models from their default place, fetching them into the model
    // cache first when the engine has a hub repository and they are missing.
    virtual void loadModels() = 0;
    // Converts the buffer to 16 kHz mono float samples and appends them to the
    // engine's sample buffer; decodes nothing.
    virtual void appendAudio(const platform::audio::PCMBuffer& buffer) = 0;
    // Decodes as much of the buffered samples as the engine's chunking allows
    // now (an offline engine may leave everything to finish()).
    virtual void processBufferedAudio() = 0;
    // Decodes what is still buffered and returns the stream's final transcript.
    virtual std::string finish() = 0;
    // Forgets the current stream (buffers, tokens, recurrent and cache state),
    // keeping the models loaded.
    virtual void reset() = 0;
    // Releases the models and the stream state; loadModels() is needed again.
    virtual void cleanup() noexcept = 0;
    // Stores the callback the engine calls with the transcript so far when it has new text.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    // The transcript decoded so far in the current stream.
    virtual std::string getPartialTranscript() const = 0;

protected:
    StreamingAsrManager() = default;
    StreamingAsrManager(const StreamingAsrManager&) = default;
    StreamingAsrManager& operator=(const StreamingAsrManager&) = default;
};

// Start time in milliseconds from the start of the stream of every token
// accumulated so far, in token order.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;

protected:
    StreamingAsrTokenTimestampProvider() = default;
    StreamingAsrTokenTimestampProvider(const StreamingAsrTokenTimestampProvider&) = default;
    StreamingAsrTokenTimestampProvider& operator=(const StreamingAsrTokenTimestampProvider&) = default;
};

// The vocabulary piece of every token accumulated so far, in token order.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    virtual std::vector<std::string> getRawTokenStrings() const = 0;

protected:
    StreamingAsrRawTokenProvider() = default;
    StreamingAsrRawTokenProvider(const StreamingAsrRawTokenProvider&) = default;
    StreamingAsrRawTokenProvider& operator=(const StreamingAsrRawTokenProvider&) = default;
};

// Stream time in milliseconds of every confirmed end of utterance so far.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;

protected:
    StreamingAsrEouProvider() = default;
    StreamingAsrEouProvider(const StreamingAsrEouProvider&) = default;
    StreamingAsrEouProvider& operator=(const StreamingAsrEouProvider&) = default;
};

}  // namespace velora
