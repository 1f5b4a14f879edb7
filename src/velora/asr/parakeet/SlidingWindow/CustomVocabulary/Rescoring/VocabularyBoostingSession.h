// The one door through which a recogniser applies custom vocabulary boosting
// to a finished transcript segment: built once per vocabulary (every term gets
// its CTC token ids, the keyword spotter and the rescorer are made, the
// similarity floor and weight are picked for the vocabulary's size), then
// asked per segment to run the CTC model over its audio, spot the terms and
// rewrite the text.
//
//   velora::VocabularyBoostingSession session(vocabulary, ctcModels);
//   if (auto out = session.rescore(text, tokenTimings, samples16kMono)) {
//       text = out->text;              // rewritten when out->wasModified
//       heard = out->detectedTerms;    // the vocabulary's spelling, first hearing first
//   }
//
// A session never changes after construction; any thread may call rescore.
#pragma once

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.h"
#include "velora/asr/parakeet/TokenTiming.h"
#include "velora/shared/AppLogger.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velora {

class VocabularyBoostingSession {
public:
    // Loads the CTC tokenizer of `ctcModels`' variant from its cache folder
    // (once to give terms without CTC ids their ids, once more for the
    // rescorer). Terms that encode to nothing are dropped with a warning.
    // Throws CtcTokenizer::Error when the tokenizer cannot be loaded.
    // Without `config` the rescorer uses VocabularyRescorer::Config::defaultConfig().
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config = std::nullopt);

    // Nothing when there was nothing to do or the CTC model failed (logged
    // as a warning); the rewritten text when a replacement was made; the
    // unchanged text with the heard terms when terms were spotted but
    // nothing was replaced. `audioSamples` is 16 kHz mono. Never throws.
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             const std::vector<float>& audioSamples) const;

    // Every term with its CTC token ids.
    const CustomVocabularyContext& vocabulary() const noexcept { return vocabulary_; }

    // A rescorer preset for callers that want steadier rescues: the default
    // preset with fixed rescue floors (0.3 for one word, 0.5 for more). The taper and rescue switches are read from the environment
    // once per process, on first use.
    static const VocabularyRescorer::Config& itnDefaultConfig();

private:
    VocabularyBoostingSession(const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
                              const std::optional<VocabularyRescorer::Config>& config,
                              const std::filesystem::path& ctcModelFolder);

    // The terms heard, each once (letter case aside), in the order first heard.
    static std::vector<std::string> detectedTermTexts(
        const std::vector<CtcKeywordSpotter::KeywordDetection>& detections);

    AppLogger logger_{"VocabBoosting"};
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
    ContextBiasingConstants::VocabSizeConfig vocabSizeConfig_;
    VocabularyRescorer rescorer_;
};

}  // namespace velora
