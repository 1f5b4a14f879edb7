// English speech to text with the Canary encoder-decoder model set. Audio of
// up to 15 s is one window; longer audio is cut into 15 s windows starting
// 12 s apart, each decoded greedily from the prompt on its own, and the token
// lists of consecutive windows are joined on the longest run of tokens they
// share.
//
//   auto manager = velora::CanaryManager::load(velora::CanaryPrecision::int8);
//   std::string text = manager->transcribe(samples16kMono);
//
// Transcriptions on one manager run one at a time; any thread may call. A
// missing model output, or one too small for the model's fixed sizes, is
// ASRError::processingFailed; model and audio errors pass through.
#pragma once

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "velora/asr/canary/CanaryModels.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace velora {

class CanaryManager {
public:
    CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);

    // A manager over CanaryModels::download and load, with the English
    // transcription prompt.
    static std::shared_ptr<CanaryManager> load(CanaryPrecision precision,
                                               const DownloadProgressHandler& progressHandler = nullptr);

    // Any audio file the platform reads, converted to 16 kHz mono.
    std::string transcribe(const std::filesystem::path& audioURL);
    // 16 kHz mono samples; an empty array is one window of silence.
    std::string transcribe(std::span<const float> audio);

    // `prefix` followed by `suffix` without its part up to the end of the
    // longest run of tokens shared by the last `windowTokens` of the prefix
    // and the first `windowTokens` of the suffix, when that run has at least
    // `minMatch` tokens; else both whole.
    static std::vector<std::int64_t> mergeTokenStreams(const std::vector<std::int64_t>& prefix,
                                                       const std::vector<std::int64_t>& suffix, int windowTokens,
                                                       int minMatch);

    // The decoder's inputs built from one window's encoder output.
    struct DecoderContext {
        std::shared_ptr<coreml::MLMultiArray> embeddings;   // float32 [1, 188, 1024], frame-major
        std::shared_ptr<coreml::MLMultiArray> encoderMask;  // float32 [1, 188]
    };
    // The first 188 frames of "encoder" [1, >= 1024, >= 188] transposed, and
    // the mask of frames below max(1, min(encoderLength, 188)).
    static DecoderContext makeDecoderContext(const coreml::MLMultiArray& encoder, std::int64_t encoderLength);
    // The index of the first largest element in logical order; NaN never
    // wins, and 0 when nothing exceeds the lowest finite float.
    static std::int64_t argmax(const coreml::MLMultiArray& array);
    // The decoder's sequence length: the last dimension declared for
    // "input_ids", else 128.
    static std::int64_t decoderSequenceLength(const coreml::MLModel& decoder);
    // The text of token ids without "<|...|>" tags, outer spaces trimmed.
    std::string detokenize(const std::vector<std::int64_t>& ids) const;

private:
    struct Preprocessed {
        std::shared_ptr<coreml::MLMultiArray> mel;
        std::shared_ptr<coreml::MLMultiArray> melLength;
    };
    struct Encoded {
        std::shared_ptr<coreml::MLMultiArray> encoder;
        std::int64_t encoderLength = 0;
    };

    std::vector<std::int64_t> transcribeWindow(std::span<const float> audio) const;
    Preprocessed runPreprocessor(std::span<const float> audio) const;
    Encoded runEncoder(const Preprocessed& preprocessed) const;
    std::vector<std::int64_t> greedyDecode(const DecoderContext& context) const;

    CanaryModels models_;
    std::vector<std::int32_t> prompt_;
    std::mutex mutex_;
};

}  // namespace velora
