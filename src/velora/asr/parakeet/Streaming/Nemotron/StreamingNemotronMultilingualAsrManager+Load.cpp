// Loading a multilingual model folder: metadata, encoder, every decoding
// model the folder offers, tokenizer; then prediction options, step buffers
// and one warm-up run of each model.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "velora/asr/RecognizerArrays.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronMultilingualMetadataCheck.h"

#include <cstdlib>
#include <limits>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Fills the manager from one model folder, in an order where each stage depends on the one before.
// The metadata is checked first, because it sets the blank id, the prompt and the array sizes;
// then the models are loaded, with a null field meaning that the folder lacks that model or a
// preferred one took its place. Options, buffers and warm-up follow from those fields. loadModels
// holds mutex_ from start to end, and the private helpers here take no lock themselves, so they
// rely on the caller holding it.
constexpr std::int64_t projectedWidth = 640;

bool pathExists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// Each element is written explicitly, so the result does not depend on what a newly made array
// contains. The shape's product is the number of writes: {1, 640, 1} takes 640.
coreml::MLFeatureValue zeroFloats(std::vector<std::int64_t> shape) {
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array->count(); ++i) array->setValue(i, 0.0);
    return coreml::MLFeatureValue(array);
}

// One warm-up prediction; whatever goes wrong only skips it.
void warmupRun(const std::shared_ptr<coreml::MLModel>& model,
               const std::function<std::map<std::string, coreml::MLFeatureValue>()>& inputs,
               const coreml::MLPredictionOptions& options = {}) {
    // The inputs arrive as a function so that they are built inside the try block; a failed
    // allocation is then swallowed like a failed prediction.
    try {
        model->prediction(coreml::MLDictionaryFeatureProvider(inputs()), options);
    } catch (const std::exception&) {
        // Warm-up is best effort: the real chunk reports a real failure.
    }
}

}  // namespace

// Waits for a running loadModels, which holds the same mutex throughout, and returns a copy that
// stays valid after the lock is released.
std::optional<fs::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
    std::lock_guard lock(mutex_);
    return modelDirectory_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::jointNoEncProjBatchedK() const {
    std::lock_guard lock(mutex_);
    return jointNoEncProjBatchedK_;
}

// True only after a load on system version 15 or later whose encoder declares state.
bool StreamingNemotronMultilingualAsrManager::hasEncoderState() const {
    std::lock_guard lock(mutex_);
    return encoderState_ != nullptr;
}

// The encoder and the optional models all load through here, so a modelLoader_, when set, replaces
// CoreML loading for the whole folder.
StreamingNemotronMultilingualAsrManager::Model StreamingNemotronMultilingualAsrManager::loadModel(
    const fs::path& bundle, const coreml::MLModelConfiguration& configuration) const {
    if (modelLoader_) return modelLoader_(bundle, configuration);
    return coreml::MLModel::load(bundle, configuration);
}

// Optional means that the bundle may be absent, not that it may fail: an exception from loading a
// bundle that exists ends loadModels. For "decoder" the candidates are decoder.mlmodelc and
// decoder.mlpackage.
void StreamingNemotronMultilingualAsrManager::loadOptionalModel(Model& field, const fs::path& directory,
                                                                std::string_view name,
                                                                std::optional<std::string_view> computeUnitVariable) {
    const std::string compiled = std::string(name) + ".mlmodelc";
    const std::string package = std::string(name) + ".mlpackage";
    // The field is left untouched here, so it is null only because loadModels reset it beforehand.
    if (!pathExists(directory / compiled) && !pathExists(directory / package)) return;
    const fs::path bundle = locateModelBundle(directory, compiled, package);
    // Without a variable name the model gets the manager's configuration unchanged.
    const coreml::MLModelConfiguration configuration =
        computeUnitVariable ? computeUnitOverride(*computeUnitVariable, mlConfiguration_, logger_) : mlConfiguration_;
    field = loadModel(bundle, configuration);
}

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path& directory) {
    std::lock_guard lock(mutex_);
    logger_.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
    modelDirectory_ = directory;
    const fs::path metadataPath = directory / "metadata.json";
    if (!pathExists(metadataPath)) {
        throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    }
    // The metadata is read into a local and checked before it replaces config_, so an unusable
    // file leaves the earlier configuration and models in place.
    NemotronMultilingualStreamingConfig metadata(metadataPath);
    NemotronMultilingualMetadataCheck::requireUsable(metadata, NemotronMultilingualMetadataCheck::Source::modelFolder,
                                                     " in " + metadataPath.string());
    config_ = std::move(metadata);
    // Both values come from the new metadata and so must follow the assignment to config_. A
    // prompt chosen before this load gives way to the folder's default.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
    currentPromptId_ = static_cast<std::int32_t>(config_.defaultPromptId());
    // A new folder is a new model set: nothing of an earlier one may stay.
    for (Model* field : {&encoder_, &decoder_, &joint_, &decoderJointArgmax_, &decoderJointNoEncProj_, &decoderJoint_,
                         &jointNoEncProjBatched_}) {
        field->reset();
    }
    // This state was made by the previous encoder and must not outlive it; the new encoder gets
    // its own below if it declares one.
    encoderState_.reset();
    logger_.info("Loaded multilingual config: " + std::to_string(config_.chunkMs()) +
                 "ms chunks, vocab=" + std::to_string(config_.vocabSize()) + ", " +
                 std::to_string(config_.numPrompts()) + " prompts, default=" +
                 std::to_string(config_.defaultPromptId()));
    melExtractor_ = NemotronMelExtractor::make(config_.melFeatures());
    prefetchMelExtractor_ = NemotronMelExtractor::make(config_.melFeatures());

    const fs::path encoderBundle = locateModelBundle(directory, "encoder.mlmodelc", "encoder.mlpackage");
    // The encoder is the one model loaded without a presence test, since the folder is of no use
    // without it and the next lines dereference it.
    encoder_ = loadModel(encoderBundle, computeUnitOverride("VELORA_ENCODER_CU", mlConfiguration_, logger_));
    // The version is tested first because CoreML model state exists only from system version 15
    // on; on older systems the description is not examined and encoderState_ stays null.
    if (platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0}) &&
        !encoder_->modelDescription().stateDescriptionsByName.empty()) {
        encoderState_ = encoder_->makeState();
        logger_.info("Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path");
    }

    // The separate decoder and joint are loaded whenever present, even beside a fused model.
    loadOptionalModel(decoder_, directory, "decoder", "VELORA_DECODER_CU");
    loadOptionalModel(joint_, directory, "joint", "VELORA_JOINT_CU");
    loadOptionalModel(decoderJointArgmax_, directory, "decoder_joint_argmax", "VELORA_DECODERJOINT_CU");
    if (decoderJointArgmax_) logger_.info("Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path");
    // The three fused models are tried in order of preference and at most one is loaded. A folder
    // holding all of them gets decoder_joint_argmax alone, which saves loading models that would
    // not be used.
    if (!decoderJointArgmax_) {
        loadOptionalModel(decoderJointNoEncProj_, directory, "decoder_joint_noencproj", std::nullopt);
        if (decoderJointNoEncProj_) logger_.info("Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path");
    }
    if (!decoderJointArgmax_ && !decoderJointNoEncProj_) {
        loadOptionalModel(decoderJoint_, directory, "decoder_joint", std::nullopt);
        if (decoderJoint_) logger_.info("Loaded decoder_joint \u2014 using merged inner-loop path");
    }
    loadOptionalModel(jointNoEncProjBatched_, directory, "joint_noencproj_batched", "VELORA_JOINT_BATCHED_CU");
    if (jointNoEncProjBatched_) {
        logger_.info("Loaded joint_noencproj_batched \u2014 smart speculative-blank path available");
        // The frame count must be known before the report below prints it and before warm-up sizes
        // its input with it.
        readBatchedJointFrameCount();
    }
    reportSmartSpeculative();

    // The tokenizer needs the language tag ids from config_, so it cannot be built before the
    // metadata has been accepted.
    tokenizer_ = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                       config_.langTagTokenIds());
    rebuildVocabularyBias();
    resetStatesLocked();
    makePredictionOptionsForModels();
    makeStepBuffers();
    // Warm-up comes last because it reads the state arrays, the frame count and the prediction
    // options. A failed prediction in it does not fail the load.
    warmupModels();
    logger_.info("Nemotron multilingual models loaded successfully (" + std::to_string(config_.chunkMs()) +
                 "ms chunks).");
}

// Takes K from the second dimension of the encoder_proj input: a shape of {1, 4, 640} gives 4. If
// the input is missing, is no multi-array, or has fewer than two dimensions or a second one below
// 1, the field keeps its value.
void StreamingNemotronMultilingualAsrManager::readBatchedJointFrameCount() {
    const auto& inputs = jointNoEncProjBatched_->modelDescription().inputDescriptionsByName;
    const auto input = inputs.find("encoder_proj");
    if (input == inputs.end() || input->second.type != coreml::MLFeatureType::multiArray) return;
    const auto& shape = input->second.shape;
    if (shape.size() < 2 || shape[1] < 1) return;
    jointNoEncProjBatchedK_ = shape[1];
    logger_.info("Smart-spec K = " + std::to_string(jointNoEncProjBatchedK_) +
                 " (from joint_noencproj_batched encoder_proj input shape)");
}

// Only writes log lines and changes no field. "0", "false" and "no" in any letter case count as
// disabled; any other value, even an empty one, counts as set but not disabling.
void StreamingNemotronMultilingualAsrManager::reportSmartSpeculative() const {
    const char* raw = std::getenv("VELORA_ENABLE_SMART_SPECULATIVE");
    if (raw != nullptr) {
        std::string lowered(raw);
        // The cast to unsigned char is required, as std::tolower is undefined for negative char
        // values.
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered == "0" || lowered == "false" || lowered == "no") {
            logger_.info(std::string("Smart-spec: explicitly disabled via VELORA_ENABLE_SMART_SPECULATIVE=") + raw);
            return;
        }
    }
    if (jointNoEncProjBatched_) {
        logger_.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK_) + ")");
        return;
    }
    const std::string line =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    // Someone who set the variable gets a warning that the model is absent; otherwise its absence
    // is ordinary and logged as information.
    if (raw != nullptr) logger_.warning(line);
    else logger_.info(line);
}

// Must run after loading, since each set of options is made from the model itself. Fields left
// null by the load are passed as well.
void StreamingNemotronMultilingualAsrManager::makePredictionOptionsForModels() {
    encoderPredictionOptions_ = makePredictionOptions(encoder_);
    decoderPredictionOptions_ = makePredictionOptions(decoder_);
    jointPredictionOptions_ = makePredictionOptions(joint_);
    decoderJointPredictionOptions_ = makePredictionOptions(decoderJoint_);
    decoderJointArgmaxPredictionOptions_ = makePredictionOptions(decoderJointArgmax_);
    decoderJointNoEncProjPredictionOptions_ = makePredictionOptions(decoderJointNoEncProj_);
    jointNoEncProjBatchedPredictionOptions_ = makePredictionOptions(jointNoEncProjBatched_);
}

void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
    using coreml::MLMultiArrayDataType;
    try {
        encoderStepBuf_ = coreml::MLMultiArray::make({1, config_.encoderDim(), 1}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        // A buffer from an earlier folder may have a different encoderDim, so on failure it is
        // cleared instead of being kept with the wrong shape.
        encoderStepBuf_.reset();
    }
    try {
        encoderProjStepBuf_ = coreml::MLMultiArray::make({1, 1, projectedWidth}, MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderProjStepBuf_.reset();
    }
    try {
        // The token buffers have fixed shapes that do not depend on the folder, which is why an
        // earlier one remains usable.
        tokenInputBuf_ = coreml::MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    } catch (const std::exception&) {
        // The previous buffer serves as well.
    }
    try {
        tokenLenBuf_ = RecognizerArrays::int32Filled({1}, 1);
    } catch (const std::exception&) {
        // The previous buffer serves as well.
    }
}

// One prediction per model the decoding will use, on zero inputs, so the
// first chunk does not pay for first-run set-up. Changes no field.
void StreamingNemotronMultilingualAsrManager::warmupModels() {
    // These arrays go into the inputs directly, so warm-up is skipped entirely if one of them is
    // null.
    if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ || !hState_ || !cState_) return;
    warmupEncoder();
    Array token;
    Array tokenLength;
    Array encoderFrame;
    try {
        // The blank id serves as the token because it comes from the metadata and is thus a valid
        // input for this model set.
        token = RecognizerArrays::int32Filled({1, 1}, config_.blankIdx());
        tokenLength = RecognizerArrays::int32Filled({1}, 1);
        encoderFrame = zeroFloats({1, config_.encoderDim(), 1}).multiArrayValue();
    } catch (const std::exception&) {
        // The encoder has already been warmed at this point; only the decoding models are skipped.
        return;
    }
    warmupDecoders(token, tokenLength, encoderFrame);
    if (jointNoEncProjBatched_) {
        warmupRun(
            jointNoEncProjBatched_,
            [&] {
                // The input must have the K frames the model was built for: with K = 4 the shape
                // is {1, 4, 640}, or 2560 zeros.
                return std::map<std::string, coreml::MLFeatureValue>{
                    {"encoder_proj", zeroFloats({1, jointNoEncProjBatchedK_, projectedWidth})},
                    {"decoder", zeroFloats({1, projectedWidth, 1})}};
            },
            jointNoEncProjBatchedPredictionOptions_.value_or(coreml::MLPredictionOptions{}));
    }
    // Written even when single runs failed, because warmupRun does not report failures.
    logger_.info("Model warm-up complete");
}

// Feeds one full chunk of silence-like zeros, with mel_length equal to the frame count so that no
// frame is marked as padding. The manager's own cache arrays serve as inputs and the prediction's
// result is dropped, so the cache fields still refer to the same arrays afterwards.
void StreamingNemotronMultilingualAsrManager::warmupEncoder() {
    warmupRun(encoder_, [&] {
        return std::map<std::string, coreml::MLFeatureValue>{
            {"mel", zeroFloats({1, config_.melFeatures(), config_.totalMelFrames()})},
            {"mel_length", coreml::MLFeatureValue(RecognizerArrays::int32Filled({1}, config_.totalMelFrames()))},
            {"cache_channel", coreml::MLFeatureValue(cacheChannel_)},
            {"cache_time", coreml::MLFeatureValue(cacheTime_)},
            {"cache_len", coreml::MLFeatureValue(cacheLen_)},
            {"prompt_id", coreml::MLFeatureValue(RecognizerArrays::int32Filled({1}, currentPromptId_))}};
    });
}

// Runs the argmax model if loaded, otherwise decoder_joint, otherwise the separate pair. The pair
// needs both halves: a decoder without a joint is not warmed.
void StreamingNemotronMultilingualAsrManager::warmupDecoders(const Array& token, const Array& tokenLength,
                                                             const Array& encoderFrame) {
    // Each call builds a new map around the same arrays, so a caller may remove entries without
    // affecting another run.
    const auto stepInputs = [&] {
        return std::map<std::string, coreml::MLFeatureValue>{{"token", coreml::MLFeatureValue(token)},
                                                             {"token_length", coreml::MLFeatureValue(tokenLength)},
                                                             {"h_in", coreml::MLFeatureValue(hState_)},
                                                             {"c_in", coreml::MLFeatureValue(cState_)},
                                                             {"encoder", coreml::MLFeatureValue(encoderFrame)}};
    };
    if (decoderJointArgmax_) {
        warmupRun(decoderJointArgmax_, stepInputs);
    } else if (decoderJoint_) {
        warmupRun(decoderJoint_, stepInputs);
    } else if (decoder_ && joint_) {
        warmupRun(decoder_, [&] {
            auto inputs = stepInputs();
            // The separate decoder works on the token and its states alone; the encoder frame goes
            // to the joint.
            inputs.erase("encoder");
            return inputs;
        });
        warmupRun(joint_, [&] {
            // warmupRun discards the decoder's result, so zeros of shape {1, 640, 1} stand in for
            // it here.
            return std::map<std::string, coreml::MLFeatureValue>{
                {"encoder", coreml::MLFeatureValue(encoderFrame)}, {"decoder", zeroFloats({1, projectedWidth, 1})}};
        });
    }
}

}  // namespace velora
