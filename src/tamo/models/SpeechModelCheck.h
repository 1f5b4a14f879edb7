// Why the speech model folder cannot be used, in a sentence that names the
// folder, the variable that chose it and what to do. The headless mode says it
// as its error; the tray application shows it instead of fetching, since a
// folder the user named is used as it is and never replaced by a download.
//
//   if (auto problem = tamo::SpeechModelCheck::namedProblem()) fail(*problem);
//   catch (...) { if (auto why = tamo::SpeechModelCheck::incomplete(folder)) fail(*why); }
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamo {

struct SpeechModelCheck {
    // "no speech model installed: TAMO_SPEECH_MODEL names <named>, which is
    // not a folder. Point it at the folder holding the speech model's files".
    static std::string notAFolder(const std::string& named);
    // That sentence when the variable names no folder; none when it is unset
    // or names one.
    static std::optional<std::string> namedProblem();

    // The model set's parts (its bundles and files at the top of the folder,
    // in the table's order) that `folder` lacks.
    static std::vector<std::string> missingParts(const std::filesystem::path& folder);

    // "the speech model in <folder> (from TAMO_SPEECH_MODEL) is incomplete:
    // <parts> are missing; …" when parts are missing; none when all are there.
    static std::optional<std::string> incomplete(const std::filesystem::path& folder);

    // "the speech model in <folder> … is damaged: <file> does not hold the
    // model set's content (<failure>); …" (see unusable), where <file> is
    // the deepest part of the folder `failure` names (the file the load
    // stopped at), else `file` (one a digest check found).
    static std::string damaged(const std::filesystem::path& folder, const std::string& file, bool named,
                               const std::string& failure);

    // After `folder` failed to load with `failure`: why, when its files
    // show it (parts missing, or a file whose content is not the model
    // set's, read whole); none otherwise. The headless mode's words.
    static std::optional<std::string> afterFailedLoad(const std::filesystem::path& folder, const std::string& failure);

    // "the speech model in <folder> (from TAMO_SPEECH_MODEL) <state>; point
    // TAMO_SPEECH_MODEL at a complete copy", or without the variable when
    // not `named`: "… <state>; delete the folder and start tamo without
    // arguments once to fetch it again". `state`: "is incomplete: …".
    static std::string unusable(const std::filesystem::path& folder, bool named, const std::string& state);
};

}  // namespace tamo
