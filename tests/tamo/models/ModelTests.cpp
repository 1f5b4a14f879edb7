/*
 * Checks the table of the speech model's files, the places where the model may lie, and the two
 * ways a folder is judged against a table: by file sizes, and by SHA-256 digests, which also find
 * changed content of the same size. The folder tests write files below a ModelHome, spoil
 * something and ask Model again. That home has to exist before Model is asked for a place, since
 * the environment it prepares decides the answer. Choosing an installed folder rests on sizes, so
 * sparse files of zeros pass for the complete model.
 */
#include "tamo/models/Model.h"

#include "platform/error/FileError.h"
#include "tamo/models/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace tamo {
namespace {

namespace fsys = std::filesystem;
using testing::fillWithTableSizes;
using testing::ModelHome;
using testing::writeBytes;
using testing::writeSparse;

TEST(ModelTable, HoldsEighteenDistinctFilesOfTheKnownTotalWithWellFormedDigests) {
    const auto& files = Model::files();
    ASSERT_EQ(files.size(), 18u);
    std::int64_t total = 0;
    std::set<std::string> paths;
    for (const auto& file : files) {
        total += file.size;
        paths.insert(file.path);
        EXPECT_EQ(file.sha256.size(), 64u) << file.path;
        // Only lower-case digits pass, the form Model::sha256 is held to below, so the two can be
        // compared as plain text.
        EXPECT_TRUE(std::all_of(file.sha256.begin(), file.sha256.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << file.path;
    }
    // The entry of 594211328 bytes pinned below makes up nearly all of this and leaves 37951636
    // bytes for the other seventeen. A single size changed in the table shows up here even if that
    // entry is not pinned.
    EXPECT_EQ(total, 632162964);
    // A set drops repeats, so a path listed twice would leave fewer than 18 here while the vector
    // still held 18.
    EXPECT_EQ(paths.size(), 18u);
    EXPECT_EQ(files.front().path, "Decoder.mlmodelc/analytics/coremldata.bin");
    EXPECT_EQ(files[7].size, 594211328);
    EXPECT_EQ(files.back().path, "parakeet_vocab.json");
}

TEST(ModelPlaces, FoldersLieUnderTheDataHomeAndTheHubComesFromTheEnvironment) {
    ModelHome home;
    EXPECT_EQ(Model::folder(), home.data() / "Tamo/Models/parakeet-ultra-coreml");
    EXPECT_EQ(Model::workFolder(Model::folder()), home.data() / "Tamo/Models/parakeet-ultra-coreml.downloading");
    const std::vector<fsys::path> pelo = {home.data() / "Pelo/Models/parakeet-ultra-coreml",
                                          home.data() / "app.pelo.Pelo/models/parakeet-ultra-coreml"};
    // The order counts as well as the paths, because Model::installed takes the first complete
    // sibling.
    EXPECT_EQ(Model::pelo(), pelo);

    const std::string path = "/Corvane/parakeet-ultra-coreml/resolve/95eaa59a39d4394f047a4dc5cce480388a60d1b6";
    EXPECT_EQ(Model::base(), "https://huggingface.co" + path);
    // The trailing slash must be dropped: the path begins with one, and the expected address has a
    // single slash after the port.
    home.environment.set("MODEL_REGISTRY_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(Model::base(), "http://127.0.0.1:9" + path);
    // MODEL_REGISTRY_URL is still set here, so the result shows that REGISTRY_URL wins when both
    // are present.
    home.environment.set("REGISTRY_URL", "http://localhost:8");
    EXPECT_EQ(Model::base(), "http://localhost:8" + path);
}

TEST(ModelDigest, GivesLowerCaseHexForEmptySmallAndMultiReadFiles) {
    ModelHome home;
    // More than one 4 MiB read, ending off a read boundary.
    const std::string large = testing::content("large", 4 * 1024 * 1024 * 2 + 17);
    // The last digest is computed over the whole text in one call, so it checks that 8388625 bytes
    // taken in pieces, two full reads and one of 17 bytes, give the same result.
    const struct {
        std::string bytes;
        std::string digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {large, testing::sha256Hex(large)},
    };
    for (const auto& c : cases) {
        const fsys::path file = home.root() / "file.bin";
        writeBytes(file, c.bytes);
        EXPECT_EQ(Model::sha256(file), c.digest) << c.bytes.size() << " bytes";
    }
}

TEST(ModelDigest, MissingOrUnreadableFileThrowsAFileError) {
    ModelHome home;
    EXPECT_THROW(Model::sha256(home.root() / "missing.bin"), platform::FileError);
    // A folder opens but cannot be read.
    EXPECT_THROW(Model::sha256(home.root()), platform::FileError);
}

TEST(ModelCompleteness, NeedsEveryFileWithExactlyItsSize) {
    ModelHome home;
    // Since c.bin is meant to have zero bytes, a size of zero cannot stand for "missing": the
    // cases that remove it or put a folder in its place must still come out incomplete.
    const std::vector<Model::File> table = {{"a/b.bin", "", 3}, {"c.bin", "", 0}, {"d.bin", "", 5}};
    const struct {
        const char* name;
        std::function<void(const fsys::path&)> spoil;
        bool complete;
    } cases[] = {
        {"all there", [](const fsys::path&) {}, true},
        {"one missing", [](const fsys::path& f) { fsys::remove(f / "c.bin"); }, false},
        {"one longer", [](const fsys::path& f) { writeBytes(f / "d.bin", "123456"); }, false},
        {"one shorter", [](const fsys::path& f) { writeBytes(f / "a/b.bin", "12"); }, false},
        {"a folder in a file's place", [](const fsys::path& f) {
             fsys::remove(f / "c.bin");
             fsys::create_directory(f / "c.bin");
         }, false},
    };
    for (const auto& c : cases) {
        // Each case gets a folder named after it, so nothing spoiled in one case reaches the next.
        const fsys::path folder = home.root() / c.name;
        writeBytes(folder / "a/b.bin", "abc");
        writeBytes(folder / "c.bin", "");
        writeBytes(folder / "d.bin", "12345");
        c.spoil(folder);
        EXPECT_EQ(Model::isComplete(folder, table), c.complete) << c.name;
    }
    // A folder that does not exist is an incomplete one, not an error.
    EXPECT_FALSE(Model::isComplete(home.root() / "no such folder", table));
}

// Right sizes, wrong content: the digests find the file.
TEST(ModelCompleteness, TheFirstFileWithAnotherDigestIsNamed) {
    ModelHome home;
    const fsys::path folder = home.root() / "set";
    writeBytes(folder / "a/b.bin", "abc");
    writeBytes(folder / "c.bin", "xyz");
    // The digests are taken while both files are whole, so the table describes exactly this
    // content until a file is changed.
    const std::vector<Model::File> table = {{"a/b.bin", Model::sha256(folder / "a/b.bin"), 3},
                                            {"c.bin", Model::sha256(folder / "c.bin"), 3}};
    EXPECT_EQ(Model::firstDamaged(folder, table), std::nullopt);
    writeBytes(folder / "c.bin", "xyZ");  // same size
    EXPECT_TRUE(Model::isComplete(folder, table));
    EXPECT_EQ(Model::firstDamaged(folder, table), std::optional<std::string>("c.bin"));
    // Now both files are wrong, and the one earlier in the table is named. A missing file counts
    // as damaged here, although Model::sha256 throws for one.
    fsys::remove(folder / "a/b.bin");
    EXPECT_EQ(Model::firstDamaged(folder, table), std::optional<std::string>("a/b.bin"));
}

TEST(ModelInstalled, PrefersTheOwnFolderThenTheSiblingsInOrderAndNeverCopies) {
    const struct {
        const char* name;
        bool own;
        bool ownSpoiled;
        bool firstSibling;
        bool secondSibling;
        std::optional<int> expected;  // 0: own folder, 1 and 2: the siblings
    } cases[] = {
        {"nothing", false, false, false, false, std::nullopt},
        {"own complete", true, false, true, true, 0},
        {"own has a file of another size, no sibling", true, true, false, false, std::nullopt},
        {"own has a file of another size, first sibling", true, true, true, true, 1},
        {"only the second sibling", false, false, false, true, 2},
    };
    for (const auto& c : cases) {
        ModelHome home;
        const std::vector<fsys::path> folders = {Model::folder(), Model::pelo()[0], Model::pelo()[1]};
        if (c.own) fillWithTableSizes(folders[0]);
        // One byte less than the full 594211328. This has to come after the fill, which would put
        // the right size back.
        if (c.ownSpoiled) writeSparse(folders[0] / "Encoder.mlmodelc/weights/weight.bin", 594211327);
        if (c.firstSibling) fillWithTableSizes(folders[1]);
        if (c.secondSibling) fillWithTableSizes(folders[2]);

        const auto installed = Model::installed();
        // Asks whether a folder is expected at all, not which one: 0 is a valid index and means
        // the own folder.
        if (c.expected) {
            EXPECT_EQ(installed, folders[*c.expected]) << c.name;
        } else {
            EXPECT_EQ(installed, std::nullopt) << c.name;
        }
        // A sibling's copy is used where it lies.
        EXPECT_EQ(fsys::exists(folders[0]), c.own) << c.name;
    }
}

TEST(ModelInstalled, NamedSpeechModelFolderIsTakenAsItIs) {
    ModelHome home;
    // The own folder stays complete throughout, so an answer other than this folder comes from the
    // variable.
    fillWithTableSizes(Model::folder());
    const fsys::path bundles = home.root() / "bundles";
    fsys::create_directories(bundles);

    home.environment.set("TAMO_SPEECH_MODEL", bundles.string());
    // The folder is empty and would fail the size check, yet it is returned: a named folder is not
    // compared with the table.
    EXPECT_EQ(Model::installed(), bundles);
    home.environment.set("TAMO_SPEECH_MODEL", (home.root() / "missing").string());
    // A named folder that is missing gives nothing, with no fall back to the complete own folder.
    EXPECT_EQ(Model::installed(), std::nullopt);
    home.environment.set("TAMO_SPEECH_MODEL", "");
    EXPECT_EQ(Model::installed(), Model::folder());
}

}  // namespace
}  // namespace tamo
