#include "tamo/models/SpeechModelCheck.h"

#include "tamo/core/JoinedList.h"
#include "tamo/models/Model.h"

#include <algorithm>

namespace tamo {

namespace fs = std::filesystem;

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

std::string SpeechModelCheck::unusable(const fs::path& folder, bool named, const std::string& state) {
    const std::string variable(Model::speechModelVariable);
    return "the speech model in " + folder.string() + (named ? " (from " + variable + ")" : "") + " " + state + "; " +
           (named ? "point " + variable + " at a complete copy"
                  : "delete the folder and start tamo without arguments once to fetch it again");
}

}  // namespace tamo
