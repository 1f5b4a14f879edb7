// The multilingual Nemotron cache-aware streaming recogniser: one object per
// audio stream. It owns (or shares) the models of one multilingual model
// folder, the stream's encoder caches and decoder state, the buffered audio,
// the emitted tokens with their timings, the language prompt given to the
// encoder, the custom-vocabulary bias and the blank-span rescue state.
//
//   velora::StreamingNemotronMultilingualAsrManager recogniser;   // CPU and Neural Engine
//   recogniser.setPromptId(recogniser.config().promptId("de"));
//   recogniser.setPartialCallback([](const std::string& text) { show(text); });
//
// One mutex serialises the operations; the fields below are the state every
// operation (model loading, chunk decoding, finishing) reads and writes.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/coreml/MLState.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velora {

class StreamingNemotronMultilingualAsrManager {
public:
    using PartialCallback = std::function<void(const std::string&)>;

    // The bonus of a custom term without a usable weight of its own.
    static constexpr float defaultVocabularyBoost = 4.5f;

    // Without a configuration: CPU and Neural Engine, low-precision
    // accumulation allowed; a given one is kept as it is. Loads nothing: the
    // default metadata (blank 13087, prompt 101) holds until a model set loads.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<coreml::MLModelConfiguration> configuration = std::nullopt);

    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    // Replaces any earlier callback; it receives the running transcript.
    void setPartialCallback(PartialCallback callback);
    bool forcedPrefixEnabled() const;
    // The prompt the encoder gets from the next chunk on. Not checked against
    // the metadata and leaves the chosen language as it is. Only a signed
    // 32-bit id is taken: a wider integer does not compile, so no id is
    // silently cut down to another one.
    void setPromptId(std::int32_t promptId);
    template <typename Integer>
        requires(!std::is_same_v<Integer, std::int32_t>)
    void setPromptId(Integer) = delete;
    std::int64_t promptId() const;
    // The first language recognised since the last reset, if any.
    std::optional<std::string> detectedLanguage() const;

    NemotronMultilingualStreamingConfig config() const;
    coreml::MLModelConfiguration mlConfiguration() const;

    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);

    // Nanoseconds spent on mel features, the encoder and decoding; these and
    // the chunk counters only grow over the recogniser's life.
    std::uint64_t prepNanos() const;
    std::uint64_t encNanos() const;
    std::uint64_t decNanos() const;
    std::int64_t chunkCount() const;
    std::int64_t vadSkipCount() const;
    std::int64_t specWindowsTotal() const;
    std::int64_t specWindowsAllBlank() const;
    std::int64_t specWindowsHitNonBlank() const;
    // Blank-span rescue counters; back to 0 at every state reset.
    std::int64_t detectedBlankSpanCount() const;
    std::int64_t blankRescueCount() const;

    // --- Model files, compute units and prediction options ---

    // The compiled bundle `directory`/`compiled`; else the package
    // `directory`/`uncompiled` compiled once into "<stem>.mlmodelc" beside it
    // (the compiler's temporary bundle, with a warning, when it cannot be moved
    // there). Neither present: ASRError::processingFailed naming both and the
    // folder; compiler errors pass through.
    std::filesystem::path locateModelBundle(const std::filesystem::path& directory, std::string_view compiled,
                                            std::string_view uncompiled) const;
    // The configuration the environment variable `name` asks for (CPU, CPU_ONLY,
    // CPU_AND_GPU, ALL or CPU_AND_NE, any case): a fresh default configuration
    // with those compute units, logged. Another value is logged and ignored;
    // unset gives `base` silently. Read at every call.
    static coreml::MLModelConfiguration computeUnitOverride(std::string_view name,
                                                            const coreml::MLModelConfiguration& base,
                                                            const AppLogger& logger);
    // Outputs fed back as the next step's inputs; they never get a backing.
    static const std::set<std::string, std::less<>>& loopbackOutputNames();
    // Options whose backings are new arrays for the model's other outputs, in
    // their declared type and fixed shape (outputs of flexible or unknown
    // shape, and non-array outputs, are left to the model); none when no
    // output qualifies or there is no model.
    static std::optional<coreml::MLPredictionOptions> makePredictionOptions(
        const std::shared_ptr<coreml::MLModel>& model);

    // --- Custom vocabulary ---

    // Keeps the terms and rebuilds the bias against the loaded tokenizer,
    // loading "decoder_joint" from the model folder when only the arg-max
    // decoder (which gives no logits) is loaded. Never throws: what goes wrong
    // is logged and leaves biasing off.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    bool hasVocabularyBias() const;
    // The bias's candidates for the next step; none without a bias.
    std::vector<NemotronVocabularyBias::Candidate> vocabularyCandidates();
    // The token for one decoder step: the arg-max of the logits (read in their
    // own type and strides), unless a bias candidate's logit plus its bonus is
    // strictly higher. Candidates beyond the logits are ignored. Empty logits
    // are ASRError::processingFailed.
    std::int64_t selectToken(const coreml::MLMultiArray& logits);
    // Whether bias flips are traced on standard error: VELORA_BIAS_LOG set to
    // anything but "", "0" or "false" (any case). Read once per process.
    static bool nemotronBiasLogEnabled();
    // The rule of nemotronBiasLogEnabled for one value (none: unset).
    static bool biasLogValueEnables(const char* value);

    // --- For tests (and the lifecycle tests after them) until folder loading exists ---

    struct InstalledModels {
        std::shared_ptr<coreml::MLModel> encoder{};
        std::shared_ptr<coreml::MLModel> decoder{};
        std::shared_ptr<coreml::MLModel> joint{};
        std::shared_ptr<coreml::MLModel> decoderJoint{};
        std::shared_ptr<coreml::MLModel> decoderJointArgmax{};
        std::shared_ptr<coreml::MLModel> decoderJointNoEncProj{};
        std::shared_ptr<coreml::MLModel> jointNoEncProjBatched{};
        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer{};
        std::optional<std::filesystem::path> modelDirectory{};
        // Replaces the metadata (and the blank and prompt taken from it) when present.
        std::optional<NemotronMultilingualStreamingConfig> config{};
    };
    void installModelsForTesting(InstalledModels models);
    InstalledModels installedModelsForTesting() const;

private:
    using Array = std::shared_ptr<coreml::MLMultiArray>;
    using Model = std::shared_ptr<coreml::MLModel>;

    // The operations behind the public ones, with mutex_ held.
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();
    std::int64_t chooseToken(const coreml::MLMultiArray& logits);
    std::span<const float> logitsAsFloats(const coreml::MLMultiArray& logits);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;

    mutable std::mutex mutex_;

    // Logging and front end.
    const AppLogger logger_{"NemotronMultilingualStreaming"};
    std::optional<NemotronMelExtractor> melExtractor_;
    // Computes the next chunk's features ahead, independent of melExtractor_.
    std::optional<NemotronMelExtractor> prefetchMelExtractor_;
    // Models; the decoding path follows which of them are loaded.
    Model encoder_;
    Model decoder_;
    Model joint_;
    Model decoderJoint_;             // logits and the new decoder state
    Model decoderJointArgmax_;       // the chosen token only, no logits
    Model decoderJointNoEncProj_;    // fed with the projected encoder frame
    Model jointNoEncProjBatched_;    // several projected frames per call
    std::int64_t jointNoEncProjBatchedK_ = 8;
    AudioConverter audioConverter_;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer_;
    NemotronMultilingualStreamingConfig config_;
    bool appendTerminalPunctuation_ = false;
    // Audio and transcript.
    std::vector<float> audioBuffer_;
    std::int64_t audioBufferOffset_ = 0;      // first sample not yet decoded
    std::vector<std::int64_t> accumulatedTokenIds_;  // language tags included
    std::vector<CustomVocabularyTerm> vocabularyTerms_;
    std::optional<NemotronVocabularyBias> vocabularyBias_;
    std::optional<std::filesystem::path> modelDirectory_;
    std::vector<TokenTiming> accumulatedTokenTimings_;  // tags excluded
    std::int64_t absoluteFrameBase_ = 0;      // 80 ms encoder frames since the last reset
    std::vector<TokenTiming> lastFinishTokenTimings_;
    std::optional<std::string> firstDetectedLanguage_;
    // Encoder state: explicit caches, or the model's own state object.
    Array cacheChannel_;
    Array cacheTime_;
    Array cacheLen_;
    std::shared_ptr<coreml::MLState> encoderState_;
    Array melCache_;                          // the previous chunk's last preEncodeCache frames
    Array prefetchedMel_;
    // Prediction options with preallocated outputs, one per model.
    std::optional<coreml::MLPredictionOptions> encoderPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> jointPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderJointPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderJointArgmaxPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> decoderJointNoEncProjPredictionOptions_;
    std::optional<coreml::MLPredictionOptions> jointNoEncProjBatchedPredictionOptions_;
    // Step buffers reused by every decoding step.
    Array encoderStepBuf_;                    // float32 [1, encoderDim, 1]
    Array encoderProjStepBuf_;                // float32 [1, 1, 640]
    Array encProjBatchReusable_;              // float32 [1, K, 640], K = jointNoEncProjBatchedK_
    Array tokenInputBuf_;                     // int32 [1, 1]
    Array tokenLenBuf_;                       // int32 [1] holding 1
    // Work prepared ahead for the next chunk.
    Array prefetchedEncoded_;
    Array prefetchedEncoderProj_;
    Array prefetchedCacheChannel_;
    Array prefetchedCacheTime_;
    Array prefetchedCacheLen_;
    // Statistics.
    std::uint64_t prepNanos_ = 0;
    std::uint64_t encNanos_ = 0;
    std::uint64_t decNanos_ = 0;
    std::int64_t chunkCount_ = 0;
    std::int64_t vadSkipCount_ = 0;
    std::int64_t specWindowsTotal_ = 0;
    std::int64_t specWindowsAllBlank_ = 0;
    std::int64_t specWindowsHitNonBlank_ = 0;
    // Energy gate.
    std::int64_t vadConsecutiveLowChunks_ = 0;
    // Blank-span rescue, in 1280-sample analysis windows.
    std::int64_t rescueFrameCursor_ = 0;
    bool rescueSpanOpen_ = false;
    std::int64_t rescueSpanStartFrame_ = 0;
    std::int64_t rescueSpanLastSpeechFrame_ = 0;
    std::int64_t rescueSpanSpeechWindows_ = 0;
    std::int64_t rescueSpanPreRollFrames_ = 0;
    std::int64_t rescueSilentWindowRun_ = 0;
    std::vector<float> rescueSpanAudio_;      // pre-roll included
    bool rescueSpanOverflowed_ = false;
    std::vector<float> rescuePreRollTail_;
    bool inBlankRescue_ = false;
    std::int64_t detectedBlankSpanCount_ = 0;
    std::int64_t blankRescueCount_ = 0;
    // Decoder state.
    Array hState_;                            // float32 [decoderLayers, 1, decoderHidden]
    Array cState_;
    std::int32_t lastToken_;                  // fed to the decoder at the next step
    // Language.
    std::int32_t currentPromptId_;
    std::optional<std::string> currentLanguageCode_;  // none: automatic
    bool useForcedPrefix_ = false;
    // Output and the last finish.
    PartialCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    coreml::MLModelConfiguration mlConfiguration_;
    // Logits that are not dense 32-bit floats, converted; reused step to step.
    Array logitsScratch_;
};

}  // namespace velora
