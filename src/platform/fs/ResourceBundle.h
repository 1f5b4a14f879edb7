// The program's resource bundle: data files shipped beside the program, in
// "$VELORA_RESOURCES" when that is set, else in "share/velora" beside the
// executable's folder ("<exe dir>/../share/velora").
//
//   if (auto lexicon = platform::fs::ResourceBundle::url("lexicon.tsv", "zz")) read(*lexicon);
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::fs::ResourceBundle {

// The bundle folder as configured now (the variable is read on every call);
// none when neither the variable nor the executable's location gives one.
std::optional<std::filesystem::path> directory();

// The regular file "<name>.<extension>" (just "<name>" for an empty
// extension) in the bundle folder; none when the folder or the file is missing.
// Without the variable, a file missing beside the executable is also looked for
// in the source tree's "resources/velora" the program was built from, so tests
// and programs run from a build tree find the shipped data.
std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension);

}  // namespace platform::fs::ResourceBundle
