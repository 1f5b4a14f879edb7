// The error of every Parakeet model-set operation (finding, fetching,
// loading and compiling a model set); each kind has a fixed text.
#pragma once

#include <exception>
#include <filesystem>
#include <string>

namespace velora {

class AsrModelsError : public std::exception {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

    // "ASR model '<name>' not found at: <location>"
    static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
    // "Failed to download ASR models: <message>"
    static AsrModelsError downloadFailed(std::string message);
    // "Failed to load ASR models: <message>"
    static AsrModelsError loadingFailed(std::string message);
    // "Failed to compile ASR models: <message>. Try deleting the models and re-downloading."
    static AsrModelsError modelCompilationFailed(std::string message);

    Kind kind() const noexcept { return kind_; }
    // The model name of modelNotFound; empty otherwise.
    const std::string& name() const noexcept { return name_; }
    // The location of modelNotFound; empty otherwise.
    const std::filesystem::path& location() const noexcept { return location_; }
    // The message of the other kinds; empty for modelNotFound.
    const std::string& message() const noexcept { return message_; }

    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    AsrModelsError(Kind kind, std::string name, std::filesystem::path location, std::string message);

    Kind kind_;
    std::string name_;
    std::filesystem::path location_;
    std::string message_;
    std::string description_;
};

}  // namespace velora
