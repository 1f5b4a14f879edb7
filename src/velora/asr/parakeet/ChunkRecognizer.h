// What the long-audio path needs of a batch recogniser: its configuration and
// loaded model version, one preprocessor-encoder-decoder run over a model
// window, extra workers that share its model set, and the conversion of
// tokens into text, timings and a confidence. The batch recogniser
// implements it; tests drive the chunk processor with in-process pipelines.
//
// A recogniser serves one call at a time (implementations serialise their
// operations); the chunk processor gives every parallel chunk a worker of its
// own, so workers never share one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/AsrModelVersion.h"
#include "velora/asr/parakeet/TdtDecoderState.h"
#include "velora/asr/parakeet/TdtHypothesis.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/Language.h"

namespace velora {

class ChunkRecognizer {
public:
    // How much of a window the models are told is valid; no option means the
    // real length.
    class InferenceLengthPolicy {
    public:
        static constexpr int encoderFull = 1;       // the whole mel spectrogram
        static constexpr int preprocessorFull = 2;  // the whole sample buffer, padding included
        static constexpr int trimmedTail = 4;       // the last 0.2 s of real audio silenced

        constexpr InferenceLengthPolicy(int rawValue = 0) noexcept : rawValue_(rawValue) {}
        constexpr int rawValue() const noexcept { return rawValue_; }
        constexpr bool contains(int option) const noexcept { return (rawValue_ & option) == option; }
        // "actual" for no option, else the option names joined by "+".
        std::string description() const;

        bool operator==(const InferenceLengthPolicy&) const = default;

    private:
        int rawValue_;
    };

    // The arguments of one window inference besides the length policy.
    struct InferenceRequest {
        // The window's samples, padded with zeros to the model length.
        std::vector<float> samples;
        // Real samples at the front of `samples`; all of them when absent.
        std::optional<int64_t> originalLength;
        // Encoder frames holding real audio.
        std::optional<int64_t> actualAudioFrames;
        int64_t contextFrameAdjustment = 0;
        // The window ends the recording: the decoder flushes its last frames.
        bool isLastChunk = false;
        // Global frame of the window's first frame.
        int64_t globalFrameOffset = 0;
        std::optional<Language> language;
        // Tokens decided before this global frame are set aside as suppressed.
        std::optional<int64_t> emitTokensAfterGlobalFrame;
        std::optional<int64_t> initialTimeIndexOverride;
    };

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int64_t encoderSequenceLength = 0;
    };

    virtual ~ChunkRecognizer() = default;

    virtual const ASRConfig& config() const = 0;
    // The loaded model set's version; none without a model set.
    virtual std::optional<AsrModelVersion> modelVersion() const = 0;
    // Whether long audio is cut with mel-frame context.
    virtual bool melChunkContext() const = 0;
    // Token id to piece of the loaded set (a copy: the recogniser may change it).
    virtual std::unordered_map<int, std::string> vocabulary() const = 0;
    virtual const AppLogger& logger() const = 0;

    // A new recogniser with this one's configuration sharing its loaded model
    // set; null when no model set is loaded.
    virtual std::shared_ptr<ChunkRecognizer> makeWorkerClone() const = 0;

    // One preprocessor, encoder and decoder run; `decoderState` advances in
    // place. Model and decoder errors and cancellation pass through.
    virtual InferenceResult runInference(const InferenceRequest& request, InferenceLengthPolicy lengthPolicy,
                                         TdtDecoderState& decoderState) = 0;

    // runInference with the real length, retried with the recovery policies
    // when loud speech of a v3-family model decodes to nothing at all; the
    // first credible retry wins (its state replaces `decoderState`) and is
    // logged at info level. Otherwise the first result stands.
    InferenceResult executeMLInferenceWithTimings(const InferenceRequest& request, TdtDecoderState& decoderState);

    virtual std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const = 0;
    virtual std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                        const std::vector<int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<int64_t>& tokenDurations) const = 0;
    virtual float calculateConfidence(int64_t tokenCount, bool isEmpty,
                                      const std::vector<float>& tokenConfidences) const = 0;

    // encoderFull, preprocessorFull, trimmedTail, encoderFull+trimmedTail,
    // preprocessorFull+trimmedTail.
    static const std::vector<InferenceLengthPolicy>& emptyDecodeRecoveryPolicies();
    // At least 2 s of real samples whose RMS reaches 0.003.
    static bool shouldRecoverEmptyDecode(const std::vector<float>& samples, int64_t actualLength);
    // More than one token with a mean confidence of at least 0.7.
    static bool recoveryIsCredible(const TdtHypothesis& hypothesis);
};

}  // namespace velora
