// Finding, fetching and loading the NeuTTS model set.
#include "velora/tts/neutts/NeuTtsModels.h"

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
#include "velora/tts/neutts/NeuTtsConstants.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <system_error>
#include <vector>

namespace velora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view neuTtsRepoFolderName = "neutts-2e";
constexpr std::string_view neuTtsHubRepository = "Corvane/neutts-2e-coreml";

// The link itself is examined, not its target, so a symbolic link counts as present wherever it
// points. The error code overload keeps a failed lookup from throwing.
bool neuTtsItemExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The model bundles, the tokenizer, then the speaker references.
std::vector<std::string> neuTtsNeededFiles() {
    // The two ends of the range come from separate calls, so requiredModels() has to return a
    // reference to one and the same container.
    std::vector<std::string> names(ModelNames::NeuTts::requiredModels().begin(),
                                   ModelNames::NeuTts::requiredModels().end());
    names.emplace_back(ModelNames::NeuTts::tokenizerFile);
    // Every preset is listed, so a single absent reference file makes the set incomplete, even
    // when another speaker is wanted.
    for (const auto label : NeuTtsConstants::speakers) names.push_back(NeuTtsModels::referencePath(label));
    return names;
}

std::shared_ptr<coreml::MLModel> loadNeuTtsModel(const fs::path& repoDir, std::string_view name,
                                                 coreml::MLComputeUnits units) {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return coreml::MLModel::load(repoDir / std::string(name), configuration);
}

}  // namespace

const AppLogger& NeuTtsModels::logger() {
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

std::string NeuTtsModels::referencePath(std::string_view label) { return "samples/" + std::string(label) + ".json"; }

fs::path NeuTtsModels::defaultCacheRoot() {
    // The repository folder is not part of this path; load() appends it, for a default root and a
    // given one alike.
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

// Works file by file and leaves existing ones untouched. If one fetch throws, the references
// written before it stay in place, so a later call continues with those still missing.
void NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir) {
    fs::create_directories(repoDir / "samples");
    for (const auto label : NeuTtsConstants::speakers) {
        const std::string relative = referencePath(label);
        const fs::path dest = repoDir / relative;
        if (neuTtsItemExists(dest)) continue;
        // For preset1 the address ends in "/resolve/main/samples/preset1.json", the same relative
        // path the file gets under repoDir.
        const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(neuTtsHubRepository) +
                                 "/resolve/main/" + relative;
        const auto url = platform::net::URL::parse(text);
        if (!url) throw ModelRegistry::Error::invalidURL(text);
        const std::string description = "neutts " + relative;
        logger().debug("Fetching " + description + " from " + url->absoluteString());
        auto [body, response] = HFClient::session().data(platform::net::URLRequest(url->absoluteString()));
        const int status = response.statusCode;
        if (status < 200 || status > 299) {
            // A status below 100 is no HTTP status and is reported as -1, so 0 becomes -1 while
            // 404 stays 404.
            throw AssetDownloader::Error::invalidResponse(description, status < 100 ? -1 : status);
        }
        // This is reached only with a status of 200 to 299, so an error page is not stored as a
        // reference. That matters because later runs test for existence alone and would accept it.
        platform::fs::atomicWrite(dest, body);
    }
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory,
                                const DownloadProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = root / std::string(neuTtsRepoFolderName);

    // The search stops at the first missing name, since one gap is enough to need the download.
    // File contents are not examined here; a damaged file shows up when it is loaded below.
    bool complete = true;
    for (const auto& name : neuTtsNeededFiles()) {
        if (!neuTtsItemExists(repoDir / name)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
        // The download is given the root, while everything below reads from repoDir, so the folder
        // it fills for this repository has to be neuTtsRepoFolderName.
        ModelHub::download(Repo::neuTts, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        // This runs after the download so that references it already brought are skipped.
        ensureSpeakerReferences(repoDir);
    }

    // The set is filled locally and returned whole; if any load below throws, the caller gets no
    // partial set.
    NeuTtsModels models;
    models.prefill = loadNeuTtsModel(repoDir, ModelNames::NeuTts::prefillFile, coreml::MLComputeUnits::all);
    // Compute units are chosen per model: decode stays off the Neural Engine and the codec off the
    // GPU, while prefill may use everything.
    models.decode = loadNeuTtsModel(repoDir, ModelNames::NeuTts::decodeFile, coreml::MLComputeUnits::cpuAndGPU);
    models.codec =
        loadNeuTtsModel(repoDir, ModelNames::NeuTts::codecFile, coreml::MLComputeUnits::cpuAndNeuralEngine);
    models.tokenizer =
        std::make_shared<const NeuTtsBpeTokenizer>(repoDir / std::string(ModelNames::NeuTts::tokenizerFile));
    models.repoDir = repoDir;
    return models;
}

}  // namespace velora
