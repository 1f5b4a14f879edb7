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
// operation (model loading, chunk decoding, finishing) reads and writes. The
// mutex is recursive so that the chunk decoder, which runs inside process and
// finish, may call back into the recogniser.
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
#include "velora/asr/parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"
#include "platform/audio/PCMBuffer.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <exception>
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

class NemotronLookAheadWorker;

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

    // --- Model folder ---

    // Reads a model folder: "metadata.json", the encoder (bundle or package),
    // whichever decoding models it holds, "tokenizer.json"; then rebuilds the
    // vocabulary bias, resets the stream state, makes prediction options and
    // step buffers and warms the models up. A missing "metadata.json" changes
    // only the remembered folder; metadata with ids beyond 32 bits, fewer than
    // one mel band or chunk frame, or an empty cache dimension is refused
    // before any model is touched. Models a previous folder left are dropped
    // once the new metadata is read, so two model sets never mix.
    void loadModels(const std::filesystem::path& directory);
    std::optional<std::filesystem::path> modelDirectory() const;
    std::int64_t jointNoEncProjBatchedK() const;
    bool hasEncoderState() const;

    // --- Shared model set and variant download ---

    // Reads a model folder into a set many recognisers can share: metadata,
    // the encoder, the bare decoder and joint when present, the first fused
    // decoder found (arg-max, projected-frame, logits), the batched joint
    // (compute units from VELORA_JOINT_BATCHED_CU), then the tokenizer.
    // Packages are compiled into temporary bundles, deleted again once loaded;
    // nothing is written into the folder. A folder without a decode path, or
    // with the batched joint but not both bare models, is
    // ASRError::processingFailed once every model has loaded; file, metadata,
    // tokenizer and Core ML errors pass through.
    static SharedNemotronMultilingualModels preloadShared(
        const std::filesystem::path& from, std::optional<coreml::MLModelConfiguration> configuration = std::nullopt);
    // Makes the recogniser ready on a shared set: the set's models (a model
    // the set lacks leaves its field empty), tokenizer, metadata and
    // configuration, with front ends, stream state, prediction options and
    // step buffers of its own. Reads no file and runs no warm-up. A set whose
    // metadata the recogniser cannot run with (ids beyond 32 bits, no mel
    // band, no chunk frame, an empty cache dimension) is
    // ASRError::processingFailed before anything is replaced.
    void loadFromShared(const SharedNemotronMultilingualModels& set);

    // "latin" for codes whose lower case begins with en, es, fr, it, pt or de;
    // "multilingual" for any other (the empty code included).
    static std::string languageDirectory(std::string_view languageCode);
    // The variant folder <to>/nemotron-multilingual/<family>/<chunkMs>ms (`to`
    // by default the user's models folder), fetched from the hub without any
    // ".mlpackage" file unless already cached. A cached variant counts only
    // with "metadata.json", "tokenizer.json" and a complete "encoder.mlmodelc";
    // otherwise the missing files are fetched. A cached tokenizer with a
    // stray "<blank>" entry is fetched again, the old one kept when that
    // fails. Download errors pass through when nothing usable is cached.
    static std::filesystem::path downloadVariant(std::string_view languageCode, std::int64_t chunkMs,
                                                 const std::optional<std::filesystem::path>& to = std::nullopt,
                                                 const DownloadProgressHandler& progressHandler = nullptr);
    // downloadVariant, then preloadShared of the folder; errors pass through.
    static SharedNemotronMultilingualModels downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs, const std::optional<std::filesystem::path>& to = std::nullopt,
        std::optional<coreml::MLModelConfiguration> configuration = std::nullopt,
        const DownloadProgressHandler& progressHandler = nullptr);
    // Whether the tokenizer stores "<blank>" under an integer id other than the
    // metadata's blank index. False whenever either file cannot be read or the
    // tokenizer is not an object of strings.
    static bool tokenizerHasCorruptBlankEntry(const std::filesystem::path& tokenizerPath,
                                              const std::filesystem::path& metadataPath);

    // --- Stream ---

    // Buffers the audio (16 kHz mono after conversion); decodes nothing, so it
    // works before a model set is loaded. A conversion error buffers nothing.
    void appendAudio(const platform::audio::PCMBuffer& buffer);
    // Buffers the samples and decodes every whole chunk, lending the chunk
    // decoder the following whole chunk when it is already buffered. Always
    // returns "": the running text goes to the partial callback. Not loaded
    // (or no decoding model): ASRError::notInitialized, nothing buffered.
    std::string process(const platform::audio::PCMBuffer& audioBuffer);
    std::string process(std::span<const float> samples);
    // Pads the pending tail to one chunk and decodes it, closes an open rescue
    // span and returns the text of every token since the last finish (tidied
    // when appendTerminalPunctuation is on). The stream itself goes on.
    std::string finish();
    struct FinishedTranscript {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    FinishedTranscript finishWithTokenTimings();
    std::vector<TokenTiming> getTokenTimings() const;
    std::string getPartialTranscript();
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        friend bool operator==(const DecodeStats&, const DecodeStats&) = default;
    };
    DecodeStats lastDecodeStats() const;
    // A new stream: audio, tokens and stream state back to their start, the
    // language tag seeded again when the forced prefix is on. Never throws.
    void reset();
    // Fresh encoder caches (cache length 1), a fresh encoder state for a
    // stateful encoder, zero decoder state, the blank as last token.
    void resetStates();
    // Feeds the chosen language's tag token through the bare decoder once.
    void applyForcedPrefixIfNeeded();
    // Chooses the prompt for a language (none: automatic); never throws.
    void setLanguage(std::optional<std::string> language);
    void setForcedPrefix(bool enabled);
    // Resets and then drops the models, tokenizer, front ends and caches.
    void cleanup();
    // Trimmed, first character upper-cased, a full stop added unless a final
    // mark is there (U+3002 for "zh…" and "ja…"). Blank text comes back as it is.
    static std::string tidyTerminalPunctuation(std::string_view text, const std::optional<std::string>& language);

    // Blank-span rescue settings, read once per process.
    static bool blankRescueEnabled();
    static float rescueRmsThreshold();
    // The rules behind them for one variable value (none: unset).
    static bool blankRescueValueEnables(const char* value);
    static float rescueRmsThresholdValue(const char* value);

    // --- Encoder windows, step tensors and the voice gate ---

    using MultiArray = std::shared_ptr<coreml::MLMultiArray>;
    // The encoder's mel window [1, melFeatures, totalMelFrames]: the carried
    // cache from frame 0, the chunk's frames from preEncodeCache on, zeros
    // elsewhere. Sources are read through their strides and only inside their
    // shapes; nothing is written past the window whatever the sizes.
    MultiArray prependMelCache(const coreml::MLMultiArray& chunkMel) const;
    static MultiArray prependMelCachePure(const MultiArray& melCache, const coreml::MLMultiArray& chunkMel,
                                          std::int64_t totalMelFrames, std::int64_t melFeatures,
                                          std::int64_t preEncodeCache);
    // The chunk's last min(T, preEncodeCache) frames, the next chunk's cache.
    MultiArray extractMelCache(const coreml::MLMultiArray& chunkMel) const;
    static MultiArray extractMelCachePure(const coreml::MLMultiArray& chunkMel, std::int64_t melFeatures,
                                          std::int64_t preEncodeCache);
    // Column t of "encoded" [1, D, N], row t of "encoder_proj" [1, N, P], and
    // the first step of "decoder_out" [1, H, U]. A time index outside the
    // source, a source below rank 3 or a destination smaller than the step is
    // ASRError::processingFailed; nothing is read or written outside.
    static void fillEncoderStep(coreml::MLMultiArray& into, const coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    static MultiArray extractEncoderStep(const coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    static void fillEncoderProjStep(coreml::MLMultiArray& into, const coreml::MLMultiArray& encoderProj,
                                    std::int64_t timeIndex);
    static MultiArray extractEncoderProjStep(const coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);
    static MultiArray sliceDecoderOutput(const coreml::MLMultiArray& decoderOut);
    // Voice gate switches, fixed at first use: VELORA_VAD_RMS_THRESHOLD used
    // when strictly between 0 and 1 (else 0, gate off); VELORA_VAD_HANGOVER_CHUNKS
    // used when a base-10 integer above 0 (else 2).
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    static float vadRmsThresholdValue(const char* value);
    static std::int64_t vadHangoverChunksValue(const char* value);
    // The gate for one chunk with the given switches: true when the chunk is
    // skipped (counted, the frame base moved past it, nothing else touched).
    bool skipQuietChunk(std::span<const float> chunk, float threshold, std::int64_t hangoverChunks);
    std::int64_t absoluteFrameBase() const;

    // --- Decoding one chunk ---

    // Decodes one chunk of 16 kHz samples into committed tokens: voice gate,
    // encoder output (computed now or the one encoded ahead), decoding, the
    // partial callback; `nextChunk`, when given, is encoded on a worker thread
    // while this chunk decodes, and its result kept for the next call.
    void processChunk(const std::vector<float>& chunk, const std::vector<float>* nextChunk);
    // Greedy transducer decoding of frames 0 ..< numEncoderFrames of "encoded"
    // [1, D, T] (and "encoder_proj" [1, T, 640] when given): at most 10 tokens
    // per frame, the step model chosen before every step. The in-out state is
    // h, c and the last token; every emitted token is appended to `newTokens`
    // and to the transcript with its timing. Throws ASRError::processingFailed
    // (tokens emitted before a failure stay).
    void runGreedyDecode(const MultiArray& encoded, const MultiArray& encoderProj, std::int64_t numEncoderFrames,
                         MultiArray& currentH, MultiArray& currentC, std::int32_t& currentToken,
                         std::vector<std::int64_t>& newTokens, const NemotronMultilingualTokenizer& tokenizer);
    // Scores windows of jointNoEncProjBatchedK frames with one decoder and one
    // batched joint run each; an all-blank window is passed over, a hit is
    // emitted and its frame drained by the step models (at most 9 more tokens).
    void runSpeculativeBlankDecodeV2(const MultiArray& encoded, const MultiArray& encoderProj,
                                     std::int64_t numEncoderFrames, const std::shared_ptr<coreml::MLModel>& decoder,
                                     const std::shared_ptr<coreml::MLModel>& jointBatched, MultiArray& currentH,
                                     MultiArray& currentC, std::int32_t& currentToken,
                                     std::vector<std::int64_t>& newTokens,
                                     const NemotronMultilingualTokenizer& tokenizer);
    // The bias observes the token; a token that is not a language tag gets a
    // timing at (absoluteFrameBase + frameInChunk) × 0.08 s, 0.08 s long.
    void appendTokenTiming(std::int64_t tokenId, std::int64_t frameInChunk, const NemotronMultilingualTokenizer& tokenizer);
    // "<de>" for a language tag, else the token's decoded text; none when empty.
    static std::optional<std::string> tokenizerPiece(std::int64_t forId, const NemotronMultilingualTokenizer& tokenizer);

    // --- Blank-span rescue ---

    // Follows the stream's energy in 1280-sample windows from `chunkStartFrame`
    // on; a span of speech that ends (two quiet windows) is examined.
    void updateRescueSpans(const std::vector<float>& chunk, std::int64_t chunkStartFrame);
    // Closes the open span; one with two or more speech windows and no word in
    // its time range is decoded again from fresh state.
    void closeSpanAndMaybeRescue();
    // Decodes the span's samples from fresh state and splices the words found
    // into the transcript at their time; the live decoding state is put back.
    void rescueDecode(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    // True when some scalar is a letter, mark or number (categories L, M, N).
    static bool containsLexicalContent(std::string_view text);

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

private:
    // Tests reach the stream's state and replace its steps through this
    // class only (tests/support); nothing here is looked at per chunk beyond
    // the fields below.
    friend class StreamingNemotronMultilingualTestAccess;

    using Array = std::shared_ptr<coreml::MLMultiArray>;
    using Model = std::shared_ptr<coreml::MLModel>;

    // The three steps of chunk decoding the stream loop drives; an empty
    // member runs the built-in step. Each may throw and runs with the lock held.
    struct ChunkDecoding {
        std::function<void(const std::vector<float>& chunk, const std::vector<float>* nextChunk)> processChunk{};
        std::function<void(const std::vector<float>& chunk, std::int64_t chunkStartFrame)> updateRescueSpans{};
        std::function<void()> closeSpanAndMaybeRescue{};
    };
    // Loads one bundle for the folder loader; empty: MLModel::load.
    using ModelLoader = std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& bundle,
                                                                       const coreml::MLModelConfiguration&)>;
    // Fixed values for the process-wide switches, for this recogniser only.
    struct SwitchOverrides {
        std::optional<float> vadRmsThreshold{};
        std::optional<std::int64_t> vadHangoverChunks{};
        std::optional<bool> blankRescueEnabled{};
        std::optional<float> rescueRmsThreshold{};
    };

    // Runs `body` with mutex_ held, then hands the partial transcripts it
    // queued to the callback with the lock released (also when `body` throws),
    // so a callback may wait for a thread that calls back in. A nested entry
    // leaves the delivery to the outermost one.
    template <typename Body>
    auto withPartialsDelivered(Body&& body) -> decltype(body());
    void deliverPartials(std::unique_lock<std::recursive_mutex>& lock);

    // The operations behind the public ones, with mutex_ held.
    bool isReady() const;
    void resetLocked();
    void resetStatesLocked();
    void resetRescueState();
    void applyForcedPrefixLocked();
    void seedAfterSetting();
    bool rescueBookkeepingOn();
    void resetStatesForRescue();
    // The switches, or this recogniser's overrides.
    float activeVadRmsThreshold() const;
    std::int64_t activeVadHangoverChunks() const;
    bool activeBlankRescueEnabled() const;
    float activeRescueRmsThreshold() const;
    // Decoding pieces behind the loops (+Decode).
    struct StepResult {
        std::int64_t token = 0;
        Array h;
        Array c;
    };
    enum class StepPath { projected, argmax, fused, bare };
    // What a failing step names: the greedy loop's texts or the drain's.
    struct StepFailureTexts {
        const char* projected;
        const char* argmax;
        const char* fused;
        const char* decoder;
        const char* joint;
    };
    StepPath chooseStepPath(bool hasProjectedStep) const;
    StepResult runStepPath(StepPath path, const Model& bareDecoder, const Array& token, const Array& tokenLength,
                           const Array& h, const Array& c, const Array& encoderStep, const Array& projectedStep,
                           const StepFailureTexts& texts, bool defaultBareOptions);
    void emitToken(std::int64_t tokenId, std::int64_t frameInChunk, const Array& h, const Array& c, Array& currentH,
                   Array& currentC, std::int32_t& currentToken, std::vector<std::int64_t>& newTokens,
                   const NemotronMultilingualTokenizer& tokenizer);
    // The bias observes an emitted token; its timing, none for a language tag.
    std::optional<TokenTiming> observeEmittedToken(std::int64_t tokenId, std::int64_t frameInChunk,
                                                   const NemotronMultilingualTokenizer& tokenizer);
    // The transcript's bookkeeping for what a decode emitted: the ids kept
    // (language tags included), the timings kept, and the first id that is a
    // language tag of the metadata taken as the detected language (only with
    // a tokenizer). Runs with the lock held.
    void keepDecodedTokens(std::span<const std::int64_t> tokenIds, std::span<const TokenTiming> timings,
                           const NemotronMultilingualTokenizer* tokenizer);
    // A decoded chunk done: the frame base moved past its encoder frames, the chunk counted.
    void closeDecodedChunk(std::int64_t encoderFrames);
    Array encoderStepFor(const coreml::MLMultiArray& encoded, std::int64_t timeIndex);
    Array projectedStepFor(const coreml::MLMultiArray& encoderProj, std::int64_t timeIndex);
    Array tokenInput(std::int32_t token, bool fresh);
    Array tokenLengthInput(bool fresh);
    std::int64_t chooseWindowRowToken(const coreml::MLMultiArray& logits, std::int64_t row);
    void drainFrame(const coreml::MLMultiArray& encoded, const coreml::MLMultiArray& encoderProj, std::int64_t frame,
                    const Model& decoder, Array& currentH, Array& currentC, std::int32_t& currentToken,
                    std::vector<std::int64_t>& newTokens, const NemotronMultilingualTokenizer& tokenizer);
    // The chunk pipeline's encoder run for the current chunk (+Pipeline).
    struct EncoderOutput {
        Array encoded;
        Array encoderProj;
    };
    EncoderOutput encodeChunk(const std::vector<float>& chunk);
    void processChunkLocked(const std::vector<float>& chunk, const std::vector<float>* nextChunk);
    void updateRescueSpansLocked(const std::vector<float>& chunk, std::int64_t chunkStartFrame);
    void closeSpanAndMaybeRescueLocked();
    void rescueDecodeLocked(const std::vector<float>& span, std::int64_t spanStartFrame, std::int64_t spanEndFrame);
    bool spliceRescuedTokens(std::size_t idsBefore, std::size_t timingsBefore, std::int64_t frameBase,
                             std::int64_t spanEndFrame, const std::string& spanText, std::int64_t spanStartFrame);
    void decodeOneChunk(const std::vector<float>& chunk, const std::vector<float>* nextChunk);
    std::string finishLocked();
    std::string processLocked(std::span<const float> samples);
    Model loadModel(const std::filesystem::path& bundle, const coreml::MLModelConfiguration& configuration) const;
    void loadOptionalModel(Model& field, const std::filesystem::path& directory, std::string_view name,
                           std::optional<std::string_view> computeUnitVariable);
    void readBatchedJointFrameCount();
    void reportSmartSpeculative() const;
    void makePredictionOptionsForModels();
    void makeStepBuffers();
    void warmupModels();
    static Model loadShared(const std::filesystem::path& directory, std::string_view compiledName,
                            std::string_view packageName, const coreml::MLModelConfiguration& configuration);
    void warmupEncoder();
    void warmupDecoders(const Array& token, const Array& tokenLength, const Array& encoderFrame);
    void rebuildVocabularyBias();
    void loadLogitsStepDecoderForVocabulary();
    std::int64_t chooseToken(const coreml::MLMultiArray& logits);
    std::span<const float> logitsAsFloats(const coreml::MLMultiArray& logits);
    void traceBiasFlip(std::int64_t plain, std::int64_t picked, float plainLogit, float pickedLogit) const;

    mutable std::recursive_mutex mutex_;
    ChunkDecoding chunkDecoding_;
    ModelLoader modelLoader_;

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
    std::vector<float> windowRowScores_;      // a half-float logits row, widened
    Array tokenInputBuf_;                     // int32 [1, 1]
    Array tokenLenBuf_;                       // int32 [1] holding 1
    // Work prepared ahead for the next chunk.
    Array prefetchedEncoded_;
    Array prefetchedEncoderProj_;
    Array prefetchedCacheChannel_;
    Array prefetchedCacheTime_;
    Array prefetchedCacheLen_;
    // The thread the next chunk is encoded on, made by the first look-ahead.
    std::shared_ptr<NemotronLookAheadWorker> lookAheadWorker_;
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
    SwitchOverrides switchOverrides_;
    bool chunkSizeTrackingNoted_ = false;     // the chunk-size line of span tracking was logged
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
    std::vector<std::string> pendingPartials_;  // in order, for the callback once the lock is released
    int partialEntryDepth_ = 0;                 // entries of withPartialsDelivered on the stack
    std::int64_t processedChunks_ = 0;
    std::int64_t lastFinishTokenCount_ = 0;
    std::optional<std::string> lastFinishDetectedLanguage_;
    std::int64_t lastFinishProcessedChunks_ = 0;
    coreml::MLModelConfiguration mlConfiguration_;
    // Logits that are not dense 32-bit floats, converted; reused step to step.
    Array logitsScratch_;
};

template <typename Body>
auto StreamingNemotronMultilingualAsrManager::withPartialsDelivered(Body&& body) -> decltype(body()) {
    std::unique_lock lock(mutex_);
    ++partialEntryDepth_;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<decltype(body())>, bool, decltype(body())>> result;
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
        } else {
            result.emplace(body());
        }
    } catch (...) {
        failure = std::current_exception();
    }
    --partialEntryDepth_;
    if (failure) {
        // The failure is what the caller hears of; a failing callback may not hide it.
        try {
            deliverPartials(lock);
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    deliverPartials(lock);
    if constexpr (!std::is_void_v<decltype(body())>) return std::move(*result);
}

}  // namespace velora
