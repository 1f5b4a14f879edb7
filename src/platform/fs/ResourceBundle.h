// The program's resource bundle: data files shipped beside the program, in
// "$VELORA_RESOURCES" when that is set, else in "share/velora" beside the
// executable's folder ("<exe dir>/../share/velora").
//
//   if (auto lexicon = platform::fs::ResourceBundle::url("lexicon.tsv", "zz")) read(*lexicon);
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::fs::ResourceBundle {

// The bundle folder as configured now (the variable is read on every call);
// none when neither the variable nor the executable's location gives one.
std::optional<std::filesystem::path> directory();

// The regular file "<name>.<extension>" (just "<name>" for an empty
// extension) in the first of searchFolders that has it; none when no folder
// has it.
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension);


// Where a program at `executable` looks, first match first: the configured
// folder alone when VELORA_RESOURCES is set; else "share/velora" beside the
// executable's folder, then `sourceResources` (the data in the sources it was
// built from) only when the executable lies inside `buildTree`, the build
// folder it was made in. An empty executable gives no folder.
std::vector<std::filesystem::path> searchFolders(const std::filesystem::path& executable,
                                                 const std::filesystem::path& buildTree,
                                                 const std::filesystem::path& sourceResources);

// Whether `path` is `folder` or lies below it, compared lexically after
// removing "." and "..".
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace platform::fs::ResourceBundle
