// The version 3 path of the model store: loading the pinned package into one
// pipeline, and speaking through it.
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"

#include "platform/sysinfo/PlatformVersion.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pipeline.h"

#include <utility>

namespace velora {

namespace {

// The sum of the entries whose key passes `matches`.
template <class Matches>
double storeV3Sum(const std::map<std::string, double>& timings, const Matches& matches) {
    double sum = 0;
    for (const auto& [key, milliseconds] : timings) {
        if (matches(key)) sum += milliseconds;
    }
    return sum;
}

// A key the pipeline did not report counts as 0 ms, so a stage without a timing needs no special
// case.
double storeV3Entry(const std::map<std::string, double>& timings, const std::string& key) {
    const auto found = timings.find(key);
    return found == timings.end() ? 0 : found->second;
}

}  // namespace

// Refuses an unfit platform, variant or placement before downloading anything, then builds the
// vocabulary, default voice and pipeline in locals and commits them together. A default voice that
// fails thus fails the whole load, unlike in loadModels(), which commits the seven models first.
void RorudiVurModelStore::loadV3Models(const platform::dispatch::CancellationToken& token) {
    if (!platform::sysinfo::PlatformVersion::isAtLeast({15, 0, 0})) {
        throw RorudiVurError::inputProcessingFailed("ANE-v3 requires macOS 15 / iOS 18 or newer");
    }
    RorudiVurV3Assets::validateVariant(variant_);
    // The pipeline places every model itself; other placements were never validated.
    if (!(computeUnits_ == RorudiVurComputeUnits::defaultUnits() || computeUnits_ == RorudiVurComputeUnits::aneTailGpu)) {
        // Placements are compared by value. Past platform 26 the default is aneTailCpu, so both
        // tail placements pass; up to 26 the default is aneTailGpu, so aneTailCpu ends here.
        throw RorudiVurError::inputProcessingFailed(
            "ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units");
    }
    const auto root = RorudiVurV3Assets::ensure(variant_, directory_);
    auto vocab = std::make_shared<const RorudiVurVocab>(RorudiVurVocab::load(root / "vocab.json"));
    const std::string voice(variant_.defaultVoice());
    auto pack = std::make_shared<const RorudiVurVoicePack>(
        RorudiVurVoicePack::load(RorudiVurV3Assets::ensureVoice(voice, variant_, root)));
    logger_.info("Loading RorudiVur ANE-v3 models from " + root.string() + "...");
    RorudiVurV3Pipeline::ModelFiles files;
    files.load = loader_;
    auto pipeline = std::make_shared<RorudiVurV3Pipeline>(root / "base", root / "fast", root / "decoder", files);
    std::lock_guard lock(mutex_);
    // Checked under the lock, so a cleanup() that cancelled sees nothing committed.
    token.throwIfCancelled();
    v3Pipeline_ = std::move(pipeline);
    vocab_ = std::move(vocab);
    voicePacks_[voice] = std::move(pack);
    // voicePack() refuses uncached voices until this is set, and fetches further ones with it as
    // their root.
    repoDirectory_ = root;
}

RorudiVurSynthesisResult RorudiVurModelStore::synthesizeV3(const std::vector<std::int32_t>& inputIds,
                                                           const std::vector<float>& styleS,
                                                           const std::vector<float>& styleTimbre, float speed) {
    std::shared_ptr<RorudiVurV3Pipeline> pipeline;
    {
        std::lock_guard lock(mutex_);
        // A shared copy keeps the pipeline alive through the synthesis even if cleanup() drops the
        // store's own meanwhile.
        pipeline = v3Pipeline_;
    }
    if (!pipeline) throw RorudiVurError::modelNotLoaded("ANE-v3");
    // Two timbre values and three s values would give five, with s starting at index 2. Swapping
    // the halves would keep the length, so the size alone would not reveal the mistake.
    std::vector<float> style(styleTimbre);
    style.insert(style.end(), styleS.begin(), styleS.end());
    auto result = pipeline->synthesize(inputIds, style, speed);
    // The count covers inputIds as passed, framing zeros included: 10 ids between two zeros count
    // as 12.
    return RorudiVurSynthesisResult(std::move(result.samples), RorudiVurV3Pipeline::sampleRate,
                                    static_cast<int>(inputIds.size()), result.acousticFrames,
                                    v3StageTimings(result.timings), inputIds, std::move(result.predictedDurations),
                                    std::nullopt, std::string(), result.usedFastVocoder);
}

RorudiVurStageTimings RorudiVurModelStore::v3StageTimings(const std::map<std::string, double>& timings) {
    RorudiVurStageTimings stages;
    // The underscore limits the prefix match to parts of this stage: Albert at 4 ms and Albert_2
    // at 3 ms give 7, while PostAlbert is not counted.
    stages.albert = storeV3Sum(timings, [](const std::string& key) { return key == "Albert" || key.starts_with("Albert_"); });
    stages.postAlbert = storeV3Entry(timings, "PostAlbert");
    stages.alignment = storeV3Entry(timings, "Alignment");
    stages.prosody = storeV3Entry(timings, "Prosody");
    stages.noise = storeV3Entry(timings, "Noise");
    stages.vocoder = storeV3Entry(timings, "Vocoder");
    stages.tail = storeV3Entry(timings, "Tail");
    stages.nativeSource = storeV3Entry(timings, "NativeSource");
    // A plain "Decoder" key would not match; with no matching key the sum is 0.
    stages.decoder = storeV3Sum(timings, [](const std::string& key) { return key.starts_with("Decoder_"); });
    stages.generator = storeV3Entry(timings, "SourceGenerator");
    // Keys not named above are dropped, so the fields need not add up to the pipeline's total.
    return stages;
}

}  // namespace velora
