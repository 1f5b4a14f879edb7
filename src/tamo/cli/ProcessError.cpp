/*
 * Builds the errors that the headless run throws, each a fixed code with a finished sentence. The
 * factories only put text together, partly with wording from SpeechModelCheck, and leave the
 * throwing to their caller. checkOutput is the one that looks at the disk: it creates nothing and
 * returns its error, so it can run before any long work starts.
 */
#include "tamo/cli/ProcessError.h"

#include "tamo/core/JoinedList.h"
#include "tamo/models/SpeechModelCheck.h"

#include <unistd.h>

namespace tamo {

namespace fs = std::filesystem;

namespace {

std::string joinedFolders(const std::vector<fs::path>& folders) {
    return joinedList(std::vector<std::string>(folders.begin(), folders.end()), "and");
}

}  // namespace

ProcessError ProcessError::noSpeechModel(const std::optional<std::string>& named, const std::vector<fs::path>& lookedIn) {
    // A named folder wins: the error then speaks of that folder alone and `lookedIn` goes unused.
    if (named) return ProcessError(4, SpeechModelCheck::notAFolder(*named));
    return ProcessError(4, "no speech model installed: looked in " + joinedFolders(lookedIn) +
                               ". Start tamo without arguments once to fetch it from the model hub (about 630 MB), "
                               "or set TAMO_SPEECH_MODEL to a folder holding it");
}

ProcessError ProcessError::speechModelDamaged(const fs::path& folder, const std::string& file, bool named,
                                             const std::string& failure) {
    return ProcessError(8, SpeechModelCheck::damaged(folder, file, named, failure));
}

ProcessError ProcessError::incompleteSpeechModel(const std::string& text) { return ProcessError(4, text); }

ProcessError ProcessError::unusableOutput(const fs::path& out, const std::string& reason) {
    return ProcessError(6, "cannot write the output folder " + out.string() + ": " + reason);
}

std::optional<ProcessError> ProcessError::checkOutput(const fs::path& out) {
    std::error_code error;
    // Made absolute so that the walk up has parents to visit: a bare "out" has an empty parent
    // path.
    const fs::path absolute = fs::absolute(out, error);
    if (error) return unusableOutput(out, error.message());
    // The folder itself, or else the nearest part of its path that exists.
    fs::path existing = absolute;
    // With only /home/a present, /home/a/x/out steps up through /home/a/x and stops at /home/a.
    // The root has no relative part, which ends the loop at the latest there. symlink_status does
    // not follow links, so a dangling link counts as existing and is then refused by is_directory,
    // which does follow them.
    while (!fs::exists(fs::symlink_status(existing, error)) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    if (!fs::is_directory(existing, error)) {
        return unusableOutput(out, existing == absolute ? "it is a file, not a folder"
                                                        : existing.string() + " is a file, not a folder");
    }
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        return unusableOutput(out, existing.string() + " is not writable");
    }
    return std::nullopt;
}

}  // namespace tamo
