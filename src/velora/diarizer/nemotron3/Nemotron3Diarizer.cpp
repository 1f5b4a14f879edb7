/*
 * Runs mel chunks through the model one at a time and turns the outputs into speaker
 * probabilities, with runChunk as the step shared by whole-recording, streaming and single-chunk
 * use. Each run hands state_ to the model and then to the updater, so chunks must come in time
 * order and one diarizer follows one recording at a time. processComplete takes its chunks from a
 * feature loader, the stream calls take theirs from frontend_. segments() stands apart: it is
 * static and needs only a probability matrix.
 */
#include "velora/diarizer/nemotron3/Nemotron3Diarizer.h"

#include "velora/diarizer/nemotron3/Nemotron3Error.h"
#include "velora/diarizer/nemotron3/Nemotron3FeatureLoader.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

namespace velora {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Members are built in the order the class declares them, so config_ and models_ must stay
// declared ahead of the members that read them here. The parameters are already moved from by
// then.
Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding()),
      state_(config_),
      frontend_(config_) {}

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
}

Nemotron3ChunkResult Nemotron3Diarizer::runChunk(std::span<const float> features, int length, int leftOffset,
                                                 int rightOffset, ChunkTimings* timings) {
    const int sub = config_.subsamplingFactor;
    // Mel offsets become encoder frames: the left one rounds to the nearest, the right one rounds
    // up. With sub = 8, a left offset of 11 gives 1 and 12 gives 2, while a right offset of 9
    // gives 2.
    const int lc = (leftOffset + sub / 2) / sub;
    const int rc = (rightOffset + sub - 1) / sub;
    const auto inferenceStart = Clock::now();
    auto output = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                     : models_.run(features, length, state_, config_);
    const double inference = secondsSince(inferenceStart);
    const auto updateStart = Clock::now();
    // Must follow the model run, which needs state_ as the earlier chunks left it.
    auto result = updater_.update(state_, output.chunkEmbeddings, output.chunkLength, output.predictions,
                                  output.highResPredictions, lc, rc);
    // Only processComplete passes a timings pointer. The values below are positional and must keep
    // the field order of ChunkTimings.
    if (timings) {
        *timings = {inference, output.inputPrepSeconds, output.predictSeconds, output.readbackSeconds,
                    secondsSince(updateStart)};
    }
    return result;
}

Nemotron3Diarizer::Probabilities Nemotron3Diarizer::processComplete(std::span<const float> samples,
                                                                    const std::optional<std::vector<bool>>& speechMask) {
    reset();
    const auto totalStart = Clock::now();
    PipelineProfile profile;

    auto stageStart = Clock::now();
    auto mel = makeNemotron3Mel(AudioMelSpectrogram::defaultPreemph)
                   .computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    profile.melSeconds = secondsSince(stageStart);

    const std::int64_t S = config_.numSpeakers;
    const std::int64_t coreMel = std::int64_t{config_.chunkLen} * config_.subsamplingFactor;
    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(S * mel.melLength));
    // Only the matrix is moved out; the frame counts in mel are still read below.
    Nemotron3FeatureLoader loader(config_, std::move(mel.mel), mel.melLength, mel.numFrames);

    std::int64_t coreStart = 0;
    while (true) {
        stageStart = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += secondsSince(stageStart);
        if (!chunk) break;
        // Repeats the loader's own core arithmetic so the mask can be indexed by mel frame. With
        // fast128 and 2500 frames the cores are 0–1024, 1024–2048 and 2048–2500.
        const std::int64_t coreEnd = std::min(mel.melLength, coreStart + coreMel);

        bool hasSpeech = true;
        if (speechMask) {
            // Frames beyond the end of the mask count as silence, so an empty mask skips every
            // chunk, whereas no mask at all skips none.
            const auto maskEnd = std::min<std::int64_t>(coreEnd, static_cast<std::int64_t>(speechMask->size()));
            hasSpeech = false;
            for (std::int64_t i = coreStart; i < maskEnd && !hasSpeech; ++i) hasSpeech = (*speechMask)[static_cast<std::size_t>(i)];
        }
        // Advanced before the skip below, or the next chunk would be tested against the wrong part
        // of the mask.
        coreStart = coreEnd;

        if (!hasSpeech) {
            const int sub = config_.subsamplingFactor;
            const std::int64_t lc = (chunk->leftOffset + sub / 2) / sub;
            const std::int64_t rc = (chunk->rightOffset + sub - 1) / sub;
            const std::int64_t encLength = (std::int64_t{chunk->length} + sub - 1) / sub;
            // The zeros must fill the skipped core's place so later frames keep their times; lc
            // and rc round as in runChunk. A full fast128 chunk has 1056 mel frames, so 132
            // encoder frames, less 4 of right context: 128 × 8 = 1024 output frames. The model is
            // not run and state_ stays as it was.
            const std::int64_t valid = std::min(std::max<std::int64_t>(encLength - lc, 0), config_.chunkEncFrames() - lc - rc);
            output.insert(output.end(), static_cast<std::size_t>(S * config_.upsampleFactor * std::max<std::int64_t>(valid, 0)), 0.0f);
            ++profile.skippedChunks;
            continue;
        }

        ChunkTimings timings;
        auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &timings);
        profile.inferenceSeconds += timings.inference;
        profile.inputPrepSeconds += timings.inputPrep;
        profile.predictSeconds += timings.predict;
        profile.readbackSeconds += timings.readback;
        profile.stateUpdateSeconds += timings.stateUpdate;
        stageStart = Clock::now();
        output.insert(output.end(), result.probabilities.begin(), result.probabilities.end());
        profile.outputAppendSeconds += secondsSince(stageStart);
        ++profile.chunkCount;
    }

    const std::int64_t frames = static_cast<std::int64_t>(output.size()) / S;
    profile.totalSeconds = secondsSince(totalStart);
    lastProfile_ = profile;
    // Whole encoder frames can overshoot the audio: a skipped last core of 452 mel frames rounds
    // up to 57 × 8 = 456 output frames, and the surplus 4 are cut here.
    const std::int64_t frameCount = std::min(frames, mel.numFrames);
    output.resize(static_cast<std::size_t>(frameCount * S));
    return {std::move(output), static_cast<int>(frameCount)};
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) {
        throw Nemotron3Error::invalidState("appendAudio called after finishStream; call reset first");
    }
    frontend_.appendAudio(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::runStreamChunks(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    while (auto chunk = frontend_.nextChunk(final)) {
        auto result = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
        // The final chunk may cover padding past the last mel frame. With 1000 frames computed and
        // 992 already reported, a 16-frame result is cut to 8. Nothing is cut before the final
        // pass, and a result cut to 0 frames is still returned.
        const std::int64_t pending = frontend_.melFramesComputed() - streamedFrameCount_;
        if (final && pending < result.frameCount) {
            const auto kept = static_cast<int>(std::max<std::int64_t>(pending, 0));
            result.probabilities.resize(static_cast<std::size_t>(kept) * static_cast<std::size_t>(result.numSpeakers));
            result.frameCount = kept;
        }
        streamedFrameCount_ += result.frameCount;
        results.push_back(std::move(result));
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() { return runStreamChunks(false); }

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    // Set before the run, so even if a chunk throws, a repeated call returns nothing until
    // reset().
    streamFinished_ = true;
    return runStreamChunks(true);
}

// Shares state_ with the other entry points but leaves frontend_ and the streamed frame count
// alone.
Nemotron3ChunkResult Nemotron3Diarizer::step(std::span<const float> chunkFeatures, int chunkMelLength,
                                             int leftOffsetMel, int rightOffsetMel) {
    return runChunk(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel);
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(std::span<const float> probabilities, int frameCount,
                                                          int numSpeakers, float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> found;
    if (numSpeakers <= 0 || frameCount <= 0) return found;
    const auto S = static_cast<std::size_t>(numSpeakers);
    // A trailing partial frame is ignored: 100 values for 8 speakers make 12 frames.
    const std::size_t frames = std::min(static_cast<std::size_t>(frameCount), probabilities.size() / S);
    // `end` is exclusive: frames 10 to 39 arrive as 10 and 40 and, at 0.01 s each, become 0.10 to
    // 0.40 s.
    auto addRun = [&](int speaker, std::size_t start, std::size_t end) {
        const float duration = static_cast<float>(end - start) * frameSeconds;
        if (duration >= minDurationSeconds) {
            found.push_back({speaker, static_cast<float>(start) * frameSeconds, static_cast<float>(end) * frameSeconds});
        }
    };
    for (std::size_t speaker = 0; speaker < S; ++speaker) {
        std::optional<std::size_t> runStart;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const bool active = probabilities[frame * S + speaker] > threshold;
            if (active && !runStart) runStart = frame;
            if (!active && runStart) {
                addRun(static_cast<int>(speaker), *runStart, frame);
                runStart.reset();
            }
        }
        // Closes a run still active at the last frame.
        if (runStart) addRun(static_cast<int>(speaker), *runStart, frames);
    }
    // Runs were collected speaker by speaker, so for equal starts the stable sort keeps the lower
    // speaker first.
    std::stable_sort(found.begin(), found.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return found;
}

}  // namespace velora
