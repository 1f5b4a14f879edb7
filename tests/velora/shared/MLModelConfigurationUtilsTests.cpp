/*
 * Checks the default model configuration and the folder chosen for downloaded models. The folder
 * depends on environment variables, so a scoped helper sets them for one case and restores them
 * when it is destroyed. The environment belongs to the whole process, so these cases must not run
 * alongside threads that read or change it.
 */
#include "velora/shared/MLModelConfigurationUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using coreml::MLComputeUnits;
using velora::Repo;
namespace utils = velora::MLModelConfigurationUtils;

namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnvironment {
public:
    // A null value removes the variable. The old value has to be recorded first, or the destructor
    // would restore the test's own setting.
    void set(const char* name, const char* value) {
        remember(name);
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        // Only the first call for a name is recorded; a second one would save a value the test
        // itself had set.
        for (const auto& entry : saved_) {
            if (entry.first == name) return;
        }
        const char* current = std::getenv(name);
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        saved_.emplace_back(name, current ? std::optional<std::string>(current) : std::nullopt);
    }
    // An empty optional means the variable was not set, which differs from being set to an empty
    // string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(MLModelConfigurationUtils, DefaultConfigurationKeepsTheUnitsAndAllowsLowPrecision) {
    for (auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all,
                       MLComputeUnits::cpuAndNeuralEngine}) {
        auto configuration = utils::defaultConfiguration(units);
        EXPECT_EQ(configuration.computeUnits, units);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

TEST(MLModelConfigurationUtils, ModelsDirectoryLivesInTheUserDataFolder) {
    struct Case {
        const char* xdgDataHome;
        std::optional<Repo> repo;
        const char* expected;
    };
    // Only an absolute XDG_DATA_HOME is used. Unset, empty and relative values fall back to
    // .local/share under HOME. A repository adds its own folder, which may be two levels deep, as
    // with the 160ms one.
    const Case cases[] = {
        {"/data", std::nullopt, "/data/Velora/Models"},
        {"/data", Repo::parakeetV3, "/data/Velora/Models/parakeet-tdt-0.6b-v3"},
        {"/data", Repo::parakeetEou160, "/data/Velora/Models/parakeet-eou-streaming/160ms"},
        {nullptr, std::nullopt, "/home/tester/.local/share/Velora/Models"},
        {"", Repo::diarizer, "/home/tester/.local/share/Velora/Models/speaker-diarization"},
        {"relative/data", std::nullopt, "/home/tester/.local/share/Velora/Models"},
    };
    for (const auto& c : cases) {
        // Created inside the loop, so each row starts from the original environment.
        ScopedEnvironment environment;
        environment.set("HOME", "/home/tester");
        environment.set("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(utils::defaultModelsDirectory(c.repo).string(), c.expected)
            << (c.xdgDataHome ? c.xdgDataHome : "(unset)");
    }
}

}  // namespace
