/*
 * Maps each streaming model variant to its texts, engine family, repository and window settings,
 * and builds the matching engine. Most lookups index one constant table by the enum value, while
 * parsing scans the same table for an exact text match. The chunk and window settings sit in
 * separate switches that answer none for variants of another kind. createManager picks the engine
 * class by family, then asks the matching switch for its setting, so table and switches have to
 * agree. The tables are constant and the case lists are built once, so nothing here changes
 * between calls.
 */
#include "velora/asr/parakeet/Streaming/ParakeetModelVariant.h"

#include "velora/asr/parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "velora/asr/parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "velora/asr/parakeet/unified/StreamingUnifiedAsrManager.h"
#include "velora/asr/parakeet/unified/UnifiedAsrManager.h"

#include <array>

namespace velora {

namespace {

using Variant = StreamingModelVariant;
using Family = StreamingModelVariant::EngineFamily;

// One row per variant, in declaration order.
struct VariantRow {
    // Repeats the enum value of the row's own position, so that fromRawValue and allCases can hand
    // out a variant without counting rows.
    Variant::Value variant;
    std::string_view rawValue;
    std::string_view displayName;
    Family::Value family;
    Repo::Value repo;
};

// rowOf indexes this table by enum value, so row order must match the enum: nemotron560ms has
// value 5 and sits in the sixth row. A new variant needs its row at the same position and a larger
// array size. With too few rows the code still compiles, and the trailing entries are zero-filled
// with empty texts.
constexpr std::array<VariantRow, 11> variantRows{{
    {Variant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Family::parakeetEou,
     Repo::parakeetEou160},
    {Variant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Family::parakeetEou,
     Repo::parakeetEou320},
    {Variant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Family::parakeetEou,
     Repo::parakeetEou1280},
    {Variant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Family::nemotron,
     Repo::nemotronStreaming2240},
    {Variant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Family::nemotron,
     Repo::nemotronStreaming1120},
    {Variant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Family::nemotron,
     Repo::nemotronStreaming560},
    {Variant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     Family::parakeetUnified, Repo::parakeetUnified},
    {Variant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     Family::parakeetUnified, Repo::parakeetUnified},
    {Variant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
     Family::parakeetUnified, Repo::parakeetUnified},
    {Variant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
     Family::parakeetUnified, Repo::parakeetUnified},
    {Variant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     Family::parakeetUnified, Repo::parakeetUnified},
}};

// There is no range check: the value must be one of the declared enumerators, otherwise the index
// runs past the table.
const VariantRow& rowOf(Variant::Value variant) noexcept { return variantRows[static_cast<std::size_t>(variant)]; }

}  // namespace

std::optional<Family> Family::fromRawValue(std::string_view text) noexcept {
    // A new family has to be added to this list, to allCases and to the switch in rawValue;
    // nothing links the three.
    for (auto family : {parakeetEou, nemotron, parakeetUnified}) {
        if (EngineFamily(family).rawValue() == text) return EngineFamily(family);
    }
    return std::nullopt;
}

const std::vector<Family>& Family::allCases() {
    static const std::vector<EngineFamily> cases{parakeetEou, nemotron, parakeetUnified};
    return cases;
}

std::string_view Family::rawValue() const noexcept {
    switch (value_) {
        case parakeetEou: return "parakeet-eou";
        case nemotron: return "nemotron";
        case parakeetUnified: return "parakeet-unified";
    }
    // Reached only when value_ holds a number outside the enum, since each enumerator returns
    // above.
    return "";
}

std::optional<Variant> Variant::fromRawValue(std::string_view text) noexcept {
    // Scans from the top and returns the first match, so the raw texts have to stay unique.
    for (const auto& row : variantRows) {
        if (row.rawValue == text) return Variant(row.variant);
    }
    return std::nullopt;
}

const std::vector<Variant>& Variant::allCases() {
    // The lambda fills the list on the first call only, and the returned reference stays valid
    // because the vector is static.
    static const std::vector<Variant> cases = [] {
        std::vector<Variant> all;
        for (const auto& row : variantRows) all.emplace_back(row.variant);
        return all;
    }();
    return cases;
}

std::string_view Variant::rawValue() const noexcept { return rowOf(value_).rawValue; }
std::string_view Variant::displayName() const noexcept { return rowOf(value_).displayName; }
Family Variant::engineFamily() const noexcept { return rowOf(value_).family; }
Repo Variant::repo() const noexcept { return rowOf(value_).repo; }

// Must cover each variant whose table row has the family parakeetEou, because createManager
// dereferences the result without testing it.
std::optional<StreamingChunkSize> Variant::eouChunkSize() const noexcept {
    switch (value_) {
        case parakeetEou160ms: return StreamingChunkSize::ms160;
        case parakeetEou320ms: return StreamingChunkSize::ms320;
        case parakeetEou1280ms: return StreamingChunkSize::ms1280;
        default: return std::nullopt;
    }
}

std::optional<NemotronChunkSize> Variant::nemotronChunkSize() const noexcept {
    switch (value_) {
        case nemotron2240ms: return NemotronChunkSize::ms2240;
        case nemotron1120ms: return NemotronChunkSize::ms1120;
        case nemotron560ms: return NemotronChunkSize::ms560;
        default: return std::nullopt;
    }
}

// None means more than "not Unified" here: for the offline variant it is what makes createManager
// choose the batch engine. A streaming Unified variant left out of this switch would silently get
// that engine too.
std::optional<UnifiedConfig> Variant::unifiedConfig() const noexcept {
    switch (value_) {
        case parakeetUnified2080ms: return UnifiedConfig::latency2080ms();
        case parakeetUnified1120ms: return UnifiedConfig::latency1120ms();
        case parakeetUnified320ms: return UnifiedConfig::latency320ms();
        case parakeetUnified640ms: return UnifiedConfig::latency640ms();
        default: return std::nullopt;
    }
}

std::shared_ptr<StreamingAsrManager> Variant::createManager(
    const std::optional<coreml::MLModelConfiguration>& configuration) const {
    const coreml::MLModelConfiguration resolved = configuration.value_or(coreml::MLModelConfiguration{});
    switch (engineFamily()) {
        case Family::parakeetEou:
            return std::make_shared<StreamingEouAsrManager>(resolved, *eouChunkSize(),
                                                            StreamingEouAsrManager::defaultEouDebounceMs, false);
        case Family::nemotron:
            // Passes the optional on as it is, unlike the end-of-utterance case above, which
            // unwraps its chunk size first.
            return std::make_shared<StreamingNemotronAsrManager>(resolved, nemotronChunkSize());
        case Family::parakeetUnified:
            // For example, parakeetUnified320ms yields a window and gets the streaming engine,
            // while parakeetUnifiedOffline15s yields none and falls through to the batch engine
            // below.
            if (auto window = unifiedConfig()) {
                return std::make_shared<StreamingUnifiedAsrManager>(resolved, *window, UnifiedEncoderPrecision::int8);
            }
            // The offline engine decodes merged 15 s windows with the 2080 ms layout.
            return std::make_shared<UnifiedAsrManager>(resolved, UnifiedConfig::latency2080ms(),
                                                       UnifiedEncoderPrecision::int8);
    }
    // Only a family value outside the enum gets here, so for declared variants the result is never
    // null.
    return nullptr;
}

}  // namespace velora
