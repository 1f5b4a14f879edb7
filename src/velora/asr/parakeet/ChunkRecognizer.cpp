/*
 * Runs one model window and, if a v3-family model returns no tokens for audio that is long and
 * loud enough, runs it again under other length policies. The audio test comes before the first
 * run, because that run changes the decoder state and a retry has to start from the state before
 * it. Retries stop at the first credible result, whose state is handed to the caller along with
 * its tokens.
 */
#include "velora/asr/parakeet/ChunkRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/text/NumberFormat.h"

namespace velora {

namespace {

// Shorter windows are too little speech to call an empty decode suspicious.
constexpr int64_t minimumRecoverySamples = 32000;
constexpr float minimumRecoveryRms = 0.003f;
constexpr float minimumCredibleConfidence = 0.7f;

// Suppressed tokens count as output: a window whose tokens all fell before the emission frame did
// decode, so it needs no retry.
bool hasNoTokens(const TdtHypothesis& hypothesis) {
    return hypothesis.ySequence.empty() && hypothesis.suppressedTokens.empty();
}

}  // namespace

std::string ChunkRecognizer::InferenceLengthPolicy::description() const {
    // Table order sets the order of the joined names: raw value 5 gives "encoderFull+trimmedTail".
    static constexpr std::pair<int, const char*> names[] = {
        {encoderFull, "encoderFull"}, {preprocessorFull, "preprocessorFull"}, {trimmedTail, "trimmedTail"}};
    std::string text;
    for (const auto& [option, name] : names) {
        if (!contains(option)) continue;
        if (!text.empty()) text += "+";
        text += name;
    }
    return text.empty() ? "actual" : text;
}

const std::vector<ChunkRecognizer::InferenceLengthPolicy>& ChunkRecognizer::emptyDecodeRecoveryPolicies() {
    using Policy = InferenceLengthPolicy;
    // Order matters, since the first credible retry wins: single options come before the
    // combinations.
    static const std::vector<Policy> policies{
        Policy(Policy::encoderFull),
        Policy(Policy::preprocessorFull),
        Policy(Policy::trimmedTail),
        Policy(Policy::encoderFull | Policy::trimmedTail),
        Policy(Policy::preprocessorFull | Policy::trimmedTail),
    };
    return policies;
}

bool ChunkRecognizer::shouldRecoverEmptyDecode(const std::vector<float>& samples, int64_t actualLength) {
    // Leaves out the zero padding, which would lower the RMS, and keeps the loop inside the buffer
    // when the stated length is larger. Half silence and half samples of 0.004 give about 0.0028,
    // too quiet to retry.
    const int64_t n = std::min(static_cast<int64_t>(samples.size()), actualLength);
    if (n < minimumRecoverySamples) return false;
    double sumOfSquares = 0.0;
    for (int64_t i = 0; i < n; ++i) sumOfSquares += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sumOfSquares / static_cast<double>(n)) >= static_cast<double>(minimumRecoveryRms);
}

bool ChunkRecognizer::recoveryIsCredible(const TdtHypothesis& hypothesis) {
    // The confidence check also prevents a division by zero below.
    if (hypothesis.ySequence.size() <= 1 || hypothesis.tokenConfidences.empty()) return false;
    float sum = 0.0f;
    for (float confidence : hypothesis.tokenConfidences) sum += confidence;
    return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= minimumCredibleConfidence;
}

ChunkRecognizer::InferenceResult ChunkRecognizer::executeMLInferenceWithTimings(const InferenceRequest& request,
                                                                               TdtDecoderState& decoderState) {
    const int64_t realLength = request.originalLength.value_or(static_cast<int64_t>(request.samples.size()));
    const auto version = modelVersion();
    // Doubles as the flag that a retry is allowed; the copy is made only for windows that qualify.
    std::optional<TdtDecoderState> backup;
    if (version && version->isV3Family() && shouldRecoverEmptyDecode(request.samples, realLength)) {
        backup = TdtDecoderState::deepCopy(decoderState);
    }
    InferenceResult first = runInference(request, InferenceLengthPolicy(), decoderState);
    if (!backup || !hasNoTokens(first.hypothesis)) return first;

    for (const InferenceLengthPolicy& policy : emptyDecodeRecoveryPolicies()) {
        // Each attempt gets its own copy, so a rejected one leaves no trace in the next or in the
        // caller's state.
        TdtDecoderState retryState = TdtDecoderState::deepCopy(*backup);
        InferenceResult retry = runInference(request, policy, retryState);
        if (!recoveryIsCredible(retry.hypothesis)) continue;
        logger().info("Empty decode of " + platform::text::formatFixed(static_cast<double>(realLength) / 16000.0, 1) +
                      " s of speech recovered with the " + policy.description() + " length policy (#909): " +
                      std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
        decoderState = std::move(retryState);
        return retry;
    }
    // Here `decoderState` is still as the first run left it, matching the result returned.
    return first;
}

}  // namespace velora
