// Progress reports handed to a caller's progress callback while models are
// listed, downloaded and compiled.
#pragma once

#include <functional>
#include <string>

namespace velora {

// Which stage a model fetch is in.
struct DownloadPhase {
    enum class Kind { downloading, compiling, listing };

    Kind kind = Kind::listing;
    // For `downloading`: files done of all files.
    int completedFiles = 0;
    int totalFiles = 0;
    // For `compiling`: the model being compiled or loaded.
    std::string modelName;

    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    static DownloadPhase listing() { return {Kind::listing, 0, 0, {}}; }

    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    // Overall progress of the whole operation, 0 to 1.
    double fractionCompleted;
    DownloadPhase phase;

    DownloadProgress(double fractionCompleted, DownloadPhase phase)
        : fractionCompleted(fractionCompleted), phase(std::move(phase)) {}

    bool operator==(const DownloadProgress&) const = default;
};

// May be called from any thread. An empty function means "no callback".
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace velora
