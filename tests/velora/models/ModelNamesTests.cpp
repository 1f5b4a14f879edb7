/*
 * Checks which model files each repository needs and how their names are built, by comparing
 * results with literal file names. The main table pairs a repository and an optional variant text
 * with the expected name set, and one loop runs its rows through getRequiredModelNames. Separate
 * tests cover what the table leaves out: parsing of raw values, Sortformer bundles and shape
 * compatibility, the individual name builders, and PocketTTS placements. The LuxTTS default
 * depends on a process-wide environment variable, so its test changes that variable through a
 * scope guard which puts the old value back before the next test runs. Expected names are spelled
 * out rather than built by the code under test, so a renamed file must be changed here too.
 */
#include "velora/models/ModelNames.h"

#include "velora/diarizer/sortformer/SortformerConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velora {
namespace {

using Names = ModelNameSet;

// One row of the table: the inputs for getRequiredModelNames and the complete set it must return.
// The comparison is for equality, so an extra file fails a row just as a missing one does.
struct RequiredCase {
    Repo repo;
    // Empty means that the lookup gets no variant, which differs from passing a text that is not
    // recognised, even where both lead to the same set.
    std::optional<std::string> variant;
    Names expected;
};

// Builds the failure label for a row. The variant is put in quotes so that a leading space, as in
// " ANE", stays visible and a missing variant cannot be mistaken for a variant text. Both arms of
// the choice have to be std::string, hence the explicit conversion of "none".
std::string describe(const RequiredCase& c) {
    return Repo(c.repo).rawValue() + " variant=" + (c.variant ? "\"" + *c.variant + "\"" : std::string("none"));
}

// The set that parakeetV3 falls back to, shared with parakeetRedux, parakeetUltra and davede2.
// Changing a name here changes the expectation for those four repositories together.
const Names parakeetV3Int8 = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                              "JointDecisionv3.mlmodelc"};
// Expected for the diarizer both without a variant and with "Offline", since only the lower-case
// "offline" selects the other five files.
const Names diarizerChunked = {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"};
// The eight stages that styletts2 needs by default and for "t512". The "all" row adds three bert
// and three sampler files for the sizes 64, 128 and 256, which makes 8 + 6 = 14 names.
const Names styleStages = {"text_encoder_fp16.mlmodelc",       "bert_fp16.mlmodelc",
                           "ref_encoder_fp16.mlmodelc",        "fused_diffusion_sampler_fp16.mlmodelc",
                           "duration_predictor_fp16.mlmodelc", "fused_f0n_har_source.mlmodelc",
                           "decoder_pre_fp16.mlmodelc",        "decoder_upsample_fp16.mlmodelc"};
// The seven models common to the three rorudiVur repositories. Each row adds its own vocabulary
// and voice file, and the Zh row also a g2pw model, giving 9, 10 and 9 names.
const Names kokoroAneModels = {"KokoroAlbert.mlmodelc",    "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                               "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                               "KokoroTail_v2.mlmodelc"};
// Used for no variant and for "Extended". The lower-case "extended" keeps the two T3Nano models
// and swaps the other two, from N500 to N1000 and from T1000 to T2000.
const Names chatterboxNanoStandard = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                                      "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "FlowMean-N500-fp16.mlmodelc",
                                      "HiFT-T1000-fp16.mlmodelc"};

// Takes the first set by value and adds to that copy, so the shared constants above keep their
// contents when several rows extend the same one.
Names plus(Names names, const Names& more) {
    names.insert(more.begin(), more.end());
    return names;
}

// Every repository's set with no variant, and the variants that change it.
// Variant texts are matched exactly, so wrong case or near-misses fall back.
const std::vector<RequiredCase>& requiredCases() {
    // Built on the first call and kept until the program ends. Fallbacks differ by repository:
    // "INT4" gives parakeetV3 its default set, while the unknown "v1.2-128ms" gives localVqe its
    // four files, two versions times two chunk sizes. Some variants become part of a path
    // unchanged: sortformer returns the given path itself, lseendAmi appends .mlmodelc, and luxtts
    // uses " ANE" as a folder with the space kept. The "streaming" row of parakeetUnified lists no
    // encoder, unlike its offline rows. For supertonic3, "dyn-" with nothing after the dash yields
    // a name that ends at the underscore.
    static const std::vector<RequiredCase> cases = {
        {Repo::tessan, std::nullopt, {"tessan_fp16_options32.mlmodelc"}},
        {Repo::tessan, "anything", {"tessan_fp16_options32.mlmodelc"}},
        {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
        {Repo::localVqe, "v1.2-256ms", {"localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::localVqe, "v1.3-16ms", {"localvqe-v1.3-4.8M-16ms.mlmodelc"}},
        {Repo::localVqe,
         "v1.2-128ms",
         {"localvqe-v1.3-4.8M-16ms.mlmodelc", "localvqe-v1.3-4.8M-256ms.mlmodelc", "localvqe-v1.2-1.3M-16ms.mlmodelc",
          "localvqe-v1.2-1.3M-256ms.mlmodelc"}},
        {Repo::parakeetV3, std::nullopt, parakeetV3Int8},
        {Repo::parakeetV3,
         "int4",
         {"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3,
         "int8-v2",
         {"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}},
        {Repo::parakeetV3, "INT4", parakeetV3Int8},
        {Repo::parakeetRedux, "int4", parakeetV3Int8},
        {Repo::parakeetUltra, std::nullopt, parakeetV3Int8},
        {Repo::davede2, std::nullopt, parakeetV3Int8},
        {Repo::parakeetV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::parakeetCtc06b, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::senseVoiceSmall, std::nullopt, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
        {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
        {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
        {Repo::campPlus, std::nullopt, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
        {Repo::fsmnVad, std::nullopt, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
        {Repo::paraformerLargeZh,
         std::nullopt,
         {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
          "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
        {Repo::parakeetJa,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
        {Repo::parakeetEou320,
         std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::nemotronStreaming560,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
        {Repo::parakeetUnified,
         "offline-fp16",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder.mlmodelc"}},
        {Repo::parakeetUnified,
         "offline",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json", "parakeet_unified_encoder_int8.mlmodelc"}},
        {Repo::parakeetUnified,
         "streaming",
         {"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc", "vocab.json",
          "metadata.json"}},
        {Repo::nemotronMultilingual,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
          "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
        {Repo::diarizer, std::nullopt, diarizerChunked},
        {Repo::diarizer, "Offline", diarizerChunked},
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc",
          "plda-parameters.json"}},
        {Repo::kokoro, std::nullopt, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
        {Repo::rorudiVur, std::nullopt, plus(kokoroAneModels, {"vocab.json", "af_heart.bin"})},
        {Repo::rorudiVurZh,
         std::nullopt,
         plus(kokoroAneModels, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
        {Repo::rorudiVurJa, std::nullopt, plus(kokoroAneModels, {"vocab.json", "voices/jf_alpha.bin"})},
        {Repo::sortformer,
         std::nullopt,
         {"v3/fp16/Sortformer_v2.mlmodelc", "v3/fp16/Sortformer_v2.1.mlmodelc",
          "v3/fp16/SortformerVuvoruLow_v2.mlmodelc", "v3/fp16/SortformerVuvoruLow_v2.1.mlmodelc",
          "v3/fp16/SortformerVuvoruHigh_v2.mlmodelc", "v3/fp16/SortformerVuvoruHigh_v2.1.mlmodelc",
          "v3/fp16/SortformerEfficient_v2.1.mlmodelc"}},
        {Repo::sortformer, "v3/palettized/Sortformer_v2.mlmodelc", {"v3/palettized/Sortformer_v2.mlmodelc"}},
        {Repo::nemotron3Diarization, std::nullopt, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
        {Repo::nemotron3Diarization, "x/model.mlmodelc", {"x/model.mlmodelc"}},
        {Repo::lseendAmi, "100ms/ls_eend_ami_100ms", {"100ms/ls_eend_ami_100ms.mlmodelc"}},
        {Repo::pocketTts,
         std::nullopt,
         {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
          "constants_bin"}},
        {Repo::multilingualG2p, std::nullopt, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::cohereTranscribeCoreml,
         std::nullopt,
         {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "fp16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "vocab.json"}},
        {Repo::canary1bV2,
         "int8",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc",
          "vocab.json"}},
        {Repo::canary1bV2,
         "FP16",
         {"Preprocessor.mlmodelc", "Projection.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
          "vocab.json"}},
        {Repo::styletts2, std::nullopt, styleStages},
        {Repo::styletts2, "t512", styleStages},
        {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
        {Repo::styletts2,
         "all",
         plus(styleStages, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                            "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
                            "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
        {Repo::supertonic3,
         std::nullopt,
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
          "VectorEstimator.mlmodelc"}},
        {Repo::supertonic3,
         "ane-q8",
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
          "VectorEstimatorVariants/VectorEstimator_L128_q8.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L256_q8.mlmodelc",
          "VectorEstimatorVariants/VectorEstimator_L512_q8.mlmodelc"}},
        {Repo::supertonic3,
         "dyn-",
         {"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json", "unicode_indexer.json",
          "VectorEstimatorVariants/VectorEstimator_.mlmodelc"}},
        {Repo::neuTts,
         std::nullopt,
         {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
          "NeuCodec-Decoder-fp16.mlmodelc"}},
        {Repo::luxtts,
         " ANE",
         {" ANE/TextEncoder.mlmodelc", " ANE/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
          "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
        {Repo::vantilNano,
         std::nullopt,
         {"synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc", "synthesizer_f512.mlmodelc",
          "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc", "synthesizer_f896.mlmodelc",
          "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc", "encoder.mlmodelc"}},
        {Repo::moravoFp32, std::nullopt, {"MoravoText.mlmodelc", "MoravoAcoustic.mlmodelc", "vocab.json"}},
        {Repo::chatterbox,
         std::nullopt,
         {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
          "HiFT-T1000-fp16.mlmodelc"}},
        {Repo::chatterboxNano, std::nullopt, chatterboxNanoStandard},
        {Repo::chatterboxNano, "Extended", chatterboxNanoStandard},
        {Repo::chatterboxNano,
         "extended",
         {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
          "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}},
    };
    // Handing out a reference is sound because the table is static; a plain local would be gone
    // once the function returned.
    return cases;
}

// Runs the whole table in one test. EXPECT_EQ does not stop the loop, so a single run reports each
// row that differs, labelled by describe.
TEST(ModelNamesTest, RequiredNamesPerRepositoryAndVariant) {
    for (const auto& c : requiredCases()) {
        // The view points into the string held by the static table, so it stays valid for the
        // whole lookup.
        auto variant = c.variant ? std::optional<std::string_view>(*c.variant) : std::nullopt;
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, variant), c.expected) << describe(c);
    }
}

// Reaches the repositories that have no row in the table, such as parakeetEou160, vantilMicro and
// moravoInt8. It only demands a non-empty set, so a repository added without a file list fails
// here even if nobody writes a row for it.
TEST(ModelNamesTest, EveryRepositoryNeedsAtLeastOneFile) {
    for (auto repo : Repo::allCases()) {
        EXPECT_FALSE(ModelNames::getRequiredModelNames(repo, std::nullopt).empty()) << repo.rawValue();
    }
}

// Asking through the ami repository still returns ch and dih2 bundles, so without a variant the
// set is not narrowed to the repository's own dataset. A caller that wants one bundle has to name
// it, as the lseendAmi row of the table does.
TEST(ModelNamesTest, LseendWithoutVariantNeedsAllTwentyBundles) {
    auto names = ModelNames::getRequiredModelNames(Repo::lseendAmi, std::nullopt);
    // The exact size catches a dropped or added bundle that the three sample names below would
    // miss.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_TRUE(names.count("100ms/ls_eend_ami_100ms.mlmodelc"));
    EXPECT_TRUE(names.count("500ms/ls_eend_ch_500ms.mlmodelc"));
    EXPECT_TRUE(names.count("300ms/ls_eend_dih2_300ms.mlmodelc"));
    // The default is a list holding a single bundle, and it is a dih3 one at 100 ms rather than
    // one from the ami set.
    EXPECT_EQ(ModelNames::LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
}

// Covers the parsers behind the variant texts. An unrecognised text gives nullopt instead of the
// nearest match, and the lookup tests above show the matching fallback, for example "FP16" for
// canary1bV2 ending in the Int4 files.
TEST(ModelNamesTest, RawValuesMatchExactly) {
    using P = ParakeetEncoderPrecision;
    // The raw text has a hyphen that the enumerator int8V2 lacks, so the text without it is
    // rejected on the next line.
    EXPECT_EQ(P::fromRawValue("int8-v2"), std::optional<P>(P::int8V2));
    EXPECT_EQ(P::fromRawValue("int8v2"), std::nullopt);
    EXPECT_EQ(P::fromRawValue("INT8"), std::nullopt);
    EXPECT_EQ(P(P::int4).encoderFileName(), "EncoderInt4.mlmodelc");

    using Step = ModelNames::LSEEND::StepSize;
    // The raw number counts steps of 100 ms, so 3 stands for 300 ms and not for 3 ms.
    EXPECT_EQ(Step::fromRawValue(3), std::optional<Step>(Step::step300ms));
    // Tries the values 0 and 6 and a negative number, which must be refused rather than clamped to
    // a valid step.
    for (int raw : {0, 6, -1}) EXPECT_EQ(Step::fromRawValue(raw), std::nullopt) << raw;

    using Precision = ModelNames::Sortformer::ModelPrecision;
    EXPECT_EQ(Precision::fromRawValue("palettized"), std::optional<Precision>(Precision::palettized));
    EXPECT_EQ(Precision::fromRawValue("FP16"), std::nullopt);
    EXPECT_EQ(canaryPrecisionFromRawValue("int8"), CanaryPrecision::int8);
    EXPECT_EQ(canaryPrecisionFromRawValue("Int8"), std::nullopt);
}

// Checks how a Sortformer bundle path is put together: the precision chooses the folder under v3,
// and the variant chooses the file name.
TEST(ModelNamesTest, SortformerBundles) {
    using namespace ModelNames::Sortformer;
    // A default-built config is tied to no published variant, so there is no bundle to name and
    // the result must be empty, not the default bundle.
    SortformerConfig handMade;
    EXPECT_EQ(bundle(handMade), std::nullopt);

    auto balanced = SortformerConfig::balancedV2();
    // Changing only the precision moves the path from v3/fp16 to v3/palettized and leaves the file
    // name alone. The Variant overload below takes no precision here and gives the fp16 path.
    balanced.precision = ModelPrecision::palettized;
    EXPECT_EQ(bundle(balanced), "v3/palettized/SortformerVuvoruLow_v2.mlmodelc");
    EXPECT_EQ(bundle(Variant::highContextV2_1), "v3/fp16/SortformerVuvoruHigh_v2.1.mlmodelc");
    // The default variant and the default bundle are two separate constants, and this keeps them
    // in step.
    EXPECT_EQ(bundle(defaultVariant), defaultBundle);
    EXPECT_EQ(offlineBundle(ModelPrecision::palettized), "v3/palettized/SortformerOffline_v2.1.mlmodelc");
    // Each variant's default config must point back to that variant. Otherwise asking for a bundle
    // by config and by variant could give different files.
    for (auto variant : Variant::allCases()) {
        EXPECT_EQ(variant.defaultConfiguration().modelVariant, std::optional<Variant>(variant)) << variant.name();
    }
}

// Compatibility decides whether a config can run on a variant's model, judged by the tensor sizes
// the config leads to. The pairs of v2 and v2.1 show that the model version plays no part.
TEST(ModelNamesTest, SortformerCompatibilityComparesInputShapesOnly) {
    using Variant = ModelNames::Sortformer::Variant;
    struct Case {
        Variant variant;
        SortformerConfig config;
        bool compatible;
    };
    // Differs from the fast preset in its variant and precision only. Since neither affects an
    // input shape, it must still be accepted, even with no variant set.
    auto fastWithOtherUpdate = SortformerConfig::fastV2();
    fastWithOtherUpdate.modelVariant = std::nullopt;
    fastWithOtherUpdate.precision = ModelNames::Sortformer::ModelPrecision::palettized;
    auto shiftedContext = SortformerConfig::fastV2();  // same 14 frames per chunk, split differently
    // These two lengths add up to 13, which leaves 1 of the 14 frames for the remainder of the
    // chunk. Only the total reaches the model's input, so moving frames between the parts must not
    // break compatibility.
    shiftedContext.chunkLen = 7;
    shiftedContext.chunkRightContext = 6;
    // The rejected rows each have a size that does not fit: the balanced preset in its FIFO
    // length, the efficient preset in its mel frames per chunk.
    const Case cases[] = {
        {Variant::fastV2, SortformerConfig::fastV2_1(), true},
        {Variant::fastV2, SortformerConfig::balancedV2(), false},      // FIFO 40 against 188
        {Variant::fastV2, SortformerConfig::efficientV2_1(), false},   // 112 against 264 mel frames
        {Variant::highContextV2, SortformerConfig::highContextV2_1(), true},
        {Variant::fastV2_1, fastWithOtherUpdate, true},
        {Variant::fastV2_1, shiftedContext, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.variant.isCompatible(c.config), c.compatible) << c.variant.name();
    }
}

// Calls the small name builders directly, including arguments that the repository table does not
// reach.
TEST(ModelNamesTest, NameBuilders) {
    using namespace ModelNames;
    EXPECT_EQ(LocalVQE::modelFile(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms), "localvqe-v1.3-4.8M-16ms.mlmodelc");
    // The key has the same form as the localVqe variant texts in the table, so it can be passed to
    // the lookup as it is. It leaves out the model size, which the file name above includes.
    EXPECT_EQ(LocalVQE::variantKey(LocalVqeVariant::v12, LocalVqeChunk::batch256ms), "v1.2-256ms");
    // The context text "70_13_13" must produce exactly the fixed streaming file constants, for
    // int8 here and for fp16 below, so the built and the constant names cannot drift apart.
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              ParakeetUnified::streamingEncoderInt8File);
    EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
              ParakeetUnified::streamingEncoderFp16File);
    // This builder returns a bare name with neither folder nor extension, unlike the file builder
    // on the next lines.
    EXPECT_EQ(Supertonic3::vectorEstimatorName("int8", 256), "VectorEstimator_L256_int8");
    // With neither precision nor length the file sits at the top level. Giving just a length of
    // 128 moves it into VectorEstimatorVariants and adds _L128 with no precision suffix.
    EXPECT_EQ(Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
    EXPECT_EQ(Supertonic3::vectorEstimatorFileFor(std::nullopt, 128),
              "VectorEstimatorVariants/VectorEstimator_L128.mlmodelc");
    // 100 is not one of the bucket sizes, and it is not rounded up to 128: the result is an empty
    // set.
    EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
    EXPECT_EQ(LSEEND::Variant(LSEEND::Variant::callhome).fileName(LSEEND::StepSize::step200ms),
              "200ms/ls_eend_ch_200ms.mlmodelc");
    EXPECT_EQ(Vantil::synthesizerFile(384), "synthesizer_f384.mlmodelc");
}

// Placement matters more than precision. On its own, int8 replaces only flowlm_step with
// flowlm_stepv2, while the ane placement gives the same five names for int8 and fp16.
TEST(ModelNamesTest, PocketTtsPlacements) {
    using namespace ModelNames::PocketTTS;
    // The extra parentheses around the braced set are needed because the preprocessor would
    // otherwise split the macro argument at its commas.
    EXPECT_EQ(requiredModels(PocketTtsPrecision::int8),
              (Names{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                     "mimi_decoder.mlmodelc", "constants_bin"}));
    Names ane = {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                 "mimi_decoder.mlmodelc", "constants_bin"};
    EXPECT_EQ(requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane), ane);
    EXPECT_EQ(requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane), ane);
    // For aneState one pocket_state model takes the place of the prefill, step and flow decoder
    // models, so five names shrink to three.
    EXPECT_EQ(requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
              (Names{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
}

// Sets VELORA_LUXTTS_VARIANT for one scope and restores it afterwards.
class ScopedLuxVariant {
public:
    // A null value removes the variable, which is a different state from setting it to an empty
    // string. The environment belongs to the whole process, so no other thread should use it while
    // a guard is alive.
    explicit ScopedLuxVariant(const char* value) {
        // The old value is copied into a string before anything changes, because the pointer from
        // getenv may become invalid once setenv or unsetenv runs.
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedLuxVariant() {
        // A variable that did not exist before is removed again instead of being left behind as an
        // empty string, so later tests see the environment they started with.
        if (previous_) {
            setenv(name, previous_->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    static constexpr const char* name = "VELORA_LUXTTS_VARIANT";
    // Stays empty when the variable was not set, and the destructor relies on that to tell "unset"
    // from "set to an empty string".
    std::optional<std::string> previous_;
};

// The default is worked out anew on each call, since the result has to follow the variable from
// one loop step to the next. A cached value would fail on the second row.
TEST(ModelNamesTest, LuxTtsVariantFollowsTheEnvironment) {
    struct Case {
        const char* value;
        const char* expected;
    };
    // " ANE\n" becomes "ane", so the environment value is trimmed and lower-cased, while a variant
    // passed to the lookup is used exactly as given. Unknown, empty and unset values all end in
    // "gpu".
    const Case cases[] = {{nullptr, "gpu"}, {" ANE\n", "ane"}, {"cpu", "gpu"}, {"Gpu", "gpu"}, {"", "gpu"}};
    for (const auto& c : cases) {
        // Lives for one loop step, so the original value is restored before the next row sets its
        // own.
        ScopedLuxVariant scope(c.value);
        EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), c.expected) << (c.value ? c.value : "(unset)");
        // Passing no variant must lead to the same choice, seen in the folder that TextEncoder is
        // placed in.
        EXPECT_TRUE(ModelNames::getRequiredModelNames(Repo::luxtts, std::nullopt)
                        .count(std::string(c.expected) + "/TextEncoder.mlmodelc"));
    }
}

}  // namespace
}  // namespace velora
