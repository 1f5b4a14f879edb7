// Every live recogniser configuration by name, with what a caller needs to
// pick one, and the factory that builds its engine (nothing is loaded):
//
//   auto variant = velora::StreamingModelVariant::fromRawValue("nemotron-560ms");
//   std::shared_ptr<velora::StreamingAsrManager> engine = variant->createManager();
//   engine->loadModels();
//
// A variant's display name names the choice; the engine's own displayName()
// may differ (the end-of-utterance engine shows the chunk's real duration).
#pragma once

#include "platform/coreml/MLModelConfiguration.h"
#include "velora/asr/parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"
#include "velora/asr/parakeet/Streaming/StreamingChunkSize.h"
#include "velora/asr/parakeet/unified/UnifiedConfig.h"
#include "velora/models/Repo.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velora {

class StreamingModelVariant {
public:
    // Declaration order is the order of allCases().
    enum Value : int {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s,
    };

    class EngineFamily {
    public:
        enum Value : int { parakeetEou, nemotron, parakeetUnified };

        constexpr EngineFamily(Value value) noexcept : value_(value) {}
        constexpr operator Value() const noexcept { return value_; }

        // The family whose text is exactly `text` (case-sensitive), or none.
        static std::optional<EngineFamily> fromRawValue(std::string_view text) noexcept;
        static const std::vector<EngineFamily>& allCases();
        // "parakeet-eou", "nemotron" or "parakeet-unified".
        std::string_view rawValue() const noexcept;

    private:
        Value value_;
    };

    constexpr StreamingModelVariant(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // The variant whose text is exactly `text` (case-sensitive), or none.
    static std::optional<StreamingModelVariant> fromRawValue(std::string_view text) noexcept;
    // The eleven variants in declaration order.
    static const std::vector<StreamingModelVariant>& allCases();

    // The stable identifier, e.g. "parakeet-eou-160ms".
    std::string_view rawValue() const noexcept;
    // The name a caller shows for the choice, e.g. "Nemotron 0.6B (560ms)".
    std::string_view displayName() const noexcept;
    EngineFamily engineFamily() const noexcept;
    // The model-hub repository the engine loads from.
    Repo repo() const noexcept;
    // The end-of-utterance variants' chunk setting.
    std::optional<StreamingChunkSize> eouChunkSize() const noexcept;
    // The Nemotron variants' chunk size.
    std::optional<NemotronChunkSize> nemotronChunkSize() const noexcept;
    // The window of the four streaming Unified variants (not the offline one).
    std::optional<UnifiedConfig> unifiedConfig() const noexcept;

    // A new engine for the variant, with `configuration` or the platform's
    // defaults when none is given. Nothing is loaded or downloaded.
    std::shared_ptr<StreamingAsrManager> createManager(
        const std::optional<coreml::MLModelConfiguration>& configuration = std::nullopt) const;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::StreamingModelVariant> {
    std::size_t operator()(velora::StreamingModelVariant variant) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::StreamingModelVariant::Value>(variant)));
    }
};

template <>
struct std::hash<velora::StreamingModelVariant::EngineFamily> {
    std::size_t operator()(velora::StreamingModelVariant::EngineFamily family) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::StreamingModelVariant::EngineFamily::Value>(family)));
    }
};
