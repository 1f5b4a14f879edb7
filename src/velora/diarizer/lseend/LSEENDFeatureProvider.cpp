/*
 * Converts queued audio into normalised mel chunks and loads each, with its slice of the decoder
 * mask, into one reusable model input. Samples wait in the audio queue until whole chunks can be
 * popped, pass through the mel front end and the running mean, then wait in the mel queue until
 * emitNextChunk takes them. Queues, mean, frame count and mask position together mark a point in
 * the stream, so snapshot, rollback and reset treat them as a set. The mutex is not re-entrant:
 * processAudioQueueLocked and normalise run with it already held.
 */
#include "velora/diarizer/lseend/LSEENDFeatureProvider.h"

#include <algorithm>

namespace velora {

namespace {

AudioMelSpectrogram makeMel(const LSEENDMetadata& m) {
    return AudioMelSpectrogram(m.sampleRate, m.nMels, m.nFFT(), m.hopLength, m.winLength, 0.0f, 1, 1e-10f,
                               AudioMelSpectrogram::LogFloorMode::clamped, true);
}

// Mel frames of one model chunk.
std::int64_t chunkMelFrames(const LSEENDMetadata& m) { return m.subsampling * m.chunkSize; }

// With an even nFFT the three lengths add up to (frames - 1) * hop + nFFT, the exact span of a
// chunk's windows without padding. For 4 frames, hop 100 and nFFT 400: 400 + 200 + 100 = 700 = 3 *
// 100 + 400.
StreamingChunkQueue makeAudioQueue(const LSEENDMetadata& m) {
    const auto half = m.nFFT() / 2;
    return StreamingChunkQueue(chunkMelFrames(m) * m.hopLength, half, half - m.hopLength, 1);
}

// The lengths add up to (chunkSize - 1) * subsampling + 2 * contextSize + 1: chunkSize windows,
// subsampling frames apart, each reaching contextSize frames to either side.
StreamingChunkQueue makeMelQueue(const LSEENDMetadata& m) {
    return StreamingChunkQueue(chunkMelFrames(m), m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

std::vector<float> makeDecoderMask(const LSEENDMetadata& m) {
    std::vector<float> mask(static_cast<std::size_t>(m.chunkSize + m.convDelay), 1.0f);
    std::fill_n(mask.begin(), m.convDelay, 0.0f);
    return mask;
}

LSEENDInput makeInput(const LSEENDMetadata& m, std::optional<LSEENDFeatureProvider::Snapshot>& snapshot) {
    if (snapshot) return LSEENDInput(m, snapshot->state);
    return LSEENDInput(m);
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> restoringFrom)
    : melSpectrogram_(makeMel(m)),
      converter_(static_cast<double>(m.sampleRate)),
      input_(makeInput(m, restoringFrom)),
      melQueue_(restoringFrom ? restoringFrom->melQueue : makeMelQueue(m)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : makeAudioQueue(m)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean : std::vector<float>(static_cast<std::size_t>(m.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      decoderMask_(makeDecoderMask(m)),
      flushSampleCount_(m.hopLength * (m.contextSize + m.convDelay * m.subsampling) + m.nFFT() / 2),
      chunkFrames_(m.chunkSize),
      nMels_(m.nMels) {}

// Audio enqueued without eager preprocessing is not counted until a later call turns it into mel
// frames.
std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard lock(mutex_);
    return melQueue_.readyChunks();
}

std::int64_t LSEENDFeatureProvider::unreadAudioFloats() const {
    std::lock_guard lock(mutex_);
    return audioQueue_.unreadFloats();
}

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
    std::lock_guard lock(mutex_);
    if (sampleRate && !samples.empty() && *sampleRate != converter_.targetFormat().sampleRate()) {
        const auto resampled = converter_.resample(samples, *sampleRate);
        audioQueue_.append(resampled);
    } else {
        audioQueue_.append(samples);
    }
    if (eagerPreprocessing) processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& path) {
    const auto samples = converter_.resampleAudioFile(path);
    std::lock_guard lock(mutex_);
    audioQueue_.append(samples);
    processAudioQueueLocked();
    return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard lock(mutex_);
    audioQueue_.appendZeros(flushSampleCount_);
    const auto chunk = audioQueue_.chunkFloats();
    const auto remainder = std::max<std::int64_t>(audioQueue_.unreadFloats() - audioQueue_.contextFloats(), 0) % chunk;
    // The outer modulo keeps an exact fit from gaining a whole chunk of silence. With chunk 8000
    // and 9000 samples beyond the context, the remainder is 1000 and 7000 zeros follow; with
    // remainder 0 none do.
    audioQueue_.appendZeros((chunk - remainder) % chunk);
    if (flush) processAudioQueueLocked();
}

void LSEENDFeatureProvider::processAudioQueueLocked() {
    const auto slice = audioQueue_.popAllChunks();
    if (!slice) return;
    auto mel = melSpectrogram_.computeFlatTransposed(*slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    std::span<float> frames(mel.mel.data(), static_cast<std::size_t>(mel.melLength * nMels_));
    for (float& value : frames) value *= log10Scale;
    normalise(frames);
    melQueue_.append(frames);
}

void LSEENDFeatureProvider::normalise(std::span<float> frames) {
    const auto bands = static_cast<std::size_t>(nMels_);
    // With zero bands the loop below would never advance.
    if (bands == 0) return;
    for (std::size_t start = 0; start + bands <= frames.size(); start += bands) {
        // The mean takes in the frame before being subtracted from it, so the first frame of a
        // stream becomes zero. A band reading 2 then 4 has means 2 and 3 and yields 0 and 1.
        cmnCount_ += 1;
        const float weight = 1.0f / static_cast<float>(cmnCount_);
        float* frame = frames.data() + start;
        for (std::size_t k = 0; k < bands; ++k) {
            cmnMean_[k] += weight * (frame[k] - cmnMean_[k]);
            frame[k] -= cmnMean_[k];
        }
    }
}

LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard lock(mutex_);
    processAudioQueueLocked();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk) return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    // The window slides one chunk per call and stops at the mask's end, where it holds only ones.
    // With chunkSize 4 and convDelay 6 the ends are 4, 8, 10 and the warm-up counts 4, 2, 0, equal
    // to the zeros in each window.
    const auto end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const auto start = end - chunkFrames_;
    const auto warmup = std::min(chunkFrames_, maskCount - end);
    input_.loadInputs(*chunk, std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start),
                                                                           static_cast<std::size_t>(chunkFrames_)),
                      static_cast<int>(warmup));
    return &input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{input_.state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot&& snapshot, bool keepingState) {
    std::lock_guard lock(mutex_);
    // Keeping the state leaves the model primed by the audio heard since the snapshot, while the
    // queues, mean and mask position still go back.
    if (!keepingState) input_.setState(std::move(snapshot.state));
    melQueue_ = std::move(snapshot.melQueue);
    audioQueue_ = std::move(snapshot.audioQueue);
    cmnMean_ = std::move(snapshot.cmnMean);
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard lock(mutex_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

}  // namespace velora
