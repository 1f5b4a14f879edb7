// One model pass of the batch recogniser: preprocessor, encoder and TDT
// decoder over one window, under a length policy.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/dispatch/CancellationToken.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/AsrManager.h"
#include "velora/asr/parakeet/TdtDecoderV2.h"
#include "velora/asr/parakeet/TdtDecoderV3.h"
#include "velora/shared/ASRConstants.h"
#include "velora/shared/MLArrayCache.h"

namespace velora {

namespace {

using coreml::MLMultiArray;

// Converts between samples and encoder frames throughout this pass.
constexpr int64_t samplesPerFrame = ASRConstants::samplesPerEncoderFrame;
// trimmedTail silences the last 0.2 s of real audio but keeps at least 2 s.
constexpr int64_t trimmedTailSamples = 3200;
constexpr int64_t trimmedTailMinimumSamples = 32000;

// Rounds up, so a partly filled frame counts as a whole one. At 1280 samples per frame, 1281
// samples need 2 frames and 0 samples need none.
int64_t framesCovering(int64_t samples) { return (samples + samplesPerFrame - 1) / samplesPerFrame; }

// Hands the borrowed preprocessor array back to the shared cache however the
// inference ends.
class BorrowedArray {
public:
    explicit BorrowedArray(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
    // Runs on a normal return and on a throw alike. Copying is deleted because a second owner
    // would return the same array twice.
    ~BorrowedArray() { sharedMLArrayCache().returnArray(std::move(array_)); }
    BorrowedArray(const BorrowedArray&) = delete;
    BorrowedArray& operator=(const BorrowedArray&) = delete;

private:
    std::shared_ptr<MLMultiArray> array_;
};

// Gives the missing-input error a stable, readable list of feature names.
std::string joinedSortedNames(const coreml::MLFeatureProvider& provider) {
    std::string text;
    for (const std::string& name : provider.featureNames()) {  // a std::set: already sorted
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

// Rounds up to whole frames when the result still fits one pass, and otherwise returns the count
// unchanged. At 1280 samples per frame, 16000 samples become 13 frames, or 16640, while 239500
// would become 240640 and so stays 239500.
int64_t AsrManager::frameAlignedLength(int64_t sampleCount, bool allowAlignment) {
    const int64_t aligned = framesCovering(sampleCount) * samplesPerFrame;
    // 188 frames would pass 240000 samples, the most one pass takes.
    if (allowAlignment && sampleCount < aligned && aligned <= ASRConstants::maxModelSamples) return aligned;
    return sampleCount;
}

// The target length is at least the input size, so the resize can only append silence and cuts no
// audio.
std::pair<std::vector<float>, int64_t> AsrManager::frameAlignedAudio(const std::vector<float>& samples,
                                                                     bool allowAlignment) {
    const int64_t length = frameAlignedLength(static_cast<int64_t>(samples.size()), allowAlignment);
    std::vector<float> aligned(samples);
    aligned.resize(static_cast<size_t>(length), 0.0f);
    return {std::move(aligned), length};
}

// Passes run one at a time, since the lock is held until the hypothesis is ready. Every stage
// works from the single snapshot taken here, so one pass does not mix models from two loads, and
// the snapshot keeps them alive while the decoder borrows them.
AsrManager::InferenceResult AsrManager::runInference(const InferenceRequest& request,
                                                     InferenceLengthPolicy lengthPolicy,
                                                     TdtDecoderState& decoderState) {
    std::lock_guard serving(inferenceMutex_);
    const ModelSnapshot models = snapshot();
    const auto sampleCount = static_cast<int64_t>(request.samples.size());
    // The caller's original length excludes padding it added; without one, all samples count as
    // real audio.
    int64_t validLength = request.originalLength.value_or(sampleCount);

    // trimmedTail works on a copy: the caller's samples stay as they are.
    std::vector<float> trimmedSamples;
    std::optional<int64_t> trimmedFrames;
    if (lengthPolicy.contains(InferenceLengthPolicy::trimmedTail)) {
        // Rounds down to whole frames, unlike framesCovering. At 1280 samples per frame, 48000
        // valid samples leave 44800, or 35 frames. With 20000 valid samples the two-second floor
        // applies and gives 25 frames.
        const int64_t keptFrames =
            std::max(validLength - trimmedTailSamples, trimmedTailMinimumSamples) / samplesPerFrame;
        const int64_t kept = keptFrames * samplesPerFrame;
        if (kept < sampleCount) {
            trimmedSamples = request.samples;
            // Only real audio past the kept part is zeroed; the min keeps the loop inside the
            // vector when the stated length exceeds the samples.
            const int64_t end = std::min(validLength, sampleCount);
            for (int64_t i = kept; i < end; ++i) trimmedSamples[static_cast<size_t>(i)] = 0.0f;
        }
        // From here the shortened length is the one declared to the preprocessor, and its frame
        // count later overrides the caller's.
        validLength = kept;
        trimmedFrames = keptFrames;
    }
    const std::vector<float>& samples = trimmedSamples.empty() ? request.samples : trimmedSamples;

    // With preprocessorFull no valid length is passed on, although `validLength` still sets the
    // decoded frame count further down.
    const std::optional<int64_t> declaredLength = lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull)
                                                      ? std::nullopt
                                                      : std::optional<int64_t>(validLength);
    const std::shared_ptr<coreml::MLFeatureProvider> preprocessorInput =
        preparePreprocessorInput(samples, declaredLength);
    // Taken before the first check that can throw, so a missing model or a cancelled pass also
    // gives the array back.
    const BorrowedArray borrowed(preprocessorInput->featureValue("audio_signal")->multiArrayValue());

    if (!models.preprocessor) throw ASRError::notInitialized();
    const auto cancellation = platform::dispatch::CancellationToken::current();
    // Cancellation is tested here and again before the encoder; a prediction already running is
    // not interrupted by these checks.
    cancellation.throwIfCancelled();
    std::shared_ptr<coreml::MLFeatureProvider> encoderOutput =
        models.preprocessor->prediction(*preprocessorInput, predictionOptions_);

    // Without a separate encoder the preprocessor's own output must hold the encoder features read
    // below.
    if (models.encoder) {
        std::shared_ptr<coreml::MLFeatureProvider> encoderInput =
            prepareEncoderInput(*models.encoder, encoderOutput, *preprocessorInput);
        if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull))
            encoderInput = declaringFullMelLength(encoderInput);
        cancellation.throwIfCancelled();
        encoderOutput = models.encoder->prediction(*encoderInput, predictionOptions_);
    }

    auto encoded = extractFeatureValue(*encoderOutput, "encoder", "Invalid encoder output");
    const auto encodedLength = extractFeatureValue(*encoderOutput, "encoder_length", "Invalid encoder output length");
    const auto encoderSequenceLength = static_cast<int64_t>(encodedLength->value(0));

    // The trimmed count wins, then the caller's count, then one derived from the valid length.
    // Declaring full lengths to the models therefore does not make the decoder run into padding.
    const int64_t framesToDecode =
        trimmedFrames ? *trimmedFrames : request.actualAudioFrames.value_or(framesCovering(validLength));
    TdtHypothesis hypothesis =
        tdtDecodeWithTimings(models, std::move(encoded), encoderSequenceLength, framesToDecode, request, decoderState);
    return {std::move(hypothesis), encoderSequenceLength};
}

// The loaded model decides the blank id and the encoder width, whatever the configuration says.
// The other settings are handed over one by one, so a setting added to ASRConfig must be added
// here too or the adjusted copy would lack it.
ASRConfig AsrManager::decoderConfig(AsrModelVersion version) const {
    const TdtConfig& tdt = config_.tdtConfig();
    if (tdt.blankId == version.blankId() && config_.encoderHiddenSize() == version.encoderHiddenSize()) return config_;
    TdtConfig adjusted = tdt;
    adjusted.blankId = version.blankId();
    return ASRConfig(config_.sampleRate(), adjusted, version.encoderHiddenSize(), config_.parallelChunkConcurrency(),
                     config_.streamingEnabled(), config_.streamingThreshold(), config_.melChunkContextOverride(),
                     config_.dualDecodeArbitration());
}

// Fills one decode request and picks the decoder by model version: the v3 family and tdtJa share
// TdtDecoderV3, and the remaining versions use TdtDecoderV2. `decoderState` is passed by
// reference, so the caller's state is the one the decoder works on.
TdtHypothesis AsrManager::tdtDecodeWithTimings(const ModelSnapshot& models,
                                               std::shared_ptr<coreml::MLMultiArray> encoderOutput,
                                               int64_t encoderSequenceLength, int64_t framesToDecode,
                                               const InferenceRequest& request, TdtDecoderState& decoderState) const {
    if (!models.version || !models.decoder || !models.joint) throw ASRError::notInitialized();
    const AsrModelVersion version = *models.version;

    TdtDecodeRequest decode;
    decode.encoderOutput = std::move(encoderOutput);
    decode.encoderSequenceLength = encoderSequenceLength;
    decode.actualAudioFrames = framesToDecode;
    // The request borrows raw pointers from the snapshot, which must outlive the decode call.
    decode.decoderModel = models.decoder.get();
    decode.jointModel = models.joint.get();
    decode.contextFrameAdjustment = request.contextFrameAdjustment;
    decode.isLastChunk = request.isLastChunk;
    decode.globalFrameOffset = request.globalFrameOffset;
    decode.punctuationTokenIds = models.punctuationTokenIds.get();
    decode.emitTokensAfterGlobalFrame = request.emitTokensAfterGlobalFrame;
    decode.initialTimeIndexOverride = request.initialTimeIndexOverride;

    // This is the one branch that passes on the language and the vocabulary, so a hint has an
    // effect only here.
    if (version.isV3Family()) {
        decode.language = request.language;
        decode.vocabulary = models.vocabulary.get();
        return TdtDecoderV3(decoderConfig(version), TdtModelInference{}, AppLogger("TDT"))
            .decodeWithTimings(decode, decoderState);
    }
    // The same decoder as above, but language and vocabulary stay unset in the request.
    if (version == AsrModelVersion::tdtJa) {
        if (request.language) {
            logger_.debug(
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                "only; Japanese output is always kept.");
        }
        return TdtDecoderV3(decoderConfig(version), TdtModelInference{}, AppLogger("TDT"))
            .decodeWithTimings(decode, decoderState);
    }
    if (request.language) {
        logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                      std::string(version.name()) + ".");
    }
    return TdtDecoderV2(decoderConfig(version)).decodeWithTimings(decode, decoderState);
}

// Matches features to the encoder's declared inputs by name. When the preprocessor supplies them
// all, its provider is passed through without rebuilding it.
std::shared_ptr<coreml::MLFeatureProvider> AsrManager::prepareEncoderInput(
    const coreml::MLModel& encoder, const std::shared_ptr<coreml::MLFeatureProvider>& preprocessorOutput,
    const coreml::MLFeatureProvider& originalInput) {
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    const std::set<std::string> available = preprocessorOutput->featureNames();
    const bool complete =
        std::all_of(inputs.begin(), inputs.end(), [&](const auto& input) { return available.contains(input.first); });
    if (complete) return preprocessorOutput;

    FeatureList features;
    for (const auto& [name, description] : inputs) {
        std::optional<coreml::MLFeatureValue> value = preprocessorOutput->featureValue(name);
        // The preprocessor's value wins when both providers have the name; the original input only
        // fills gaps.
        if (!value) value = originalInput.featureValue(name);
        if (!value) {
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + joinedSortedNames(*preprocessorOutput) +
                                             ", fallback inputs: " + joinedSortedNames(originalInput));
        }
        features.emplace_back(name, value->multiArrayValue());
    }
    return createFeatureProvider(features);
}

// Declares every mel frame as valid, padding included, by replacing the length with the mel
// array's last dimension: a shape of {1, 80, 1501} declares 1501. An input without both features,
// or with a mel of another rank, is returned unchanged.
std::shared_ptr<coreml::MLFeatureProvider> AsrManager::declaringFullMelLength(
    const std::shared_ptr<coreml::MLFeatureProvider>& input) {
    const auto mel = input->featureValue("mel");
    const auto melLength = input->featureValue("mel_length");
    if (!mel || !melLength || mel->multiArrayValue()->shape().size() != 3) return input;

    const MLMultiArray& lengthArray = *melLength->multiArrayValue();
    // A new array is made because the old one still belongs to the provider it came from; shape
    // and data type are copied to suit the encoder.
    auto fullLength = MLMultiArray::make(lengthArray.shape(), lengthArray.dataType());
    fullLength->setValue(0, static_cast<double>(mel->multiArrayValue()->shape()[2]));

    FeatureList features;
    for (const std::string& name : input->featureNames()) {
        features.emplace_back(name, name == "mel_length" ? fullLength : input->featureValue(name)->multiArrayValue());
    }
    return createFeatureProvider(features);
}

}  // namespace velora
