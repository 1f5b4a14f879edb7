// Finding, fetching, repairing and loading the multilingual Chatterbox model set.
#include "velora/tts/chatterbox/ChatterboxModels.h"

#include "platform/fs/FileOperations.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "velora/models/ModelNames.h"
#include "velora/models/Repo.h"
#include "velora/shared/download/AssetDownloader.h"
#include "velora/shared/download/DownloadConfig.h"
#include "velora/shared/download/HFClient.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/shared/download/ModelRegistry.h"
#include "velora/shared/download/RetryPolicy.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <exception>
#include <string>
#include <system_error>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Turns a cache folder into a ready model set, downloading first if an expected item is missing.
// load checks for each name, and on a gap runs the hub download and then ensureAuxAssets for
// auxiliary files still absent. It loads the four Core ML models before it reads the tokenizer,
// tables and voice through loadAux. Only that last part has a repair path, which deletes, fetches
// and reads the files once more; a Core ML model that fails to load ends the call with its error.
constexpr std::string_view repoFolderName = "chatterbox-multilingual";
constexpr std::string_view hubRepository = "Corvane/chatterbox-multilingual-coreml";

// Looks at the path itself without following a final symlink, so a link counts as present whatever
// its target. A missing path gives false, not an exception.
bool chatterboxItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Tests names only, never contents: a truncated file passes here and shows up only when it is
// loaded. One missing item is enough to send load down the download path.
bool allAssetsPresent(const fs::path& repoDir) {
    for (const auto& name : ModelNames::Chatterbox::requiredModels()) {
        if (!chatterboxItemExists(repoDir / name)) return false;
    }
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) {
        if (!chatterboxItemExists(repoDir / name)) return false;
    }
    return true;
}

std::shared_ptr<coreml::MLModel> loadChatterboxModel(const fs::path& repoDir, std::string_view name) {
    coreml::MLModelConfiguration configuration;
    // Keeps the Neural Engine out of the devices Core ML may choose from.
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndGPU;
    return coreml::MLModel::load(repoDir / std::string(name), configuration);
}

// Clears the way for a new fetch, since ensureAuxAssets skips whatever exists. Errors are dropped
// per file, so one that cannot be removed does not stop the others from going.
void deleteAuxFiles(const fs::path& repoDir) {
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) {
        std::error_code ignored;
        fs::remove(repoDir / name, ignored);
    }
}

// An exception_ptr cannot be read directly, so it is rethrown and caught here to reach its
// message. The pointer must not be null.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

const AppLogger& ChatterboxModels::logger() {
    static const AppLogger instance("ChatterboxModels");
    return instance;
}

fs::path ChatterboxModels::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

void ChatterboxModels::ensureAuxAssets(const fs::path& repoDir) {
    for (const auto& name : ModelNames::Chatterbox::auxFiles()) {
        const fs::path dest = repoDir / name;
        if (chatterboxItemExists(dest)) continue;
        // A name may include a subfolder, which has to exist before the file is written.
        fs::create_directories(dest.parent_path());
        const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(hubRepository) +
                                 "/resolve/main/" + name;
        const auto url = platform::net::URL::parse(text);
        if (!url) throw ModelRegistry::Error::invalidURL(text);
        const std::string description = "chatterbox " + name;
        logger().debug("Fetching " + description + " from " + url->absoluteString());
        auto [body, response] = HFClient::session().data(platform::net::URLRequest(url->absoluteString()));
        const int status = response.statusCode;
        // Redirect codes count as failures too. A 404 is passed on as 404, while a value below
        // 100, which is no HTTP status, becomes -1.
        if (status < 200 || status > 299) {
            throw AssetDownloader::Error::invalidResponse(description, status < 100 ? -1 : status);
        }
        // Reached only with a 2xx status, so the body of an error reply never lands under an
        // asset's name, where the presence check would accept it.
        platform::fs::atomicWrite(dest, body);
    }
}

ChatterboxModels::Aux ChatterboxModels::loadAux(const fs::path& repoDir) {
    auto tokenizer = std::make_shared<const ChatterboxTokenizer>(
        repoDir / std::string(ModelNames::Chatterbox::tokenizerFile));
    auto tables = std::make_shared<const ChatterboxTables>(
        ChatterboxTables::load(repoDir / std::string(ModelNames::Chatterbox::tablesFile)));
    auto voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(repoDir / std::string(ModelNames::Chatterbox::defaultVoiceFile)));
    // Both checks run before anything is returned, so a caller gets a matching trio or an
    // exception. The tokenizer is checked against the text embedding's row count and therefore has
    // to wait for the tables.
    ChatterboxTables::validate(*tables, *voice);
    tokenizer->validate(tables->textEmb.rows);
    return Aux{std::move(tokenizer), std::move(tables), std::move(voice)};
}

ChatterboxModels ChatterboxModels::load(const std::optional<fs::path>& directory,
                                        const DownloadProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / std::string(repoFolderName);

    if (allAssetsPresent(repoDir)) {
        logger().info("Chatterbox assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Multilingual CoreML assets from HuggingFace…");
        ModelHub::download(Repo::chatterbox, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        // Fills in auxiliary files the hub download did not leave in the folder; those already
        // there are not fetched again.
        ensureAuxAssets(repoDir);
    }

    ChatterboxModels models;
    models.prefill = loadChatterboxModel(repoDir, ModelNames::Chatterbox::prefillFile);
    models.decode = loadChatterboxModel(repoDir, ModelNames::Chatterbox::decodeFile);
    models.flow = loadChatterboxModel(repoDir, ModelNames::Chatterbox::flowFile);
    models.vocoder = loadChatterboxModel(repoDir, ModelNames::Chatterbox::vocoderFile);
    models.repoDir = repoDir;

    Aux aux;
    try {
        aux = loadAux(repoDir);
    } catch (...) {
        const auto error = std::current_exception();
        // Tested before anything is deleted: with no way to fetch replacements, the files on disk
        // stay as they are.
        if (HFClient::offlineMode()) {
            logger().warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(error));
            throw;
        }
        // A cancellation says nothing about the state of the files, so they are kept.
        if (RetryPolicy::isCancellation(error)) throw;
        logger().warning("Aux assets failed to load (" + describe(error) + "); re-fetching");
        deleteAuxFiles(repoDir);
        ensureAuxAssets(repoDir);
        // Runs inside the handler, outside the try block, so a second failure propagates instead
        // of starting another round.
        aux = loadAux(repoDir);
    }
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    return models;
}

}  // namespace velora
