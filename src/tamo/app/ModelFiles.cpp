#include "tamo/app/ModelFiles.h"

#include "tamo/models/Model.h"
#include "tamo/models/NotesModel.h"
#include "tamo/models/SpeechModelCheck.h"
#include "tamo/notes/NoteTaker.h"

namespace tamo {

namespace {

NotesModel notesModel(const std::string& name) { return NotesModel::fromRawValue(name).value_or(NotesModel::fast); }

}  // namespace

std::optional<std::filesystem::path> InstalledModelFiles::installedSpeech() { return Model::installed(); }

std::filesystem::path InstalledModelFiles::downloadSpeech(const Progress& progress) {
    return Model::download(progress);
}

std::optional<std::string> InstalledModelFiles::speechProblem() { return SpeechModelCheck::namedProblem(); }

std::optional<std::string> InstalledModelFiles::speechLoadProblem(const std::filesystem::path& folder,
                                                                  const std::string& failure) {
    return SpeechModelCheck::afterFailedLoad(folder, failure);
}

bool InstalledModelFiles::notesInstalled(const std::string& model) { return notesModel(model).installed(); }

std::filesystem::path InstalledModelFiles::notesFile(const std::string& model) { return notesModel(model).file(); }

std::filesystem::path InstalledModelFiles::downloadNotes(const std::string& model, const Progress& progress) {
    return notesModel(model).download(progress);
}

std::optional<NotesModelCheck::Problem> InstalledModelFiles::notesProblem(const std::string& model) {
    const NotesModel chosen = notesModel(model);
    std::error_code error;
    // A folder where the file belongs is a problem to tell, and so is a
    // missing file the variable names: it is used as it is, never fetched.
    // A file of the own folder not yet there is not.
    if (!chosen.installed() && !std::filesystem::is_directory(chosen.file(), error) && !chosen.namedFile())
        return std::nullopt;
    return NotesModelCheck::of(chosen);
}

}  // namespace tamo
