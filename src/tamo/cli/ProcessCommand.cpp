#include "tamo/cli/ProcessCommand.h"

#include "platform/fs/FileOperations.h"
#include "platform/text/NumberFormat.h"
#include "tamo/cli/ProcessError.h"
#include "tamo/cli/ProcessOutputs.h"
#include "tamo/core/FailureText.h"
#include "tamo/core/Pipeline.h"
#include "tamo/engines/SpeechEngines.h"
#include "tamo/models/Model.h"
#include "tamo/models/NotesModel.h"
#include "tamo/models/SpeechModelCheck.h"
#include "tamo/notes/NoteTaker.h"
#include "tamo/notes/NotesModelCheck.h"
#include "velora/shared/AudioConverter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace tamo {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One progress line, its figures written the same in every locale.
void logLine(std::ostream& log, const std::string& line) { log << line << '\n' << std::flush; }

std::string oneDecimal(double value) { return platform::text::formatFixed(value, 1); }

// Written beside the target and moved over it: a run stopped half-way never
// leaves a half-written file, nor destroys the one of an earlier run.
void write(const fs::path& file, const std::string& text) {
    platform::fs::atomicWrite(file, text, platform::fs::Durability::visible);
}

}  // namespace

std::vector<float> ProcessCommand::readAudioFile(const fs::path& path) {
    return velora::AudioConverter(std::nullopt, false).resampleAudioFile(path);
}

ProcessCommand::Services ProcessCommand::installed() {
    Services services;
    services.speechModel = [] { return Model::installed(); };
    services.notesModel = [](const std::string& name) -> std::optional<fs::path> {
        const auto model = NotesModel::fromRawValue(name);
        if (!model || !model->installed()) return std::nullopt;
        return model->file();
    };
    services.notesModelProblem = NoteTaker::problem;
    services.incompleteSpeechModel = [](const fs::path& folder) { return SpeechModelCheck::incomplete(folder); };
    services.damagedSpeechFile = [](const fs::path& folder) { return Model::firstDamaged(folder); };
    services.engines = [] { return std::make_shared<SpeechEngines>(); };
    return services;
}

int ProcessCommand::process(const std::vector<std::string>& arguments, const Services& services, std::ostream& log) {
    const auto options = ProcessOptions::parse(arguments);
    if (!options) {
        log << ProcessOptions::usage << std::flush;
        return 2;
    }
    int status = 0;
    // The run gets a thread of its own, as the models expect a worker
    // thread's stack rather than the caller's.
    std::thread worker([&] {
        try {
            run(*options, services, log);
        } catch (const std::exception& error) {
            log << "error: " << FailureText::of(error) << '\n' << std::flush;
            status = 1;
        }
    });
    worker.join();
    return status;
}

void ProcessCommand::run(const ProcessOptions& options, const Services& services, std::ostream& log) {
    const auto speechModel = services.speechModel();
    if (!speechModel) {
        const auto named = Model::namedFolder();
        std::vector<fs::path> lookedIn{Model::folder()};
        for (const auto& folder : Model::pelo()) lookedIn.push_back(folder);
        throw ProcessError::noSpeechModel(named ? std::optional<std::string>(named->string()) : std::nullopt, lookedIn);
    }
    // A folder that can never be written fails now, not after the whole run.
    if (auto unusable = ProcessError::checkOutput(options.out)) throw *unusable;
    // A notes model that is missing or would not load is said now; the
    // transcription is still worth its time.
    const bool writesNotes = options.notes == "fast" || options.notes == "precise";
    auto notesModel = writesNotes ? services.notesModel(options.notes) : std::nullopt;
    std::optional<NotesModelCheck::Problem> notesProblem;
    if (writesNotes) {
        notesProblem = NotesModelCheck::of(*NotesModel::fromRawValue(options.notes), notesModel,
                                           services.notesModelProblem);
    }
    if (notesProblem) {
        notesModel.reset();
        logLine(log, "notes: " + notesProblem->text + ". The transcript is written without notes (--notes none "
                                                      "leaves them out on purpose)");
    }

    const auto others = services.readAudio(options.input);
    std::optional<std::vector<float>> mic;
    if (options.mic) mic = services.readAudio(*options.mic);

    Pipeline pipeline(services.engines());
    auto start = Clock::now();
    try {
        pipeline.prepare(*speechModel);
    } catch (const std::exception& error) {
        // Parts the folder lacks are named as missing, not as damaged.
        if (const auto incomplete = services.incompleteSpeechModel(*speechModel))
            throw ProcessError::incompleteSpeechModel(*incomplete);
        // Right sizes, wrong content fail deep in the loaders: the digests
        // tell which file it is.
        if (const auto damaged = services.damagedSpeechFile(*speechModel)) {
            throw ProcessError::speechModelDamaged(*speechModel, *damaged, Model::namedFolder().has_value(),
                                                   FailureText::of(error));
        }
        throw;
    }
    logLine(log, "models: " + oneDecimal(secondsSince(start)) + " s");

    start = Clock::now();
    const auto result = pipeline.process(others, mic);
    const double seconds = double(others.size()) / Pipeline::sampleRate;
    const auto voices = std::count_if(result.speakers.begin(), result.speakers.end(),
                                      [](const std::string& label) { return label != "Me"; });
    logLine(log, "pipeline: " + oneDecimal(secondsSince(start)) + " s for " + platform::text::formatFixed(seconds, 0) +
                     " s, " + std::to_string(int(voices)) + " voices");

    fs::create_directories(options.out);
    write(options.out / "transcript.json", process_outputs::transcript(options.input, seconds, result));
    write(options.out / "voices.json", process_outputs::voices(result.prints));
    write(options.out / "diarization.rttm",
          process_outputs::rttm(process_outputs::fileId(options.input), result.turns));

    if (notesProblem) throw notesProblem->error();
    if (!notesModel) return;
    // As in the application: with no words a model would only invent a meeting.
    if (result.turns.empty()) {
        log << "notes: none, no words were heard\n" << std::flush;
        return;
    }

    NoteTaker taker;
    start = Clock::now();
    taker.load(*notesModel);
    const double loading = secondsSince(start);
    start = Clock::now();
    const auto transcript = NoteTaker::transcript(result.turns, [](const std::string& label) { return label; }, 90000);
    const auto notes = taker.notes(transcript, {}, options.words);
    const double writing = secondsSince(start);
    taker.unload();
    logLine(log, "notes: " + oneDecimal(writing) + " s (load " + oneDecimal(loading) + " s): " + notes.title);
    write(options.out / ("notes." + options.notes + ".json"), process_outputs::notes(notes, options.notes, writing));
}

}  // namespace tamo
