/*
 * Loads the Sortformer model from a local path or through the model hub and runs it one chunk at a
 * time. Both loaders settle the compute units first, from the caller's choice or from the variant,
 * precision and memory of the machine, and end in the constructor, which allocates the input
 * arrays. runMainModel() overwrites those arrays, predicts, and picks the outputs by name and
 * element type, copying them into vectors. The arrays sit behind a shared pointer, so a run on one
 * copy of a SortformerModels value changes the inputs of the others.
 */
#include "velora/diarizer/sortformer/SortformerModels.h"

#include "platform/text/NumberFormat.h"
#include "velora/diarizer/sortformer/SortformerError.h"
#include "velora/models/Repo.h"
#include "velora/shared/ANEMemoryOptimizer.h"
#include "velora/shared/MLModelCompat.h"
#include "velora/shared/MLModelConfigurationUtils.h"
#include "velora/shared/MultiArrayFloats.h"
#include "velora/shared/ZeroCopyDiarizerFeatureProvider.h"
#include "velora/shared/download/ModelHub.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace velora {

namespace fs = std::filesystem;

using coreml::MLComputeUnits;
using coreml::MLFeatureValue;
using coreml::MLMultiArray;
using coreml::MLMultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

// Steady clock, so a change of the system time during a long load cannot distort the figure.
double sortformerModelsSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string unitsRawValue(MLComputeUnits units) { return std::to_string(static_cast<int>(units)); }

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn it
// into a negative length.
std::int32_t int32Length(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> parseSignedDecimal(const std::string& text) {
    // std::from_chars takes a leading minus but no plus, so the sign is stripped here and a minus
    // put back before parsing.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A second sign is refused here; otherwise "+-5" would lose its plus and parse as -5.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    // Parsing with the minus in place, rather than negating afterwards, lets the smallest 64-bit
    // value through, whose magnitude has no positive counterpart.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Trailing characters and out-of-range numbers both fail: "12 " stops before the end of the
    // text, and a value beyond 64 bits sets the error code.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

// The Float32 output `name`, when the model returned one.
std::shared_ptr<MLMultiArray> outputOfType(const coreml::MLFeatureProvider& result, const std::string& name,
                                           MLMultiArrayDataType type) {
    // A missing name, a value that is not an array and an array of another element type all give
    // null, so the caller can go on to the next candidate name.
    auto value = result.featureValue(name);
    if (!value || !value->multiArrayValue() || value->multiArrayValue()->dataType() != type) return nullptr;
    return value->multiArrayValue();
}

// An empty array counts as missing, which keeps value(0) from reading past the end and lets the
// caller try its fallback name.
std::optional<std::int64_t> firstLength(const coreml::MLFeatureProvider& result, const std::string& name) {
    auto array = outputOfType(result, name, MLMultiArrayDataType::int32);
    if (!array || array->count() == 0) return std::nullopt;
    return static_cast<std::int64_t>(array->value(0));
}

std::string_view caseName(ModelNames::Sortformer::Variant variant) {
    using Variant = ModelNames::Sortformer::Variant;
    switch (variant) {
        case Variant::fastV2: return "fastV2";
        case Variant::fastV2_1: return "fastV2_1";
        case Variant::balancedV2: return "balancedV2";
        case Variant::balancedV2_1: return "balancedV2_1";
        case Variant::highContextV2: return "highContextV2";
        case Variant::highContextV2_1: return "highContextV2_1";
        case Variant::efficientV2_1: return "efficientV2_1";
    }
    return "unknown";
}

}  // namespace

// The arrays every copy of a value shares.
struct SortformerModels::Arrays {
    // The optimizer that creates the arrays also performs the copies into them, so it lives as
    // long as they do.
    ANEMemoryOptimizer memoryOptimizer;
    std::shared_ptr<MLMultiArray> chunkArray;
    std::shared_ptr<MLMultiArray> chunkLengthArray;
    std::shared_ptr<MLMultiArray> fifoArray;
    std::shared_ptr<MLMultiArray> fifoLengthArray;
    std::shared_ptr<MLMultiArray> spkcacheArray;
    std::shared_ptr<MLMultiArray> spkcacheLengthArray;
};

const AppLogger& SortformerModels::logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

// The array shapes are fixed here from config, so the value must later be fed with chunks and
// state produced under the same sizes. SortformerStateUpdater::streamingUpdate() shrinks the FIFO
// and the speaker cache back to fifoLen and spkcacheLen once they overflow, which is what lets
// them fit these arrays on the next run.
SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<coreml::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)), compilationDuration_(compilationDuration), arrays_(std::make_shared<Arrays>()) {
    auto& a = *arrays_;
    auto& optimizer = a.memoryOptimizer;
    const auto f32 = MLMultiArrayDataType::float32;
    a.chunkArray = optimizer.createAlignedArray({1, config.chunkMelFrames(), config.melFeatures}, f32);
    a.fifoArray = optimizer.createAlignedArray({1, config.fifoLen, config.preEncoderDims}, f32);
    a.spkcacheArray = optimizer.createAlignedArray({1, config.spkcacheLen, config.preEncoderDims}, f32);
    // The lengths travel beside the padded arrays because the padding alone does not tell the
    // model where the real frames end.
    a.chunkLengthArray = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    a.fifoLengthArray = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
    a.spkcacheLengthArray = optimizer.createAlignedArray({1}, MLMultiArrayDataType::int32);
}

// Neither loader below calls this: load() starts from a plain configuration and
// loadFromHuggingFace() passes bare compute units to the hub.
coreml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? MLComputeUnits::cpuAndNeuralEngine
                                                                : MLComputeUnits::all);
}

// Probes the current machine; the other overload takes the probe as an argument, so the decision
// can be made for a given memory size.
MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config) {
    return recommendedComputeUnits(config, platform::sysinfo::HostProbe{});
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                                         const platform::sysinfo::HostProbe& host) {
    using Variant = ModelNames::Sortformer::Variant;
    // Variant and precision are tested before the host is asked for its memory, and a config
    // without a variant gets all units like the smaller models.
    if (!config.modelVariant || (*config.modelVariant != Variant::highContextV2 &&
                                 *config.modelVariant != Variant::highContextV2_1)) {
        return MLComputeUnits::all;
    }
    if (config.precision != ModelNames::Sortformer::ModelPrecision::fp16) return MLComputeUnits::all;
    // 0x1p-30 is 1 / 2^30, turning bytes into GiB. The bound is strict: 8589934592 bytes give
    // exactly 8.0 and keep all units, while 8053063680 bytes give 7.5 and go to the CPU.
    const double gib = static_cast<double>(host.physicalMemoryBytes()) * 0x1p-30;
    if (!(gib < 8)) return MLComputeUnits::all;
    logger().warning("Loading large fp16 " + std::string(caseName(*config.modelVariant)) + " head on a " +
                     platform::text::formatFixed(gib, 1) +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang (issue #726). Use "
                     "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    // Applies just where the caller named no units; an explicit choice skips this function in both
    // loaders.
    return MLComputeUnits::cpuOnly;
}

// The extension decides, compared exactly and with case; the contents of the path are not
// inspected here.
std::shared_ptr<coreml::MLModel> SortformerModels::loadModelFile(const fs::path& path,
                                                                const coreml::MLModelConfiguration& configuration) {
    // A compiled bundle is what compiling would produce.
    if (path.extension() == ".mlmodelc") return coreml::MLModel::load(path, configuration);
    return coreml::MLModel::loadPackage(path, configuration);
}

SortformerModels SortformerModels::load(const SortformerConfig& config, const fs::path& mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    // The clock starts before compiling, so the duration stored in the value covers compiling and
    // loading together.
    const auto start = Clock::now();
    logger().info("Compiling main model...");
    coreml::MLModelConfiguration configuration;
    // The recommendation is evaluated just when needed, so explicit units also avoid its memory
    // probe and its warning.
    configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);

    auto model = loadModelFile(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" + unitsRawValue(configuration.computeUnits) + ")");
    const double seconds = sortformerModelsSecondsSince(start);
    logger().info("Models loaded in " + platform::text::formatFixed(seconds, 2) + "s");
    return SortformerModels(config, std::move(model), seconds);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                                       const std::optional<fs::path>& cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       const DownloadProgressHandler& progressHandler) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = Clock::now();
    const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    // Without a variant there is no bundle name to ask the hub for, so this has to come before
    // modelVariant is dereferenced below.
    if (!config.modelVariant) throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    // The file name depends on variant and precision, and it serves both as the request to the hub
    // and as the key of the loaded model in the returned map.
    const std::string bundle = config.modelVariant->fileName(config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
    const auto units = computeUnits ? *computeUnits : recommendedComputeUnits(config);

    auto models = ModelHub::loadModels(Repo::sortformer, {bundle}, directory, units, bundle,
                                       DownloadConfig::defaultConfig(), progressHandler);
    auto found = models.find(bundle);
    // A null model under the right key is treated like an absent one, so the constructor receives
    // a usable pointer and embeddedConfig() and runMainModel() can dereference mainModel_
    // unchecked.
    if (found == models.end() || !found->second) {
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    }
    // Started before the hub call, so compilationDuration() of this value includes download time
    // when something had to be fetched.
    const double seconds = sortformerModelsSecondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + platform::text::formatFixed(seconds, 2) + "s");
    return SortformerModels(config, found->second, seconds);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = mainModel_->modelDescription().userDefinedMetadata;
    std::array<std::int64_t, 5> values{};
    // The order of the keys must match the field order of EmbeddedConfig, because the values are
    // passed on by position. A swap would still compile and silently exchange two sizes.
    const std::array<const char*, 5> keys{"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len",
                                          "spkcache_len"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto entry = metadata.find(keys[i]);
        // One absent or malformed size discards the whole result, so a caller gets five sizes from
        // the model or none, not a mix with zeros.
        if (entry == metadata.end()) return std::nullopt;
        auto parsed = parseSignedDecimal(entry->second);
        if (!parsed) return std::nullopt;
        values[i] = *parsed;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput SortformerModels::runMainModel(std::span<const float> chunk,
                                                                 std::int64_t chunkLength,
                                                                 std::span<const float> spkcache,
                                                                 std::int64_t spkcacheLength,
                                                                 std::span<const float> fifo, std::int64_t fifoLength,
                                                                 const SortformerConfig&) const {
    // The method is const but writes through arrays_, so const access does not make concurrent
    // runs possible.
    auto& a = *arrays_;
    // The arrays still hold the previous run. Padding the rest with zeros clears it: after a run
    // with 112 frames, a 60-frame chunk would otherwise be followed by 52 stale ones.
    a.memoryOptimizer.optimizedCopy(chunk, *a.chunkArray, 0, true);
    a.memoryOptimizer.optimizedCopy(fifo, *a.fifoArray, 0, true);
    a.memoryOptimizer.optimizedCopy(spkcache, *a.spkcacheArray, 0, true);
    a.chunkLengthArray->setValue(0, int32Length(chunkLength));
    a.fifoLengthArray->setValue(0, int32Length(fifoLength));
    a.spkcacheLengthArray->setValue(0, int32Length(spkcacheLength));
    // The provider wraps the same arrays that were just filled, so the copies and lengths above
    // must be complete before the prediction starts.
    ZeroCopyDiarizerFeatureProvider inputs({
        {"chunk", MLFeatureValue(a.chunkArray)},
        {"chunk_lengths", MLFeatureValue(a.chunkLengthArray)},
        {"spkcache", MLFeatureValue(a.spkcacheArray)},
        {"spkcache_lengths", MLFeatureValue(a.spkcacheLengthArray)},
        {"fifo", MLFeatureValue(a.fifoArray)},
        {"fifo_lengths", MLFeatureValue(a.fifoLengthArray)},
    });
    auto result = compatPrediction(*mainModel_, inputs);

    const auto f32 = MLMultiArrayDataType::float32;
    // The suffixed name is tried first. An output of the wrong element type counts as missing, so
    // the message below can also mean that the name exists but is not Float32.
    auto preds = outputOfType(*result, "speaker_preds_out", f32);
    if (!preds) preds = outputOfType(*result, "speaker_preds", f32);
    if (!preds) throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");

    // This is the model's own count of encoder frames for the chunk, returned as chunkLength; it
    // differs from the chunkLength argument, which counts the input's mel frames.
    auto length = firstLength(*result, "chunk_pre_encoder_lengths_out");
    if (!length) length = firstLength(*result, "chunk_pre_encoder_lengths");
    if (!length) {
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    }

    auto embs = outputOfType(*result, "chunk_pre_encoder_embs_out", f32);
    if (!embs) embs = outputOfType(*result, "chunk_pre_encoder_embs", f32);
    // Float16 is the last resort, so a Float32 array under the unsuffixed name wins over a Float16
    // one under the suffixed name.
    if (!embs) embs = outputOfType(*result, "chunk_pre_encoder_embs_out", MLMultiArrayDataType::float16);
    if (!embs) throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");

    return {MultiArrayFloats::floats(*preds), MultiArrayFloats::floats(*embs), *length};
}

}  // namespace velora
