/*
 * Covers the notes models as values, where each one's file lies, when it counts as installed,
 * which one the settings choose, and how it is downloaded. A variable per model can name its file,
 * and that path then replaces the default for lookup and download alike. The download tests share
 * a fixture that points REGISTRY_URL at a local hub, so downloads that take their source from the
 * model reach it too. They hold the download to one rule: the target is either the old file or the
 * complete, checked new one, and no partial body stays beside it.
 */
#include "tamo/models/NotesModel.h"

#include "platform/error/URLError.h"
#include "tamo/models/ModelError.h"
#include "tamo/models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unordered_set>

namespace tamo {
namespace {

namespace fsys = std::filesystem;
using testing::ModelHome;
using testing::writeBytes;
using testsupport::HubFault;

TEST(NotesModelCases, RawValuesOrderAndNames) {
    EXPECT_EQ(NotesModel::allCases(), (std::array<NotesModel, 2>{NotesModel::fast, NotesModel::precise}));
    EXPECT_EQ(NotesModel::fromRawValue("fast"), NotesModel(NotesModel::fast));
    EXPECT_EQ(NotesModel::fromRawValue("precise"), NotesModel(NotesModel::precise));
    // Raw values are matched by exact case; another spelling gives no model rather than a default.
    EXPECT_EQ(NotesModel::fromRawValue("Precise"), std::nullopt);
    EXPECT_EQ(NotesModel(NotesModel::precise).id(), "precise");
    EXPECT_EQ(NotesModel(NotesModel::fast).fileVariable(), "TAMO_NOTES_MODEL_FAST");
    EXPECT_EQ(NotesModel(NotesModel::precise).fileVariable(), "TAMO_NOTES_MODEL_PRECISE");
    // The repeated value must collapse, which needs the hash and the equality of NotesModel to
    // agree: three entries, two members.
    const std::unordered_set<NotesModel> set = {NotesModel::fast, NotesModel::precise, NotesModel::fast};
    EXPECT_EQ(set.size(), 2u);
}

TEST(NotesModelFile, LiesUnderTheModelsFolderUnlessItsVariableNamesAPath) {
    ModelHome home;
    const NotesModel fast = NotesModel::fast;
    const NotesModel precise = NotesModel::precise;
    EXPECT_EQ(fast.file(), home.data() / "Tamo/Models/gemma-4-e4b-it-q4_k_m.gguf");
    EXPECT_EQ(precise.file(), home.data() / "Tamo/Models/qwen3.6-27b-q4_k_m.gguf");

    // The path comes back as given: it is not made absolute, and neither the space nor the
    // upper-case extension is changed.
    home.environment.set("TAMO_NOTES_MODEL_PRECISE", "relative/My Model.GGUF");
    EXPECT_EQ(precise.file(), fsys::path("relative/My Model.GGUF"));
    EXPECT_EQ(fast.file(), home.data() / "Tamo/Models/gemma-4-e4b-it-q4_k_m.gguf");

    EXPECT_EQ(fast.sourceURL(),
              "https://huggingface.co/lmstudio-community/gemma-4-E4B-it-GGUF/resolve/"
              "99210a71094c6aa8559f764e0cadedd7d89de94d/gemma-4-E4B-it-Q4_K_M.gguf");
    // The same object gives a new address after this, so the variable is read at the call and not
    // when the model is made. Only the scheme and host change; repository, revision and file name
    // stay.
    home.environment.set("REGISTRY_URL", "http://127.0.0.1:7");
    EXPECT_EQ(precise.sourceURL(),
              "http://127.0.0.1:7/lmstudio-community/Qwen3.6-27B-GGUF/resolve/"
              "58c6607d9c4cae8b071b3781c73be633fb3dee36/Qwen3.6-27B-Q4_K_M.gguf");
}

TEST(NotesModelInstalled, NeedsTheExactSizeUnlessTheVariableNamesTheFile) {
    const struct {
        const char* name;
        std::optional<std::int64_t> ownFile;  // size of the file at the default place
        std::optional<std::string> named;     // content of the file the variable names
        // Kept apart from `named` so that a case can set the variable to a path where no file was
        // written.
        bool variableSet;
        bool installed;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, false, false},
        {"exact size", 5335291936, std::nullopt, false, true},
        {"one byte short", 5335291935, std::nullopt, false, false},
        {"named file of any size", std::nullopt, "tiny", true, true},
        {"named empty file", std::nullopt, "", true, true},
        {"named file missing, default complete", 5335291936, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        ModelHome home;
        const NotesModel fast = NotesModel::fast;
        // The file is sparse, so more than 5 GB of apparent size needs almost no disk space.
        if (c.ownFile) testing::writeSparse(home.data() / "Tamo/Models/gemma-4-e4b-it-q4_k_m.gguf", *c.ownFile);
        if (c.variableSet) {
            const fsys::path named = home.root() / "tiny.gguf";
            if (c.named) writeBytes(named, *c.named);
            home.environment.set("TAMO_NOTES_MODEL_FAST", named.string());
        }
        EXPECT_EQ(fast.installed(), c.installed) << c.name;
        // Nothing is ever written for the precise model, so this fails if one model's file or
        // variable were taken for the other's.
        EXPECT_FALSE(NotesModel(NotesModel::precise).installed()) << c.name;
    }
}

TEST(NotesModelSaved, OnlyPreciseChoosesPrecise) {
    const struct {
        // No value means that no settings file is written, which differs from a file without the
        // notesModel key; both give fast.
        std::optional<std::string> settings;
        NotesModel expected;
    } cases[] = {
        {std::nullopt, NotesModel::fast},
        {"[General]\nnotesModel=precise\n", NotesModel::precise},
        {"[General]\nnotesModel=fast\n", NotesModel::fast},
        {"[General]\nnotesModel=PRECISE\n", NotesModel::fast},
        {"[General]\nnotesModel=turbo\n", NotesModel::fast},
        {"[General]\nmuted=true\n", NotesModel::fast},
    };
    for (const auto& c : cases) {
        ModelHome home;
        if (c.settings) writeBytes(home.root() / "config/Tamo/Tamo.conf", *c.settings);
        EXPECT_EQ(NotesModel::saved(), c.expected) << c.settings.value_or("no file");
    }
}

// Fixture for downloads from the local hub. A test first adds the file or scripts faults on the
// hub, may set duringTransfer, and then calls fetch, which downloads `body` to target().
class NotesModelDownload : public ::testing::Test {
protected:
    static constexpr const char* repo = "lmstudio-community/gemma-4-E4B-it-GGUF";
    static constexpr const char* hubPath = "gemma-4-E4B-it-Q4_K_M.gguf";

    void SetUp() override { home.environment.set("REGISTRY_URL", hub.baseURL()); }

    std::string url() const { return hub.resolveURL(repo, hubPath); }
    fsys::path target() const { return home.root() / "models/notes.gguf"; }

    // Downloads with the true digest and size of `body`, so a failure comes from what the hub
    // does. Returns the reported fractions in the order they arrived; an error from the download
    // passes through to the test.
    std::vector<double> fetch() {
        std::vector<double> fractions;
        std::mutex mutex;
        NotesModel::download(url(), testing::sha256Hex(body), static_cast<std::int64_t>(body.size()), target(),
                             [&](double fraction) {
                                 // Held for the hook as well, so neither `fractions` nor what the
                                 // hook collects is touched by two progress calls at once.
                                 std::lock_guard lock(mutex);
                                 fractions.push_back(fraction);
                                 // Calling an empty std::function would throw, and tests that do
                                 // not watch the transfer leave it empty.
                                 if (duringTransfer) duringTransfer();
                             });
        return fractions;
    }

    // Sorted because a directory iterator promises no order. Names starting with a dot are listed
    // too, so a leftover partial file shows up.
    std::vector<std::string> namesIn(const fsys::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fsys::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    ModelHome home;
    testsupport::LocalHub hub;
    std::function<void()> duringTransfer;
    const std::string body = testing::content("gguf", 256 * 1024);
};

TEST_F(NotesModelDownload, PutsTheCheckedFileInPlaceOverAnOldOne) {
    hub.addFile(repo, hubPath, body);
    writeBytes(target(), "an old model");
    // While the body streams in, the old model is still whole at its place.
    std::vector<std::string> seenAtTarget;
    duringTransfer = [&] { seenAtTarget.push_back(testing::readFile(target())); };
    const auto fractions = fetch();
    // Without at least one progress call the loop below would pass having checked nothing.
    ASSERT_FALSE(seenAtTarget.empty());
    for (const auto& seen : seenAtTarget) EXPECT_EQ(seen, "an old model");
    EXPECT_EQ(testing::readFile(target()), body);
    EXPECT_EQ(namesIn(target().parent_path()), std::vector<std::string>{"notes.gguf"});
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

TEST_F(NotesModelDownload, FollowsTheHubsRedirectToWhereTheFileLies) {
    hub.addFile(repo, hubPath, body);
    // The second hub is given the first one's root, so it can serve the file without an addFile of
    // its own.
    testsupport::LocalHub storage(hub.root());
    hub.script(repo, hubPath, {HubFault::redirect(storage)});
    fetch();
    EXPECT_EQ(testing::readFile(target()), body);
    // The body alone would not prove the redirect, as both hubs have the file; the request counted
    // at the second one does.
    EXPECT_EQ(storage.requests(hubPath).size(), 1u);
}

TEST_F(NotesModelDownload, FailuresLeaveNoPartialModelAndKeepAnOldOne) {
    const struct {
        const char* name;
        std::vector<HubFault> faults;
        std::int64_t code;  // 0: a transport error
    } cases[] = {
        {"not found", {HubFault::status(404)}, 404},
        {"server error", {HubFault::status(503)}, 503},
        {"dropped mid-body", {HubFault::dropAfter(100 * 1024)}, 0},
    };
    hub.addFile(repo, hubPath, body);
    for (const auto& c : cases) {
        // Written anew for each case, so every failure starts with an old model to keep.
        writeBytes(target(), "an old model");
        hub.script(repo, hubPath, c.faults);
        if (c.code == 0) {
            EXPECT_THROW(fetch(), platform::URLError) << c.name;
        } else {
            try {
                fetch();
                // ADD_FAILURE lets the loop go on to the checks below and the remaining cases,
                // where FAIL would leave the test at once.
                ADD_FAILURE() << c.name << ": no error";
            } catch (const ModelError& error) {
                EXPECT_EQ(error.code(), c.code) << c.name;
                EXPECT_EQ(error.description(), "HTTP " + std::to_string(c.code)) << c.name;
            }
        }
        EXPECT_EQ(testing::readFile(target()), "an old model") << c.name;
        EXPECT_EQ(namesIn(target().parent_path()), std::vector<std::string>{"notes.gguf"}) << c.name;
    }
}

TEST_F(NotesModelDownload, RealSourceWithAnotherDigestFailsWithCodeSixAndWritesNothing) {
    hub.addFile(repo, hubPath, body);
    const fsys::path named = home.root() / "named/fast.gguf";
    home.environment.set("TAMO_NOTES_MODEL_FAST", named.string());
    try {
        // Takes the address, digest, size and place from the model itself. The hub answers with
        // the small test body, which cannot match that digest. A null progress callback is
        // accepted.
        NotesModel(NotesModel::fast).download(nullptr);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.domain(), "Tamo");
        EXPECT_EQ(error.code(), 6);
        EXPECT_STREQ(error.what(), "The notes model does not match its checksum");
    }
    // The download went to the named path's folder and left nothing there.
    EXPECT_EQ(hub.requests(hubPath).size(), 1u);
    // Listing a missing folder would throw, so this also shows that the download created the
    // folder.
    EXPECT_TRUE(namesIn(named.parent_path()).empty());
}

TEST_F(NotesModelDownload, MissingSourceOnTheHubIsHttp404) {
    try {
        // Nothing was added to the hub in this test, so the request for the precise model finds no
        // file.
        NotesModel(NotesModel::precise).download(nullptr);
        FAIL() << "no error";
    } catch (const ModelError& error) {
        EXPECT_EQ(error.code(), 404);
        EXPECT_STREQ(error.what(), "HTTP 404");
    }
    EXPECT_FALSE(fsys::exists(NotesModel(NotesModel::precise).file()));
}

TEST_F(NotesModelDownload, BodyLeftByAKilledRunIsRemovedOnTheNextFetch) {
    hub.addFile(repo, hubPath, body);
    // It lies in the target's own folder, with an id this run did not hand out, so it has to be
    // recognised by its kind of name.
    const fsys::path leftover = target().parent_path() / ".partial-6F9619FF-8B86-D011-B42D-00C04FC964FF";
    writeBytes(leftover, "half a model");
    fetch();
    EXPECT_FALSE(fsys::exists(leftover));
    EXPECT_EQ(testing::readFile(target()), body);
}

}  // namespace
}  // namespace tamo
