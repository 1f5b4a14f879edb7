// Turns 16 kHz mono audio into 10 ms speaker-activity probabilities for 8
// speakers with the Nemotron 3 model, and (through `segments`) into turns.
//
//   velora::Nemotron3Diarizer diarizer(velora::Nemotron3Config::fast128(), models);
//   auto [probabilities, frames] = diarizer.processComplete(samples, std::nullopt);
//   auto turns = velora::Nemotron3Diarizer::segments(probabilities, frames, 8, 0.5f, 0.01f, 0.2f);
//
// Two ways in: the whole recording (one mel spectrogram, cut into chunks), or
// a stream (appendAudio, processBufferedAudio, finishStream) that hands out a
// chunk as soon as its core and right context exist. Not thread-safe: one
// caller at a time. Errors come only from the model runs and state updates.
#pragma once

#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/Nemotron3Models.h"
#include "velora/diarizer/nemotron3/Nemotron3StateUpdater.h"
#include "velora/diarizer/nemotron3/Nemotron3StreamingFrontend.h"
#include "velora/diarizer/nemotron3/Nemotron3StreamingState.h"
#include "velora/shared/AppLogger.h"

#include <optional>
#include <span>
#include <vector>

namespace velora {

class Nemotron3Diarizer {
public:
    // Wall-clock timings of the last processComplete, in seconds.
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        int chunkCount = 0;
        int skippedChunks = 0;
    };

    struct Probabilities {
        std::vector<float> probabilities;  // frame-major, numSpeakers per 10 ms frame
        int frameCount = 0;
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);

    const Nemotron3Config& config() const noexcept { return config_; }
    const Nemotron3StreamingState& state() const noexcept { return state_; }
    const Nemotron3StreamingFrontend& frontend() const noexcept { return frontend_; }
    int streamedFrameCount() const noexcept { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const noexcept { return lastProfile_; }

    // Fresh state and an empty stream; lastProfile is kept.
    void reset();

    // The whole recording, from a fresh state. `speechMask` (one entry per
    // 10 ms mel frame, true = speech) skips chunks whose core holds no speech;
    // they yield zeros. An empty recording yields no frames.
    Probabilities processComplete(std::span<const float> samples, const std::optional<std::vector<bool>>& speechMask);

    // Adds samples to the stream. Throws Nemotron3Error::invalidState after
    // finishStream() until reset(), so no audio is silently dropped.
    void appendAudio(std::span<const float> samples);
    // Runs every chunk whose core and right context are complete.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // Runs everything left; never reports frames beyond the audio. A second call returns nothing.
    std::vector<Nemotron3ChunkResult> finishStream();
    // Runs one caller-made chunk against the diarizer's state.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, int chunkMelLength, int leftOffsetMel,
                              int rightOffsetMel);

    // Runs of frames whose value is strictly above `threshold`, per speaker,
    // kept when at least `minDurationSeconds` long, sorted by start (stable).
    // Only whole frames inside `probabilities` are read.
    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, int frameCount,
                                                  int numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds);

private:
    struct ChunkTimings {
        double inference = 0;
        double inputPrep = 0;
        double predict = 0;
        double readback = 0;
        double stateUpdate = 0;
    };

    Nemotron3ChunkResult runChunk(std::span<const float> features, int length, int leftOffset, int rightOffset,
                                  ChunkTimings* timings = nullptr);
    std::vector<Nemotron3ChunkResult> runStreamChunks(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    int streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
};

}  // namespace velora
