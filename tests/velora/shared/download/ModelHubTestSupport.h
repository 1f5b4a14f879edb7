// Test fixture for the model hub's downloads and loads: a local hub holding
// repositories of small compiled bundles, a models root in a temporary folder,
// captured log lines and progress reports.
#pragma once

#include "DownloadTestSupport.h"
#include "ScopedEnvironment.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "velora/models/Repo.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/DownloadProgress.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velora::testing {

// A one-op model: y = x + w, with its weights in the bundle's weight file.
inline coreml::testing::BundleSpec tinyModelSpec() {
    coreml::testing::BundleSpec spec;
    spec.program = R"(program(1.0)
{
    func main<ios17>(tensor<fp32, [1, 64]> x) {
            tensor<fp32, [1, 64]> w = const()[name = tensor<string, []>("w"), val = @w(w)];
            tensor<fp32, [1, 64]> y = add(x = x, y = w)[name = tensor<string, []>("add")];
        } -> (y);
}
)";
    std::vector<float> values(64);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f;
    spec.weights = {{"w", coreml::testing::WeightArray::fp32({1, 64}, values)}};
    return spec;
}

// What `body` throws, as its what(); "<no error>" when it returns.
inline std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "<no error>";
}

// Records every progress report; safe to call from transfer threads.
class ProgressLog {
public:
    DownloadProgressHandler handler() {
        return [this](const DownloadProgress& progress) {
            std::lock_guard lock(mutex_);
            reports_.push_back(progress);
        };
    }
    std::vector<DownloadProgress> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DownloadProgress> reports_;
};

class ModelHubTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        environment.clearHubVariables();
        ModelRegistry::setBaseURL(hub.baseURL());
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
        HFClient::setOfflineMode(false);
    }
    void TearDown() override { HFClient::setOfflineMode(false); }

    // The folder on the hub holding a repository's files (its sub-folder included).
    std::filesystem::path hubFolder(Repo repo) const {
        auto folder = hub.root() / repo.remotePath();
        if (auto sub = repo.subPath()) folder /= *sub;
        return folder;
    }

    std::filesystem::path publishBundle(Repo repo, const std::string& name,
                                        coreml::testing::Damage damage = coreml::testing::Damage::none) {
        return coreml::testing::writeBundle(hubFolder(repo) / name, tinyModelSpec(), damage);
    }

    void publishFile(Repo repo, const std::string& name, const std::string& content) {
        writeFile(hubFolder(repo) / name, content);
    }

    // The repository's path on the hub of a file in its folder.
    std::string hubPath(Repo repo, const std::string& name) const {
        auto sub = repo.subPath();
        return sub ? *sub + "/" + name : name;
    }

    std::filesystem::path repoFolder(Repo repo) const { return modelsRoot / repo.folderName(); }

    // File downloads the hub answered so far.
    std::vector<testsupport::HubRequest> fileRequests() const {
        auto all = hub.requests();
        std::vector<testsupport::HubRequest> files;
        std::copy_if(all.begin(), all.end(), std::back_inserter(files),
                     [](const auto& request) { return request.path.find("/resolve/") != std::string::npos; });
        return files;
    }

    // Index of the first log line containing `text`, or -1.
    int lineIndex(std::string_view text) const {
        auto messages = sink->messages();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }

    int countLines(std::string_view text) const {
        auto messages = sink->messages();
        return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string& message) {
            return message.find(text) != std::string::npos;
        }));
    }

    ScopedEnvironment environment;
    testsupport::LocalHub hub;
    coreml::testing::TemporaryFolder temp;
    std::filesystem::path modelsRoot = temp.path() / "Models";
    std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink logScope{sink};
};

}  // namespace velora::testing
