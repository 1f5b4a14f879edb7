// Turning one chunk's encoder frames into tokens: the greedy step loop over
// whichever step models are loaded, the speculative loop that scores windows
// of frames with one batched joint run, and the token emission both share.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/dsp/ArgMax.h"
#include "platform/dsp/HalfPrecision.h"
#include "platform/text/NumberFormat.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <limits>

namespace velora {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// Width of one projected encoder frame, fixed by the fused and batched models.
constexpr std::int64_t decodeProjectedWidth = 640;
// Bounds the work on one frame: a model that keeps answering with non-blank tokens would otherwise
// hold the loop on that frame forever.
constexpr std::int64_t decodeMaxSymbolsPerFrame = 10;
constexpr double decodeFrameSeconds = 0.08;
// The lowest finite float, used as the starting best. A score must be strictly greater to replace
// it, so NaN, minus infinity and this value itself cannot win a row.
constexpr float decodeLowestScore = -3.4028235e38f;

const char* const decodeNoPathText = "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

coreml::MLPredictionOptions decodeOptionsOr(const std::optional<coreml::MLPredictionOptions>& options) {
    return options.value_or(coreml::MLPredictionOptions{});
}

// Element 0 of "token_id" as a 32-bit id; anything else is not a token.
std::int64_t decodeTokenIdValue(const MLMultiArray& tokenId, const char* failure) {
    if (tokenId.count() < 1) throw ASRError::processingFailed(failure);
    // The value is read as a double and range-checked before the cast, because converting a NaN or
    // an out-of-range number to an integer is undefined behaviour.
    const double value = tokenId.valueAtOffset(0);
    if (!std::isfinite(value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed(std::string(failure) + ": token_id " + platform::text::formatFixed(value, 6) +
                                         " is not a 32-bit token id");
    }
    return static_cast<std::int32_t>(value);
}

// Presence alone counts, so a variable set to an empty string also disables the reuse. The greedy
// loop then builds new token and token length arrays per step; the encoder step buffers are still
// reused.
bool decodeTokenPreallocDisabled() { return std::getenv("VELORA_DISABLE_TOKEN_PREALLOC") != nullptr; }

// One row of scores as contiguous floats: the array's own memory for float32,
// half floats widened into `scratch`; empty for other layouts and types.
std::span<const float> decodeRowScores(const MLMultiArray& array, std::int64_t offset, std::int64_t count,
                                       std::int64_t stride, std::vector<float>& scratch) {
    // An empty result means either no scores or a layout that cannot be viewed as a plain row. The
    // caller has to tell the two apart by the vocabulary size before falling back to a scan.
    if (count < 1 || stride != 1) return {};
    if (array.dataType() == MLMultiArrayDataType::float32) {
        // This view borrows the array's memory, so the array must outlive it. The half-float view
        // below borrows `scratch` instead and holds only until the next row is widened into it.
        return {array.data<float>() + offset, static_cast<std::size_t>(count)};
    }
    if (array.dataType() != MLMultiArrayDataType::float16) return {};
    scratch.resize(static_cast<std::size_t>(count));
    platform::dsp::convertFloat16ToFloat32({array.data<std::uint16_t>() + offset, static_cast<std::size_t>(count)},
                                           scratch);
    return scratch;
}

// Whether any score reaches `threshold` (equals or passes it with
// `orEquals`, else passes it). Sixteen independent lanes without early
// exits, so the compiler keeps several vector registers busy at once.
bool decodeAnyReaches(std::span<const float> scores, float threshold, bool orEquals) {
    constexpr std::size_t lanes = 16;
    std::array<std::uint32_t, lanes> reached{};
    // The part divisible by 16 goes through the lanes and the rest through the tail loop: 40
    // scores give 32 in lanes and 8 in the tail.
    const std::size_t whole = scores.size() / lanes * lanes;
    const float* values = scores.data();
    // The choice of comparison is made outside the loops, so each inner loop has a single fixed
    // test that can be vectorised. NaN scores compare false and so count as not reaching the
    // threshold.
    if (orEquals) {
        for (std::size_t i = 0; i < whole; i += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) reached[j] |= values[i + j] >= threshold ? 1u : 0u;
        }
    } else {
        for (std::size_t i = 0; i < whole; i += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) reached[j] |= values[i + j] > threshold ? 1u : 0u;
        }
    }
    std::uint32_t any = 0;
    for (const auto lane : reached) any |= lane;
    for (std::size_t i = whole; i < scores.size(); ++i) {
        any |= (orEquals ? values[i] >= threshold : values[i] > threshold) ? 1u : 0u;
    }
    return any != 0;
}

// Whether the first-wins arg-max of `scores` over values above `lowest` is
// `blank`: a usable blank score that nothing before it reaches and nothing
// after it passes. False when it cannot tell (the caller then looks properly).
bool decodeRowIsBlank(std::span<const float> scores, std::int64_t blank, float lowest) {
    // A blank index outside the row cannot be answered here, and the check also keeps the two
    // slices below within bounds.
    if (blank < 0 || blank >= static_cast<std::int64_t>(scores.size())) return false;
    const auto at = static_cast<std::size_t>(blank);
    const float blankScore = scores[at];
    if (!(blankScore > lowest)) return false;
    // Ties go to the earlier index, hence the different tests on each side. For scores 1, 3, 3, 2,
    // a blank at index 1 is the winner because the later 3 does not pass it, while a blank at
    // index 2 is not, because the earlier 3 already reaches it.
    return !decodeAnyReaches(scores.first(at), blankScore, true) &&
           !decodeAnyReaches(scores.subspan(at + 1), blankScore, false);
}

// Frames [first, first + rows) of a [1, T, width] projection into `batch`
// rows of `width` floats, later rows of the window zero.
void decodeFillWindow(const MLMultiArray& projection, std::int64_t first, std::int64_t rows, std::int64_t windowRows,
                      std::int64_t width, float* batch) {
    // Offsets come from the array's own strides, so padded projections work too. The rows written
    // to `batch` are packed, row i starting at i * width.
    const std::int64_t frameStride = projection.strides()[1];
    const std::int64_t widthStride = projection.strides()[2];
    const auto rowFloats = static_cast<std::size_t>(width);
    for (std::int64_t i = 0; i < rows; ++i) {
        float* row = batch + i * width;
        const std::int64_t offset = (first + i) * frameStride;
        // A block copy is valid only when a frame's floats are adjacent. Half floats with the same
        // layout are widened in bulk, and anything else is read element by element.
        if (widthStride == 1 && projection.dataType() == MLMultiArrayDataType::float32) {
            std::memcpy(row, projection.data<float>() + offset, rowFloats * sizeof(float));
        } else if (widthStride == 1 && projection.dataType() == MLMultiArrayDataType::float16) {
            platform::dsp::convertFloat16ToFloat32({projection.data<std::uint16_t>() + offset, rowFloats},
                                                   {row, rowFloats});
        } else {
            for (std::int64_t j = 0; j < width; ++j) {
                row[j] = RecognizerArrays::floatAtOffset(projection, offset + j * widthStride);
            }
        }
    }
    // The batch is reused from window to window, so unused rows still hold earlier frames. With 3
    // rows left in a window of 8, the last 5 rows are cleared here.
    if (windowRows > rows) std::memset(batch + rows * width, 0, static_cast<std::size_t>(windowRows - rows) * rowFloats * sizeof(float));
}

}  // namespace

// --- Inputs ---

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::encoderStepFor(
    const MLMultiArray& encoded, std::int64_t timeIndex) {
    // The buffer serves only a source of its own width; another width gets a
    // fresh array of the source's width.
    if (encoderStepBuf_ && encoded.shape().size() >= 3 && encoderStepBuf_->count() == encoded.shape()[1]) {
        // The shared buffer is overwritten by the next frame, so a step returned from here must be
        // used up before another is requested. The fresh array below has no such limit.
        fillEncoderStep(*encoderStepBuf_, encoded, timeIndex);
        return encoderStepBuf_;
    }
    return extractEncoderStep(encoded, timeIndex);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::projectedStepFor(
    const MLMultiArray& encoderProj, std::int64_t timeIndex) {
    // Same reuse rule as encoderStepFor, but the width is compared with axis 2, because a
    // projection keeps time on axis 1.
    if (encoderProjStepBuf_ && encoderProj.shape().size() >= 3 && encoderProjStepBuf_->count() == encoderProj.shape()[2]) {
        fillEncoderProjStep(*encoderProjStepBuf_, encoderProj, timeIndex);
        return encoderProjStepBuf_;
    }
    return extractEncoderProjStep(encoderProj, timeIndex);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::tokenInput(std::int32_t token,
                                                                                                  bool fresh) {
    // Refilling in place saves an allocation per decoding step. The previous step's prediction
    // must be finished by then, since its input is this same array.
    if (!fresh && tokenInputBuf_) {
        tokenInputBuf_->setValue(0, token);
        return tokenInputBuf_;
    }
    return RecognizerArrays::int32Filled({1, 1}, token);
}

StreamingNemotronMultilingualAsrManager::Array StreamingNemotronMultilingualAsrManager::tokenLengthInput(bool fresh) {
    // The length is 1 for each step, so the kept buffer is returned without being written. It must
    // already hold 1.
    if (!fresh && tokenLenBuf_) return tokenLenBuf_;
    return RecognizerArrays::int32Filled({1}, 1);
}

// --- One step ---

StreamingNemotronMultilingualAsrManager::StepPath StreamingNemotronMultilingualAsrManager::chooseStepPath(
    bool hasProjectedStep) const {
    // The arg-max model returns a token id and no scores, so a vocabulary bias would have nothing
    // to boost. With a bias set, the fused or bare models are therefore preferred over it.
    const bool biased = vocabularyBias_.has_value();
    // The projected model comes first whenever a projected step exists. It returns logits, so a
    // bias is no reason to avoid it.
    if (decoderJointNoEncProj_ && hasProjectedStep) return StepPath::projected;
    if (decoderJointArgmax_) {
        if (biased && decoderJoint_) return StepPath::fused;
        if (biased && decoder_ && joint_) return StepPath::bare;
        // Reached without a bias, or with one when no model that yields scores is loaded; in the
        // second case decoding goes on and the bias does not alter the choice.
        return StepPath::argmax;
    }
    if (decoderJoint_) return StepPath::fused;
    if (decoder_ && joint_) return StepPath::bare;
    throw ASRError::processingFailed(decodeNoPathText);
}

StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::runStepPath(
    StepPath path, const Model& bareDecoder, const Array& token, const Array& tokenLength, const Array& h,
    const Array& c, const Array& encoderStep, const Array& projectedStep, const StepFailureTexts& texts,
    bool defaultBareOptions) {
    // These four inputs are common to all paths; a path adds its own encoder input or, for the
    // bare models, runs the joint separately afterwards.
    std::map<std::string, MLFeatureValue> inputs{{"token", MLFeatureValue(token)},
                                                 {"token_length", MLFeatureValue(tokenLength)},
                                                 {"h_in", MLFeatureValue(h)},
                                                 {"c_in", MLFeatureValue(c)}};
    // Moves `inputs` into the model call, so it can run only once per runStepPath. That holds
    // because each case of the switch returns straight away.
    const auto fusedStep = [&](const Model& model, const std::optional<coreml::MLPredictionOptions>& options,
                               const char* encoderName, const Array& step, const char* scoreName, const char* failure) {
        inputs.emplace(encoderName, MLFeatureValue(step));
        const auto outputs = model->prediction(coreml::MLDictionaryFeatureProvider(std::move(inputs)), decodeOptionsOr(options));
        const auto scores = RecognizerArrays::outputArray(outputs, scoreName);
        StepResult result{0, RecognizerArrays::outputArray(outputs, "h_out"),
                          RecognizerArrays::outputArray(outputs, "c_out")};
        // All outputs are checked before a result is returned, so a failed step throws while the
        // caller's h, c and token are still those of the last emitted token.
        if (!scores || !result.h || !result.c) throw ASRError::processingFailed(failure);
        // A "token_id" output is already the model's decision and is only validated. Logits go
        // through chooseToken.
        result.token = std::string_view(scoreName) == "token_id" ? decodeTokenIdValue(*scores, failure) : chooseToken(*scores);
        return result;
    };
    switch (path) {
        case StepPath::projected:
            return fusedStep(decoderJointNoEncProj_, decoderJointNoEncProjPredictionOptions_, "encoder_proj",
                             projectedStep, "logits", texts.projected);
        case StepPath::argmax:
            return fusedStep(decoderJointArgmax_, decoderJointArgmaxPredictionOptions_, "encoder", encoderStep,
                             "token_id", texts.argmax);
        case StepPath::fused:
            return fusedStep(decoderJoint_, decoderJointPredictionOptions_, "encoder", encoderStep, "logits",
                             texts.fused);
        case StepPath::bare: break;
    }
    // The bare path needs its own check, because drainFrame falls back to it without testing that
    // both models are loaded.
    if (!bareDecoder || !joint_) throw ASRError::processingFailed(decodeNoPathText);
    // The prediction network runs on the last token and state alone. The encoder frame enters only
    // in the joint run that follows.
    const auto decoded = bareDecoder->prediction(
        coreml::MLDictionaryFeatureProvider(std::move(inputs)),
        defaultBareOptions ? coreml::MLPredictionOptions{} : decodeOptionsOr(decoderPredictionOptions_));
    const auto decoderOut = RecognizerArrays::outputArray(decoded, "decoder_out");
    // The new state is returned along with the token and not stored here; the caller adopts it
    // only if the token is not blank.
    StepResult result{0, RecognizerArrays::outputArray(decoded, "h_out"),
                      RecognizerArrays::outputArray(decoded, "c_out")};
    if (!decoderOut || !result.h || !result.c) throw ASRError::processingFailed(texts.decoder);
    const coreml::MLDictionaryFeatureProvider jointInputs(
        {{"encoder", MLFeatureValue(encoderStep)}, {"decoder", MLFeatureValue(sliceDecoderOutput(*decoderOut))}});
    const auto scored =
        joint_->prediction(jointInputs, defaultBareOptions ? coreml::MLPredictionOptions{} : decodeOptionsOr(jointPredictionOptions_));
    const auto logits = RecognizerArrays::outputArray(scored, "logits");
    if (!logits) throw ASRError::processingFailed(texts.joint);
    result.token = chooseToken(*logits);
    return result;
}

// --- Token emission ---

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPiece(
    std::int64_t forId, const NemotronMultilingualTokenizer& tokenizer) {
    const NemotronMultilingualDecoded decoded = tokenizer.decode({forId});
    // A language tag is reported apart from the text, so it is tested first and given its brackets
    // back: "en" becomes "<en>". keepDecodedTokens strips them again. An id that yields neither a
    // language nor text gives no piece.
    if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
    if (decoded.text.empty()) return std::nullopt;
    return decoded.text;
}

void StreamingNemotronMultilingualAsrManager::appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk,
                                                                const NemotronMultilingualTokenizer& tokenizer) {
    // Locks by itself, unlike the emission helpers below, which run under the lock already held by
    // the decoding loops. It passes no ids and no tokenizer, so only the timing list can grow; the
    // id list and the detected language stay as they are.
    std::lock_guard lock(mutex_);
    if (const auto timing = observeEmittedToken(tokenId, frameInChunk, tokenizer)) {
        keepDecodedTokens({}, std::span(&*timing, 1), nullptr);
    }
}

std::optional<TokenTiming> StreamingNemotronMultilingualAsrManager::observeEmittedToken(
    std::int64_t tokenId, std::int64_t frameInChunk, const NemotronMultilingualTokenizer& tokenizer) {
    // The bias sees the token before the language tag test, so tags also advance its state even
    // though they get no timing.
    if (vocabularyBias_) vocabularyBias_->observe(tokenId);
    if (config_.langTagTokenIds().contains(tokenId)) return std::nullopt;
    // Frames count from the start of the stream, not of the chunk. With a base of 28 and frame 3
    // the token starts at 31 * 0.08 = 2.48 s and ends at 2.56 s. Several tokens from one frame
    // share the same times.
    const double start = static_cast<double>(absoluteFrameBase_ + frameInChunk) * decodeFrameSeconds;
    // An id without a raw token still gets a timing, with empty text. The last value is a constant
    // 1.0, not a score from the model.
    return TokenTiming{tokenizer.rawToken(tokenId).value_or(""), tokenId, start, start + decodeFrameSeconds, 1.0f};
}

void StreamingNemotronMultilingualAsrManager::keepDecodedTokens(std::span<const std::int64_t> tokenIds,
                                                                std::span<const TokenTiming> timings,
                                                                const NemotronMultilingualTokenizer* tokenizer) {
    // Language tags are kept among the ids but have no timing, so the two lists can differ in
    // length and must not be matched by index.
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), tokenIds.begin(), tokenIds.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    // The first language found is kept, and later tags do not replace it. Without a tokenizer the
    // tag cannot be turned into text, so the search is skipped.
    if (firstDetectedLanguage_ || !tokenizer) return;
    for (const std::int64_t id : tokenIds) {
        if (!config_.langTagTokenIds().contains(id)) continue;
        // A tag that yields no piece does not end the search; the next tag among these ids is
        // tried.
        if (const auto piece = tokenizerPiece(id, *tokenizer)) {
            firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
            return;
        }
    }
}

void StreamingNemotronMultilingualAsrManager::closeDecodedChunk(std::int64_t encoderFrames) {
    // Must run after the chunk's tokens are emitted, since their times are computed from the old
    // base. Moving it earlier would shift the whole chunk late by its own length.
    absoluteFrameBase_ += encoderFrames;
    ++processedChunks_;
}

void StreamingNemotronMultilingualAsrManager::emitToken(std::int64_t tokenId, std::int64_t frameInChunk, const Array& h,
                                                        const Array& c, Array& currentH, Array& currentC,
                                                        std::int32_t& currentToken,
                                                        std::vector<std::int64_t>& newTokens,
                                                        const NemotronMultilingualTokenizer& tokenizer) {
    newTokens.push_back(tokenId);
    // The timing is worked out before the id is stored; a language tag gives none, and an empty
    // span is passed on in its place.
    const std::optional<TokenTiming> timing = observeEmittedToken(tokenId, frameInChunk, tokenizer);
    keepDecodedTokens(std::span(&tokenId, 1), timing ? std::span(&*timing, 1) : std::span<const TokenTiming>{},
                      &tokenizer);
    // Token and state move forward together, and only on an emission. The next prediction run must
    // see the emitted token with the state that was returned for it, so updating one without the
    // other would corrupt the decoding.
    currentH = h;
    currentC = c;
    currentToken = static_cast<std::int32_t>(tokenId);
}

// --- Greedy step loop ---

void StreamingNemotronMultilingualAsrManager::runGreedyDecode(const MultiArray& encoded, const MultiArray& encoderProj,
                                                              std::int64_t numEncoderFrames, MultiArray& currentH,
                                                              MultiArray& currentC, std::int32_t& currentToken,
                                                              std::vector<std::int64_t>& newTokens,
                                                              const NemotronMultilingualTokenizer& tokenizer) {
    // Held for the whole chunk. The helpers called from here take no lock of their own, which is
    // why emitToken uses observeEmittedToken directly and not appendTokenTiming.
    std::lock_guard lock(mutex_);
    for (std::int64_t t = 0; t < numEncoderFrames; ++t) {
        // The plain encoder output is required even when the projected path is used. The test sits
        // inside the loop, so a chunk with zero frames passes without any output.
        if (!encoded) throw ASRError::processingFailed("Encoder output is missing for frame " + std::to_string(t));
        const Array encoderStep = encoderStepFor(*encoded, t);
        // Left null unless both the projection and a model that takes it are present;
        // chooseStepPath then picks among the other paths.
        const Array projectedStep = encoderProj && decoderJointNoEncProj_ ? projectedStepFor(*encoderProj, t) : nullptr;
        const bool fresh = decodeTokenPreallocDisabled();
        for (std::int64_t symbols = 0; symbols < decodeMaxSymbolsPerFrame; ++symbols) {
            const Array token = tokenInput(currentToken, fresh);
            const Array tokenLength = tokenLengthInput(fresh);
            const StepPath path = chooseStepPath(projectedStep != nullptr);
            static constexpr StepFailureTexts texts{
                "B3+B1 fused decoder_joint_noencproj failed", "Triple-fused decoder_joint_argmax failed",
                "Fused decoder_joint failed", "Decoder failed", "Joint failed"};
            const StepResult step = runStepPath(path, decoder_, token, tokenLength, currentH, currentC, encoderStep,
                                                projectedStep, texts, false);
            // A blank ends the frame and its returned state is dropped, so the next frame starts
            // from the same token and state as this step did.
            if (step.token == config_.blankIdx()) break;
            // After an emission the same frame is scored again with the new token, until a blank
            // or the limit of ten. An input of three tokens then a blank thus costs four steps.
            emitToken(step.token, t, step.h, step.c, currentH, currentC, currentToken, newTokens, tokenizer);
        }
    }
}

// --- Speculative blank windows ---

std::int64_t StreamingNemotronMultilingualAsrManager::chooseWindowRowToken(const MLMultiArray& logits, std::int64_t row) {
    // The logits are [1, K, 1, V]: axis 1 selects the window row and axis 3 the vocabulary. The
    // caller has checked the rank and that enough rows exist.
    const std::int64_t vocabulary = logits.shape()[3];
    const std::int64_t rowOffset = row * logits.strides()[1];
    const std::int64_t vocabularyStride = logits.strides()[3];
    // Starting from the blank makes a row without any usable score count as silence.
    std::int64_t plain = config_.blankIdx();
    float best = decodeLowestScore;
    const auto scores = decodeRowScores(logits, rowOffset, vocabulary, vocabularyStride, windowRowScores_);
    // An empty view with a vocabulary above zero means the layout could not be read as a row, and
    // the scan in the other branch takes over.
    if (!scores.empty() || vocabulary == 0) {
        // Most rows of most windows are blank: settling that is one comparison pass.
        if (!vocabularyBias_ && decodeRowIsBlank(scores, config_.blankIdx(), decodeLowestScore)) return plain;
        // A row with no score above the lowest float gives the blank here too, as
        // the scan below does: a row without a real score must not emit token 0.
        if (const auto found = platform::dsp::maxWithIndex(scores); found && found->value > decodeLowestScore) {
            plain = static_cast<std::int64_t>(found->index);
            best = found->value;
        }
    } else {
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            const float score = RecognizerArrays::floatAtOffset(logits, rowOffset + v * vocabularyStride);
            // The strict comparison keeps the earliest of equal scores, matching the tie rule in
            // decodeRowIsBlank.
            if (score > best) {
                best = score;
                plain = v;
            }
        }
    }
    if (!vocabularyBias_) return plain;
    const auto& candidates = vocabularyBias_->candidates();
    // Saved because the loop below overwrites `best` with boosted values, while the trace reports
    // the scores before boosting.
    const float plainScore = best;
    std::int64_t pick = plain;
    for (const auto& candidate : candidates) {
        // Candidate ids outside the vocabulary are passed over, as their offset would lie outside
        // this row.
        if (candidate.tokenId < 0 || candidate.tokenId >= vocabulary) continue;
        const float boosted =
            RecognizerArrays::floatAtOffset(logits, rowOffset + candidate.tokenId * vocabularyStride) + candidate.boost;
        // A boosted score must strictly beat the best so far, the blank's included. Against a
        // plain 5.0, a candidate at 4.0 with a boost of 1.5 reaches 5.5 and is picked; with a
        // boost of 1.0 it only ties and the plain token stays.
        if (boosted > best) {
            best = boosted;
            pick = candidate.tokenId;
        }
    }
    if (pick != plain) {
        traceBiasFlip(plain, pick, plainScore,
                      RecognizerArrays::floatAtOffset(logits, rowOffset + pick * vocabularyStride));
    }
    return pick;
}

void StreamingNemotronMultilingualAsrManager::drainFrame(const MLMultiArray& encoded, const MLMultiArray& encoderProj,
                                                         std::int64_t frame, const Model& decoder, Array& currentH,
                                                         Array& currentC, std::int32_t& currentToken,
                                                         std::vector<std::int64_t>& newTokens,
                                                         const NemotronMultilingualTokenizer& tokenizer) {
    const Array encoderStep = encoderStepFor(encoded, frame);
    // Both step arrays are prepared once and serve all the steps of this frame, as only the token
    // and the state change between them.
    const Array projectedStep = decoderJointNoEncProj_ ? projectedStepFor(encoderProj, frame) : nullptr;
    // The window's token was the first of this frame; at most nine follow it.
    for (std::int64_t drained = 0; drained < decodeMaxSymbolsPerFrame - 1; ++drained) {
        StepPath path;
        // Follows the same preferences as chooseStepPath, but judges the bare path by the decoder
        // passed in, the one the window loop is using.
        if (decoderJointNoEncProj_) path = StepPath::projected;
        else if (decoderJointArgmax_ && vocabularyBias_ && decoderJoint_) path = StepPath::fused;
        else if (decoderJointArgmax_ && vocabularyBias_ && decoder && joint_) path = StepPath::bare;
        else if (decoderJointArgmax_) path = StepPath::argmax;
        else if (decoderJoint_) path = StepPath::fused;
        else path = StepPath::bare;  // without both bare models: the no-path error
        static constexpr StepFailureTexts texts{"Drain B3+B1 failed", "Drain B2 failed", "Drain B1 failed",
                                                "Drain decoder failed", "Drain joint failed"};
        // The last argument makes the bare models run with default prediction options; the other
        // paths still use their stored ones. The token buffers are reused here regardless of the
        // environment switch.
        const StepResult step = runStepPath(path, decoder, tokenInput(currentToken, false), tokenLengthInput(false),
                                            currentH, currentC, encoderStep, projectedStep, texts, true);
        // The blank closes the frame and leaves the token and state of the last emission in place
        // for the next window.
        if (step.token == config_.blankIdx()) return;
        emitToken(step.token, frame, step.h, step.c, currentH, currentC, currentToken, newTokens, tokenizer);
    }
}

void StreamingNemotronMultilingualAsrManager::runSpeculativeBlankDecodeV2(
    const MultiArray& encoded, const MultiArray& encoderProj, std::int64_t numEncoderFrames, const Model& decoder,
    const Model& jointBatched, MultiArray& currentH, MultiArray& currentC, std::int32_t& currentToken,
    std::vector<std::int64_t>& newTokens, const NemotronMultilingualTokenizer& tokenizer) {
    std::lock_guard lock(mutex_);
    // The batched joint takes a fixed number of rows, so shorter windows are padded up to this
    // size.
    const std::int64_t windowFrames = jointNoEncProjBatchedK_;
    // The batch array is kept between chunks and made again only when the window size differs from
    // its second axis.
    if (!encProjBatchReusable_ || encProjBatchReusable_->shape().size() < 2 ||
        encProjBatchReusable_->shape()[1] != windowFrames) {
        encProjBatchReusable_ = MLMultiArray::make({1, windowFrames, decodeProjectedWidth}, MLMultiArrayDataType::float32);
    }
    if (numEncoderFrames < 1) return;
    if (!encoded || !decoder || !jointBatched) throw ASRError::processingFailed(decodeNoPathText);
    // decodeFillWindow reads through raw pointers without bounds checks, so the width and the
    // frame count are verified here. A projection with more frames than needed is accepted.
    if (!encoderProj || encoderProj->shape().size() < 3 || encoderProj->shape()[2] != decodeProjectedWidth ||
        encoderProj->shape()[1] < numEncoderFrames) {
        throw ASRError::processingFailed("encoder_proj must be [1, T, 640] with T >= " + std::to_string(numEncoderFrames));
    }
    const MLMultiArray& projection = *encoderProj;
    float* batch = encProjBatchReusable_->data<float>();

    std::int64_t t = 0;
    while (t < numEncoderFrames) {
        // With windows of 8 and 28 blank frames, the windows hold 8, 8, 8 and 4 rows.
        const std::int64_t rows = std::min(numEncoderFrames - t, windowFrames);
        // One prediction run serves the whole window: its output depends only on the last token
        // and state, and these do not change while frames are blank. A window of blanks thus costs
        // one prediction and one joint run in place of one pair per frame.
        const auto decoded = decoder->prediction(
            coreml::MLDictionaryFeatureProvider({{"token", MLFeatureValue(tokenInput(currentToken, false))},
                                                 {"token_length", MLFeatureValue(tokenLengthInput(false))},
                                                 {"h_in", MLFeatureValue(currentH)},
                                                 {"c_in", MLFeatureValue(currentC)}}),
            decodeOptionsOr(decoderPredictionOptions_));
        const auto decoderOut = RecognizerArrays::outputArray(decoded, "decoder_out");
        const auto windowH = RecognizerArrays::outputArray(decoded, "h_out");
        const auto windowC = RecognizerArrays::outputArray(decoded, "c_out");
        if (!decoderOut || !windowH || !windowC) throw ASRError::processingFailed("Speculative decoder failed");
        const Array decoderStep = sliceDecoderOutput(*decoderOut);
        decodeFillWindow(projection, t, rows, windowFrames, decodeProjectedWidth, batch);
        const auto scored = jointBatched->prediction(
            coreml::MLDictionaryFeatureProvider(
                {{"encoder_proj", MLFeatureValue(encProjBatchReusable_)}, {"decoder", MLFeatureValue(decoderStep)}}),
            decodeOptionsOr(jointNoEncProjBatchedPredictionOptions_));
        const auto logits = RecognizerArrays::outputArray(scored, "logits");
        if (!logits) throw ASRError::processingFailed("Speculative joint_noencproj_batched failed");
        // Only the rows in use are required. The check has to precede the row scan, which indexes
        // axes 1 and 3 of the logits.
        if (logits->shape().size() < 4 || logits->shape()[1] < rows) {
            throw ASRError::processingFailed("Speculative joint_noencproj_batched logits must be [1, " +
                                             std::to_string(windowFrames) + ", 1, V]");
        }
        std::int64_t hitRow = -1;
        std::int64_t hitToken = 0;
        // Stops at the first non-blank row. The rows after it were scored with a token that is now
        // out of date, so their results are discarded.
        for (std::int64_t i = 0; i < rows && hitRow < 0; ++i) {
            const std::int64_t token = chooseWindowRowToken(*logits, i);
            if (token != config_.blankIdx()) {
                hitRow = i;
                hitToken = token;
            }
        }
        ++specWindowsTotal_;
        if (hitRow < 0) {
            ++specWindowsAllBlank_;
            // The token and state are unchanged after a blank window, so the next one continues
            // from the same h and c.
            t += rows;
            continue;
        }
        ++specWindowsHitNonBlank_;
        // The row is turned back into a frame of the chunk: a hit in row 3 of a window starting at
        // frame 8 belongs to frame 11.
        const std::int64_t frame = t + hitRow;
        emitToken(hitToken, frame, windowH, windowC, currentH, currentC, currentToken, newTokens, tokenizer);
        // The same frame may hold more tokens, so it is finished step by step with the new state
        // before the window moves on.
        drainFrame(*encoded, projection, frame, decoder, currentH, currentC, currentToken, newTokens, tokenizer);
        // The next window starts right after the hit, at frame 12 in the example above, and scores
        // the discarded rows again with the updated token.
        t = frame + 1;
    }
}

}  // namespace velora
