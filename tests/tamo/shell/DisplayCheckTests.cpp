#include "tamo/shell/DisplayCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamo::shell {
namespace {

// Sets the display variables for one case and puts the old values back.
class DisplayVariables {
public:
    DisplayVariables(const char* display, const char* wayland, const char* platform) {
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
        set("QT_QPA_PLATFORM", platform);
    }
    ~DisplayVariables() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    DisplayVariables(const DisplayVariables&) = delete;
    DisplayVariables& operator=(const DisplayVariables&) = delete;

private:
    void set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value, 1);
        else ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A display number nothing on a test machine listens on.
constexpr const char* displayNowhere = ":7391";

TEST(DisplayCheck, SaysWhyTheToolkitCouldNotStart) {
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
        const char* platform;
        std::vector<std::string> arguments;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, {}, "DISPLAY and WAYLAND_DISPLAY are unset"},
        {"empty values", "", "", "", {}, "DISPLAY and WAYLAND_DISPLAY are unset"},
        {"unreachable X server", displayNowhere, nullptr, nullptr, {}, "cannot connect to the X display \":7391\""},
        {"unreachable -display", nullptr, nullptr, nullptr, {"-display", displayNowhere},
         "cannot connect to the X display \":7391\""},
        {"platform asked for", displayNowhere, nullptr, "offscreen", {}, std::nullopt},
        {"-platform asked for", nullptr, nullptr, nullptr, {"-platform", "offscreen"}, std::nullopt},
        {"a Wayland display", displayNowhere, "wayland-0", nullptr, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        DisplayVariables variables(c.display, c.wayland, c.platform);
        std::vector<std::string> words{"tamo"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        EXPECT_EQ(DisplayCheck::problem(static_cast<int>(words.size()), argv.data()), c.problem) << c.name;
    }
}

}  // namespace
}  // namespace tamo::shell
