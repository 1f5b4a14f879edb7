// One term of a user's custom vocabulary: its canonical spelling, other
// spellings that should map to it, token ids for the recognisers, and hints.
// An immutable value; the lower-cased text is computed once when it is made.
//
//   velora::CustomVocabularyTerm term("Kubernetes", 10.0f, {{"k8s", "kube"}});
//   term.textLowercased();  // "kubernetes"
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velora {

class CustomVocabularyTerm {
public:
    // A present minSimilarity is clamped to 0...1.
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    const std::string& text() const noexcept { return text_; }
    const std::optional<float>& weight() const noexcept { return weight_; }
    const std::optional<std::vector<std::string>>& aliases() const noexcept { return aliases_; }
    const std::optional<std::vector<int>>& tokenIds() const noexcept { return tokenIds_; }
    const std::optional<std::vector<int>>& ctcTokenIds() const noexcept { return ctcTokenIds_; }
    const std::optional<float>& minSimilarity() const noexcept { return minSimilarity_; }
    // `text` with the default, locale-independent lower-case mapping.
    const std::string& textLowercased() const noexcept { return textLowercased_; }

    bool operator==(const CustomVocabularyTerm&) const = default;

private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<int>> tokenIds_;
    std::optional<std::vector<int>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

// Keys "text", "weight", "aliases", "tokenIds", "ctcTokenIds", "minSimilarity";
// absent values are not written, textLowercased never. Reading throws
// DecodingError for a missing or null "text" and for values of the wrong type.
void to_json(nlohmann::json& json, const CustomVocabularyTerm& term);
CustomVocabularyTerm termFromJson(const nlohmann::json& json);

// A vocabulary file as written on disk; exists only between decoding a file
// and building a CustomVocabularyContext.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;

    bool operator==(const CustomVocabularyConfig&) const = default;
};

// "terms" is required (and written always); a non-integral "minTermLength"
// is a decoding error.
void to_json(nlohmann::json& json, const CustomVocabularyConfig& config);
CustomVocabularyConfig configFromJson(const nlohmann::json& json);

}  // namespace velora
