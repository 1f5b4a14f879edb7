// One model set for many streams: the preload reads a model folder once into
// a SharedNemotronMultilingualModels, and each recogniser installs it with
// stream state of its own.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualMetadataCheck.h"

#include <limits>

namespace velora {

namespace fs = std::filesystem;

namespace {

// The error_code overload reports failure through its argument instead of throwing, so a path that
// cannot be examined counts as absent, just like a missing one.
bool sharedFileExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Used only when the caller of preloadShared passes no configuration. A caller's configuration
// replaces this one whole; the two are not merged.
coreml::MLModelConfiguration sharedDefaultConfiguration() {
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

// A package is compiled into a temporary bundle that is deleted once the model
// has loaded, so preloading a package-only folder again and again leaves
// nothing behind.
std::shared_ptr<coreml::MLModel> loadSharedOptional(const fs::path& directory, std::string_view stem,
                                                    const coreml::MLModelConfiguration& configuration,
                                                    const AppLogger& logger) {
    const std::string compiled = std::string(stem) + ".mlmodelc";
    const std::string package = std::string(stem) + ".mlpackage";
    // The compiled bundle is tried first because it needs no compile step; the package is looked
    // at only when no bundle exists.
    if (sharedFileExists(directory / compiled)) {
        auto model = coreml::MLModel::load(directory / compiled, configuration);
        logger.info("Loaded shared " + compiled);
        return model;
    }
    if (sharedFileExists(directory / package)) {
        auto model = coreml::MLModel::loadPackage(directory / package, configuration);
        logger.info("Compiled + loaded shared " + package);
        return model;
    }
    // Null means that the folder has neither form. Absence is no error here: preloadShared decides
    // afterwards whether the models it did find add up to a usable set.
    return nullptr;
}

// The frames the batched joint takes per call, from its "encoder_proj" input.
std::optional<std::int64_t> sharedBatchedFrameCount(const coreml::MLModel& batchedJoint) {
    // The frame count is the second dimension, so an input of shape {1, 4, 640} gives 4. A missing
    // input, a type other than multi-array, fewer than two dimensions or a second dimension below
    // 1 gives nullopt, and loadFromShared then leaves its frame count as it was.
    const auto& inputs = batchedJoint.modelDescription().inputDescriptionsByName;
    const auto input = inputs.find("encoder_proj");
    if (input == inputs.end() || input->second.type != coreml::MLFeatureType::multiArray) return std::nullopt;
    const auto& shape = input->second.shape;
    if (shape.size() < 2 || shape[1] < 1) return std::nullopt;
    return shape[1];
}

}  // namespace

// Counterpart of loadSharedOptional for a model the set cannot do without: it throws when neither
// form exists, so the result needs no check for absence. Both names are passed with their
// extensions, and the compiled one wins when both are present.
StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadShared(
    const fs::path& directory, std::string_view compiledName, std::string_view packageName,
    const coreml::MLModelConfiguration& configuration) {
    if (sharedFileExists(directory / compiledName)) return coreml::MLModel::load(directory / compiledName, configuration);
    if (sharedFileExists(directory / packageName)) return coreml::MLModel::loadPackage(directory / packageName, configuration);
    throw ASRError::processingFailed("Neither " + std::string(compiledName) + " nor " + std::string(packageName) +
                                     " found in " + directory.string());
}

// Fills a Parts value step by step and moves it into the returned set only after the checks pass,
// so a folder that fails them yields no partial set. It writes no member of a recogniser; a stream
// takes the result through loadFromShared.
SharedNemotronMultilingualModels StreamingNemotronMultilingualAsrManager::preloadShared(
    const fs::path& from, std::optional<coreml::MLModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    SharedNemotronMultilingualModels::Parts parts;
    parts.mlConfiguration = configuration.value_or(sharedDefaultConfiguration());
    logger.info("Preloading shared Nemotron multilingual models from " + from.string() + "...");

    const fs::path metadataPath = from / "metadata.json";
    // Checked before any model is opened, so a wrong folder fails at once instead of after a slow
    // encoder load.
    if (!sharedFileExists(metadataPath)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() + ".");
    }
    parts.config = NemotronMultilingualStreamingConfig(metadataPath);
    logger.info("Loaded multilingual config: " + std::to_string(parts.config.chunkMs()) + "ms chunks, vocab=" +
                std::to_string(parts.config.vocabSize()) + ", " + std::to_string(parts.config.numPrompts()) +
                " prompts");

    parts.encoder = loadShared(from, "encoder.mlmodelc", "encoder.mlpackage", parts.mlConfiguration);
    // The version test must stay on the left: model state exists only from macOS 15 on, and the
    // short circuit keeps the state descriptions from being read on older systems.
    if (platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0}) &&
        !parts.encoder->modelDescription().stateDescriptionsByName.empty()) {
        parts.encoderIsStateful = true;
        logger.info("Encoder has MLState \u2014 per-stream state will be allocated on consumer init");
    }

    // Either model may be missing at this point. The checks further down accept a folder without
    // them as long as a fused decoder is there and the batched joint is not.
    parts.decoder = loadSharedOptional(from, "decoder", parts.mlConfiguration, logger);
    parts.joint = loadSharedOptional(from, "joint", parts.mlConfiguration, logger);
    // The fused decoders form one chain: the first found is the decode path.
    parts.decoderJointArgmax = loadSharedOptional(from, "decoder_joint_argmax", parts.mlConfiguration, logger);
    if (!parts.decoderJointArgmax) {
        // Each later fused form is looked for only when the earlier ones are absent, so at most
        // one of the three pointers is set. A folder holding both decoder_joint_argmax and
        // decoder_joint loads just the first, which also saves memory.
        parts.decoderJointNoEncProj = loadSharedOptional(from, "decoder_joint_noencproj", parts.mlConfiguration, logger);
    }
    if (!parts.decoderJointArgmax && !parts.decoderJointNoEncProj) {
        parts.decoderJoint = loadSharedOptional(from, "decoder_joint", parts.mlConfiguration, logger);
    }
    // Only the batched joint gets this configuration, so its compute units can be changed through
    // the environment without moving the other models.
    const coreml::MLModelConfiguration batchedConfiguration =
        computeUnitOverride("VELORA_JOINT_BATCHED_CU", parts.mlConfiguration, logger);
    parts.jointNoEncProjBatched = loadSharedOptional(from, "joint_noencproj_batched", batchedConfiguration, logger);

    const bool fused = parts.decoderJointArgmax || parts.decoderJointNoEncProj || parts.decoderJoint;
    const bool barePair = parts.decoder && parts.joint;
    // Half a pair is no decode path: a folder with decoder but neither joint nor a fused model is
    // rejected here. The batched joint does not count as a path either.
    if (!fused && !barePair) {
        throw ASRError::processingFailed("No decode path in " + from.string() +
                                         ": provide a fused decoder_joint (B1/B3) "
                                         "or both bare decoder.mlmodelc + joint.mlmodelc.");
    }
    // This holds even when a fused decoder was found: fused plus batched without the bare pair
    // still throws.
    if (parts.jointNoEncProjBatched && !barePair) {
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing \u2014 K=4 needs both. "
            "Either add them or remove the smart-spec asset.");
    }
    if (!parts.jointNoEncProjBatched && !parts.decoder && !parts.joint) {
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");
    }

    // The tokenizer takes the language tag ids from the config, so the metadata has to be parsed
    // first. It is held as const because many streams share the one instance.
    parts.tokenizer =
        std::make_shared<const NemotronMultilingualTokenizer>(from / "tokenizer.json", parts.config.langTagTokenIds());
    logger.info("Shared models preload complete \u2014 ready for N consumers");
    return SharedNemotronMultilingualModels(std::move(parts));
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels& set) {
    std::lock_guard lock(mutex_);
    // Runs before any member is assigned, so a set it rejects by throwing leaves the recogniser
    // with its earlier models and settings.
    NemotronMultilingualMetadataCheck::requireUsable(set.config(), NemotronMultilingualMetadataCheck::Source::sharedSet,
                                                     " in the shared model set");
    mlConfiguration_ = set.mlConfiguration();
    config_ = set.config();
    // Decoding starts from the blank token, as if nothing had been emitted yet. This and the lines
    // below read config_, so they must follow its assignment.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId());
    // The mel extractors are built anew for each recogniser rather than taken from the set, one
    // for the main path and one for prefetching.
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures());
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures());

    // Each pointer is assigned even when the set holds null for it, so a fused decoder from an
    // earlier load cannot stay behind and be chosen over the new set's path.
    encoder_ = set.encoder();
    decoder_ = set.decoder();
    joint_ = set.joint();
    decoderJoint_ = set.decoderJoint();
    decoderJointArgmax_ = set.decoderJointArgmax();
    decoderJointNoEncProj_ = set.decoderJointNoEncProj();
    jointNoEncProjBatched_ = set.jointNoEncProjBatched();
    tokenizer_ = set.tokenizer();
    if (jointNoEncProjBatched_) {
        if (auto frames = sharedBatchedFrameCount(*jointNoEncProjBatched_)) jointNoEncProjBatchedK_ = *frames;
    }

    // An earlier encoder's state must not outlive it beside a stateless encoder.
    encoderState_.reset();
    // These calls come after the assignments above so that they see the new config and models, not
    // those of an earlier load.
    resetStatesLocked();
    makePredictionOptionsForModels();
    makeStepBuffers();
    logger_.info("Nemotron multilingual manager initialized from shared models (" + std::to_string(config_.chunkMs()) +
                 "ms chunks).");
}

}  // namespace velora
