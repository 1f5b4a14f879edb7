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
    // Why no speech model is installed although the environment names one
    // (the variable and the path it names): nothing is fetched then, since a
    // download would go elsewhere. None when nothing is named, or a folder is.
    virtual std::optional<std::string> speechProblem() { return std::nullopt; }
    // After `folder` failed to load with `failure`: why, when that shows in
    // its files (parts of the model set missing, or a file cut short or
    // otherwise not the model set's, named as the headless mode names it);
    // none otherwise.
    virtual std::optional<std::string> speechLoadProblem(const std::filesystem::path& folder,
                                                         const std::string& failure) {
        return std::nullopt;
    }

    // `model` is "fast" or "precise".
    virtual bool notesInstalled(const std::string& model) = 0;
    virtual std::filesystem::path notesFile(const std::string& model) = 0;
    virtual std::filesystem::path downloadNotes(const std::string& model, const Progress& progress) = 0;
    // Why the model's file cannot write notes although it is there (a
    // folder, or a file that does not load) or although its variable names
    // it (nothing there: it is not fetched); none when it can, or when it is
    // missing and is to be fetched.
    virtual std::optional<NotesModelCheck::Problem> notesProblem(const std::string& model) = 0;
};

class InstalledModelFiles : public ModelFiles {
public:
    std::optional<std::filesystem::path> installedSpeech() override;
    std::filesystem::path downloadSpeech(const Progress& progress) override;
    std::optional<std::string> speechProblem() override;
    std::optional<std::string> speechLoadProblem(const std::filesystem::path& folder,
                                                 const std::string& failure) override;
    bool notesInstalled(const std::string& model) override;
    std::filesystem::path notesFile(const std::string& model) override;
    std::filesystem::path downloadNotes(const std::string& model, const Progress& progress) override;
    std::optional<NotesModelCheck::Problem> notesProblem(const std::string& model) override;
};

}  // namespace tamo
