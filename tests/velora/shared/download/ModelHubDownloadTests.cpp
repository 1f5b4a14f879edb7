/*
 * Runs both forms of ModelHub::download, the whole repository and one sub-folder, against a local
 * test hub. Tests first publish files on the hub, sometimes seed the local folder with old or
 * partial content, then download and compare four traces: files on disk, requests the hub
 * received, log lines and progress reports. The fixture base owns the hub, the log sink and the
 * models root, so a test that downloads twice has to clear the recorded traces in between. The
 * first suite covers which files are chosen, resuming and revision markers; the second covers
 * windowed fetching, skipping and progress up to 1.0.
 */
#include "velora/shared/download/ModelHub.h"

#include "DownloadTestSupport.h"
#include "ModelHubTestSupport.h"
#include "velora/shared/download/DownloadError.h"
#include "velora/shared/download/HFTreeLister.h"
#include "velora/shared/download/ModelCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velora {
namespace {

namespace fs = std::filesystem;
using testing::errorText;
using testing::ProgressLog;
using testing::readFile;
using testsupport::HubFault;

// Both the publishing helper and the on-disk checks walk this list. Preprocessor stands before
// Decoder here although it sorts after it, which lets a later test tell the smallest missing name
// from the first one listed.
const std::vector<std::string> parakeetBundles = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                                  "JointDecisionv3.mlmodelc"};

class ModelHubDownloadTest : public testing::ModelHubTestBase {
protected:
    // The parakeet v3 repository with its four bundles and the files around them.
    void publishParakeet() {
        for (const auto& name : parakeetBundles) publishBundle(Repo::parakeetV3, name);
        publishFile(Repo::parakeetV3, "parakeet_vocab.json", "{\"0\": \"a\"}");
        publishFile(Repo::parakeetV3, "config.json", "{}");
        publishFile(Repo::parakeetV3, "README.txt", "readme");
        // From here on come decoys, each refused for a different reason: a root file without a
        // small-text suffix, a bundle that only shares the start "Encoder" with a required one,
        // and a .json whose suffix would pass if its folder were entered.
        publishFile(Repo::parakeetV3, "weights.bin", "not wanted");
        publishFile(Repo::parakeetV3, "EncoderInt4.mlmodelc/coremldata.bin", "other precision");
        publishFile(Repo::parakeetV3, "extra/notes.json", "{}");
    }
};

// An ordinary run begins with a listing report at 0, so an empty progress log shows that the
// refusal comes even before that first report.
TEST_F(ModelHubDownloadTest, OfflineRefusesBeforeAnythingHappens) {
    HFClient::setOfflineMode(true);
    ProgressLog progress;
    auto text = errorText([&] {
        ModelHub::download(Repo::parakeetV3, modelsRoot, std::nullopt, {}, DownloadConfig::defaultConfig(),
                           progress.handler());
    });
    EXPECT_EQ(text, "Velora offline mode: download(parakeet-tdt-0.6b-v3) blocked");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(progress.reports().empty());
    EXPECT_TRUE(sink->messages().empty());
}

TEST_F(ModelHubDownloadTest, EmptyCacheFillsWithTheRequiredFilesOnly) {
    publishParakeet();
    ProgressLog progress;

    ModelHub::download(Repo::parakeetV3, modelsRoot, std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progress.handler());

    auto folder = repoFolder(Repo::parakeetV3);
    for (const auto& name : parakeetBundles) {
        // The bundle content is generated by the fixture, so the hub's own copy on disk serves as
        // the expected value.
        EXPECT_EQ(readFile(folder / name / "weights" / "weight.bin"),
                  readFile(hubFolder(Repo::parakeetV3) / name / "weights" / "weight.bin"))
            << name;
        EXPECT_TRUE(fs::exists(folder / name / "coremldata.bin")) << name;
    }
    EXPECT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
    EXPECT_TRUE(fs::exists(folder / "config.json")) << "small configuration files come along";
    EXPECT_TRUE(fs::exists(folder / "README.txt"));
    EXPECT_FALSE(fs::exists(folder / "weights.bin"));
    EXPECT_FALSE(fs::exists(folder / "EncoderInt4.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "extra"));
    EXPECT_FALSE(fs::exists(folder / ".velora-revision")) << "no marker for main";
    // Absence on disk would not show that the folder was skipped early. The request paths do: a
    // listing of extra would appear as /tree/main/extra.
    for (const auto& request : hub.requests()) {
        EXPECT_EQ(request.path.find("/tree/main/extra"), std::string::npos) << "entered " << request.path;
    }

    // Taking the count from the hub's requests ties the logged totals to real traffic. It equals
    // the file total only while the cache starts empty and each file needs one request; a transfer
    // that breaks off and resumes is requested again and would raise it.
    const int fetched = static_cast<int>(fileRequests().size());
    EXPECT_GE(lineIndex("Downloading parakeet-tdt-0.6b-v3 from HuggingFace..."), 0);
    EXPECT_GE(lineIndex("Found " + std::to_string(fetched) + " files to download"), 0);
    EXPECT_GE(lineIndex("Downloaded " + std::to_string(fetched) + "/" + std::to_string(fetched) + " files"), 0);
    EXPECT_GE(lineIndex("Downloaded all required models for parakeet-tdt-0.6b-v3"), 0);

    auto reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), DownloadProgress(0, DownloadPhase::listing()));
    // Fetching fills only the first half of the range in the whole-repository form, so n of n
    // files reports 0.5. The sub-folder form runs to 1.0 instead.
    EXPECT_EQ(reports.back(), DownloadProgress(0.5, DownloadPhase::downloading(fetched, fetched)));
    for (const auto& report : reports) EXPECT_LE(report.fractionCompleted, 0.5);
}

TEST_F(ModelHubDownloadTest, CompleteCacheCostsOnlyTheListing) {
    publishParakeet();
    ModelHub::download(Repo::parakeetV3, modelsRoot);
    // Requests and log lines of the filling run are dropped here, otherwise the checks below would
    // count them against the second run.
    hub.clearRequests();
    sink->clear();
    ProgressLog progress;

    ModelHub::download(Repo::parakeetV3, modelsRoot, std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progress.handler());

    EXPECT_TRUE(fileRequests().empty());
    // With nothing to fetch, no downloading phase is reported at all, so the single listing report
    // is the whole sequence.
    EXPECT_EQ(progress.reports(), std::vector<DownloadProgress>{DownloadProgress(0, DownloadPhase::listing())});
    EXPECT_GE(lineIndex("files to download"), 0);
    EXPECT_GE(lineIndex("Downloaded all required models for parakeet-tdt-0.6b-v3"), 0);
    // Matches any per-file line whose count starts with 1, such as "Downloaded 10/25 files".
    EXPECT_EQ(countLines("Downloaded 1"), 0);
}

TEST_F(ModelHubDownloadTest, LogsEveryTenthFetchedFileAndTheLast) {
    // The VAD repository's one bundle, with 25 files inside it.
    const std::string bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    for (int i = 0; i < 25; ++i) {
        char name[32];
        // Zero padding makes name order equal number order. In a listing sorted by name the tenth
        // entry is f09.bin, whose hub text is "content 9", the same text that is written locally
        // below.
        std::snprintf(name, sizeof name, "f%02d.bin", i);
        publishFile(Repo::vad, bundle + "/" + name, "content " + std::to_string(i));
    }
    // The tenth file in listing order is already on disk.
    auto listing = HFTreeLister::listTree(Repo(Repo::vad).remotePath(), "main", "",
                                          [](std::string_view, bool) { return true; },
                                          HFTreeLister::fetch(HFClient::session()));
    // Must stop the test on a short listing, because listing[9] is read next.
    ASSERT_EQ(listing.size(), 25u);
    testing::writeFile(repoFolder(Repo::vad) / listing[9].path, "content 9");

    ModelHub::download(Repo::vad, modelsRoot);

    // 25 published files minus the one already on disk.
    EXPECT_EQ(fileRequests().size(), 24u);
    // The line belongs to a fetch, so a present file at position 10 stays silent. It still takes
    // up its position: the next line says 20, not 19, and the total remains 25.
    EXPECT_EQ(countLines("Downloaded 10/25 files"), 0) << "the tenth file was not fetched";
    EXPECT_EQ(countLines("Downloaded 20/25 files"), 1);
    EXPECT_EQ(countLines("Downloaded 25/25 files"), 1);
    // Two lines in all, 20 and 25, which also rules out lines at other positions such as 5 or 15.
    EXPECT_EQ(countLines("/25 files"), 2);
}

TEST_F(ModelHubDownloadTest, ZeroByteFileIsCreatedWithoutARequest) {
    publishBundle(Repo::vad, "silero-vad-unified-256ms-v6.2.1.mlmodelc");
    // Published with empty content, so the listing gives size 0 and there is nothing to transfer;
    // the file still has to appear locally, along with its analytics folder.
    publishFile(Repo::vad, "silero-vad-unified-256ms-v6.2.1.mlmodelc/analytics/empty.json", "");

    ModelHub::download(Repo::vad, modelsRoot);

    auto empty = repoFolder(Repo::vad) / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "analytics" / "empty.json";
    // An assertion and not an expectation, since fs::file_size throws when the file does not
    // exist.
    ASSERT_TRUE(fs::is_regular_file(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    for (const auto& request : fileRequests()) EXPECT_EQ(request.path.find("empty.json"), std::string::npos);
}

TEST_F(ModelHubDownloadTest, MissingModelOnTheHubNamesTheSmallestMissingName) {
    publishParakeet();
    // Two bundles vanish, and the error must name Decoder because it sorts before Preprocessor,
    // whatever order the repository requires them in.
    fs::remove_all(hubFolder(Repo::parakeetV3) / "Preprocessor.mlmodelc");
    fs::remove_all(hubFolder(Repo::parakeetV3) / "Decoder.mlmodelc");

    auto text = errorText([&] { ModelHub::download(Repo::parakeetV3, modelsRoot); });

    EXPECT_EQ(text, "Model file not found: Decoder.mlmodelc");
    // The check for required models runs after the fetching, so a failed download leaves usable
    // files behind for the next attempt.
    EXPECT_TRUE(fs::exists(repoFolder(Repo::parakeetV3) / "Encoder.mlmodelc" / "coremldata.bin"))
        << "files fetched before the check stay";
    EXPECT_EQ(lineIndex("Downloaded all required models"), -1);
}

TEST_F(ModelHubDownloadTest, FileThatFailsTwiceMidTransferStillEndsComplete) {
    publishBundle(Repo::vad, "silero-vad-unified-256ms-v6.2.1.mlmodelc");
    auto listing = HFTreeLister::listTree(Repo(Repo::vad).remotePath(), "main", "",
                                          [](std::string_view, bool) { return true; },
                                          HFTreeLister::fetch(HFClient::session()));
    // The search below starts at begin() + 1, which is valid only if the listing is not empty.
    ASSERT_GE(listing.size(), 2u);
    // A file after the first that is large enough to break off in thirds.
    const auto found = std::find_if(listing.begin() + 1, listing.end(), [](const auto& file) { return file.size > 40; });
    ASSERT_NE(found, listing.end());
    const auto& second = *found;
    // The scripted faults are used up in order by the first two requests for this file, and the
    // third is served normally. That is why three requests are expected below.
    hub.script(Repo(Repo::vad).remotePath(), second.path,
               {HubFault::dropAfter(second.size / 3), HubFault::dropAfter(second.size / 3)});

    ModelHub::download(Repo::vad, modelsRoot);

    auto local = repoFolder(Repo::vad) / second.path;
    EXPECT_EQ(readFile(local), readFile(hub.root() / Repo(Repo::vad).remotePath() / second.path));
    // The unfinished transfer lives beside the target under the .partial suffix and must be gone
    // once the file is complete.
    EXPECT_FALSE(fs::exists(local.string() + ".partial"));
    EXPECT_EQ(hub.requests(second.path).size(), 3u);
    EXPECT_TRUE(ModelCache::incompleteFiles(repoFolder(Repo::vad), {"silero-vad-unified-256ms-v6.2.1.mlmodelc"})
                    .empty());
}

TEST_F(ModelHubDownloadTest, SubPathRepositoryStoresFilesWithoutThePrefixAndFindsRootFiles) {
    const Repo repo = Repo::parakeetEou160;
    for (const auto& name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"}) {
        publishBundle(repo, name);
    }
    hub.addFile(repo.remotePath(), "vocab.json", "{\"root\": true}");  // at the repository root
    // A sibling folder holds a bundle of the same name. If it were picked up, its coremldata.bin
    // could land on top of the wanted one or create a 320ms folder.
    hub.addFile(repo.remotePath(), "320ms/decoder.mlmodelc/coremldata.bin", "another chunk size");
    publishFile(repo, "tokenizer.model", "spm");
    // A .txt file passes in a root listing, as README.txt does for parakeet, but not directly
    // under a sub-path.
    publishFile(repo, "notes.txt", "not wanted under a sub-path");

    ModelHub::download(repo, modelsRoot);

    auto folder = repoFolder(repo);
    // The local folder already ends in 160ms, so keeping the remote prefix would give 160ms/160ms;
    // the check two lines down rules that out.
    EXPECT_EQ(folder, modelsRoot / "parakeet-eou-streaming" / "160ms");
    EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(folder / "160ms"));
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"root\": true}");
    EXPECT_TRUE(fs::exists(folder / "tokenizer.model"));
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));
    EXPECT_FALSE(fs::exists(modelsRoot / "parakeet-eou-streaming" / "320ms"));
}

TEST_F(ModelHubDownloadTest, PinnedRevisionWipesAFolderMarkedWithAnotherOne) {
    const Repo repo = Repo::diarizer;
    publishBundle(repo, "pyannote_segmentation.mlmodelc");
    publishBundle(repo, "wespeaker_v2.mlmodelc");
    auto folder = repoFolder(repo);
    // The marker holds the revision followed by a newline. One that differs from repo.revision()
    // makes the whole folder foreign, so even files that would match are not kept.
    testing::writeFile(folder / ".velora-revision", "0000000000000000000000000000000000000000\n");
    testing::writeFile(folder / "stale.bin", "from the other revision");
    // Has a name the hub also offers but other content; surviving the wipe, it would pass for a
    // present file.
    testing::writeFile(folder / "wespeaker_v2.mlmodelc" / "coremldata.bin", "other revision");

    ModelHub::download(repo, modelsRoot);

    EXPECT_FALSE(fs::exists(folder / "stale.bin"));
    EXPECT_EQ(readFile(folder / ".velora-revision"), repo.revision() + "\n");
    EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc" / "coremldata.bin"),
              readFile(hubFolder(repo) / "wespeaker_v2.mlmodelc" / "coremldata.bin"));
    for (const auto& request : hub.requests()) {
        // Covers listings as well as file requests: one request against a moving branch could mix
        // files of two revisions in a folder that carries one marker.
        EXPECT_NE(request.path.find(repo.revision()), std::string::npos) << request.path;
    }
}

TEST_F(ModelHubDownloadTest, LegacyFolderKeepsMatchingFilesAndRefetchesTheRest) {
    const Repo repo = Repo::diarizer;
    publishBundle(repo, "pyannote_segmentation.mlmodelc");
    publishBundle(repo, "wespeaker_v2.mlmodelc");
    publishFile(repo, "config.json", "{\"v\": 2}");
    auto folder = repoFolder(repo);
    // An old cache without a marker: one bundle intact, one damaged, a stale file.
    fs::create_directories(folder);
    fs::copy(hubFolder(repo) / "pyannote_segmentation.mlmodelc", folder / "pyannote_segmentation.mlmodelc",
             fs::copy_options::recursive);
    fs::copy(hubFolder(repo) / "wespeaker_v2.mlmodelc", folder / "wespeaker_v2.mlmodelc", fs::copy_options::recursive);
    testing::writeFile(folder / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin", "damaged");
    // Both texts are 8 bytes long, so a comparison by size alone would keep the stale file. Its
    // replacement shows that content counts when a folder without a marker is taken over.
    testing::writeFile(folder / "config.json", "{\"v\": 1}");
    testing::writeFile(folder / "old_model.mlmodelc" / "coremldata.bin", "gone from the hub");

    ModelHub::download(repo, modelsRoot);

    std::set<std::string> fetched;
    // Cuts each path down to the part from "/resolve/" on, so that only revision and file name are
    // searched. substr would throw on a path without it, so this relies on fileRequests() giving
    // file requests only.
    for (const auto& request : fileRequests()) fetched.insert(request.path.substr(request.path.rfind("/resolve/")));
    for (const auto& path : fetched) {
        EXPECT_EQ(path.find("pyannote_segmentation"), std::string::npos) << "refetched a matching file: " << path;
    }
    EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin"),
              readFile(hubFolder(repo) / "wespeaker_v2.mlmodelc" / "weights" / "weight.bin"));
    EXPECT_EQ(readFile(folder / "config.json"), "{\"v\": 2}");
    // Files the hub no longer has are removed, because the marker written at the end vouches for
    // the whole folder.
    EXPECT_FALSE(fs::exists(folder / "old_model.mlmodelc"));
    EXPECT_EQ(readFile(folder / ".velora-revision"), repo.revision() + "\n");
}

// ---------------------------------------------------------------------------
// Sub-folder downloads

class ModelHubSubfolderTest : public testing::ModelHubTestBase {
protected:
    const Repo repo = Repo::sortformer;

    // Size and seed both follow from the index, so a test can recompute the expected bytes:
    // file03.bin has 103 bytes from seed 3. The folder is given without a trailing slash, since
    // the name format brings its own.
    void publishFiles(const std::string& folder, int count) {
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/file%02d.bin", i);
            hub.addFile(repo.remotePath(), folder + name, testing::randomBytes(100 + i, i));
        }
    }

    // Only the last argument changes between tests: how many files may be in flight together.
    DownloadConfig windowOf(int files) { return DownloadConfig(1800, 1048576, 120, files); }
};

TEST_F(ModelHubSubfolderTest, OfflineNamesTheSubFolder) {
    HFClient::setOfflineMode(true);
    auto text = errorText([&] { ModelHub::download(repo, std::string("v3/fp16"), modelsRoot, windowOf(4)); });
    // The message joins the repository name and the folder, where the whole-repository form names
    // the repository alone.
    EXPECT_EQ(text, "Velora offline mode: download(sortformer/v3/fp16) blocked");
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelHubSubfolderTest, FetchesEveryFileWithAWindowAndMonotoneProgress) {
    publishFiles("v3/fp16", 12);
    hub.addFile(repo.remotePath(), "v3/palettized/other.bin", "not in the folder");
    ProgressLog progress;

    ModelHub::download(repo, std::string("v3/fp16"), modelsRoot, windowOf(4), progress.handler());

    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "v3/fp16/file%02d.bin", i);
        // The remote path v3/fp16 is kept below the given root, so the caller chooses the root and
        // not the final folder.
        EXPECT_EQ(readFile(modelsRoot / name), testing::randomBytes(100 + i, i)) << name;
    }
    EXPECT_FALSE(fs::exists(modelsRoot / "v3" / "palettized"));
    EXPECT_EQ(countLines("Downloaded 5/12 v3/fp16 files"), 1);
    EXPECT_EQ(countLines("Downloaded 10/12 v3/fp16 files"), 1);
    EXPECT_EQ(countLines("Downloaded 12/12 v3/fp16 files"), 1);
    // This form logs every fifth file and the last one, so 12 files give exactly the lines for 5,
    // 10 and 12.
    EXPECT_EQ(countLines("/12 v3/fp16 files"), 3);
    EXPECT_GE(lineIndex("Found 12 files in v3/fp16"), 0);
    EXPECT_GE(lineIndex("Downloaded v3/fp16 from sortformer"), 0);

    auto reports = progress.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0], DownloadProgress(0, DownloadPhase::listing()));
    EXPECT_EQ(reports[1], DownloadProgress(0, DownloadPhase::downloading(0, 12)));
    // Starts at 2 because the first two reports are pinned above. Equal neighbours are allowed;
    // with four files in flight only a step backwards is wrong.
    for (std::size_t i = 2; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted) << "report " << i;
    }
    EXPECT_EQ(reports.back(), DownloadProgress(1.0, DownloadPhase::downloading(12, 12)));
}

TEST_F(ModelHubSubfolderTest, PresentFilesCountButAreNotFetched) {
    publishFiles("v3/fp16", 3);
    // The published file01.bin has 101 bytes and this text 12, yet it is kept: in this form
    // presence is enough and neither size nor content is compared.
    testing::writeFile(modelsRoot / "v3/fp16/file01.bin", "already here");
    ProgressLog progress;

    ModelHub::download(repo, std::string("v3/fp16"), modelsRoot, windowOf(1), progress.handler());

    EXPECT_EQ(readFile(modelsRoot / "v3/fp16/file01.bin"), "already here");
    EXPECT_EQ(fileRequests().size(), 2u);
    // The present file counts as done, so the total is 3 even though only two were requested.
    EXPECT_EQ(progress.reports().back(), DownloadProgress(1.0, DownloadPhase::downloading(3, 3)));
}

TEST_F(ModelHubSubfolderTest, SkippedFoldersAreNeitherListedNorFetched) {
    publishFiles("v3/fp16", 2);
    publishFiles("v3/fp16/cache", 2);
    ProgressLog progress;

    ModelHub::download(repo, std::string("v3/fp16"), modelsRoot, windowOf(4), progress.handler(),
                       [](std::string_view path) { return path == "v3/fp16/cache"; });

    EXPECT_FALSE(fs::exists(modelsRoot / "v3/fp16/cache"));
    // Searches every request, so a mere listing of the skipped folder would fail as well.
    for (const auto& request : hub.requests()) EXPECT_EQ(request.path.find("cache"), std::string::npos);
    EXPECT_EQ(progress.reports().back(), DownloadProgress(1.0, DownloadPhase::downloading(2, 2)));
}

TEST_F(ModelHubSubfolderTest, EmptyFolderReportsDoneAtOnce) {
    publishFiles("v3/fp16", 2);
    ProgressLog progress;

    ModelHub::download(repo, std::string("v3/fp16"), modelsRoot, windowOf(4), progress.handler(),
                       [](std::string_view) { return true; });

    // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the two elements would split the macro's argument. With 0 of 0 files the
    // fraction is reported as 1 outright.
    EXPECT_EQ(progress.reports(), (std::vector<DownloadProgress>{DownloadProgress(0, DownloadPhase::listing()),
                                                                  DownloadProgress(1, DownloadPhase::downloading(0, 0))}));
    EXPECT_GE(lineIndex("Found 0 files in v3/fp16"), 0);
    EXPECT_GE(lineIndex("Downloaded v3/fp16 from sortformer"), 0);
}

TEST_F(ModelHubSubfolderTest, OneFailingFileStopsTheDownloadWithItsError) {
    publishFiles("v3/fp16", 6);
    hub.script(repo.remotePath(), "v3/fp16/file02.bin", {HubFault::status(404)});

    auto text = errorText([&] { ModelHub::download(repo, std::string("v3/fp16"), modelsRoot, windowOf(2)); });

    // Only the part naming the file is compared. With two files in flight others may have landed
    // by then, so nothing is checked about them.
    EXPECT_NE(text.find("Failed to download v3/fp16/file02.bin"), std::string::npos) << text;
    EXPECT_EQ(lineIndex("Downloaded v3/fp16 from sortformer"), -1);
}

}  // namespace
}  // namespace velora
