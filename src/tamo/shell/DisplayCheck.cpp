/*
 * Predicts whether the toolkit will be able to open a display, and picks a platform that works
 * when its first choice would not. The machine's arguments, environment, plugin keys and
 * connection probes are gathered into one set of inputs; judging reads only those, so it can run
 * on made-up ones. The verdict holds either a problem text or success, with a platform name only
 * when the choice must be changed. Applying it rewrites the environment and arguments, so that has
 * to happen before the toolkit reads them.
 */
#include "tamo/shell/DisplayCheck.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace tamo::shell {

namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// holds for non-ASCII bytes.
std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The value following `option` among the arguments, if it is there.
std::optional<std::string> argumentValue(const std::vector<std::string>& arguments, const char* option) {
    // Stops one short of the end, so an option given last, with no value after it, counts as
    // absent. The first occurrence wins.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option) return arguments[i + 1];
    }
    return std::nullopt;
}

std::vector<std::string> splitPlatforms(const std::string& list) {
    std::vector<std::string> names;
    std::size_t from = 0;
    // Empty entries are dropped. For "wayland;;xcb" the first pass takes 0 to 7, the second finds
    // an empty entry at 8, and the third takes 9 to 12; from then becomes 13, past the size of 12,
    // and the loop ends.
    while (from <= list.size()) {
        const std::size_t end = std::min(list.find(';', from), list.size());
        if (end > from) names.push_back(list.substr(from, end - from));
        from = end + 1;
    }
    return names;
}

// "wayland-egl:option" -> "wayland-egl": the plugin's key, as the toolkit matches it.
std::string platformKey(const std::string& candidate) { return lowerCase(candidate.substr(0, candidate.find(':'))); }

bool isWayland(const std::string& candidate) { return platformKey(candidate).starts_with("wayland"); }

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

struct DisplayNames {
    std::string x;        // -display, else DISPLAY
    std::string wayland;  // WAYLAND_DISPLAY
};

DisplayNames displayNames(const DisplayCheck::Inputs& inputs) {
    // An explicit but empty -display value stays empty; DISPLAY is used only when the option is
    // absent.
    return {argumentValue(inputs.arguments, "-display").value_or(inputs.environment("DISPLAY")),
            inputs.environment("WAYLAND_DISPLAY")};
}

// Why the toolkit's X11 platform cannot open, or nothing.
std::optional<std::string> xProblem(const DisplayCheck::Inputs& inputs) {
    if (!inputs.pluginKeys.contains("xcb")) return "Qt's X11 platform plugin (xcb) is not installed";
    const std::string name = displayNames(inputs).x;
    if (name.empty()) return "DISPLAY is unset";
    if (!inputs.xReachable(name)) return "cannot connect to the X display " + inQuotes(name);
    return std::nullopt;
}

// Why the toolkit's Wayland platform `key` cannot open, or nothing.
std::optional<std::string> waylandProblem(const DisplayCheck::Inputs& inputs, const std::string& key) {
    if (!inputs.pluginKeys.contains(key)) return "Qt's Wayland platform plugin (" + key + ") is not installed";
    // A compositor that started this program may hand it a connected socket.
    if (!inputs.environment("WAYLAND_SOCKET").empty()) return std::nullopt;
    std::string name = displayNames(inputs).wayland;
    if (name.empty()) name = "wayland-0";  // the Wayland client library's default
    // A relative name is looked up in the runtime folder: "wayland-0" with /run/user/1000 becomes
    // /run/user/1000/wayland-0. An absolute name is used as it stands and needs no
    // XDG_RUNTIME_DIR.
    std::string socket = name;
    if (!name.starts_with('/')) {
        const std::string runtime = inputs.environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return "XDG_RUNTIME_DIR is unset, so the Wayland display " + inQuotes(name) + " cannot be found";
        socket = runtime + "/" + name;
    }
    if (!inputs.waylandReachable(socket)) return "cannot connect to the Wayland display " + inQuotes(name);
    return std::nullopt;
}

// Only X11 and Wayland are probed for a live display; any other platform passes as soon as its
// plugin is found.
std::optional<std::string> candidateProblem(const DisplayCheck::Inputs& inputs, const std::string& candidate) {
    const std::string key = platformKey(candidate);
    if (key == "xcb") return xProblem(inputs);
    if (isWayland(candidate)) return waylandProblem(inputs, key);
    if (!inputs.pluginKeys.contains(key)) return "Qt has no platform plugin " + inQuotes(candidate);
    return std::nullopt;  // offscreen, vnc and the like: the toolkit's own to judge
}

// An argument counts even when its value is empty, whereas an empty variable counts as unset.
bool platformAskedFor(const DisplayCheck::Inputs& inputs) {
    return argumentValue(inputs.arguments, "-platform") || !inputs.environment("QT_QPA_PLATFORM").empty();
}

}  // namespace

DisplayCheck::Inputs DisplayCheck::machine(int argc, char** argv) {
    Inputs inputs;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) inputs.arguments.emplace_back(argv[i]);
    // Unset and empty variables both come back as an empty string, so the checks need only one
    // test for either.
    inputs.environment = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    // Needs the arguments filled in above, because -platformpluginpath among them adds a folder to
    // search.
    inputs.pluginKeys = installedPlugins(inputs.arguments);
    inputs.xReachable = reachable;
    inputs.waylandReachable = waylandReachable;
    return inputs;
}

std::vector<std::string> DisplayCheck::candidates(const Inputs& inputs) {
    // The argument takes precedence over the variable. A value such as ";" yields an empty list,
    // which the judge reports separately.
    if (const auto asked = argumentValue(inputs.arguments, "-platform")) return splitPlatforms(*asked);
    if (const std::string asked = inputs.environment("QT_QPA_PLATFORM"); !asked.empty()) return splitPlatforms(asked);
    // The toolkit's own order: Wayland first in a Wayland session, then X11.
    std::vector<std::string> order;
    if (!inputs.environment("WAYLAND_DISPLAY").empty() || inputs.environment("XDG_SESSION_TYPE") == "wayland")
        order.emplace_back("wayland");
    order.emplace_back("xcb");
    return order;
}

DisplayCheck::Verdict DisplayCheck::judge(const Inputs& inputs) {
    const DisplayNames names = displayNames(inputs);
    // Gives one clear message when there is no sign of a display at all. A Wayland session type is
    // let through, because the default socket name may still work without WAYLAND_DISPLAY.
    if (!platformAskedFor(inputs) && names.x.empty() && names.wayland.empty() &&
        inputs.environment("XDG_SESSION_TYPE") != "wayland")
        return {"DISPLAY and WAYLAND_DISPLAY are unset", std::nullopt};

    const std::vector<std::string> tried = candidates(inputs);
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < tried.size(); ++i) {
        auto problem = candidateProblem(inputs, tried[i]);
        // Success on the first candidate leaves the settings alone; success on a later one names
        // it, so that the toolkit goes straight to it.
        if (!problem) {
            // The toolkit would try the ones before it first; some of them abort.
            return {std::nullopt, i == 0 ? std::nullopt : std::optional<std::string>(tried[i])};
        }
        // Candidates can fail for the same reason: "wayland;wayland-egl" with both plugins present
        // and XDG_RUNTIME_DIR unset would otherwise repeat one sentence.
        if (std::find(problems.begin(), problems.end(), *problem) == problems.end()) problems.push_back(*problem);
    }
    // Wayland was wanted and cannot be used: the X server, when there is one.
    const bool waylandWanted = std::any_of(tried.begin(), tried.end(), isWayland);
    // Makes a difference when the request lists Wayland without xcb, since the default order has
    // already tried X11 by now.
    if (waylandWanted && !xProblem(inputs)) return {std::nullopt, std::string("xcb")};

    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    if (tried.empty()) text = "no platform named";
    return {text, std::nullopt};
}

void DisplayCheck::apply(const Verdict& verdict, int argc, char** argv) {
    if (!verdict.platform) return;
    ::setenv("QT_QPA_PLATFORM", verdict.platform->c_str(), 1);
    // A "-platform" argument overrides the variable: its value is replaced.
    static std::string chosen;
    // The string is static because argv keeps a pointer into it after this function returns; a
    // local one would leave that pointer dangling.
    chosen = *verdict.platform;
    // Replaces the value after each -platform, not just the first. The bound guarantees that
    // argv[i + 1] is a real argument.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) argv[i + 1] = chosen.data();
    }
}

bool DisplayCheck::reachable(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    // xcb_connect returns a connection object even on failure, so the error state has to be asked
    // for instead of testing for null.
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection in error
    return connected;
}

bool DisplayCheck::waylandReachable(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit together with its closing zero, which the copy below includes; a path
    // exactly as long as sun_path is therefore refused.
    if (socketPath.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connecting proves that something is listening, which the mere existence of a socket file
    // left by an ended compositor would not.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Collects keys from every folder into one set, so the order of the folders does not affect the
// result.
std::set<std::string> DisplayCheck::installedPlugins(const std::vector<std::string>& arguments) {
    // Where the toolkit looks: the paths given, QT_PLUGIN_PATH, its own.
    QStringList folders;
    if (const auto given = argumentValue(arguments, "-platformpluginpath"))
        folders += QString::fromStdString(*given).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders += qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // These entries are general plugin roots, so the platforms subfolder is appended; the two
    // platform-path settings above already name the folder itself.
    for (const QString& path : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders += path + QStringLiteral("/platforms");
    folders += QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folders += QString::fromStdString((program.parent_path() / "platforms").string());

    std::set<std::string> keys;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            // The plugin's description only: nothing of it is loaded.
            const QJsonObject meta = QPluginLoader(dir.filePath(file)).metaData();
            // A file that is no plugin has empty metadata, and each lookup in the chain then
            // yields an empty value, so it adds no keys. One plugin may list several. They are
            // lowercased to match platformKey.
            for (const auto& key : meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
                keys.insert(lowerCase(key.toString().toStdString()));
        }
    }
    return keys;
}

}  // namespace tamo::shell
