// The output names of the conditioning and flow-LM step models: each
// transformer layer's updated cache and position counter, and the flow LM's
// transformer output and end-of-speech logit. The converted graphs name these
// after their own nodes, so they are found by output shape in the model
// description; the Neural Engine models use fixed names (aneKeys).
//
//   auto keys = velora::PocketTtsLayerKeys::discover(*flowLM, PocketTtsLayerKeys::ModelKind::flowlm, 6, "flowlm_step");
//   keys.cacheKeys[0];   // the output holding layer 0's updated cache
#pragma once

#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

struct PocketTtsLayerKeys {
    // The conditioning model has no transformer or EOS output; the flow-LM step needs both.
    enum class ModelKind { cond, flowlm };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };

        // "PocketTTS layer-key discovery on <model>: expected <n> cache outputs, found <m>"
        static DiscoveryError shapeMismatch(std::string modelName, std::int64_t expectedLayers,
                                            std::int64_t actualCaches);
        // "PocketTTS layer-key discovery on <model>: <n> cache outputs but <m> position outputs"
        static DiscoveryError positionMismatch(std::string modelName, std::int64_t cacheCount,
                                               std::int64_t positionCount);
        // "PocketTTS <model> missing flowlm outputs (transformer=<bool>, eos=<bool>)"
        static DiscoveryError missingFlowLMOutputs(std::string modelName, bool hasTransformer, bool hasEos);

        Kind kind() const noexcept { return kind_; }
        const std::string& modelName() const noexcept { return modelName_; }
        // shapeMismatch: expected layers and caches found; positionMismatch: caches and positions found.
        std::int64_t first() const noexcept { return first_; }
        std::int64_t second() const noexcept { return second_; }
        // missingFlowLMOutputs only.
        bool hasTransformer() const noexcept { return hasTransformer_; }
        bool hasEos() const noexcept { return hasEos_; }

    private:
        DiscoveryError(Kind kind, std::string modelName, std::int64_t first, std::int64_t second, bool hasTransformer,
                       bool hasEos, const std::string& text);

        Kind kind_;
        std::string modelName_;
        std::int64_t first_;
        std::int64_t second_;
        bool hasTransformer_;
        bool hasEos_;
    };

    // Element i: the output holding layer i's updated cache (keys and values
    // together, or the keys alone when vCacheKeys is present).
    std::vector<std::string> cacheKeys;
    // Element i: layer i's updated values; present only for the split layout.
    std::optional<std::vector<std::string>> vCacheKeys;
    // Element i: the output holding layer i's updated position counter.
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;  // flow LM only
    std::optional<std::string> eosLogit;        // flow LM only

    bool operator==(const PocketTtsLayerKeys&) const = default;

    // Reads the model's output names and shapes; runs no prediction. Caches
    // ([2, 1, 512, 16, 64]) are ordered by the layer their name encodes,
    // positions ([1]) by their trailing number. Throws DiscoveryError.
    static PocketTtsLayerKeys discover(const coreml::MLModel& model, ModelKind kind, std::int64_t expectedLayers,
                                       std::string_view modelName);
    static PocketTtsLayerKeys discover(const coreml::MLModelDescription& description, ModelKind kind,
                                       std::int64_t expectedLayers, std::string_view modelName);
    // The fixed names of the Neural Engine models: new_k_cache<i>, new_v_cache<i>, new_position<i>.
    static PocketTtsLayerKeys aneKeys(std::int64_t layers, ModelKind kind);

    // The number the name ends with, in ASCII digits; none when it ends in no
    // numeral, in another script's numerals, or beyond the 64-bit range.
    static std::optional<std::int64_t> trailingNumber(std::string_view name);
};

}  // namespace velora
