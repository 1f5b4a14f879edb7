// The batch Parakeet TDT recogniser: holds one loaded model set and turns 16 kHz
// samples, PCM buffers and audio files into text with token timings. Up to one
// model window (15 s) is decoded in one pass; longer audio goes to the chunk
// processor, which runs this recogniser and clones of it that share its models.
//
//   auto manager = velora::AsrManager::create(velora::ASRConfig::defaultConfig());
//   manager->loadModels(velora::AsrModels::loadLocal(folder, velora::AsrModelVersion::ultra));
//   auto state = velora::TdtDecoderState::make(manager->decoderLayerCount());
//   velora::ASRResult result = manager->transcribe(samples, state);
//
// A recogniser is always held by std::shared_ptr (its callbacks hold it
// weakly). One inference runs at a time per recogniser; every public
// operation may be called from any thread. Errors of the models, the decoder,
// the audio layer and cancellation (platform::CancellationError) pass through
// unchanged; the recogniser's own failures are ASRError.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"
#include "platform/dispatch/SerialQueue.h"
#include "velora/asr/parakeet/ASRConfig.h"
#include "velora/asr/parakeet/ASRResult.h"
#include "velora/asr/parakeet/AsrModelVersion.h"
#include "velora/asr/parakeet/AsrModels.h"
#include "velora/asr/parakeet/ChunkRecognizer.h"
#include "velora/asr/parakeet/TdtDecoderState.h"
#include "velora/asr/parakeet/TdtHypothesis.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/Language.h"
#include "velora/shared/ProgressEmitter.h"

namespace velora {

class AsrManager final : public ChunkRecognizer, public std::enable_shared_from_this<AsrManager> {
public:
    using Vocabulary = std::unordered_map<int, std::string>;
    // (feature name, array) pairs; a later pair with a name already present wins.
    using FeatureList = std::vector<std::pair<std::string, std::shared_ptr<coreml::MLMultiArray>>>;

    // One window of a stream, after seam reconciliation and overlap removal.
    struct ChunkTranscription {
        std::vector<int64_t> tokens;
        std::vector<int64_t> timestamps;  // encoder frames from the window's first sample
        std::vector<float> confidences;
        int64_t encoderSequenceLength = 0;
        // Tokens at the end of the stream's output so far that the caller removes
        // (the previous window's last word, decoded again whole here).
        int64_t droppedPreviousTokens = 0;

        bool operator==(const ChunkTranscription&) const = default;
    };

    struct SeamReconciliation {
        int64_t droppedPrevious = 0;  // tokens to take back from the end of the previous output
        int64_t droppedCurrent = 0;   // leading tokens of the new window to skip

        bool operator==(const SeamReconciliation&) const = default;
    };

    struct Deduplication {
        std::vector<int64_t> deduped;  // the current tokens left
        int64_t removedCount = 0;      // leading current tokens removed

        bool operator==(const Deduplication&) const = default;
    };

    // One word of a piece list: its normalised text and the frame of its first piece.
    struct Word {
        std::string core;
        int64_t frame = 0;

        bool operator==(const Word&) const = default;
    };

    // ---- Construction and models --------------------------------------------

    // A recogniser with `config` that takes `models` over as loadModels does
    // (without its log lines). Pre-warms the shared array cache in the
    // background and opens a progress session.
    static std::shared_ptr<AsrManager> create(ASRConfig config = ASRConfig::defaultConfig(),
                                              std::optional<AsrModels> models = std::nullopt);
    // Waits for the background work started by this recogniser.
    ~AsrManager() override;

    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Takes the set over (replacing any earlier one), with its vocabulary and
    // the punctuation ids found in it. Nothing is checked.
    void loadModels(const AsrModels& models);
    // Empties the shared array cache in the background; models stay.
    void reset();
    // Releases the models and empties the shared array cache in the
    // background; the vocabulary, punctuation ids and progress stay.
    void cleanup();

    // Preprocessor, decoder and joint present, and the encoder too unless the
    // set's preprocessor holds it (tdtCtc110m) or no set is recorded.
    bool isAvailable() const;
    // 1 for a loaded tdtCtc110m set, else 2.
    int64_t decoderLayerCount() const;
    std::optional<AsrModels> asrModels() const;
    std::shared_ptr<coreml::MLModel> preprocessorModel() const;
    std::shared_ptr<coreml::MLModel> encoderModel() const;
    std::shared_ptr<coreml::MLModel> decoderModel() const;
    std::shared_ptr<coreml::MLModel> jointModel() const;
    std::set<int> punctuationTokenIds() const;
    const coreml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
    int64_t parallelChunkConcurrency() const { return config_.parallelChunkConcurrency(); }
    bool dualDecodeArbitration() const { return config_.dualDecodeArbitration(); }
    bool seamGapRepair() const { return config_.seamGapRepair(); }
    double seamGapRepairMinGapSeconds() const { return config_.seamGapRepairMinGapSeconds(); }
    // The open progress session's stream, or a new session's.
    std::shared_ptr<ProgressStream> transcriptionProgressStream();

    // ---- What the chunk processor reads ----------------------------------------

    const ASRConfig& config() const override { return config_; }
    std::optional<AsrModelVersion> modelVersion() const override;
    // The configuration's override when set; else true unless a v3-family set is loaded.
    bool melChunkContext() const override;
    Vocabulary vocabulary() const override;
    const AppLogger& logger() const override { return logger_; }
    // A new recogniser with this configuration sharing the loaded model set
    // (nothing is reloaded); null without a set.
    std::shared_ptr<ChunkRecognizer> makeWorkerClone() const override;

    // ---- Transcription --------------------------------------------------------

    // 16 kHz mono samples: at least 0.3 s. Up to 240000 samples take one model
    // pass continuing `decoderState`; longer inputs go to the chunk processor
    // (which keeps decoder states of its own) inside a progress session that is
    // finished, or failed with the error, when the call ends. Throws
    // ASRError::notInitialized without models, ASRError::invalidAudioData for
    // too few samples.
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    // The buffer converted to 16 kHz mono first.
    ASRResult transcribe(const platform::audio::PCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    // A whole file converted in memory; with streaming enabled, a file longer
    // than the streaming threshold goes through transcribeDiskBacked instead.
    // A file whose format reports no usable sample rate fails as unopenable
    // (platform::audio::AudioFileError, cannotOpen).
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt);
    // A file decoded to a temporary file of samples and transcribed by the chunk
    // processor; the temporary file is removed on every way out. `decoderState`
    // is not used.
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt);

    // One window of a sliding window over a stream. With earlier tokens and
    // their global frames the decoder restarts from zero and emits nothing from
    // before the earlier output's last word; the word cut at the seam is
    // reconciled and tokens repeating the earlier output are removed.
    ChunkTranscription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                       const std::vector<int64_t>& previousTokens,
                                       const std::optional<std::vector<int64_t>>& previousTokenTimestamps,
                                       int64_t globalFrameOffset, bool isLastChunk,
                                       std::optional<Language> language = std::nullopt);

    // ---- Inference --------------------------------------------------------------

    // Preprocessor, encoder and decoder over one window (see ChunkRecognizer).
    // The preprocessor's sample array is borrowed from the shared array cache
    // and handed back on every way out.
    InferenceResult runInference(const InferenceRequest& request, InferenceLengthPolicy lengthPolicy,
                                 TdtDecoderState& decoderState) override;

    // "audio_signal" (float32 [1, n], borrowed from the shared array cache and
    // to be handed back by the caller) and "audio_length" (int32 [1]:
    // `actualLength`, else n).
    std::shared_ptr<coreml::MLFeatureProvider> preparePreprocessorInput(const std::vector<float>& samples,
                                                                        std::optional<int64_t> actualLength) const;
    // `preprocessorOutput` itself when it holds every encoder input; else a
    // provider of the encoder's inputs taken from it, or from `originalInput`
    // where it lacks one. Throws ASRError::processingFailed naming an input
    // found in neither.
    static std::shared_ptr<coreml::MLFeatureProvider> prepareEncoderInput(
        const coreml::MLModel& encoder, const std::shared_ptr<coreml::MLFeatureProvider>& preprocessorOutput,
        const coreml::MLFeatureProvider& originalInput);
    // The input with "mel_length" rewritten to the mel spectrogram's whole
    // length (its third axis); unchanged without both features or a 3-D mel.
    static std::shared_ptr<coreml::MLFeatureProvider> declaringFullMelLength(
        const std::shared_ptr<coreml::MLFeatureProvider>& input);
    // Samples padded with zeros to whole encoder frames when allowed and the
    // result stays within one model window; with the length to declare.
    static std::pair<std::vector<float>, int64_t> frameAlignedAudio(const std::vector<float>& samples,
                                                                    bool allowAlignment);
    // The length frameAlignedAudio declares for `sampleCount` samples.
    static int64_t frameAlignedLength(int64_t sampleCount, bool allowAlignment);

    // ---- Tokens ------------------------------------------------------------------

    // The pieces joined, the word mark turned into spaces, outer spaces and
    // tabs trimmed; unknown ids are skipped.
    std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const override;
    // One timing per token, ordered by frame; empty unless ids, frames and
    // confidences have equal, non-zero counts. Missing durations count as 0.
    // Starts are shifted earlier by "TDT_EMISSION_DELAY_FRAMES" frames (1 when
    // unset or malformed, including magnitudes beyond one model window).
    std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                const std::vector<int64_t>& timestamps,
                                                const std::vector<float>& confidences,
                                                const std::vector<int64_t>& tokenDurations) const override;
    // 0.1 for an empty text; 0.5 (with a warning) for missing or mismatched
    // confidences; else their mean within 0.1 ... 1.0.
    float calculateConfidence(int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) const override;
    // The emission delay "TDT_EMISSION_DELAY_FRAMES" currently sets.
    static int64_t emissionDelayFrames();
    // Every word mark replaced by a space.
    static std::string normalizedTimingToken(std::string_view piece);

    // The tokens of `current` left after removing a leading run that repeats
    // the end of `previous` (an exact suffix-prefix overlap first, else a run
    // starting within the first boundarySearchFrames positions). Frames, when
    // both sides have them, must agree within `frameTolerance`.
    Deduplication removeDuplicateTokenSequence(const std::vector<int64_t>& previous,
                                               const std::vector<int64_t>& current, int64_t maxOverlap,
                                               const std::optional<std::vector<int64_t>>& previousTimestamps,
                                               const std::optional<std::vector<int64_t>>& currentTimestamps,
                                               int64_t frameTolerance, const std::set<int>& punctuationTokens) const;

    // ---- Word seams (pure) ---------------------------------------------------------

    // The pieces joined, lower-cased, with outer spaces and punctuation removed.
    static std::string wordCore(std::span<const std::string> pieces);
    // Where the last word starts; none when that is index 0 or nothing starts a word.
    static std::optional<int64_t> trailingWordStartIndex(const std::vector<std::string>& pieces);
    static bool isPunctuationPiece(std::string_view piece);
    static bool startsWordPiece(const std::vector<std::string>& pieces, int64_t index);
    // The exclusive end of the word starting at `start`.
    static int64_t wordExtent(const std::vector<std::string>& pieces, int64_t start);
    static std::vector<Word> words(const std::vector<std::string>& pieces, const std::vector<int64_t>& timestamps,
                                   int64_t upTo);
    static std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
    // How many tokens to take back from the previous output and to skip at the
    // start of the new window so the word cut at the seam appears once. All
    // frames count from the start of the stream.
    static SeamReconciliation reconcileFinalWindowSeam(
        const std::vector<int64_t>& previousTokens, const std::vector<int64_t>& previousTimestamps,
        int64_t trailingWordStart, const std::vector<int64_t>& currentTokens,
        const std::vector<int64_t>& currentTimestamps, const std::vector<std::string>& currentPieces,
        const std::vector<std::string>& previousPieces, const std::vector<std::string>& suppressedPieces,
        const std::vector<int64_t>& suppressedTimestamps, int64_t jitterFrames, int64_t frameTolerance);

    // ---- Feature helpers ----------------------------------------------------------

    static std::shared_ptr<coreml::MLFeatureProvider> createFeatureProvider(const FeatureList& features);
    // A new array with `value` in element 0.
    static std::shared_ptr<coreml::MLMultiArray> createScalarArray(int64_t value, const std::vector<int64_t>& shape,
                                                                   coreml::MLMultiArrayDataType dataType);
    // The named feature's array; ASRError::processingFailed(errorMessage) when missing.
    static std::shared_ptr<coreml::MLMultiArray> extractFeatureValue(const coreml::MLFeatureProvider& provider,
                                                                     const std::string& key,
                                                                     const std::string& errorMessage);
    // The same for (key, error suffix) pairs: a missing key fails with
    // processingFailed("Invalid " + suffix).
    static std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> extractFeatureValues(
        const coreml::MLFeatureProvider& provider, const std::vector<std::pair<std::string, std::string>>& keys);

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    AsrManager(Passkey, ASRConfig config, std::optional<AsrModels> models);

private:
    // What one inference reads of the recogniser, taken under the lock.
    struct ModelSnapshot {
        std::shared_ptr<coreml::MLModel> preprocessor;
        std::shared_ptr<coreml::MLModel> encoder;
        std::shared_ptr<coreml::MLModel> decoder;
        std::shared_ptr<coreml::MLModel> joint;
        std::optional<AsrModelVersion> version;
        std::shared_ptr<const Vocabulary> vocabulary;
        std::shared_ptr<const std::set<int>> punctuationTokenIds;
    };

    ModelSnapshot snapshot() const;
    std::shared_ptr<const Vocabulary> vocabularySnapshot() const;
    void adoptModels(const AsrModels& models);
    void runInBackground(std::function<void()> work);
    // Nothing but spaces and line breaks.
    static bool isBlankText(std::string_view text);
    std::vector<std::string> piecesOf(const std::vector<int64_t>& tokenIds, const Vocabulary& vocabulary) const;

    ASRResult transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language);
    ASRResult transcribeInOnePass(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  std::optional<Language> language, std::chrono::steady_clock::time_point startTime);
    std::function<void(double)> progressReporter();
    int64_t minimumSampleCount() const;

    // Steps after the encoder: the model set's decoder over the encoder frames.
    TdtHypothesis tdtDecodeWithTimings(const ModelSnapshot& models, std::shared_ptr<coreml::MLMultiArray> encoderOutput,
                                       int64_t encoderSequenceLength, int64_t framesToDecode,
                                       const InferenceRequest& request, TdtDecoderState& decoderState) const;
    ASRConfig decoderConfig(AsrModelVersion version) const;

    const AppLogger logger_{"ASR"};
    const ASRConfig config_;
    const AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;
    const coreml::MLPredictionOptions predictionOptions_;

    mutable std::mutex stateMutex_;  // guards the fields below
    std::shared_ptr<coreml::MLModel> preprocessorModel_;
    std::shared_ptr<coreml::MLModel> encoderModel_;
    std::shared_ptr<coreml::MLModel> decoderModel_;
    std::shared_ptr<coreml::MLModel> jointModel_;
    std::optional<AsrModels> asrModels_;
    std::shared_ptr<const Vocabulary> vocabulary_;
    std::shared_ptr<const std::set<int>> punctuationTokenIds_;

    // One inference at a time: the chunk processor gives each worker one chunk.
    std::mutex inferenceMutex_;

    // Warming and emptying the array cache, in the order asked for; destroyed
    // first, it waits for what is queued.
    platform::dispatch::SerialQueue background_{"velora.asr.cache"};
};

}  // namespace velora
