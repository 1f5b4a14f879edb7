/*
 * Tests how DisplayCheck explains that Qt cannot open a display, or picks another platform that
 * can. Two table tests approach this from opposite sides: one runs problem() under real
 * environment variables and a real argv, the other feeds judge() a described Machine, so that
 * plugins and answering displays can be varied without either existing. The remaining tests cover
 * the probe of a Wayland socket, the plugin listing, and apply(), which carries a verdict back
 * into the environment and the arguments.
 */
#include "tamo/shell/DisplayCheck.h"

#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamo::shell {
namespace {

// Sets the display variables for one case, and leaves the machine's session
// out (its session type, an inherited Wayland socket, its runtime folder, where
// a Wayland socket would be looked for); the old values come back afterwards.
class DisplayVariables {
public:
    DisplayVariables(const char* display, const char* wayland, const char* platform) {
        set("DISPLAY", display);
        set("WAYLAND_DISPLAY", wayland);
        set("QT_QPA_PLATFORM", platform);
        environment_.unset("XDG_SESSION_TYPE").unset("WAYLAND_SOCKET");
        // The process id makes the folder name this run's own and nothing here creates it, so a
        // relative socket name such as tamo-no-such-wayland resolves to a path with no socket.
        environment_.set("XDG_RUNTIME_DIR",
                         (std::filesystem::temp_directory_path() / ("tamo-no-runtime-" + std::to_string(::getpid()))).string());
    }

private:
    // A null value leaves the variable unset, while an empty string sets it to an empty value; the
    // first two cases below need both.
    void set(const std::string& name, const char* value) {
        if (value) environment_.set(name, value);
        else environment_.unset(name);
    }
    velora::testing::ScopedEnvironment environment_;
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
        {"a Wayland socket that is not there, X unreachable", displayNowhere, "tamo-no-such-wayland", nullptr, {},
         std::nullopt /* checked below: the plugin set decides the text */},
    };
    for (const Case& c : cases) {
        // Built inside the loop so that each case's variables are put back before the next case
        // sets its own.
        DisplayVariables variables(c.display, c.wayland, c.platform);
        std::vector<std::string> words{"tamo"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        // The pointers lead into the strings of words, so words must not grow once this list is
        // filled. As with main, a null pointer ends the list and is not counted: for -platform
        // offscreen the count is 3 and argv holds 4 entries.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const auto problem = DisplayCheck::problem(static_cast<int>(words.size()), argv.data());
        // With or without Qt's Wayland plugin here, neither platform can open.
        if (c.wayland && *c.wayland) EXPECT_TRUE(problem.has_value()) << c.name;
        else EXPECT_EQ(problem, c.problem) << c.name;
    }
}

// The check over a described machine: its variables, arguments, platform
// plugins and which displays answer.
struct Machine {
    std::map<std::string, std::string> variables;
    std::vector<std::string> arguments;
    std::set<std::string> plugins{"xcb", "offscreen", "minimal"};
    std::set<std::string> xServers;        // DISPLAY values that answer
    std::set<std::string> waylandSockets;  // socket paths that answer

    // The three callbacks capture copies of the map and sets, so the returned Inputs stays valid
    // after the Machine has changed or gone.
    DisplayCheck::Inputs inputs() const {
        DisplayCheck::Inputs in;
        in.arguments = arguments;
        // A missing variable reads as an empty string, so judge() cannot tell unset from empty
        // through this lookup.
        in.environment = [vars = variables](const char* name) {
            const auto found = vars.find(name);
            return found == vars.end() ? std::string() : found->second;
        };
        in.pluginKeys = plugins;
        in.xReachable = [servers = xServers](const std::string& name) { return servers.contains(name); };
        in.waylandReachable = [sockets = waylandSockets](const std::string& path) { return sockets.contains(path); };
        return in;
    }
};

// A verdict has two halves. A problem means nothing could open; a platform names the one to switch
// to; both empty means the toolkit's own first choice works. With wayland;offscreen and only the
// xcb and offscreen plugins, the first entry has no plugin, so the verdict is offscreen and no
// problem.
TEST(DisplayCheck, FollowsThePlatformsTheToolkitWouldTry) {
    const std::set<std::string> withWayland{"xcb", "wayland", "wayland-egl", "offscreen"};
    const std::map<std::string, std::string> session{
        {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}};
    const std::map<std::string, std::string> waylandOnly{{"XDG_RUNTIME_DIR", "/run/user/1000"},
                                                         {"WAYLAND_DISPLAY", "wayland-0"}};
    struct Case {
        const char* name;
        Machine machine;
        std::optional<std::string> problem;
        std::optional<std::string> platform;
    };
    // Each Machine row lists variables, arguments, plugins, X servers and Wayland sockets. A
    // relative WAYLAND_DISPLAY is looked up inside XDG_RUNTIME_DIR, so wayland-0 becomes
    // /run/user/1000/wayland-0, while an absolute one is used as it stands. An explicit xcb gets
    // no fallback to Wayland, whereas an explicit wayland does fall back to xcb.
    const Case cases[] = {
        {"a working Wayland session", {session, {}, withWayland, {":0"}, {"/run/user/1000/wayland-0"}}, {}, {}},
        {"Wayland socket gone, X answers: X11",
         {session, {}, withWayland, {":0"}, {}}, {}, "xcb"},
        {"no Wayland plugin, X answers: X11", {session, {}, {"xcb"}, {":0"}, {"/run/user/1000/wayland-0"}}, {}, "xcb"},
        {"no Wayland plugin, X does not answer",
         {session, {}, {"xcb"}, {}, {"/run/user/1000/wayland-0"}},
         "Qt's Wayland platform plugin (wayland) is not installed; cannot connect to the X display \":0\"", {}},
        {"Wayland socket gone, no DISPLAY",
         {waylandOnly, {}, withWayland, {":0"}, {}},
         "cannot connect to the Wayland display \"wayland-0\"; DISPLAY is unset", {}},
        {"a Wayland session type without a runtime folder",
         {{{"XDG_SESSION_TYPE", "wayland"}}, {}, withWayland, {}, {}},
         "XDG_RUNTIME_DIR is unset, so the Wayland display \"wayland-0\" cannot be found; DISPLAY is unset", {}},
        {"an absolute Wayland socket path",
         {{{"WAYLAND_DISPLAY", "/tmp/w/sock"}}, {}, withWayland, {}, {"/tmp/w/sock"}}, {}, {}},
        {"QT_QPA_PLATFORM=xcb with X unreachable, even in a Wayland session",
         {{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"},
           {"XDG_RUNTIME_DIR", "/run/user/1000"}},
          {}, withWayland, {}, {"/run/user/1000/wayland-0"}},
         "cannot connect to the X display \":0\"", {}},
        {"QT_QPA_PLATFORM=wayland without the plugin, X answers: X11",
         {{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, {}, {"xcb"}, {":0"}, {}}, {}, "xcb"},
        {"a list whose first platform cannot open: the next one",
         {{{"QT_QPA_PLATFORM", "wayland;offscreen"}}, {}, {"xcb", "offscreen"}, {}, {}}, {}, "offscreen"},
        {"a platform with no plugin", {{{"QT_QPA_PLATFORM", "bogus"}, {"DISPLAY", ":0"}}, {}, {"xcb"}, {":0"}, {}},
         "Qt has no platform plugin \"bogus\"", {}},
        {"-platform overrides the variable",
         {{{"QT_QPA_PLATFORM", "xcb"}}, {"-platform", "offscreen"}, {"xcb", "offscreen"}, {}, {}}, {}, {}},
        {"-display names the X server", {{{"DISPLAY", ":5"}}, {"-display", ":0"}, {"xcb"}, {":0"}, {}}, {}, {}},
        {"no X11 plugin", {{{"DISPLAY", ":0"}}, {}, {"offscreen"}, {":0"}, {}},
         "Qt's X11 platform plugin (xcb) is not installed", {}},
        {"a compositor's socket handed over", {{{"WAYLAND_SOCKET", "5"}, {"WAYLAND_DISPLAY", "x"}}, {}, withWayland, {}, {}},
         {}, {}},
    };
    for (const Case& c : cases) {
        const auto verdict = DisplayCheck::judge(c.machine.inputs());
        EXPECT_EQ(verdict.problem, c.problem) << c.name;
        EXPECT_EQ(verdict.platform, c.platform) << c.name;
    }
}

// A listening socket in a private folder stands for a compositor.
TEST(DisplayCheck, KnowsAWaylandSocketThatAnswersFromOneThatDoesNot) {
    // In /tmp, not $TMPDIR: a socket path has room for 107 bytes only.
    std::string pattern = "/tmp/tamo-wayland-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why pattern is a writable string
    // and holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    const std::string path = folder + "/wayland-1";
    EXPECT_FALSE(DisplayCheck::waylandReachable(path));

    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strcpy needs the path to fit sun_path: with a seven-digit process id it is 42 bytes plus the
    // terminating zero.
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    // bind creates the socket file, but clients can connect only once the socket listens.
    // Connections wait in the queue of 4, so the test needs no accept.
    ASSERT_EQ(::listen(server, 4), 0);
    EXPECT_TRUE(DisplayCheck::waylandReachable(path));
    ::close(server);
    // The socket file stays, but no one listens on it any more.
    EXPECT_FALSE(DisplayCheck::waylandReachable(path));
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

TEST(DisplayCheck, FindsTheToolkitsOwnPlatformPlugins) {
    // The tests run on the offscreen platform, so its plugin is there.
    EXPECT_TRUE(DisplayCheck::installedPlugins({}).contains("offscreen"));
}

TEST(DisplayCheck, MovesTheToolkitToThePlatformChosen) {
    DisplayVariables variables(nullptr, nullptr, "wayland");
    std::vector<std::string> words{"tamo", "-platform", "wayland"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The command line wins over QT_QPA_PLATFORM, so changing the variable alone would leave Qt on
    // wayland; both places must carry xcb. The count 3 leaves out the closing null.
    DisplayCheck::apply({std::nullopt, std::string("xcb")}, 3, argv.data());
    EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");
    EXPECT_STREQ(argv[2], "xcb");
}

}  // namespace
}  // namespace tamo::shell
