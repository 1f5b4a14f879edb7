/*
 * Finds out whether a notes model's file can be used and words the answer twice, as a full
 * sentence and as a short status. The checks run from cheap to costly: a folder at the path, then
 * a missing file, then the supplied file check, and the first that fails decides the message. The
 * shorter overload supplies the model's own path and the notes writer's check.
 */
#include "tamo/notes/NotesModelCheck.h"

#include "tamo/core/ErrorDomain.h"
#include "tamo/notes/NoteTaker.h"

namespace tamo {

namespace fs = std::filesystem;

platform::DomainError NotesModelCheck::Problem::error() const {
    return platform::DomainError(std::string(tamoErrorDomain), code, text);
}

std::optional<NotesModelCheck::Problem> NotesModelCheck::of(NotesModel model, const std::optional<fs::path>& installed,
                                                            const FileProblem& fileProblem) {
    const std::string name(model.rawValue());
    const std::string variable = model.fileVariable();
    const bool named = model.namedFile().has_value();
    const fs::path file = installed.value_or(model.file());
    // With the variable set this reads "VARIABLE names /a/b.gguf, which", otherwise just the path;
    // both run on into " is a folder" or " does not load".
    const std::string where = named ? variable + " names " + file.string() + ", which" : file.string();
    const auto brief = [&](const std::string& what) {
        return file.filename().string() + " (" + variable + ") " + what;
    };
    std::error_code error;
    // Tested before the missing-file case, so that a folder is reported as one even when nothing
    // counts as installed. A failed lookup gives false and falls through.
    if (fs::is_directory(file, error)) {
        return Problem{5,
                       "notes model " + name + " not installed: " + where + " is a folder, not a GGUF file" +
                           (named ? "" : "; set " + variable + " to a GGUF file"),
                       brief("is a folder")};
    }
    if (!installed) {
        if (named)
            return Problem{5, "notes model " + name + " not installed: " + variable + " names " + file.string() +
                                  ", where there is no file",
                           brief("is not there")};
        return Problem{5,
                       "notes model " + name + " not installed: no complete file at " + file.string() +
                           " (the tray application fetches it once, or set " + variable + " to a GGUF file)",
                       brief("is not there")};
    }
    const auto reason = fileProblem(file);
    if (!reason) return std::nullopt;
    // Deleting is suggested only when no variable names the file, since a named file is the user's
    // own choice.
    const std::string remedy = named ? "point " + variable + " at a good GGUF file"
                                     : "delete it to fetch it again, or set " + variable + " to a GGUF file";
    return Problem{7, "notes model " + name + " is damaged: " + where + " does not load (" + *reason + "); " + remedy,
                   brief("does not load")};
}

std::optional<NotesModelCheck::Problem> NotesModelCheck::of(NotesModel model) {
    const auto installed = model.installed() ? std::optional<fs::path>(model.file()) : std::nullopt;
    return of(model, installed, NoteTaker::problem);
}

}  // namespace tamo
