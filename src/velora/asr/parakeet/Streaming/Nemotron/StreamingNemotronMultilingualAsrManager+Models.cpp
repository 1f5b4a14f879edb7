// Finding model bundles (compiling packages once), compute units per model
// from the environment, and prediction options with preallocated outputs.
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include "platform/fs/FileOperations.h"
#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/ASRError.h"

#include <array>
#include <cstdlib>

namespace velora {

namespace fs = std::filesystem;

namespace {

struct ComputeUnitsValue {
    std::string_view name;
    coreml::MLComputeUnits units;
};

// Names are in upper case because the environment value is upper-cased before it is compared. The
// first two spellings choose the same units.
constexpr std::array<ComputeUnitsValue, 5> computeUnitsValues{{
    {"CPU", coreml::MLComputeUnits::cpuOnly},
    {"CPU_ONLY", coreml::MLComputeUnits::cpuOnly},
    {"CPU_AND_GPU", coreml::MLComputeUnits::cpuAndGPU},
    {"ALL", coreml::MLComputeUnits::all},
    {"CPU_AND_NE", coreml::MLComputeUnits::cpuAndNeuralEngine},
}};

bool modelsItemExists(const fs::path& path) {
    std::error_code ignored;
    // With an error code passed in, a path that cannot be queried does not throw; it counts as
    // absent.
    return fs::exists(path, ignored);
}

// The compiled bundle's place beside the package: the compiled name without
// its extension, as ".mlmodelc".
fs::path compiledTarget(const fs::path& directory, std::string_view compiled) {
    fs::path name(compiled);
    // A name that already ends in .mlmodelc is unchanged, so the target is then the very path
    // looked for first. Any other extension is swapped, so "a.bin" gives "a.mlmodelc".
    name.replace_extension(".mlmodelc");
    return directory / name;
}

// Only an array output of one fixed, positive shape can be written in place:
// anything else the model may give in a shape of its own choosing.
bool isBackable(const coreml::MLFeatureDescription& output) {
    // A flexible output is refused even when its listed shape looks fixed, as the model may return
    // another size.
    if (output.type != coreml::MLFeatureType::multiArray || output.hasShapeFlexibility()) return false;
    if (output.shape.empty()) return false;
    for (std::int64_t dimension : output.shape) {
        if (dimension <= 0) return false;
    }
    return true;
}

}  // namespace

// Looks for the ready bundle first, then the package, and throws if neither exists. A package is
// compiled only when no earlier result lies beside it, so the path returned is a compiled bundle,
// possibly in a temporary place.
fs::path StreamingNemotronMultilingualAsrManager::locateModelBundle(const fs::path& directory,
                                                                   std::string_view compiled,
                                                                   std::string_view uncompiled) const {
    const fs::path bundle = directory / compiled;
    if (modelsItemExists(bundle)) return bundle;
    const fs::path package = directory / uncompiled;
    if (!modelsItemExists(package)) {
        throw ASRError::processingFailed("Could not find " + std::string(compiled) + " or " + std::string(uncompiled) +
                                         " in " + directory.string());
    }
    const fs::path target = compiledTarget(directory, compiled);
    if (modelsItemExists(target)) return target;
    logger_.info("Compiling " + std::string(uncompiled) + " to .mlmodelc (first run only)...");
    // This stands outside the try block: a package that fails to compile is an error for the
    // caller, while a failed move is not.
    const fs::path temporary = coreml::MLModel::compileModel(package);
    try {
        // The target was absent a moment ago, but compiling takes time; one that has appeared
        // meanwhile is removed to make room for the move.
        if (modelsItemExists(target)) fs::remove_all(target);
        platform::fs::moveItem(temporary, target);
        return target;
    } catch (const std::exception& error) {
        logger_.warning("Could not cache compiled model next to .mlpackage (" + std::string(error.what()) +
                        "); using temp path.");
        // The compiled model is still usable where it was built. With nothing stored at the
        // target, a later call may compile again.
        return temporary;
    }
}

coreml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::computeUnitOverride(
    std::string_view name, const coreml::MLModelConfiguration& base, const AppLogger& logger) {
    // A string view need not end in a null character, which getenv requires, hence the string
    // copy.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return base;
    const std::string value = platform::text::uppercased(raw);
    for (const auto& [accepted, units] : computeUnitsValues) {
        if (value != accepted) continue;
        // A match starts from a default configuration and sets its compute units alone; other
        // settings in base are not carried over. An unset variable returns base silently, while an
        // unknown or empty value returns base with a warning.
        coreml::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        logger.info(std::string(name) + "=" + value + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(units)));
        return configuration;
    }
    logger.warning("Unknown value for " + std::string(name) + ": " + value + "; ignoring");
    return base;
}

// These outputs become inputs of a later prediction. A preallocated array would be written by the
// same call that reads it, so they are kept out of the backings.
const std::set<std::string, std::less<>>& StreamingNemotronMultilingualAsrManager::loopbackOutputNames() {
    static const std::set<std::string, std::less<>> names{"h_out",         "c_out",         "cache_channel_out",
                                                          "cache_time_out", "cache_len_out", "mel_cache_out"};
    return names;
}

// Empty when there is no model or no output qualifies; encodeChunk then falls back to default
// options.
std::optional<coreml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::makePredictionOptions(
    const std::shared_ptr<coreml::MLModel>& model) {
    if (!model) return std::nullopt;
    coreml::MLPredictionOptions options;
    for (const auto& [name, output] : model->modelDescription().outputDescriptionsByName) {
        if (loopbackOutputNames().contains(name) || !isBackable(output)) continue;
        try {
            // The backing is reused by every prediction made with these options, so an output must
            // be consumed before the next such call overwrites it.
            options.outputBackings.emplace(name, coreml::MLMultiArray::make(output.shape, output.dataType));
        } catch (const std::exception&) {
            // An array that cannot be made is left to the model to allocate.
        }
    }
    if (options.outputBackings.empty()) return std::nullopt;
    return options;
}

}  // namespace velora
