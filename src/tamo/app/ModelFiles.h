// Where the delegate gets its model files: the speech model folder and the
// two notes models, installed or fetched with progress. The application uses
// the model tables (Model, NotesModel); tests use folders of their own.
#pragma once

#include "tamo/notes/NotesModelCheck.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamo {

class ModelFiles {
public:
    using Progress = std::function<void(double)>;
    virtual ~ModelFiles() = default;

    virtual std::optional<std::filesystem::path> installedSpeech() = 0;
    virtual std::filesystem::path downloadSpeech(const Progress& progress) = 0;

    // `model` is "fast" or "precise".
    virtual bool notesInstalled(const std::string& model) = 0;
    virtual std::filesystem::path notesFile(const std::string& model) = 0;
    virtual std::filesystem::path downloadNotes(const std::string& model, const Progress& progress) = 0;
    // Why the model's file cannot write notes although it is there (a
    // folder, or a file that does not load); none when it can, or when it is
    // missing and is to be fetched.
    virtual std::optional<NotesModelCheck::Problem> notesProblem(const std::string& model) = 0;
};

class InstalledModelFiles : public ModelFiles {
public:
    std::optional<std::filesystem::path> installedSpeech() override;
    std::filesystem::path downloadSpeech(const Progress& progress) override;
    bool notesInstalled(const std::string& model) override;
    std::filesystem::path notesFile(const std::string& model) override;
    std::filesystem::path downloadNotes(const std::string& model, const Progress& progress) override;
    std::optional<NotesModelCheck::Problem> notesProblem(const std::string& model) override;
};

}  // namespace tamo
