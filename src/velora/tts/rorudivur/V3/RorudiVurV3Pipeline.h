// The version 3 Kokoro synthesis: one sentence's phoneme ids, a 256-value
// style vector and a speed become 24 kHz audio through static-shape Core ML
// models. The text encoder (Albert) and the acoustic decoder come in size
// buckets: the smallest bucket that holds the input is used, the input padded
// up to it and the outputs cut back to the real length. The vocoder's
// harmonic excitation is computed on the processor (RorudiVurV3NativeSource)
// and fed with the decoder's features to a source-generator model. Inputs too
// long for every bucket take the seven flexible-shape base models instead.
//
//   velora::RorudiVurV3Pipeline pipeline(root / "base", root / "fast", root / "decoder");
//   auto result = pipeline.synthesize(ids, style, 1.0f);   // result.samples: 600 per frame
//
// Built once, read-only afterwards. synthesize() may be called from any
// thread; one lock admits one run at a time, and an error leaves the pipeline
// usable. Errors are RorudiVurV3Error with fixed texts; platform errors
// (listing, compiling, copying, loading, predicting, cancellation) pass on.
#pragma once

#include "platform/coreml/MLModel.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3NativeSource.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class RorudiVurV3Pipeline {
public:
    using Models = std::map<std::string, std::shared_ptr<coreml::MLModel>>;

    // How model files become models. Empty members take MLModel::load and
    // MLModel::compileModel; tests script them. A null model from `load`
    // counts as a missing model file.
    struct ModelFiles {
        std::function<std::shared_ptr<coreml::MLModel>(const std::filesystem::path& compiled,
                                                       const coreml::MLModelConfiguration& configuration)>
            load;
        // Compiles a package into a new folder of the caller's, returned.
        std::function<std::filesystem::path(const std::filesystem::path& package)> compile;
    };

    struct Result {
        std::vector<float> samples;                   // 24 kHz, exactly 600 x acousticFrames, all finite
        int acousticFrames = 0;                       // T, the sum of the durations (2 ... 2000)
        std::vector<std::int32_t> predictedDurations;  // frames per token after rounding, each at least 1
        std::map<std::string, double> timings;        // milliseconds per model key, plus "NativeSource"
        bool usedFastVocoder = false;                 // a decoder bucket was used
    };

    static constexpr int sampleRate = 24000;
    static constexpr int samplesPerFrame = 600;
    static constexpr int maxFrames = 2000;
    static constexpr std::size_t minTokens = 2;
    static constexpr std::size_t maxTokens = 512;
    static constexpr std::int32_t maxTokenId = 177;
    static constexpr std::size_t styleSize = 256;
    static constexpr std::size_t styleHalf = 128;
    static constexpr std::int64_t hiddenSize = 768;  // values per token of "bert_dur"

    // Reads fast/"native-source.json", finds the buckets ("KokoroAlbert_<n>"
    // in `fast`, "KokoroDecoderPre_<n>" in `decoder`) and opens every model:
    // the seven base models, the Albert buckets, the decoder buckets, the
    // source generator. Fails with the first error; missingModel("Static
    // buckets") when either bucket list is empty.
    RorudiVurV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory, ModelFiles files = {});
    // Models already loaded, by key ("Albert", ..., "Albert_32", "Decoder_120",
    // "SourceGenerator"); the buckets are read from the "Albert_<n>" and
    // "Decoder_<n>" keys. missingModel("Static buckets") without either.
    RorudiVurV3Pipeline(Models models, RorudiVurV3NativeSource source);

    RorudiVurV3Pipeline(const RorudiVurV3Pipeline&) = delete;
    RorudiVurV3Pipeline& operator=(const RorudiVurV3Pipeline&) = delete;

    // 2 ... 512 ids in 0 ... 177, 256 finite style values (timbre half, then
    // prosody half) and a speed in the positive half-precision range, else
    // invalidInput("Expected 2...512 valid tokens, finite 256-value style and
    // positive speed") before the lock is taken.
    Result synthesize(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed);

    const Models& models() const noexcept { return models_; }
    const std::vector<int>& albertBuckets() const noexcept { return albertBuckets_; }
    const std::vector<int>& decoderBuckets() const noexcept { return decoderBuckets_; }

    // A new float16 array like `array` with its last (time) axis padded with
    // zeros or cut to `length`. Only float16 arrays of rank 2 or 3 with a
    // leading 1 and a positive length: else invalidInput("Invalid resize shape").
    static std::shared_ptr<coreml::MLMultiArray> resizeTime(const coreml::MLMultiArray& array, std::int64_t length);

    // The bucket numbers of the folder's ".mlmodelc" and ".mlpackage" entries
    // named `prefix` + a decimal number: unique, ascending. A listing failure
    // passes on.
    static std::vector<int> buckets(const std::filesystem::path& folder, std::string_view prefix);

    // Loads folder/stem.mlmodelc; without it compiles folder/stem.mlpackage,
    // moves a copy of the result into place under the compiled name (another
    // process's compiled folder that got there first is taken instead) and
    // loads that. Temporary folders are removed whatever happens; the
    // compiled name only ever holds a complete copy. missingModel(stem) when
    // neither is there.
    static std::shared_ptr<coreml::MLModel> open(const std::filesystem::path& folder, const std::string& stem,
                                                 coreml::MLComputeUnits computeUnits, bool lowPrecision,
                                                 const ModelFiles& files = {});

private:
    struct Run;

    static std::vector<int> bucketsFromKeys(const Models& models, std::string_view prefix);
    Result run(const std::vector<std::int32_t>& inputIds, const std::vector<float>& style, float speed) const;

    // The source first: it is read before the buckets are looked for.
    RorudiVurV3NativeSource source_;
    Models models_;
    std::vector<int> albertBuckets_;
    std::vector<int> decoderBuckets_;
    mutable std::mutex lock_;
};

}  // namespace velora
