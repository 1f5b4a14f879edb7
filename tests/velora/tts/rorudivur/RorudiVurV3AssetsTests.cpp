/*
 * Runs the installer of the v3 speech models against a local hub and checks what it downloads,
 * reuses and refuses. The fixture publishes base stages and language packages, computes their
 * digests into pins and puts those in force, while environment variables lead the hub client to
 * the local server. A case then changes the hub, the disk or the pins, calls ensure() or
 * ensureVoice(), and looks at the files, the error text and the hub's request log. Since the log
 * also holds earlier traffic, it is cleared before a call whose requests are counted. The rule
 * cases at the end call the static checks directly and need no hub.
 */
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"

#include "platform/dispatch/CancellationToken.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/hub/LocalHub.h"
#include "support/rorudivur/RorudiVurAssetWriter.h"
#include "velora/shared/DecodingError.h"
#include "velora/shared/download/HashState.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ScopedEnvironment.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using velora::RorudiVurError;
using velora::RorudiVurV3Assets;
using velora::RorudiVurV3Pins;
using velora::RorudiVurVariant;

constexpr std::string_view v3Repo = "Corvane/kokoro-82m-coreml";
// The two revisions differ, so the path of a request shows which commit it asked for. Both have
// the 40 digits of a git commit id.
const std::string v3PackageRevision(40, '1');
const std::string v3BaseRevision(40, '2');

std::string v3Sha256(std::string_view bytes) {
    return velora::HashState::hex(velora::HashState::Algorithm::sha256, bytes);
}

// The whole file in one read (an empty string when it cannot be opened).
std::string v3Read(const fs::path& file) {
    // Opening at the end lets tellg give the size for a single allocation. The final resize cuts
    // the string to the bytes actually read, should the read come up short.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Makes the parent folders first, so a case can place a file in a root that does not exist yet.
// The temporary stream closes at the end of its statement, so the bytes are on disk before the
// next call reads them.
void v3Write(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Tells a replaced file from an untouched one when the bytes are equal. Gives 0 when the file
// cannot be examined.
std::uint64_t v3Inode(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// The lowest byte goes first whatever the byte order of the machine: 0x7FC00000 is appended as 00
// 00 C0 7F.
void v3AppendWord(std::string& bytes, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((word >> shift) & 0xFF));
}

// 510 rows of 256 little-endian floats; `seed` makes voices tell apart.
// Made once per seed: every case's hub holds several.
const std::string& v3VoiceBytes(int seed) {
    static std::mutex mutex;
    static std::map<int, std::string> made;
    // Held until the bytes are complete, so a second caller does not see a half-filled entry. The
    // returned reference outlives the lock because a std::map does not move its entries on
    // insertion and nothing here erases them.
    std::lock_guard lock(mutex);
    auto [voice, isNew] = made.try_emplace(seed);
    if (isNew) {
        std::string& bytes = voice->second;
        // 510 * 256 * 4 is 522240 bytes, the size validVoiceData asks for.
        bytes.reserve(510 * 256 * 4);
        // The values repeat every 97 floats and stay between 0 and 0.96, so all are finite. With
        // seed 1 the first is 0.01 and the one at i = 96 is 0, as 97 % 97 is 0.
        for (int i = 0; i < 510 * 256; ++i) v3AppendWord(bytes, std::bit_cast<std::uint32_t>(float((i + seed) % 97) * 0.01f));
    }
    return voice->second;
}

// The JSON form of a voice: rows "1" to "510" of 256 numbers each.
nlohmann::json v3VoiceJson(int seed) {
    nlohmann::json rows = nlohmann::json::object();
    std::vector<double> numbers(256);
    for (int row = 1; row <= 510; ++row) {
        // Rebuilds the flat index of v3VoiceBytes: row 2, i = 0 is index 256, and with seed 2
        // gives 258 % 97 = 64, hence 0.64. The product is made as a float and only then widened,
        // so that decoding to float gives the same bits as the binary form.
        for (int i = 0; i < 256; ++i) numbers[i] = double(float(((row - 1) * 256 + i + seed) % 97) * 0.01f);
        rows[std::to_string(row)] = numbers;
    }
    return rows;
}

// Paths below a package prefix, without the .mlpackage ending that the users of this list add.
const std::vector<std::string> v3BucketedModels{"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                                "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"};
// The names as a manifest lists them. On the hub, Prosody and Tail carry an extra "_v2", which
// publishBase adds.
const std::vector<std::string> v3BaseModelNames{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                                "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};

// A manifest-free entry list, for the record-level tables.
RorudiVurV3Assets::Manifest v3ManifestWith(std::vector<std::string> paths) {
    // Language and base stay at their defaults, because selectedFiles is tested here on the schema
    // version and the paths.
    RorudiVurV3Assets::Manifest manifest;
    manifest.schemaVersion = 1;
    for (auto& path : paths) manifest.files.push_back({std::move(path), 1, std::string(64, '0')});
    return manifest;
}

// A list that selectedFiles accepts. Its order matters to the cases that spoil it: the first entry
// is the source file and the last belongs to KokoroDecoderPre_200.
std::vector<std::string> v3CompleteSelection() {
    std::vector<std::string> paths{"fast/native-source.json"};
    for (const auto& model : v3BucketedModels) paths.push_back(model + ".mlpackage/Manifest.json");
    return paths;
}

// Gives the message of a refusal, or "(no error)" when the call returns. Table cases use that
// literal as the mark of success, so it must not change on its own.
template <class Call>
std::string v3ErrorText(const Call& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// The Kokoro repository on a local hub, and pins computed from what it holds.
class RorudiVurV3AssetsTest : public ::testing::Test {
protected:
    RorudiVurV3AssetsTest() {
        // Hub variables inherited from the user's shell are dropped first. The home and cache
        // folders then point into the temporary folder, which keeps a case away from the user's
        // own files.
        environment_.clearHubVariables()
            .set("REGISTRY_URL", hub_.baseURL())
            .set("HOME", (temp_.path() / "home").string())
            .set("XDG_CACHE_HOME", (temp_.path() / "cache").string());
        // This is a static setting, not part of the fixture, so it is set for each case instead of
        // relying on what ran before.
        velora::ModelHub::setOfflineMode(false);
        // The 522240-byte voices lie above this threshold and the small JSON files below it, so
        // one install meets both kinds of file.
        hub_.setLfsThreshold(4096);
        // The suite's first case publishes the repository; the others start
        // from a copy of it, which they may change freely.
        auto& published = v3Published();
        if (!published) published.emplace();
        // makePins has to run inside the filling step, because it also writes the language
        // packages that the snapshot must contain. Later cases skip the step and get the stored
        // copy together with the stored pins, whose digests still fit it.
        published->folders.fill("repository", hubPath(""), [&] {
            publishRepository();
            published->pins.emplace(makePins());
        });
        // Comes after the fill, which is what sets the stored pins in the first case of a suite.
        pins_.emplace(*published->pins);
    }

    // Runs at the end of each suite. If the other suite follows in the same process, its first
    // constructor finds the optional empty and publishes again.
    static void TearDownTestSuite() { v3Published().reset(); }

    // The English package as ensure() installs it into models(), for cases
    // about what a later call does: installed by the suite's first such case,
    // copied for the others. Returns its root.
    fs::path installedEnglish() {
        // The first caller really installs and the others get a copy, so call this before changing
        // the hub, the pins or models(); otherwise the change becomes part of the snapshot. The
        // first install also leaves requests in the log that a copy does not, so clear the log
        // before counting.
        v3Published()->folders.fill("english", models(), [&] {
            EXPECT_EQ(RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()), englishRoot());
        });
        return englishRoot();
    }

    // Writes the base directories and voices only. The language packages are added by makePins,
    // which needs their manifests for the digests.
    void publishRepository() {
        publishBase("ANE");
        publishBase("ANE-zh");
        hubWrite("ANE/vocab.json", englishVocabulary());
        hubWrite("ANE/af_heart.bin", v3VoiceBytes(1));
        // This file and the decoder package below are bait: they lie in the base directory but are
        // not among the seven stages, and an install must leave both out.
        hubWrite("ANE/README.md", "not a stage");
        coreml::testing::writePackage(hubPath("ANE/KokoroDecoder.mlpackage"), packageSpec(9.0f));
        hubWrite("ANE-zh/voices/zf_001.bin", v3VoiceBytes(3));
        hubWrite("ANE-zh/voices/zf_003.bin", v3VoiceBytes(4));
    }

    // The published repository (and the English install) and the pins computed from it.
    struct V3Published {
        rorudivurfixtures::FolderSnapshots folders;
        std::optional<RorudiVurV3Pins> pins;
    };
    // A function-local static returned by reference, so the constructor can fill it and the
    // teardown can empty it. Both suites share this one object.
    static std::optional<V3Published>& v3Published() {
        static std::optional<V3Published> published;
        return published;
    }

    fs::path hubPath(const std::string& path) const { return hub_.filePath(v3Repo, path); }
    void hubWrite(const std::string& path, std::string_view bytes) { v3Write(hubPath(path), bytes); }
    fs::path models() const { return temp_.path() / "models"; }
    // Spelled out instead of asked from cacheDirectory, so a change in the folder layout makes the
    // cases fail.
    fs::path englishRoot() const { return models() / "kokoro-82m-coreml" / "ANE-v3" / v3PackageRevision / "en"; }

    static std::string englishVocabulary() {
        std::string text = R"({"a": 1})";
        // Blanks after the value are still valid JSON. The case that spoils the vocabulary keeps
        // this length of 1416, so that its digest is what differs.
        text.resize(1416, ' ');
        return text;
    }

    static coreml::testing::BundleSpec packageSpec(float code) {
        auto spec = coreml::testing::scalingBundle(code);
        spec.placeholderModel = true;
        return spec;
    }

    // The seven stages of one base directory; Prosody and Tail compiled, and Noise too for "ANE-zh".
    void publishBase(const std::string& directory) {
        float code = 1.0f;
        for (std::string name : v3BaseModelNames) {
            // The published name gets the suffix, while the manifest goes on listing the plain
            // one. KokoroNoise_v2 has its suffix in the list already and is left alone.
            if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
            // Having both .mlmodelc folders and .mlpackage folders in one base makes the install
            // handle the two layouts side by side.
            const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                                  (directory == "ANE-zh" && name == "KokoroNoise_v2");
            if (compiled) coreml::testing::writeBundle(hubPath(directory + "/" + name + ".mlmodelc"), packageSpec(code));
            else coreml::testing::writePackage(hubPath(directory + "/" + name + ".mlpackage"), packageSpec(code));
            code += 1.0f;
        }
    }

    // A language's package on the hub and its manifest; returns the manifest's bytes.
    std::string publishPackage(const std::string& prefix, const std::string& language, const std::string& baseDirectory,
                               const std::vector<std::pair<std::string, std::string>>& extraFiles) {
        // Starts above the codes used for the base, which are 1 to 7 and 9 for the extra decoder,
        // so no package here shares a code with a base stage.
        float code = 20.0f;
        for (const auto& model : v3BucketedModels) {
            coreml::testing::writePackage(hubPath(prefix + "/" + model + ".mlpackage"), packageSpec(code));
            code += 1.0f;
        }
        hubWrite(prefix + "/fast/native-source.json", R"({"source": "native"})");
        for (const auto& [path, bytes] : extraFiles) hubWrite(prefix + "/" + path, bytes);
        nlohmann::json files = nlohmann::json::array();
        const fs::path folder = hubPath(prefix);
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string relative = fs::relative(entry.path(), folder).string();
            // A manifest cannot hold its own digest, and the other languages lie inside the
            // English prefix. That matters when makePins runs a second time, because ANE-v3/zh
            // then already exists below ANE-v3 and would be listed as English files.
            if (!entry.is_regular_file() || relative == "manifest.json" || relative.starts_with("zh/") ||
                relative.starts_with("ja/")) {
                continue;
            }
            const std::string bytes = v3Read(entry.path());
            files.push_back({{"path", relative}, {"bytes", bytes.size()}, {"sha256", v3Sha256(bytes)}});
        }
        // Directory iteration has no fixed order. Sorting by path makes the manifest bytes, and so
        // their digest, independent of it.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a["path"] < b["path"]; });
        nlohmann::json manifest = {{"schema_version", 1},
                                   {"language", language},
                                   {"base",
                                    {{"repo_id", v3Repo},
                                     {"revision", v3BaseRevision},
                                     {"directory", baseDirectory},
                                     {"models", v3BaseModelNames}}},
                                   {"files", files},
                                   {"notes", "ignored"}};
        // The same string is written and returned, because the pin covers the exact bytes; dumping
        // again with another indent would give another digest.
        const std::string bytes = manifest.dump(1);
        hubWrite(prefix + "/manifest.json", bytes);
        return bytes;
    }

    RorudiVurV3Pins makePins() {
        // Starts from the compiled-in pins, so fields not set below, such as the repository id,
        // keep their values. The call has a side effect: it writes both language packages to the
        // hub again, which cases use to restore them.
        RorudiVurV3Pins pins = RorudiVurV3Pins::compiledIn();
        pins.packageRevision = v3PackageRevision;
        pins.baseRevision = v3BaseRevision;
        // All four extra files are listed in the manifest, but only af_sky.bin at the top level is
        // to be installed. The other three show that being listed is not enough.
        pins.englishManifestSha256 = v3Sha256(publishPackage(
            "ANE-v3", "en", "ANE",
            {{"fast/notes.txt", "dropped"}, {"readme.md", "dropped"}, {"voices/af_x.bin", "dropped"},
             {"af_sky.bin", v3VoiceBytes(5)}}));
        pins.mandarinManifestSha256 =
            v3Sha256(publishPackage("ANE-v3/zh", "zh", "ANE-zh", {{"vocab.json", R"({"ni": 1})"}}));
        pins.englishVocabSha256 = v3Sha256(englishVocabulary());
        return pins;
    }

    // Replaces the pins with changed ones (the base stays published).
    void repin(const std::function<void(RorudiVurV3Pins&)>& change) {
        // Copied before the override ends: without one, current() falls back to the user's file or
        // the compiled-in pins, and the change would be applied to those.
        RorudiVurV3Pins pins = RorudiVurV3Pins::current();
        change(pins);
        pins_.reset();
        pins_.emplace(std::move(pins));
    }

    // Rewrites a published manifest and pins its new digest.
    void republishManifest(RorudiVurVariant variant, const std::function<void(nlohmann::json&)>& change) {
        // Pinning the new digest gets the changed manifest past the checksum, so ensure() goes on
        // to judge the changed field itself. Any variant other than Mandarin goes to the English
        // pin.
        const std::string path = RorudiVurV3Assets::prefix(variant) + "/manifest.json";
        auto manifest = nlohmann::json::parse(v3Read(hubPath(path)));
        change(manifest);
        const std::string bytes = manifest.dump();
        hubWrite(path, bytes);
        repin([&](RorudiVurV3Pins& pins) {
            (variant == RorudiVurVariant::mandarin ? pins.mandarinManifestSha256 : pins.englishManifestSha256) =
                v3Sha256(bytes);
        });
    }

    std::vector<std::string> fileRequests() const {
        std::vector<std::string> paths;
        // File downloads have "/resolve/" in their path and listings "/tree/", so this leaves the
        // listing pages out of the count.
        for (const auto& request : hub_.requests()) {
            if (request.path.find("/resolve/") != std::string::npos) paths.push_back(request.path);
        }
        return paths;
    }
    std::size_t requestsEndingWith(std::string_view suffix) const { return hub_.requests(suffix).size(); }

    // Members are destroyed from the last to the first: the pins override ends before the hub
    // stops, then the temporary folder goes, and the environment is restored at the very end.
    velora::testing::ScopedEnvironment environment_;
    coreml::testing::TemporaryFolder temp_;
    testsupport::LocalHub hub_;
    std::optional<RorudiVurV3Pins::ScopedOverride> pins_;
};

TEST_F(RorudiVurV3AssetsTest, EnsureInstallsThePinnedPackageAndThenNeedsNoNetwork) {
    // Two entries a page spreads the base listing over several pages, so the install has to follow
    // the links to the next page.
    hub_.setPageSize(2);
    const fs::path root = RorudiVurV3Assets::ensure(RorudiVurVariant::english, models());
    EXPECT_EQ(root, englishRoot());

    for (const auto& model : v3BucketedModels) {
        EXPECT_EQ(v3Read(root / (model + ".mlpackage/Manifest.json")),
                  v3Read(hubPath("ANE-v3/" + model + ".mlpackage/Manifest.json")));
        EXPECT_TRUE(fs::exists(root / (model + ".mlpackage/Data/com.apple.CoreML/model.mlmodel")));
    }
    EXPECT_TRUE(fs::exists(root / "fast/native-source.json"));
    EXPECT_EQ(v3Read(root / "af_sky.bin"), v3VoiceBytes(5));
    for (const char* dropped : {"fast/notes.txt", "readme.md", "voices/af_x.bin"}) EXPECT_FALSE(fs::exists(root / dropped));
    for (const char* base : {"base/KokoroAlbert.mlpackage/Manifest.json",
                             "base/KokoroAlbert.mlpackage/Data/com.apple.CoreML/weights/weight.bin",
                             "base/KokoroNoise_v2.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                             "base/KokoroProsody_v2.mlmodelc/coremldata.bin", "base/KokoroTail_v2.mlmodelc/model.mil"}) {
        EXPECT_TRUE(fs::exists(root / base)) << base;
    }
    // Published in the same base directory and therefore part of the listing, but not one of the
    // stages the manifest depends on.
    EXPECT_FALSE(fs::exists(root / "base/KokoroDecoder.mlpackage"));
    EXPECT_FALSE(fs::exists(root / "base/README.md"));
    EXPECT_EQ(v3Read(root / "vocab.json"), englishVocabulary());
    EXPECT_EQ(v3Read(root / "voices/af_heart.bin"), v3VoiceBytes(1));
    EXPECT_EQ(v3Sha256(v3Read(root / "manifest.json")), RorudiVurV3Pins::current().englishManifestSha256);

    // Package files come from the package commit, everything else from the base commit.
    for (const auto& path : fileRequests()) {
        const bool package = path.find("/ANE-v3/") != std::string::npos;
        EXPECT_NE(path.find("/resolve/" + (package ? v3PackageRevision : v3BaseRevision) + "/"), std::string::npos) << path;
    }
    const auto listings = hub_.requests("/tree/" + v3BaseRevision + "/ANE");
    EXPECT_GT(listings.size(), 2u) << "the listing is read page by page";
    EXPECT_NE(listings.front().query.find("recursive=true"), std::string::npos);
    // Listed base entries are repository paths; the cache keeps the kept ones only.
    const auto index = RorudiVurV3Assets::TreeFile::decodeList(v3Read(root / "base-index-v3.json"));
    ASSERT_FALSE(index.empty());
    // On disk these files lie under "base/", while the cached entries keep the repository path
    // "ANE/...", which is what a later download and the error messages use.
    for (const auto& entry : index) {
        EXPECT_EQ(entry.type, "file");
        EXPECT_TRUE(entry.path.starts_with("ANE/Kokoro")) << entry.path;
    }
    // Optional members without a value are left out of the cached JSON instead of being written as
    // null.
    EXPECT_EQ(v3Read(root / "base-index-v3.json").find("null"), std::string::npos);

    // Content and inode are both recorded, because the second call should leave the bytes equal
    // and yet replace the files.
    const std::string manifestBefore = v3Read(root / "manifest.json");
    const std::string indexBefore = v3Read(root / "base-index-v3.json");
    const auto manifestInode = v3Inode(root / "manifest.json");
    const auto indexInode = v3Inode(root / "base-index-v3.json");
    hub_.clearRequests();
    EXPECT_EQ(RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()), root);
    // An empty log means that even the listing came from the cache and that the files on disk
    // passed their checks without a download.
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_EQ(v3Read(root / "manifest.json"), manifestBefore);
    EXPECT_EQ(v3Read(root / "base-index-v3.json"), indexBefore);
    // Rewriting in place would keep the inode, so a different one shows that a new file took the
    // place of the old.
    EXPECT_NE(v3Inode(root / "manifest.json"), manifestInode) << "the manifest is written again";
    EXPECT_NE(v3Inode(root / "base-index-v3.json"), indexInode) << "the listing cache is written again";
}

TEST_F(RorudiVurV3AssetsTest, FilesChangedOnDiskAreFetchedAgain) {
    const fs::path root = installedEnglish();
    const std::string packageFile = "fast/KokoroAlbert_32.mlpackage/Manifest.json";
    const std::string baseFile = "base/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin";
    std::string sameSize = v3Read(root / packageFile);
    // Changes one byte and keeps the length, so comparing sizes cannot notice it and the digest
    // has to.
    sameSize[0] = sameSize[0] == 'x' ? 'y' : 'x';
    v3Write(root / packageFile, sameSize);
    v3Write(root / baseFile, v3Read(root / baseFile) + "longer");
    // Four bytes short is exactly one float missing.
    v3Write(root / "voices/af_heart.bin", v3VoiceBytes(1).substr(0, velora::RorudiVurV3Assets::voiceBytes - 4));
    std::string withNaN = v3VoiceBytes(1);
    // These bytes are a NaN in little-endian order. Offset 400 is a multiple of 4, so they replace
    // float 100 as a whole. The explicit length is needed because the literal starts with a zero
    // byte, where a plain C string would end.
    withNaN.replace(400, 4, std::string("\x00\x00\xC0\x7F", 4));
    v3Write(root / "vocab.json", englishVocabulary() + " ");
    v3Write(root / "manifest.json", "{}");

    hub_.clearRequests();
    RorudiVurV3Assets::ensure(RorudiVurVariant::english, models());
    EXPECT_EQ(v3Read(root / packageFile), v3Read(hubPath("ANE-v3/" + packageFile)));
    EXPECT_EQ(v3Read(root / baseFile), v3Read(hubPath("ANE/KokoroVocoder.mlpackage/Data/com.apple.CoreML/weights/weight.bin")));
    EXPECT_EQ(v3Read(root / "voices/af_heart.bin"), v3VoiceBytes(1));
    EXPECT_EQ(v3Read(root / "vocab.json"), englishVocabulary());
    EXPECT_EQ(v3Sha256(v3Read(root / "manifest.json")), RorudiVurV3Pins::current().englishManifestSha256);
    // The five are the package file, the base file, the voice, the vocabulary and the manifest.
    EXPECT_EQ(fileRequests().size(), 5u) << "only the changed files";
    EXPECT_EQ(requestsEndingWith("/tree/" + v3BaseRevision + "/ANE"), 0u) << "the listing comes from its cache";

    // Kept for a second round because the first uses the same file for the size fault. This voice
    // has the right length, so only the look at its floats can reject it.
    v3Write(root / "voices/af_heart.bin", withNaN);
    hub_.clearRequests();
    RorudiVurV3Assets::ensure(RorudiVurVariant::english, models());
    EXPECT_EQ(v3Read(root / "voices/af_heart.bin"), v3VoiceBytes(1));
    EXPECT_EQ(requestsEndingWith("ANE/af_heart.bin"), 1u);
}

TEST_F(RorudiVurV3AssetsTest, VoicesComeFromTheirLanguagesSourceIntoTheVoicesFolder) {
    const fs::path root = temp_.path() / "zh-root";
    // ensureVoice takes the install root itself, not the models folder that ensure() expects, and
    // creates "voices" below it when needed.
    const fs::path mandarin = RorudiVurV3Assets::ensureVoice("zf_003", RorudiVurVariant::mandarin, root);
    EXPECT_EQ(mandarin, root / "voices/zf_003.bin");
    EXPECT_EQ(v3Read(mandarin), v3VoiceBytes(4));
    EXPECT_EQ(requestsEndingWith("/resolve/" + v3BaseRevision + "/ANE-zh/voices/zf_003.bin"), 1u);

    // This English voice is published as JSON rows at the top of the repository, not under ANE.
    // The result is still a .bin file, and it must equal the binary form for the same seed byte
    // for byte.
    hubWrite("voices/af_bella.json", v3VoiceJson(2).dump());
    const fs::path english = RorudiVurV3Assets::ensureVoice("af_bella", RorudiVurVariant::english, root);
    EXPECT_EQ(english, root / "voices/af_bella.bin");
    EXPECT_EQ(v3Read(english), v3VoiceBytes(2));
    EXPECT_EQ(requestsEndingWith("/voices/af_bella.json"), 1u);

    // A voice beside the root's files is taken as it is.
    v3Write(root / "af_nicole.bin", v3VoiceBytes(7));
    hub_.clearRequests();
    EXPECT_EQ(RorudiVurV3Assets::ensureVoice("af_nicole", RorudiVurVariant::english, root), root / "af_nicole.bin");
    // Already downloaded above, so the stored file is returned and the log stays empty.
    EXPECT_EQ(RorudiVurV3Assets::ensureVoice("zf_003", RorudiVurVariant::mandarin, root), mandarin);
    EXPECT_TRUE(hub_.requests().empty());

    // 522236 is 522240 less one float. The hub serves it without complaint, so the refusal comes
    // from the check after the download, and nothing may be left in the voices folder.
    hubWrite("ANE-zh/voices/zf_004.bin", v3VoiceBytes(8).substr(0, 522236));
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensureVoice("zf_004", RorudiVurVariant::mandarin, root); }),
              "RorudiVur voice pack is invalid: Invalid downloaded voice size");
    EXPECT_FALSE(fs::exists(root / "voices/zf_004.bin"));
}

TEST_F(RorudiVurV3AssetsTest, MandarinTakesItsOwnBaseDirectoryAndVocabularyFromThePackage) {
    const fs::path root = RorudiVurV3Assets::ensure(RorudiVurVariant::mandarin, models());
    EXPECT_EQ(root, models() / "kokoro-82m-coreml" / "ANE-v3" / v3PackageRevision / "zh");
    // The Mandarin base publishes Noise compiled, so its presence under this name shows that the
    // files came from ANE-zh and not from ANE.
    EXPECT_TRUE(fs::exists(root / "base/KokoroNoise_v2.mlmodelc/coremldata.bin"));
    EXPECT_EQ(v3Read(root / "vocab.json"), R"({"ni": 1})");
    EXPECT_EQ(v3Read(root / "voices/zf_001.bin"), v3VoiceBytes(3));
    // The Mandarin package brings its own vocabulary, so the separate English one must not be
    // asked for.
    EXPECT_EQ(requestsEndingWith("ANE/vocab.json"), 0u);
}

TEST_F(RorudiVurV3AssetsTest, CancellationStopsBeforeTheNextFileAndTheNextCallResumes) {
    const fs::path root = installedEnglish();
    const std::string broken = "base/KokoroAlbert.mlpackage/Manifest.json";
    // Gives the call something to download. With an intact install the log would stay empty even
    // if cancellation were ignored.
    v3Write(root / broken, "changed");
    {
        platform::dispatch::CancellationToken token;
        platform::dispatch::CancellationScope scope(token);
        token.cancel();
        hub_.clearRequests();
        EXPECT_THROW(RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()), platform::CancellationError);
        EXPECT_TRUE(hub_.requests().empty());
    }

    // Cancelled while a base file is on its way.
    fs::remove_all(root / "base");
    const std::string stalled = "ANE/KokoroPostAlbert.mlpackage/Manifest.json";
    // Five minutes is far longer than a test should take, so the call has to be ended by the token
    // while the transfer is still open.
    hub_.script(v3Repo, stalled, {testsupport::HubFault::stall(std::chrono::minutes(5))});
    platform::dispatch::CancellationToken token;
    std::exception_ptr failure;
    // The scope is created inside the worker, on the thread that makes the call. The exception is
    // stored because one that leaves a std::thread ends the process; it is thrown again on the
    // test's thread below.
    std::thread worker([&] {
        platform::dispatch::CancellationScope scope(token);
        try {
            RorudiVurV3Assets::ensure(RorudiVurVariant::english, models());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // Cancelling before the request has arrived would test the check between files again instead
    // of a transfer under way.
    ASSERT_TRUE(hub_.waitForRequests(stalled));
    token.cancel();
    // After the join the worker no longer writes to failure, so it can be read without a lock.
    worker.join();
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), platform::CancellationError);
    // The stages come in listing order, Albert before PostAlbert before Vocoder: the first is
    // complete, the second was interrupted and the last not begun.
    EXPECT_TRUE(fs::exists(root / "base/KokoroAlbert.mlpackage/Manifest.json")) << "files before it stay";
    EXPECT_FALSE(fs::exists(root / "base/KokoroVocoder.mlpackage/Manifest.json"));

    hub_.clearRequests();
    RorudiVurV3Assets::ensure(RorudiVurVariant::english, models());
    // The suffix includes "Kokoro", so the request for KokoroPostAlbert does not count here. A
    // finished file is not fetched twice, and the interrupted one is asked for once more.
    EXPECT_EQ(requestsEndingWith("KokoroAlbert.mlpackage/Manifest.json"), 0u);
    EXPECT_EQ(requestsEndingWith(stalled), 1u);
    EXPECT_TRUE(fs::exists(root / "base/KokoroVocoder.mlpackage/Manifest.json"));
}

TEST_F(RorudiVurV3AssetsTest, PinsSuppliedByTheUserUnlockTheirPackageOnly) {
    const RorudiVurV3Pins verified = RorudiVurV3Pins::current();
    // With the override gone, current() looks for the user's file. The verified pins had to be
    // copied first.
    pins_.reset();
    const fs::path config = temp_.path() / "config";
    environment_.set("XDG_CONFIG_HOME", config.string());
    const fs::path file = config / "velora" / "kokoro-v3-pins.json";
    EXPECT_EQ(RorudiVurV3Pins::userFile(), file);
    EXPECT_EQ(RorudiVurV3Pins::current().englishManifestSha256, RorudiVurV3Pins::compiledIn().englishManifestSha256)
        << "no file: the compiled-in placeholders";
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Invalid pinned v3 manifest checksum");

    // The Mandarin digest and the repository id are left out on purpose; the expectations below
    // show that both fall back to the compiled-in values.
    nlohmann::json pins = {{"package_revision", verified.packageRevision},
                           {"base_revision", verified.baseRevision},
                           {"english_manifest_sha256", verified.englishManifestSha256},
                           {"english_vocab_sha256", verified.englishVocabSha256}};
    v3Write(file, pins.dump());
    const RorudiVurV3Pins read = RorudiVurV3Pins::current();
    EXPECT_EQ(read.packageRevision, verified.packageRevision);
    EXPECT_EQ(read.englishManifestSha256, verified.englishManifestSha256);
    EXPECT_EQ(read.mandarinManifestSha256, RorudiVurV3Pins::compiledIn().mandarinManifestSha256)
        << "a language left out stays unpinned";
    EXPECT_EQ(read.repoId, RorudiVurV3Pins::compiledIn().repoId);
    EXPECT_EQ(RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()), englishRoot());
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::mandarin, models()); }),
              "RorudiVur download failed: Invalid pinned v3 manifest checksum");

    // A digest that the content does not have is still refused.
    fs::remove_all(englishRoot());
    // 64 lower-case hex digits pass the format check on the pins file, so the refusal comes from
    // comparing the digest with the content.
    pins["english_manifest_sha256"] = std::string(64, 'b');
    v3Write(file, pins.dump());
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Invalid pinned v3 manifest checksum");

    const std::string prefix = "RorudiVur download failed: Invalid pins file " + file.string() + ": ";
    // Each text is faulty in one place, and the fields ahead of that fault are valid, so the
    // expected message is the one reached. An array and a text that ends too early share a
    // message, because neither yields an object.
    const std::vector<std::pair<std::string, std::string>> broken{
        {"[1, 2]", "not a JSON object"},
        {"{\"package_revision\": ", "not a JSON object"},
        {R"({"package_revision": "0123456789012345678901234567890123456789"})", "\"base_revision\" is missing"},
        {R"({"package_revision": "0123456789012345678901234567890123456789", "base_revision": "0123456789012345678901234567890123456789", "english_manifest_sha256": "ABC"})",
         "\"english_manifest_sha256\" is not 64 lower-case hex digits"},
        {R"({"package_revision": "0123456789012345678901234567890123456789", "base_revision": "0123456789012345678901234567890123456789", "english_vocab_bytes": -1})",
         "\"english_vocab_bytes\" is not a positive whole number"},
    };
    for (const auto& [text, fault] : broken) {
        v3Write(file, text);
        EXPECT_EQ(v3ErrorText([] { RorudiVurV3Pins::current(); }), prefix + fault) << text;
    }
}

// The same ground for the cases where the download is refused (a suite of its
// own, so that the two halves run beside each other).
class RorudiVurV3AssetsRefusalTest : public RorudiVurV3AssetsTest {};

TEST_F(RorudiVurV3AssetsRefusalTest, ContentThatDoesNotMatchItsPinIsRefusedAndNeverWritten) {
    const fs::path root = englishRoot();
    // A manifest fetched with another digest leaves the stored one untouched.
    v3Write(root / "manifest.json", "old manifest");
    // The digest has the right form but fits no published manifest, so the download succeeds and
    // the comparison fails.
    repin([](RorudiVurV3Pins& pins) { pins.englishManifestSha256 = std::string(64, 'a'); });
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Invalid pinned v3 manifest checksum");
    EXPECT_EQ(v3Read(root / "manifest.json"), "old manifest");
    // The compiled-in pins are placeholders nothing can match.
    {
        RorudiVurV3Pins::ScopedOverride compiled(RorudiVurV3Pins::compiledIn());
        EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
                  "RorudiVur download failed: Invalid pinned v3 manifest checksum");
    }
    pins_.reset();
    // Writes the packages again and pins their real digests, so the next refusal can only concern
    // the file that is about to change.
    pins_.emplace(makePins());

    const std::string packageFile = "fast/KokoroAlbert_32.mlpackage/Manifest.json";
    // The manifest still holds the digest of the earlier content, and that is how the change is
    // noticed. The message names the file by its path inside the package, without the "ANE-v3/"
    // prefix.
    hub_.script(v3Repo, "ANE-v3/" + packageFile, {testsupport::HubFault::changeContent("{\"changed\": true}")});
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Checksum mismatch: " + packageFile);
    EXPECT_FALSE(fs::exists(root / packageFile));
    pins_.reset();
    // Puts the changed package file back on the hub. The base is not rewritten here.
    pins_.emplace(makePins());

    // The listing is cached first; the file then changes on the hub.
    const std::string baseFile = "ANE/KokoroAlbert.mlpackage/Manifest.json";
    hub_.script(v3Repo, baseFile, {testsupport::HubFault::changeContent("{\"changed\": true}")});
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Checksum mismatch: " + baseFile);
    EXPECT_FALSE(fs::exists(root / "base/KokoroAlbert.mlpackage/Manifest.json"));
    // The "old manifest" from the start may still be there, so the test is not whether a file
    // exists but whether it has the pinned digest.
    EXPECT_FALSE(fs::exists(root / "manifest.json") && v3Sha256(v3Read(root / "manifest.json")) ==
                                                           RorudiVurV3Pins::current().englishManifestSha256)
        << "the manifest is written only at the end";

    fs::remove(root / "base-index-v3.json");  // it names the base file as it was
    // 1415 bytes and one other character make 1416 again, so the length agrees and only the digest
    // is wrong.
    hubWrite("ANE/vocab.json", englishVocabulary().substr(0, 1415) + "!");
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Invalid English vocab checksum");
    EXPECT_FALSE(fs::exists(root / "vocab.json"));
}

TEST_F(RorudiVurV3AssetsRefusalTest, ABaseEntryWithoutSizeOrIdsIsDownloadedAndRefused) {
    const fs::path root = installedEnglish();
    const std::string entryPath = "ANE/KokoroAlbert.mlpackage/Manifest.json";
    auto index = RorudiVurV3Assets::TreeFile::decodeList(v3Read(root / "base-index-v3.json"));
    for (auto& entry : index) {
        // The file on disk is intact, but an entry without a size matches no content. So the
        // installed copy is not accepted, and neither is the fresh download.
        if (entry.path == entryPath) entry.size.reset();
    }
    v3Write(root / "base-index-v3.json", RorudiVurV3Assets::TreeFile::encodeList(index));
    hub_.clearRequests();
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Checksum mismatch: " + entryPath);
    // One request: after the mismatch the call ends and does not try the file again.
    EXPECT_EQ(requestsEndingWith(entryPath), 1u);
}

TEST_F(RorudiVurV3AssetsRefusalTest, AnIncompleteBaseListingIsRefusedAndACachedOneIsNotFetchedAgain) {
    const fs::path root = englishRoot();
    // Removed before the first listing is read, so the listing itself lacks a file that a package
    // needs. An incomplete listing must not be cached, or later calls would go on failing from it.
    fs::remove(hubPath("ANE/KokoroVocoder.mlpackage/Data/com.apple.CoreML/model.mlmodel"));
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Pinned base packages are incomplete");
    EXPECT_FALSE(fs::exists(root / "base-index-v3.json"));

    // A cached listing missing one of Tail's three files.
    const std::string kept = R"([{"type":"file","path":"ANE/KokoroTail_v2.mlmodelc/model.mil","size":1,"oid":"x"}])";
    v3Write(root / "base-index-v3.json", kept);
    hub_.clearRequests();
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Pinned base packages are incomplete");
    // A cached listing takes the place of the request even when it turns out incomplete, and it is
    // left as it was. Deleting the file is what makes the next call ask the hub again.
    EXPECT_EQ(requestsEndingWith("/tree/" + v3BaseRevision + "/ANE"), 0u);
    EXPECT_EQ(v3Read(root / "base-index-v3.json"), kept);

    // An unsafe listed path is refused before it reaches the disk or an address.
    v3Write(root / "base-index-v3.json",
            R"([{"type":"file","path":"ANE/KokoroAlbert.mlpackage/../../../escape","size":1,"oid":"x"}])");
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
              "RorudiVur download failed: Unsafe asset path: ANE/KokoroAlbert.mlpackage/../../../escape");
}

TEST_F(RorudiVurV3AssetsRefusalTest, ListingPagesThatCannotBeTrustedEndTheCall) {
    // On the same host but in another repository, so comparing the host alone would let it
    // through.
    const std::string other = hub_.baseURL() + "/api/models/Someone/else/tree/main/ANE?cursor=1";
    // Must equal the address of the first page, query included, because the case answers that page
    // with a link back to itself.
    const std::string first = hub_.baseURL() + "/api/models/" + std::string(v3Repo) + "/tree/" + v3BaseRevision +
                              "/ANE?recursive=true&limit=1000";
    const struct {
        testsupport::HubFault answer;
        std::string message;
    } cases[] = {
        {testsupport::HubFault::status(404), "Unable to list pinned base packages"},
        {testsupport::HubFault::answer(200, "[]", "<" + other + ">; rel=\"next\""), "Invalid pagination URL"},
        {testsupport::HubFault::answer(200, "[]", "<" + first + ">; rel=\"next\""), "Repeated asset listing page"},
    };
    for (const auto& entry : cases) {
        // Each answer replaces the listing of the ANE directory. None of the three may leave a
        // listing cache behind, since the next round would read it instead of asking the hub.
        hub_.scriptListing(v3Repo, "ANE", {entry.answer});
        EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()); }),
                  "RorudiVur download failed: " + entry.message);
        EXPECT_FALSE(fs::exists(englishRoot() / "base-index-v3.json"));
    }
}

TEST_F(RorudiVurV3AssetsRefusalTest, TheManifestMustDependOnThePinnedBaseModels) {
    const struct {
        RorudiVurVariant variant;
        std::string pointer;
        nlohmann::json value;
    } refused[] = {
        {RorudiVurVariant::english, "/base/models", {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment",
                                                     "KokoroProsody", "KokoroNoise_v2", "KokoroVocoder"}},
        {RorudiVurVariant::english, "/base/models", {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                                     "KokoroNoise_v2", "KokoroVocoder", "KokoroTail", "KokoroExtra"}},
        {RorudiVurVariant::mandarin, "/base/directory", "ANE"},
        {RorudiVurVariant::english, "/language", "zh"},
        {RorudiVurVariant::english, "/base/repo_id", "Someone/kokoro-82m-coreml"},
        {RorudiVurVariant::english, "/base/revision", std::string(40, '3')},
    };
    for (const auto& entry : refused) {
        // The original bytes are kept so that changes do not add up from row to row. Only the hub
        // copy is put back; the pin keeps the changed digest until the next republishManifest
        // computes a new one.
        const std::string original = v3Read(hubPath(RorudiVurV3Assets::prefix(entry.variant) + "/manifest.json"));
        republishManifest(entry.variant, [&](nlohmann::json& manifest) {
            manifest[nlohmann::json::json_pointer(entry.pointer)] = entry.value;
        });
        EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(entry.variant, models()); }),
                  "RorudiVur download failed: Unexpected v3 checkpoint dependencies")
            << entry.pointer;
        hubWrite(RorudiVurV3Assets::prefix(entry.variant) + "/manifest.json", original);
    }

    // Order and repeats do not matter.
    republishManifest(RorudiVurVariant::english, [](nlohmann::json& manifest) {
        auto models = v3BaseModelNames;
        std::reverse(models.begin(), models.end());
        // The seven names are now in reverse order with one of them twice, and the install still
        // succeeds, so they are compared as a set.
        models.push_back("KokoroAlbert");
        manifest["base"]["models"] = models;
    });
    EXPECT_EQ(RorudiVurV3Assets::ensure(RorudiVurVariant::english, models()), englishRoot());
}

TEST_F(RorudiVurV3AssetsRefusalTest, SpanishIsRefusedBeforeAnyFileIsTouched) {
    EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::ensure(RorudiVurVariant::spanish, models()); }),
              "RorudiVur input processing failed: ANE-v3 currently supports English, Japanese and Mandarin");
    // Even the models folder is missing, which shows that the language is checked before anything
    // is created or requested.
    EXPECT_FALSE(fs::exists(models()));
    EXPECT_TRUE(hub_.requests().empty());
}

TEST(RorudiVurV3AssetRules, UnsafePathsAreRefused) {
    EXPECT_NO_THROW(RorudiVurV3Assets::validatePath("a/b"));
    EXPECT_NO_THROW(RorudiVurV3Assets::validatePath("fast/KokoroAlbert_32.mlpackage/Manifest.json"));
    // A path becomes both a place on disk and part of an address. Refused are empty, "." and ".."
    // segments, a leading or trailing slash, the backslash, and the characters ?, # and %, which
    // have a meaning of their own in a URL.
    for (const char* path : {"", "/a", "a//b", "a/", "./a", "a/../b", "..", "a/.", "a\\b", "a?b", "a#b", "a%20b"}) {
        EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::validatePath(path); }),
                  std::string("RorudiVur download failed: Unsafe asset path: ") + path);
    }
}

TEST(RorudiVurV3AssetRules, ContentMatchesByLfsDigestOrGitBlobId) {
    using TreeFile = RorudiVurV3Assets::TreeFile;
    // Both belong to the three bytes "abc". A git blob id also hashes a short header with the
    // length, so it differs in kind from the plain SHA-256 that LFS uses.
    const std::string blob = "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f";
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // The size must be present and equal to 3. An LFS digest outranks the blob id: with a wrong
    // digest the right blob does not help. With neither id nothing matches, and hex digits in
    // upper case count as different.
    const struct {
        TreeFile file;
        bool matches;
    } cases[] = {
        {{"file", "a", 3, blob, std::nullopt}, true},
        {{"file", "a", 3, std::nullopt, TreeFile::LFS{sha}}, true},
        {{"file", "a", 3, blob, TreeFile::LFS{std::string(64, '0')}}, false},
        {{"file", "a", std::nullopt, blob, std::nullopt}, false},
        {{"file", "a", 4, blob, std::nullopt}, false},
        {{"file", "a", 3, std::nullopt, std::nullopt}, false},
        {{"file", "a", 3, std::nullopt, TreeFile::LFS{"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"}}, false},
    };
    for (const auto& entry : cases) EXPECT_EQ(RorudiVurV3Assets::matches("abc", entry.file), entry.matches);
    // A manifest entry always carries a size and a SHA-256; "abcd" fails on both.
    EXPECT_TRUE(RorudiVurV3Assets::matches("abc", RorudiVurV3Assets::File{"a", 3, sha}));
    EXPECT_FALSE(RorudiVurV3Assets::matches("abcd", RorudiVurV3Assets::File{"a", 3, sha}));
}

TEST(RorudiVurV3AssetRules, VoiceDataNeedsItsSizeAndFiniteWords) {
    // 510 rows of 256 floats at 4 bytes each. One float too few or too many is refused.
    const std::string zeros(522240, '\0');
    EXPECT_TRUE(RorudiVurV3Assets::validVoiceData(zeros));
    EXPECT_FALSE(RorudiVurV3Assets::validVoiceData(zeros.substr(0, 522236)));
    EXPECT_FALSE(RorudiVurV3Assets::validVoiceData(zeros + std::string(4, '\0')));
    // A float is not finite when all its exponent bits are set: these are a NaN, minus infinity
    // and plus infinity. Negative zero and the largest finite float are accepted.
    const std::pair<std::uint32_t, bool> words[] = {
        {0x7FC00000u, false}, {0xFF800000u, false}, {0x7F800000u, false}, {0x80000000u, true}, {0x7F7FFFFFu, true}};
    for (const auto& [word, valid] : words) {
        std::string bytes;
        v3AppendWord(bytes, word);
        std::string voice = zeros;
        // Offset 1000 is float 250. It has to be a multiple of 4, or the word would be spread over
        // two floats and test something else.
        voice.replace(1000, 4, bytes);
        EXPECT_EQ(RorudiVurV3Assets::validVoiceData(voice), valid) << std::hex << word;
    }
}

TEST(RorudiVurV3AssetRules, VoiceIdsMustBelongToTheirLanguage) {
    // The prefix before the underscore ties a voice to its language. Capitals, dots and slashes in
    // the rest are refused as well, which matters because the id becomes part of a file name.
    // Spanish and French fail with a message about the language rather than the voice.
    const struct {
        const char* voice;
        RorudiVurVariant variant;
        std::string message;  // empty: accepted
    } cases[] = {
        {"af_heart", RorudiVurVariant::english, ""},
        {"bm_lewis2", RorudiVurVariant::english, ""},
        {"zf_001", RorudiVurVariant::mandarin, ""},
        {"jf_alpha", RorudiVurVariant::japanese, ""},
        {"zf_001", RorudiVurVariant::english, "Voice 'zf_001' does not belong to english"},
        {"af_Heart", RorudiVurVariant::english, "Voice 'af_Heart' does not belong to english"},
        {"af_../x", RorudiVurVariant::english, "Voice 'af_../x' does not belong to english"},
        {"af_heart", RorudiVurVariant::japanese, "Voice 'af_heart' does not belong to japanese"},
        {"ef_dora", RorudiVurVariant::spanish, "Unsupported ANE-v3 language"},
        {"ff_siwis", RorudiVurVariant::french, "Unsupported ANE-v3 language"},
    };
    for (const auto& entry : cases) {
        const std::string text = v3ErrorText([&] { RorudiVurV3Assets::validateVoice(entry.voice, entry.variant); });
        EXPECT_EQ(text, entry.message.empty() ? "(no error)" : "RorudiVur voice pack is invalid: " + entry.message)
            << entry.voice;
    }
}

TEST(RorudiVurV3AssetRules, EnglishJsonVoicesNeedEveryRowOfFiniteNumbers) {
    // The strongest check on the decoder: the floats read from decimal text must have the same
    // bits as the binary voice of the same seed.
    EXPECT_EQ(RorudiVurV3Assets::decodeEnglishVoice(v3VoiceJson(2).dump()), v3VoiceBytes(2));
    auto withoutRow = v3VoiceJson(0);
    withoutRow.erase("300");
    auto shortRow = v3VoiceJson(0);
    // Drops the first number of the row, which leaves 255.
    shortRow["17"].erase(0);
    auto textRow = v3VoiceJson(0);
    // A number written as a string is not converted, even though its text would parse.
    textRow["4"][3] = "1.0";
    auto hugeRow = v3VoiceJson(0);
    // A finite double, but too large for a float: it would become infinity when narrowed.
    hugeRow["9"][0] = 1e300;
    auto extraKeys = v3VoiceJson(0);
    // Keys other than "1" to "510" are not looked at, so the result equals the plain voice of seed
    // 0.
    extraKeys["511"] = nlohmann::json::array();
    extraKeys["style"] = "ignored";
    // The error names the first faulty row. For an empty object that is row 1.
    const std::pair<std::string, std::string> cases[] = {
        {withoutRow.dump(), "300"}, {shortRow.dump(), "17"}, {textRow.dump(), "4"}, {hugeRow.dump(), "9"}, {"{}", "1"}};
    for (const auto& [json, row] : cases) {
        EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::decodeEnglishVoice(json); }),
                  "RorudiVur voice pack is invalid: Invalid English voice row " + row);
    }
    EXPECT_EQ(RorudiVurV3Assets::decodeEnglishVoice(extraKeys.dump()), v3VoiceBytes(0));
    EXPECT_ANY_THROW(RorudiVurV3Assets::decodeEnglishVoice("[1, 2]"));
}

TEST(RorudiVurV3AssetRules, SelectedFilesKeepThePackagePartsInManifestOrder) {
    auto paths = v3CompleteSelection();
    // Kept are files inside a known package, the vocabulary and a .bin at the top level. Dropped
    // are other files in the package folders, the voices folder and "fast/loose.mlpackage", which
    // has the ending of a package but no file path below it.
    paths.insert(paths.begin(), {"fast/notes.txt", "decoder/KokoroDecoderPre_120.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                                 "readme.md", "vocab.json", "af_x.bin", "voices/af_x.bin", "fast/loose.mlpackage"});
    std::vector<std::string> selected;
    for (const auto& file : RorudiVurV3Assets::selectedFiles(v3ManifestWith(paths))) selected.push_back(file.path);
    std::vector<std::string> expected{"decoder/KokoroDecoderPre_120.mlpackage/Data/com.apple.CoreML/model.mlmodel",
                                      "vocab.json", "af_x.bin"};
    const auto complete = v3CompleteSelection();
    // The kept extras stand first because they were inserted at the front: the result follows the
    // order of the manifest and is not sorted.
    expected.insert(expected.end(), complete.begin(), complete.end());
    EXPECT_EQ(selected, expected);
}

TEST(RorudiVurV3AssetRules, ManifestsThatCannotBeInstalledAreRefused) {
    auto unsupported = v3ManifestWith(v3CompleteSelection());
    unsupported.schemaVersion = 2;
    auto unsafeDropped = v3CompleteSelection();
    // This file would not be selected anyway. It is refused all the same, so the path check covers
    // every manifest entry and not just those to be installed.
    unsafeDropped.push_back("notes/../../x.txt");
    auto repeated = v3CompleteSelection();
    // A path that occurs twice also counts as incomplete.
    repeated.push_back("fast/native-source.json");
    auto noSource = v3CompleteSelection();
    // The first entry is fast/native-source.json, and the last one, popped below, is the manifest
    // of KokoroDecoderPre_200.
    noSource.erase(noSource.begin());
    auto noDecoder200 = v3CompleteSelection();
    noDecoder200.pop_back();
    const std::pair<RorudiVurV3Assets::Manifest, std::string> cases[] = {
        {unsupported, "Unsupported v3 manifest"},
        {v3ManifestWith(unsafeDropped), "Unsafe asset path: notes/../../x.txt"},
        {v3ManifestWith(repeated), "Incomplete v3 manifest"},
        {v3ManifestWith(noSource), "Incomplete v3 manifest"},
        {v3ManifestWith(noDecoder200), "Incomplete v3 manifest"},
    };
    for (const auto& [manifest, message] : cases) {
        EXPECT_EQ(v3ErrorText([&] { RorudiVurV3Assets::selectedFiles(manifest); }), "RorudiVur download failed: " + message);
    }
}

TEST(RorudiVurV3AssetRules, ManifestsDecodeStrictlyAndIgnoreUnknownKeys) {
    // Unknown keys stand at two levels, "x" inside base and "extra" at the top. The inner braces
    // of "files" make an array with one object.
    const nlohmann::json good = {{"schema_version", 1},
                                 {"language", "en"},
                                 {"base", {{"repo_id", "r"}, {"revision", "v"}, {"directory", "ANE"}, {"models", {"a"}}, {"x", 1}}},
                                 {"files", {{{"path", "vocab.json"}, {"bytes", 3}, {"sha256", "abc"}}}},
                                 {"extra", true}};
    const auto manifest = RorudiVurV3Assets::Manifest::decode(good.dump());
    EXPECT_EQ(manifest.base.directory, "ANE");
    EXPECT_EQ(manifest.files, (std::vector<RorudiVurV3Assets::File>{{"vocab.json", 3, "abc"}}));
    // Puts text where a number, a list and a nested number belong. All must surface as
    // DecodingError, not as an exception of the JSON library.
    for (const char* pointer : {"/schema_version", "/base/models", "/files/0/bytes"}) {
        auto broken = good;
        broken[nlohmann::json::json_pointer(pointer)] = "text";
        EXPECT_THROW(RorudiVurV3Assets::Manifest::decode(broken.dump()), velora::DecodingError) << pointer;
    }
    auto missing = good;
    missing.erase("files");
    EXPECT_THROW(RorudiVurV3Assets::Manifest::decode(missing.dump()), velora::DecodingError);
}

TEST(RorudiVurV3AssetRules, PrefixesAndFoldersFollowTheVariant) {
    EXPECT_EQ(RorudiVurV3Assets::prefix(RorudiVurVariant::english), "ANE-v3");
    EXPECT_EQ(RorudiVurV3Assets::prefix(RorudiVurVariant::mandarin), "ANE-v3/zh");
    EXPECT_EQ(RorudiVurV3Assets::prefix(RorudiVurVariant::japanese), "ANE-v3/ja");
    // No override is in force in this plain test, so the revision depends on the machine's pins
    // file. Reading it here keeps the expected path right either way.
    const auto revision = RorudiVurV3Pins::current().packageRevision;
    EXPECT_EQ(RorudiVurV3Assets::cacheDirectory(RorudiVurVariant::japanese, fs::path("/m")),
              fs::path("/m/kokoro-82m-coreml/ANE-v3") / revision / "ja");
    EXPECT_EQ(RorudiVurV3Assets::originalBaseModels().size(), 7u);
}

}  // namespace
