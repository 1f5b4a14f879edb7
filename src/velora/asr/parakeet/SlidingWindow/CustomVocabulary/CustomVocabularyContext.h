// A user's custom vocabulary as loaded: the terms in file order and the
// thresholds of boosting. Read from a JSON document or a plain text list (one
// term per line, "term: alias, alias"), every term and alias cleaned as it is
// loaded; loadWithCtcTokens also prepares the CTC model and gives each term
// its CTC token ids.
//
//   auto vocabulary = velora::CustomVocabularyContext::loadVocabularyFile("terms.txt");
//   auto [vocab, models] = velora::CustomVocabularyContext::loadWithCtcTokens("terms.txt",
//                                                                             velora::CtcModelVariant::ctc110m);
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velora {

struct CtcVocabularyLoad;

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    int minTermLength;

    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore,
                            float minSimilarity, float minCombinedConfidence, int minTermLength);

    bool operator==(const CustomVocabularyContext&) const = default;

    // A JSON vocabulary file. Throws the file system's error, or the decoder's
    // (DecodingError, nlohmann::json::parse_error) for a bad document. Logs
    // each term's cleaning warnings under "CustomVocabulary".
    static CustomVocabularyContext load(const std::filesystem::path& file);
    // A plain text vocabulary file (UTF-8; invalid UTF-8 throws
    // platform::FileError). Every term gets weight 10.0.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);
    // JSON when the first byte after spaces, tabs and line feeds is "{",
    // else text. A bad JSON file fails; it is never retried as text.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
    // Downloads (when missing) and loads the CTC models of `ctcVariant`, loads
    // the vocabulary, and replaces every term's token ids by its CTC token ids;
    // terms without any are dropped. Errors of every step pass through.
    static CtcVocabularyLoad loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);
};

struct CtcVocabularyLoad {
    CustomVocabularyContext vocab;
    CtcModels models;
};

}  // namespace velora
