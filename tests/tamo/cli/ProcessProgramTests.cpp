// The built program's headless mode through the speech library's real
// managers: the recogniser from the speech model folder, the end-to-end and
// offline diarizers fetched from a local model hub into an empty home, and the
// notes writer on a tiny local model. Inputs are 48 kHz stereo files of test
// voices; the program runs as its own process.
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "support/speech_bundles/SpeechBundles.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "velora/diarizer/nemotron3/NemotronBundles.h"
#include "velora/models/Repo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace bundles = testsupport::speech_bundles;
using bundles::voiceA;
using bundles::voiceB;
using bundles::voiceMe;
using Folder = coreml::testing::TemporaryFolder;

constexpr std::string_view nemotronRepo = "Corvane/nemotron-3-diarization-coreml";
constexpr int fileRate = 48000;
constexpr double callSeconds = 22;

std::string programReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> programFilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

bool ownedByTheTest(std::string_view entry) {
    for (std::string_view prefix : {"HOME=", "XDG_", "REGISTRY_URL=", "MODEL_REGISTRY_URL=", "TAMO_"}) {
        if (entry.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// The offline diarizer's stages add one "[Profiling] ..." line each to
// standard error; the program's own lines are the rest.
std::string withoutProfiling(const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("[Profiling] ")) kept += line + "\n";
    }
    return kept;
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program with the test's environment on top of this process's, its
// standard output and error kept apart.
ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
               const fs::path& folder) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        if (!ownedByTheTest(*entry)) entries.emplace_back(*entry);
    }
    entries.insert(entries.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv{TAMO_PROGRAM, "--process"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& argument : argv) args.push_back(argument.data());
    args.push_back(nullptr);

    const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(spawned));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = programReadText(out);
    run.err = programReadText(err);
    return run;
}

// Two voices taking turns on the others' side, with a pause in which the
// user speaks into the microphone.
class ProcessProgramTest : public ::testing::Test {
protected:
    ProcessProgramTest() {
        const auto others = bundles::recording({{voiceA, 1, 3}, {voiceB, 4, 6}, {voiceA, 7, 9}, {voiceB, 10, 12},
                                                {voiceA, 16, 18}, {voiceB, 19, 21}},
                                               callSeconds, fileRate);
        bundles::writeStereoWav(in("call.wav"), others, fileRate);
        bundles::writeStereoFlac(in("mic.flac"), bundles::recording({{voiceMe, 13.5, 14.5}}, callSeconds, fileRate), fileRate);

        bundles::writeRecogniser(home_.path() / "speech");
        velora::nemotron_test::writeRepository(hub_.filePath(std::string(nemotronRepo), ""),
                                               velora::Nemotron3Config::fast128(), false, 8);
        bundles::writeOfflineDiarizer(hub_.filePath(velora::Repo(velora::Repo::diarizer).remotePath(), ""));

        testsupport::TinyModel model;
        model.script = {"{\"title\":\"Q4 review\",", "\"summary\":[\"Tamo ships\"],", "\"decisions\":[],",
                        "\"actions\":[],", "\"names\":[]}"};
        testsupport::writeTinyGguf(in("fast.gguf"), model);
    }

    std::string in(const std::string& name) const { return (inputs_.path() / name).string(); }

    std::vector<std::string> environment() const {
        const fs::path& home = home_.path();
        return {"HOME=" + home.string(),
                "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_CACHE_HOME=" + (home / "cache").string(),
                "XDG_STATE_HOME=" + (home / "state").string(),
                "REGISTRY_URL=" + hub_.baseURL(),
                "TAMO_SPEECH_MODEL=" + (home / "speech").string()};
    }

    Folder inputs_;
    Folder home_;
    testsupport::LocalHub hub_;
};

TEST_F(ProcessProgramTest, AMeetingFromTwoFilesToTranscriptVoicesRttmAndNotes) {
    auto environment = this->environment();
    environment.push_back("TAMO_NOTES_MODEL_FAST=" + in("fast.gguf"));
    const fs::path out = inputs_.path() / "out";
    const ProgramRun run = runProgram({in("call.wav"), "--mic", in("mic.flac"), "--words", "Tamo,Q4", "--out", out.string()},
                               environment, inputs_.path());

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Beside the stages' timings, only the program's own lines: a clean run
    // draws no warning from the speech library.
    EXPECT_TRUE(std::regex_match(withoutProfiling(run.err), std::regex("models: \\d+\\.\\d s\n"
                                                     "pipeline: \\d+\\.\\d s for 22 s, 2 voices\n"
                                                     "notes: \\d+\\.\\d s \\(load \\d+\\.\\d s\\): Q4 review\n")))
        << run.err;
    EXPECT_EQ(programFilesIn(out),
              (std::set<std::string>{"transcript.json", "voices.json", "diarization.rttm", "notes.fast.json"}));

    // The others' voices as the offline diarizer told them apart (the
    // end-to-end diarizer heard all eight of its speakers), the user's word
    // between them.
    const auto transcript = nlohmann::json::parse(programReadText(out / "transcript.json"));
    EXPECT_EQ(transcript["audio"], in("call.wav"));
    EXPECT_NEAR(transcript["seconds"].get<double>(), callSeconds, 1e-3);
    EXPECT_EQ(transcript["speakers"], nlohmann::json({"Me", "Speaker 1", "Speaker 2"}));
    const std::vector<std::pair<std::string, double>> expected{
        {"Speaker 1", 1}, {"Speaker 2", 4}, {"Speaker 1", 7}, {"Speaker 2", 10},
        {"Me", 13.5},     {"Speaker 1", 16}, {"Speaker 2", 19}};
    const auto& turns = transcript["turns"];
    ASSERT_EQ(turns.size(), expected.size()) << transcript.dump(2);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(turns[i]["speaker"], expected[i].first);
        EXPECT_NEAR(turns[i]["start"].get<double>(), expected[i].second, 0.2);
        const bool loud = expected[i].first == "Speaker 2";
        EXPECT_EQ(turns[i]["text"], loud ? bundles::loudWord : bundles::softWord);
    }
    const auto& timings = transcript["timings"];
    EXPECT_EQ(timings["diarizer_vbx"], 1.0);
    EXPECT_EQ(timings["mic_words_heard"], 1.0);
    EXPECT_EQ(timings["mic_words_kept"], 1.0);
    for (const char* key : {"words", "nemotron", "vbx", "echo_lag", "echo_likeness"}) EXPECT_TRUE(timings.contains(key)) << key;

    // One voice print per voice: the embedding model's print of its tone.
    const auto voices = nlohmann::json::parse(programReadText(out / "voices.json"));
    ASSERT_EQ(voices.size(), 2u) << voices.dump();
    const std::pair<const char*, std::size_t> printPeaks[] = {{"Speaker 1", 0}, {"Speaker 2", 2}};
    for (const auto& [label, peak] : printPeaks) {
        const auto print = voices.at(label).get<std::vector<float>>();
        ASSERT_EQ(print.size(), 256u) << label;
        EXPECT_EQ(std::max_element(print.begin(), print.end()) - print.begin(), std::ptrdiff_t(peak)) << label;
    }

    const std::string rttm = programReadText(out / "diarization.rttm");
    const std::regex line("SPEAKER call 1 (\\d+\\.\\d{3}) (\\d+\\.\\d{3}) <NA> <NA> (\\S+) <NA> <NA>");
    std::vector<std::string> labels;
    for (std::sregex_iterator it(rttm.begin(), rttm.end(), line), end; it != end; ++it) labels.push_back((*it)[3]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Speaker_1", "Speaker_2", "Speaker_1", "Speaker_2", "Me", "Speaker_1",
                                                "Speaker_2"}))
        << rttm;

    const auto notes = nlohmann::json::parse(programReadText(out / "notes.fast.json"));
    EXPECT_EQ(notes["title"], "Q4 review");
    EXPECT_EQ(notes["summary"], nlohmann::json({"Tamo ships"}));
    EXPECT_EQ(notes["_model"], "fast");
    for (const char* key : {"decisions", "action_items", "names", "_seconds"}) EXPECT_TRUE(notes.contains(key)) << key;
}

// A damaged vocabulary: the speech library's error line reaches standard
// error as its logger writes warnings and worse there, and the program's own
// sentence follows, last, with the file's bytes escaped.
TEST_F(ProcessProgramTest, ADamagedVocabularyShowsTheLibrarysErrorThenTheProgramsSentence) {
    std::string bytes(512, '\0');
    unsigned state = 7;
    for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
    std::ofstream(home_.path() / "speech" / "parakeet_vocab.json", std::ios::binary | std::ios::trunc) << bytes;
    const fs::path out = inputs_.path() / "out";
    const ProgramRun run = runProgram({in("call.wav"), "--notes", "none", "--out", out.string()}, environment(),
                                      inputs_.path());
    EXPECT_EQ(run.status, 1) << run.err;
    const std::size_t library = run.err.find("] [ERROR] [Velora.");
    const std::size_t sentence = run.err.rfind("\nerror: the speech model in ");
    ASSERT_NE(library, std::string::npos) << run.err;
    ASSERT_NE(sentence, std::string::npos) << run.err;
    EXPECT_LT(library, sentence) << run.err;
    const std::string own = run.err.substr(sentence + 1);
    EXPECT_NE(own.find("parakeet_vocab.json"), std::string::npos) << own;
    ASSERT_TRUE(own.ends_with("\n")) << own;
    EXPECT_TRUE(std::none_of(own.begin(), own.end() - 1,
                             [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        << own;
}

// An empty folder named by TAMO_SPEECH_MODEL lacks the model set's parts:
// they are named, not a file inside them as damaged.
TEST_F(ProcessProgramTest, AnEmptySpeechModelFolderNamesThePartsItLacks) {
    const fs::path empty = home_.path() / "empty";
    fs::create_directories(empty);
    auto environment = this->environment();
    std::replace_if(environment.begin(), environment.end(),
                    [](const std::string& entry) { return entry.starts_with("TAMO_SPEECH_MODEL="); },
                    "TAMO_SPEECH_MODEL=" + empty.string());
    const ProgramRun run = runProgram({in("call.wav"), "--notes", "none", "--out", (inputs_.path() / "out").string()},
                                      environment, inputs_.path());
    EXPECT_EQ(run.status, 1) << run.err;
    // Last, after whatever the speech library said of the failed load.
    const std::string line = "error: the speech model in " + empty.string() +
                             " (from TAMO_SPEECH_MODEL) is incomplete: Decoder.mlmodelc, Encoder.mlmodelc, "
                             "JointDecisionv3.mlmodelc, Preprocessor.mlmodelc and parakeet_vocab.json are "
                             "missing; point TAMO_SPEECH_MODEL at a complete copy\n";
    EXPECT_TRUE(run.err == line || run.err.ends_with("\n" + line)) << run.err;
}

}  // namespace
