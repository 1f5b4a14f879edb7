/*
 * Exercises ModelCache on real files in a temporary folder: a test lays out a cache, makes a call,
 * then checks the result, what is left on disk and what was logged. Two helpers build listing
 * entries by hashing text, so an entry matches a file when both come from the same text, and a
 * mismatch is made by using different text. The revision marker links several tests: it decides
 * whether preparation keeps or wipes a folder, and whether the folder still counts as a legacy
 * cache. Adoption ends by writing that marker, which stops the folder from being reported as
 * legacy again.
 */
#include "velora/shared/download/ModelCache.h"

#include "DownloadTestSupport.h"
#include "platform/error/FileError.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/HashState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using coreml::testing::TemporaryFolder;

using testing::readFile;
using testing::writeFile;

// A compiled model folder with the file that marks it complete.
void writeBundle(const fs::path& bundle, std::string_view weights = "weights") {
    writeFile(bundle / "coremldata.bin", "coreml");
    writeFile(bundle / "weights" / "weight.bin", weights);
}

// Git hashes a blob as the word "blob", the size in bytes and a NUL, followed by the content. The
// extra byte in the header's length is the terminator that std::string keeps after its text, so
// "hello\n" is preceded by the seven bytes of "blob 6" and NUL.
std::string gitBlobId(std::string_view content) {
    HashState state(HashState::Algorithm::sha1);
    auto header = "blob " + std::to_string(content.size());
    state.update(header.data(), header.size() + 1);
    state.update(content);
    return state.finalizeHex();
}

// A large-file id is the SHA-256 of the bare content, without the header that a git blob id
// includes.
RemoteFile lfsFile(std::string path, std::string_view content) {
    return {std::move(path), static_cast<std::int64_t>(content.size()),
            RemoteFile::ContentID::lfsSHA256(HashState::hex(HashState::Algorithm::sha256, content))};
}

RemoteFile gitFile(std::string path, std::string_view content) {
    return {std::move(path), static_cast<std::int64_t>(content.size()),
            RemoteFile::ContentID::gitBlobSHA1(gitBlobId(content))};
}

// Members are initialised in the order written: the folder path needs the temporary folder, and
// the log scope needs the sink. The repo folder is only a path here and does not exist until a
// test or the cache creates it.
class ModelCacheTest : public ::testing::Test {
protected:
    TemporaryFolder temp;
    fs::path folder = temp.path() / "repo";
    std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    ScopedLogSink scope{sink};

    // The marker lives inside the cached folder, so removing the folder removes the marker too.
    fs::path marker() const { return folder / ".velora-revision"; }
};

TEST_F(ModelCacheTest, DigestsMatchKnownValues) {
    EXPECT_EQ(HashState::hex(HashState::Algorithm::sha256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(gitBlobId("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");

    // A file longer than one read hashes like the same bytes in one piece.
    std::string content(3 * 1048576 + 17, '\0');
    // The pattern repeats after 251 bytes, which does not divide 1048576, so neighbouring blocks
    // of that size differ and a block hashed twice or out of order would change the digest. The 17
    // extra bytes leave a short piece at the end.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    writeFile(folder / "big.bin", content);
    HashState state(HashState::Algorithm::sha256);
    EXPECT_EQ(ModelCache::hashFile(folder / "big.bin", state), HashState::hex(HashState::Algorithm::sha256, content));

    HashState missing(HashState::Algorithm::sha256);
    EXPECT_THROW(ModelCache::hashFile(folder / "absent.bin", missing), platform::FileError);
}

// For main, a folder without a marker is kept, and one with a marker is wiped and left without
// one, even if the marker reads "Main". For another revision the folder is kept only if the marker
// names it once trailing blanks and line breaks are dropped. Otherwise the contents go and the
// revision plus a newline is written. A marker that is kept is not rewritten, so its blanks
// remain. Bytes that are not UTF-8 never count as a match, even when the revision has the same
// bytes.
TEST_F(ModelCacheTest, PrepareKeepsOrWipesByTheRevisionMarker) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;  // none: no marker file
        std::string revision;
        bool keepsFiles;
        // None means that no marker may exist afterwards.
        std::optional<std::string> markerAfter;
    };
    const std::string pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";
    const Case cases[] = {
        {"main without marker", std::nullopt, "main", true, std::nullopt},
        {"pinned without marker", std::nullopt, pinned, false, pinned + "\n"},
        {"marker with blanks and line breaks", pinned + "  \n\r\n", pinned, true, pinned + "  \n\r\n"},
        {"pinned back to main", pinned + "\n", "main", false, std::nullopt},
        {"marker Main is not main", std::string("Main"), "main", false, std::nullopt},
        {"marker names another commit", std::string("0123"), pinned, false, pinned + "\n"},
        {"marker not UTF-8", std::string("\xff\xfe"), "\xff\xfe", false, std::string("\xff\xfe\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case without the files and marker of the previous one.
        fs::remove_all(folder);
        writeFile(folder / "Encoder.mlmodelc" / "coremldata.bin", "x");
        if (c.marker) writeFile(marker(), *c.marker);

        ModelCache::prepareForDownload(folder, c.revision);

        // The folder itself must exist even after a wipe, ready for the download.
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(fs::exists(folder / "Encoder.mlmodelc" / "coremldata.bin"), c.keepsFiles);
        EXPECT_EQ(fs::exists(marker()), c.markerAfter.has_value());
        if (c.markerAfter) {
            EXPECT_EQ(readFile(marker()), *c.markerAfter);
        }
    }
}

// The first call creates the missing folder and writes the marker; the second finds that marker
// and must leave the file added in between.
TEST_F(ModelCacheTest, PreparedPinnedFolderIsKeptTheSecondTime) {
    ModelCache::prepareForDownload(folder, "abc123");
    writeFile(folder / "vocab.json", "{}");
    ModelCache::prepareForDownload(folder, "abc123");
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
}

// The blocking file sits two levels above the target, so the ancestors have to be checked, not
// just the target. The second call finds the folder in place and logs nothing.
TEST_F(ModelCacheTest, RobustCreationReplacesAFileBlockingTheWay) {
    writeFile(temp.path() / "a" / "b", "not a folder");
    auto target = temp.path() / "a" / "b" / "c" / "d";

    ModelCache::createDirectoryRobustly(target);

    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(sink->contains("Removing file blocking directory creation: " + (temp.path() / "a" / "b").string()));

    sink->clear();
    ModelCache::createDirectoryRobustly(target);
    EXPECT_TRUE(sink->messages().empty());
}

// A plain file such as vocab.json only has to exist. A name ending in .mlmodelc must be a folder
// with coremldata.bin and no .partial file at any depth tried here: Partial.mlmodelc has its data
// file but fails for the one in its weights folder.
TEST_F(ModelCacheTest, IncompleteFilesFindsMissingAndHalfWrittenModels) {
    writeBundle(folder / "Good.mlmodelc");
    writeFile(folder / "NoData.mlmodelc" / "model.mil", "program");
    writeBundle(folder / "Partial.mlmodelc");
    writeFile(folder / "Partial.mlmodelc" / "weights" / "weight.bin.partial", "half");
    writeFile(folder / "Plain.mlmodelc", "a file, not a folder");
    writeFile(folder / "vocab.json", "{}");
    std::set<std::string> required = {"Good.mlmodelc", "NoData.mlmodelc", "Partial.mlmodelc", "Plain.mlmodelc",
                                      "Absent.mlmodelc", "vocab.json",    "merges.txt"};

    auto incomplete = ModelCache::incompleteFiles(folder, required);
    // Collected into a set because the order of the returned names is not part of this check.
    std::set<std::string> found(incomplete.begin(), incomplete.end());
    EXPECT_EQ(found, (std::set<std::string>{"NoData.mlmodelc", "Partial.mlmodelc", "Plain.mlmodelc",
                                            "Absent.mlmodelc", "merges.txt"}));

    // Existence alone: a bundle without its data file is present.
    auto missing = ModelCache::missingModels(folder, required);
    EXPECT_EQ(std::set<std::string>(missing.begin(), missing.end()),
              (std::set<std::string>{"Absent.mlmodelc", "merges.txt"}));
}

// The checks run from the outside in: existence, then being a folder, then the data file.
// Plain.mlmodelc therefore fails as not a directory, not for lacking coremldata.bin. The error's
// path is the bundle in the first two cases and the absent data file in the third.
TEST_F(ModelCacheTest, LayoutCheckSaysWhatIsWrong) {
    writeBundle(folder / "Good.mlmodelc");
    writeFile(folder / "NoData.mlmodelc" / "model.mil", "program");
    writeFile(folder / "Plain.mlmodelc", "x");
    struct Case {
        std::string name;
        std::int64_t code;
        std::string description;
        fs::path path;
    };
    const Case cases[] = {
        {"Absent.mlmodelc", 4, "Model file not found: Absent.mlmodelc", folder / "Absent.mlmodelc"},
        {"Plain.mlmodelc", 259, "Model path is not a directory: Plain.mlmodelc", folder / "Plain.mlmodelc"},
        {"NoData.mlmodelc", 259, "Missing coremldata.bin in model: NoData.mlmodelc",
         folder / "NoData.mlmodelc" / "coremldata.bin"},
    };
    for (const auto& c : cases) {
        try {
            ModelCache::validateCompiledModelLayout(folder / c.name, c.name);
            ADD_FAILURE() << c.name << " passed";
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << c.name;
            EXPECT_EQ(error.code(), c.code) << c.name;
            EXPECT_STREQ(error.what(), c.description.c_str());
            EXPECT_EQ(error.path(), c.path);
        }
    }
    EXPECT_TRUE(sink->contains("Missing coremldata.bin in NoData.mlmodelc"));
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(folder / "Good.mlmodelc", "Good.mlmodelc"));
}

// A match needs a regular file, a content id that is well formed for its kind, and equal digests;
// a listed size must agree as well. Without an id the answer is false even though the size fits,
// so a caller cannot take true to mean "size only".
TEST_F(ModelCacheTest, ContentCheckAgainstTheListing) {
    const std::string content = "model weights, version 2\n";
    writeFile(folder / "file.bin", content);
    fs::create_directories(folder / "dir");
    // The link points at the matching file, so its rejection can come only from being a link.
    fs::create_symlink(folder / "file.bin", folder / "link.bin");
    auto upperGit = gitFile("file.bin", content);
    // The cast keeps std::toupper within its allowed range, as a plain char may be negative.
    for (auto& c : upperGit.contentID->value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto shortGit = gitFile("file.bin", content);
    shortGit.contentID->value.pop_back();
    auto badDigit = gitFile("file.bin", content);
    badDigit.contentID->value.back() = 'g';
    auto largerListed = lfsFile("file.bin", content);
    largerListed.size += 1;
    auto unsized = lfsFile("file.bin", content);
    // A size of -1 means none was listed, which leaves the decision to the digest.
    unsized.size = -1;
    auto noID = lfsFile("file.bin", content);
    noID.contentID.reset();
    auto swapped = lfsFile("file.bin", content);  // a SHA-1 length id claimed as large-file id
    swapped.contentID->value = gitBlobId(content);

    struct Case {
        const char* name;
        RemoteFile remote;
        fs::path local;
        bool matches;
    };
    // The "other content" text is 25 bytes long, just like the real one, so only the digest can
    // tell them apart. The swapped id is a correct SHA-1 of the file but has 40 digits where a
    // SHA-256 needs 64.
    const Case cases[] = {
        {"large-file id", lfsFile("file.bin", content), folder / "file.bin", true},
        {"git blob id", gitFile("file.bin", content), folder / "file.bin", true},
        {"git blob id in upper case", upperGit, folder / "file.bin", true},
        {"no listed size", unsized, folder / "file.bin", true},
        {"other content", lfsFile("file.bin", "other weights, version 9\n"), folder / "file.bin", false},
        {"size off by one", largerListed, folder / "file.bin", false},
        {"39 hex digits", shortGit, folder / "file.bin", false},
        {"not hex", badDigit, folder / "file.bin", false},
        {"id of the wrong length for its kind", swapped, folder / "file.bin", false},
        {"no content id", noID, folder / "file.bin", false},
        {"missing file", lfsFile("gone.bin", content), folder / "gone.bin", false},
        {"folder", lfsFile("dir", content), folder / "dir", false},
        {"symbolic link", lfsFile("link.bin", content), folder / "link.bin", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelCache::hasMatchingContent(c.remote, c.local), c.matches) << c.name;
    }
}

TEST_F(ModelCacheTest, LegacyContentsListBundlesAndFiles) {
    writeBundle(folder / "Encoder.mlmodelc");
    writeFile(folder / "vocab.json", "{}");
    writeFile(folder / "nested" / "tokenizer.json", "{}");
    writeFile(folder / "weights.bin.partial", "half");
    writeFile(folder / "weights.bin.partial.etag", "\"etag\"");

    EXPECT_EQ(ModelCache::legacyCacheContents(folder, "main"), std::nullopt);
    EXPECT_EQ(ModelCache::legacyCacheContents(temp.path() / "absent", "abc"), std::nullopt);
    EXPECT_EQ(ModelCache::legacyCacheContents(folder, "abc"),
              (LegacyCacheContents{{"Encoder.mlmodelc"}, {"nested/tokenizer.json", "vocab.json"}}));

    writeFile(marker(), "abc\n");
    EXPECT_EQ(ModelCache::legacyCacheContents(folder, "abc"), std::nullopt);

    // When the cache folder is itself a bundle, its path relative to itself is empty, hence the
    // empty name.
    auto bundleFolder = temp.path() / "Model.mlmodelc";
    writeBundle(bundleFolder);
    EXPECT_EQ(ModelCache::legacyCacheContents(bundleFolder, "abc")->bundles, std::set<std::string>{""});
}

// An empty listing confirms nothing, so nothing survives. The marker is written all the same, and
// the last check shows that the emptied folder is no longer offered for adoption.
TEST_F(ModelCacheTest, AdoptionWithAnEmptyListingDeletesEverything) {
    writeBundle(folder / "Encoder.mlmodelc");
    writeFile(folder / "vocab.json", "{}");

    ModelCache::adoptLegacyCache(folder, "abc", {}, std::nullopt);

    EXPECT_FALSE(fs::exists(folder / "Encoder.mlmodelc"));
    EXPECT_FALSE(fs::exists(folder / "vocab.json"));
    EXPECT_EQ(readFile(marker()), "abc\n");
    EXPECT_EQ(ModelCache::legacyCacheContents(folder, "abc"), std::nullopt);
}

TEST_F(ModelCacheTest, AdoptionKeepsWhatMatchesAndDropsWhatDoesNot) {
    // Listed under the sub-path "fast"; cached without it.
    writeBundle(folder / "Encoder.mlmodelc", "good weights");
    writeBundle(folder / "Decoder.mlmodelc", "stale weights");
    writeBundle(folder / "Orphan.mlmodelc");
    writeFile(folder / "vocab.json", "{\"a\": 1}");
    writeFile(folder / "vocab.json.partial", "leftover");
    writeFile(folder / "config.json", "old config");
    writeFile(folder / "notes.txt", "not on the hub");
    // Listed paths lose "fast/" before they are compared with the cache. Decoder's coremldata.bin
    // matches, but its weights do not, and a bundle stands or falls as a whole. Both versions of
    // config.json have 10 bytes, so there the digest decides. Orphan.mlmodelc and notes.txt are in
    // no entry and are deleted.
    const std::vector<RemoteFile> listing = {
        gitFile("fast/Encoder.mlmodelc/coremldata.bin", "coreml"),
        lfsFile("fast/Encoder.mlmodelc/weights/weight.bin", "good weights"),
        gitFile("fast/Decoder.mlmodelc/coremldata.bin", "coreml"),
        lfsFile("fast/Decoder.mlmodelc/weights/weight.bin", "new weights"),
        gitFile("fast/vocab.json", "{\"a\": 1}"),
        gitFile("fast/config.json", "new config"),
    };

    ModelCache::adoptLegacyCache(folder, "abc", listing, std::string("fast"));

    EXPECT_EQ(readFile(folder / "Encoder.mlmodelc" / "weights" / "weight.bin"), "good weights");
    EXPECT_FALSE(fs::exists(folder / "Decoder.mlmodelc")) << "one mismatching file drops the whole bundle";
    EXPECT_FALSE(fs::exists(folder / "Orphan.mlmodelc")) << "bundle the hub does not list";
    EXPECT_EQ(readFile(folder / "vocab.json"), "{\"a\": 1}");
    EXPECT_FALSE(fs::exists(folder / "vocab.json.partial"));
    EXPECT_FALSE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "notes.txt"));
    EXPECT_EQ(readFile(marker()), "abc\n");
}

// A file is reported when it has fewer bytes than listed, and a missing one counts as 0 bytes. So
// b.bin shows 5/6 and missing.bin 0/10, while c.bin with 10 of 10 passes. Listed sizes of 0 and -1
// cannot be undercut, which is why those absent files stay unreported.
TEST_F(ModelCacheTest, UndersizedFilesAreReportedSorted) {
    writeFile(folder / "b.bin", "12345");
    writeFile(folder / "c.bin", "1234567890");
    const std::vector<RemoteFile> listing = {
        {"sub/missing.bin", 10, std::nullopt}, {"sub/b.bin", 6, std::nullopt},   {"sub/c.bin", 10, std::nullopt},
        {"sub/empty.bin", 0, std::nullopt},    {"sub/unsized.bin", -1, std::nullopt},
    };
    EXPECT_EQ(ModelCache::undersizedFiles(listing, folder, std::string("sub")),
              (std::vector<std::string>{"b.bin (5/6 bytes)", "missing.bin (0/10 bytes)"}));
}

// A folder that is already gone is neither an error nor worth a message, so the purge can be
// repeated.
TEST_F(ModelCacheTest, PurgeDeletesTheFolderAndSaysSo) {
    writeBundle(folder / "Encoder.mlmodelc");
    ModelCache::purgeCorruptedCache(folder);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"Successfully deleted corrupted cache at " + folder.string()});

    sink->clear();
    ModelCache::purgeCorruptedCache(folder);
    EXPECT_TRUE(sink->messages().empty());
}

// The sub-path has to be followed by a slash to count as a prefix: "fast" is cut from
// "fast/vocab.json" but not from "faster/vocab.json". A path outside the sub-path comes back
// unchanged, as does any path here when no sub-path is given.
TEST_F(ModelCacheTest, RelativePathDropsOnlyAWholeSubPathPrefix) {
    struct Case {
        std::string path;
        std::optional<std::string> subPath;
        std::string expected;
    };
    const Case cases[] = {
        {"fast/vocab.json", std::string("fast"), "vocab.json"},
        {"faster/vocab.json", std::string("fast"), "faster/vocab.json"},
        {"vocab.json", std::string("fast"), "vocab.json"},
        {"fast/vocab.json", std::nullopt, "fast/vocab.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelCache::relativePath(c.path, c.subPath), c.expected) << c.path;
}

}  // namespace
}  // namespace velora
