/*
 * Checks TessanManager from scoring a request to loading its model from disk or from a hub. The
 * scoring tests inject a ScriptedModel, whose fixed outputs and recorded inputs expose both ends
 * of a prediction. The loading tests write a tiny bundle that derives its outputs from the option
 * mask, so the scores of a loaded model are known in advance. One fixture redirects TMPDIR to
 * reveal leftovers; the other serves the bundle from a local hub into a cache folder of its own.
 * The hub fixture changes static settings, so its tests depend on the setup in its constructor.
 */
#include "velora/decision/tessan/TessanManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/coreml_models/ScriptedModel.h"
#include "support/hub/LocalHub.h"
#include "velora/decision/tessan/TessanPackage.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/RetryPolicy.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using coreml::MLFeatureProvider;
using coreml::MLMultiArrayDataType;
using coreml::MLState;
using coreml::test::arrayFeature;
using coreml::test::makeArray;
using coreml::test::ScriptedModel;
using velora::TessanError;
using velora::TessanManager;

// The model interface, with room for a test to spoil one feature.
coreml::MLModelDescription tessanDescription() {
    // The outputs leave the type to arrayFeature's default, which the interface check accepts for
    // logits while it refuses float16. The inputs have to name int32, because that same default is
    // refused for context_ids.
    coreml::MLModelDescription description;
    description.inputDescriptionsByName["context_ids"] = arrayFeature("context_ids", {1, 224}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["option_ids"] = arrayFeature("option_ids", {1, 32, 96}, MLMultiArrayDataType::int32);
    description.inputDescriptionsByName["option_mask"] = arrayFeature("option_mask", {1, 32}, MLMultiArrayDataType::int32);
    description.outputDescriptionsByName["logits"] = arrayFeature("logits", {1, 32});
    description.outputDescriptionsByName["probabilities"] = arrayFeature("probabilities", {1, 32});
    return description;
}

// The scripted model ignores its inputs and gives the same two outputs each time. Tests pass only
// the live slots, and zeros fill the rest up to the 32 that the output shape needs. For
// probabilities the zeros matter, since TessanOutput refuses mass in a padded slot.
std::shared_ptr<ScriptedModel> tessanScripted(std::vector<double> logits, std::vector<double> probabilities,
                                              coreml::MLModelDescription description = tessanDescription()) {
    logits.resize(32, 0.0);
    probabilities.resize(32, 0.0);
    ScriptedModel::Options options;
    options.strict = true;
    options.record = true;
    // The vectors are captured by value because the model outlives this function's parameters.
    return std::make_shared<ScriptedModel>(description, [logits, probabilities](const MLFeatureProvider&, MLState*) {
        return ScriptedModel::Outputs{{"logits", makeArray({1, 32}, logits)},
                                      {"probabilities", makeArray({1, 32}, probabilities)}};
    }, options);
}

// Hands back the TessanError that the body throws, so a test can compare case and payload
// together. An exception of another type passes through and fails the test in GoogleTest.
TessanError tessanManagerError(const std::function<void()>& body) {
    try {
        body();
    } catch (const TessanError& error) {
        return error;
    }
    // The failure is recorded before the fallback is returned, so a body that throws nothing fails
    // the test even where the caller expects emptyContext.
    ADD_FAILURE() << "no TessanError";
    return TessanError::emptyContext();
}

// The probabilities are computed from the live logits by softmax, not taken from the model. Less
// their maximum 5, the logits are -3, 0, 0; the exponentials 0.0498, 1, 1 sum to 2.0498 and give
// 0.0243, 0.4879, 0.4879. The model's own values are kept apart as rawProbabilities.
TEST(TessanManager, ScoresARequestWithOnePrediction) {
    auto model = tessanScripted({2, 5, 5}, {0.1, 0.45, 0.45});
    TessanManager manager(model);
    const auto result = manager.score("Which city?", {"Paris", "Lyon", "Nice"});
    // Options 1 and 2 tie at logit 5, and the lower index wins.
    EXPECT_EQ(result.selectedIndex, 1);
    EXPECT_EQ(result.selectedOption, "Lyon");
    ASSERT_EQ(result.probabilities.size(), 3u);
    EXPECT_NEAR(result.probabilities[0], 0.02429, 1e-5);
    EXPECT_NEAR(result.probabilities[1], 0.48786, 1e-5);
    EXPECT_NEAR(result.probabilities[2], 0.48786, 1e-5);
    EXPECT_EQ(result.logits, (std::vector<float>{2, 5, 5}));
    EXPECT_EQ(result.rawProbabilities, (std::vector<float>{0.1f, 0.45f, 0.45f}));
    EXPECT_FALSE(result.contextWasTruncated);

    const auto seen = model->recordedPredictions();
    ASSERT_EQ(seen.size(), 1u);
    const auto& context = seen[0].inputs.at("context_ids");
    EXPECT_EQ(context.dataType, MLMultiArrayDataType::int32);
    // An id is the byte value plus one, which leaves 0 for padding: 'W' is 87 and becomes 88, 'h'
    // is 104 and becomes 105.
    EXPECT_EQ(std::vector<double>(context.values.begin(), context.values.begin() + 5),
              (std::vector<double>{88, 105, 106, 100, 105}));
    const auto& optionIds = seen[0].inputs.at("option_ids").values;
    // Options lie row after row with 96 ids each, so the first 96 belong to "Paris", and the 91
    // slots after its five letters are 0.
    std::vector<double> row0(optionIds.begin(), optionIds.begin() + 96);
    std::vector<double> expectedRow{81, 98, 115, 106, 116};
    expectedRow.resize(96, 0);
    EXPECT_EQ(row0, expectedRow);
    std::vector<double> mask{1, 1, 1};
    mask.resize(32, 0);
    EXPECT_EQ(seen[0].inputs.at("option_mask").values, mask);
}

TEST(TessanManager, RefusesBadRequestsAndCancelledCallsBeforePredicting) {
    auto model = tessanScripted({1, 1}, {0.5, 0.5});
    TessanManager manager(model);
    // This request also has too few options, so the expected error shows that the context is
    // checked first.
    EXPECT_EQ(tessanManagerError([&] { manager.score("", {"a"}); }), TessanError::emptyContext());
    EXPECT_EQ(tessanManagerError([&] { manager.score("c", {"a", ""}); }), TessanError::emptyOption(1));
    platform::dispatch::CancellationToken token;
    token.cancel();
    {
        // The request inside the scope is valid, so the cancelled token is the one reason left to
        // throw.
        platform::dispatch::CancellationScope scope(token);
        EXPECT_THROW(manager.score("c", {"a", "b"}), platform::CancellationError);
    }
    EXPECT_EQ(model->predictionCount(), 0);
}

TEST(TessanManager, OutputsAreReadThroughTheirStridesAndChecked) {
    // A [1, 32] logits output laid out with a stride of 2.
    auto strided = coreml::test::makeStridedArray({1, 32}, MLMultiArrayDataType::float32, {64, 2});
    // With strides {64, 2}, index {0, 1} lies at buffer offset 0 * 64 + 1 * 2 = 2. A reader that
    // took the buffer as contiguous would return the 3 at position 2 instead of 1.
    strided->setValue(std::vector<std::int64_t>{0, 1}, 3.0);
    coreml::MLDictionaryFeatureProvider provider({{"logits", coreml::MLFeatureValue(strided)}});
    const auto values = TessanManager::readOutput("logits", provider);
    ASSERT_EQ(values.size(), 32u);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 3.0f);

    const struct {
        const char* name;
        std::shared_ptr<coreml::MLMultiArray> value;
    } cases[] = {
        {"missing", nullptr},
        {"float16", coreml::MLMultiArray::make({1, 32}, MLMultiArrayDataType::float16)},
        {"[32]", coreml::MLMultiArray::make({32}, MLMultiArrayDataType::float32)},
    };
    // An absent feature, a wrong type and a wrong shape all give the same message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, coreml::MLFeatureValue> features;
        if (c.value) features.emplace("logits", coreml::MLFeatureValue(c.value));
        const coreml::MLDictionaryFeatureProvider bad(features);
        EXPECT_EQ(tessanManagerError([&] { TessanManager::readOutput("logits", bad); }),
                  TessanError::invalidOutput("logits must be float32 [1, 32]"));
    }
}

// Input names must match exactly, so one too many and one too few are refused alike. Outputs need
// only include the two that are read, so an extra one is accepted.
TEST(TessanManager, ValidatesTheModelInterface) {
    const struct {
        const char* name;
        std::function<void(coreml::MLModelDescription&)> spoil;
        const char* detail;  // nullptr: accepted
    } cases[] = {
        {"a fourth input",
         [](auto& d) { d.inputDescriptionsByName["extra"] = arrayFeature("extra", {1}, MLMultiArrayDataType::int32); },
         "Unexpected input names"},
        {"a missing input", [](auto& d) { d.inputDescriptionsByName.erase("option_mask"); }, "Unexpected input names"},
        {"option_ids [1, 32, 64]",
         [](auto& d) { d.inputDescriptionsByName["option_ids"] = arrayFeature("option_ids", {1, 32, 64}, MLMultiArrayDataType::int32); },
         "Unexpected shape or type for option_ids"},
        {"float context_ids",
         [](auto& d) { d.inputDescriptionsByName["context_ids"] = arrayFeature("context_ids", {1, 224}); },
         "Unexpected shape or type for context_ids"},
        {"float16 logits",
         [](auto& d) { d.outputDescriptionsByName["logits"] = arrayFeature("logits", {1, 32}, MLMultiArrayDataType::float16); },
         "Unexpected shape or type for logits"},
        {"no probabilities", [](auto& d) { d.outputDescriptionsByName.erase("probabilities"); },
         "Unexpected shape or type for probabilities"},
        {"an extra output", [](auto& d) { d.outputDescriptionsByName["extra"] = arrayFeature("extra", {1}); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto description = tessanDescription();
        c.spoil(description);
        if (!c.detail) {
            EXPECT_NO_THROW(TessanManager::validateModel(description));
            continue;
        }
        // Refusals go through the constructor, which shows that it validates an injected model;
        // the accepted case calls validateModel alone.
        EXPECT_EQ(tessanManagerError([&] { TessanManager(tessanScripted({}, {}, description)); }),
                  TessanError::invalidModel(c.detail));
    }
}

// A tiny real bundle: logits are the option mask as floats, probabilities half of it.
coreml::testing::BundleSpec tessanTinyBundle() {
    using coreml::mil::DType;
    // Two options give live logits 1 and 1, so the softmax yields 0.5 each, and the raw
    // probabilities are 1 * 0.5. Padded slots have mask 0 and therefore no raw probability, as
    // TessanOutput demands. With three options the raw values add up to 1.5, which scoring still
    // accepts.
    return coreml::testing::passThroughBundle(
        {{"context_ids", DType::int32, {1, 224}}, {"option_ids", DType::int32, {1, 32, 96}},
         {"option_mask", DType::int32, {1, 32}}},
        {{"logits", "option_mask", DType::fp32}, {"probabilities", "option_mask", DType::fp32, 0.5}});
}

// Local files with TMPDIR pointed at a folder of the test's own, so that
// what the loader leaves in the temporary folder shows.
class TessanLocalTest : public ::testing::Test {
protected:
    TessanLocalTest() { environment_.set("TMPDIR", temporary_.path().string()); }

    bool temporaryIsEmpty() const { return fs::is_empty(temporary_.path()); }

    coreml::testing::TemporaryFolder files_;
    coreml::testing::TemporaryFolder temporary_;
    // Members are destroyed in reverse order, so the environment goes first, while the folder that
    // TMPDIR names still exists.
    velora::testing::ScopedEnvironment environment_;
};

TEST_F(TessanLocalTest, LoadsBundlesAndPackagesAndRefusesOtherUrls) {
    const auto bundle = coreml::testing::writeBundle(files_.path() / "Tessan.mlmodelc", tessanTinyBundle());
    auto manager = TessanManager::load(bundle, coreml::MLComputeUnits::cpuOnly);
    const auto result = manager->score("ctx", {"a", "b"});
    // Both logits are 1, so the tie goes to index 0.
    EXPECT_EQ(result.selectedIndex, 0);
    EXPECT_EQ(result.probabilities, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(result.rawProbabilities, (std::vector<float>{0.5f, 0.5f}));

    // A package whose program is a link to a file outside it.
    const auto package = coreml::testing::writePackage(files_.path() / "Linked.mlpackage", tessanTinyBundle());
    const fs::path program = package / "Data" / "com.apple.CoreML" / "model.mil";
    // The program is moved out and a link takes its old name, so the package is complete only if
    // the link is followed.
    fs::rename(program, files_.path() / "program.mil");
    fs::create_symlink(files_.path() / "program.mil", program);
    const auto fromPackage = TessanManager::load(*platform::net::URL::parse("file://" + package.string() + "/"),
                                                 coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(fromPackage->score("ctx", {"a", "b", "c"}).probabilities.size(), 3u);
    EXPECT_TRUE(temporaryIsEmpty());  // neither the copy nor the compiled bundle is left

    const auto plain = coreml::testing::writePackage(files_.path() / "Plain.mlpackage", tessanTinyBundle());
    EXPECT_NO_THROW(TessanManager::load(plain, coreml::MLComputeUnits::cpuOnly));
    EXPECT_TRUE(temporaryIsEmpty());

    // The extension match is case-sensitive. Nothing was written under this name, yet the error
    // speaks of the extension, so that check comes before any complaint about a missing file.
    EXPECT_EQ(tessanManagerError([&] { TessanManager::load(files_.path() / "MODEL.MLPACKAGE", coreml::MLComputeUnits::cpuOnly); }),
              TessanError::invalidModel("Expected a .mlpackage or .mlmodelc URL"));
    EXPECT_EQ(tessanManagerError([&] {
                  // The extension is acceptable here, so the remote scheme alone causes the
                  // refusal.
                  TessanManager::load(*platform::net::URL::parse("https://example.com/Tessan.mlmodelc"),
                                      coreml::MLComputeUnits::cpuOnly);
              }),
              TessanError::invalidModel("A local file URL is required"));
}

// A package without links is used where it lies, with no temporary folder. One with links is
// copied with the links resolved, and the caller then has to call cleanup to remove the copy.
TEST_F(TessanLocalTest, PreparingAPackageResolvesLinksAndRefusesCycles) {
    const fs::path package = files_.path() / "Pkg.mlpackage";
    fs::create_directories(package / "Data");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // prepare reads them.
    std::ofstream(files_.path() / "outside.txt") << "outside";
    std::ofstream(package / "Data" / "inside.txt") << "inside";

    const auto plain = velora::TessanPackage::prepare(package);
    EXPECT_EQ(plain.url, fs::canonical(package));
    EXPECT_FALSE(plain.temporaryDirectory);

    fs::create_symlink(files_.path() / "outside.txt", package / "Data" / "link.txt");
    fs::create_directories(files_.path() / "folder");
    std::ofstream(files_.path() / "folder" / "f.txt") << "f";
    fs::create_symlink(files_.path() / "folder", package / "folderLink");
    const auto linked = velora::TessanPackage::prepare(fs::path(package.string() + "/"));
    ASSERT_TRUE(linked.temporaryDirectory);
    EXPECT_EQ(linked.url.filename(), "Pkg.mlpackage");  // the separator does not lose the name
    EXPECT_FALSE(fs::is_symlink(linked.url / "Data" / "link.txt"));
    std::stringstream content;
    // The temporary ifstream lives until the end of the full expression, long enough for its
    // buffer to be drained into content.
    content << std::ifstream(linked.url / "Data" / "link.txt").rdbuf();
    EXPECT_EQ(content.str(), "outside");
    EXPECT_TRUE(fs::is_regular_file(linked.url / "folderLink" / "f.txt"));
    linked.cleanup();
    EXPECT_TRUE(temporaryIsEmpty());

    // Links back to the package or to a folder around it: refused before any copy.
    for (const fs::path& target : {package, files_.path()}) {
        SCOPED_TRACE(target.string());
        const fs::path loop = package / "Data" / "loop";
        // This removes the link itself, not its target, and does nothing on the first pass, when
        // there is no link yet.
        fs::remove(loop);
        fs::create_symlink(target, loop);
        EXPECT_EQ(tessanManagerError([&] { velora::TessanPackage::prepare(package); }),
                  TessanError::invalidModel("Package contains a symbolic-link cycle"));
        EXPECT_TRUE(temporaryIsEmpty());
    }
}

// The tiny bundle on a local hub as "Corvane/tessan-coreml".
class TessanHubTest : public ::testing::Test {
protected:
    // Members are constructed before this body runs, so hub_ can already give its base URL.
    TessanHubTest() {
        environment_.clearHubVariables();
        velora::ModelRegistry::setBaseURL(hub_.baseURL());
        velora::ModelHub::setOfflineMode(false);
        coreml::testing::writeBundle(hub_.filePath("Corvane/tessan-coreml", "tessan_fp16_options32.mlmodelc"),
                                     tessanTinyBundle());
    }
    // Offline mode is a static setting that outlives the fixture, so a test that turns it on must
    // not leave it on for the next one.
    ~TessanHubTest() override { velora::ModelHub::setOfflineMode(false); }

    fs::path cachedProgram() const { return cache_.path() / "tessan" / "tessan_fp16_options32.mlmodelc" / "model.mil"; }
    // The program is overwritten, not removed, so the file is still present and the fault shows
    // only when the model is loaded.
    void damageCache() const { std::ofstream(cachedProgram()) << "not a program"; }

    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder cache_;
    testsupport::LocalHub hub_;
};

// The first load fills an empty cache. The second meets the damaged program and can succeed only
// with a fresh copy, so its success shows that the files were replaced.
TEST_F(TessanHubTest, FetchesLoadsAndRecoversFromADamagedCacheOnce) {
    auto manager = TessanManager::load(cache_.path(), coreml::MLComputeUnits::cpuOnly, nullptr);
    EXPECT_TRUE(fs::exists(cachedProgram()));
    const auto result = manager->score("ctx", {"a", "b"});
    EXPECT_EQ(result.selectedIndex, 0);
    EXPECT_EQ(result.probabilities, (std::vector<float>{0.5f, 0.5f}));

    damageCache();
    velora::CapturingLogSink sink;
    velora::ScopedLogSink scoped(sink);
    EXPECT_NO_THROW(TessanManager::load(cache_.path(), coreml::MLComputeUnits::cpuOnly, nullptr));
    const auto messages = sink.messages("DownloadUtils");
    const auto first = std::find_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.starts_with("First load failed: "); });
    ASSERT_NE(first, messages.end());
    // This has to follow the check above, because first + 1 is valid only when first is not the
    // end.
    ASSERT_NE(first + 1, messages.end());
    EXPECT_EQ(*(first + 1), "Deleting cache and re-downloading\u2026");
}

// The cache is filled while the hub can still be used, so offline mode comes on only after the
// first load. Purging offline would destroy files that cannot be fetched again, so the damaged
// program has to stay.
TEST_F(TessanHubTest, OfflineFailuresKeepTheCache) {
    TessanManager::load(cache_.path(), coreml::MLComputeUnits::cpuOnly, nullptr);
    damageCache();
    velora::ModelHub::setOfflineMode(true);
    velora::CapturingLogSink sink;
    velora::ScopedLogSink scoped(sink);
    EXPECT_ANY_THROW(TessanManager::load(cache_.path(), coreml::MLComputeUnits::cpuOnly, nullptr));
    EXPECT_TRUE(sink.contains("Offline mode: load failed and re-download blocked. "));
    EXPECT_FALSE(sink.contains("First load failed"));
    EXPECT_TRUE(fs::exists(cachedProgram()));  // not purged
}

// A failed download (cancelled, or a transient hub fault) never purges.
TEST_F(TessanHubTest, FailuresThatARetryCannotHelpKeepTheCache) {
    // The retries ask for their real back-off; the test answers at once.
    std::vector<double> pauses;
    std::mutex pausesMutex;
    // Records each pause in seconds instead of waiting, and returns false once the current token
    // is cancelled. It refers to pauses and the mutex, so it is declared after them and destroyed
    // before them.
    const velora::RetryPolicy::ScopedDefaultSleeper instant([&](std::chrono::nanoseconds pause) {
        std::lock_guard lock(pausesMutex);
        pauses.push_back(std::chrono::duration<double>(pause).count());
        return !platform::dispatch::CancellationToken::current().isCancelled();
    });
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* line;
        std::vector<double> pauses;
    } cases[] = {
        {"cancelled", [] {}, "Load cancelled; preserving model cache. ", {}},
        {"captive portal",
         [this] {
             // The four pages answer the first request and three retries, with pauses of 1, 2 and
             // 4 seconds between them; after the fourth the load gives up.
             hub_.script("Corvane/tessan-coreml", "tessan_fp16_options32.mlmodelc/coremldata.bin",
                         std::vector<testsupport::HubFault>(4, testsupport::HubFault::htmlPage()));
         },
         "Load failed with transient network error; preserving model cache for resume. ",
         {1.0, 2.0, 4.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velora::ModelHub::setOfflineMode(false);
        fs::remove_all(cache_.path() / "tessan");
        TessanManager::load(cache_.path(), coreml::MLComputeUnits::cpuOnly, nullptr);
        // The model is missing, so the load starts with a download; the folder keeps another file.
        fs::remove_all(cache_.path() / "tessan" / "tessan_fp16_options32.mlmodelc");
        // The model is gone already, so this marker is what tells whether the cache folder was
        // purged.
        std::ofstream(cache_.path() / "tessan" / "kept.txt") << "kept";
        // Faults are scripted after the good load above, which would otherwise use them up.
        c.arrange();
        velora::CapturingLogSink sink;
        velora::ScopedLogSink scoped(sink);
        platform::dispatch::CancellationToken token;
        if (std::string(c.name) == "cancelled") token.cancel();
        {
            platform::dispatch::CancellationScope scope(token);
            EXPECT_ANY_THROW(TessanManager::load(cache_.path(), coreml::MLComputeUnits::cpuOnly, nullptr));
        }
        EXPECT_TRUE(sink.contains(c.line));
        EXPECT_FALSE(sink.contains("First load failed"));
        EXPECT_TRUE(fs::exists(cache_.path() / "tessan" / "kept.txt"));  // not purged
        // The lock is taken only after the load, because the sleeper needs the same mutex while
        // the load runs.
        std::lock_guard lock(pausesMutex);
        // The exchange also empties the list, so the next case starts with no pauses.
        EXPECT_EQ(std::exchange(pauses, {}), c.pauses);
    }
}

}  // namespace
