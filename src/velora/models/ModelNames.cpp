/*
 * Answers which files a repository needs, and builds the names that depend on a precision,
 * variant, chunk, step or bucket. getRequiredModelNames is the way in by repository: it turns the
 * optional variant text into the choice its family understands and calls that family's function.
 * Where the text is matched against known values, an unknown one gives the family's default; a few
 * families instead use it as part of a path or as the file name itself. Fixed sets are local
 * statics built on first use and returned by reference, while sets that depend on an argument are
 * built anew and returned by value.
 */
#include "velora/models/ModelNames.h"

#include "velora/diarizer/sortformer/SortformerConfig.h"

#include <array>
#include <cstdlib>

namespace velora {

namespace {

// The extension of a compiled Core ML model, which is a directory rather than a single file.
constexpr std::string_view compiledExtension = ".mlmodelc";

// Expects a stem without extension; a name that already ends in .mlmodelc would get it twice.
std::string compiled(std::string_view stem) { return std::string(stem) + std::string(compiledExtension); }

// Copies each name into the set, so the views need to last only for the call, and temporaries such
// as textEncoderFile(chosen) may be passed. A name given twice is kept once.
ModelNameSet setOf(std::initializer_list<std::string_view> names) {
    ModelNameSet set;
    for (auto name : names) set.emplace(name);
    return set;
}

// Takes the first set by value, so a shared static set passed in is copied and stays unchanged.
ModelNameSet united(ModelNameSet set, const ModelNameSet& more) {
    set.insert(more.begin(), more.end());
    return set;
}

// substr cuts the count to the text's length, so a text shorter than the prefix compares unequal
// without a size test.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: for a shorter text the subtraction would wrap and substr
    // would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// ---------------------------------------------------------------------------
// ParakeetEncoderPrecision

std::optional<ParakeetEncoderPrecision> ParakeetEncoderPrecision::fromRawValue(std::string_view rawValue) noexcept {
    // Compares with the text rawValue() gives, so the spellings are kept in one place. The match
    // is exact and case-sensitive. A new precision has to be added here as well as in allCases().
    for (auto precision : {int8, int8V2, int4}) {
        if (ParakeetEncoderPrecision(precision).rawValue() == rawValue) return ParakeetEncoderPrecision(precision);
    }
    return std::nullopt;
}

const std::vector<ParakeetEncoderPrecision>& ParakeetEncoderPrecision::allCases() {
    static const std::vector<ParakeetEncoderPrecision> cases = {int8, int8V2, int4};
    return cases;
}

std::string_view ParakeetEncoderPrecision::rawValue() const noexcept {
    switch (value_) {
        case int8: return "int8";
        case int8V2: return "int8-v2";
        case int4: return "int4";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new enumerator is not handled; the other enum switches here follow the
    // same pattern.
    return "int8";
}

// The precision changes the encoder file alone; requiredModelsV3 combines it with parts common to
// the three precisions.
std::string_view ParakeetEncoderPrecision::encoderFileName() const noexcept {
    switch (value_) {
        case int8: return ModelNames::ASR::encoderFile;
        case int8V2: return ModelNames::ASR::encoderV2File;
        case int4: return ModelNames::ASR::encoderInt4File;
    }
    return ModelNames::ASR::encoderFile;
}

namespace ModelNames {

// ---------------------------------------------------------------------------
// Recognisers

namespace ASR {
const ModelNameSet& requiredModels() {
    // Built once on first use, even with several threads, and alive until the program ends, so
    // callers may keep the reference. The other fixed sets work the same way.
    static const ModelNameSet set = setOf({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
// The set of requiredModels() without a separate encoder file; parakeetTdtCtc110m uses it.
const ModelNameSet& requiredModelsFused() {
    static const ModelNameSet set = setOf({preprocessorFile, decoderFile, jointFile});
    return set;
}
// Differs from requiredModels() in two places: the encoder follows the precision, and the joint
// file is the V3 one.
ModelNameSet requiredModelsV3(ParakeetEncoderPrecision precision) {
    return setOf({preprocessorFile, precision.encoderFileName(), decoderFile, jointV3File});
}
// The repository is ignored: the vocabulary has the same file name whichever one is asked about.
std::string_view vocabulary(Repo) { return vocabularyFile; }
}  // namespace ASR

namespace TDTJa {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({preprocessorFile, encoderFile, decoderFile, jointFile});
    return set;
}
}  // namespace TDTJa

namespace CTC {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({melSpectrogramPath, audioEncoderPath});
    return set;
}
}  // namespace CTC

namespace ParakeetEOU {
// The vocabulary belongs to the set, unlike in the ASR sets above, where vocabulary() names it
// separately.
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({encoderFile, decoderFile, jointFile, vocab});
    return set;
}
}  // namespace ParakeetEOU

namespace NemotronStreaming {
const ModelNameSet& requiredModels() {
    // Asks for the separate decoder and joint files as well as the combined decoderJointFile. The
    // encoder is listed in its int8 form only.
    static const ModelNameSet set =
        setOf({preprocessorFile, encoderInt8File, decoderFile, jointFile, decoderJointFile, tokenizer, metadata});
    return set;
}
}  // namespace NemotronStreaming

namespace ParakeetUnified {
std::string offlineEncoderFile(UnifiedEncoderPrecision precision) {
    return std::string(precision == UnifiedEncoderPrecision::int8 ? offlineEncoderInt8File : offlineEncoderFp16File);
}
std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) {
    // Only int8 is marked in the name. With the suffix "ctx" the result ends in
    // "_streaming_ctx_int8.mlmodelc" for int8 and in "_streaming_ctx.mlmodelc" for fp16.
    return "parakeet_unified_encoder_streaming_" + std::string(contextSuffix) +
           (precision == UnifiedEncoderPrecision::int8 ? "_int8.mlmodelc" : ".mlmodelc");
}
ModelNameSet requiredModels(std::optional<std::string_view> variant) {
    // These four are needed whatever the variant. Without a variant, or with one that does not
    // start with "offline", the set holds no encoder; a streaming encoder's name comes from
    // streamingEncoderFile.
    auto set = setOf({decoderFile, jointDecisionFile, vocab, metadata});
    if (variant && startsWith(*variant, "offline")) {
        // Only the ending is examined: "offline-fp16" gives fp16, while "offline" and
        // "offline-int8" both give int8.
        auto precision = endsWith(*variant, "fp16") ? UnifiedEncoderPrecision::fp16 : UnifiedEncoderPrecision::int8;
        set.insert(offlineEncoderFile(precision));
    }
    return set;
}
}  // namespace ParakeetUnified

namespace Canary {
ModelNameSet requiredModels(CanaryPrecision precision) {
    // Encoder and decoder stems are passed as a pair so that both come from one precision;
    // preprocessor, projection and vocabulary are common to the three.
    auto withStems = [](std::string_view encoderStem, std::string_view decoderStem) {
        return setOf({preprocessorFile, projectionFile, compiled(encoderStem), compiled(decoderStem), vocabularyFile});
    };
    switch (precision) {
        case CanaryPrecision::int4: return withStems(encoderInt4, decoderInt4);
        case CanaryPrecision::fp16: return withStems(encoder, decoder);
        case CanaryPrecision::int8: return withStems(encoderInt8, decoderInt8);
    }
    // Matches the int4 default that getRequiredModelNames uses for canary1bV2.
    return withStems(encoderInt4, decoderInt4);
}
}  // namespace Canary

namespace CohereTranscribe {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({encoderCompiledFile, decoderCacheExternalV2CompiledFile, vocab});
    return set;
}
// Differs from requiredModels() only in the decoder file. getRequiredModelNames does not return
// this set, so code that works with the older decoder has to ask for it here.
const ModelNameSet& requiredModelsLegacy() {
    static const ModelNameSet set = setOf({encoderCompiledFile, decoderCacheExternalCompiledFile, vocab});
    return set;
}
}  // namespace CohereTranscribe

namespace ParaformerZh {
const ModelNameSet& requiredModels() {
    // Holds encoder and decoder in both the plain and the int8 form, so either can be loaded
    // afterwards; a variant has no effect for this repository.
    static const ModelNameSet set = setOf(
        {preprocessorFile, encoderFile, encoderInt8File, cifAlphasFile, decoderFile, decoderInt8File});
    return set;
}
}  // namespace ParaformerZh

namespace SenseVoice {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({preprocessorFile, encoderFile});
    return set;
}
ModelNameSet requiredModels(std::optional<std::string_view> precision) {
    std::string_view encoder = encoderFile;
    // An empty optional compares unequal to any text, so no separate check is needed. Without a
    // precision, or with an unknown one, encoderFile stays chosen and the result equals
    // requiredModels().
    if (precision == std::string_view("int8")) encoder = encoderInt8File;
    if (precision == std::string_view("fp32")) encoder = encoderFp32File;
    return setOf({preprocessorFile, encoder});
}
}  // namespace SenseVoice

// ---------------------------------------------------------------------------
// Diarizers and speaker models

namespace Diarizer {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({segmentationFile, embeddingFile});
    return set;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
// A separate set rather than an addition to Diarizer's; getRequiredModelNames picks it when the
// variant is exactly "offline".
const ModelNameSet& requiredModels() {
    static const ModelNameSet set =
        setOf({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return set;
}
}  // namespace OfflineDiarizer

namespace CampPlus {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({preprocessorFile, modelFile});
    return set;
}
}  // namespace CampPlus

namespace Sortformer {

// Accepts the exact texts that rawValue() returns; others give nothing, and the caller chooses the
// fallback.
std::optional<ModelPrecision> ModelPrecision::fromRawValue(std::string_view rawValue) noexcept {
    if (rawValue == "fp16") return ModelPrecision(fp16);
    if (rawValue == "palettized") return ModelPrecision(palettized);
    return std::nullopt;
}

const std::vector<ModelPrecision>& ModelPrecision::allCases() {
    static const std::vector<ModelPrecision> cases = {fp16, palettized};
    return cases;
}

std::string_view ModelPrecision::rawValue() const noexcept { return value_ == fp16 ? "fp16" : "palettized"; }

// The folder is a v3 one for each variant, although the bundle names inside carry v2 or v2.1.
std::string_view ModelPrecision::subdirectory() const noexcept {
    return value_ == fp16 ? "v3/fp16" : "v3/palettized";
}

const std::vector<Variant>& Variant::allCases() {
    static const std::vector<Variant> cases = {fastV2,        fastV2_1,        balancedV2,   balancedV2_1,
                                               highContextV2, highContextV2_1, efficientV2_1};
    return cases;
}

// The stem of the bundle's file name. The dot in "v2.1" belongs to the stem, so code that cuts at
// the first dot would lose part of the name.
std::string_view Variant::name() const noexcept {
    switch (value_) {
        case fastV2: return "Sortformer_v2";
        case fastV2_1: return "Sortformer_v2.1";
        case balancedV2: return "SortformerVuvoruLow_v2";
        case balancedV2_1: return "SortformerVuvoruLow_v2.1";
        case highContextV2: return "SortformerVuvoruHigh_v2";
        case highContextV2_1: return "SortformerVuvoruHigh_v2.1";
        case efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return "Sortformer_v2.1";
}

// For fastV2_1 in palettized form this gives "v3/palettized/Sortformer_v2.1.mlmodelc".
std::string Variant::fileName(ModelPrecision precision) const {
    return std::string(precision.subdirectory()) + "/" + compiled(name());
}

std::string Variant::fileName() const { return fileName(ModelPrecision::fp16); }

SortformerConfig Variant::defaultConfiguration() const {
    switch (value_) {
        case fastV2: return SortformerConfig::fastV2();
        case fastV2_1: return SortformerConfig::fastV2_1();
        case balancedV2: return SortformerConfig::balancedV2();
        case balancedV2_1: return SortformerConfig::balancedV2_1();
        case highContextV2: return SortformerConfig::highContextV2();
        case highContextV2_1: return SortformerConfig::highContextV2_1();
        case efficientV2_1: return SortformerConfig::efficientV2_1();
    }
    // Falls back to the same variant as name(), so model file and configuration would still belong
    // together.
    return SortformerConfig::fastV2_1();
}

// Compares the chunk length in mel frames, the FIFO length and the speaker cache length with the
// variant's preset. Other settings may differ without making the configuration incompatible.
bool Variant::isCompatible(const SortformerConfig& config) const {
    auto preset = defaultConfiguration();
    return preset.chunkMelFrames() == config.chunkMelFrames() && preset.fifoLen == config.fifoLen &&
           preset.spkcacheLen == config.spkcacheLen;
}

// Gives nothing when the configuration names no variant, so the caller has to decide which file to
// load. The precision comes from the configuration too, whereas bundle(variant) uses fp16.
std::optional<std::string> bundle(const SortformerConfig& configuration) {
    if (!configuration.modelVariant) return std::nullopt;
    return configuration.modelVariant->fileName(configuration.precision);
}

std::string bundle(Variant variant) { return variant.fileName(); }

std::string bundle(Variant variant, ModelPrecision precision) { return variant.fileName(precision); }

// Uses the same folders as the variants, but its stem is not one of Variant::allCases(), which is
// what requiredModels() goes through.
std::string offlineBundle(ModelPrecision precision) {
    return std::string(precision.subdirectory()) + "/" + compiled(offlineModelName);
}

const ModelNameSet& requiredModels() {
    // Derived from Variant::allCases(), so a variant added there is included by itself. Only the
    // fp16 paths are listed; a palettized bundle has to be named through the variant argument of
    // getRequiredModelNames.
    static const ModelNameSet set = [] {
        ModelNameSet names;
        for (auto variant : Variant::allCases()) names.insert(variant.fileName());
        return names;
    }();
    return set;
}

}  // namespace Sortformer

namespace LSEEND {

const std::vector<Variant>& Variant::allCases() {
    static const std::vector<Variant> cases = {ami, callhome, dihard2, dihard3};
    return cases;
}

// Each variant lives in a repository of its own, so the repository has to be chosen together with
// the file name.
Repo Variant::repo() const noexcept {
    switch (value_) {
        case ami: return Repo::lseendAmi;
        case callhome: return Repo::lseendCallHome;
        case dihard2: return Repo::lseendDihard2;
        case dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

// Part of the file names on disk, so the short forms "ch", "dih2" and "dih3" must stay as they
// are.
std::string_view Variant::description() const noexcept {
    switch (value_) {
        case ami: return "ls_eend_ami";
        case callhome: return "ls_eend_ch";
        case dihard2: return "ls_eend_dih2";
        case dihard3: return "ls_eend_dih3";
    }
    return "ls_eend_dih3";
}

std::string Variant::name(StepSize step) const { return std::string(description()) + "_" + step.description(); }

// The step appears twice, as folder and in the name: ami at 100 ms gives
// "100ms/ls_eend_ami_100ms.mlmodelc".
std::string Variant::fileName(StepSize step) const { return step.description() + "/" + compiled(name(step)); }

std::optional<StepSize> StepSize::fromRawValue(int rawValue) noexcept {
    // The range is checked before the cast, because a cast alone would accept a number that names
    // no step.
    if (rawValue < 1 || rawValue > 5) return std::nullopt;
    return StepSize(static_cast<Value>(rawValue));
}

const std::vector<StepSize>& StepSize::allCases() {
    static const std::vector<StepSize> cases = {step100ms, step200ms, step300ms, step400ms, step500ms};
    return cases;
}

// The raw value counts units of 100 ms, so 3 becomes "300ms". name() and fileName() build on this
// text.
std::string StepSize::description() const { return std::to_string(rawValue() * 100) + "ms"; }

std::vector<std::string> bundle(Variant variant, StepSize step) { return {variant.fileName(step)}; }

std::vector<std::string> defaultBundle() { return bundle(defaultVariant, defaultStep); }

const ModelNameSet& requiredModels() {
    // Four variants times five steps give twenty paths. The set is the same for each of the four
    // repositories, although a variant's files belong to only one of them.
    static const ModelNameSet set = [] {
        ModelNameSet names;
        for (auto variant : Variant::allCases()) {
            for (auto step : StepSize::allCases()) names.insert(variant.fileName(step));
        }
        return names;
    }();
    return set;
}

}  // namespace LSEEND

namespace Nemotron3 {
// Holds the two assets and no model bundle; the bundle to load is named by the caller through the
// variant.
const ModelNameSet& requiredAssets() {
    static const ModelNameSet set = setOf({silenceEmbeddingFile, preEncodeProjectionFile});
    return set;
}
}  // namespace Nemotron3

// ---------------------------------------------------------------------------
// Voice activity, enhancement, decision

namespace VAD {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({sileroVadFile});
    return set;
}
}  // namespace VAD

namespace FsmnVad {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({preprocessorFile, scorerFile});
    return set;
}
}  // namespace FsmnVad

namespace LocalVQE {

namespace {
// The start of the file name, where versionKey gives the short form used in variant texts. The two
// must tell the versions apart in the same way, since requiredModels matches by key and answers
// with a file.
std::string_view versionBase(LocalVqeVariant variant) {
    return variant == LocalVqeVariant::v13 ? "localvqe-v1.3-4.8M" : "localvqe-v1.2-1.3M";
}
std::string_view versionKey(LocalVqeVariant variant) { return variant == LocalVqeVariant::v13 ? "v1.3" : "v1.2"; }
std::string_view chunkName(LocalVqeChunk chunk) { return chunk == LocalVqeChunk::realtime16ms ? "16ms" : "256ms"; }
}  // namespace

// v13 with the 16 ms chunk gives "localvqe-v1.3-4.8M-16ms.mlmodelc"; the matching variantKey is
// "v1.3-16ms".
std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(versionBase(variant)) + "-" + compiled(chunkName(chunk));
}

std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(versionKey(variant)) + "-" + std::string(chunkName(chunk));
}

// Two versions times two chunk sizes, so four files.
const ModelNameSet& allModels() {
    static const ModelNameSet set = [] {
        ModelNameSet names;
        for (auto variant : allLocalVqeVariants) {
            for (auto chunk : allLocalVqeChunks) names.insert(modelFile(variant, chunk));
        }
        return names;
    }();
    return set;
}

// Searches the four keys for an exact match and returns that one file. Without a variant, or with
// an unknown one such as "v1.3", the four files are returned together.
ModelNameSet requiredModels(std::optional<std::string_view> variant) {
    if (variant) {
        for (auto version : allLocalVqeVariants) {
            for (auto chunk : allLocalVqeChunks) {
                if (variantKey(version, chunk) == *variant) return {modelFile(version, chunk)};
            }
        }
    }
    return allModels();
}

}  // namespace LocalVQE

namespace Tessan {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({modelFile});
    return set;
}
}  // namespace Tessan

// ---------------------------------------------------------------------------
// Speech synthesis

namespace G2P {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({encoderFile, decoderFile, vocabularyFile});
    return set;
}
}  // namespace G2P

namespace MultilingualG2P {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({encoderFile, decoderFile});
    return set;
}
}  // namespace MultilingualG2P

namespace RorudiVur {
// The seven models shared by the three sets below, which add a vocabulary and a default voice, and
// for Chinese one further model.
const ModelNameSet& requiredCoreMLModels() {
    static const ModelNameSet set = setOf({albert, postAlbert, alignment, prosody, noise, vocoder, tail});
    return set;
}
const ModelNameSet& requiredModels() {
    // The shared set is reached through its function, so it is built before this one whichever is
    // asked for first.
    static const ModelNameSet set = united(requiredCoreMLModels(), setOf({vocab, defaultVoiceFile}));
    return set;
}
const ModelNameSet& requiredModelsZh() {
    static const ModelNameSet set =
        united(requiredCoreMLModels(), setOf({vocab, defaultVoiceFileZh, g2pwModelZh}));
    return set;
}
const ModelNameSet& requiredModelsJa() {
    static const ModelNameSet set = united(requiredCoreMLModels(), setOf({vocab, defaultVoiceFileJa}));
    return set;
}
}  // namespace RorudiVur

namespace PocketTTS {
// Matters for the GPU placement only; the other placements name their files without regard to
// precision.
std::string_view flowlmStepFileFor(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::fp16 ? flowlmStepFile : flowlmStepV2File;
}
const ModelNameSet& requiredModels() {
    // Keeps one copy of the fp16 GPU set, the choice made when neither precision nor placement is
    // given.
    static const ModelNameSet set = requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    return set;
}
ModelNameSet requiredModels(PocketTtsPrecision precision) {
    return requiredModels(precision, PocketTtsModelPlacement::gpu);
}
// The placement decides which files take part. The precision is used in the gpu case and ignored
// in the other two.
ModelNameSet requiredModels(PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
    switch (placement) {
        case PocketTtsModelPlacement::gpu:
            return setOf(
                {condPrefillFile, flowlmStepFileFor(precision), flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::ane:
            return setOf(
                {condPrefillAneFile, flowlmStepAneFile, flowDecoderFusedFile, mimiDecoderFile, constantsBinDir});
        case PocketTtsModelPlacement::aneState:
            // One state file stands here in place of the prefill, step and flow decoder files of
            // the other placements.
            return setOf({pocketStateFile, mimiDecoderFile, constantsBinDir});
    }
    return {};
}
}  // namespace PocketTTS

namespace StyleTTS2 {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set =
        setOf({textEncoderFile, bertFile, refEncoderFile, fusedDiffusionSamplerFile, durationPredictorFile,
               fusedF0nHarSourceFile, decoderPreFile, decoderUpsampleFile});
    return set;
}
// Adds the six bucket files, a BERT and a sampler for each of the lengths 64, 128 and 256, to the
// eight of requiredModels().
const ModelNameSet& allModels() {
    static const ModelNameSet set =
        united(requiredModels(), setOf({bertT64File, bertT128File, bertT256File, fusedDiffusionSamplerT64File,
                                        fusedDiffusionSamplerT128File, fusedDiffusionSamplerT256File}));
    return set;
}
// Returns just the pair for this length, without the base set, so a caller that needs both has to
// join them. Any other length gives an empty set.
ModelNameSet bucketModels(int t) {
    switch (t) {
        case 64: return setOf({bertT64File, fusedDiffusionSamplerT64File});
        case 128: return setOf({bertT128File, fusedDiffusionSamplerT128File});
        case 256: return setOf({bertT256File, fusedDiffusionSamplerT256File});
        default: return {};
    }
}
}  // namespace StyleTTS2

namespace Supertonic3 {
// Each length here stands for a vector estimator file of its own: requiredFiles goes through this
// list for an "ane-" variant.
const std::vector<int>& aneBuckets() {
    static const std::vector<int> buckets = {128, 256, 512};
    return buckets;
}
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({textEncoderFile, durationPredictorFile, vectorEstimatorFile, vocoderFile});
    return set;
}
// requiredModels() without the vector estimator, which is the one model that changes with the
// variant.
const ModelNameSet& sharedModelFiles() {
    static const ModelNameSet set = setOf({textEncoderFile, durationPredictorFile, vocoderFile});
    return set;
}
const ModelNameSet& companionFiles() {
    static const ModelNameSet set = setOf({configFile, unicodeIndexerFile});
    return set;
}
const ModelNameSet& requiredFiles() {
    static const ModelNameSet set = united(requiredModels(), companionFiles());
    return set;
}
// The bucket comes before the precision: bucket 256 with the suffix "int8" appends "_L256_int8",
// and with neither the plain name remains.
std::string vectorEstimatorName(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
    std::string name(vectorEstimator);
    if (bucket) name.append("_L").append(std::to_string(*bucket));
    if (precisionSuffix) name.append("_").append(*precisionSuffix);
    return name;
}
std::string vectorEstimatorFileFor(std::optional<std::string_view> precisionSuffix, std::optional<int> bucket) {
    auto file = compiled(vectorEstimatorName(precisionSuffix, bucket));
    // A name with a bucket or a precision lies in the variants folder; the plain file lies at the
    // top level.
    if (precisionSuffix || bucket) return std::string(variantsSubdir) + "/" + file;
    return file;
}
ModelNameSet requiredFiles(std::optional<std::string_view> veVariant) {
    auto set = united(sharedModelFiles(), companionFiles());
    // substr(4) removes the four characters of the prefix, so "dyn-int8" asks for
    // "VectorEstimator_int8.mlmodelc" in the variants folder. A prefix of another length would
    // need another number.
    if (veVariant && startsWith(*veVariant, "dyn-")) {
        set.insert(std::string(variantsSubdir) + "/VectorEstimator_" + compiled(veVariant->substr(4)));
    } else if (veVariant && startsWith(*veVariant, "ane-")) {
        // One file per bucket: "ane-int8" adds three, for the lengths 128, 256 and 512.
        for (int bucket : aneBuckets()) set.insert(vectorEstimatorFileFor(veVariant->substr(4), bucket));
    } else {
        // Also taken for a variant with neither prefix, so unknown text gives the default vector
        // estimator.
        set.emplace(vectorEstimatorFile);
    }
    return set;
}
}  // namespace Supertonic3

namespace LuxTts {

namespace {
// White space and line breaks, independent of the process locale.
bool isTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Lets the environment value be written loosely: " GPU " becomes "gpu". Text of nothing but white
// space becomes empty.
std::string trimmedLowercase(std::string_view text) {
    while (!text.empty() && isTrimmedSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmedSpace(text.back())) text.remove_suffix(1);
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}
}  // namespace

std::optional<std::string> variantOverride() {
    // Read anew at each call, so a change to the environment shows at the next one. The pointer
    // belongs to the environment and is copied before use.
    const char* value = std::getenv("VELORA_LUXTTS_VARIANT");
    if (value == nullptr) return std::nullopt;
    auto variant = trimmedLowercase(value);
    // Only the two known names pass. An empty or misspelt value counts as no override, and
    // defaultVariant() then chooses the GPU one.
    if (variant == gpuVariant || variant == aneVariant) return variant;
    return std::nullopt;
}

std::string defaultVariant() { return variantOverride().value_or(std::string(gpuVariant)); }

std::string textEncoderFile(std::string_view variant) { return std::string(variant) + "/TextEncoder.mlmodelc"; }

std::string fmDecoderFile(std::string_view variant) { return std::string(variant) + "/FmDecoder.mlmodelc"; }

ModelNameSet requiredFiles(std::optional<std::string_view> variant) {
    // A variant given by the caller wins over the environment and is used as the folder name
    // exactly as written, without trimming or a check against the known names.
    std::string chosen = variant ? std::string(*variant) : defaultVariant();
    return setOf({textEncoderFile(chosen), fmDecoderFile(chosen), vocoder282File, vocoder555File, tokensFile,
                  configFile});
}

}  // namespace LuxTts

namespace Vantil {
// The frame count is part of the name: 256 gives "synthesizer_f256.mlmodelc".
std::string synthesizerFile(int frames) { return "synthesizer_f" + std::to_string(frames) + ".mlmodelc"; }
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = [] {
        ModelNameSet names = setOf({encoderFile});
        // One synthesizer for each fixed length, in steps of 128 from 256 to 1024, and then 2048.
        // A length added here must exist as a file in both repositories that share this set.
        for (int frames : {256, 384, 512, 640, 768, 896, 1024, 2048}) names.insert(synthesizerFile(frames));
        return names;
    }();
    return set;
}
}  // namespace Vantil

namespace Moravo {
// One set serves both the int8 and the fp32 repository: the precision lies in the choice of
// repository, not in the file names.
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({textFile, acousticFile, vocabFile});
    return set;
}
}  // namespace Moravo

namespace NeuTts {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({prefillFile, decodeFile, codecFile});
    return set;
}
}  // namespace NeuTts

namespace Chatterbox {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
// These are not part of requiredModels(), so getRequiredModelNames does not report them and they
// must be asked for separately. The vector keeps them in the order listed.
const std::vector<std::string>& auxFiles() {
    static const std::vector<std::string> files = {std::string(tablesFile), std::string(defaultVoiceFile),
                                                   std::string(tokenizerFile)};
    return files;
}
}  // namespace Chatterbox

namespace ChatterboxNano {
const ModelNameSet& requiredModels() {
    static const ModelNameSet set = setOf({prefillFile, decodeFile, flowFile, vocoderFile});
    return set;
}
ModelNameSet requiredModels(ChatterboxNanoOutputCapacity capacity) {
    if (capacity == ChatterboxNanoOutputCapacity::standard) return requiredModels();
    // The extended capacity replaces the flow and vocoder files; prefill and decode are the same
    // for both.
    return setOf({prefillFile, decodeFile, flowFileExtended, vocoderFileExtended});
}
// As with Chatterbox, these come on top of the model set and are not reported by
// getRequiredModelNames.
const std::vector<std::string>& auxFiles() {
    static const std::vector<std::string> files = {std::string(tablesFile), std::string(defaultVoiceFile),
                                                   std::string(vocabFile), std::string(mergesFile),
                                                   std::string(addedTokensFile)};
    return files;
}
}  // namespace ChatterboxNano

// ---------------------------------------------------------------------------
// Per repository

namespace {

// The variant given, as one file name: a bundle the caller will load.
ModelNameSet variantOr(std::optional<std::string_view> variant, const ModelNameSet& fallback) {
    // The text is used unchanged, so the caller must give the complete path, for example
    // "v3/fp16/Sortformer_v2.1.mlmodelc". It replaces the fallback set rather than adding to it.
    if (variant) return {std::string(*variant)};
    return fallback;
}

// A bucket variant such as "t64" gives only that bucket's two files, while "all" gives base and
// bucket files together. Unknown text is treated like no variant.
ModelNameSet styleTTS2Models(std::optional<std::string_view> variant) {
    if (!variant) return StyleTTS2::requiredModels();
    if (*variant == "all") return StyleTTS2::allModels();
    if (*variant == "t64") return StyleTTS2::bucketModels(64);
    if (*variant == "t128") return StyleTTS2::bucketModels(128);
    if (*variant == "t256") return StyleTTS2::bucketModels(256);
    return StyleTTS2::requiredModels();
}

}  // namespace

ModelNameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    // There is no default case, so compilers can point out a repository added to the enum but not
    // here. Cases that do not mention the variant ignore it.
    switch (repo) {
        case Repo::tessan: return Tessan::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::localVqe: return LocalVQE::requiredModels(variant);
        case Repo::parakeetV3: {
            auto precision = variant ? ParakeetEncoderPrecision::fromRawValue(*variant) : std::nullopt;
            // Missing and unknown precision texts both end in int8.
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetRedux:
        case Repo::parakeetUltra:
        case Repo::davede2:
            // The same files as requiredModelsV3 with int8, but fixed: a precision given as
            // variant has no effect on these three.
            return setOf({ASR::preprocessorFile, ASR::encoderFile, ASR::decoderFile, ASR::jointV3File});
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            // The combined decoder and joint bundles are listed beside the separate ones, so the
            // set covers each way of running them.
            return setOf({"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
                          "decoder_joint.mlmodelc", "decoder_joint_noencproj.mlmodelc",
                          "joint_noencproj_batched.mlmodelc"});
        case Repo::diarizer:
            // An empty optional is unequal to "offline", so no variant means the Diarizer set, as
            // does any other text.
            return variant == std::string_view("offline") ? OfflineDiarizer::requiredModels()
                                                          : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::rorudiVur: return RorudiVur::requiredModels();
        case Repo::rorudiVurZh: return RorudiVur::requiredModelsZh();
        case Repo::rorudiVurJa: return RorudiVur::requiredModelsJa();
        case Repo::sortformer: return variantOr(variant, Sortformer::requiredModels());
        case Repo::nemotron3Diarization: return variantOr(variant, Nemotron3::requiredAssets());
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            // The extension is added here, unlike in variantOr: the variant is a path without it,
            // such as "100ms/ls_eend_ami_100ms".
            if (variant) return {compiled(*variant)};
            return LSEEND::requiredModels();
        // Reports the fp16 GPU files whatever the variant; for another precision or placement,
        // call PocketTTS::requiredModels with them.
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            auto precision = variant ? canaryPrecisionFromRawValue(*variant) : std::nullopt;
            // The default here is int4, whereas parakeetV3 falls back to int8.
            return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
        }
        case Repo::styletts2: return styleTTS2Models(variant);
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::vantilMicro:
        case Repo::vantilNano: return Vantil::requiredModels();
        case Repo::moravoInt8:
        case Repo::moravoFp32: return Moravo::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            // Only the exact text "extended" selects the longer capacity; anything else, or no
            // variant, means standard.
            return ChatterboxNano::requiredModels(variant == std::string_view("extended")
                                                      ? ChatterboxNanoOutputCapacity::extended
                                                      : ChatterboxNanoOutputCapacity::standard);
    }
    // Reached only for a value outside the enumerators; the caller then sees an empty set, not an
    // error.
    return {};
}

}  // namespace ModelNames
}  // namespace velora
