/*
 * Sorts a model's multi-array outputs into caches, position counters, transformer output and EOS
 * logit by comparing whole shapes. discover then orders the two lists by the numbers in their
 * names, so that index i in both means the same layer, checks both counts against the expected
 * layers, and only after that, for the flow LM, demands the two single outputs. aneKeys reads no
 * model and builds its names from fixed stems. A failed discovery leaves as a DiscoveryError made
 * by one of its factories, which carries the message together with the values behind it.
 */
#include "velora/tts/pockettts/Models/PocketTtsLayerKeys.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/pockettts/Models/PocketTtsNameOrder.h"

#include <charconv>

namespace velora {

namespace {

using Shape = std::vector<std::int64_t>;

// Rank counts as well as size in these comparisons: [1] is a position counter and [1, 1, 1] the
// EOS logit, though both hold a single value. A model exported with another cache length matches
// no cache here and is reported as having none.
const Shape cacheShape = {2, 1, 512, 16, 64};
const Shape positionShape = {1};
const Shape transformerShape = {1, 1, 1024};
const Shape eosShape = {1, 1, 1};

std::string layerKeysText(const std::string& modelName, const std::string& detail) {
    return "PocketTTS layer-key discovery on " + modelName + ": " + detail;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// A base-10 integer filling all of `digits`, with an optional sign.
std::optional<std::int64_t> integerOf(std::string_view digits) {
    // from_chars reads a leading minus but refuses a plus, so the plus is taken off first and "+7"
    // reads as 7.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Stopping early counts as a failure too: "12a" parses as 12 but leaves the pointer on the
    // 'a', so it gives none.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// "new_cache_<N>_...": the layer N belongs to, (N - 1) / 2 truncated, since
// the converted graph numbers two cache nodes per layer.
std::optional<std::int64_t> cacheLayerIndex(std::string_view name) {
    // "new_cache_1_x" gives (1 - 1) / 2 = 0, "new_cache_3_x" gives 1 and "new_cache_4_x" also
    // gives 1, because the division drops the remainder.
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t underscore = rest.find('_');
    // The number has to be closed by a second underscore; "new_cache_3" alone yields no layer.
    if (underscore == std::string_view::npos) return std::nullopt;
    const auto number = integerOf(rest.substr(0, underscore));
    if (!number) return std::nullopt;
    // Widened so that the smallest 64-bit number cannot overflow.
    return static_cast<std::int64_t>((static_cast<__int128>(*number) - 1) / 2);
}

// Numbering starts at 0: "new_position" with a count of 2 gives new_position0 and new_position1. A
// count of zero or less gives an empty list.
std::vector<std::string> numberedNames(std::string_view stem, std::int64_t count) {
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < count; ++i) names.push_back(std::string(stem) + std::to_string(i));
    return names;
}

}  // namespace

// Reached only through the factories below, which decide what first and second mean for their kind
// and pass zero or false for the values it does not use.
PocketTtsLayerKeys::DiscoveryError::DiscoveryError(Kind kind, std::string modelName, std::int64_t first,
                                                   std::int64_t second, bool hasTransformer, bool hasEos,
                                                   const std::string& text)
    : std::runtime_error(text),
      kind_(kind),
      modelName_(std::move(modelName)),
      first_(first),
      second_(second),
      hasTransformer_(hasTransformer),
      hasEos_(hasEos) {}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(std::string modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
    // The text is built before modelName is moved into the error; in the other order it would
    // quote a moved-from string.
    const std::string text = layerKeysText(modelName, "expected " + std::to_string(expectedLayers) +
                                                          " cache outputs, found " + std::to_string(actualCaches));
    return {Kind::shapeMismatch, std::move(modelName), expectedLayers, actualCaches, false, false, text};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(std::string modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
    const std::string text = layerKeysText(modelName, std::to_string(cacheCount) + " cache outputs but " +
                                                          std::to_string(positionCount) + " position outputs");
    return {Kind::positionMismatch, std::move(modelName), cacheCount, positionCount, false, false, text};
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(std::string modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
    const std::string text = "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                             boolText(hasTransformer) + ", eos=" + boolText(hasEos) + ")";
    // This kind has no counts, so both are zero and the two flags tell which output was absent.
    return {Kind::missingFlowLMOutputs, std::move(modelName), 0, 0, hasTransformer, hasEos, text};
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const coreml::MLModel& model, ModelKind kind,
                                                std::int64_t expectedLayers, std::string_view modelName) {
    return discover(model.modelDescription(), kind, expectedLayers, modelName);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const coreml::MLModelDescription& description, ModelKind kind,
                                                std::int64_t expectedLayers, std::string_view modelName) {
    std::vector<std::string> caches;
    std::vector<std::string> positions;
    std::optional<std::string> transformer;
    std::optional<std::string> eos;
    // Outputs of other types or shapes are passed over. Caches and positions are all collected
    // because their number is checked below, while for the transformer and EOS outputs the last
    // match stands.
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        if (feature.type != coreml::MLFeatureType::multiArray) continue;
        if (feature.shape == cacheShape) {
            caches.push_back(name);
        } else if (feature.shape == positionShape) {
            positions.push_back(name);
        } else if (feature.shape == transformerShape) {
            transformer = name;
        } else if (feature.shape == eosShape) {
            eos = name;
        }
    }
    // Callers index these lists by layer, so the order matters as much as the content. Plain text
    // order would put a name ending in 10 before one ending in 9.
    PocketTtsNameOrder::sortNames(caches, cacheLayerIndex);
    PocketTtsNameOrder::sortNames(positions, trailingNumber);

    const auto cacheCount = static_cast<std::int64_t>(caches.size());
    const auto positionCount = static_cast<std::int64_t>(positions.size());
    // Caches are checked first, so a positionMismatch also tells that the cache count was right.
    if (cacheCount != expectedLayers) {
        throw DiscoveryError::shapeMismatch(std::string(modelName), expectedLayers, cacheCount);
    }
    if (positionCount != expectedLayers) {
        throw DiscoveryError::positionMismatch(std::string(modelName), cacheCount, positionCount);
    }
    // The counts above had to be taken before these moves empty the vectors. vCacheKeys stays
    // empty, which marks each cache output as holding keys and values together.
    PocketTtsLayerKeys keys{std::move(caches), std::nullopt, std::move(positions), std::nullopt, std::nullopt};
    // Leaves before the check below, so a conditioning model needs neither single output, and one
    // that has them does not report them.
    if (kind == ModelKind::cond) return keys;
    if (!transformer || !eos) {
        throw DiscoveryError::missingFlowLMOutputs(std::string(modelName), transformer.has_value(), eos.has_value());
    }
    keys.transformerOut = std::move(transformer);
    keys.eosLogit = std::move(eos);
    return keys;
}

// Nothing is compared with a model here, so the caller must pass the right layer count. vCacheKeys
// is filled, which marks the split layout.
PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys{numberedNames("new_k_cache", layers), numberedNames("new_v_cache", layers),
                            numberedNames("new_position", layers), std::nullopt, std::nullopt};
    if (kind == ModelKind::flowlm) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

// Walks back from the end over numeric characters: "var_1207" stops at the underscore and gives
// 1207. The name is decoded to scalars first so that a numeral of several bytes is judged as one
// character.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    const std::u32string scalars = platform::text::unicodeScalars(name);
    std::size_t start = scalars.size();
    while (start > 0 && platform::text::numericType(scalars[start - 1]) != platform::text::NumericType::none) --start;
    if (start == scalars.size()) return std::nullopt;
    std::string digits;
    // The whole trailing run must be ASCII: in "x²3" the run is "²3", so the result is none and
    // not 3.
    for (std::size_t i = start; i < scalars.size(); ++i) {
        // Other scripts' numerals and fractions count as numeric but do not parse.
        if (scalars[i] < U'0' || scalars[i] > U'9') return std::nullopt;
        digits += static_cast<char>(scalars[i]);
    }
    std::int64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The string holds at least one digit and nothing else, so overflow is the one way to fail and
    // no end-pointer check is needed. 9223372036854775808, one past the largest value, gives none.
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

}  // namespace velora
