// One loaded Nemotron 3 model with its side files, the model's input arrays
// (allocated once), the output buffers the model writes into, and the two ways
// of running one chunk: `run` for the monolithic model and `runSplit` for the
// split graph. Also finds the model on disk and fetches it from the model hub.
//
//   auto models = velora::Nemotron3Models::loadFromHuggingFace(
//       velora::Nemotron3Config::fast128(), std::nullopt, coreml::MLComputeUnits::all, nullptr);
//   auto out = models.run(chunk, validMelFrames, state, config);
//
// Monolithic model: inputs "chunk" [1, chunkMelFrames, 128] Float32,
// "chunk_lengths" [1] Int32, "spkcache" [1, spkcacheLen, 512], "spkcache_lengths",
// "fifo" [1, fifoLen, 512], "fifo_lengths"; outputs "speaker_preds"
// [1, packedFrames, 8], "speaker_preds_10ms" [1, 8 × packedFrames, 8] and
// "chunk_pre_encode_embs" [1, chunkEncFrames, 512].
// Split graph: inputs "packed" [1, packedFrames, 512], "attn_bias"
// [1, 1, 1, packedFrames] and "output_mask" [1, packedFrames, 1]; the two
// prediction outputs; the chunk's embeddings come from the projection
// "pre_encode_proj_t.bin" ([1024, 512] fp32) applied before the prediction.
//
// Copies of a value share its arrays, buffers and options: one run at a time
// per value and its copies.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/diarizer/nemotron3/Nemotron3Config.h"
#include "velora/diarizer/nemotron3/Nemotron3StreamingState.h"
#include "velora/shared/AppLogger.h"
#include "velora/shared/download/DownloadProgress.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velora {

class Nemotron3Models {
public:
    // The result of one run, every matrix frame-major.
    struct Output {
        std::vector<float> predictions;         // "speaker_preds"
        std::vector<float> highResPredictions;  // "speaker_preds_10ms"
        std::vector<float> chunkEmbeddings;     // preEncoderDims per encoder frame of the chunk
        int chunkLength = 0;                    // valid encoder frames: ⌈valid mel frames ÷ 8⌉
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    // Builds the arrays and output buffers for `config` around a loaded model.
    // A buffer takes the element type the model declares for its output, and
    // Float16 when it declares none. Throws DiarizerError(memoryAllocationFailed).
    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<coreml::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    // The model file is directory/modelFileName (or its ".mlpackage", compiled
    // on the way); the side files are read from `directory`. Throws
    // Nemotron3Error::modelLoadFailed for missing or malformed files; load and
    // compile errors pass through unchanged.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                coreml::MLComputeUnits computeUnits);
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                const std::filesystem::path& assetsDirectory, coreml::MLComputeUnits computeUnits);

    // Loads from <cacheDirectory or the models folder>/nemotron-3-diarization,
    // first deleting a cache of other weights, downloading the model folder
    // when its "coremldata.bin" is missing and the side files that are
    // missing, and (re)writing the weights marker. Download, deletion and load
    // errors are thrown; a failed load is not retried.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               coreml::MLComputeUnits computeUnits,
                                               const DownloadProgressHandler& progressHandler);

    // Deletes `repositoryFolder` unless its weights marker names the current
    // weights. Deletion errors are thrown.
    static void discardStaleCache(const std::filesystem::path& repositoryFolder);

    // Runs the monolithic model on one chunk (`chunk`: mel values frame-major,
    // at most chunkMelFrames × 128; `chunkLength`: valid mel frames). Throws
    // Nemotron3Error::inferenceFailed for a missing output; model errors pass
    // through unchanged.
    Output run(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    // The same for the split graph; `chunk` needs chunkEncFrames × 1024 values.
    // Throws Nemotron3Error::invalidState on a value built for a monolithic model.
    Output runSplit(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config) const;

    const std::shared_ptr<coreml::MLModel>& model() const noexcept { return model_; }
    const std::vector<float>& silenceEmbedding() const noexcept { return silenceEmbedding_; }
    const std::optional<std::vector<float>>& preEncodeProjection() const noexcept { return preEncodeProjection_; }
    double compilationDuration() const noexcept { return compilationDuration_; }
    // The buffers currently bound to outputs (empty once the model rejected them).
    std::map<std::string, std::shared_ptr<coreml::MLMultiArray>> outputBackings() const;

    // The array's values in logical row-major order: a strided block copy for
    // Float32 and Float16 matrices with padded rows, element by element otherwise.
    static std::vector<float> floats(const coreml::MLMultiArray& array);
    static std::vector<float> floatsViaSubscript(const coreml::MLMultiArray& array, std::int64_t count);

    // "Nemotron3Models".
    static const AppLogger& logger();

private:
    struct Buffers;

    std::shared_ptr<coreml::MLFeatureProvider> predict(const coreml::MLFeatureProvider& inputs,
                                                       bool& usedBackings) const;
    std::shared_ptr<coreml::MLMultiArray> outputArray(const coreml::MLFeatureProvider& result, const std::string& name,
                                                      bool usedBackings) const;

    std::shared_ptr<coreml::MLModel> model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_ = 0;
    std::shared_ptr<Buffers> buffers_;
};

}  // namespace velora
