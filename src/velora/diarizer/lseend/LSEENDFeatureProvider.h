// Turns an audio stream, delivered in pieces of any size, into the exact
// inputs of an LS-EEND model, one chunk at a time: log10-mel frames normalised
// by a running mean, with the mel context each chunk needs, and the decoder
// mask that hides the model's warm-up frames. The same audio gives the same
// inputs however it is split. Snapshots let a caller try audio and undo it.
//
//   velora::LSEENDFeatureProvider provider(model->metadata());
//   provider.enqueueAudio(samples, 48000.0, true);
//   while (auto* input = provider.emitNextChunk()) rows = model->predict(*input);
//
// Every public operation holds the provider's lock. The input handed out is
// one shared object, valid until the next emitNextChunk, rollback or reset.
#pragma once

#include "velora/diarizer/lseend/LSEENDInput.h"
#include "velora/diarizer/lseend/LSEENDMetadata.h"
#include "velora/diarizer/lseend/LSEENDState.h"
#include "velora/diarizer/lseend/StreamingChunkQueue.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/AudioMelSpectrogram.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace velora {

class LSEENDFeatureProvider {
public:
    // Everything needed to return to a point of the stream; the state is a deep copy.
    struct Snapshot {
        LSEENDState state;
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    static constexpr float log10Scale = 0.43429446f;  // log10(e): natural-log mel to log10

    // With a snapshot the stream continues from it (its state tensors become
    // the live state). Throws the allocation and front-end errors.
    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> restoringFrom = std::nullopt);

    LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
    LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

    // Whole model inputs the mel queue holds.
    std::int64_t readyChunks() const;

    // Appends samples, first resampled to the model's rate when a different
    // rate is given (a resampling error appends nothing). With
    // `eagerPreprocessing` whole audio chunks become mel frames at once.
    void enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate, bool eagerPreprocessing);
    // Reads and converts a whole file (before taking the lock), appends and
    // processes it; returns the sample count.
    std::int64_t enqueueAudioFile(const std::filesystem::path& path);
    // Ends the stream: silence for the right context, padded to a whole chunk;
    // with `flush` processed into mel frames at once.
    void drainRightContextWithSilence(bool flush);

    // The next filled model input, or null when no whole chunk is ready.
    // Throws LSEENDError::invalidInputSize when the input and queue disagree.
    LSEENDInput* emitNextChunk();

    Snapshot takeSnapshot() const;
    // Returns to `snapshot`, which is consumed; unless `keepingState` its
    // tensors become the live state.
    void rollback(Snapshot&& snapshot, bool keepingState);
    // A new stream: zero mean, empty queues, zero state.
    void reset();

    const AudioConverter& converter() const noexcept { return converter_; }
    std::int64_t flushSampleCount() const noexcept { return flushSampleCount_; }
    const std::vector<float>& decoderMask() const noexcept { return decoderMask_; }
    // Unread floats of the audio queue (for checking what a drain leaves).
    std::int64_t unreadAudioFloats() const;
    std::int64_t audioContextFloats() const noexcept { return audioQueue_.contextFloats(); }

private:
    void appendLocked(std::span<const float> samples);
    void processAudioQueueLocked();
    void normalise(std::span<float> frames);

    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    mutable std::mutex mutex_;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_;
    std::int64_t chunkFrames_;
    std::int64_t nMels_;
};

}  // namespace velora
