// The headless processing mode: one recording of the other participants (and
// optionally the user's microphone) through the whole pipeline into
// transcript.json, voices.json, diarization.rttm and notes.<model>.json in an
// output folder. Progress goes to standard error; nothing to standard output.
//
//   int status = tamo::ProcessCommand::process({"call.wav", "--out", "out"},
//                                               tamo::ProcessCommand::installed(), std::cerr);
#pragma once

#include "tamo/cli/ProcessOptions.h"
#include "tamo/core/PipelineEngines.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tamo {

class ProcessCommand {
public:
    // What the run takes from the rest of the system.
    struct Services {
        std::function<std::optional<std::filesystem::path>()> speechModel;  // the folder, none when not installed
        // The notes model file of "fast" or "precise"; none when not installed.
        std::function<std::optional<std::filesystem::path>(const std::string& name)> notesModel;
        // Why the notes model file would not load, none when it would
        // (checked before the pipeline runs, so the user learns it at once).
        std::function<std::optional<std::string>(const std::filesystem::path&)> notesModelProblem =
            [](const std::filesystem::path&) { return std::optional<std::string>(); };
        std::function<std::shared_ptr<EngineLoader>()> engines;
        // After the speech model failed to load: why, when parts of the model
        // set are missing from its folder (they are named), else none.
        std::function<std::optional<std::string>(const std::filesystem::path& folder)> incompleteSpeechModel =
            [](const std::filesystem::path&) { return std::optional<std::string>(); };
        // After the speech model failed to load with every part there: the
        // first of its files whose content is not the model set's, if any.
        std::function<std::optional<std::string>(const std::filesystem::path& folder)> damagedSpeechFile =
            [](const std::filesystem::path&) { return std::optional<std::string>(); };
        // 16 kHz mono samples of an audio file; throws the decoder's error.
        std::function<std::vector<float>(const std::filesystem::path&)> readAudio = readAudioFile;
    };

    // The installed speech and notes models and the speech library's engines.
    static Services installed();

    // Runs the mode to its end: 0 done (with or without notes), 1 the run
    // failed ("error: <text>" on `log`), 2 no input (the usage text on `log`).
    // A notes model that is missing or does not load is said at once; the
    // transcript, voices and speakers are still written, and the run ends 1.
    static int process(const std::vector<std::string>& arguments, const Services& services, std::ostream& log);

    // The run itself; throws on the first failure, leaving the files written before it.
    static void run(const ProcessOptions& options, const Services& services, std::ostream& log);

    static std::vector<float> readAudioFile(const std::filesystem::path& path);
};

}  // namespace tamo
