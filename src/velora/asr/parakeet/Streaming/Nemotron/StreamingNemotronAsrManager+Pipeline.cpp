// The work of one chunk: mel with carried frames, the cache-aware encoder,
// greedy transducer decoding, token timings; and the load-time encoder probe.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"

#include "platform/dsp/ArgMax.h"
#include "velora/asr/ArrayText.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelCache.h"
#include "velora/shared/ANEMemoryUtils.h"

#include <limits>

namespace velora {

namespace {

using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

// A model output read as floats: it must be 32-bit float with the expected rank
// (any rank when `rank` is 0) and hold at least one element unless it may be empty.
void requireFloats(const MLMultiArray& array, std::size_t rank, const char* name, bool mayBeEmpty = false) {
    if (array.dataType() != MLMultiArrayDataType::float32 || (rank != 0 && array.shape().size() != rank) ||
        (array.count() < 1 && !mayBeEmpty)) {
        throw ASRError::processingFailed("Unexpected `" + std::string(name) + "` output: " +
                                         std::string(coreml::dataTypeName(array.dataType())) + " " +
                                         array_text::shapeList(array.shape()));
    }
}

// The index of the largest logit over all elements in memory order (the first
// of equal maxima), read as floats from dense storage.
std::int64_t largestLogit(const MLMultiArray& logits) {
    if (logits.isDense()) {
        const std::span<const float> values(logits.data<float>(), static_cast<std::size_t>(logits.count()));
        // decodeFrame() has already refused an empty array through requireFloats(), so there is a
        // value to pick.
        return static_cast<std::int64_t>(*platform::dsp::argMax(values));
    }
    // Storage with gaps can't be viewed as one span, so the elements are first copied in index
    // order; the winning position is then the token id, as in the dense case.
    std::vector<float> values(static_cast<std::size_t>(logits.count()));
    for (std::int64_t i = 0; i < logits.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(logits.value(i));
    return static_cast<std::int64_t>(*platform::dsp::argMax(values));
}

}  // namespace

// Joins the carried frames and the chunk's own mel into one window of totalFrames. The cache is
// null for the first chunk after a reset. The feature count comes from the second dimension of the
// mel.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel,
                                                                           const MLMultiArray* melCache,
                                                                           std::int64_t preEncodeCache,
                                                                           std::int64_t totalFrames) {
    return NemotronMelCache::window(melCache, mel, totalFrames, mel.shape().at(1), preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel,
                                                                           std::int64_t preEncodeCache) {
    return NemotronMelCache::carried(mel, mel.shape().at(1), preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray& encoded,
                                                                              std::int64_t timeIndex) {
    const std::int64_t channels = encoded.shape().at(1);
    auto step = MLMultiArray::make({1, channels, 1}, MLMultiArrayDataType::float32);
    const auto& strides = encoded.strides();
    for (std::int64_t i = 0; i < channels; ++i) {
        // Offsets go through the strides, because the output may be padded. The batch index is 0
        // and adds nothing: with strides of 56 for channels and 1 for time, channel 3 at time 5 is
        // read at 3 * 56 + 5 = 173.
        step->data<float>()[i] = static_cast<float>(encoded.valueAtOffset(i * strides[1] + timeIndex * strides[2]));
    }
    return step;
}

std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray& decoderOutput) {
    const std::int64_t hidden = decoderOutput.shape().at(1);
    auto slice = MLMultiArray::make({1, hidden, 1}, MLMultiArrayDataType::float32);
    const std::int64_t stride = decoderOutput.strides().at(1);
    for (std::int64_t i = 0; i < hidden; ++i) {
        // No time term is added, so this reads the first time step of the decoder output.
        slice->data<float>()[i] = static_cast<float>(decoderOutput.valueAtOffset(i * stride));
    }
    return slice;
}

// Runs one full chunk; the callers hold the mutex. A missing model or state array throws before
// anything changes. The encoder caches move on right after the encoder has run, while the last
// token and the decoder state are written back once all frames are decoded.
std::optional<std::string> StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
        !hState_ || !cState_) {
        throw ASRError::notInitialized();
    }
    const auto mel = melExtractor_->melSpectrogram(samples);
    const auto input = prependMelCache(*mel, melCache_.get(), config_.preEncodeCache(), config_.totalMelFrames());
    const coreml::MLDictionaryFeatureProvider inputs({
        {"mel", MLFeatureValue(input)},
        {"mel_length", MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(config_.totalMelFrames())))},
        {"cache_channel", MLFeatureValue(cacheChannel_)},
        {"cache_time", MLFeatureValue(cacheTime_)},
        {"cache_len", MLFeatureValue(cacheLen_)},
    });
    const auto result = encoder_->prediction(inputs);
    // The outgoing caches are the next chunk's input, which is how the encoder sees past audio. An
    // output that isn't there leaves the previous array in place.
    if (auto channel = RecognizerArrays::outputArray(*result, "cache_channel_out")) cacheChannel_ = std::move(channel);
    if (auto time = RecognizerArrays::outputArray(*result, "cache_time_out")) cacheTime_ = std::move(time);
    if (auto len = RecognizerArrays::outputArray(*result, "cache_len_out")) cacheLen_ = std::move(len);
    const auto encoded = RecognizerArrays::outputArray(*result, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder failed to produce output");
    // Taken from the chunk's own mel and not from the joined window, and only after
    // prependMelCache() has used the old cache.
    melCache_ = extractMelCache(*mel, config_.preEncodeCache());
    // An encoder output with no frames is allowed: the loop below then does nothing and the frame
    // base stays.
    requireFloats(*encoded, 3, "encoded", true);

    const std::int64_t frames = encoded->shape()[2];
    // Decoding goes on from the token and state the previous chunk ended with. The empty decoder
    // step makes the first separate-model runStep() call run the prediction network.
    Decoded state{lastToken_, hState_, cState_, false, nullptr, nullptr, nullptr};
    for (std::int64_t t = 0; t < frames; ++t) {
        // Frames are numbered across the stream: if the first chunk gave 14 frames, frame 2 of the
        // second chunk is 16. One step array is handed in again for each frame to avoid an
        // allocation.
        decodeFrame(RecognizerArrays::encoderFrameInto(*encoded, t, encoderStep_), state, t + absoluteFrameBase_);
    }
    absoluteFrameBase_ += frames;
    lastToken_ = state.token;
    hState_ = state.h;
    cState_ = state.c;
    ++processedChunks_;
    // Decoding text is skipped when nobody would receive it or nothing new was emitted. Otherwise
    // the result is the whole transcript gathered so far, not just this chunk's part.
    if (!state.emitted || !tokenizer_ || !partialCallback_) return std::nullopt;
    return tokenizer_->decode(accumulatedTokenIds_);
}

// One array serves all steps and is overwritten on each call, so its content holds only until the
// next call.
const std::shared_ptr<MLMultiArray>& StreamingNemotronAsrManager::tokenInput(std::int32_t token) {
    if (!tokenInput_) tokenInput_ = RecognizerArrays::int32Filled({1, 1}, token);
    tokenInput_->data<std::int32_t>()[0] = token;
    return tokenInput_;
}

const std::shared_ptr<MLMultiArray>& StreamingNemotronAsrManager::tokenLengthInput() {
    if (!tokenLengthInput_) tokenLengthInput_ = RecognizerArrays::int32Filled({1}, 1);
    return tokenLengthInput_;
}

// Scores one encoder step against the current token and state. The returned h and c are proposals:
// decodeFrame() copies them into the state only when a token is emitted. The fused model does the
// whole step on each call, while the separate path keeps the prediction network's answer between
// calls.
StreamingNemotronAsrManager::StepOutput StreamingNemotronAsrManager::runStep(const std::shared_ptr<MLMultiArray>& step,
                                                                           Decoded& state) {
    if (decoderJoint_) {
        const coreml::MLDictionaryFeatureProvider features({
            {"token", MLFeatureValue(tokenInput(state.token))},
            {"token_length", MLFeatureValue(tokenLengthInput())},
            {"h_in", MLFeatureValue(state.h)},
            {"c_in", MLFeatureValue(state.c)},
            {"encoder", MLFeatureValue(step)},
        });
        const auto fused = decoderJoint_->prediction(features);
        StepOutput out{RecognizerArrays::outputArray(*fused, "logits"), RecognizerArrays::outputArray(*fused, "h_out"),
                       RecognizerArrays::outputArray(*fused, "c_out")};
        if (!out.logits || !out.h || !out.c) throw ASRError::processingFailed("Fused decoder_joint failed");
        return out;
    }
    // The prediction network's answer changes only with an emitted token: blanks reuse it.
    if (!state.decoderStep) {
        const coreml::MLDictionaryFeatureProvider features({
            {"token", MLFeatureValue(tokenInput(state.token))},
            {"token_length", MLFeatureValue(tokenLengthInput())},
            {"h_in", MLFeatureValue(state.h)},
            {"c_in", MLFeatureValue(state.c)},
        });
        const auto predicted = decoder_->prediction(features);
        const auto decoderOut = RecognizerArrays::outputArray(*predicted, "decoder_out");
        auto h = RecognizerArrays::outputArray(*predicted, "h_out");
        auto c = RecognizerArrays::outputArray(*predicted, "c_out");
        if (!decoderOut || !h || !c) throw ASRError::processingFailed("Decoder failed");
        requireFloats(*decoderOut, 3, "decoder_out");
        state.decoderStep = sliceDecoderOutput(*decoderOut);
        // Kept apart from state.h and state.c, because a blank must leave those as they were.
        state.predictedH = std::move(h);
        state.predictedC = std::move(c);
    }
    StepOutput out{nullptr, state.predictedH, state.predictedC};
    const coreml::MLDictionaryFeatureProvider jointInputs(
        {{"encoder", MLFeatureValue(step)}, {"decoder", MLFeatureValue(state.decoderStep)}});
    const auto scored = joint_->prediction(jointInputs);
    out.logits = RecognizerArrays::outputArray(*scored, "logits");
    if (!out.logits) throw ASRError::processingFailed("Joint failed");
    return out;
}

// Emits tokens for one frame until a blank wins or maxSymbolsPerFrame is reached; the cap keeps a
// model that never answers blank from looping for ever. If the steps give 12, 7 and then blank,
// two tokens are added and both carry this frame's time.
void StreamingNemotronAsrManager::decodeFrame(const std::shared_ptr<MLMultiArray>& step, Decoded& state,
                                              std::int64_t frame) {
    for (int emitted = 0; emitted < maxSymbolsPerFrame; ++emitted) {
        const StepOutput out = runStep(step, state);
        requireFloats(*out.logits, 0, "logits");
        const std::int64_t token = largestLogit(*out.logits);
        if (token == config_.blankIdx()) return;  // the step's new state is dropped
        // Checked before anything is recorded, because the id is narrowed to 32 bits for the
        // model's token input below.
        if (token > std::numeric_limits<std::int32_t>::max()) {
            throw ASRError::processingFailed("Token id " + std::to_string(token) + " does not fit a 32-bit integer");
        }
        accumulatedTokenIds_.push_back(token);
        // A token lasts exactly one frame: frame 16 starts at 16 * frameSeconds. The confidence is
        // a constant 1, not a model score.
        const double start = static_cast<double>(frame) * frameSeconds;
        std::string piece = tokenizer_ ? tokenizer_->rawToken(token).value_or("") : "";
        accumulatedTokenTimings_.push_back(TokenTiming{std::move(piece), token, start, start + frameSeconds, 1.0f});
        state.token = static_cast<std::int32_t>(token);
        state.h = out.h;
        state.c = out.c;
        state.emitted = true;
        // The prediction network has to run again with the new token; without this the joint would
        // go on scoring against the answer for the previous one.
        state.decoderStep.reset();
    }
}

// Runs the encoder once on made-up input and looks for a value other than zero. The caller holds
// the mutex. The cache outputs are not taken over, so the cache members still point to the same
// arrays afterwards.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutputLocked() {
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
    auto mel = MLMultiArray::make({1, config_.melFeatures(), config_.totalMelFrames()}, MLMultiArrayDataType::float32);
    float* values = mel->data<float>();
    // A repeating ramp from 0.10 to 0.26, for example 0.13 at k = 20. No input value is zero, so a
    // zero output can't simply mirror the input.
    for (std::int64_t k = 0; k < mel->count(); ++k) values[k] = static_cast<float>(k % 17) * 0.01f + 0.1f;
    const coreml::MLDictionaryFeatureProvider inputs({
        {"mel", MLFeatureValue(mel)},
        {"mel_length", MLFeatureValue(RecognizerArrays::int32Filled({1}, static_cast<std::int32_t>(config_.totalMelFrames())))},
        {"cache_channel", MLFeatureValue(cacheChannel_)},
        {"cache_time", MLFeatureValue(cacheTime_)},
        {"cache_len", MLFeatureValue(cacheLen_)},
    });
    const auto result = encoder_->prediction(inputs);
    const auto encoded = RecognizerArrays::outputArray(*result, "encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    for (std::int64_t i = 0; i < encoded->count(); ++i) {
        // value() reads any element type through the strides; NaN != 0 counts as non-zero.
        if (encoded->value(i) != 0.0) return true;
    }
    // An output without elements ends here too and counts as all zero.
    return false;
}

}  // namespace velora
