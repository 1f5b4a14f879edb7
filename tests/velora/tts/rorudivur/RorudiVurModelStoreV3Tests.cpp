/*
 * Runs the version 3 side of the model store against a local hub that holds a small package, its
 * base models and two voices. The fixture publishes these files, pins their digests and puts
 * scripted models behind the loader, so download, checking, compilation and synthesis can be
 * followed without real models. Tests then load a store, speak through its pipeline and compare
 * the result with values worked out from the published data. Others check what is refused before a
 * request, that a broken load leaves nothing behind, and how pipeline timings map onto stages.
 */
#include "RorudiVurV3Fixture.h"
#include "platform/dispatch/CancellationToken.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/shared/download/HashState.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/RorudiVurManager.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using rorudivurv3::V3Stages;

// Used both to place files on the hub and as the repo_id in the manifest, so the two cannot drift
// apart.
constexpr std::string_view storeV3Repo = "Corvane/kokoro-82m-coreml";

// Restores the process-wide platform version a test changes.
class StoreV3PlatformVersionGuard {
public:
    // The version in force is copied before it is replaced, so one guard per table row leaves
    // nothing for the next row.
    explicit StoreV3PlatformVersionGuard(platform::sysinfo::OperatingSystemVersion version)
        : saved_(platform::sysinfo::PlatformVersion::current()) {
        platform::sysinfo::PlatformVersion::set(version);
    }
    ~StoreV3PlatformVersionGuard() { platform::sysinfo::PlatformVersion::set(saved_); }

private:
    platform::sysinfo::OperatingSystemVersion saved_;
};

std::string storeV3Sha256(std::string_view bytes) { return HashState::hex(HashState::Algorithm::sha256, bytes); }

// Binary mode keeps the bytes as they are on disk, which matters because they are counted and
// hashed. A file that cannot be opened gives an empty string and no error.
std::string storeV3Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders and replaces an existing file. The stream is a temporary, so it is
// flushed and closed at the end of the statement and the file can be read straight away.
void storeV3Write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Element i of the voice's table holds (i % 2048) / 8: exact in half precision.
float storeV3VoiceValue(std::size_t i) { return static_cast<float>(i % 2048) / 8.0f; }

// Builds 510 rows of 256 floats, 522,240 bytes in all, with the low byte first whatever the host's
// byte order. Element 8 is 1.0f, or 0x3F800000, and becomes the bytes 00 00 80 3F.
std::string storeV3VoiceBytes() {
    std::string bytes;
    for (std::size_t i = 0; i < 510 * 256; ++i) {
        const auto word = std::bit_cast<std::uint32_t>(storeV3VoiceValue(i));
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
    return bytes;
}

// Turns a call's outcome into text that can be compared in one line. A call that does not throw
// gives "(no error)", so a missing exception shows up as a mismatch. Exceptions not derived from
// std::exception pass through.
template <class Call>
std::string storeV3ErrorText(const Call& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// The pinned version 3 package and its base models on a local hub, with
// scripted models behind the store's loader.
class RorudiVurModelStoreV3Test : public ::testing::Test {
protected:
    // The environment is redirected first, so that registry, home and cache point at the local hub
    // and the temporary folder before anything is fetched. The pins come last because they hold
    // digests of what was just published.
    RorudiVurModelStoreV3Test() {
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        ModelHub::setOfflineMode(false);
        publishBase();
        // Starts from the compiled-in pins and replaces just the two revisions and the English
        // digests and size. The other fields keep their values.
        RorudiVurV3Pins pins = RorudiVurV3Pins::compiledIn();
        pins.packageRevision = std::string(40, '1');
        pins.baseRevision = std::string(40, '2');
        // publishPackage() both writes the package and returns the manifest text, so the pin is
        // the digest of the exact bytes on the hub.
        pins.englishManifestSha256 = storeV3Sha256(publishPackage());
        pins.englishVocabSha256 = storeV3Sha256(vocabulary());
        pins.englishVocabBytes = static_cast<std::int64_t>(vocabulary().size());
        pins_.emplace(pins);
    }
    // Offline mode is static state of ModelHub, so it is reset here for the tests that follow,
    // even if a test switched it on.
    ~RorudiVurModelStoreV3Test() override { ModelHub::setOfflineMode(false); }

    // Ids start at 1. Id 0 is left free for the padding that the manager test expects at both ends
    // of a sentence.
    static std::string vocabulary() {
        return R"({"h": 1, "ə": 2, "l": 3, "ˈ": 4, "O": 5, " ": 6})";
    }
    fs::path hubPath(const std::string& path) const { return hub_.filePath(storeV3Repo, path); }
    fs::path models() const { return temp_.path() / "models"; }
    // The package revision is part of the path, so packages of different revisions do not share a
    // folder.
    fs::path englishRoot() const {
        return models() / "kokoro-82m-coreml" / "ANE-v3" / std::string(40, '1') / "en";
    }

    // Five base models are published as packages, which have to be compiled after download, and
    // two as bundles that are already compiled. A load therefore goes through both forms.
    void publishBase() {
        auto spec = coreml::testing::scalingBundle(1.0f);
        spec.placeholderModel = true;
        for (const char* name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroNoise_v2", "KokoroVocoder"}) {
            coreml::testing::writePackage(hubPath(std::string("ANE/") + name + ".mlpackage"), spec);
        }
        for (const char* name : {"KokoroProsody_v2", "KokoroTail_v2"}) {
            coreml::testing::writeBundle(hubPath(std::string("ANE/") + name + ".mlmodelc"), spec);
        }
        storeV3Write(hubPath("ANE/vocab.json"), vocabulary());
        storeV3Write(hubPath("ANE/af_heart.bin"), storeV3VoiceBytes());
        nlohmann::json rows = nlohmann::json::object();
        // Keys run from "1" to "510", and all 256 values of a row are half its key. Key "4" is the
        // fourth row, so its values are 2.0 and begin at element 768 of the table.
        for (int row = 1; row <= 510; ++row) rows[std::to_string(row)] = std::vector<double>(256, row * 0.5);
        storeV3Write(hubPath("voices/af_bella.json"), rows.dump());
    }

    // The English package and its manifest; returns the manifest's bytes.
    std::string publishPackage() {
        auto spec = coreml::testing::scalingBundle(3.0f);
        spec.placeholderModel = true;
        for (const char* model : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                  "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
            coreml::testing::writePackage(hubPath(std::string("ANE-v3/") + model + ".mlpackage"), spec);
        }
        // Written before the folder is walked, so that the manifest lists it together with the
        // model files.
        rorudivurv3::v3WriteSourceParameters(hubPath("ANE-v3/fast/native-source.json"));
        nlohmann::json files = nlohmann::json::array();
        const fs::path folder = hubPath("ANE-v3");
        // Lists each regular file with its path relative to the package folder, its size and its
        // digest. manifest.json is written after the walk, so it does not list itself.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            const std::string bytes = storeV3Read(entry.path());
            files.push_back({{"path", fs::relative(entry.path(), folder).string()},
                             {"bytes", bytes.size()},
                             {"sha256", storeV3Sha256(bytes)}});
        }
        // The names come from the table the store's own code provides, so the manifest follows a
        // change there.
        const auto& base = RorudiVurV3Assets::originalBaseModels();
        const nlohmann::json manifest = {
            {"schema_version", 1},
            {"language", "en"},
            {"base",
             {{"repo_id", storeV3Repo},
              {"revision", std::string(40, '2')},
              {"directory", "ANE"},
              {"models", std::vector<std::string>(base.begin(), base.end())}}},
            {"files", files}};
        // One dumped string is written to the hub and returned for hashing. Changing the file
        // without the returned text would break the pinned digest.
        const std::string bytes = manifest.dump();
        storeV3Write(hubPath("ANE-v3/manifest.json"), bytes);
        return bytes;
    }

    // The loader looks at onLoad_ on each call, so a test can change the hook after the store is
    // made. The hook runs before the model is loaded, and an exception from it takes the place of
    // the load. The loader captures the fixture, so a load must not outlive it.
    std::shared_ptr<RorudiVurModelStore> makeStore(RorudiVurComputeUnits units = RorudiVurComputeUnits::aneTailGpu,
                                                   RorudiVurVariant variant = RorudiVurVariant::english) {
        return std::make_shared<RorudiVurModelStore>(
            models(), units, variant, RorudiVurVersion::v3,
            [this](const fs::path& bundle, const coreml::MLModelConfiguration& configuration) {
                if (onLoad_) onLoad_(bundle);
                return loader_(bundle, configuration);
            });
    }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    testsupport::LocalHub hub_;
    std::optional<RorudiVurV3Pins::ScopedOverride> pins_;
    V3Stages stages_;
    // Initialised from stages_, so it has to be declared after it.
    RorudiVurModelStore::ModelLoader loader_ = stages_.loader();
    std::function<void(const fs::path&)> onLoad_;
};

TEST_F(RorudiVurModelStoreV3Test, LoadsThePackageIntoOnePipelineAndSpeaksThroughIt) {
    // Major version 15 is the lowest one the tests accept; the table of checks below has 14
    // refused.
    StoreV3PlatformVersionGuard version({15, 0, 0});
    const auto store = makeStore();
    EXPECT_FALSE(store->isLoaded());
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(store->repoDirectory(), englishRoot());
    EXPECT_EQ(store->vocabulary()->map().size(), 6u);
    // Seven base models and five package models make 12.
    EXPECT_EQ(stages_.configurations.size(), 12u) << "every model of the table";
    EXPECT_EQ(stages_.configurations.at("Noise").computeUnits, coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(stages_.configurations.at("Decoder_200").computeUnits, coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(fs::exists(englishRoot() / "fast" / "KokoroAlbert_32.mlmodelc")) << "packages are compiled in place";
    EXPECT_TRUE(fs::exists(englishRoot() / "base" / "KokoroAlbert.mlmodelc"));

    // The default voice was committed with the load.
    hub_.clearRequests();
    const auto voice = store->voicePack("af_heart");
    EXPECT_TRUE(hub_.requests().empty());
    // Element 300 holds 300 / 8 = 37.5, so the voice on the hub arrived with its values in place.
    EXPECT_EQ(voice->storage()[300], storeV3VoiceValue(300));
    EXPECT_THROW(store->model(RorudiVurStage::albert), RorudiVurError) << "no legacy stages";

    const auto slice = voice->slice(5);
    const std::vector<std::int32_t> ids{0, 1, 2, 3, 0};
    const auto result = store->synthesizeV3(ids, slice.styleS, slice.styleTimbre, 1.0f);
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 5);
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.acousticFrames, 5);
    // The scripted durations give one frame per token, so five ids make five frames. At 600
    // samples a frame that is 3000 samples; the manager test has seven frames and 4200.
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 1, 1, 1, 1}));
    EXPECT_EQ(result.samples.size(), 3000u);
    EXPECT_TRUE(result.usedFastVocoder);
    // The call gets ids and no text, so there is neither normalized text nor phonemes to report.
    // The manager fills in the phonemes in its own result.
    EXPECT_FALSE(result.normalizedText.has_value());
    EXPECT_EQ(result.phonemes, "");
    // Timbre first, then s: each half reaches the inputs made from it.
    const auto timbre = stages_.input("SourceGenerator", "style_timbre").values;
    EXPECT_EQ(timbre, std::vector<double>(slice.styleTimbre.begin(), slice.styleTimbre.end()));
    const auto styleS = stages_.input("PostAlbert", "style_s").values;
    EXPECT_EQ(styleS, std::vector<double>(slice.styleS.begin(), slice.styleS.end()));
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.nativeSource, 0.0);
    EXPECT_GT(result.timings.decoder, 0.0);
    EXPECT_GT(result.timings.generator, 0.0);
    // Timings are not negative, so a sum of zero means that each of the three is zero. On the fast
    // path the source generator and decoder stand in for these stages.
    EXPECT_EQ(result.timings.noise + result.timings.vocoder + result.timings.tail, 0.0);

    // Other voices come from the version 3 sources; a voice of another language is refused.
    const auto bella = store->voicePack("af_bella");
    // The fourth row of the published JSON holds 4 * 0.5 = 2.0. The voice is published as JSON and
    // kept on disk as a binary table.
    EXPECT_EQ(bella->storage()[256 * 3], 2.0f);
    EXPECT_TRUE(fs::exists(englishRoot() / "voices" / "af_bella.bin"));
    EXPECT_THROW(store->voicePack("zf_001"), RorudiVurError);

    store->cleanup();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(storeV3ErrorText([&] { store->synthesizeV3(ids, slice.styleS, slice.styleTimbre, 1.0f); }),
              "RorudiVur model 'ANE-v3' not loaded. Call initialize() first.");
}

TEST_F(RorudiVurModelStoreV3Test, PlatformVariantAndComputeUnitsAreCheckedBeforeAnyRequest) {
    const std::string units = "RorudiVur input processing failed: ANE-v3 uses its validated hybrid ANE/GPU routing; use "
                              "default compute units";
    struct Row {
        std::string label;
        platform::sysinfo::OperatingSystemVersion platform;
        RorudiVurComputeUnits units;
        RorudiVurVariant variant;
        std::string error;  // empty: loads
    };
    // The first six rows are refused and the last three load. aneTailCpu is accepted on 27, where
    // it is the default, but not on 26, where the default is aneTailGpu. aneTailGpu passes on
    // both, so the check is not simply equality with the current default.
    const std::vector<Row> rows = {
        {"cpuOnly", {26, 6, 0}, RorudiVurComputeUnits::cpuOnly, RorudiVurVariant::english, units},
        {"allAne", {26, 6, 0}, RorudiVurComputeUnits::allAne, RorudiVurVariant::english, units},
        {"cpuAndGpu", {27, 0, 0}, RorudiVurComputeUnits::cpuAndGpu, RorudiVurVariant::english, units},
        {"aneTailCpu on 26", {26, 6, 0}, RorudiVurComputeUnits::aneTailCpu, RorudiVurVariant::english, units},
        {"platform 14", {14, 0, 0}, RorudiVurComputeUnits::aneTailGpu, RorudiVurVariant::english,
         "RorudiVur input processing failed: ANE-v3 requires macOS 15 / iOS 18 or newer"},
        {"French", {26, 6, 0}, RorudiVurComputeUnits::aneTailGpu, RorudiVurVariant::french,
         "RorudiVur input processing failed: ANE-v3 currently supports English, Japanese and Mandarin"},
        {"aneTailGpu on 26", {26, 6, 0}, RorudiVurComputeUnits::aneTailGpu, RorudiVurVariant::english, ""},
        {"aneTailCpu on 27", {27, 0, 0}, RorudiVurComputeUnits::aneTailCpu, RorudiVurVariant::english, ""},
        {"aneTailGpu on 27", {27, 0, 0}, RorudiVurComputeUnits::aneTailGpu, RorudiVurVariant::english, ""},
    };
    for (const auto& row : rows) {
        StoreV3PlatformVersionGuard version(row.platform);
        // Requests left by an earlier row would make the emptiness check below fail. Rows that
        // load share one models folder and may find files already there, so nothing is claimed
        // about their requests.
        hub_.clearRequests();
        const auto store = makeStore(row.units, row.variant);
        if (row.error.empty()) {
            EXPECT_NO_THROW(store->loadIfNeeded()) << row.label;
            EXPECT_TRUE(store->isLoaded()) << row.label;
            continue;
        }
        EXPECT_EQ(storeV3ErrorText([&] { store->loadIfNeeded(); }), row.error) << row.label;
        EXPECT_TRUE(hub_.requests().empty()) << row.label;
        EXPECT_FALSE(store->isLoaded()) << row.label;
    }
}

TEST_F(RorudiVurModelStoreV3Test, AFailedOrCancelledLoadCommitsNothing) {
    // One store goes through all three attempts, so the last load also proves that the failed and
    // the cancelled one left it usable.
    std::shared_ptr<RorudiVurModelStore> store = makeStore();
    // Asks for folder, vocabulary, voice and synthesis, so a load that committed just one of them
    // would be noticed.
    const auto expectNothingCommitted = [&](const std::string& label) {
        EXPECT_FALSE(store->isLoaded()) << label;
        EXPECT_FALSE(store->repoDirectory().has_value()) << label;
        EXPECT_THROW(store->vocabulary(), RorudiVurError) << label;
        EXPECT_EQ(storeV3ErrorText([&] { store->voicePack("af_heart"); }),
                  "RorudiVur model 'voice pack (repo not initialized)' not loaded. Call initialize() first.")
            << label;
        EXPECT_EQ(storeV3ErrorText([&] { store->synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1.0f); }),
                  "RorudiVur model 'ANE-v3' not loaded. Call initialize() first.")
            << label;
    };

    onLoad_ = [](const fs::path& bundle) {
        // The exception must reach the caller unchanged, since its text is compared as a whole.
        if (bundle.filename() == "KokoroDecoderPre_200.mlmodelc") throw std::runtime_error("damaged decoder");
    };
    EXPECT_EQ(storeV3ErrorText([&] { store->loadIfNeeded(); }), "damaged decoder");
    expectNothingCommitted("failed");

    // cleanup() while the last model loads: the finished pipeline is not committed.
    onLoad_ = [&](const fs::path& bundle) {
        // The hook returns after cleanup() and the model then loads as usual. The load therefore
        // fails through cancellation alone.
        if (bundle.filename() == "KokoroSourceGenerator.mlmodelc") store->cleanup();
    };
    EXPECT_THROW(store->loadIfNeeded(), platform::CancellationError);
    expectNothingCommitted("cancelled");

    // Without this reset the hook would call cleanup() again and cancel the third attempt too.
    onLoad_ = nullptr;
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded()) << "the next call tries again";
}

TEST(RorudiVurModelStoreV3TimingsTest, PipelineTimingsMapOntoTheStages) {
    struct Row {
        std::map<std::string, double> timings;
        RorudiVurStageTimings expected;
    };
    // Plain and sized names add up in one field: Albert 1 and Albert_32 2 give 3. Fields not set
    // here must keep their defaults in the result.
    RorudiVurStageTimings fast;
    fast.albert = 3;
    fast.decoder = 4;
    fast.nativeSource = 3;
    fast.generator = 5;
    RorudiVurStageTimings base;
    base.albert = 8;
    base.postAlbert = 1;
    base.alignment = 2;
    base.prosody = 3;
    base.noise = 4;
    base.vocoder = 5;
    base.tail = 6;
    // Albert_32 and Albert_64 give 1 + 2 = 3, and the two decoders 10 + 20 = 30. AlbertX and Other
    // are dropped, so a name that merely begins with Albert does not count.
    RorudiVurStageTimings sums;
    sums.albert = 3;
    sums.decoder = 30;
    const std::vector<Row> rows = {
        {{{"Albert", 1}, {"Albert_32", 2}, {"Decoder_120", 4}, {"NativeSource", 3}, {"SourceGenerator", 5}}, fast},
        {{{"Albert", 8}, {"PostAlbert", 1}, {"Alignment", 2}, {"Prosody", 3}, {"Noise", 4}, {"Vocoder", 5}, {"Tail", 6}},
         base},
        {{{"Albert_32", 1}, {"Albert_64", 2}, {"AlbertX", 50}, {"Decoder_120", 10}, {"Decoder_200", 20}, {"Other", 9}},
         sums},
        {{}, RorudiVurStageTimings{}},
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(RorudiVurModelStore::v3StageTimings(rows[r].timings), rows[r].expected) << "row " << r;
    }
}

TEST(RorudiVurModelStoreV3LegacyTest, ALegacyStoreHasNoVersion3Synthesis) {
    // The store is never loaded and no folder is given, so no hub is needed. The refusal has the
    // same text as that of a version 3 store that is not loaded.
    RorudiVurModelStore store(std::nullopt, RorudiVurComputeUnits::aneTailGpu, RorudiVurVariant::english,
                              RorudiVurVersion::legacy);
    const auto text = storeV3ErrorText(
        [&] { store.synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1.0f); });
    EXPECT_EQ(text, "RorudiVur model 'ANE-v3' not loaded. Call initialize() first.");
}

TEST_F(RorudiVurModelStoreV3Test, AManagerOnAVersion3StoreSpeaksThroughThePipeline) {
    // The store passed in is not loaded and the test makes no call to initialize the manager, so
    // the manager has to bring about the load itself.
    RorudiVurManager manager(RorudiVurVariant::english, std::nullopt, std::nullopt, std::nullopt, makeStore(),
                             RorudiVurVersion::v3);
    const auto result = manager.synthesizeFromPhonemesDetailed("həlˈO");
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.phonemes, "həlˈO");
    // The five phonemes map to ids 1 to 5 and a 0 is put at each end, which makes seven tokens.
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(result.encoderTokens, 7);
    EXPECT_EQ(result.acousticFrames, 7);
    EXPECT_EQ(result.samples.size(), 4200u);
    EXPECT_TRUE(result.usedFastVocoder);
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.generator, 0.0);
    EXPECT_EQ(result.timings.tail, 0.0);
    EXPECT_EQ(stages_.runs("Albert_32"), 1);
    // The row for five phonemes (row 4) of the default voice, timbre half.
    const auto timbre = stages_.input("SourceGenerator", "style_timbre").values;
    ASSERT_EQ(timbre.size(), 128u);
    // Row 4 begins at element 1024, which holds 1024 / 8 = 128. The last timbre value is element
    // 1151, or 143.875.
    EXPECT_EQ(timbre[0], storeV3VoiceValue(4 * 256));
    EXPECT_EQ(timbre[127], storeV3VoiceValue(4 * 256 + 127));

    const auto wav = manager.synthesizeFromPhonemes("həlˈO");
    // A WAV header of 44 bytes and two bytes for each of the 4200 samples make 8444 bytes.
    EXPECT_EQ(wav.size(), 44u + 2u * 4200u);
}

}  // namespace
}  // namespace velora
