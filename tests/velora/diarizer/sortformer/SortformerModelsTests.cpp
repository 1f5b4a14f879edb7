/*
 * Exercises the Sortformer model wrapper from tensor preparation to download, without real
 * weights. Small generated models stand in for the network: a tone model that records each call it
 * receives and a tiny one written to disk as a bundle or package. The first tests feed mel frames
 * through runMainModel and compare what the recorder saw or what came back. Later ones read
 * embedded sizes from metadata, pick compute units from a fake host, and load bundles from a
 * temporary folder or a local hub. Log sinks capture messages, so several tests check the exact
 * wording as well as the result.
 */
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/diarizer/sortformer/SortformerModels.h"
#include "velora/diarizer/sortformer/SortformerTestModels.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velora {
namespace {

namespace fs = std::filesystem;
using namespace sortformer_test;
using coreml::MLComputeUnits;
using Precision = ModelNames::Sortformer::ModelPrecision;

const SortformerConfig& config() { return SortformerConfig::defaultConfig(); }

// Values run from 1.0 to 1.996 and are never zero. A zero in a recorded chunk must therefore come
// from padding, and a leftover from an earlier run can't pass for padding.
std::vector<float> melRamp(std::size_t frames) {
    std::vector<float> values(frames * kMel);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0f + static_cast<float>(i % 997) / 1000;
    return values;
}

// Pairs what the wrapper returned with what the model was given, so that a test can check either
// side of the same call.
struct Outputs {
    SortformerModels::MainModelOutput output;
    StreamingCall call;
};

// Builds a fresh model and recorder for each call, so no buffers carry over between option sets.
// When an output is omitted the exception from runMainModel passes straight through to the caller.
Outputs runOnce(ToneOptions options, std::span<const float> fifo = {}, std::int64_t fifoLength = 0) {
    auto recorder = std::make_shared<StreamingRecorder>();
    SortformerModels models(config(), toneSortformer(config(), recorder, std::move(options)), 0.0);
    const auto chunk = toneRecording({{1, 0, 2}}, 2);
    auto mel = AudioMelSpectrogram::makeDefault().computeFlatTransposed(chunk, 0, AudioMelSpectrogram::PaddingMode::center);
    // Fixes the chunk at 104 mel rows whatever the spectrogram produced: extra rows are cut off,
    // lacking ones are filled with zeros. The length passed to runMainModel must agree with this
    // number.
    mel.mel.resize(104 * kMel);
    auto output = models.runMainModel(mel.mel, 104, {}, 0, fifo, fifoLength, config());
    return {std::move(output), recorder->calls().at(0)};
}

// Runs short, long, short on one model object, because the input buffers may be reused between
// calls. Runs 0 and 2 must look identical to the model: 104 real rows, then 8 zero rows up to the
// fixed 112, with cache and FIFO all zero.
TEST(SortformerModels, firstChunkIsZeroPaddedAndAnEmptyCacheAndFifoSendZeros) {
    auto recorder = std::make_shared<StreamingRecorder>();
    SortformerModels models(config(), toneSortformer(config(), recorder), 0.0);
    const auto chunk = melRamp(104);
    models.runMainModel(chunk, 104, {}, 0, {}, 0, config());
    // A longer run first leaves values behind that the next, shorter one must clear.
    const auto fifo = std::vector<float>(3 * kDims, 0.5f);
    // Fills all 112 rows and 3 FIFO frames. Without this step the third run would find zeros in
    // place even if nothing cleared them.
    models.runMainModel(melRamp(112), 112, {}, 0, fifo, 3, config());
    models.runMainModel(chunk, 104, {}, 0, {}, 0, config());

    const auto calls = recorder->calls();
    ASSERT_EQ(calls.size(), 3u);
    // Only the two short runs are compared here; run 1 is checked below to show that it really did
    // put nonzero values into the FIFO.
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
        const auto& call = calls[i];
        EXPECT_EQ(call.chunkLength, 104);
        EXPECT_EQ(call.spkcacheLength, 0);
        EXPECT_EQ(call.fifoLength, 0);
        EXPECT_TRUE(call.spkcacheAllZero);
        EXPECT_TRUE(call.fifoAllZero);
        // ASSERT rather than EXPECT, since the iterator arithmetic below would run past the end of
        // a shorter chunk.
        ASSERT_EQ(call.chunk.size(), 112u * kMel);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), call.chunk.begin()));
        EXPECT_TRUE(std::all_of(call.chunk.begin() + 104 * kMel, call.chunk.end(), [](float v) { return v == 0; }));
    }
    EXPECT_EQ(calls[1].fifoLength, 3);
    EXPECT_FALSE(calls[1].fifoAllZero);
}

TEST(SortformerModels, outputsWithAndWithoutSuffixAndFloat16EmbeddingsReadAlike) {
    const auto reference = runOnce({});
    // The tone model yields one output frame per 8 mel rows: 104 / 8 = 13 valid frames. The arrays
    // keep the full 112 / 8 = 14 rows, so chunkLength, not the array size, tells how many frames
    // count.
    EXPECT_EQ(reference.output.chunkLength, 13);
    EXPECT_EQ(reference.output.predictions.size(), 14u * kSpeakers);
    EXPECT_EQ(reference.output.chunkEmbeddings.size(), 14u * kDims);
    EXPECT_FLOAT_EQ(reference.output.chunkEmbeddings[1], 1.0f);  // speaker 1 speaks in the first frame
    ToneOptions plain;
    plain.suffix = "";
    ToneOptions half;
    half.float16Embeddings = true;
    // The comparison with the reference is exact, with no tolerance. That holds for the float16
    // variant only because the tone embeddings use values that survive narrowing, such as the 1.0
    // checked above.
    for (const auto& options : {plain, half}) {
        const auto other = runOnce(options);
        EXPECT_EQ(other.output.predictions, reference.output.predictions);
        EXPECT_EQ(other.output.chunkEmbeddings, reference.output.chunkEmbeddings);
        EXPECT_EQ(other.output.chunkLength, reference.output.chunkLength);
    }
}

// Leaves out one output at a time, so each message can be traced to a single lookup. Where two
// names are accepted the message lists both; the embeddings message lists only the suffixed one.
TEST(SortformerModels, missingOutputsAreInferenceFailures) {
    struct Case {
        std::set<std::string> omit;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{"speaker_preds_out"}, "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {{"chunk_pre_encoder_lengths_out"},
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {{"chunk_pre_encoder_embs_out"}, "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const auto& c : cases) {
        ToneOptions options;
        options.omit = c.omit;
        try {
            runOnce(options);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test by itself.
            ADD_FAILURE() << c.message;
        } catch (const SortformerError& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed);
        }
    }
}

// Each case changes or removes one key in otherwise valid metadata. One bad value is enough to
// make the whole embedded config absent; there is no partly filled result and no fallback to a
// default for that key.
TEST(SortformerModels, embeddedSizesNeedEveryKeyAsAPlainSignedDecimal) {
    const auto good = sizeMetadata(config());
    struct Case {
        std::string key;
        std::optional<std::string> value;  // none: key removed
        std::optional<SortformerModels::EmbeddedConfig> expected;
    };
    // Member order as the cases show it: chunk_len first, chunk_left_context second, and the FIFO
    // and speaker cache sizes 40 and 188 last. The fourth kind of bad input below, "4O", ends in
    // the letter O, so a parser that stops at the first non-digit would wrongly accept it as 4.
    const SortformerModels::EmbeddedConfig defaults{6, 1, 7, 40, 188};
    const std::vector<Case> cases = {
        {"chunk_len", "6", defaults},
        {"chunk_len", "+6", defaults},
        {"chunk_left_context", "-1", SortformerModels::EmbeddedConfig{6, -1, 7, 40, 188}},
        {"chunk_len", " 6", std::nullopt},
        {"chunk_len", "6 ", std::nullopt},
        {"chunk_len", "", std::nullopt},
        {"chunk_len", "+", std::nullopt},
        {"chunk_len", "+-6", std::nullopt},
        {"fifo_len", "4O", std::nullopt},
        {"spkcache_len", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto metadata = good;
        if (c.value) metadata[c.key] = *c.value;
        else metadata.erase(c.key);
        ToneOptions options;
        options.metadata = metadata;
        SortformerModels models(config(), toneSortformer(config(), std::make_shared<StreamingRecorder>(), options), 0);
        EXPECT_EQ(models.embeddedConfig(), c.expected) << c.key << "=" << c.value.value_or("(missing)");
    }
}

// Replaces the machine's memory size with a written meminfo file, so the compute unit choice
// doesn't depend on where the tests run.
class SortformerComputeUnits : public ::testing::Test {
protected:
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before anyone can read it through the returned probe. The line follows the Linux
    // meminfo layout, with the amount in kB.
    platform::sysinfo::HostProbe hostWith(std::int64_t kilobytes) {
        std::ofstream(proc_.path() / "meminfo") << "MemTotal:       " << kilobytes << " kB\n";
        platform::sysinfo::HostProbe host;
        host.procRoot = proc_.path();
        return host;
    }

    coreml::testing::TemporaryFolder proc_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay below sink_: members are initialized in declaration order, and the scope takes the
    // sink as its argument.
    ScopedLogSink scope_{sink_};
};

TEST_F(SortformerComputeUnits, largeFp16HighContextModelsGoToTheCpuBelowEightGiB) {
    const auto big = hostWith(16 * 1024 * 1024);
    const auto eight = hostWith(8 * 1024 * 1024);
    for (const auto& variant : ModelNames::Sortformer::Variant::allCases()) {
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(variant.defaultConfiguration(), big), MLComputeUnits::all);
    }
    // Exactly 8 GiB still gets all units, so the limit is strict: 8388608 kB passes, while the
    // 8283750 kB used below does not.
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), eight), MLComputeUnits::all);
    EXPECT_TRUE(sink_->messages().empty());

    const auto small = hostWith(8283750);  // 7.9 GiB
    // The next three configurations each miss one condition of the CPU rule on the small host:
    // palettized weights, a variant that isn't high context, and a configuration with no variant.
    // None of them may switch units or log anything.
    auto palettized = SortformerConfig::highContextV2();
    palettized.precision = Precision::palettized;
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(palettized, small), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::fastV2(), small), MLComputeUnits::all);
    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig(), small), MLComputeUnits::all);
    EXPECT_TRUE(sink_->messages().empty());

    EXPECT_EQ(SortformerModels::recommendedComputeUnits(SortformerConfig::highContextV2_1(), small),
              MLComputeUnits::cpuOnly);
    // Comparing with a one-element list also proves that the warning was logged once. The adjacent
    // literals join into a single string; a comma between them would make several elements.
    EXPECT_EQ(sink_->messages("SortformerModels"),
              std::vector<std::string>{
                  "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the multi-minute "
                  "ANE compile hang (issue #726). Use SortformerConfig.precision = .palettized for an ANE-friendly "
                  "~330MB build, or pass computeUnits explicitly to override."});
}

// Both halves run in one process, so the second expectation also shows that the variable is read
// on each call and not remembered from the first.
TEST(SortformerModels, defaultConfigurationAvoidsTheGpuOnCI) {
    velora::testing::ScopedEnvironment environment;
    environment.set("CI", "");
    auto onCI = SortformerModels::defaultConfiguration();
    EXPECT_EQ(onCI.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(onCI.allowLowPrecisionAccumulationOnGPU);
    environment.unset("CI");
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
}

// Writes the same spec in both forms, then loads each. The sink is installed before loading
// because the test reads the load message from it.
TEST(SortformerModels, loadsACompiledBundleOrCompilesAPackage) {
    coreml::testing::TemporaryFolder folder;
    auto sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope(sink);
    const auto spec = tinySortformerSpec(config(), sizeMetadata(config()));
    const auto bundle = coreml::testing::writeBundle(folder.path() / "Sortformer_v2.1.mlmodelc", spec);
    const auto package = coreml::testing::writePackage(folder.path() / "Sortformer_v2.1.mlpackage", spec);

    auto fromBundle = SortformerModels::load(config(), bundle, MLComputeUnits::cpuOnly);
    EXPECT_EQ(fromBundle.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    // The message prints the numeric value of the enum, and 0 is cpuOnly.
    EXPECT_TRUE(sink->contains("Loaded main Sortformer model (computeUnits=0)"));
    EXPECT_EQ(fromBundle.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    auto fromPackage = SortformerModels::load(config(), package);
    EXPECT_EQ(fromPackage.mainModel()->configuration().computeUnits, MLComputeUnits::all);
    auto output = fromPackage.runMainModel(melRamp(104), 104, {}, 0, {}, 0, config());
    // The tiny model returns a constant 0.25 for each speaker in 188 cache + 40 FIFO + 14 chunk
    // frames, 242 rows in total. The full size appears even though cache and FIFO were passed in
    // empty.
    EXPECT_EQ(output.predictions, std::vector<float>((188 + 40 + 14) * kSpeakers, 0.25f));
    EXPECT_EQ(output.chunkEmbeddings.size(), 14u * kDims);
    // Unlike the tone model's 13, this model reports 104, the number of mel rows passed in.
    EXPECT_EQ(output.chunkLength, 104);

    EXPECT_THROW(SortformerModels::load(config(), folder.path() / "Missing.mlmodelc"), std::exception);
}

constexpr std::string_view repoId = "Corvane/diar-streaming-sortformer-coreml";

// Points downloads at a local hub and the data folder at a temporary directory. The hub holds two
// variants, which lets a test see whether more than the requested one was fetched.
class SortformerModelsHub : public ::testing::Test {
protected:
    SortformerModelsHub() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        // Base URL and offline mode are set through static functions and so aren't tied to this
        // fixture object. They are set before each test rather than assumed.
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
        const auto root = hub_.filePath(repoId, "");
        coreml::testing::writeBundle(root / "v3/fp16/Sortformer_v2.1.mlmodelc", tinySortformerSpec(config()));
        coreml::testing::writeBundle(root / "v3/palettized/SortformerEfficient_v2.1.mlmodelc",
                                     tinySortformerSpec(SortformerConfig::efficientV2_1()));
    }

    // Default location when no cache folder is passed; it follows from the XDG_DATA_HOME value set
    // in the constructor.
    fs::path repositoryFolder() const { return data_.path() / "Velora" / "Models" / "sortformer"; }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

TEST_F(SortformerModelsHub, downloadsOnlyTheVariantsBundleIntoTheModelsFolder) {
    auto models = SortformerModels::loadFromHuggingFace(config(), std::nullopt, std::nullopt, nullptr);
    EXPECT_TRUE(fs::exists(repositoryFolder() / "v3/fp16/Sortformer_v2.1.mlmodelc/coremldata.bin"));
    // The hub offers the palettized bundle too, so its absence here proves that the download was
    // limited to the chosen variant.
    EXPECT_FALSE(fs::exists(repositoryFolder() / "v3/palettized"));
    EXPECT_EQ(models.mainModel()->configuration().computeUnits, MLComputeUnits::all);
    EXPECT_TRUE(sink_->contains("Downloading Sortformer models from HuggingFace from bundle: "
                                "v3/fp16/Sortformer_v2.1.mlmodelc..."));

    auto efficient = SortformerConfig::efficientV2_1();
    efficient.precision = Precision::palettized;
    coreml::testing::TemporaryFolder cache;
    // An explicit cache folder gets the sortformer directory directly, without the Velora/Models
    // levels of the default path. The explicit compute units are used as given.
    auto other = SortformerModels::loadFromHuggingFace(efficient, cache.path(), MLComputeUnits::cpuOnly, nullptr);
    EXPECT_TRUE(fs::exists(cache.path() / "sortformer/v3/palettized/SortformerEfficient_v2.1.mlmodelc/coremldata.bin"));
    EXPECT_EQ(other.mainModel()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(other.runMainModel(melRamp(64), 64, {}, 0, {}, 0, efficient).chunkEmbeddings.size(), 33u * kDims);
}

// The variant is resolved before any download work begins, so the failure leaves no request at the
// hub and no folder on disk.
TEST_F(SortformerModelsHub, aConfigurationWithoutVariantFailsBeforeAnyNetworkAccess) {
    try {
        SortformerModels::loadFromHuggingFace(SortformerConfig(), std::nullopt, std::nullopt, nullptr);
        ADD_FAILURE() << "loaded a configuration without a model";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_FALSE(fs::exists(repositoryFolder()));
}

// Plants an unparsable bundle where the loader looks first. The load must fail once, log it,
// replace the bundle from the hub and succeed; running the model afterwards shows that the
// replacement is usable.
TEST_F(SortformerModelsHub, aDamagedCachedBundleIsPurgedAndFetchedAgain) {
    coreml::testing::writeBundle(repositoryFolder() / "v3/fp16/Sortformer_v2.1.mlmodelc", tinySortformerSpec(config()),
                                 coreml::testing::Damage::syntaxError);
    auto models = SortformerModels::loadFromHuggingFace(config(), std::nullopt, std::nullopt, nullptr);
    EXPECT_EQ(models.runMainModel(melRamp(104), 104, {}, 0, {}, 0, config()).predictions.size(),
              (188u + 40u + 14u) * kSpeakers);
    EXPECT_TRUE(sink_->contains("First load failed: "));
}

}  // namespace
}  // namespace velora
