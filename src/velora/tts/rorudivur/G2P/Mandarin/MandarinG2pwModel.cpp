/*
 * Picks a bopomofo reading for ambiguous characters in a sentence with a Core ML model.
 * disambiguate tokenises the sentence once, then calls runOne for each usable target with the same
 * token arrays and a different target position. The logits are flattened to floats, and only the
 * labels the catalog lists for that character compete. Positions that cannot be answered are left
 * out of the result, whereas a shape mismatch or missing output throws InferenceError and ends the
 * whole call.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2pwModel.h"

#include "platform/coreml/MLFeatureProvider.h"

#include <cstring>
#include <limits>

namespace velora {
namespace {

// Formats a shape for error messages: {1, 32} becomes "[1, 32]" and an empty shape "[]".
std::string g2pwShapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    return text + "]";
}

// Copies the values into a new int32 array. The product of the dimensions must equal the number of
// values, because the copy below takes its size from the values: shape {1, 32} accepts 32 of them
// and throws for 31.
std::shared_ptr<coreml::MLMultiArray> g2pwInt32Array(const std::vector<std::int32_t>& values,
                                                     std::vector<std::int64_t> shape) {
    std::int64_t expected = 1;
    for (const std::int64_t dimension : shape) expected *= dimension;
    if (expected != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(expected) +
                                                               " elements for shape " + g2pwShapeText(shape) +
                                                               ", got " + std::to_string(values.size()));
    auto array = coreml::MLMultiArray::make(std::move(shape), coreml::MLMultiArrayDataType::int32);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

// The logits as 32-bit floats in element order, whatever their stored type.
std::vector<float> g2pwFlattened(const coreml::MLMultiArray& array) {
    const auto count = static_cast<std::size_t>(array.count());
    std::vector<float> values(count);
    // A block copy is valid only when the elements are contiguous and already 32-bit floats; other
    // arrays are read and converted one element at a time.
    if (array.isDense() && array.dataType() == coreml::MLMultiArrayDataType::float32) {
        if (count > 0) std::memcpy(values.data(), array.dataPointer(), count * sizeof(float));
        return values;
    }
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
}

// The candidate with the highest logit; the first wins ties, candidates the
// logits do not reach are passed over, and the first candidate stands when
// none could be scored.
int g2pwChosenLabel(const std::vector<int>& candidates, const std::vector<float>& logits) {
    std::optional<int> best;
    float bestScore = 0;
    for (const int candidate : candidates) {
        // Labels are used as indexes into the logits, so one outside their range has no score.
        // With 8 logits, label 9 is passed over.
        if (candidate < 0 || static_cast<std::size_t>(candidate) >= logits.size()) continue;
        const float score = logits[static_cast<std::size_t>(candidate)];
        // The strict comparison keeps the earlier candidate on a tie: if labels 4 and 2 come in
        // that order and both score 1.5, 4 stays.
        if (!best || score > bestScore) {
            best = candidate;
            bestScore = score;
        }
    }
    // Needs a non-empty candidate list, which disambiguate ensures before calling.
    return best.value_or(candidates.front());
}

}  // namespace

using G2pwInferenceError = MandarinG2pwModel::InferenceError;

G2pwInferenceError G2pwInferenceError::missingOutput(std::string name) {
    // The message is built before name is moved into the exception, since the moved-from string
    // could no longer be relied on.
    const std::string text = "g2pW model output '" + name + "' is missing";
    return InferenceError(Kind::missingOutput, std::move(name), text);
}

G2pwInferenceError G2pwInferenceError::shapeMismatch(std::string detail) {
    const std::string text = "g2pW shape mismatch: " + detail;
    return InferenceError(Kind::shapeMismatch, std::move(detail), text);
}

// The full message goes to what(), while detail_ keeps just the output name or the mismatch
// description.
G2pwInferenceError::InferenceError(Kind kind, std::string detail, const std::string& text)
    : std::runtime_error(text), kind_(kind), detail_(std::move(detail)) {}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, std::size_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    if (!model_) throw std::invalid_argument("MandarinG2pwModel: no model");
    // [CLS] and [SEP] need two places; positions are sent as 32-bit values.
    if (maxLength_ < 2 || maxLength_ > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::invalid_argument("MandarinG2pwModel: maxLength " + std::to_string(maxLength_) +
                                    " is outside 2 to 2147483647");
}

// The result is keyed by index into chars. A missing key means no answer, and the caller then
// keeps its own reading.
std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                     const std::vector<std::int64_t>& targets) const {
    std::map<std::int64_t, std::string> chosen;
    if (targets.empty()) return chosen;
    // Encoding once is enough, because the tokens are the same for every target and only the
    // target position changes.
    const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(chars, maxLength_);
    for (const std::int64_t position : targets) {
        // Negative positions are dropped before the cast to an unsigned type, which would turn
        // them into huge indexes.
        if (position < 0) continue;
        const auto index = static_cast<std::size_t>(position);
        // Checked against both lists, as the index is used to read the character and its token
        // position.
        if (index >= chars.size() || index >= encoded.tokenPositionForChar.size()) continue;
        const auto candidates = catalog_.candidatesByChar().find(chars[index]);
        // A character the catalog has no candidates for is skipped without running the model.
        if (candidates == catalog_.candidatesByChar().end() || candidates->second.empty()) continue;
        const auto target = static_cast<std::int32_t>(encoded.tokenPositionForChar[index]);
        // One prediction per target, so the cost grows with the number of ambiguous characters. If
        // it throws, the answers gathered so far are lost with it.
        const std::vector<float> logits = runOne(encoded.inputIds, encoded.attentionMask, encoded.tokenTypeIds, target);
        const auto label = catalog_.bopomofo(g2pwChosenLabel(candidates->second, logits));
        // A label the catalog cannot translate adds no entry.
        if (label) chosen[position] = *label;
    }
    return chosen;
}

// Runs one prediction for a batch of one sentence: the token arrays have shape {1, length} and the
// target position has shape {1}.
std::vector<float> MandarinG2pwModel::runOne(const std::vector<std::int32_t>& inputIds,
                                             const std::vector<std::int32_t>& attentionMask,
                                             const std::vector<std::int32_t>& tokenTypeIds,
                                             std::int32_t targetPosition) const {
    const auto length = static_cast<std::int64_t>(inputIds.size());
    const coreml::MLDictionaryFeatureProvider inputs({
        {"input_ids", coreml::MLFeatureValue(g2pwInt32Array(inputIds, {1, length}))},
        {"attention_mask", coreml::MLFeatureValue(g2pwInt32Array(attentionMask, {1, length}))},
        {"token_type_ids", coreml::MLFeatureValue(g2pwInt32Array(tokenTypeIds, {1, length}))},
        {"target_position", coreml::MLFeatureValue(g2pwInt32Array({targetPosition}, {1}))},
    });
    const auto outputs = model_->prediction(inputs);
    // A null result and a result without "logits" both end up as an empty optional, so the test
    // below covers the two cases.
    const auto logits = outputs ? outputs->featureValue("logits") : std::nullopt;
    if (!logits) throw InferenceError::missingOutput("logits");
    return g2pwFlattened(*logits->multiArrayValue());
}

}  // namespace velora
