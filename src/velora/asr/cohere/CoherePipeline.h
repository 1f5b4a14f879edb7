// The Cohere recogniser: 16 kHz mono audio in one of 14 languages becomes text
// through one encoder pass over 35 s of features and a greedy decoder whose
// key-value cache lives outside the model. Longer audio goes in 35 s windows
// 30 s apart whose token streams are merged on their longest shared run.
//
//   auto models = velora::CoherePipeline::loadModels(encoderDir, decoderDir, vocabDir,
//                                                    velora::CoherePipeline::DecoderVariant::v2,
//                                                    coreml::MLComputeUnits::all);
//   velora::CoherePipeline pipeline(velora::CohereMelSpectrogram({16000, 400, 160, 128, 0, 8000, 0.97f, 2, 1e-6f, 1e-5f}));
//   auto result = pipeline.transcribeLong(samples, models, velora::CohereAsrConfig::Language::german, 100, 1.0f, 0);
//
// Errors are CohereAsrError with fixed texts; errors of the model layer and of
// reading the vocabulary pass through unchanged. A failed call leaves nothing
// behind. Calls may run on several threads at once: each owns its caches and
// token lists, and the feature extractor is used by one of them at a time.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/asr/cohere/CohereAsrConfig.h"
#include "velora/asr/cohere/CohereMelSpectrogram.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };

    // Token id to text piece.
    using Vocabulary = std::unordered_map<int, std::string>;

    struct LoadedModels {
        std::shared_ptr<coreml::MLModel> encoder;
        std::shared_ptr<coreml::MLModel> decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int> tokenIds;   // generated ids without prompt and end token; merged for long audio
        double encoderSeconds = 0;   // summed over windows
        double decoderSeconds = 0;   // summed over windows
        double totalSeconds = 0;     // the whole call
    };

    // Fixed shapes of the two models.
    static constexpr int melFrames = 3500;
    static constexpr int encoderFrames = 438;
    static constexpr int windowSamples = 560000;
    static constexpr int windowHopSamples = 480000;
    static constexpr int promptLength = 10;
    static constexpr int mergeWindowTokens = 32;
    static constexpr int mergeMinMatch = 4;
    static constexpr float maskBlocked = -10000.0f;

    // "cohere_decoder_cache_external_v2.mlmodelc" or "cohere_decoder_cache_external.mlmodelc".
    static std::string_view compiledFileName(DecoderVariant variant) noexcept;
    // v2 takes a self-attention mask of fixed shape [1, 1, 1, 108].
    static bool usesStaticSelfMask(DecoderVariant variant) noexcept;
    // "v2" or "v1".
    static std::string_view variantName(DecoderVariant variant) noexcept;

    // Loads "cohere_encoder.mlmodelc", the variant's decoder and "vocab.json".
    // A missing decoder fails (modelNotFound) before anything is loaded; a decoder
    // without a "k_cache_0" input fails with decodingFailed.
    static LoadedModels loadModels(const std::filesystem::path& encoderDir, const std::filesystem::path& decoderDir,
                                   const std::filesystem::path& vocabDir, DecoderVariant decoderVariant,
                                   coreml::MLComputeUnits computeUnits);

    explicit CoherePipeline(CohereMelSpectrogram mel);

    const CohereMelSpectrogram& melExtractor() const noexcept { return melExtractor_; }

    // Transcribes the first 35 s of `audio`. maxNewTokens below -10 gives an
    // empty result. Throws invalidInput for audio shorter than one hop.
    TranscriptionResult transcribe(std::span<const float> audio, const LoadedModels& models,
                                   CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                   int noRepeatNgram);
    // Any length: up to 35 s as transcribe(), longer in overlapping windows.
    TranscriptionResult transcribeLong(std::span<const float> audio, const LoadedModels& models,
                                       CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                       int noRepeatNgram);

    // max(1, min(encoderSeqLen, ceil(featureLength × encoderFrames / melFrames))).
    static int encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames);

    // Zeroes every element.
    static void zeroFill(coreml::MLMultiArray& array);
    // [1, 1, 1, S]: frames from encoderValid on blocked (-10000), the others 0.
    static std::shared_ptr<coreml::MLMultiArray> buildCrossAttentionMask(int encoderSeqLen, int encoderValid,
                                                                         coreml::MLMultiArrayDataType dtype);
    // Static: [1, 1, 1, 108] with positions after `step` blocked; else [1, 1, 1, step + 1] of zeros.
    static std::shared_ptr<coreml::MLMultiArray> buildSelfAttentionMask(int step, bool useStatic,
                                                                        coreml::MLMultiArrayDataType dtype);
    // Every element as a 32-bit float, in C order.
    static std::vector<float> copyLogitsFloat32(const coreml::MLMultiArray& logits);

    // Each distinct history id's score: divided by the penalty when not
    // negative, multiplied when negative. Penalty 1 or no history: nothing.
    static void applyRepetitionPenalty(std::span<float> scores, std::span<const int> history, float penalty);
    // Bans (-1e9) every id that would repeat an n-gram of the history.
    static void applyNoRepeatNgram(std::span<float> scores, std::span<const int> history, int n);

    // "<0xHH>" stands for the byte HH; anything else for none.
    static std::optional<std::uint8_t> parseByteFallback(std::string_view piece);
    // Pieces joined (control ids below 5, unknown ids and "<|...|>" pieces
    // skipped; byte pieces decoded as UTF-8), word marks as spaces, trimmed.
    static std::string convertTokensToText(std::span<const int> ids, const Vocabulary& vocabulary);
    // prefix + suffix with the longest run shared by the prefix's last and the
    // suffix's first windowTokens ids kept once, when it is minMatch long or longer.
    static std::vector<int> mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                              int windowTokens, int minMatch);

private:
    struct Features {
        std::vector<std::vector<float>> mel;
        int featureLength = 0;
    };
    struct EncoderOutput {
        std::shared_ptr<coreml::MLMultiArray> hidden;
        int encoderValidFrames = 0;
    };
    struct WindowResult {
        std::vector<int> tokenIds;
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };

    Features features(std::span<const float> audio);
    WindowResult transcribeWindow(std::span<const float> audio, const LoadedModels& models,
                                  CohereAsrConfig::Language language, int maxNewTokens, float repetitionPenalty,
                                  int noRepeatNgram);
    static EncoderOutput runEncoder(const std::vector<std::vector<float>>& paddedMel, int featureLength,
                                    const coreml::MLModel& encoder);
    static std::vector<int> decodeCacheExternal(const std::shared_ptr<coreml::MLMultiArray>& encoderHidden,
                                                int encoderValidFrames, CohereAsrConfig::Language language,
                                                int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                                const coreml::MLModel& decoder, bool useStaticSelfMask);
    static Vocabulary loadVocabulary(const std::filesystem::path& vocabDir);

    std::mutex melMutex_;
    CohereMelSpectrogram melExtractor_;
};

}  // namespace velora
