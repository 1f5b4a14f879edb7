// The two notes models (GGUF files for the notes writer): which one the user
// chose, where its file lies, whether it is there, and fetching it.
//
//   tamo::NotesModel model = tamo::NotesModel::saved();
//   if (!model.installed()) model.download([](double fraction) { ... });
//   noteTaker.load(model.file());
//
// The file is "Tamo/Models/<local name>" under $XDG_DATA_HOME, unless
// $TAMO_NOTES_MODEL_FAST or $TAMO_NOTES_MODEL_PRECISE names another path for
// that model: the path is then used unchanged, a file of any size there counts
// as installed, and a download writes there.
//
// A value type over the two cases; equality follows the raw value. Every
// operation blocks; progress callbacks run on the transfer's thread.
#pragma once

#include "tamo/models/Model.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamo {

class NotesModel {
public:
    enum Case { fast, precise };

    // What is known of one model file.
    struct Description {
        std::string_view rawValue;
        std::string_view localName;   // the file's name under "Tamo/Models"
        std::int64_t size;
        std::string_view sha256;
        std::string_view sourcePath;  // on the model hub
    };

    // Followed by the raw value in upper case.
    static constexpr std::string_view fileVariablePrefix = "TAMO_NOTES_MODEL_";

    constexpr NotesModel(Case value) : case_(value) {}  // NOLINT: cases convert implicitly

    // "fast" or "precise"; none for any other text.
    static std::optional<NotesModel> fromRawValue(std::string_view rawValue);
    static constexpr std::array<NotesModel, 2> allCases() { return {fast, precise}; }

    constexpr Case value() const noexcept { return case_; }
    const Description& description() const;
    std::string_view rawValue() const { return description().rawValue; }
    std::string_view id() const { return rawValue(); }
    // "TAMO_NOTES_MODEL_FAST" or "TAMO_NOTES_MODEL_PRECISE".
    std::string fileVariable() const;
    // The hub's address followed by the source path.
    std::string sourceURL() const;

    // The path fileVariable() names, when it is set and not empty.
    std::optional<std::filesystem::path> namedFile() const;
    std::filesystem::path file() const;
    bool installed() const;
    // Fetches the model to file() and returns file(): downloaded beside it,
    // checked against the digest, then moved over it in one step, so a failed
    // or killed fetch never leaves a partial model at file(). Throws ModelError
    // (code 6 for another digest, the HTTP status for a refused download) and
    // the platform's URL and file errors.
    std::filesystem::path download(const Model::Progress& progress) const;

    // The routine of download(), with the source and the expected digest and
    // size given (size only scales the progress).
    static void download(std::string_view url, std::string_view sha256, std::int64_t size,
                         const std::filesystem::path& file, const Model::Progress& progress);

    // The choice stored under "notesModel" in the settings file
    // ($XDG_CONFIG_HOME/Tamo/Tamo.conf): "precise" gives precise, anything
    // else (or nothing) fast.
    static NotesModel saved();

    friend constexpr bool operator==(NotesModel, NotesModel) = default;

private:
    Case case_;
};

}  // namespace tamo

template <>
struct std::hash<tamo::NotesModel> {
    std::size_t operator()(tamo::NotesModel model) const noexcept {
        return std::hash<std::string_view>()(model.rawValue());
    }
};
