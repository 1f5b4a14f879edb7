/*
 * Checks two decisions that ModelHub::download depends on, without running a download. The first
 * tests call the rule from repoIncludeRule directly with paths and a folder flag, so they need no
 * hub. The later ones seed a local folder and ask filesForLegacyAdoption which hub entries belong
 * to it, with the listing fetched from the test hub when the folder has an older layout.
 */
#include "velora/shared/download/ModelHub.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

namespace fs = std::filesystem;

// One question to a rule: the path from the repository root without a trailing slash, whether it
// is a folder, and the expected answer. For a folder, true means the listing enters it.
struct EntryCase {
    std::string path;
    bool isFolder;
    bool included;
};

// Uses a non-fatal check and prints the path, so one run shows every wrong entry of a table.
void expectRule(const HFTreeLister::IncludeRule& rule, const std::vector<EntryCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(rule(c.path, c.isFolder), c.included) << (c.isFolder ? "folder " : "file ") << c.path;
    }
}

TEST(ModelHubIncludeRuleTest, RootListingTakesRequiredModelsAndSmallTextFiles) {
    // Patterns end in a slash so that names match whole: "Encoder.mlmodelc" and everything below
    // it pass, while "Encoder.mlmodelcx" does not, although it starts with the same letters. The
    // same form serves a single file such as vocab.json.
    expectRule(ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/", "vocab.json/"}),
               {
                   {"Encoder.mlmodelc", true, true},
                   {"Encoder.mlmodelc/weights", true, true},
                   {"Encoder.mlmodelc/weights/weight.bin", false, true},
                   {"Encoder.mlmodelc/coremldata.bin", false, true},
                   {"vocab.json", false, true},
                   {"config.json", false, true},
                   {"README.txt", false, true},
                   {"weights.bin", false, false},
                   {"extra", true, false},
                   {"EncoderInt4.mlmodelc", true, false},
                   {"Encoder.mlmodelcx", true, false},
               });
}

TEST(ModelHubIncludeRuleTest, NoPatternsTakeEverything) {
    // An empty pattern list means no filter, not an empty selection.
    expectRule(ModelHub::repoIncludeRule(std::nullopt, {}),
               {{"extra", true, true}, {"weights.bin", false, true}, {"a/b/c.mlmodelc", true, true}});
}

TEST(ModelHubIncludeRuleTest, SubPathListingStaysInsideItsFolder) {
    // Patterns carry the sub-path here. The folder "fast" itself must pass or nothing below it
    // would be listed. A bundle that is not required is refused with all its content, even a
    // config.json, whereas an ordinary folder such as fast/extra is taken whole.
    expectRule(ModelHub::repoIncludeRule(std::string("fast"), {"fast/Encoder.mlmodelc/", "fast/vocab.txt/"}),
               {
                   {"fast", true, true},
                   {"fast/Encoder.mlmodelc", true, true},
                   {"fast/Encoder.mlmodelc/weights/weight.bin", false, true},
                   {"fast/Other.mlmodelc", true, false},
                   {"fast/Other.mlmodelc/config.json", false, false},
                   {"fast/extra", true, true},
                   {"fast/extra/weights.bin", false, true},
                   {"fast/config.json", false, true},
                   {"fast/tokenizer.model", false, true},
                   {"fast/notes.txt", false, false},
                   // A required single file is found only through the suffix list (or the root listing).
                   {"fast/vocab.txt", false, false},
                   {"slow/config.json", false, false},
                   {"slow", true, false},
               });
}

// ---------------------------------------------------------------------------
// Files an older cache layout holds

class LegacyCollectionTest : public testing::ModelHubTestBase {
protected:
    const Repo repo = Repo::parakeetEou160;  // sub-path "160ms"
    fs::path folder() const { return repoFolder(repo); }

    // Passes a live fetch function, so any extra listing the call makes shows up in
    // hub.requests().
    std::vector<RemoteFile> collect(const std::vector<RemoteFile>& files, const std::string& revision,
                                    bool includeRepoRootFiles) {
        return ModelHub::filesForLegacyAdoption(files, folder(), repo, revision, repo.subPath(),
                                                includeRepoRootFiles, HFTreeLister::fetch(HFClient::session()));
    }

    // Reduces entries to their paths, so the expected lists need no sizes or hashes.
    static std::vector<std::string> paths(const std::vector<RemoteFile>& files) {
        std::vector<std::string> result;
        for (const auto& file : files) result.push_back(file.path);
        return result;
    }
};

TEST_F(LegacyCollectionTest, CurrentLayoutIsLeftAsListed) {
    testing::writeFile(folder() / "decoder.mlmodelc" / "coremldata.bin", "x");
    const std::vector<RemoteFile> files = {{"160ms/decoder.mlmodelc/coremldata.bin", 1, std::nullopt}};

    // For "main" no marker is expected, so a folder without one counts as current and the list
    // comes back unchanged.
    EXPECT_EQ(collect(files, "main", true), files);
    // A marker equal to the requested revision has the same effect; its trailing newline does not
    // count as part of the value.
    testing::writeFile(folder() / ".velora-revision", "abc\n");
    EXPECT_EQ(collect(files, "abc", true), files);
    // Neither call had to list the hub again.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(LegacyCollectionTest, OldCacheGetsTheHubEntriesOfWhatItHolds) {
    hub.addFile(repo.remotePath(), "160ms/decoder.mlmodelc/coremldata.bin", "d");
    hub.addFile(repo.remotePath(), "160ms/old.mlmodelc/coremldata.bin", "o");
    hub.addFile(repo.remotePath(), "160ms/nested/tokenizer.json", "t");
    // On the hub but not on disk, so it must stay out of the result.
    hub.addFile(repo.remotePath(), "160ms/unrelated.bin", "u");
    hub.addFile(repo.remotePath(), "vocab.json", "v");
    testing::writeFile(folder() / "decoder.mlmodelc" / "coremldata.bin", "d");
    testing::writeFile(folder() / "old.mlmodelc" / "coremldata.bin", "o");
    testing::writeFile(folder() / "nested" / "tokenizer.json", "t");
    testing::writeFile(folder() / "vocab.json", "v");
    // A leftover of a broken transfer has no counterpart on the hub and adds no entry of its own.
    testing::writeFile(folder() / "vocab.json.partial", "half");
    const std::vector<RemoteFile> files = {{"160ms/decoder.mlmodelc/coremldata.bin", 1, std::nullopt}};

    // The folder has no marker for "abc", so it is treated as an old cache. Only the decoder was
    // passed in; the other three join because they are on disk and the hub has them. vocab.json is
    // matched at the repository root, since 160ms holds none.
    EXPECT_EQ(paths(collect(files, "abc", true)),
              (std::vector<std::string>{"160ms/decoder.mlmodelc/coremldata.bin", "160ms/nested/tokenizer.json",
                                        "160ms/old.mlmodelc/coremldata.bin", "vocab.json"}));
    // A sub-folder download leaves the repository root alone.
    EXPECT_EQ(paths(collect(files, "abc", false)),
              (std::vector<std::string>{"160ms/decoder.mlmodelc/coremldata.bin", "160ms/nested/tokenizer.json",
                                        "160ms/old.mlmodelc/coremldata.bin"}));
}

TEST_F(LegacyCollectionTest, FolderThatIsItselfABundleTakesEverything) {
    const Repo vad = Repo::vad;
    hub.addFile(vad.remotePath(), "a.txt", "a");
    hub.addFile(vad.remotePath(), "deep/b.bin", "b");
    // The local folder's own name ends in .mlmodelc, so its content cannot be matched bundle by
    // bundle. Both hub files are returned although neither is on disk, and the local
    // coremldata.bin, unknown to the hub, adds nothing.
    auto bundleFolder = temp.path() / "Cached.mlmodelc";
    testing::writeFile(bundleFolder / "coremldata.bin", "x");

    auto result = ModelHub::filesForLegacyAdoption({}, bundleFolder, vad, "abc", std::nullopt, true,
                                                   HFTreeLister::fetch(HFClient::session()));
    EXPECT_EQ(paths(result), (std::vector<std::string>{"a.txt", "deep/b.bin"}));
}

}  // namespace
}  // namespace velora
