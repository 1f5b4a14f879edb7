// Small fixtures shared by the long-audio tests: audio of noise and silence
// by frames, token lists, and a recogniser stand-in whose windows decode to
// the tokens of a fixed time line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "support/parakeet/ContentCodedPipeline.h"
#include "velora/asr/parakeet/ChunkProcessor.h"

namespace velora::chunk_test {

inline constexpr int64_t frame = 1280;

// Speech-like noise in every frame except the silent ranges [first, last] of frames.
inline std::vector<float> noisyAudio(int64_t samples, std::initializer_list<std::pair<int64_t, int64_t>> silentFrames = {}) {
    content_coded::ScriptedSpeech audio(samples);
    for (int64_t f = 0; f * frame < samples; ++f) audio.noise(f);
    for (const auto& [first, last] : silentFrames) {
        for (int64_t i = first * frame; i < std::min((last + 1) * frame, samples); ++i) audio.samples[size_t(i)] = 0.0f;
    }
    return audio.samples;
}

inline ChunkProcessor processorOver(std::vector<float> samples, double overlapSeconds = 2.0,
                                    int64_t noMelWarmupPrefixFrames = 0) {
    auto source = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    return ChunkProcessor(source, source->sampleCount(), AppLogger("ChunkProcessor"), overlapSeconds, 1280,
                          noMelWarmupPrefixFrames);
}

// (id, timestamp) pairs with confidence 0.9 and duration 1.
inline std::vector<FrameToken> tokens(std::initializer_list<std::pair<int64_t, int64_t>> idsAndFrames) {
    std::vector<FrameToken> list;
    for (const auto& [id, timestamp] : idsAndFrames) list.push_back({id, timestamp, 0.9f, 1});
    return list;
}

inline std::vector<int64_t> idsOf(const std::vector<FrameToken>& list) {
    std::vector<int64_t> ids;
    for (const FrameToken& token : list) ids.push_back(token.token);
    return ids;
}

// A recogniser whose every window decodes to the tokens of `timeline` that
// fall inside it (by global frame), or to what `script` makes of the request.
// Records every request.
class TimelineRecognizer : public ChunkRecognizer {
public:
    using Script = std::function<InferenceResult(const InferenceRequest&, InferenceLengthPolicy, TdtDecoderState&)>;

    explicit TimelineRecognizer(std::vector<FrameToken> timeline = {},
                                std::optional<AsrModelVersion> version = AsrModelVersion::ultra)
        : timeline_(std::move(timeline)),
          version_(version),
          config_(content_coded::config(1)),
          vocabulary_(content_coded::makeVocabulary()) {}

    Script script;
    // A request as made, but for its samples: only their number is kept.
    struct Call {
        InferenceRequest request;
        InferenceLengthPolicy policy;
        size_t sampleCount = 0;
    };

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void setVocabulary(std::unordered_map<int, std::string> vocabulary) { vocabulary_ = std::move(vocabulary); }
    void setConfig(ASRConfig config) { config_ = std::move(config); }

    const ASRConfig& config() const override { return config_; }
    std::optional<AsrModelVersion> modelVersion() const override { return version_; }
    bool melChunkContext() const override { return !(version_ && version_->isV3Family()); }
    std::unordered_map<int, std::string> vocabulary() const override { return vocabulary_; }
    const AppLogger& logger() const override { return logger_; }
    std::shared_ptr<ChunkRecognizer> makeWorkerClone() const override { return nullptr; }

    InferenceResult runInference(const InferenceRequest& request, InferenceLengthPolicy policy,
                                 TdtDecoderState& state) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({withoutSamples(request), policy, request.samples.size()});
        }
        if (script) return script(request, policy, state);
        const int64_t frames = request.actualAudioFrames.value_or(188);
        InferenceResult result;
        result.encoderSequenceLength = frames;
        for (const FrameToken& token : timeline_) {
            if (token.timestamp < request.globalFrameOffset || token.timestamp >= request.globalFrameOffset + frames) continue;
            const bool emitted = !request.emitTokensAfterGlobalFrame || token.timestamp >= *request.emitTokensAfterGlobalFrame;
            auto& hypothesis = result.hypothesis;
            if (emitted) {
                hypothesis.ySequence.push_back(token.token);
                hypothesis.timestamps.push_back(token.timestamp);
                hypothesis.tokenConfidences.push_back(token.confidence);
                hypothesis.tokenDurations.push_back(token.duration);
            } else {
                hypothesis.suppressedTokens.push_back(token.token);
                hypothesis.suppressedTimestamps.push_back(token.timestamp);
            }
        }
        return result;
    }

    std::string convertTokensToText(const std::vector<int64_t>& ids) const override {
        return content_coded::textOf(ids, vocabulary_);
    }
    std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>&, const std::vector<int64_t>&,
                                                const std::vector<float>&, const std::vector<int64_t>&) const override {
        return {};
    }
    float calculateConfidence(int64_t, bool isEmpty, const std::vector<float>&) const override {
        return isEmpty ? 0.1f : 0.5f;
    }

private:
    // Every field of the request but its samples (copying a window per call
    // would be most of these tests' work). The bindings name every field, so
    // a field added to the request stops this from compiling until it is kept.
    static InferenceRequest withoutSamples(const InferenceRequest& request) {
        const auto& [samples, originalLength, actualAudioFrames, contextFrameAdjustment, isLastChunk, globalFrameOffset,
                     language, emitTokensAfterGlobalFrame, initialTimeIndexOverride] = request;
        return {{}, originalLength, actualAudioFrames, contextFrameAdjustment, isLastChunk, globalFrameOffset, language,
                emitTokensAfterGlobalFrame, initialTimeIndexOverride};
    }

    std::vector<FrameToken> timeline_;
    std::optional<AsrModelVersion> version_;
    ASRConfig config_;
    std::unordered_map<int, std::string> vocabulary_;
    AppLogger logger_{"ASR"};
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

}  // namespace velora::chunk_test
