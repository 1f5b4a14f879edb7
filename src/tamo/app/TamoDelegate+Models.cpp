// Permissions and models: what the state shows of the microphone, the
// system sound and the calendar, and getting the speech and notes models
// ready (fetched with progress when missing).
#include "tamo/app/TamoDelegate.h"

#include "tamo/core/ApplicationSupport.h"
#include "tamo/core/FailureText.h"
#include "tamo/core/Library.h"
#include "tamo/core/LoginItem.h"
#include "tamo/core/Log.h"
#include "tamo/core/Settings.h"
#include "tamo/core/Words.h"
#include "tamo/models/NotesModel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <utility>

namespace tamo {

namespace {

// "Can't write to <folder>: <error>" when nothing can be created in `folder`
// (or, while it is missing, in the nearest folder above it, where it would be
// made). Creates nothing that stays.
std::optional<std::string> unwritable(const std::filesystem::path& folder) {
    const auto problem = [&folder](const std::string& error) {
        return Words::say("Can't write to %@", {folder.string()}) + ": " + error;
    };
    std::filesystem::path existing = folder;
    std::error_code error;
    auto status = std::filesystem::status(existing, error);
    while (!std::filesystem::exists(status) && existing.has_relative_path()) {
        existing = existing.parent_path();
        status = std::filesystem::status(existing, error);
    }
    if (!std::filesystem::is_directory(status)) return problem(std::strerror(ENOTDIR));
    std::string probe = (existing / ".write-check-XXXXXX").string();
    const int file = ::mkstemp(probe.data());
    if (file < 0) return problem(std::strerror(errno));
    ::close(file);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// What changes when a file is replaced or written: its size and time of change.
std::string fileStamp(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    const auto changed = std::filesystem::last_write_time(file, error);
    if (error) return {};
    return std::to_string(size) + "@" + std::to_string(changed.time_since_epoch().count());
}

}  // namespace

bool TamoDelegate::checkStorage() {
    auto problem = unwritable(ApplicationSupport::tamo());
    if (!problem) problem = unwritable(Library::root());
    if (problem && problem != state_.storageProblem.get()) {
        std::fprintf(stderr, "tamo: %s\n", problem->c_str());
        std::fflush(stderr);
        Log::note("storage", {{"failed", *problem}});
    }
    state_.storageProblem = problem;
    return !problem;
}

void TamoDelegate::checkPermissions() {
    checkStorage();
    state_.microphone = services_.microphone ? services_.microphone->status() : std::nullopt;
    state_.systemAudio = Settings().optionalBoolean(SettingsKey::systemAudio);
    state_.calendar = Agenda::authorized(state_.calendars);
}

void TamoDelegate::prepareModels() {
    state_.modelFailed = false;
    state_.modelProblem = std::nullopt;
    const auto returnToMain = backToMain();
    // No connection helps: the user is told what the variable names.
    const auto unusable = [this](const std::string& problem) {
        state_.modelShare = std::nullopt;
        state_.modelProblem = problem;
        state_.modelFailed = true;
        Log::note("models", {{"failed", problem}});
        if (std::exchange(modelsAsked_, false)) failWaiting(problem);
    };
    services_.scheduler->background([this, returnToMain, unusable, models = services_.models, pipeline = pipeline_] {
        std::optional<std::filesystem::path> folder;
        try {
            folder = models->installedSpeech();
            if (!folder) {
                if (auto problem = models->speechProblem()) {
                    returnToMain([unusable, problem = *problem] { unusable(problem); });
                    return;
                }
                returnToMain([this] { state_.modelShare = 0.0; });
                folder = models->downloadSpeech(
                    [returnToMain, this](double share) { returnToMain([this, share] { state_.modelShare = share; }); });
            }
            returnToMain([this] { state_.modelShare = std::nullopt; });
            const auto started = std::chrono::steady_clock::now();
            pipeline->prepare(*folder);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            returnToMain([this, ms] {
                modelsAsked_ = false;
                state_.modelReady = true;
                Log::note("models", {{"ready_ms", static_cast<std::int64_t>(ms.count())}});
                drain();
            });
        } catch (const std::exception& error) {
            std::string reason = FailureText::of(error);
            if (const auto problem = folder ? models->speechLoadProblem(*folder, reason) : std::nullopt) {
                returnToMain([unusable, problem = *problem] { unusable(problem); });
                return;
            }
            returnToMain([this, reason = std::move(reason)] {
                // A data folder that can't be written is why, not the network.
                const std::string why = unwritable(ApplicationSupport::tamo()).value_or(reason);
                checkStorage();
                state_.modelShare = std::nullopt;
                state_.modelFailed = true;
                Log::note("models", {{"failed", why}});
                if (std::exchange(modelsAsked_, false)) failWaiting(why);
            });
        }
    });
}

void TamoDelegate::retryModels() {
    modelsAsked_ = true;
    prepareModels();
}

void TamoDelegate::prepareNotes() {
    const std::string model = state_.notesModel;
    const std::uint64_t run = ++notesRun_;
    state_.notesReady = false;
    state_.notesFailed = false;
    state_.notesProblem = std::nullopt;
    state_.notesProblemBrief = std::nullopt;
    const auto returnToMain = backToMain();
    // A run whose model is no longer the chosen one (or that a newer run
    // replaced) stops before loading and never reports.
    const auto current = [this, model, run] { return run == notesRun_ && state_.notesModel.get() == model; };
    const auto failed = [this, current](const std::string& reason) {
        if (!current()) return;
        state_.notesShare = std::nullopt;
        state_.notesFailed = true;
        Log::note("notes model", {{"failed", reason}});
        // Notes from a transcript waited for it: they end a transcript only.
        drain();
    };
    // The file is there but writes no notes: the user is told which file,
    // and which variable names another, until a good one is chosen.
    const auto unusable = [this, current, failed](const NotesModelCheck::Problem& problem, const std::string& stamp) {
        if (!current()) return;
        unusableNotesFile_ = stamp;
        state_.notesProblem = problem.text;
        state_.notesProblemBrief = problem.brief;
        failed(problem.text);
    };
    services_.scheduler->background([this, returnToMain, current, failed, unusable, model, models = services_.models,
                                     writer = services_.notesWriter] {
        std::filesystem::path file;
        try {
            if (auto problem = models->notesProblem(model)) {
                returnToMain([unusable, problem = *problem, stamp = fileStamp(models->notesFile(model))] {
                    unusable(problem, stamp);
                });
                return;
            }
            if (models->notesInstalled(model)) {
                file = models->notesFile(model);
            } else {
                returnToMain([this] { state_.notesShare = 0.0; });
                file = models->downloadNotes(
                    model, [returnToMain, this](double share) { returnToMain([this, share] { state_.notesShare = share; }); });
                returnToMain([this] { state_.notesShare = std::nullopt; });
            }
        } catch (const std::exception& error) {
            returnToMain([failed, reason = FailureText::of(error)] { failed(reason); });
            return;
        }
        returnToMain([this, returnToMain, current, failed, unusable, model, writer, file] {
            if (!current()) return;
            services_.scheduler->background([returnToMain, current, failed, unusable, model, writer, file, this] {
                try {
                    writer->load(file);
                    returnToMain([this, current, model] {
                        if (!current()) return;
                        state_.notesReady = true;
                        Log::note("notes model", {{"ready", model}});
                        drain();
                    });
                } catch (const std::exception& error) {
                    // What the check did not see, the load did: said the same way.
                    const std::string reason = FailureText::of(error);
                    auto problem = NotesModelCheck::Problem{7, reason, file.filename().string() + " (" +
                                                                           NotesModel::fromRawValue(model)
                                                                               .value_or(NotesModel::fast)
                                                                               .fileVariable() +
                                                                           ") does not load"};
                    returnToMain([unusable, problem = std::move(problem), stamp = fileStamp(file)] {
                        unusable(problem, stamp);
                    });
                }
            });
        });
    });
}

void TamoDelegate::recheckNotes() {
    if (!state_.notesProblem.get()) return;
    const std::string model = state_.notesModel;
    const std::uint64_t run = notesRun_;
    const auto returnToMain = backToMain();
    services_.scheduler->background([this, returnToMain, model, run, models = services_.models,
                                     stamp = unusableNotesFile_] {
        bool usable = false;
        try {
            // The same file as before: loading it again would fail again.
            usable = fileStamp(models->notesFile(model)) != stamp && !models->notesProblem(model);
        } catch (const std::exception&) {
            // Looked at again the next time.
        }
        if (!usable) return;
        returnToMain([this, model, run] {
            if (run == notesRun_ && state_.notesModel.get() == model && state_.notesProblem.get()) prepareNotes();
        });
    });
}

void TamoDelegate::followLogin() {
    if (!LoginItem::enabled() || services_.program.empty()) return;
    if (runsFromTemporaryCopy(services_.program)) return;
    Settings settings;
    if (settings.text(SettingsKey::loginPath) == services_.program.string()) return;
    try {
        LoginItem::disable();
    } catch (const std::exception&) {
        // Enabling replaces the entry anyway.
    }
    try {
        LoginItem::enable(services_.program);
        settings.setText(SettingsKey::loginPath, services_.program.string());
    } catch (const std::exception&) {
        // "loginPath" stays as it was.
    }
}

}  // namespace tamo
