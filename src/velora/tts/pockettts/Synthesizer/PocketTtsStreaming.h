// Speaking one text: the frame stream of a text on the key-value path (one
// generator thread, chunk by chunk, each chunk conditioned afresh on the
// voice) or through a state session on the ane-state placement; the offline
// entries that read that stream into one WAV; and the two session builders.
// Every entry runs inside withModelStore.
//
//   auto stream = PocketTtsSynthesizer::synthesizeStreaming("Hello.", "alba", 0.7f, std::nullopt, 512, language);
//   while (auto frame = stream.next()) play(frame->samples);   // throws the generation's error
#pragma once

#include "velora/tts/pockettts/Assets/PocketTtsVoiceData.h"
#include "velora/tts/pockettts/PocketTtsLanguage.h"
#include "velora/tts/pockettts/Session/PocketTtsSession.h"
#include "velora/tts/pockettts/Synthesizer/PocketTtsSynthesizer.h"

#include "platform/dispatch/AsyncStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora::PocketTtsSynthesizer {

// The frames of one text, with whatever produces them kept alive. Dropping
// or cancelling the stream stops the generation.
class FrameStream {
public:
    FrameStream(platform::dispatch::AsyncStream<AudioFrame> frames, std::shared_ptr<void> producer);
    FrameStream(FrameStream&&) noexcept = default;
    FrameStream& operator=(FrameStream&&) noexcept = default;
    ~FrameStream();

    // The next frame; none at the end; throws the error generation ended with.
    std::optional<AudioFrame> next() { return frames_.next(); }
    void cancel() noexcept { frames_.cancel(); }

private:
    std::shared_ptr<void> producer_;  // released after the stream has stopped
    platform::dispatch::AsyncStream<AudioFrame> frames_;
};

struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // WAV, peak-normalised
    std::vector<float> samples;       // 24 kHz, after post-processing
    int frameCount = 0;
    std::optional<int> eosStep;  // left absent
};

// Set-up failures (context, temperature, budget, voice, models) are thrown
// here, before any stream exists; generation failures end the stream.
FrameStream synthesizeStreaming(std::string_view text, const std::string& voice, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk, PocketTtsLanguage language);
FrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk, PocketTtsLanguage language);

// The whole text; with `deEss`, rumble removal (80 Hz) then de-essing
// (6 kHz, −3 dB) before the WAV is made.
SynthesisResult synthesize(std::string_view text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);
SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);

// A started session; the voice prefix is computed here on the key-value
// path. Hands over to makeStateSession on the ane-state placement. An absent
// seed comes from the system's random source.
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language);
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk);

}  // namespace velora::PocketTtsSynthesizer
