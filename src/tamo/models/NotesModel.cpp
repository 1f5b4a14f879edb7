/*
 * Maps each of two model choices to a fixed description and works out from it where the file lies,
 * whether it is there and how to fetch it. An environment variable per choice overrides the path,
 * and installed() and download() both follow it. The fetch hashes the downloaded body before
 * moving it to its final place.
 */
#include "tamo/models/NotesModel.h"

#include "platform/error/FileError.h"
#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/TamoState.h"
#include "tamo/models/Fetch.h"
#include "tamo/models/ModelError.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

namespace tamo {

namespace fsys = std::filesystem;

namespace {

// Indexed by the enum value in description(), so the rows must keep the order of Case: fast is 0,
// precise is 1.
constexpr std::array<NotesModel::Description, 2> descriptions = {{
    {TamoState::notesModels[NotesModel::fast], "gemma-4-e4b-it-q4_k_m.gguf", 5335291936,
     "0ffb122c8b6921f13cbc34186e052524d0b5803b17f4867b7197a561400b3770",
     "/lmstudio-community/gemma-4-E4B-it-GGUF/resolve/99210a71094c6aa8559f764e0cadedd7d89de94d/"
     "gemma-4-E4B-it-Q4_K_M.gguf"},
    {TamoState::notesModels[NotesModel::precise], "qwen3.6-27b-q4_k_m.gguf", 16547398784,
     "33625d8dc3a5dd8d88c324d47db58561b11f7072816287078bfe58b4c55782f9",
     "/lmstudio-community/Qwen3.6-27B-GGUF/resolve/58c6607d9c4cae8b071b3781c73be633fb3dee36/"
     "Qwen3.6-27B-Q4_K_M.gguf"},
}};

}  // namespace

std::optional<NotesModel> NotesModel::fromRawValue(std::string_view rawValue) {
    // The comparison is exact, so "Fast" matches neither case.
    for (NotesModel model : allCases()) {
        if (model.rawValue() == rawValue) return model;
    }
    return std::nullopt;
}

const NotesModel::Description& NotesModel::description() const { return descriptions[case_]; }

std::string NotesModel::fileVariable() const {
    std::string name(fileVariablePrefix);
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (char c : rawValue()) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string NotesModel::sourceURL() const { return Model::hubAddress() + std::string(description().sourcePath); }

std::optional<fsys::path> NotesModel::namedFile() const {
    const char* value = std::getenv(fileVariable().c_str());
    if (!value || !*value) return std::nullopt;
    return fsys::path(value);
}

fsys::path NotesModel::file() const {
    if (auto named = namedFile()) return *named;
    return ApplicationSupport::tamo() / "Models" / description().localName;
}

bool NotesModel::installed() const {
    std::error_code error;
    if (auto named = namedFile()) return fsys::is_regular_file(*named, error);
    // Only the size is compared; the digest is checked once, in download(), before the file is put
    // in place.
    const auto size = fsys::file_size(file(), error);
    return !error && size == static_cast<std::uintmax_t>(description().size);
}

fsys::path NotesModel::download(const Model::Progress& progress) const {
    const fsys::path target = file();
    download(sourceURL(), description().sha256, description().size, target, progress);
    return target;
}

void NotesModel::download(std::string_view url, std::string_view sha256, std::int64_t size, const fsys::path& file,
                          const Model::Progress& progress) {
    fsys::path folder = file.parent_path();
    // A bare file name has an empty parent, which create_directories rejects; "." stands for the
    // current folder.
    if (folder.empty()) folder = ".";
    std::error_code error;
    fsys::create_directories(folder, error);
    if (error) throw platform::FileError(error.value(), "create folder", folder);
    // Bodies a killed run was writing when it died (this folder only: it may
    // be any folder the variable names).
    Fetch::removeStalePartials(folder, /*recursive=*/false);

    // A size of 0 or less turns the reports off, which avoids dividing by zero. Half of 5335291936
    // bytes reports 0.5.
    auto body = Fetch::file(url, folder, [&](std::int64_t written) {
        if (progress && size > 0) progress(static_cast<double>(written) / static_cast<double>(size));
    });
    if (Model::sha256(body.path()) != sha256) throw ModelError::notesChecksum();
    body.moveTo(file);
}

NotesModel NotesModel::saved() {
    // An unknown stored text gives no case, so the choice falls back to fast.
    return fromRawValue(TamoState::savedNotesModel()).value_or(fast);
}

}  // namespace tamo
