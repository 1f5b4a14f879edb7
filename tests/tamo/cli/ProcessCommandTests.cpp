/*
 * Runs the processing command in-process on small generated recordings and checks its exit status,
 * its whole log and the files it leaves. The fixture hands the command services whose speech
 * engines are scripted, so words, voices and prints are known in advance and only the audio's
 * length matters to them. Tests change those services, the environment or the scripted loader
 * first, then run the command and read the log of that run. Failures before the output must leave
 * no folder, while trouble with the notes model must still leave a transcript.
 */
#include "support/coreml_bundles/BundleWriter.h"
#include "support/pipeline/ScriptedEngines.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "tamo/cli/ProcessCommand.h"
#include "tamo/models/NotesModel.h"
#include "tamo/notes/NoteTaker.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using tamo::ProcessCommand;
using tamo::testing::ScriptedLoader;
using velora::WordTiming;
using coreml::testing::TemporaryFolder;
using velora::testing::ScopedEnvironment;

// A 48 kHz stereo 16-bit WAV file: a tone (or silence at amplitude 0) on both channels.
void writeStereoWav(const fs::path& file, double seconds, double amplitude) {
    const std::uint32_t rate = 48000;
    // Each frame is one 16-bit sample per channel, 4 bytes in all; the sizes below are multiples
    // of that.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(file, std::ios::binary);
    // The bytes go out in the machine's own order, which matches the little-endian WAV format only
    // on a little-endian machine.
    auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples. Two seconds are 96000 frames, 384000 bytes of samples and a size of 384036.
    put32(36 + frames * 4);
    out.write("WAVEfmt ", 8);
    put32(16);
    // Format 1 is plain PCM, followed by the channel count, the frame rate, the bytes per second,
    // the bytes per frame and the bits per sample, in the order the format fixes.
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(frames * 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // The amplitude must stay within 1, or the product leaves the range of 16 bits; 0.5 peaks
        // near 16383. The product is computed in double from its first factor on, so a large frame
        // index cannot overflow.
        const auto value = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / rate));
        put16(static_cast<std::uint16_t>(value));
        put16(static_cast<std::uint16_t>(value));
    }
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A set, because a directory is listed in no fixed order. Comparing the whole set also finds files
// that should not be there, such as a temporary one left behind.
std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// What a run without notes leaves, and also what a run leaves whose notes model is missing or
// damaged.
const std::set<std::string> threeFiles{"transcript.json", "voices.json", "diarization.rttm"};


// The defaults describe a good call with no notes model installed. The services capture the
// fixture and read its members when called, so a test can set the notes file or replace a script
// at any time before the run.
class ProcessCommandTest : public ::testing::Test {
protected:
    ProcessCommandTest() {
        writeStereoWav(folder_.path() / "call.wav", 2.0, 0.0);
        writeStereoWav(folder_.path() / "mic.wav", 1.0, 0.5);
        // Two voices on the others' side (2 s, 32000 samples), one word from the mic.
        loader_->words = [](const std::vector<float>& samples) {
            // One script serves both sides and can tell them apart only by length: at 16000
            // samples a second the others' 2 s are 32000 samples and the microphone's 1 s is
            // 16000, on either side of the limit.
            if (samples.size() > 24000) return std::vector<WordTiming>{{"hello", 0.1, 0.4}, {"there", 1.6, 1.9}};
            return std::vector<WordTiming>{{"right", 0.5, 0.7}};
        };
        loader_->stretches = [](const std::vector<float>&) {
            // The labels are neither in order nor without gaps, so the numbering of the output
            // must be its own: label 4 holds "hello" and becomes Speaker 1, label 2 holds "there"
            // and becomes Speaker 2.
            return std::vector<tamo::SpeakerStretch>{{4, 0.0f, 1.0f}, {2, 1.1f, 2.0f}};
        };
        loader_->offline = [](const std::vector<float>&) {
            tamo::OfflineDiarization offline;
            // Only one voice has a print. Its segment, 0 to 0.9 s, overlaps the stretch of label 4
            // and not that of label 2, so the print belongs to Speaker 1.
            offline.segments = {{"7", 0.0f, 0.9f}};
            offline.prints = {{"7", {0.25f, -1.0f}}};
            return offline;
        };
        services_.speechModel = [this] { return std::optional(folder_.path() / "speech"); };
        services_.notesModel = [this](const std::string& name) -> std::optional<fs::path> {
            // Each request is noted, so a test can tell whether a notes model was asked for at
            // all, and by which name.
            notesAsked_.push_back(name);
            return notesFile_;
        };
        // The same loader at each call, so a test can look afterwards at what the run asked of it.
        services_.engines = [this] { return loader_; };
        // Where the messages say the models were looked for.
        environment_.set("XDG_DATA_HOME", (folder_.path() / "data").string());
        // Variables set on the developer's machine would change both the models looked for and the
        // messages compared.
        for (const char* name : {"TAMO_SPEECH_MODEL", "TAMO_NOTES_MODEL_FAST", "TAMO_NOTES_MODEL_PRECISE"})
            environment_.unset(name);
    }

    int run(std::vector<std::string> arguments) {
        // Emptied first: several tests run the command more than once and compare the whole log of
        // the latest run.
        log_.str("");
        return ProcessCommand::process(arguments, services_, log_);
    }
    fs::path path(const std::string& name) const { return folder_.path() / name; }
    std::string in(const std::string& name) const { return (folder_.path() / name).string(); }

    TemporaryFolder folder_;
    ScopedEnvironment environment_;
    std::shared_ptr<ScriptedLoader> loader_ = std::make_shared<ScriptedLoader>();
    ProcessCommand::Services services_;
    std::optional<fs::path> notesFile_;
    std::vector<std::string> notesAsked_;
    std::ostringstream log_;
};

TEST_F(ProcessCommandTest, WritesTranscriptVoicesAndRttmWithoutNotes) {
    // The names of the models are matched by case: "FAST" is none of them and gives a run without
    // notes, status 0 and no request for a model.
    for (const char* notes : {"none", "FAST"}) {
        const fs::path out = path(std::string("out-") + notes);
        ASSERT_EQ(run({in("call.wav"), "--mic", in("mic.wav"), "--notes", notes, "--out", out.string()}), 0) << log_.str();
        EXPECT_EQ(filesIn(out), threeFiles) << notes;
        EXPECT_TRUE(notesAsked_.empty());
        // The whole log must match, so any extra line fails. The two voices are the others' side;
        // the microphone's speaker is not counted, though "Me" is among the transcript's speakers.
        EXPECT_TRUE(std::regex_match(log_.str(), std::regex("models: \\d+\\.\\d s\npipeline: \\d+\\.\\d s for 2 s, 2 voices\n")))
            << log_.str();
    }
    EXPECT_EQ(loader_->asrDirectory(), path("speech"));

    const auto transcript = nlohmann::json::parse(readText(path("out-none") / "transcript.json"));
    EXPECT_EQ(transcript["audio"], in("call.wav"));
    EXPECT_NEAR(transcript["seconds"].get<double>(), 2.0, 1e-3);
    EXPECT_EQ(transcript["speakers"], nlohmann::json({"Me", "Speaker 1", "Speaker 2"}));
    EXPECT_EQ(transcript["turns"].size(), 3u);
    EXPECT_EQ(transcript["timings"]["mic_words_heard"], 1.0);
    // Speaker 2 has no print and is left out altogether. Both numbers of the print are exact in
    // binary, so their text is certain.
    EXPECT_EQ(readText(path("out-none") / "voices.json"), "{\n  \"Speaker 1\": [\n    0.25,\n    -1.0\n  ]\n}");
    // A line gives start and length, not start and end: "hello", from 0.1 to 0.4, is 0.100 0.300.
    // The lines follow time across both sides, so the microphone's word stands between the others'
    // two.
    EXPECT_EQ(readText(path("out-none") / "diarization.rttm"),
              "SPEAKER call 1 0.100 0.300 <NA> <NA> Speaker_1 <NA> <NA>\n"
              "SPEAKER call 1 0.500 0.200 <NA> <NA> Me <NA> <NA>\n"
              "SPEAKER call 1 1.600 0.300 <NA> <NA> Speaker_2 <NA> <NA>\n");
}

TEST_F(ProcessCommandTest, NoInputGivesTheUsageAndStatus2) {
    // Status 2 is for a wrong command line; the failures of a run that was understood end with 1.
    EXPECT_EQ(run({"--out", path("x").string()}), 2);
    EXPECT_EQ(log_.str(), "usage: tamo --process <others> [--mic <file>] [--notes fast|precise|none] [--words <a,b,...>] [--out <dir>]\n");
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(ProcessCommandTest, FailuresBeforeTheOutputsLeaveNoFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool speechModel;
        std::string log;  // a prefix
    };
    const Case cases[] = {
        {"no speech model", {"call.wav"}, false, "error: no speech model installed: looked in "},
        {"missing input", {"missing.wav"}, true, "error: "},
        {"an output folder that is a file", {"call.wav", "--out", "notes.txt"}, true,
         "error: cannot write the output folder "},
        {"an output folder under a file", {"call.wav", "--out", "notes.txt/x"}, true,
         "error: cannot write the output folder "},
        {"not audio", {"notes.txt"}, true, "error: "},
        {"missing mic", {"call.wav", "--mic", "missing.wav"}, true, "error: "},
    };
    // One file serves two kinds of case: as an input it cannot be decoded, and as an output it is
    // a plain file where a folder is needed.
    std::ofstream(path("notes.txt")) << "these are not samples";
    for (const Case& c : cases) {
        auto arguments = c.arguments;
        for (auto& argument : arguments) {
            // File names in the table are the arguments with a dot, and become paths in the test's
            // folder; the options have none and stay as they are.
            if (argument.find('.') != std::string::npos) argument = in(argument);
        }
        const bool ownOut = std::find(arguments.begin(), arguments.end(), "--out") != arguments.end();
        if (!ownOut) arguments.insert(arguments.end(), {"--out", path("out").string()});
        // Without notes: a missing notes model is said before these failures.
        arguments.insert(arguments.end(), {"--notes", "none"});
        // The flag is copied into the lambda, which outlives this pass of the loop.
        services_.speechModel = [this, has = c.speechModel] {
            return has ? std::optional(folder_.path() / "speech") : std::optional<fs::path>();
        };
        EXPECT_EQ(run(arguments), 1) << c.name;
        // Searching backwards from position 0 can match only at the start, so this checks a prefix
        // without scanning the rest of the log.
        EXPECT_EQ(log_.str().rfind(c.log, 0), 0u) << c.name << ": " << log_.str();
        EXPECT_GT(log_.str().size(), 8u) << c.name;  // a decoder's text follows "error: "
        EXPECT_EQ(log_.str().find("models:"), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(path("out"))) << c.name;
    }
    // Every case, a bad microphone file or output folder included, is found before a model is
    // loaded, so the user does not wait for the load to learn of a mistyped path.
    EXPECT_TRUE(loader_->loads().empty());
}

// Each message says where the model was looked for and what to do.
TEST_F(ProcessCommandTest, AMissingSpeechModelNamesTheFoldersOrTheVariable) {
    services_.speechModel = [] { return std::optional<fs::path>(); };
    const fs::path data = folder_.path() / "data";
    EXPECT_EQ(run({in("call.wav"), "--out", path("out").string()}), 1);
    EXPECT_EQ(log_.str(), "error: no speech model installed: looked in " +
                              (data / "Tamo/Models/parakeet-ultra-coreml").string() + ", " +
                              (data / "Pelo/Models/parakeet-ultra-coreml").string() + " and " +
                              (data / "app.pelo.Pelo/models/parakeet-ultra-coreml").string() +
                              ". Start tamo without arguments once to fetch it from the model hub (about 630 MB), or set "
                              "TAMO_SPEECH_MODEL to a folder holding it\n");

    // The service still finds nothing; only the variable changes. The message then names the
    // variable's folder alone, not the three default ones, since the variable is what the user has
    // to correct.
    const std::string missing = path("no-such-folder").string();
    environment_.set("TAMO_SPEECH_MODEL", missing);
    EXPECT_EQ(run({in("call.wav"), "--out", path("out").string()}), 1);
    EXPECT_EQ(log_.str(), "error: no speech model installed: TAMO_SPEECH_MODEL names " + missing +
                              ", which is not a folder. Point it at the folder holding the speech model's files\n");
    EXPECT_FALSE(fs::exists(path("out")));
}

// A missing notes model is said before the speech models load, with the file
// and the variable; the transcript is still written and the run ends 1.
TEST_F(ProcessCommandTest, AMissingNotesModelIsSaidAtOnceAndTheTranscriptIsStillWritten) {
    const std::string folderModel = path("models-folder").string();
    fs::create_directories(folderModel);
    const std::string missing = path("nowhere/fast.gguf").string();
    // Asked for only now that the fixture has set the data folder and cleared the variables, since
    // the path depends on them; the assertion below confirms that it lies in the test's folder and
    // not in the user's.
    const fs::path defaultFast = tamo::NotesModel(tamo::NotesModel::fast).file();
    const fs::path defaultPrecise = tamo::NotesModel(tamo::NotesModel::precise).file();
    ASSERT_EQ(defaultFast.parent_path(), folder_.path() / "data/Tamo/Models");
    struct Case {
        const char* name;
        const char* notes;
        const char* variableValue;  // TAMO_NOTES_MODEL_<NOTES>, none: unset
        std::string problem;
    };
    const Case cases[] = {
        {"fast, not fetched", "fast", nullptr,
         "notes model fast not installed: no complete file at " + defaultFast.string() +
             " (the tray application fetches it once, or set TAMO_NOTES_MODEL_FAST to a GGUF file)"},
        {"precise, not fetched", "precise", nullptr,
         "notes model precise not installed: no complete file at " + defaultPrecise.string() +
             " (the tray application fetches it once, or set TAMO_NOTES_MODEL_PRECISE to a GGUF file)"},
        {"the variable names nothing", "fast", missing.c_str(),
         "notes model fast not installed: TAMO_NOTES_MODEL_FAST names " + missing + ", where there is no file"},
        {"the variable names a folder", "fast", folderModel.c_str(),
         "notes model fast not installed: TAMO_NOTES_MODEL_FAST names " + folderModel +
             ", which is a folder, not a GGUF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string variable = std::string("TAMO_NOTES_MODEL_") + (std::string(c.notes) == "fast" ? "FAST" : "PRECISE");
        // Set before the run, because the message depends on whether the variable is set and on
        // what its path turns out to be: nothing, or a folder.
        if (c.variableValue) environment_.set(variable, c.variableValue);
        else environment_.unset(variable);
        const fs::path out = path(std::string("out-") + c.name);
        EXPECT_EQ(run({in("call.wav"), "--notes", c.notes, "--out", out.string()}), 1);
        // The problem is said twice: first with what will happen, before the "models:" line, and
        // last as the error that explains status 1, where it is not lost above the other output.
        const std::string said = "notes: " + c.problem +
                                 ". The transcript is written without notes (--notes none leaves them out on purpose)\n";
        EXPECT_TRUE(log_.str().starts_with(said)) << log_.str();
        EXPECT_NE(log_.str().find("\nmodels: "), std::string::npos) << log_.str();
        EXPECT_TRUE(log_.str().ends_with("\nerror: " + c.problem + "\n")) << log_.str();
        EXPECT_EQ(filesIn(out), threeFiles);
        environment_.unset(variable);
    }
}

TEST_F(ProcessCommandTest, NoWordsGiveNoNotes) {
    testsupport::TinyModel model;
    // A model that works and would title its notes "Invented": if it were run on an empty
    // transcript, a fourth file would appear and the log would end differently.
    model.script = {"{\"title\":\"Invented\",", "\"summary\":[],", "\"decisions\":[],", "\"actions\":[],",
                    "\"names\":[]}"};
    notesFile_ = path("fast.gguf");
    testsupport::writeTinyGguf(*notesFile_, model);
    loader_->words = [](const std::vector<float>&) { return std::vector<WordTiming>{}; };
    const fs::path out = path("out");
    // No words is a result and not a failure, so the status is 0, unlike with a missing notes
    // model.
    ASSERT_EQ(run({in("call.wav"), "--mic", in("mic.wav"), "--notes", "fast", "--out", out.string()}), 0) << log_.str();
    EXPECT_TRUE(log_.str().ends_with("\nnotes: none, no words were heard\n")) << log_.str();
    EXPECT_EQ(filesIn(out), threeFiles);
    EXPECT_EQ(notesAsked_, std::vector<std::string>{"fast"});  // asked for before the pipeline
}

// A notes model file that would not load is said before the speech models
// load, with the reason in the user's terms (no function of the library
// named); the transcript is still written.
TEST_F(ProcessCommandTest, ADamagedNotesModelIsSaidAtOnceWithItsReason) {
    testsupport::TinyModel model;
    model.script = {"{\"title\":\"T\",", "\"summary\":[],", "\"decisions\":[],", "\"actions\":[],", "\"names\":[]}"};
    const fs::path good = path("good.gguf");
    testsupport::writeTinyGguf(good, model);
    std::ifstream goodFile(good, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(goodFile), std::istreambuf_iterator<char>()};
    // The real check of the library, so the reasons compared below are what it says of real
    // damaged files.
    services_.notesModelProblem = tamo::NoteTaker::problem;
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    // The cut at 64 bytes falls just after the length of a string, so a length of 5 is read with 0
    // bytes left. Taking 1000 bytes off the end leaves the header whole and the tensor data short;
    // the model must be larger than that, or the unsigned difference would wrap and keep the whole
    // file.
    const std::vector<Case> cases{
        {"random bytes", "\x93\x11\xfe random bytes \x01\x02", "the file is not a GGUF model"},
        {"cut in its header", bytes.substr(0, 64), "(string length 5 exceeds remaining file size 0 bytes; failed to read key-value pairs)"},
        {"cut in its tensor data", bytes.substr(0, bytes.size() - 1000), "data is not within the file bounds"},
    };
    // The unnamed pass has to come first: the variable is set in the second and not cleared
    // between cases.
    for (const bool named : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ""));
            notesFile_ = path("fast.gguf");
            if (named) environment_.set("TAMO_NOTES_MODEL_FAST", notesFile_->string());
            std::ofstream(*notesFile_, std::ios::binary | std::ios::trunc) << c.content;
            const fs::path out = path("out");
            // The cases share one folder; without this, the files of an earlier case would satisfy
            // the check of this one.
            fs::remove_all(out);
            // No --notes here: the message about the fast model shows that it is the default.
            EXPECT_EQ(run({in("call.wav"), "--out", out.string()}), 1);
            const std::string head = "notes: notes model fast is damaged: " +
                                     (named ? "TAMO_NOTES_MODEL_FAST names " + notesFile_->string() + ", which"
                                            : notesFile_->string()) +
                                     " does not load (";
            EXPECT_TRUE(log_.str().starts_with(head)) << log_.str();
            EXPECT_NE(log_.str().find(c.reason), std::string::npos) << log_.str();
            EXPECT_NE(log_.str().find(named ? "point TAMO_NOTES_MODEL_FAST at a good GGUF file"
                                            : "or set TAMO_NOTES_MODEL_FAST to a GGUF file"),
                      std::string::npos)
                << log_.str();
            // The library's own messages begin with its function names, which mean nothing to the
            // user.
            EXPECT_EQ(log_.str().find("gguf_"), std::string::npos) << log_.str();
            EXPECT_NE(log_.str().find("\nerror: notes model fast is damaged: "), std::string::npos) << log_.str();
            EXPECT_EQ(filesIn(out), threeFiles);
        }
    }
    // The whole file passes the check.
    EXPECT_EQ(tamo::NoteTaker::problem(good), std::nullopt);
}

TEST_F(ProcessCommandTest, PipelineFailureEndsTheRunWithItsText) {
    // The scripted loader fails when this model is loaded, after the inputs were read; its text
    // reaches the log unchanged behind "error: ".
    loader_->failingLoads = {"offline"};
    EXPECT_EQ(run({in("call.wav"), "--notes", "none", "--out", path("out").string()}), 1);
    EXPECT_EQ(log_.str(), "error: cannot load offline\n");
    EXPECT_FALSE(fs::exists(path("out")));
}

// A speech model folder that does not load is checked against the model
// set's digests: the message names the file, the folder and the variable.
TEST_F(ProcessCommandTest, ASpeechModelThatDoesNotLoadNamesItsDamagedFile) {
    loader_->failingLoads = {"offline"};
    // Names a damaged file without reading the folder, which the fixture never creates.
    services_.damagedSpeechFile = [](const fs::path&) { return std::optional<std::string>("vocab.json"); };
    const std::string folder = (folder_.path() / "speech").string();
    EXPECT_EQ(run({in("call.wav"), "--notes", "none", "--out", path("out").string()}), 1);
    EXPECT_EQ(log_.str(), "error: the speech model in " + folder +
                              " is damaged: vocab.json does not hold the model set's content (cannot load offline); "
                              "delete the folder and start tamo without arguments once to fetch it again\n");
    // The folder is the same as before; only the variable is new. The advice changes with it: a
    // folder the user named is not to be deleted and fetched again, but the variable pointed at
    // another copy.
    environment_.set("TAMO_SPEECH_MODEL", folder);
    EXPECT_EQ(run({in("call.wav"), "--notes", "none", "--out", path("out").string()}), 1);
    EXPECT_EQ(log_.str(), "error: the speech model in " + folder +
                              " (from TAMO_SPEECH_MODEL) is damaged: vocab.json does not hold the model set's content "
                              "(cannot load offline); point TAMO_SPEECH_MODEL at a complete copy\n");
    // Whole files: the loader's own failure stands.
    services_.damagedSpeechFile = [](const fs::path&) { return std::optional<std::string>(); };
    // The variable is still set, and yet neither it nor the folder is mentioned: without a damaged
    // file there is no ground to blame the model set.
    EXPECT_EQ(run({in("call.wav"), "--notes", "none", "--out", path("out").string()}), 1);
    EXPECT_EQ(log_.str(), "error: cannot load offline\n");
}

TEST_F(ProcessCommandTest, NotesFromTheLocalModelAndOlderFilesReplaced) {
    testsupport::TinyModel model;
    model.script = {"{\"title\":\"Weekly sync\",", "\"summary\":[\"Shipped\"],", "\"decisions\":[],",
                    "\"actions\":[],", "\"names\":[]}"};
    notesFile_ = path("fast.gguf");
    testsupport::writeTinyGguf(*notesFile_, model);
    const fs::path out = path("out");
    fs::create_directories(out);
    // Left over from an earlier run into the same folder; both must be replaced, and the folder's
    // existence must not stop the run.
    std::ofstream(out / "transcript.json") << "old";
    std::ofstream(out / "notes.fast.json") << "old";

    ASSERT_EQ(run({in("call.wav"), "--words", "Tamo,Q4", "--out", out.string()}), 0) << log_.str();
    // The title comes from the model's answer, and the line ends the log, so nothing is reported
    // after the notes.
    EXPECT_TRUE(std::regex_search(log_.str(), std::regex("\nnotes: \\d+\\.\\d s \\(load \\d+\\.\\d s\\): Weekly sync\n$")))
        << log_.str();
    auto expected = threeFiles;
    expected.insert("notes.fast.json");
    EXPECT_EQ(filesIn(out), expected);  // nothing half-written left beside them
    EXPECT_NE(readText(out / "transcript.json"), "old");
    const auto notes = nlohmann::json::parse(readText(out / "notes.fast.json"));
    EXPECT_EQ(notes["title"], "Weekly sync");
    EXPECT_EQ(notes["summary"], nlohmann::json({"Shipped"}));
    // The model answers with "actions", and the file calls the same list "action_items". Empty
    // lists are written as empty arrays, not left out.
    EXPECT_EQ(notes["action_items"], nlohmann::json::array());
    EXPECT_EQ(notes["names"], nlohmann::json::array());
    // The keys with an underscore are not part of the model's answer: the run adds which model
    // wrote the notes and how long it took.
    EXPECT_EQ(notes["_model"], "fast");
    EXPECT_TRUE(notes["_seconds"].is_number());
}

}  // namespace
