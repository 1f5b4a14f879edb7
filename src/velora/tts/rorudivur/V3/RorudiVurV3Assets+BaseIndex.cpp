// The pinned base commit's stage packages: the hub's recursive listing,
// fetched once per package root and cached in "base-index-v3.json".
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"

#include "platform/fs/FileOperations.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"

#include <fstream>
#include <iterator>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view baseIndexFileName = "base-index-v3.json";

// A compiled folder for the stages published compiled, a package for the rest.
std::string baseIndexPrefix(const std::string& directory, std::string name) {
    // The manifest's plain names stand for the "_v2" folders here, so the suffix is added before
    // the compiled check below, which knows only the suffixed names. In "ANE-zh", "KokoroTail"
    // becomes "ANE-zh/KokoroTail_v2.mlmodelc/".
    if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
    const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                          (directory == "ANE-zh" && name == "KokoroNoise_v2");
    // The closing slash makes the prefix match only entries inside that folder, not a sibling
    // whose name merely begins the same way.
    return directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/");
}

// The two folder kinds are laid out differently, so the prefix's ending picks the list. Each list
// names a description, a program and a weight file, without which the stage counts as incomplete.
std::vector<std::string> baseIndexRequiredFiles(const std::string& prefix) {
    if (prefix.ends_with(".mlmodelc/")) {
        return {prefix + "coremldata.bin", prefix + "model.mil", prefix + "weights/weight.bin"};
    }
    return {prefix + "Manifest.json", prefix + "Data/com.apple.CoreML/model.mlmodel",
            prefix + "Data/com.apple.CoreML/weights/weight.bin"};
}

std::optional<std::vector<RorudiVurV3Assets::TreeFile>> baseIndexCached(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    try {
        return RorudiVurV3Assets::TreeFile::decodeList(text);
    } catch (const std::exception&) {
        return std::nullopt;  // a damaged cache is fetched again
    }
}

}  // namespace

// Follows the hub's pages until there is no next one and returns all entries unfiltered.
// Repository and revision come from the pins; only the directory comes from the manifest. A failed
// page throws, so a partial listing is never returned.
std::vector<RorudiVurV3Assets::TreeFile> RorudiVurV3Assets::fetchBaseListing(const Manifest& manifest) {
    const RorudiVurV3Pins pins = RorudiVurV3Pins::current();
    const std::string allowedPrefix = ModelRegistry::baseURL() + "/api/models/" + pins.repoId + "/";
    std::optional<platform::net::URL> next = ModelRegistry::apiModels(
        pins.repoId, "tree/" + pins.baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000");
    std::set<std::string> requested;
    std::vector<TreeFile> listing;
    while (next) {
        // Insertion fails for a URL that was already requested. Without this check, pages that
        // point back to each other would keep the loop running forever.
        if (!requested.insert(next->absoluteString()).second) {
            throw RorudiVurError::downloadFailed("Repeated asset listing page");
        }
        const auto [body, response] = ModelHub::fetchWithAuth(*next);
        if (response.statusCode != 200) throw RorudiVurError::downloadFailed("Unable to list pinned base packages");
        auto page = TreeFile::decodeList(body);
        listing.insert(listing.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
        next = HFClient::nextPageURL(response);
        // The next URL comes from the server's response, so it must stay under the same registry
        // and repository before it is requested with authorization.
        if (next && !next->absoluteString().starts_with(allowedPrefix)) {
            throw RorudiVurError::downloadFailed("Invalid pagination URL");
        }
    }
    return listing;
}

// Reduces the listing to the files of the manifest's base models and returns them once each model
// has its required files. A cached list passes through the same filter and checks as a fetched
// one.
std::vector<RorudiVurV3Assets::TreeFile> RorudiVurV3Assets::baseIndex(const Manifest& manifest, const fs::path& root) {
    const fs::path cacheFile = root / baseIndexFileName;
    auto cached = baseIndexCached(cacheFile);
    const std::vector<TreeFile> listing = cached ? std::move(*cached) : fetchBaseListing(manifest);

    std::set<std::string> prefixes;
    // Being a set, this folds names that lead to the same folder: "KokoroTail" and "KokoroTail_v2"
    // give one prefix.
    for (const auto& model : manifest.base.models) prefixes.insert(baseIndexPrefix(manifest.base.directory, model));
    std::vector<TreeFile> kept;
    std::set<std::string> keptPaths;
    for (const auto& entry : listing) {
        if (entry.type != "file") continue;
        bool listed = false;
        for (const auto& prefix : prefixes) listed = listed || entry.path.starts_with(prefix);
        if (!listed) continue;
        // Only entries about to be kept are checked, so an odd path elsewhere in the repository
        // doesn't stop the install, while one inside a needed package does.
        validatePath(entry.path);
        kept.push_back(entry);
        keptPaths.insert(entry.path);
    }
    for (const auto& prefix : prefixes) {
        for (const auto& required : baseIndexRequiredFiles(prefix)) {
            if (!keptPaths.contains(required)) throw RorudiVurError::downloadFailed("Pinned base packages are incomplete");
        }
    }
    // Written after the completeness check, so a listing that lacks a required file throws before
    // it can reach the cache. Only the kept entries are stored.
    platform::fs::atomicWrite(cacheFile, TreeFile::encodeList(kept));
    return kept;
}

}  // namespace velora
