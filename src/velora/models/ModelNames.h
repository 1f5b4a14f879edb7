// The file names Velora's models have inside a repository folder, per model
// family: the names loaders open, the sets of files each family needs, and the
// builders of names that depend on a precision, variant, step or bucket.
// Pure data: nothing here touches the disk or the network, nothing fails, and
// everything may be called from any thread.
//
//   auto names = velora::ModelNames::getRequiredModelNames(velora::Repo::parakeetV3, "int4");
//   // {"Decoder.mlmodelc", "EncoderInt4.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"}
//   velora::ModelNames::LocalVQE::modelFile(velora::LocalVqeVariant::v12, velora::LocalVqeChunk::batch256ms);
//   // "localvqe-v1.2-1.3M-256ms.mlmodelc"
#pragma once

#include "velora/models/CanaryPrecision.h"
#include "velora/models/ChatterboxNanoOutputCapacity.h"
#include "velora/models/LocalVqeVariant.h"
#include "velora/models/PocketTtsPrecision.h"
#include "velora/models/Repo.h"
#include "velora/models/UnifiedEncoderPrecision.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

struct SortformerConfig;

// A set of file names, each relative to the repository folder.
using ModelNameSet = std::set<std::string>;

// The Parakeet TDT encoder builds, each with its own encoder file.
class ParakeetEncoderPrecision {
public:
    enum Value : int { int8, int8V2, int4 };

    constexpr ParakeetEncoderPrecision(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exact, case-sensitive match of "int8", "int8-v2" or "int4"; else none.
    static std::optional<ParakeetEncoderPrecision> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<ParakeetEncoderPrecision>& allCases();

    std::string_view rawValue() const noexcept;
    std::string_view encoderFileName() const noexcept;

private:
    Value value_;
};

namespace ModelNames {

// The file names the folder of `repo` must hold before its models can be
// loaded; `variant` (a precision, variant key, bundle name or bucket,
// depending on the repository) is matched exactly and case-sensitively and
// ignored where the repository has no variants. A fresh set callers may extend.
ModelNameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant);

// The Parakeet TDT batch recogniser.
namespace ASR {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view joint = "JointDecision";
inline constexpr std::string_view ctcHead = "CtcHead";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoder.mlmodelc";
inline constexpr std::string_view jointFile = "JointDecision.mlmodelc";
inline constexpr std::string_view ctcHeadFile = "CtcHead.mlmodelc";
inline constexpr std::string_view jointV3File = "JointDecisionv3.mlmodelc";
inline constexpr std::string_view vocabularyFile = "parakeet_vocab.json";
inline constexpr std::string_view encoderV2File = "Encoder_v2.mlmodelc";
inline constexpr std::string_view encoderInt4File = "EncoderInt4.mlmodelc";

const ModelNameSet& requiredModels();
// Without the encoder: the preprocessor holds it.
const ModelNameSet& requiredModelsFused();
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision);
// The vocabulary file of any Parakeet TDT repository.
std::string_view vocabulary(Repo repo);
}  // namespace ASR

// The Japanese Parakeet TDT recogniser.
namespace TDTJa {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view decoder = "Decoderv2";
inline constexpr std::string_view joint = "Jointerv2";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "Encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "Decoderv2.mlmodelc";
inline constexpr std::string_view jointFile = "Jointerv2.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

const ModelNameSet& requiredModels();
}  // namespace TDTJa

// The Parakeet CTC models: mel front end and audio encoder.
namespace CTC {
inline constexpr std::string_view melSpectrogram = "MelSpectrogram";
inline constexpr std::string_view audioEncoder = "AudioEncoder";
inline constexpr std::string_view melSpectrogramPath = "MelSpectrogram.mlmodelc";
inline constexpr std::string_view audioEncoderPath = "AudioEncoder.mlmodelc";
inline constexpr std::string_view vocabularyPath = "vocab.json";

const ModelNameSet& requiredModels();
}  // namespace CTC

// The end-of-utterance streaming recogniser.
namespace ParakeetEOU {
inline constexpr std::string_view encoder = "streaming_encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint_decision";
inline constexpr std::string_view encoderFile = "streaming_encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint_decision.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";

const ModelNameSet& requiredModels();
}  // namespace ParakeetEOU

// The English Nemotron streaming recogniser.
namespace NemotronStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view decoderJointFile = "decoder_joint.mlmodelc";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view encoderInt8File = "encoder/encoder_int8.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace NemotronStreaming

// The multilingual Nemotron streaming recogniser; the packages are the
// uncompiled forms of the same models.
namespace NemotronMultilingualStreaming {
inline constexpr std::string_view preprocessor = "preprocessor";
inline constexpr std::string_view encoder = "encoder";
inline constexpr std::string_view decoder = "decoder";
inline constexpr std::string_view joint = "joint";
inline constexpr std::string_view preprocessorFile = "preprocessor.mlmodelc";
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";
inline constexpr std::string_view decoderFile = "decoder.mlmodelc";
inline constexpr std::string_view jointFile = "joint.mlmodelc";
inline constexpr std::string_view metadata = "metadata.json";
inline constexpr std::string_view encoderPackage = "encoder.mlpackage";
inline constexpr std::string_view decoderPackage = "decoder.mlpackage";
inline constexpr std::string_view jointPackage = "joint.mlpackage";
inline constexpr std::string_view tokenizer = "tokenizer.json";
inline constexpr std::string_view preprocessorPackage = "preprocessor.mlpackage";
}  // namespace NemotronMultilingualStreaming

// The unified offline and streaming Parakeet recogniser.
namespace ParakeetUnified {
inline constexpr std::string_view decoderFile = "parakeet_unified_decoder.mlmodelc";
inline constexpr std::string_view jointDecisionFile = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view streamingEncoderInt8File = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline constexpr std::string_view streamingEncoderFp16File = "parakeet_unified_encoder_streaming_70_13_13.mlmodelc";
inline constexpr std::string_view offlineEncoderInt8File = "parakeet_unified_encoder_int8.mlmodelc";
inline constexpr std::string_view offlineEncoderFp16File = "parakeet_unified_encoder.mlmodelc";
inline constexpr std::string_view metadata = "metadata.json";

std::string offlineEncoderFile(UnifiedEncoderPrecision precision);
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix);
// Decoder, joint, vocabulary and metadata; plus the offline encoder for a
// variant beginning with "offline" (fp16 when it ends with "fp16").
ModelNameSet requiredModels(std::optional<std::string_view> variant);
}  // namespace ParakeetUnified

// The Canary recogniser.
namespace Canary {
inline constexpr std::string_view preprocessor = "Preprocessor";
inline constexpr std::string_view projection = "Projection";
inline constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
inline constexpr std::string_view projectionFile = "Projection.mlmodelc";
inline constexpr std::string_view encoderInt4 = "EncoderInt4";
inline constexpr std::string_view encoder = "Encoder";
inline constexpr std::string_view encoderInt8 = "EncoderInt8";
inline constexpr std::string_view decoderInt4 = "DecoderInt4";
inline constexpr std::string_view decoder = "Decoder";
inline constexpr std::string_view decoderInt8 = "DecoderInt8";
inline constexpr std::string_view vocabularyFile = "vocab.json";

ModelNameSet requiredModels(CanaryPrecision precision);
}  // namespace Canary

// The Cohere recogniser.
namespace CohereTranscribe {
inline constexpr std::string_view decoderCacheExternalV2CompiledFile = "cohere_decoder_cache_external_v2.mlmodelc";
inline constexpr std::string_view decoderCacheExternalCompiledFile = "cohere_decoder_cache_external.mlmodelc";
inline constexpr std::string_view encoderCompiledFile = "cohere_encoder.mlmodelc";
inline constexpr std::string_view encoder = "cohere_encoder";
inline constexpr std::string_view decoderCacheExternal = "cohere_decoder_cache_external";
inline constexpr std::string_view decoderCacheExternalV2 = "cohere_decoder_cache_external_v2";
inline constexpr std::string_view vocab = "vocab.json";

const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsLegacy();
}  // namespace CohereTranscribe

// The Mandarin Paraformer recogniser.
namespace ParaformerZh {
inline constexpr std::string_view encoderInt8 = "ParaformerEncoder_int8";
inline constexpr std::string_view encoder = "ParaformerEncoder";
inline constexpr std::string_view decoderInt8 = "ParaformerDecoder_int8";
inline constexpr std::string_view decoder = "ParaformerDecoder";
inline constexpr std::string_view preprocessor = "ParaformerPreprocessor";
inline constexpr std::string_view cifAlphas = "ParaformerCifAlphas";
inline constexpr std::string_view encoderInt8File = "ParaformerEncoder_int8.mlmodelc";
inline constexpr std::string_view encoderFile = "ParaformerEncoder.mlmodelc";
inline constexpr std::string_view decoderInt8File = "ParaformerDecoder_int8.mlmodelc";
inline constexpr std::string_view decoderFile = "ParaformerDecoder.mlmodelc";
inline constexpr std::string_view preprocessorFile = "ParaformerPreprocessor.mlmodelc";
inline constexpr std::string_view cifAlphasFile = "ParaformerCifAlphas.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

const ModelNameSet& requiredModels();
}  // namespace ParaformerZh

// The SenseVoice recogniser.
namespace SenseVoice {
inline constexpr std::string_view encoder = "SenseVoiceSmall";
inline constexpr std::string_view encoderInt8 = "SenseVoiceSmall_int8";
inline constexpr std::string_view encoderFp32 = "SenseVoiceSmall_fp32";
inline constexpr std::string_view preprocessor = "SenseVoicePreprocessor";
inline constexpr std::string_view encoderFile = "SenseVoiceSmall.mlmodelc";
inline constexpr std::string_view encoderInt8File = "SenseVoiceSmall_int8.mlmodelc";
inline constexpr std::string_view encoderFp32File = "SenseVoiceSmall_fp32.mlmodelc";
inline constexpr std::string_view preprocessorFile = "SenseVoicePreprocessor.mlmodelc";
inline constexpr std::string_view vocabularyFile = "vocab.json";

const ModelNameSet& requiredModels();
// The encoder for exactly "int8" or "fp32"; the default encoder otherwise.
ModelNameSet requiredModels(std::optional<std::string_view> precision);
}  // namespace SenseVoice

// The chunked diarizer: segmentation and speaker embedding.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace Diarizer

// The offline (community-1) diarizer.
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view pldaParameters = "plda-parameters.json";

const ModelNameSet& requiredModels();
}  // namespace OfflineDiarizer

// The CAM++ speaker embedder.
namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace CampPlus

// The Sortformer diarizers: one bundle per variant and weight format.
namespace Sortformer {

class ModelPrecision {
public:
    enum Value : int { fp16, palettized };

    constexpr ModelPrecision(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exact match of "fp16" or "palettized"; else none.
    static std::optional<ModelPrecision> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<ModelPrecision>& allCases();

    std::string_view rawValue() const noexcept;
    // "v3/fp16" or "v3/palettized".
    std::string_view subdirectory() const noexcept;

private:
    Value value_;
};

class Variant {
public:
    enum Value : int { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

    constexpr Variant(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static const std::vector<Variant>& allCases();

    // The model name, e.g. "Sortformer_v2.1".
    std::string_view name() const noexcept;
    // Precision folder + "/" + name + ".mlmodelc".
    std::string fileName(ModelPrecision precision) const;
    // The fp16 file name.
    std::string fileName() const;
    // A copy of the SortformerConfig preset of the same name.
    SortformerConfig defaultConfiguration() const;
    // Whether `config` has the input shapes this variant's model was exported
    // with: the same mel frames per chunk, FIFO length and cache length.
    bool isCompatible(const SortformerConfig& config) const;

private:
    Value value_;
};

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";
inline constexpr Variant defaultVariant = Variant::fastV2_1;

// None when the configuration names no published variant.
std::optional<std::string> bundle(const SortformerConfig& configuration);
std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);
std::string offlineBundle(ModelPrecision precision);
// The fp16 bundles of all seven variants.
const ModelNameSet& requiredModels();

}  // namespace Sortformer

// The LS-EEND diarizers: one bundle per training corpus and step size.
namespace LSEEND {

class StepSize;

class Variant {
public:
    enum Value : int { ami, callhome, dihard2, dihard3 };

    constexpr Variant(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static const std::vector<Variant>& allCases();

    Repo repo() const noexcept;
    // "ls_eend_ami", "ls_eend_ch", "ls_eend_dih2" or "ls_eend_dih3".
    std::string_view description() const noexcept;
    std::string_view name() const noexcept { return description(); }
    // Variant + "_" + step, e.g. "ls_eend_ami_100ms".
    std::string name(StepSize step) const;
    // Step + "/" + name + ".mlmodelc", e.g. "100ms/ls_eend_ami_100ms.mlmodelc".
    std::string fileName(StepSize step) const;

private:
    Value value_;
};

class StepSize {
public:
    enum Value : int { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };

    constexpr StepSize(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // 1 to 5; none for every other number.
    static std::optional<StepSize> fromRawValue(int rawValue) noexcept;
    static const std::vector<StepSize>& allCases();

    int rawValue() const noexcept { return static_cast<int>(value_); }
    // "100ms" to "500ms".
    std::string description() const;

private:
    Value value_;
};

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;

std::vector<std::string> bundle(Variant variant, StepSize step);
std::vector<std::string> defaultBundle();
// All 20 bundles of every variant and step.
const ModelNameSet& requiredModels();

}  // namespace LSEEND

// The Nemotron 3 diarizer's weight files and weights-version marker.
namespace Nemotron3 {
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".velora-nemotron3-weights";
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";

const ModelNameSet& requiredAssets();
}  // namespace Nemotron3

// The Silero voice activity detector.
namespace VAD {
inline constexpr std::string_view sileroVad = "silero-vad-unified-256ms-v6.2.1";
inline constexpr std::string_view sileroVadFile = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace VAD

// The FSMN voice activity detector.
namespace FsmnVad {
inline constexpr std::string_view preprocessor = "FsmnVadPreprocessor";
inline constexpr std::string_view scorer = "FsmnVad";
inline constexpr std::string_view preprocessorFile = "FsmnVadPreprocessor.mlmodelc";
inline constexpr std::string_view scorerFile = "FsmnVad.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace FsmnVad

// The LocalVQE speech enhancer.
namespace LocalVQE {
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk);
// E.g. "v1.3-16ms".
std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk);
const ModelNameSet& allModels();
// The one model whose variant key equals `variant` exactly; all four otherwise.
ModelNameSet requiredModels(std::optional<std::string_view> variant);
}  // namespace LocalVQE

// The Tessan option-choosing decision model.
namespace Tessan {
inline constexpr std::string_view model = "tessan_fp16_options32";
inline constexpr std::string_view modelFile = "tessan_fp16_options32.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace Tessan

// The English grapheme-to-phoneme models.
namespace G2P {
inline constexpr std::string_view encoder = "G2PEncoder";
inline constexpr std::string_view decoder = "G2PDecoder";
inline constexpr std::string_view vocabulary = "g2p_vocab";
inline constexpr std::string_view encoderFile = "G2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "G2PDecoder.mlmodelc";
inline constexpr std::string_view vocabularyFile = "g2p_vocab.json";

const ModelNameSet& requiredModels();
}  // namespace G2P

// The multilingual grapheme-to-phoneme models.
namespace MultilingualG2P {
inline constexpr std::string_view encoder = "MultilingualG2PEncoder";
inline constexpr std::string_view decoder = "MultilingualG2PDecoder";
inline constexpr std::string_view encoderFile = "MultilingualG2PEncoder.mlmodelc";
inline constexpr std::string_view decoderFile = "MultilingualG2PDecoder.mlmodelc";

const ModelNameSet& requiredModels();
}  // namespace MultilingualG2P

// The Kokoro synthesiser on the Neural Engine.
namespace RorudiVur {
inline constexpr std::string_view albert = "KokoroAlbert.mlmodelc";
inline constexpr std::string_view postAlbert = "KokoroPostAlbert.mlmodelc";
inline constexpr std::string_view alignment = "KokoroAlignment.mlmodelc";
inline constexpr std::string_view prosody = "KokoroProsody_v2.mlmodelc";
inline constexpr std::string_view noise = "KokoroNoise_v2.mlmodelc";
inline constexpr std::string_view vocoder = "KokoroVocoder.mlmodelc";
inline constexpr std::string_view tail = "KokoroTail_v2.mlmodelc";
inline constexpr std::string_view vocab = "vocab.json";
inline constexpr std::string_view defaultVoiceFile = "af_heart.bin";
inline constexpr std::string_view defaultVoiceFileZh = "voices/zf_001.bin";
inline constexpr std::string_view defaultVoiceFileJa = "voices/jf_alpha.bin";
inline constexpr std::string_view g2pwModelZh = "g2pw/g2pw.mlmodelc";

const ModelNameSet& requiredCoreMLModels();
const ModelNameSet& requiredModels();
const ModelNameSet& requiredModelsZh();
const ModelNameSet& requiredModelsJa();
}  // namespace RorudiVur

// The PocketTTS synthesiser.
namespace PocketTTS {
inline constexpr std::string_view condStep = "cond_step";
inline constexpr std::string_view condPrefill = "cond_prefill";
inline constexpr std::string_view flowlmStep = "flowlm_step";
inline constexpr std::string_view flowlmStepV2 = "flowlm_stepv2";
inline constexpr std::string_view flowDecoder = "flow_decoder";
inline constexpr std::string_view flowDecoderFused = "flow_decoder_fused";
inline constexpr std::string_view flowlmStepAne = "flowlm_step_ane";
inline constexpr std::string_view condPrefillAne = "cond_prefill_ane";
inline constexpr std::string_view pocketState = "pocket_state";
inline constexpr std::string_view mimiDecoder = "mimi_decoder";
inline constexpr std::string_view mimiEncoder = "mimi_encoderv2";
inline constexpr std::string_view mimiEncoderV3 = "mimi_encoderv3";
inline constexpr std::string_view condStepFile = "cond_step.mlmodelc";
inline constexpr std::string_view condPrefillFile = "cond_prefill.mlmodelc";
inline constexpr std::string_view flowlmStepFile = "flowlm_step.mlmodelc";
inline constexpr std::string_view flowlmStepV2File = "flowlm_stepv2.mlmodelc";
inline constexpr std::string_view flowDecoderFile = "flow_decoder.mlmodelc";
inline constexpr std::string_view flowDecoderFusedFile = "flow_decoder_fused.mlmodelc";
inline constexpr std::string_view flowlmStepAneFile = "flowlm_step_ane.mlmodelc";
inline constexpr std::string_view condPrefillAneFile = "cond_prefill_ane.mlmodelc";
inline constexpr std::string_view pocketStateFile = "pocket_state.mlmodelc";
inline constexpr std::string_view mimiDecoderFile = "mimi_decoder.mlmodelc";
inline constexpr std::string_view mimiEncoderFile = "mimi_encoderv2.mlmodelc";
inline constexpr std::string_view mimiEncoderV3File = "mimi_encoderv3.mlmodelc";
inline constexpr std::string_view constantsBinDir = "constants_bin";
inline constexpr std::string_view speakerProjWeightFile = "speaker_proj_weight.bin";
inline constexpr std::string_view encoderRecoverPinvFile = "encoder_recover_pinv.bin";

// The function names inside the stateful model.
namespace StateFunction {
inline constexpr std::string_view writeState = "write_state";
inline constexpr std::string_view prefill = "prefill";
inline constexpr std::string_view generate = "generate";
}  // namespace StateFunction

// "flowlm_step.mlmodelc" for fp16, "flowlm_stepv2.mlmodelc" for int8.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision);
// The GPU set at fp16.
const ModelNameSet& requiredModels();
// The GPU set.
ModelNameSet requiredModels(PocketTtsPrecision precision);
// The Neural Engine placements ignore the precision.
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement);
}  // namespace PocketTTS

// The StyleTTS2 synthesiser: eight stage models and length buckets 64, 128, 256.
namespace StyleTTS2 {
inline constexpr std::string_view textEncoder = "text_encoder_fp16";
inline constexpr std::string_view bert = "bert_fp16";
inline constexpr std::string_view refEncoder = "ref_encoder_fp16";
inline constexpr std::string_view fusedDiffusionSampler = "fused_diffusion_sampler_fp16";
inline constexpr std::string_view durationPredictor = "duration_predictor_fp16";
inline constexpr std::string_view fusedF0nHarSource = "fused_f0n_har_source";
inline constexpr std::string_view decoderPre = "decoder_pre_fp16";
inline constexpr std::string_view decoderUpsample = "decoder_upsample_fp16";
inline constexpr std::string_view textEncoderFile = "text_encoder_fp16.mlmodelc";
inline constexpr std::string_view bertFile = "bert_fp16.mlmodelc";
inline constexpr std::string_view refEncoderFile = "ref_encoder_fp16.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerFile = "fused_diffusion_sampler_fp16.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "duration_predictor_fp16.mlmodelc";
inline constexpr std::string_view fusedF0nHarSourceFile = "fused_f0n_har_source.mlmodelc";
inline constexpr std::string_view decoderPreFile = "decoder_pre_fp16.mlmodelc";
inline constexpr std::string_view decoderUpsampleFile = "decoder_upsample_fp16.mlmodelc";
inline constexpr std::string_view bertT64File = "bert_fp16_t64.mlmodelc";
inline constexpr std::string_view bertT128File = "bert_fp16_t128.mlmodelc";
inline constexpr std::string_view bertT256File = "bert_fp16_t256.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT64File = "fused_diffusion_sampler_fp16_t64.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT128File = "fused_diffusion_sampler_fp16_t128.mlmodelc";
inline constexpr std::string_view fusedDiffusionSamplerT256File = "fused_diffusion_sampler_fp16_t256.mlmodelc";

const ModelNameSet& requiredModels();
const ModelNameSet& allModels();
// The two bucket files of 64, 128 or 256; empty for any other length.
ModelNameSet bucketModels(int t);
}  // namespace StyleTTS2

// The Supertonic synthesiser.
namespace Supertonic3 {
inline constexpr std::string_view textEncoder = "TextEncoder";
inline constexpr std::string_view durationPredictor = "DurationPredictor";
inline constexpr std::string_view vectorEstimator = "VectorEstimator";
inline constexpr std::string_view vocoder = "Vocoder";
inline constexpr std::string_view textEncoderFile = "TextEncoder.mlmodelc";
inline constexpr std::string_view durationPredictorFile = "DurationPredictor.mlmodelc";
inline constexpr std::string_view vectorEstimatorFile = "VectorEstimator.mlmodelc";
inline constexpr std::string_view vocoderFile = "Vocoder.mlmodelc";
inline constexpr std::string_view configFile = "tts.json";
inline constexpr std::string_view unicodeIndexerFile = "unicode_indexer.json";
inline constexpr std::string_view variantsSubdir = "VectorEstimatorVariants";

const std::vector<int>& aneBuckets();
const ModelNameSet& requiredModels();
const ModelNameSet& sharedModelFiles();
const ModelNameSet& companionFiles();
// The models and their companion files.
const ModelNameSet& requiredFiles();
// "VectorEstimator", "_L" + bucket when given, "_" + suffix when given.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// That name + ".mlmodelc", inside "VectorEstimatorVariants/" when a suffix or bucket is given.
std::string vectorEstimatorFileFor(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket);
// The shared models, companions and the vector estimators a variant
// ("dyn-<suffix>" or "ane-<suffix>") picks; the default estimator otherwise.
ModelNameSet requiredFiles(std::optional<std::string_view> veVariant);
}  // namespace Supertonic3

// The LuxTTS synthesiser.
namespace LuxTts {
inline constexpr std::string_view gpuVariant = "gpu";
inline constexpr std::string_view aneVariant = "ane";
inline constexpr std::string_view tokensFile = "tokens.txt";
inline constexpr std::string_view configFile = "config.json";
inline constexpr std::string_view vocoder282File = "vocoder/Vocoder282.mlmodelc";
inline constexpr std::string_view vocoder555File = "vocoder/Vocoder555.mlmodelc";

// "VELORA_LUXTTS_VARIANT" trimmed and lower-cased when it is then "gpu" or
// "ane"; read afresh on every call.
std::optional<std::string> variantOverride();
// The override, else "gpu".
std::string defaultVariant();
std::string textEncoderFile(std::string_view variant);
std::string fmDecoderFile(std::string_view variant);
// A given variant is used as it stands; without one, defaultVariant().
ModelNameSet requiredFiles(std::optional<std::string_view> variant);
}  // namespace LuxTts

// The Vantil synthesiser: one synthesiser model per frame bucket.
namespace Vantil {
inline constexpr std::string_view encoderFile = "encoder.mlmodelc";

std::string synthesizerFile(int frames);
const ModelNameSet& requiredModels();
}  // namespace Vantil

// The Moravo synthesiser.
namespace Moravo {
inline constexpr std::string_view textFile = "MoravoText.mlmodelc";
inline constexpr std::string_view acousticFile = "MoravoAcoustic.mlmodelc";
inline constexpr std::string_view vocabFile = "vocab.json";

const ModelNameSet& requiredModels();
}  // namespace Moravo

// The NeuTTS synthesiser.
namespace NeuTts {
inline constexpr std::string_view prefillFile = "LM-Prefill-T768-M2048-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "LM-Decode-M2048-fp16-stateful.mlmodelc";
inline constexpr std::string_view codecFile = "NeuCodec-Decoder-fp16.mlmodelc";
inline constexpr std::string_view tokenizerFile = "tokenizer.json";

const ModelNameSet& requiredModels();
}  // namespace NeuTts

// The multilingual Chatterbox synthesiser.
namespace Chatterbox {
inline constexpr std::string_view prefillFile = "T3-Prefill-T256-M1024-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3-Decode-M1024-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "Flow-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view tokenizerFile = "tokenizer/grapheme_mtl_merged_expanded_v1.json";

const ModelNameSet& requiredModels();
const std::vector<std::string>& auxFiles();
}  // namespace Chatterbox

// The Chatterbox nano synthesiser; the extended files serve the extended output capacity.
namespace ChatterboxNano {
inline constexpr std::string_view prefillFile = "T3Nano-Prefill-T512-M1536-fp16.mlmodelc";
inline constexpr std::string_view decodeFile = "T3Nano-Decode-M1536-fp16-stateful.mlmodelc";
inline constexpr std::string_view flowFile = "FlowMean-N500-fp16.mlmodelc";
inline constexpr std::string_view vocoderFile = "HiFT-T1000-fp16.mlmodelc";
inline constexpr std::string_view flowFileExtended = "FlowMean-N1000-fp16.mlmodelc";
inline constexpr std::string_view vocoderFileExtended = "HiFT-T2000-fp16.mlmodelc";
inline constexpr std::string_view tablesFile = "tables/tables.safetensors";
inline constexpr std::string_view defaultVoiceFile = "tables/voice-default.safetensors";
inline constexpr std::string_view vocabFile = "tokenizer/vocab.json";
inline constexpr std::string_view mergesFile = "tokenizer/merges.txt";
inline constexpr std::string_view addedTokensFile = "tokenizer/added_tokens.json";

const ModelNameSet& requiredModels();
ModelNameSet requiredModels(ChatterboxNanoOutputCapacity capacity);
const std::vector<std::string>& auxFiles();
}  // namespace ChatterboxNano

}  // namespace ModelNames
}  // namespace velora

template <>
struct std::hash<velora::ModelNames::Sortformer::Variant> {
    std::size_t operator()(velora::ModelNames::Sortformer::Variant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::ModelNames::Sortformer::Variant::Value>(variant)));
    }
};

template <>
struct std::hash<velora::ModelNames::LSEEND::Variant> {
    std::size_t operator()(velora::ModelNames::LSEEND::Variant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::ModelNames::LSEEND::Variant::Value>(variant)));
    }
};
