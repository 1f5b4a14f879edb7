// The Kokoro repository served by a local hub, the environment pointing at it
// and a log sink: the common ground of the downloader and migration tests.
#pragma once

#include "support/hub/LocalHub.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "support/rorudivur/RorudiVurHubWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora::rorudivurhub {

inline constexpr std::string_view kokoroRepoId = "Corvane/kokoro-82m-coreml";

// Reads the bytes as stored, without newline translation. A file that cannot be opened gives an
// empty string, just as an empty file does, so a caller that must tell the two apart has to check
// existence itself.
inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RorudiVurHubFixture : public ::testing::Test {
protected:
    RorudiVurHubFixture() {
        // Inherited hub variables are cleared before the three values are set. cacheRoot() is
        // built on the same folder as XDG_CACHE_HOME, so the two must change together.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        ModelHub::setOfflineMode(false);
        rorudivurfixtures::writeKokoroHubRepository(hubRoot());
    }
    ~RorudiVurHubFixture() override {
        // Offline mode and the item remover are static state that outlives the fixture object;
        // resetting both keeps one test's change from reaching the next in the same process.
        ModelHub::setOfflineMode(false);
        RorudiVurResourceDownloader::setItemRemover(nullptr);
    }

    std::filesystem::path hubRoot() const { return hub_.filePath(kokoroRepoId, ""); }
    std::filesystem::path modelsRoot() const { return temp_.path() / "models"; }
    std::filesystem::path cacheRoot() const { return temp_.path() / "cache" / "velora"; }
    // The folder name repeats the last part of kokoroRepoId and must follow it if the id changes.
    std::filesystem::path aneFolder() const { return modelsRoot() / "kokoro-82m-coreml" / "ANE"; }

    // File requests (not listings) whose path ends with `suffix`.
    std::size_t fileRequests(std::string_view suffix) const {
        const auto all = hub_.requests(suffix);
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const testsupport::HubRequest& r) {
            return r.path.find("/resolve/") != std::string::npos;
        }));
    }
    std::vector<std::string> downloaderMessages() const { return sink_->messages("RorudiVurResourceDownloader"); }
    std::vector<std::string> migrationMessages() const { return sink_->messages("RorudiVurModelCacheMigration"); }
    std::size_t downloaderMessageCount(std::string_view text) const {
        const auto all = downloaderMessages();
        // Counts messages equal to the whole text; a message that merely contains it is not
        // counted.
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(text)));
    }
    std::vector<CapturedLogEntry> warnings(std::string_view category) const {
        std::vector<CapturedLogEntry> found;
        for (const auto& entry : sink_->entries()) {
            // Despite the method's name, the entries collected are those logged with type error.
            if (entry.category == category && entry.type == LogType::error) found.push_back(entry);
        }
        return found;
    }

    velora::testing::ScopedEnvironment environment_;
    rorudivurfixtures::TemporaryFolder temp_;
    testsupport::LocalHub hub_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay below sink_: members are initialised in declaration order, and this one reads
    // sink_. In reverse order, the scope also ends before the fixture lets go of the sink.
    ScopedLogSink scope_{sink_};
};

}  // namespace velora::rorudivurhub
