#include "velora/shared/download/ModelRegistry.h"

#include "ScopedEnvironment.h"
#include "velora/shared/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace velora {
namespace {

using platform::net::ProxyDictionary;
using testing::ScopedEnvironment;

class ModelRegistryTests : public ::testing::Test {
protected:
    void SetUp() override {
        environment.clearHubVariables();
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
    void TearDown() override {
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }

    ScopedEnvironment environment;
};

// Once a custom base is set there is no way back, and other tests of this
// program set one: the checks run in a fresh run of the program (the
// threadsafe death-test style re-executes it) and report through its status.
TEST_F(ModelRegistryTests, BaseAddressPrecedence) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
            environment.set("MODEL_REGISTRY_URL", "http://mirror.example");
            EXPECT_EQ(ModelRegistry::baseURL(), "http://mirror.example");
            environment.set("REGISTRY_URL", "");
            EXPECT_EQ(ModelRegistry::baseURL(), "") << "a set but empty variable still counts";
            environment.set("REGISTRY_URL", "http://registry.example/");
            EXPECT_EQ(ModelRegistry::baseURL(), "http://registry.example/");
            ModelRegistry::setBaseURL("http://custom.example");
            EXPECT_EQ(ModelRegistry::baseURL(), "http://custom.example");
            environment.unset("REGISTRY_URL").unset("MODEL_REGISTRY_URL");
            EXPECT_EQ(ModelRegistry::baseURL(), "http://custom.example");
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelRegistryTests, RepositoryOverridesMatchTheLongestWholeComponentPrefix) {
    EXPECT_EQ(ModelRegistry::mapRepoPath(""), "");
    EXPECT_EQ(ModelRegistry::mapRepoPath("Corvane/kokoro-82m-coreml"), "Corvane/kokoro-82m-coreml");

    ModelRegistry::setRepoOverrides({{"Corvane/kokoro-82m-coreml", "A"},
                                     {"Corvane/kokoro-82m-coreml/ANE", "B"},
                                     {"Corvane/ls-eend-coreml", "M"}});
    const std::pair<const char*, const char*> cases[] = {
        {"Corvane/kokoro-82m-coreml", "A"},
        {"Corvane/kokoro-82m-coreml/ANE", "B"},
        {"Corvane/kokoro-82m-coreml/ANE-zh", "A/ANE-zh"},
        {"Corvane/kokoro-82m-coreml/ANE/fp16", "B/fp16"},
        {"Corvane/kokoro-82m-coremlx", "Corvane/kokoro-82m-coremlx"},
        {"Corvane/kokoro", "Corvane/kokoro"},
        {"Corvane/ls-eend-coreml/optimized/ami", "M/optimized/ami"},
    };
    for (const auto& [repo, mapped] : cases) EXPECT_EQ(ModelRegistry::mapRepoPath(repo), mapped) << repo;
}

TEST_F(ModelRegistryTests, RevisionOverridesApplyToAnIdOrAnOwnerPrefix) {
    const std::string repo = "Corvane/speaker-diarization-coreml";
    EXPECT_EQ(ModelRegistry::mapRevision(repo, "main"), "main");
    ModelRegistry::setRevisionOverrides({{"Corvane/other", "v9"}});
    EXPECT_EQ(ModelRegistry::mapRevision(repo, "main"), "main");
    ModelRegistry::updateRevisionOverrides([](auto& table) { table["Corvane"] = "pinned"; });
    EXPECT_EQ(ModelRegistry::mapRevision(repo, "main"), "pinned");
    ModelRegistry::updateRevisionOverrides([&](auto& table) { table[repo] = "abc123"; });
    EXPECT_EQ(ModelRegistry::mapRevision(repo, "main"), "abc123");
    EXPECT_EQ(ModelRegistry::revisionOverrides().size(), 3u);
}

TEST_F(ModelRegistryTests, BuildsHubAddresses) {
    ModelRegistry::setBaseURL("https://hub.example");
    ModelRegistry::setRepoOverrides({{"owner/model", "fork/model"}});
    EXPECT_EQ(ModelRegistry::resolveModel("owner/model", "Encoder.mlmodelc/coremldata.bin", "main").absoluteString(),
              "https://hub.example/fork/model/resolve/main/Encoder.mlmodelc/coremldata.bin");
    EXPECT_EQ(ModelRegistry::apiModels("owner/model", "tree/main/sub").absoluteString(),
              "https://hub.example/api/models/fork/model/tree/main/sub");
    // Datasets are not redirected by the model overrides.
    ModelRegistry::setRepoOverrides({{"owner/data", "fork/data"}});
    EXPECT_EQ(ModelRegistry::apiDatasets("owner/data", "tree/main").absoluteString(),
              "https://hub.example/api/datasets/owner/data/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("owner/data", "x.txt", "v1").absoluteString(),
              "https://hub.example/datasets/owner/data/resolve/v1/x.txt");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("owner/data", "v1"), "https://hub.example/datasets/owner/data/resolve/v1");

    ModelRegistry::setBaseURL("https://hub.example/");
    EXPECT_EQ(ModelRegistry::apiModels("a/b", "x").absoluteString(), "https://hub.example//api/models/a/b/x");
}

TEST_F(ModelRegistryTests, AnAddressTheParserRejectsIsAnInvalidURLError) {
    ModelRegistry::setBaseURL("https://hub.example");
    try {
        ModelRegistry::resolveModel("owner/model", "my file.bin", "main");
        FAIL() << "expected invalidURL";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.kind(), ModelRegistry::Error::Kind::invalidURL);
        EXPECT_EQ(error.text(), "https://hub.example/owner/model/resolve/main/my file.bin");
        EXPECT_STREQ(error.what(), "Invalid URL construction: https://hub.example/owner/model/resolve/main/my file.bin");
    }
    EXPECT_NO_THROW(ModelRegistry::resolveDatasetBase("a b", "main"));
}

TEST_F(ModelRegistryTests, ProxiesComeFromTheLowerCaseVariablesOnly) {
    using namespace platform::net;
    CapturingLogSink sink;
    ScopedLogSink scope(sink);

    EXPECT_FALSE(ModelRegistry::configureProxySettings().has_value());
    environment.set("HTTPS_PROXY", "http://upper.example:8080").set("HTTP_PROXY", "http://upper.example:8080");
    EXPECT_FALSE(ModelRegistry::configureProxySettings().has_value());

    environment.set("https_proxy", "http://user:secret@proxy.example:8080");
    const ProxyDictionary expected{{std::string(kCFNetworkProxiesHTTPSEnable), true},
                                   {std::string(kCFNetworkProxiesHTTPSProxy), std::string("proxy.example")},
                                   {std::string(kCFNetworkProxiesHTTPSPort), std::int64_t{8080}}};
    EXPECT_EQ(ModelRegistry::configureProxySettings(), expected);
    EXPECT_TRUE(sink.contains("Configured HTTPS proxy: proxy.example:8080"));

    environment.set("http_proxy", "http://plain.example:3128");
    auto both = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->size(), 6u);
    EXPECT_EQ(both->at(std::string(kCFNetworkProxiesHTTPPort)), ProxyValue(std::int64_t{3128}));
}

TEST_F(ModelRegistryTests, AProxyWithoutPortOrSchemeIsRejectedWithAWarning) {
    CapturingLogSink sink;
    ScopedLogSink scope(sink);
    environment.set("http_proxy", "http://proxy.example").set("https_proxy", "proxy.example:8080");
    EXPECT_FALSE(ModelRegistry::configureProxySettings().has_value());
    const auto warnings = sink.messages("ModelRegistry");
    EXPECT_EQ(warnings, (std::vector<std::string>{"Invalid HTTPS proxy URL: proxy.example:8080",
                                                  "Invalid HTTP proxy URL: http://proxy.example"}));
}

TEST_F(ModelRegistryTests, ReadersSeeWholeTablesWhileTheyChange) {
    // Two tables that map the id differently; a reader must see one of them whole.
    const ModelRegistry::OverrideTable first{{"a/b", "first"}, {"a", "first-owner"}};
    const ModelRegistry::OverrideTable second{{"a/b/c", "second"}};
    ModelRegistry::setRepoOverrides(first);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) ModelRegistry::setRepoOverrides(i % 2 ? first : second);
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string mapped = ModelRegistry::mapRepoPath("a/b/c");
        if (mapped != "first/c" && mapped != "second") ++torn;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace velora
