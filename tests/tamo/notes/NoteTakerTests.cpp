// The notes writer on the real llama.cpp engine, with tiny GGUF models whose
// greedy output under the notes grammar is scripted.
#include "tamo/notes/NoteTaker.h"

#include "platform/sysinfo/HostProbe.h"
#include "support/tiny_gguf/TinyGguf.h"
#include "tamo/core/NotesFormat.h"
#include "tamo/notes/NoteTakerError.h"
#include "velora/shared/download/HashState.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tamo::Meeting;
using tamo::NoteTaker;
using testsupport::TinyModel;

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / ("tamo-notes-test-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pieces of a complete notes object; one piece ends in "}" inside the
// title, where the object is not complete yet.
const std::vector<std::string> lenaScript = {
    "{\"title\":\"Q4 road}",
    "map\", ",
    "\"summary\":[\"Ship it\"],",
    "\"decisions\":[],",
    "\"actions\":[{\"owner\":\"Speaker 1\",\"task\":\"Send timeline\"}],",
    "\"names\":[{\"speaker\":\"Speaker 2\",\"name\":null,\"evidence\":\"Thanks Lena\"}]}",
};

Meeting::Notes lenaNotes() {
    Meeting::Notes notes;
    notes.title = "Q4 road}map";
    notes.summary = {"Ship it"};
    notes.actions = {{.owner = "Speaker 1", .task = "Send timeline", .done = std::nullopt}};
    notes.names = std::vector<Meeting::NameGuess>{{.speaker = "Speaker 2", .name = std::nullopt, .evidence = "Thanks Lena"}};
    return notes;
}

std::string chatml(const std::string& system, const std::string& user) {
    return "<|im_start|>system\n" + system + "<|im_end|>\n<|im_start|>user\n" + user +
           "<|im_end|>\n<|im_start|>assistant\n";
}

// Runs `action` and returns the code of the NoteTakerError it throws, after
// checking the error's domain and that its text begins with the text of
// that code; nullopt when it throws nothing.
std::optional<std::int64_t> errorCode(const std::function<void()>& action, std::string* text = nullptr) {
    try {
        action();
    } catch (const tamo::NoteTakerError& error) {
        EXPECT_EQ(error.domain(), "Tamo");
        // The fixed text, and for a file that does not load the file and why after it.
        EXPECT_TRUE(std::string(error.what()).starts_with(tamo::NoteTakerError::textFor(error.kind()))) << error.what();
        if (text != nullptr) {
            *text = error.what();
        }
        return error.code();
    }
    return std::nullopt;
}

class NoteTakerTest : public ::testing::Test {
protected:
    fs::path model(const std::string& name, const TinyModel& spec) {
        const fs::path file = folder_ / name;
        testsupport::writeTinyGguf(file, spec);
        return file;
    }
    fs::path scripted(const std::vector<std::string>& script, bool loop = false) {
        TinyModel spec;
        spec.script = script;
        spec.loop = loop;
        return model("scripted.gguf", spec);
    }

    TemporaryFolder folder_;
};

TEST_F(NoteTakerTest, ScriptedOutputsBecomeNotesOrTheirError) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        bool loop;
        std::optional<Meeting::Notes> notes;
        std::optional<std::int64_t> code;
    };
    Meeting::Notes noNames;
    noNames.title = "Sync";
    noNames.names = std::vector<Meeting::NameGuess>{};
    const std::vector<Case> cases = {
        {"notes with an action and a null name; a } inside the title does not stop the run", lenaScript, false,
         lenaNotes(), std::nullopt},
        {"an empty names list stays present", {"{\"title\":\"Sync\",\"summary\":[],\"decisions\":[],", "\"actions\":[],\"names\":[]}"},
         false, noNames, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoteTaker writer;
        writer.load(scripted(c.script, c.loop));
        std::optional<Meeting::Notes> notes;
        const auto code = errorCode([&] { notes = writer.notes("[0:01] Me: Hello.", {}, {}); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(notes, c.notes);
        EXPECT_TRUE(writer.loaded().has_value());
    }
}

TEST_F(NoteTakerTest, EveryRunStartsFromAnEmptyContext) {
    NoteTaker writer;
    writer.load(scripted(lenaScript));
    const auto first = writer.notes("[0:01] Me: Hello.", {"Lena Hart"}, {"Tamo"});
    const auto second = writer.notes("[0:01] Me: Hello again, this time a little longer.", {}, {});
    EXPECT_EQ(first, lenaNotes());
    EXPECT_EQ(second, lenaNotes());
}

// Spending the whole output budget takes 4096 generated tokens, and a prompt
// at the context's end one full 32768-token prompt: each suite below is one
// such run, so that they run side by side.
class NoteTakerOutputBudget : public NoteTakerTest {};

TEST_F(NoteTakerOutputBudget, AnOutputThatRepeatsItselfSpendsTheWholeBudget) {
    NoteTaker writer;
    writer.load(scripted({"{\"title\":\"", "la", "la"}, true));
    std::optional<Meeting::Notes> notes;
    EXPECT_EQ(errorCode([&] { notes = writer.notes("[0:01] Me: Hello.", {}, {}); }), 22);
    EXPECT_EQ(notes, std::nullopt);
    EXPECT_TRUE(writer.loaded().has_value());
}

// A prompt of a given number of tokens fails with its code; the model stays
// loaded and usable.
class NoteTakerLongPrompt : public NoteTakerTest {
protected:
    void expectFailure(std::int64_t tokens, std::int64_t code) {
        NoteTaker writer;
        const fs::path file = scripted(lenaScript);
        writer.load(file);

        // The prompt's token count without the transcript, to size transcripts
        // of a known count: each space is one token of its own, "▁". (A
        // character without a token of its own would do as well, but the
        // tokeniser spells those out byte by byte, growing its output one
        // token at a time: under the address sanitizer that alone takes tens
        // of seconds for a prompt this long.)
        llama_model_params params = llama_model_default_params();
        params.vocab_only = true;
        llama_model* vocabModel = llama_model_load_from_file(file.c_str(), params);
        ASSERT_NE(vocabModel, nullptr);
        const llama_vocab* vocab = llama_model_get_vocab(vocabModel);
        auto promptTokens = [&](const std::string& transcript) {
            const std::string prompt =
                NoteTaker::chat(vocabModel, NoteTaker::systemPrompt, NoteTaker::userMessage(transcript, {}, {}));
            return static_cast<std::int64_t>(NoteTaker::tokenize(prompt, vocab, true).size());
        };
        const std::int64_t bare = promptTokens("");
        const std::string transcript(static_cast<std::size_t>(tokens - bare), ' ');
        const std::int64_t counted = promptTokens(transcript);
        llama_model_free(vocabModel);
        ASSERT_EQ(counted, tokens);

        EXPECT_EQ(errorCode([&] { writer.notes(transcript, {}, {}); }), code);
        EXPECT_EQ(writer.loaded(), file);
        // Still loaded and usable after the failure.
        EXPECT_EQ(writer.notes("[0:01] Me: Hello.", {}, {}), lenaNotes());
    }
};
class NoteTakerPromptOverTheContext : public NoteTakerLongPrompt {};
class NoteTakerPromptWithoutRoom : public NoteTakerLongPrompt {};

TEST_F(NoteTakerPromptOverTheContext, OneTokenMoreThanTheContextIsNotAccepted) {
    expectFailure(32769, 8);
}

TEST_F(NoteTakerPromptWithoutRoom, APromptLeavingExactlyEightTokensOfRoomGeneratesNothing) {
    expectFailure(32760, 22);
}

TEST_F(NoteTakerTest, AnExhaustedGrammarFailsTheRunAndKeepsTheModel) {
    // NaN logits leave greedy sampling no allowed token; llama.cpp then throws
    // from inside the grammar.
    TinyModel spec;
    spec.script = lenaScript;
    spec.nanLogits = true;
    NoteTaker writer;
    writer.load(model("nan.gguf", spec));
    EXPECT_EQ(errorCode([&] { writer.notes("[0:01] Me: Hello.", {}, {}); }), 8);
    EXPECT_TRUE(writer.loaded().has_value());
}

TEST_F(NoteTakerTest, ChatTemplatesOfEveryKindGiveTheChatMLPrompt) {
    const std::string system = "Be brief.";
    const std::string user = "Transcript:\n[0:01] Me: Hi.";
    struct Case {
        const char* name;
        TinyModel::ChatTemplate chatTemplate;
    };
    const std::vector<Case> cases = {
        {"a ChatML Jinja template", TinyModel::ChatTemplate::chatmlJinja},
        {"the template name chatml", TinyModel::ChatTemplate::chatmlName},
        {"no template", TinyModel::ChatTemplate::absent},
        {"a template llama.cpp does not know", TinyModel::ChatTemplate::unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TinyModel spec;
        spec.chatTemplate = c.chatTemplate;
        const fs::path file = model("template.gguf", spec);
        llama_model_params params = llama_model_default_params();
        params.vocab_only = true;
        llama_model* handle = llama_model_load_from_file(file.c_str(), params);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(NoteTaker::chat(handle, system, user), chatml(system, user));
        llama_model_free(handle);
    }
}

TEST_F(NoteTakerTest, FilesThatDoNotLoadLeaveNothingLoaded) {
    const fs::path good = scripted(lenaScript);
    const std::string bytes = readBytes(good);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file at all
        const char* reason;                  // the start of what the error says after the path
    };
    const std::vector<Case> cases = {
        {"a missing file", std::nullopt, "there is no file there"},
        {"an empty file", std::string(), "the file is too short to be a GGUF model"},
        {"a file that is not GGUF", std::string("not a model, just some text\n"), "the file is not a GGUF model"},
        {"a GGUF file cut in its header", bytes.substr(0, 64), ""},
        {"a GGUF file cut in its tensor data", bytes.substr(0, bytes.size() - 1000), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bad = folder_ / "bad.gguf";
        fs::remove(bad);
        if (c.content) {
            writeBytes(bad, *c.content);
        }
        NoteTaker writer;
        writer.load(good);
        std::string text;
        EXPECT_EQ(errorCode([&] { writer.load(bad); }, &text), 7);
        // The text names the file and why it is no model.
        const std::string prefix = "Can't load the notes model " + bad.string() + ": ";
        ASSERT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_TRUE(text.substr(prefix.size()).starts_with(c.reason)) << text;
        EXPECT_GT(text.size(), prefix.size()) << text;
        // The library's own reason, not its closing "failed to load model".
        EXPECT_EQ(text.find("failed to load model"), std::string::npos) << text;
        // Said in the file's terms, not the library function's that noticed it.
        EXPECT_EQ(text.find("gguf_"), std::string::npos) << text;
        EXPECT_EQ(text.find("llama_"), std::string::npos) << text;
        EXPECT_EQ(writer.loaded(), std::nullopt);
        EXPECT_EQ(errorCode([&] { writer.notes("[0:01] Me: Hello.", {}, {}); }), 21);
    }
}

TEST_F(NoteTakerTest, AFolderGivenAsTheModelIsCalledAFolder) {
    const fs::path folder = folder_ / "models";
    fs::create_directories(folder);
    EXPECT_EQ(NoteTaker::problem(folder), "it is a folder, not a GGUF file");
    NoteTaker writer;
    std::string text;
    EXPECT_EQ(errorCode([&] { writer.load(folder); }, &text), 7);
    EXPECT_EQ(text, "Can't load the notes model " + folder.string() + ": it is a folder, not a GGUF file");
}

TEST_F(NoteTakerTest, NotesBeforeLoadingAndAfterUnloadingHaveNoModel) {
    NoteTaker writer;
    std::string text;
    EXPECT_EQ(errorCode([&] { writer.notes("[0:01] Me: Hello.", {}, {}); }, &text), 21);
    EXPECT_EQ(text, "No notes model");
    writer.load(scripted(lenaScript));
    writer.unload();
    EXPECT_EQ(writer.loaded(), std::nullopt);
    EXPECT_EQ(errorCode([&] { writer.notes("[0:01] Me: Hello.", {}, {}); }), 21);
    writer.unload();  // twice is harmless
}

TEST_F(NoteTakerTest, LoadingTheLoadedFileAgainDoesNothing) {
    const fs::path file = scripted(lenaScript);
    NoteTaker writer;
    writer.load(file);
    // Were the file read again, this would fail to load. It is replaced, not
    // rewritten in place: the loaded model maps the old file's pages.
    writeBytes(folder_ / "garbage", "not a model any more");
    fs::rename(folder_ / "garbage", file);
    EXPECT_NO_THROW(writer.load(file));
    EXPECT_EQ(writer.loaded(), file);
    EXPECT_EQ(writer.notes("[0:01] Me: Hello.", {}, {}), lenaNotes());
}

TEST_F(NoteTakerTest, LoadingAnotherFileReplacesTheModel) {
    NoteTaker writer;
    writer.load(scripted(lenaScript));
    TinyModel spec;
    spec.script = {"{\"title\":\"Other\",\"summary\":[],\"decisions\":[],\"actions\":[],\"names\":[]}"};
    const fs::path other = model("other.gguf", spec);
    writer.load(other);
    EXPECT_EQ(writer.loaded(), other);
    EXPECT_EQ(writer.notes("[0:01] Me: Hello.", {}, {}).title, "Other");
}

// A process narrowed to fewer cores than the library's default thread count
// (taskset, a container, a busy machine's scheduler settings) must not start
// threads that only wait for each other.
TEST_F(NoteTakerTest, ComputeThreadsStayWithinTheCoresTheLoadingThreadMayUse) {
    const fs::path file = scripted(lenaScript);
    NoteTaker writer;
    EXPECT_EQ(writer.computeThreads(), 0);

    const int usable = platform::sysinfo::HostProbe::usableProcessorCount();
    writer.load(file);
    EXPECT_EQ(writer.computeThreads(), std::min<int>(llama_context_default_params().n_threads, usable));

    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    NoteTaker pinned;
    std::thread loader([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        pinned.load(file);
    });
    loader.join();
    EXPECT_EQ(pinned.computeThreads(), 1);
    EXPECT_EQ(pinned.notes("[0:01] Me: Hello.", {}, {}), lenaNotes());
}

TEST_F(NoteTakerTest, TokensAreReadWithoutABeginningTokenAndWithSpecialTokens) {
    TinyModel spec;
    const fs::path file = model("vocab.gguf", spec);
    llama_model_params params = llama_model_default_params();
    params.vocab_only = true;
    llama_model* handle = llama_model_load_from_file(file.c_str(), params);
    ASSERT_NE(handle, nullptr);
    const llama_vocab* vocab = llama_model_get_vocab(handle);
    const llama_token lineFeed = 5 + '\n';
    const llama_token space = 261;
    EXPECT_EQ(NoteTaker::tokenize("<|im_start|>a b\n", vocab, true),
              (std::vector<llama_token>{3, 5 + 'a', space, 5 + 'b', lineFeed}));
    // Without special tokens the marker is plain text, one byte token each.
    EXPECT_EQ(NoteTaker::tokenize("<|im_start|>", vocab, false).size(), 12u);
    EXPECT_TRUE(NoteTaker::tokenize("", vocab, true).empty());
    llama_model_free(handle);
}

TEST(NoteTakerFormat, UserMessageHasTheInviteesAndDictionaryLinesOnlyWhenGiven) {
    struct Case {
        std::vector<std::string> invitees;
        std::vector<std::string> dictionary;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, {}, "Transcript:\n[0:01] Me: Hi."},
        {{"Lena Hart", "Omar"}, {}, "Invited (from the calendar): Lena Hart, Omar\nTranscript:\n[0:01] Me: Hi."},
        {{}, {"Tamo", "Velora"}, "Dictionary: Tamo, Velora\nTranscript:\n[0:01] Me: Hi."},
        {{"Lena"}, {"Tamo"}, "Invited (from the calendar): Lena\nDictionary: Tamo\nTranscript:\n[0:01] Me: Hi."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoteTaker::userMessage("[0:01] Me: Hi.", c.invitees, c.dictionary), c.message);
    }
}

TEST(NoteTakerFormat, OutputBudgetStopsEightTokensShortOfTheContextAndAt4096) {
    struct Case {
        std::int64_t context;
        std::int64_t prompt;
        std::int64_t budget;
    };
    const std::vector<Case> cases = {
        {32768, 100, 4096},  {32768, 28664, 4096}, {32768, 28665, 4095}, {32768, 32759, 1},
        {32768, 32760, 0},   {32768, 32768, 0},    {32768, 40000, 0},    {16, 1, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NoteTaker::outputBudget(c.context, c.prompt), c.budget) << c.context << " " << c.prompt;
    }
}

TEST(NoteTakerFormat, ParseAcceptsOnlyACompleteNotesObject) {
    const std::string complete =
        R"({"title":"Q4 road}map", "summary":["Ship it"],"decisions":[],"actions":[{"owner":"Speaker 1","task":"Send timeline"}],"names":[{"speaker":"Speaker 2","name":null,"evidence":"Thanks Lena"}]})";
    EXPECT_EQ(NoteTaker::parse(complete), lenaNotes());

    Meeting::Notes named;
    named.title = "T";
    named.names = std::vector<Meeting::NameGuess>{{.speaker = "Speaker 1", .name = "Lena", .evidence = "I'm Lena"}};
    EXPECT_EQ(NoteTaker::parse(R"({"title":"T","summary":[],"decisions":[],"actions":[],"names":[{"speaker":"Speaker 1","name":"Lena","evidence":"I'm Lena"}],"extra":1})"),
              named);
    // Members beyond the notes' own, at any depth, are the model's and are not kept.
    EXPECT_EQ(NoteTaker::parse(R"({"title":"T","summary":[],"decisions":[],"actions":[],"names":[{"speaker":"Speaker 1","name":"Lena","evidence":"I'm Lena","sure":true}]})"),
              named);

    const std::vector<std::string> refused = {
        "",
        R"({"title":"Q4 road})",
        R"({"title":"T","summary":[],"decisions":[],"actions":[]})",
        R"({"title":"T","summary":[],"decisions":[],"actions":[],"names":null})",
        R"({"title":"T","summary":[],"decisions":[],"actions":[{"owner":"Me"}],"names":[]})",
        R"({"title":"T","summary":[],"decisions":[],"actions":[],"names":[{"speaker":"Speaker 1","name":null}]})",
        R"({"title":7,"summary":[],"decisions":[],"actions":[],"names":[]})",
        R"({"title":"T","summary":"one","decisions":[],"actions":[],"names":[]})",
        R"({"title":"T","summary":[],"decisions":[],"actions":[],"names":[]} and more)",
        "{\"title\":\"\xFF\",\"summary\":[],\"decisions\":[],\"actions\":[],\"names\":[]}",
        R"(["title"])",
    };
    for (const auto& text : refused) {
        EXPECT_EQ(NoteTaker::parse(text), std::nullopt) << text;
    }
}

TEST(NoteTakerFormat, SystemPromptIsTheExactText) {
    const std::string_view prompt = NoteTaker::systemPrompt;
    EXPECT_EQ(prompt.size(), 1029u);
    EXPECT_EQ(velora::HashState::hex(velora::HashState::Algorithm::sha256, prompt),
              "306204c9a72f54af4b18623924cbb25d2e09c332a11d412f6ac3577e04fd199a");
    EXPECT_EQ(velora::HashState::hex(velora::HashState::Algorithm::sha256, tamo::NotesFormat::grammar),
              "9e21c25a89fad64708ef9c3da3630bf3a32397d087b1ed8b6bb130e9cc28f73a");
}

TEST(NoteTakerFormat, TranscriptKeepsTheStartWithinTheBudget) {
    std::vector<Meeting::Turn> turns;
    for (int i = 0; i < 5000; ++i) {
        turns.push_back({.speaker = "Speaker 1", .start = double(i), .end = double(i + 1), .text = "a sentence of some words"});
    }
    const auto asIs = [](const std::string& label) { return label; };
    const std::string text = NoteTaker::transcript(turns, asIs, 10000);
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 10000u);  // ASCII: one character per byte
    EXPECT_TRUE(text.starts_with("[0:00] Speaker 1: a sentence of some words\n"));

    const std::vector<Meeting::Turn> clocks = {{.speaker = "Me", .start = 3599.9, .end = 3600, .text = "e\u0301"},
                                               {.speaker = "Speaker 2", .start = 3600, .end = 3601, .text = "b"}};
    const auto named = [](const std::string& label) { return label == "Speaker 2" ? std::string("Lena") : label; };
    EXPECT_EQ(NoteTaker::transcript(clocks, named, 1000), "[59:59] Me: e\u0301\n[1:00:00] Lena: b");
    // "e" with a combining accent is one character: 13 + 1 + 17 = 31.
    EXPECT_EQ(NoteTaker::transcript(clocks, named, 31), "[59:59] Me: e\u0301\n[1:00:00] Lena: b");
    EXPECT_EQ(NoteTaker::transcript(clocks, named, 30), "[59:59] Me: e\u0301");
}

}  // namespace
