// Steers a finished Canary transcript towards a user's vocabulary: a CTC
// keyword spotter finds the terms in the same audio, and each term heard
// replaces the stretch of the transcript most similar to it (when the
// similarity lies in [minSimilarity, maxSimilarity)), or, with insertOnMiss,
// is inserted where its time falls in the word list.
//
//   auto booster = velora::CanaryKeywordBooster::load(-8.0f, 0.6f);
//   auto result = booster.boost(canaryText, samples16kMono, vocabulary);
//   result.text;     // "i use Kubernetes daily"
//   result.applied;  // {"Kubernetes"}
//
// Immutable: any number of threads may call boost at once.
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class CanaryKeywordBooster {
public:
    struct Result {
        std::string text;
        // Every term heard with at least minScore, once, in ascending order.
        std::vector<std::string> detected;
        // The terms written into the text, in the order they were written.
        std::vector<std::string> applied;

        bool operator==(const Result&) const = default;
    };

    CanaryKeywordBooster(CtcKeywordSpotter spotter, std::shared_ptr<const CtcTokenizer> tokenizer, float minScore,
                         float minSimilarity, float maxSimilarity, bool insertOnMiss, float insertScoreFloor);

    // Over the 110M CTC models of the model cache (fetched when missing) and
    // their tokenizer, blank id 1024, maxSimilarity 0.97. Download, model and
    // tokenizer errors pass through.
    static CanaryKeywordBooster load(float minScore = -8.0f, float minSimilarity = 0.6f, bool insertOnMiss = false,
                                     float insertScoreFloor = -4.0f);

    // The transcript edited towards the terms heard in the 16 kHz mono audio.
    // Without a detection reaching minScore the text is the transcript byte
    // for byte; otherwise it is rebuilt from its space-separated words.
    // Spotter errors pass through.
    Result boost(const std::string& transcript, const std::vector<float>& audioSamples,
                 const CustomVocabularyContext& vocabulary) const;

    // Lower-cased, without characters whose first scalar is punctuation.
    static std::string normalize(std::string_view text);

    const CtcKeywordSpotter& spotter() const noexcept { return spotter_; }
    float minScore() const noexcept { return minScore_; }
    float minSimilarity() const noexcept { return minSimilarity_; }
    float maxSimilarity() const noexcept { return maxSimilarity_; }
    bool insertOnMiss() const noexcept { return insertOnMiss_; }
    float insertScoreFloor() const noexcept { return insertScoreFloor_; }

private:
    struct Candidate {
        CustomVocabularyTerm term;
        float score;
        double startTime;
    };

    // The transcript's words and, at the same positions, their normalized forms.
    struct Words {
        std::vector<std::string> original;
        std::vector<std::string> normalized;

        void insert(size_t at, const std::vector<std::string>& words);
        void erase(size_t at, size_t count);
    };

    CustomVocabularyContext tokenized(const CustomVocabularyContext& vocabulary) const;
    std::vector<Candidate> bestPerTerm(const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) const;
    // Writes one candidate into `words`; whether it was applied.
    bool apply(const Candidate& candidate, Words& words, double duration) const;

    CtcKeywordSpotter spotter_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    float minScore_;
    float minSimilarity_;
    float maxSimilarity_;
    bool insertOnMiss_;
    float insertScoreFloor_;
};

}  // namespace velora
