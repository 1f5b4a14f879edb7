// Test helper: sets or clears environment variables for one scope and puts
// the previous values back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velora::testing {

// The environment belongs to the whole process, so create and destroy this while no other thread
// is reading or changing it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // A copy would restore the same values a second time, possibly over later changes.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ~ScopedEnvironment() {
        // Goes backwards so that the oldest value wins. If X was "a" and is set to "b" and then
        // "c", the saved values are "a" and "b"; restoring "b" first and "a" last ends at "a".
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    ScopedEnvironment& set(const std::string& name, const std::string& value) {
        // Must come before the change, or the new value would be saved as the old one.
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
        return *this;
    }

    ScopedEnvironment& unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
        return *this;
    }

    // No proxy and no hub token from the machine running the tests.
    ScopedEnvironment& clearHubVariables() {
        for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy",
                                 "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN", "REGISTRY_URL",
                                 "MODEL_REGISTRY_URL"}) {
            unset(name);
        }
        return *this;
    }

private:
    void remember(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        // Copies the text, since a later setenv may invalidate the pointer. An empty optional
        // marks a variable that did not exist, as opposed to one that was empty.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velora::testing
