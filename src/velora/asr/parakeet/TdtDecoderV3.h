// Greedy token-and-duration transducer decoding of one chunk's encoder output:
// at each position the joint network picks a token and a duration class;
// non-blank tokens are emitted with their frame and confidence and fed to the
// prediction network, and decoding jumps ahead by the duration. The state
// carries the prediction network and the position across chunks.
//
//   velora::TdtDecoderV3 decoder(config);
//   auto hypothesis = decoder.decodeWithTimings({.encoderOutput = encoded,
//                                                .encoderSequenceLength = frames,
//                                                .actualAudioFrames = frames,
//                                                .decoderModel = decoderModel.get(),
//                                                .jointModel = jointModel.get(),
//                                                .isLastChunk = true},
//                                               state);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/coreml/MLModel.h"
#include "platform/dispatch/CancellationToken.h"
#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/TdtHypothesis.h"
#include "velora/asr/parakeet/TdtModelInference.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/Language.h"

namespace velora {

// The arguments of one decode call.
struct TdtDecodeRequest {
    // [1, hidden, time] or [1, time, hidden] float32.
    std::shared_ptr<coreml::MLMultiArray> encoderOutput;
    int64_t encoderSequenceLength = 0;  // valid frames of encoderOutput
    int64_t actualAudioFrames = 0;      // frames holding real audio; the rest is padding
    // Prediction network ("targets", "target_length", "h_in", "c_in" ->
    // "decoder", "h_out", "c_out") and joint network; both must outlive the call.
    const coreml::MLModel* decoderModel = nullptr;
    const coreml::MLModel* jointModel = nullptr;
    // Frames at the start of the chunk that belong to context already decoded.
    int64_t contextFrameAdjustment = 0;
    // Enables the end-of-audio flush and clears the time jump.
    bool isLastChunk = false;
    // Global frame of this chunk's frame 0; every timestamp is global.
    int64_t globalFrameOffset = 0;
    // Script filtering and, for French, the English blocklist; both need the
    // language and the vocabulary (which must outlive the call).
    std::optional<Language> language;
    const std::unordered_map<int, std::string>* vocabulary = nullptr;
    // Tokens after which no cached projection is kept; null means the standard
    // punctuation ids.
    const std::set<int>* punctuationTokenIds = nullptr;
    // Tokens decided before this global frame are decoded and fed but suppressed.
    std::optional<int64_t> emitTokensAfterGlobalFrame;
    // An explicit start frame that wins over the context and the time jump.
    std::optional<int64_t> initialTimeIndexOverride;
};

class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config, TdtModelInference modelInference = {},
                          AppLogger logger = AppLogger("TDT"));

    // Decodes one chunk, continuing from `decoderState` and updating it on
    // success (its arrays advance in place even when the call fails; its last
    // token and time jump change only on success). Throws
    // ASRError::processingFailed for bad model inputs or outputs, the models'
    // own errors unchanged, and platform::CancellationError when `cancellation`
    // is cancelled.
    TdtHypothesis decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& decoderState,
                                    const platform::dispatch::CancellationToken& cancellation =
                                        platform::dispatch::CancellationToken::current());

    // Replaces a blocklisted label by the best Latin candidate of the top K,
    // scored by its softmax over the top-K logits; unchanged when none fits.
    static void applyEnglishBlocklist(int64_t& label, float& score, std::span<const int> topKIds,
                                      std::span<const float> topKLogits,
                                      const std::unordered_map<int, std::string>& vocabulary, int64_t blankId);

    // Token ids the French blocklist replaces.
    static const std::unordered_set<int64_t>& englishBlocklistIds();

    const ASRConfig& config() const { return config_; }
    const AppLogger& logger() const { return logger_; }

private:
    AppLogger logger_;
    ASRConfig config_;
    TdtModelInference modelInference_;
};

}  // namespace velora
