// A test fixture with a local model hub as the library's hub, an empty models
// directory as the user's data folder, and the log captured.
#pragma once

#include "velora/asr/ParakeetModelFixtures.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velora::testing {

class ParakeetHubTest : public ::testing::Test {
protected:
    ParakeetHubTest() {
        environment_.clearHubVariables().set("XDG_DATA_HOME", data_.path().string());
        ModelRegistry::setBaseURL(hub_.baseURL());
        ModelHub::setOfflineMode(false);
    }

    // The library's models directory and one version's folder in it.
    std::filesystem::path modelsDirectory() const { return data_.path() / "Velora" / "Models"; }
    std::filesystem::path versionFolder(AsrModelVersion version) const {
        return modelsDirectory() / version.repo().folderName();
    }

    // The index of the first log message of `category` that begins with
    // `prefix`, or -1.
    long indexOf(std::string_view prefix, std::string_view category = "AsrModels") const {
        auto messages = sink_->messages(category);
        auto found = std::find_if(messages.begin(), messages.end(),
                                  [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
        return found == messages.end() ? -1 : static_cast<long>(found - messages.begin());
    }

    // How many requests named `repo` (listings and files).
    std::size_t requestsFor(std::string_view repo) const {
        auto all = hub_.requests();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const testsupport::HubRequest& r) {
            return r.path.find(std::string(repo)) != std::string::npos;
        }));
    }

    ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder data_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope_{sink_};
};

}  // namespace velora::testing
