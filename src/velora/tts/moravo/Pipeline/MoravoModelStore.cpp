/*
 * Finds or downloads one variant's files, opens its two CoreML models and its vocabulary, and
 * hands them out under one mutex. loadIfNeeded does the work: ensureModels settles the folder,
 * then loadModel opens each bundle through the opener. The accessors throw until their part is
 * loaded, and unload returns the store to its unloaded state.
 */
#include "velora/tts/moravo/Pipeline/MoravoModelStore.h"

#include "velora/models/ModelNames.h"
#include "velora/shared/download/ModelHub.h"
#include "velora/tts/moravo/MoravoError.h"
#include "velora/tts/shared/TtsCacheDirectory.h"

#include <exception>
#include <system_error>
#include <utility>

namespace velora {

namespace {

std::filesystem::path moravoDefaultCacheRoot() {
    const std::filesystem::path root = TtsCacheDirectory::ensure() / "Models";
    // These overloads report failure by throwing, unlike moravoPathExists below.
    if (!std::filesystem::exists(root)) std::filesystem::create_directories(root);
    return root;
}

// An error while looking, such as an unreadable parent folder, counts as "not there" instead of
// throwing.
bool moravoPathExists(const std::filesystem::path& path) {
    std::error_code code;
    return std::filesystem::exists(path, code);
}

}  // namespace

MoravoModelStore::MoravoModelStore(MoravoVariant variant, std::optional<std::filesystem::path> directory,
                                   coreml::MLComputeUnits computeUnits, ModelOpener opener)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits),
      opener_(opener ? std::move(opener) : ModelOpener([](const std::filesystem::path& bundle,
                                                         const coreml::MLModelConfiguration& configuration) {
          return coreml::MLModel::load(bundle, configuration);
      })) {}

std::string MoravoModelStore::computeUnitsName(coreml::MLComputeUnits units) {
    switch (units) {
        case coreml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case coreml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case coreml::MLComputeUnits::all: return "all";
        case coreml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

void MoravoModelStore::loadIfNeeded() {
    // Held through download and loading: a second caller waits, then finds everything loaded and
    // returns. The private helpers take no lock, because std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard lock(mutex_);
    if (textModel_ && acousticModel_ && vocab_) return;
    if (computeUnits_ != coreml::MLComputeUnits::cpuOnly &&
        computeUnits_ != coreml::MLComputeUnits::cpuAndNeuralEngine) {
        throw MoravoError::unsupportedComputeUnits(computeUnitsName(computeUnits_));
    }
    const std::filesystem::path folder = ensureModels();
    textModel_ = loadModel(folder, std::string(ModelNames::Moravo::textFile));
    acousticModel_ = loadModel(folder, std::string(ModelNames::Moravo::acousticFile));
    try {
        vocab_ = RorudiVurVocab::load(folder / ModelNames::Moravo::vocabFile);
    } catch (const std::exception& error) {
        // The cause is appended to the file name, so a parse failure stays distinguishable from an
        // absent file by its text.
        throw MoravoError::modelFileNotFound(std::string(ModelNames::Moravo::vocabFile) + ": " + error.what());
    }
    logger_.info("Moravo " + std::string(variant_.rawValue()) + " loaded from " + folder.string() + " (" +
                 computeUnitsName(computeUnits_) + ")");
}

MoravoModelStore::Models MoravoModelStore::models() const {
    std::lock_guard lock(mutex_);
    if (!textModel_ || !acousticModel_) throw MoravoError::notInitialized();
    // The copies share ownership, so a synthesis already holding them can finish after unload().
    return {textModel_, acousticModel_};
}

RorudiVurVocab MoravoModelStore::vocabulary() const {
    std::lock_guard lock(mutex_);
    if (!vocab_) throw MoravoError::notInitialized();
    return *vocab_;
}

bool MoravoModelStore::hasModels() const {
    std::lock_guard lock(mutex_);
    return textModel_ && acousticModel_;
}

// Drops only the store's references; a model is freed once its last holder lets go. The next
// loadIfNeeded starts over.
void MoravoModelStore::unload() {
    std::lock_guard lock(mutex_);
    textModel_.reset();
    acousticModel_.reset();
    vocab_.reset();
}

std::filesystem::path MoravoModelStore::ensureModels() const {
    const std::filesystem::path base = directory_ ? *directory_ : moravoDefaultCacheRoot();
    // For fp32 this is base / "moravo-8m-coreml/fp32".
    const std::filesystem::path folder = base / variant_.repo().folderName();
    bool complete = true;
    for (const auto& name : ModelNames::Moravo::requiredModels()) {
        // One missing file is enough to request the whole repository folder again.
        if (!moravoPathExists(folder / name)) complete = false;
    }
    if (complete) return folder;
    logger_.info("Downloading Moravo " + std::string(variant_.rawValue()) + " CoreML models from HuggingFace\u2026");
    try {
        // The download is given base, not folder. Nothing is checked again afterwards: loadModel
        // reports a model file that is still absent.
        ModelHub::download(variant_.repo(), base);
    } catch (const std::exception& error) {
        throw MoravoError::downloadFailed(error.what());
    }
    return folder;
}

std::shared_ptr<coreml::MLModel> MoravoModelStore::loadModel(const std::filesystem::path& repoDirectory,
                                                             const std::string& fileName) const {
    const std::filesystem::path path = repoDirectory / fileName;
    // Checked before opening, so a missing bundle gives modelFileNotFound and only one that fails
    // to open gives corruptedModel.
    if (!moravoPathExists(path)) throw MoravoError::modelFileNotFound(fileName);
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits_;
    std::shared_ptr<coreml::MLModel> model;
    try {
        model = opener_(path, configuration);
    } catch (const std::exception& error) {
        throw MoravoError::corruptedModel(fileName, error.what());
    }
    // An opener may also fail by returning null; stopping here keeps a null model from being
    // stored as if loaded.
    if (!model) throw MoravoError::corruptedModel(fileName, "no model was opened");
    return model;
}

}  // namespace velora
