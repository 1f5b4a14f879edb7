/*
 * Converts vocabulary terms and whole vocabulary documents to and from JSON, and builds the term
 * value itself. Reading goes through small helpers that keep an absent field as an empty optional
 * and throw DecodingError on a bad one, so a single bad term fails the whole document. Writing
 * mirrors this by leaving empty optionals out.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include "platform/text/Unicode.h"
#include "velora/shared/JsonFields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velora {

namespace jf = json_fields;
using Json = nlohmann::json;

namespace {

std::optional<float> optionalFloat(const Json& object, const char* key) {
    const Json* value = jf::optional(object, key);
    if (value == nullptr) return std::nullopt;
    return jf::readFloat(*value, key);
}

int readIntId(const Json& value, const char* key) {
    const auto number = jf::readInt(value, key);
    // The range is checked on the wide number before the cast, which would otherwise turn an id
    // such as 2147483648 into a different one.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        throw DecodingError::valueOutOfRange(key, "number does not fit in a 32-bit integer");
    }
    return static_cast<int>(number);
}

std::optional<std::vector<int>> optionalIds(const Json& object, const char* key) {
    const Json* value = jf::optional(object, key);
    // An absent key gives no value, while a present empty array gives an empty list; callers can
    // tell the two apart.
    if (value == nullptr) return std::nullopt;
    if (!value->is_array()) throw DecodingError::typeMismatch(key, "an array of integers");
    std::vector<int> ids;
    ids.reserve(value->size());
    for (const auto& element : *value) ids.push_back(readIntId(element, key));
    return ids;
}

// Serves the string lists, id lists and plain integers. An optional float matches this template
// and the overload below equally well, and the language then prefers the non-template one, so
// floats get their own formatting.
template <class T>
void writeIfPresent(Json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Floats in their shortest form, so 0.7 is written as 0.7.
void writeIfPresent(Json& json, const char* key, const std::optional<float>& value) {
    if (value) json[key] = jf::floatNumber(*value, key);
}

}  // namespace

// The lower-cased text is computed from the member text_, since the parameter has already been
// moved from. This relies on text_ being declared before textLowercased_ in the class. A
// minSimilarity of 1.4 is stored as 1.0, and an absent one stays absent.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)),
      weight_(weight),
      aliases_(std::move(aliases)),
      tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)),
      minSimilarity_(minSimilarity ? std::optional<float>(std::clamp(*minSimilarity, 0.0f, 1.0f)) : std::nullopt),
      textLowercased_(platform::text::lowercased(text_)) {}

void to_json(Json& json, const CustomVocabularyTerm& term) {
    json = Json::object();
    json["text"] = term.text();
    writeIfPresent(json, "weight", term.weight());
    writeIfPresent(json, "aliases", term.aliases());
    writeIfPresent(json, "tokenIds", term.tokenIds());
    writeIfPresent(json, "ctcTokenIds", term.ctcTokenIds());
    writeIfPresent(json, "minSimilarity", term.minSimilarity());
}

CustomVocabularyTerm termFromJson(const Json& json) {
    jf::requireObject(json, "a term object");
    auto text = jf::requiredString(json, "text");
    std::optional<std::vector<std::string>> aliases;
    if (const Json* value = jf::optional(json, "aliases")) aliases = jf::readStrings(*value, "aliases");
    // The order in which constructor arguments are evaluated is unspecified, so when several of
    // these fields are bad, which one the error names can vary.
    return CustomVocabularyTerm(std::move(text), optionalFloat(json, "weight"), std::move(aliases),
                                optionalIds(json, "tokenIds"), optionalIds(json, "ctcTokenIds"),
                                optionalFloat(json, "minSimilarity"));
}

void to_json(Json& json, const CustomVocabularyConfig& config) {
    json = Json::object();
    writeIfPresent(json, "alpha", config.alpha);
    // The JSON library converts each element through the to_json for terms above.
    json["terms"] = config.terms;
    writeIfPresent(json, "minCtcScore", config.minCtcScore);
    writeIfPresent(json, "minSimilarity", config.minSimilarity);
    writeIfPresent(json, "minCombinedConfidence", config.minCombinedConfidence);
    writeIfPresent(json, "minTermLength", config.minTermLength);
}

CustomVocabularyConfig configFromJson(const Json& json) {
    jf::requireObject(json, "a vocabulary object");
    const Json& terms = jf::required(json, "terms");
    if (!terms.is_array()) throw DecodingError::typeMismatch("terms", "an array of term objects");
    CustomVocabularyConfig config;
    config.terms.reserve(terms.size());
    for (const auto& term : terms) config.terms.push_back(termFromJson(term));
    // Absent settings stay empty here; CustomVocabularyContext::load supplies the defaults.
    config.alpha = optionalFloat(json, "alpha");
    config.minCtcScore = optionalFloat(json, "minCtcScore");
    config.minSimilarity = optionalFloat(json, "minSimilarity");
    config.minCombinedConfidence = optionalFloat(json, "minCombinedConfidence");
    if (const Json* value = jf::optional(json, "minTermLength")) config.minTermLength = readIntId(*value, "minTermLength");
    return config;
}

}  // namespace velora
