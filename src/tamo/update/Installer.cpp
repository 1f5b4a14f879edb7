/*
 * Replaces an installed tree with a downloaded release and can start the program again. install
 * works in a scratch folder and returns at the first step that fails; the root itself is touched
 * only by the final exchange, so an earlier failure leaves it as it was. relaunch is a separate
 * call for after a success, and its command waits until the given process has ended.
 */
#include "tamo/update/Installer.h"

#include "tamo/core/Update.h"
#include "tamo/update/Manifest.h"
#include "tamo/update/ReleaseArchive.h"
#include "tamo/update/Tool.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fsys = std::filesystem;

namespace tamo::update {

namespace {

// A folder made beside the root (same file system, so the swap is atomic),
// removed with everything in it when the install ends.
class ScratchFolder {
public:
    explicit ScratchFolder(const fsys::path& root) {
        std::string pattern = (root.parent_path() / ".tamo-update-XXXXXX").string();
        // mkdtemp writes the chosen name into the pattern's own buffer. On failure path_ stays
        // empty, which made() reports and the destructor skips.
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fsys::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return !path_.empty(); }
    const fsys::path& path() const { return path_; }

private:
    fsys::path path_;
};

}  // namespace

// For /opt/tamo/bin/tamo this gives /opt/tamo. An unreadable link gives an empty path.
fsys::path Installer::installRoot() {
    std::error_code error;
    const fsys::path executable = fsys::read_symlink("/proc/self/exe", error);
    return error ? fsys::path() : executable.parent_path().parent_path();
}

// The parent counts too, because the scratch folder is created there and the swap changes the
// root's entry in it.
bool Installer::writable(const fsys::path& root) {
    return ::access(root.c_str(), W_OK) == 0 && ::access(root.parent_path().c_str(), W_OK) == 0;
}

std::optional<std::string> Installer::install(std::string_view version, const fsys::path& root) const {
    if (!Manifest::isGenuine(root, publicKey)) return "not a signed release";
    ScratchFolder folder(root);
    if (!folder.made()) return "no folder to download to";
    const fsys::path zip = folder.path() / "Tamo.zip";
    const fsys::path fresh = folder.path() / "Tamo";

    // The version becomes part of the address: only a version text may.
    if (!Update::numbers(version) || !server.download(version, zip)) return "download";
    // The signed manifest is checked before anything is written, and only
    // what it lists is unpacked; the whole tree is checked again after.
    switch (ReleaseArchive::unpackRelease(zip, folder.path(), publicKey)) {
    case ReleaseArchive::Unpacked::unreadable: return "unzip";
    case ReleaseArchive::Unpacked::notGenuine: return "signature";
    case ReleaseArchive::Unpacked::release: break;
    }
    if (!Manifest::isGenuine(fresh, publicKey)) return "signature";
    // The new program is run only after its tree has passed the manifest check. For version 0.2.0
    // the text must equal "tamo 0.2.0".
    const Tool::Result answer = Tool::output((fresh / "bin" / "tamo").string(), {"--version"});
    if (answer.status != 0 || answer.text != "tamo " + std::string(version)) return "version";
    // The exchange leaves no moment without a tree at root. The old tree ends up under the scratch
    // folder and goes when that is destroyed.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
        return "replace: " + std::string(std::strerror(errno));
    return std::nullopt;
}

// kill -0 sends no signal and only tests that the process exists. The path travels as $0, outside
// the script text, so spaces or quotes in it need no escaping.
std::vector<std::string> Installer::relaunchCommand(pid_t pid, const fsys::path& root) {
    return {"/bin/sh", "-c",
            "while kill -0 " + std::to_string(pid) + " 2>/dev/null; do sleep 0.1; done; exec \"$0\"",
            (root / "bin" / "tamo").string()};
}

bool Installer::relaunch(pid_t pid, const fsys::path& root) {
    const std::vector<std::string> command = relaunchCommand(pid, root);
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
    return QProcess::startDetached(QString::fromStdString(command[0]), arguments);
}

}  // namespace tamo::update
