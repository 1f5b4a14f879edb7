// Finding, fetching, repairing and loading the Chatterbox nano model set.
#include "velora/tts/chatterbox/ChatterboxNanoModels.h"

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

// Assembles the nano model set for one output capacity from a cache folder, downloading first when
// an item that capacity needs is absent. load picks the download variant and the flow and vocoder
// files by capacity, while prefill and decode use the same files for every capacity. After the
// four Core ML models it reads the tokenizer, tables and voice through loadAux. If that fails, the
// auxiliary files are deleted, fetched through ensureAuxAssets and read once more, unless the
// client is offline or the failure was a cancellation.
constexpr std::string_view nanoRepoFolderName = "chatterbox-nano";
constexpr std::string_view nanoHubRepository = "Corvane/chatterbox-nano-coreml";

// Uses the link's own status, so a symlink is accepted without a look at its target, and a missing
// path yields false instead of throwing.
bool nanoItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The answer holds for the given capacity only: a folder filled for one capacity can still lack
// models another one requires. Presence is judged by name, so damaged contents are not noticed
// here.
bool nanoAssetsPresent(const fs::path& repoDir, ChatterboxNanoOutputCapacity capacity) {
    for (const auto& name : ModelNames::ChatterboxNano::auxFiles()) {
        if (!nanoItemExists(repoDir / name)) return false;
    }
    for (const auto& name : ModelNames::ChatterboxNano::requiredModels(capacity)) {
        if (!nanoItemExists(repoDir / name)) return false;
    }
    return true;
}

// Each call makes its own configuration, which limits Core ML to CPU and GPU and so excludes the
// Neural Engine.
std::shared_ptr<coreml::MLModel> loadNanoModel(const fs::path& repoDir, std::string_view name) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndGPU;
    return coreml::MLModel::load(repoDir / std::string(name), configuration);
}

// Turns a captured exception into log text by rethrowing it; a type not derived from
// std::exception gets the fixed wording. Expects a non-null pointer.
std::string describeNanoError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

const AppLogger& ChatterboxNanoModels::logger() {
    static const AppLogger instance("ChatterboxNanoModels");
    return instance;
}

// Yields the same root as the multilingual set; the two stay apart because each adds its own
// folder name beneath it.
fs::path ChatterboxNanoModels::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

void ChatterboxNanoModels::ensureAuxAssets(const fs::path& repoDir) {
    for (const auto& name : ModelNames::ChatterboxNano::auxFiles()) {
        const fs::path dest = repoDir / name;
        // Skipping existing files makes repeated calls cheap, and after an interrupted run only
        // the remaining gaps are fetched. It also means a damaged file must be deleted before this
        // method can replace it.
        if (nanoItemExists(dest)) continue;
        fs::create_directories(dest.parent_path());
        const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(nanoHubRepository) +
                                 "/resolve/main/" + name;
        const auto url = platform::net::URL::parse(text);
        if (!url) throw ModelRegistry::Error::invalidURL(text);
        const std::string label = "chatterbox-nano " + name;
        logger().debug("Fetching " + label + " from " + url->absoluteString());
        auto [body, response] = HFClient::session().data(platform::net::URLRequest(url->absoluteString()));
        const int status = response.statusCode;
        // Throws before the write, so a failed reply leaves no file behind. A 503 is reported as
        // 503, and a status of 0 as -1. Files fetched earlier in the loop remain.
        if (status < 200 || status > 299) {
            throw AssetDownloader::Error::invalidResponse(label, status < 100 ? -1 : status);
        }
        platform::fs::atomicWrite(dest, body);
    }
}

ChatterboxNanoModels::Aux ChatterboxNanoModels::loadAux(const fs::path& repoDir) {
    namespace names = ModelNames::ChatterboxNano;
    // The tokenizer is built from three files: vocabulary, merges and added tokens.
    auto tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(repoDir / std::string(names::vocabFile),
                                                                     repoDir / std::string(names::mergesFile),
                                                                     repoDir / std::string(names::addedTokensFile));
    auto tables = std::make_shared<const ChatterboxTables::Nano>(
        ChatterboxTables::loadNano(repoDir / std::string(names::tablesFile)));
    auto voice = std::make_shared<const ChatterboxTables::Voice>(
        ChatterboxTables::loadVoice(repoDir / std::string(names::defaultVoiceFile)));
    // Tables and voice are checked as a pair, then the tokenizer against the number of text
    // embedding rows. The moves come last because the checks still need the pointers.
    ChatterboxTables::validateNano(*tables, *voice);
    tokenizer->validate(tables->textEmb.rows);
    return Aux{std::move(tokenizer), std::move(tables), std::move(voice)};
}

ChatterboxNanoModels ChatterboxNanoModels::load(const std::optional<fs::path>& directory,
                                                ChatterboxNanoOutputCapacity capacity,
                                                const DownloadProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / std::string(nanoRepoFolderName);

    if (nanoAssetsPresent(repoDir, capacity)) {
        logger().info("Chatterbox Nano assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026");
        std::optional<std::string> variant;
        // A capacity without a variant name leaves this empty, and the download gets nullopt.
        // Otherwise the name is copied into an owned string.
        if (const auto name = downloadVariant(capacity)) variant = std::string(*name);
        ModelHub::download(Repo::chatterboxNano, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
        ensureAuxAssets(repoDir);
    }

    ChatterboxNanoModels models;
    models.prefill = loadNanoModel(repoDir, ModelNames::ChatterboxNano::prefillFile);
    models.decode = loadNanoModel(repoDir, ModelNames::ChatterboxNano::decodeFile);
    // Must use the same capacity as the presence check and the download, or the file asked for
    // here may not be in the folder.
    models.flow = loadNanoModel(repoDir, flowModelFile(capacity));
    models.vocoder = loadNanoModel(repoDir, vocoderModelFile(capacity));
    models.capacity = capacity;
    models.repoDir = repoDir;

    Aux aux;
    // Covers the auxiliary files only; an error from the Core ML loads above leaves the method
    // directly and deletes nothing.
    try {
        aux = loadAux(repoDir);
    } catch (...) {
        const auto error = std::current_exception();
        // Comes ahead of the removal below, so that offline the existing files survive and the
        // original exception goes on to the caller.
        if (HFClient::offlineMode()) {
            logger().warning("Offline mode: aux assets failed to load and re-fetch blocked. " +
                             describeNanoError(error));
            throw;
        }
        if (RetryPolicy::isCancellation(error)) throw;
        logger().warning("Aux assets failed to load (" + describeNanoError(error) + "); re-fetching");
        // The files are removed as a group, since a failed cross-check does not tell which of them
        // is at fault. Removal errors are ignored.
        for (const auto& name : ModelNames::ChatterboxNano::auxFiles()) {
            std::error_code ignored;
            fs::remove(repoDir / name, ignored);
        }
        ensureAuxAssets(repoDir);
        // No handler surrounds this second attempt, so its error reaches the caller and the repair
        // happens at most once per load.
        aux = loadAux(repoDir);
    }
    models.tokenizer = std::move(aux.tokenizer);
    models.tables = std::move(aux.tables);
    models.voice = std::move(aux.voice);
    return models;
}

}  // namespace velora
