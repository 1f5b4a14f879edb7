/*
 * Greedy decoding of one chunk. decodeWithTimings settles the start frame and the usable length,
 * then a DecodeCall works on its own copy of the caller's state and writes it back once the main
 * loop and, on the last chunk, the flush are through. Each step prepares the prediction network's
 * projection, asks the joint network for a token and a duration, and feeds accepted tokens back.
 * The prediction network runs only for a fed token or when no projection is cached, so a run of
 * blanks costs joint steps alone.
 */
#include "velora/asr/parakeet/TdtDecoderV3.h"

#include "velora/asr/RecognizerArrays.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/TdtConfig.h"
#include "velora/asr/parakeet/EncoderFrameView.h"
#include "velora/asr/parakeet/ReusableJointInputProvider.h"
#include "velora/shared/ANEMemoryUtils.h"
#include "velora/shared/ASRConstants.h"
#include "velora/shared/TokenLanguageFilter.h"

namespace velora {

namespace {

using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// normalizeDecoderProjection throws unless decoderStep_ has exactly this width, so it must match
// the width used there.
constexpr int64_t projectionWidth = 640;
// Where a stream's first chunk starts when it carries no context and no jump.
constexpr int64_t freshStreamStartFrame = 25;

// Probabilities outside 0...1 are clamped; NaN and infinities count as 0.
float clampedConfidence(float probability) {
    // std::clamp lets NaN through, since every comparison with it is false, and one NaN would
    // spoil the hypothesis's summed score.
    if (!std::isfinite(probability)) return 0.0f;
    return std::clamp(probability, 0.0f, 1.0f);
}

// The prediction network's inputs, always reading the working state's current
// arrays, so a model that hands back new state arrays is followed without
// rebuilding anything.
class PredictionInputs : public coreml::MLFeatureProvider {
public:
    PredictionInputs(std::shared_ptr<MLMultiArray> targets, std::shared_ptr<MLMultiArray> targetLength,
                     const TdtDecoderState& state)
        : targets_(std::move(targets)), targetLength_(std::move(targetLength)), state_(state) {}

    std::set<std::string> featureNames() const override { return {"c_in", "h_in", "target_length", "targets"}; }

    std::optional<coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == "targets") return targets_;
        if (name == "target_length") return targetLength_;
        if (name == "h_in") return coreml::MLFeatureValue(state_.hiddenState);
        if (name == "c_in") return coreml::MLFeatureValue(state_.cellState);
        return std::nullopt;
    }

private:
    coreml::MLFeatureValue targets_;
    coreml::MLFeatureValue targetLength_;
    const TdtDecoderState& state_;
};

// The joint network's pick after clamping, script filtering and blocklisting.
struct Decision {
    int64_t token = 0;
    float confidence = 0.0f;
    // An index into the configured duration bins, not a frame count. The filters may replace the
    // token but leave this as the joint network gave it.
    int64_t durationBin = 0;
};

// One decode call: its buffers, allocated once and reused for every step, and
// its working values.
class DecodeCall {
public:
    // Needs start < effLen, and the request, view and cancellation token must outlive the call.
    // Member order matters: the input providers and encoderDestPtr_ are built from members
    // declared before them. predictionInputs_ refers to this object's own working_, so a copied
    // DecodeCall would still read the original's state.
    DecodeCall(const ASRConfig& config, TdtModelInference& inference, const TdtDecodeRequest& request,
               const TdtDecoderState& state, const EncoderFrameView& view, int64_t start, int64_t effLen,
               const platform::dispatch::CancellationToken& cancellation)
        : tdt_(config.tdtConfig()),
          inference_(inference),
          request_(request),
          view_(view),
          cancellation_(cancellation),
          working_(state),
          t_(start),
          effLen_(effLen),
          lastFrame_(effLen - 1),
          frameIdx_(std::min(lastFrame_, start)),
          targets_(RecognizerArrays::int32Filled({1, 1}, 0)),
          encoderStep_(ANEMemoryUtils::createAlignedArray({1, config.encoderHiddenSize(), 1},
                                                          MLMultiArrayDataType::float32, true)),
          decoderStep_(ANEMemoryUtils::createAlignedArray({1, projectionWidth, 1}, MLMultiArrayDataType::float32,
                                                          true)),
          jointInputs_(encoderStep_, decoderStep_),
          predictionInputs_(targets_, RecognizerArrays::int32Filled({1}, 1), working_),
          encoderDestPtr_(encoderStep_->data<float>()),
          encoderDestStride_(encoderStep_->strides()[1]),
          tokenIdBacking_(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)),
          tokenProbBacking_(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32)),
          durationBacking_(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)) {
        hypothesis_.lastToken = working_.lastToken;
    }

    // The flush starts from the position decodeFrames leaves, and complete must come last: an
    // exception before it leaves the caller's last token and time jump as they were. The
    // hypothesis is moved out, so a DecodeCall runs once.
    TdtHypothesis run(TdtDecoderState& state) {
        startStream();
        decodeFrames();
        if (request_.isLastChunk && tdt_.maxSymbolsPerStep >= 1) flushEndOfAudio();
        complete(state);
        return std::move(hypothesis_);
    }

private:
    // A stream that has never fed a token starts from zeroed arrays and the
    // blank token's projection.
    void startStream() {
        // A last token without a projection, as complete leaves after punctuation, is a running
        // stream: its arrays must not be zeroed, and prepareDecoderStep supplies the projection.
        if (working_.lastToken || working_.predictorOutput) return;
        resetData(*working_.hiddenState, 0.0);
        resetData(*working_.cellState, 0.0);
        working_.predictorOutput = runPredictionNetwork(tdt_.blankId);
    }

    // Each round looks for one token to accept. t_ is the frame being decided, next the frame
    // after the jump, and frameIdx_ is next capped to the last usable frame. With effLen_ 100, a
    // token at 98 with duration 4 gives next 102: it is neither recorded nor fed, and
    // finalPosition_ becomes 102.
    void decodeFrames() {
        int64_t next = t_;
        bool limitReached = false;
        while (t_ < effLen_) {
            cancellation_.throwIfCancelled();
            prepareDecoderStep();
            Decision decision = decide(frameIdx_, true);
            int64_t advance = advanceAfter(decision, mapDuration(decision));
            next = t_ + advance;
            frameIdx_ = std::min(lastFrame_, next);

            // A blank doesn't change the prediction network, so the prepared decoder step stays
            // valid and only the encoder frame moves. Each blank advances at least one frame,
            // which makes the loop end. The token that stops it lies past the last emission, so it
            // needs no zero-duration check.
            while (isBlank(decision) && next < effLen_) {
                t_ = next;
                cancellation_.throwIfCancelled();
                decision = decide(frameIdx_, true);
                int64_t duration = mapDuration(decision);
                advance = isBlank(decision) ? std::max<int64_t>(1, duration) : duration;
                next = t_ + advance;
                frameIdx_ = std::min(lastFrame_, next);
            }

            // A token whose duration carries past the chunk is left to the
            // next chunk (or to the end-of-audio flush).
            if (isBlank(decision) || next >= effLen_) {
                t_ = next;
                continue;
            }
            // Counted before recording: with a limit of 2, the third token is neither recorded nor
            // fed.
            if (++count_ > tdt_.maxTokensPerChunk) {
                limitReached = true;
                break;
            }
            record(decision.token, request_.globalFrameOffset + t_, decision.confidence, advance);
            feed(decision.token);
            countSymbolAtFrame(next);
        }
        // At the limit t_ still names the frame of the token not taken, so next is kept instead.
        // It can lie before the end: 60 of 100 frames gives a time jump of -40.
        finalPosition_ = limitReached ? next : t_;
    }

    // Non-blank tokens advance by their duration, except that a second
    // zero-duration token at one frame moves on, so a frame cannot hold the
    // decoder forever.
    int64_t advanceAfter(const Decision& decision, int64_t duration) const {
        if (isBlank(decision)) return std::max<int64_t>(1, duration);
        // With maxSymbolsPerStep 10, a first zero-duration token at frame 40 returns 0 and is
        // noted by countSymbolAtFrame; a second one returns 1, and t_ becomes 41.
        if (duration == 0 && t_ == lastEmitFrame_ && symbolsAtFrame_ > 0) return 1;
        return duration;
    }

    // Moves t_ past an accepted token. When the count at one frame reaches maxSymbolsPerStep,
    // decoding skips one frame beyond next and the count starts over. With a limit of 2, two
    // zero-duration tokens at frame 40 give next 41 and t_ 42. A limit below 2 skips that extra
    // frame after every token.
    void countSymbolAtFrame(int64_t next) {
        if (t_ == lastEmitFrame_) {
            ++symbolsAtFrame_;
            if (symbolsAtFrame_ < tdt_.maxSymbolsPerStep) {
                t_ = next;
                return;
            }
        } else if (tdt_.maxSymbolsPerStep >= 2) {
            symbolsAtFrame_ = 1;
            lastEmitFrame_ = t_;
            t_ = next;
            return;
        }
        symbolsAtFrame_ = 0;
        lastEmitFrame_ = -1;
        // next is below effLen_ here, and the cap keeps it so: next 99 of 100 frames stays at 99
        // instead of ending the loop.
        t_ = frameIdx_ = std::min(lastFrame_, next + 1);
    }

    // Decodes the last frames again for tokens whose duration ran past the end.
    void flushEndOfAudio() {
        int64_t position = finalPosition_;
        int64_t blanksInRow = 0;
        const int64_t lastViewFrame = view_.count() - 1;
        // The step limit counts blanks as well as tokens, and maxTokensPerChunk plays no part
        // here.
        for (int64_t i = 0; i < tdt_.maxSymbolsPerStep && blanksInRow < tdt_.consecutiveBlankLimit; ++i) {
            cancellation_.throwIfCancelled();
            prepareDecoderStep();
            // The steps cycle through the running position, the last usable frame and the one
            // before it. With effLen_ 100, a view of 120 frames and position 102, the first three
            // look at 102, 99 and 98.
            const int64_t candidates[3] = {position, lastFrame_, std::max<int64_t>(0, effLen_ - 2)};
            int64_t frame = std::min(candidates[i % 3], lastViewFrame);
            Decision decision = decide(frame, false);
            int64_t duration = mapDuration(decision);
            if (!isBlank(decision)) {
                // The timestamp follows position, not the frame looked at: position 102 of 100
                // frames is stamped 99 plus the global offset.
                record(decision.token, request_.globalFrameOffset + std::min(lastFrame_, position),
                       decision.confidence, duration);
                feed(decision.token);
                blanksInRow = 0;
            } else {
                ++blanksInRow;
            }
            position = std::min(effLen_, position + std::max<int64_t>(1, duration));
        }
    }

    void complete(TdtDecoderState& state) {
        // Stored relative to this chunk's end, because the next chunk numbers its frames from 0
        // again: ending at 102 of 100 frames stores 2.
        working_.timeJump = request_.isLastChunk ? std::nullopt : std::optional<int64_t>(finalPosition_ - effLen_);
        // Without the projection, the next call runs the network on this token again, from arrays
        // that have already taken it in.
        if (working_.lastToken && isPunctuation(*working_.lastToken)) working_.predictorOutput = nullptr;
        state = working_;
        hypothesis_.lastToken = working_.lastToken;
        hypothesis_.decState = working_;
    }

    bool isPunctuation(int64_t token) const {
        // A set in the request replaces the standard ids instead of adding to them. The range
        // check keeps a wide token from wrapping onto an unrelated int id.
        if (request_.punctuationTokenIds) {
            return token >= INT32_MIN && token <= INT32_MAX &&
                   request_.punctuationTokenIds->contains(static_cast<int>(token));
        }
        const auto& standard = ASRConstants::punctuationTokens;
        return std::find(standard.begin(), standard.end(), token) != standard.end();
    }

    bool isBlank(const Decision& decision) const { return decision.token == tdt_.blankId; }

    int64_t mapDuration(const Decision& decision) const {
        return TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
    }

    // Fills "decoder_step" with the projection for the last fed token: the
    // cached one, else a prediction network run on that token (the blank id at
    // the start of a stream). A run here is cached too, so neither the flush nor
    // the next call feeds the same token to the network again.
    void prepareDecoderStep() {
        if (!working_.predictorOutput) {
            working_.predictorOutput = runPredictionNetwork(working_.lastToken.value_or(tdt_.blankId));
        }
        TdtModelInference::normalizeDecoderProjection(*working_.predictorOutput, decoderStep_);
    }

    // The token is written into the array predictionInputs_ already wraps. The state arrays serve
    // as inputs and as output backings, and the backings are bound again for each run because
    // update may have switched to other arrays. update comes before the projection check, so the
    // state has advanced even when that check throws.
    std::shared_ptr<MLMultiArray> runPredictionNetwork(int64_t token) {
        *targets_->data<int32_t>() = static_cast<int32_t>(token);
        predictionOptions_.outputBackings["h_out"] = working_.hiddenState;
        predictionOptions_.outputBackings["c_out"] = working_.cellState;
        auto outputs = request_.decoderModel->prediction(predictionInputs_, predictionOptions_);
        working_.update(*outputs);
        auto projection = outputs->featureValue("decoder");
        if (!projection) throw ASRError::processingFailed("Invalid decoder output");
        return projection->multiArrayValue();
    }

    void feed(int64_t token) {
        working_.lastToken = token;
        working_.predictorOutput = runPredictionNetwork(token);
    }

    void record(int64_t token, int64_t globalFrame, float confidence, int64_t duration) {
        const auto& emitAfter = request_.emitTokensAfterGlobalFrame;
        // The start frame itself is emitted: with a start of 500 and offset 480, frame 15 is
        // suppressed and frame 20 emitted. Suppressed tokens don't add to the score.
        if (!emitAfter || globalFrame >= *emitAfter) {
            hypothesis_.ySequence.push_back(token);
            hypothesis_.timestamps.push_back(globalFrame);
            hypothesis_.tokenConfidences.push_back(confidence);
            hypothesis_.tokenDurations.push_back(duration);
            hypothesis_.score += confidence;
        } else {
            hypothesis_.suppressedTokens.push_back(token);
            hypothesis_.suppressedTimestamps.push_back(globalFrame);
        }
    }

    // One joint step; the script filter and the blocklist apply in the main
    // loop, not in the flush.
    Decision decide(int64_t frame, bool filterLanguage) {
        const bool needsTopK = request_.language.has_value();
        TdtJointDecision joint = inference_.runJointPrepared(
            view_, frame, *decoderStep_, *request_.jointModel, *encoderStep_, encoderDestPtr_, encoderDestStride_,
            jointInputs_, tokenIdBacking_, tokenProbBacking_, durationBacking_, needsTopK);
        Decision decision{joint.token, clampedConfidence(joint.probability), joint.durationBin};
        if (filterLanguage) {
            // The order matters: the blocklist judges the token the script filter leaves, which
            // may already be a replacement.
            applyScriptFilter(decision, joint);
            applyFrenchBlocklist(decision, joint);
        }
        return decision;
    }

    // Blanks, ids without a vocabulary entry and pieces already in the right script pass through
    // unchanged, as does a mismatch for which filterTopK finds no candidate.
    void applyScriptFilter(Decision& decision, const TdtJointDecision& joint) const {
        const auto* vocabulary = request_.vocabulary;
        if (!request_.language || !vocabulary || isBlank(decision) || !joint.topKIds || !joint.topKLogits ||
            joint.topKIds->empty()) {
            return;
        }
        if (decision.token < INT32_MIN || decision.token > INT32_MAX) return;
        auto piece = vocabulary->find(static_cast<int>(decision.token));
        if (piece == vocabulary->end()) return;
        const Script script = scriptOf(*request_.language);
        if (TokenLanguageFilter::pieceMatchesScript(piece->second, script)) return;
        auto picked = TokenLanguageFilter::filterTopK(*joint.topKIds, *joint.topKLogits, *vocabulary, script);
        if (!picked) return;
        decision.token = picked->tokenId;
        decision.confidence = clampedConfidence(picked->probability);
    }

    void applyFrenchBlocklist(Decision& decision, const TdtJointDecision& joint) const {
        // An unset language compares unequal to french, so it returns here too.
        if (request_.language != Language::french || !request_.vocabulary || !joint.topKIds || !joint.topKLogits) {
            return;
        }
        TdtDecoderV3::applyEnglishBlocklist(decision.token, decision.confidence, *joint.topKIds, *joint.topKLogits,
                                            *request_.vocabulary, tdt_.blankId);
        decision.confidence = clampedConfidence(decision.confidence);
    }

    const TdtConfig& tdt_;
    TdtModelInference& inference_;
    const TdtDecodeRequest& request_;
    const EncoderFrameView& view_;
    const platform::dispatch::CancellationToken& cancellation_;

    // A copy of the caller's state that shares its arrays: those advance in place, while the last
    // token, projection and time jump reach the caller only through complete.
    TdtDecoderState working_;
    TdtHypothesis hypothesis_;
    int64_t t_;
    const int64_t effLen_;
    const int64_t lastFrame_;
    int64_t frameIdx_;
    int64_t lastEmitFrame_ = -1;
    int64_t symbolsAtFrame_ = 0;
    int64_t count_ = 0;
    int64_t finalPosition_ = 0;

    std::shared_ptr<MLMultiArray> targets_;
    std::shared_ptr<MLMultiArray> encoderStep_;
    std::shared_ptr<MLMultiArray> decoderStep_;
    ReusableJointInputProvider jointInputs_;
    PredictionInputs predictionInputs_;
    coreml::MLPredictionOptions predictionOptions_;
    float* encoderDestPtr_;
    int64_t encoderDestStride_;
    std::shared_ptr<MLMultiArray> tokenIdBacking_;
    std::shared_ptr<MLMultiArray> tokenProbBacking_;
    std::shared_ptr<MLMultiArray> durationBacking_;
};

// An override is used as given, without clamping. Otherwise context and jump add up: 25 and 2 give
// 27, while 25 and -40 are raised to 0. A stored jump of 0 without context starts at
// freshStreamStartFrame, whereas an absent jump starts at the context adjustment, even if that is
// 0.
int64_t startFrame(const TdtDecodeRequest& request, const TdtDecoderState& state) {
    if (request.initialTimeIndexOverride) return *request.initialTimeIndexOverride;
    if (!state.timeJump) return request.contextFrameAdjustment;
    if (request.contextFrameAdjustment == 0 && *state.timeJump == 0) return freshStreamStartFrame;
    return std::max<int64_t>(0, request.contextFrameAdjustment + *state.timeJump);
}

TdtHypothesis emptyHypothesis(const TdtDecoderState& state) {
    TdtHypothesis hypothesis;
    hypothesis.decState = state;
    hypothesis.lastToken = state.lastToken;
    return hypothesis;
}

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, TdtModelInference modelInference, AppLogger logger)
    : logger_(std::move(logger)), config_(std::move(config)), modelInference_(std::move(modelInference)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtDecodeRequest& request, TdtDecoderState& decoderState,
                                              const platform::dispatch::CancellationToken& cancellation) {
    // Comes before the model check, so a chunk this short returns empty even without models.
    if (request.encoderSequenceLength < 2) return emptyHypothesis(decoderState);
    if (!request.decoderModel || !request.jointModel) {
        throw ASRError::processingFailed("Decoder and joint models are required");
    }
    EncoderFrameView view(request.encoderOutput, request.encoderSequenceLength, config_.encoderHiddenSize());
    const int64_t start = startFrame(request, decoderState);
    // The main loop stops at the real audio, but the view spans the whole sequence, so the flush
    // can look into the padding.
    const int64_t effLen = std::min(request.actualAudioFrames, request.encoderSequenceLength);
    if (start >= effLen) return emptyHypothesis(decoderState);

    DecodeCall call(config_, modelInference_, request, decoderState, view, start, effLen, cancellation);
    return call.run(decoderState);
}

// With ids {506, 30, 1024}, logits {3, 2, 1}, blank id 1024 and label 506, the blocklisted id and
// the blank are passed over. If 30 is a Latin piece, it becomes the label, scored e^-1 / (1 + e^-1
// + e^-2), about 0.24. On equal logits the earlier candidate wins.
void TdtDecoderV3::applyEnglishBlocklist(int64_t& label, float& score, std::span<const int> topKIds,
                                         std::span<const float> topKLogits,
                                         const std::unordered_map<int, std::string>& vocabulary, int64_t blankId) {
    const size_t n = std::min(topKIds.size(), topKLogits.size());
    if (label == blankId || !englishBlocklistIds().contains(label) || n == 0) return;

    std::optional<size_t> best;
    for (size_t i = 0; i < n; ++i) {
        const int id = topKIds[i];
        if (id == blankId || englishBlocklistIds().contains(id)) continue;
        auto piece = vocabulary.find(id);
        if (piece == vocabulary.end() || !TokenLanguageFilter::pieceMatchesScript(piece->second, Script::latin)) {
            continue;
        }
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return;

    // Subtracting the largest logit leaves the ratios unchanged and keeps exponents at or below 0,
    // so exp can't overflow. The sum includes rejected candidates, so the score is a share of the
    // full top K.
    float maxLogit = topKLogits[0];
    for (float logit : topKLogits) maxLogit = std::max(maxLogit, logit);
    double sum = 0.0;
    for (float logit : topKLogits) sum += std::exp(static_cast<double>(logit) - maxLogit);
    label = topKIds[*best];
    score = sum > 0.0 ? static_cast<float>(std::exp(static_cast<double>(topKLogits[*best]) - maxLogit) / sum) : 0.0f;
}

const std::unordered_set<int64_t>& TdtDecoderV3::englishBlocklistIds() {
    static const std::unordered_set<int64_t> ids{
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
        4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
        3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726,
    };
    return ids;
}

}  // namespace velora
