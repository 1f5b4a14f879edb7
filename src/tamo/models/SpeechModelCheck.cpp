#include "tamo/models/SpeechModelCheck.h"

#include "tamo/core/JoinedList.h"
#include "tamo/models/Model.h"

#include <algorithm>

namespace tamo {

namespace fs = std::filesystem;

namespace {

// The part of `folder` a load failure names: the text after "<folder>/" up
// to the first character no model file name holds (": not valid JSON",
// ")", a line end), when that names something inside the folder. Of
// several (a bundle, then a file in it), the deepest.
std::optional<std::string> namedInside(const fs::path& folder, const std::string& failure) {
    std::string prefix = folder.string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    prefix += '/';
    std::optional<std::string> deepest;
    for (std::size_t at = failure.find(prefix); at != std::string::npos; at = failure.find(prefix, at + 1)) {
        const std::size_t start = at + prefix.size();
        std::size_t end = failure.find_first_of(":()'\",\n\t ", start);
        if (end == std::string::npos) end = failure.size();
        std::string inside = failure.substr(start, end - start);
        while (!inside.empty() && (inside.back() == '/' || inside.back() == '.')) inside.pop_back();
        std::error_code error;
        if (inside.empty() || !fs::exists(folder / inside, error)) continue;
        if (!deepest || inside.size() > deepest->size()) deepest = inside;
    }
    return deepest;
}

}  // namespace

std::string SpeechModelCheck::notAFolder(const std::string& named) {
    return "no speech model installed: " + std::string(Model::speechModelVariable) + " names " + named +
           ", which is not a folder. Point it at the folder holding the speech model's files";
}

std::optional<std::string> SpeechModelCheck::namedProblem() {
    const auto named = Model::namedFolder();
    std::error_code error;
    if (!named || fs::is_directory(*named, error)) return std::nullopt;
    return notAFolder(named->string());
}

std::vector<std::string> SpeechModelCheck::missingParts(const fs::path& folder) {
    std::vector<std::string> parts;
    for (const Model::File& file : Model::files()) {
        const std::string part = file.path.substr(0, file.path.find('/'));
        if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    }
    std::vector<std::string> missing;
    for (const std::string& part : parts) {
        std::error_code error;
        if (!fs::exists(folder / part, error)) missing.push_back(part);
    }
    return missing;
}

std::optional<std::string> SpeechModelCheck::incomplete(const fs::path& folder) {
    const std::vector<std::string> missing = missingParts(folder);
    if (missing.empty()) return std::nullopt;
    return unusable(folder, Model::namedFolder() == folder,
                    "is incomplete: " + joinedList(missing, "and") + (missing.size() == 1 ? " is" : " are") + " missing");
}

std::string SpeechModelCheck::damaged(const fs::path& folder, const std::string& file, bool named,
                                      const std::string& failure) {
    // The file the load itself stopped at is the one to replace, whatever
    // the digests say of the others.
    const std::string blamed = namedInside(folder, failure).value_or(file);
    return unusable(folder, named,
                    "is damaged: " + blamed + " does not hold the model set's content (" + failure + ")");
}

std::optional<std::string> SpeechModelCheck::afterFailedLoad(const fs::path& folder, const std::string& failure) {
    if (auto missing = incomplete(folder)) return missing;
    // Right sizes, wrong content fail deep in the loaders: the digests tell
    // which file it is.
    if (const auto file = Model::firstDamaged(folder))
        return damaged(folder, *file, Model::namedFolder().has_value(), failure);
    return std::nullopt;
}

std::string SpeechModelCheck::unusable(const fs::path& folder, bool named, const std::string& state) {
    const std::string variable(Model::speechModelVariable);
    return "the speech model in " + folder.string() + (named ? " (from " + variable + ")" : "") + " " + state + "; " +
           (named ? "point " + variable + " at a complete copy"
                  : "delete the folder and start tamo without arguments once to fetch it again");
}

}  // namespace tamo
