// Fixtures for rescorer tests: scripted log-probability matrices (0.1 s
// frames, 17 entries with the blank last, as the fixture CTC model), token
// timings of a transcript, vocabularies, and rescorers with or without the
// fixture tokenizer of the CTC model folder.
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velora::testing {

inline constexpr int rescorerMatrixWidth = 17;
inline constexpr int rescorerBlankId = 16;
inline constexpr double rescorerFrameDuration = 0.1;

inline std::filesystem::path rescorerTokenizerFolder() {
    return std::filesystem::path(TAMO_FIXTURES_DIR) / "ctc";
}

inline std::shared_ptr<const CtcTokenizer> fixtureTokenizer() {
    static const auto tokenizer = CtcTokenizer::load(rescorerTokenizerFolder());
    return tokenizer;
}

inline std::shared_ptr<const CtcKeywordSpotter> logProbSpotter() {
    // Spotting over a matrix the caller has never touches the models.
    return std::make_shared<const CtcKeywordSpotter>(CtcModels{}, rescorerBlankId);
}

// `frameCount` frames of blank, with `ids` said one per frame from `firstFrame`.
// A said id has probability 0.9, the rest spread evenly.
inline CtcLogProbMatrix matrixSaying(int frameCount, int firstFrame, const std::vector<int>& ids) {
    const auto high = static_cast<float>(std::log(0.9));
    const auto low = static_cast<float>(std::log(0.1 / (rescorerMatrixWidth - 1)));
    CtcLogProbMatrix rows;
    for (int t = 0; t < frameCount; ++t) {
        int said = rescorerBlankId;
        if (t >= firstFrame && t - firstFrame < static_cast<int>(ids.size())) said = ids[static_cast<std::size_t>(t - firstFrame)];
        std::vector<float> row(rescorerMatrixWidth, low);
        row[static_cast<std::size_t>(said)] = high;
        rows.push_back(std::move(row));
    }
    return rows;
}

inline CtcLogProbMatrix blankMatrix(int frameCount) { return matrixSaying(frameCount, 0, {}); }

struct TimedWord {
    std::string word;
    double start;
    double end;
};

// One word-initial token per word.
inline std::vector<TokenTiming> tokensOf(const std::vector<TimedWord>& words) {
    std::vector<TokenTiming> tokens;
    for (const auto& word : words) {
        TokenTiming token;
        token.token = "\xE2\x96\x81" + word.word;
        token.startTime = word.start;
        token.endTime = word.end;
        token.confidence = 1.0f;
        tokens.push_back(token);
    }
    return tokens;
}

// Words of 0.4 s each, back to back from 0.
inline std::vector<TimedWord> evenlyTimed(const std::vector<std::string>& words) {
    std::vector<TimedWord> timed;
    for (std::size_t i = 0; i < words.size(); ++i) timed.push_back({words[i], 0.4 * double(i), 0.4 * double(i + 1)});
    return timed;
}

inline std::vector<VocabularyRescorer::WordTiming> wordTimingsOf(const std::vector<TimedWord>& words) {
    return VocabularyRescorer::buildWordTimings(tokensOf(words));
}

inline CustomVocabularyTerm term(std::string text, std::vector<int> ctcTokenIds,
                                 std::optional<std::vector<std::string>> aliases = std::nullopt,
                                 std::optional<float> minSimilarity = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), 10.0f, std::move(aliases), std::nullopt, std::move(ctcTokenIds),
                                minSimilarity);
}

inline CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms, int minTermLength = 3) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength);
}

inline VocabularyRescorer::Config configWithoutRescue() {
    auto config = VocabularyRescorer::Config{};
    config.spotterRescueEnabled = false;
    return config;
}

inline VocabularyRescorer rescorerWith(CustomVocabularyContext vocabulary, bool withTokenizer = true,
                                       VocabularyRescorer::Config config = configWithoutRescue(),
                                       bool useBKTree = false) {
    return VocabularyRescorer(logProbSpotter(), std::move(vocabulary), withTokenizer ? fixtureTokenizer() : nullptr,
                              config, false, useBKTree);
}

inline std::vector<std::string> basePhrases(const VocabularyRescorer::CandidateEvidenceOutput& output) {
    std::vector<std::string> phrases;
    for (const auto& candidate : output.candidates) phrases.push_back(candidate.basePhrase);
    return phrases;
}

}  // namespace velora::testing
