/*
 * Finds speech segments by scoring each frame for silence and running a sliding-window state
 * machine over the scores. silenceProbabilities() cuts the audio into overlapping chunks,
 * chunkSilence() passes each through the preprocessor and the scorer, and decide() turns the
 * joined scores into segments. The samples overload of detect() holds turn_ across both stages.
 * Frame indices are multiplied by 10 to give segment bounds.
 */
#include "velora/vad/FsmnVadManager.h"

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Ascending order matters: chunkSilence() takes the first bucket that fits.
constexpr std::array<std::int64_t, 4> buckets{512, 1024, 2048, 3072};
// Compared with the silence score: a frame counts as speech when its silence probability is at
// most this.
constexpr float speechProbability = 0.2f;
constexpr int windowFrames = 20;
// Speech frames needed among the last 20 while windowSpeech is false; holdThreshold applies while
// it is true.
constexpr int riseThreshold = 15;
constexpr int holdThreshold = 16;
constexpr std::int64_t lookBack = 35;
// This many frames in a row below the threshold close a segment, whose end is then set
// endBeforeClose frames back.
constexpr int closingRun = 80;
constexpr std::int64_t endBeforeClose = 70;
constexpr std::int64_t maximumFrames = 6000;

std::shared_ptr<MLMultiArray> output(const coreml::MLFeatureProvider& outputs, const char* name, const char* error) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(error);
    return value->multiArrayValue();
}

}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

std::shared_ptr<FsmnVadManager> FsmnVadManager::load(const DownloadProgressHandler& progressHandler) {
    return std::make_shared<FsmnVadManager>(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioFile) {
    // Resampling is done before the other overload takes the lock, so a long file does not hold up
    // other callers while it is converted.
    const auto samples = AudioConverter().resampleAudioFile(audioFile);
    return detect(samples);
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(std::span<const float> audio) {
    std::lock_guard turn(turn_);
    const auto silence = silenceProbabilities(audio);
    return decide(silence);
}

std::vector<float> FsmnVadManager::chunkSilence(std::span<const float> chunk) const {
    const auto m = static_cast<std::int64_t>(chunk.size());
    auto waveform = MLMultiArray::make({1, m}, MLMultiArrayDataType::float32);
    float* samples = waveform->data<float>();
    // Scales samples from -1...1 to the range of 16-bit audio.
    for (std::int64_t i = 0; i < m; ++i) samples[i] = chunk[static_cast<std::size_t>(i)] * 32768.0f;
    const auto features = output(*models_.preprocessor->prediction(
                                     coreml::MLDictionaryFeatureProvider({{"waveform", coreml::MLFeatureValue(waveform)}})),
                                 "features", "FSMN-VAD preprocessor produced no `features`");
    if (features->shape().size() < 2) throw ASRError::processingFailed("FSMN-VAD preprocessor produced no `features`");
    const std::int64_t frames = features->shape()[1];
    // An empty result makes silenceProbabilities() stop its scan.
    if (frames <= 0) return {};
    // More frames than the largest bucket would not fit the scorer's input.
    const auto bucket = std::find_if(buckets.begin(), buckets.end(), [&](std::int64_t b) { return b >= frames; });
    if (bucket == buckets.end())
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames, more than the scorer's 3072");
    // The input is sized to the bucket, not to the frames: 600 frames go into a 1024-frame input,
    // and only the first 600 scores are read back.
    auto feats = MLMultiArray::make({1, *bucket, featureWidth}, MLMultiArrayDataType::float32);
    float* into = feats->data<float>();
    // Limits the copy to what the array really holds, in case its last dimension is narrower than
    // featureWidth.
    const std::int64_t count = std::min(frames * featureWidth, features->count());
    for (std::int64_t i = 0; i < count; ++i) into[i] = static_cast<float>(features->value(i));
    const auto scores = output(*models_.scorer->prediction(
                                   coreml::MLDictionaryFeatureProvider({{"feats", coreml::MLFeatureValue(feats)}})),
                               "scores", "FSMN-VAD scorer produced no `scores`");
    if (scores->shape().size() != 3 || scores->shape()[0] < 1 || scores->shape()[1] < frames || scores->shape()[2] < 1)
        throw ASRError::processingFailed("FSMN-VAD scorer produced too few `scores`");
    std::vector<float> silence(static_cast<std::size_t>(frames));
    // Index 0 of the last dimension is the score used as the silence probability.
    for (std::int64_t i = 0; i < frames; ++i) silence[static_cast<std::size_t>(i)] = static_cast<float>(scores->value({0, i, 0}));
    return silence;
}

std::vector<float> FsmnVadManager::silenceProbabilities(std::span<const float> audio) const {
    const auto n = static_cast<std::int64_t>(audio.size());
    std::vector<float> probabilities;
    for (std::int64_t start = 0; start < n;) {
        const std::int64_t end = std::min(n, start + chunkSamples);
        auto chunk = chunkSilence(audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        // Later chunks begin overlapFrames early, and those frames were already scored by the
        // chunk before, so they are dropped.
        const std::size_t skip = start > 0 ? overlapFrames : 0;
        if (chunk.size() <= skip) break;
        probabilities.insert(probabilities.end(), chunk.begin() + std::ptrdiff_t(skip), chunk.end());
        if (end >= n) break;
        // With F frames kept so far, the next chunk starts at frame F - overlapFrames; after the
        // skip, its first kept frame is F, so the joined scores have no gap or repeat. Counting
        // kept frames rather than samples holds this even when a chunk yields fewer frames than
        // expected.
        const std::int64_t next = hopSamples * std::int64_t(probabilities.size()) - overlapFrames * hopSamples;
        // A preprocessor giving fewer frames than its chunk holds must not
        // make the scan go back or stand still.
        if (next <= start) break;
        start = next;
    }
    return probabilities;
}

// Uses only its argument and locals. The ring holds the last 20 speech flags and `sum` their
// total, so each frame costs one addition and one subtraction. The ring starts as silence, so the
// earliest a segment can open is frame 14.
std::vector<FsmnVadSegment> FsmnVadManager::decide(std::span<const float> silence) {
    const auto frames = static_cast<std::int64_t>(silence.size());
    std::array<int, windowFrames> ring{};
    int sum = 0, position = 0, silenceRun = 0;
    bool windowSpeech = false, open = false;
    std::int64_t start = 0;
    std::vector<FsmnVadSegment> segments;
    // Called for each frame that leaves a segment open. It ends the segment at the last frame of
    // the input, or cuts it once it spans 6000 frames. After a cut the ring keeps its content, so
    // continuing speech opens a new segment on the next frame.
    auto lengthRule = [&](std::int64_t i) {
        if (i - start < maximumFrames) {
            if (i == frames - 1) segments.push_back({start * 10, frames * 10});
            return;
        }
        segments.push_back({start * 10, i * 10});
        open = false;
        windowSpeech = false;
    };
    for (std::int64_t i = 0; i < frames; ++i) {
        const int v = silence[static_cast<std::size_t>(i)] <= speechProbability ? 1 : 0;  // NaN: 0
        sum += v - ring[static_cast<std::size_t>(position)];
        ring[static_cast<std::size_t>(position)] = v;
        position = (position + 1) % windowFrames;
        const bool above = sum >= (windowSpeech ? holdThreshold : riseThreshold);
        if (!open) {
            if (above && !windowSpeech) {
                open = true;
                // Goes back past the frames the window needed to fill. Speech from frame 100
                // onwards after silence opens at frame 114 and starts at 79.
                start = std::max<std::int64_t>(i - lookBack, 0);
                silenceRun = 0;
                windowSpeech = true;
                lengthRule(i);
            } else if (!above) {
                windowSpeech = false;
            }
        } else if (above) {
            silenceRun = 0;
            windowSpeech = true;
            lengthRule(i);
        } else if (silenceRun < closingRun - 1) {
            windowSpeech = false;
            ++silenceRun;
            lengthRule(i);
        } else {
            // If frame 199 is the last above the threshold, frame 279 closes the segment with its
            // end at frame 209. lengthRule() is not called here, so a close on the final frame
            // adds one segment, not two.
            segments.push_back({start * 10, (i - endBeforeClose) * 10});
            open = false;
        }
    }
    return segments;
}

}  // namespace velora
