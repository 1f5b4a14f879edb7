// Whether the chosen notes model's file can write notes, and if not, why, in
// a sentence that names the file and the variable that picks another one.
// The headless mode says it before transcribing; the tray application shows
// it in its status line and its toast.
//
//   if (auto problem = tamo::NotesModelCheck::of(tamo::NotesModel::fast)) log << problem->text;
#pragma once

#include "platform/error/DomainError.h"
#include "tamo/models/NotesModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tamo {

class NotesModelCheck {
public:
    struct Problem {
        std::int64_t code;  // 5 not installed, 7 does not load
        std::string text;   // e.g. "notes model fast is damaged: TAMO_NOTES_MODEL_FAST names …"
        // Short enough for a status line: the file's name, the variable and
        // what is wrong, e.g. "fast.gguf (TAMO_NOTES_MODEL_FAST) does not load".
        std::string brief;
        platform::DomainError error() const;
    };

    // Why a file would not load, in the user's terms; nothing when it would.
    using FileProblem = std::function<std::optional<std::string>(const std::filesystem::path&)>;

    // `installed`: the model's complete file, none when it is not installed
    // (the path looked at is then the model's own file()).
    static std::optional<Problem> of(NotesModel model, const std::optional<std::filesystem::path>& installed,
                                     const FileProblem& fileProblem);
    // The model's own file, checked by the notes writer.
    static std::optional<Problem> of(NotesModel model);
};

}  // namespace tamo
