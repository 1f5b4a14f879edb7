/*
 * Prepares a custom vocabulary for CTC scoring once, then uses it to correct transcript segments.
 * Construction fills in missing token ids, builds the keyword spotter, picks settings for the
 * vocabulary's size and creates the rescorer, each step relying on the ones before it. For a
 * segment, rescore runs the spotter over the audio, passes the resulting log probabilities with
 * the word timings to one of two rescoring passes, and attaches the list of heard terms. When the
 * CTC pass fails or yields nothing, the caller gets no result and keeps its own text.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyBoostingSession.h"

#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace velora {

namespace {

// Rescoring looks this far around each span for the audio of the term.
constexpr double rescoreMarginSeconds = 0.5;

// An empty id list counts as missing, so such a term goes through the tokenizer again instead of
// reaching the spotter without tokens.
bool hasCtcTokenIds(const CustomVocabularyTerm& term) {
    return term.ctcTokenIds().has_value() && !term.ctcTokenIds()->empty();
}

// Token ids are computed here, once, so no rescore call pays for tokenising
// the vocabulary again.
CustomVocabularyContext withCtcTokenIds(const CustomVocabularyContext& vocabulary,
                                        const std::filesystem::path& folder, const AppLogger& logger) {
    // This also holds for an empty vocabulary, so the tokenizer is loaded here only when at least
    // one term needs ids.
    if (std::all_of(vocabulary.terms.begin(), vocabulary.terms.end(), hasCtcTokenIds)) return vocabulary;

    const auto tokenizer = CtcTokenizer::load(folder);
    std::vector<CustomVocabularyTerm> terms;
    std::vector<std::string> dropped;
    int tokenized = 0;
    for (const auto& term : vocabulary.terms) {
        // Terms that bring their own ids are kept as they are and do not count as tokenised. Terms
        // keep their relative order.
        if (hasCtcTokenIds(term)) {
            terms.push_back(term);
            continue;
        }
        auto ids = tokenizer->encode(term.text());
        if (ids.empty()) {
            dropped.push_back(term.text());
            continue;
        }
        // The term is built anew with its weight, aliases, own token ids and similarity minimum
        // carried over; only the CTC ids differ. A field left out here would be lost for tokenised
        // terms but kept for the others.
        terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(), std::move(ids),
                           term.minSimilarity());
        ++tokenized;
    }
    logger.info("Tokenized " + std::to_string(tokenized) + " vocabulary term(s) with the CTC tokenizer");
    for (const auto& text : dropped) {
        logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
    }
    // The vocabulary-wide settings are copied by position, so their order must match the
    // constructor's parameters.
    return CustomVocabularyContext(std::move(terms), vocabulary.alpha, vocabulary.minCtcScore,
                                   vocabulary.minSimilarity, vocabulary.minCombinedConfidence,
                                   vocabulary.minTermLength);
}

CustomVocabularyContext preparedVocabulary(const CustomVocabularyContext& vocabulary,
                                           const std::filesystem::path& folder, const AppLogger& logger) {
    // An empty result is not an error: the session is still built, and the warning is the only
    // sign that boosting will have no effect.
    auto prepared = withCtcTokenIds(vocabulary, folder, logger);
    if (prepared.terms.empty()) {
        logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");
    }
    return prepared;
}

// The headline counts every entry, while the debug lines cover just those with shouldReplace set,
// so the two numbers can differ.
void logReplacements(const AppLogger& logger, const VocabularyRescorer::RescoreOutput& output) {
    logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const auto& replacement : output.replacements) {
        if (!replacement.shouldReplace) continue;
        logger.debug("  '" + replacement.originalWord + "' \u2192 '" + replacement.replacementWord.value_or("") + "'");
    }
}

}  // namespace

// Resolves the cache folder once and delegates, so the vocabulary's tokenizer and the rescorer are
// given the same folder.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config)
    : VocabularyBoostingSession(vocabulary, ctcModels, config, CtcModels::defaultCacheDirectory(ctcModels.variant)) {}

// Members are initialised in the order the class declares them, not the order of this list.
// logger_ must stay declared first because preparedVocabulary logs through it, and vocabulary_
// must precede spotter_ and rescorer_. The size settings count the terms left after dropping: 12
// terms of which 2 encode to nothing are treated as 10.
VocabularyBoostingSession::VocabularyBoostingSession(const CustomVocabularyContext& vocabulary,
                                                     const CtcModels& ctcModels,
                                                     const std::optional<VocabularyRescorer::Config>& config,
                                                     const std::filesystem::path& folder)
    : vocabulary_(preparedVocabulary(vocabulary, folder, logger_)),
      // The blank is the entry after the model's last token.
      spotter_(std::make_shared<const CtcKeywordSpotter>(ctcModels, static_cast<int>(ctcModels.vocabulary.size()))),
      vocabSizeConfig_(ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(vocabulary_.terms.size()))),
      rescorer_(VocabularyRescorer::create(spotter_, vocabulary_,
                                           config.value_or(VocabularyRescorer::Config::defaultConfig()), folder)) {}

const VocabularyRescorer::Config& VocabularyBoostingSession::itnDefaultConfig() {
    // The values bind by position, so a field added to or moved within Config must be matched
    // here.
    static const VocabularyRescorer::Config config{
        ContextBiasingConstants::defaultUseAdaptiveThresholds,
        ContextBiasingConstants::defaultReferenceTokenCount,
        ContextBiasingConstants::defaultShortTermCbwTaperPivot(),
        ContextBiasingConstants::defaultShortTermCbwTaperExponent(),
        0.3f,
        0.5f,
        ContextBiasingConstants::defaultSpotterRescueEnabled(),
    };
    return config;
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::rescore(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings,
    const std::vector<float>& audioSamples) const {
    // Checked before the spotter is called, so a segment without timings or audio costs no model
    // run.
    if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;

    CtcKeywordSpotter::SpotKeywordsResult spotted;
    // Boosting is optional to the transcript, so a failure of the CTC pass is logged and turned
    // into no result instead of reaching the caller.
    try {
        spotted = spotter_->spotKeywordsWithLogProbs(audioSamples, vocabulary_, std::nullopt);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Vocabulary rescoring failed: ") + error.what());
        return std::nullopt;
    } catch (...) {
        logger_.warning("Vocabulary rescoring failed: unknown error");
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }

    const auto wordTimings = VocabularyRescorer::buildWordTimings(tokenTimings);
    // The stricter floor wins: a vocabulary minimum of 0.5 against a size-based 0.6 gives 0.6.
    const float minSimilarity = std::max(vocabulary_.minSimilarity, vocabSizeConfig_.minSimilarity);
    // Both passes take the same arguments and return the same type, so the rescorer's BK-tree
    // setting decides only how candidates are searched for.
    auto output = rescorer_.useBKTree()
                      ? rescorer_.rescoreWithConstrainedCTCWordCentric(text, wordTimings, spotted.logProbs,
                                                                       spotted.frameDuration, vocabSizeConfig_.cbw,
                                                                       rescoreMarginSeconds, minSimilarity)
                      : rescorer_.rescoreWithConstrainedCTCTermCentric(text, wordTimings, spotted.logProbs,
                                                                       spotted.frameDuration, vocabSizeConfig_.cbw,
                                                                       rescoreMarginSeconds, minSimilarity);
    // Collected before the branches because both results below carry it.
    auto detected = detectedTermTexts(spotted.detections);

    if (output.wasModified) {
        // Logging has to come first, since the next statement moves the replacements out of
        // output.
        logReplacements(logger_, output);
        return VocabularyRescorer::RescoreOutput{std::move(output.text), std::move(output.replacements), true,
                                                 std::move(detected)};
    }
    if (!detected.empty()) {
        return VocabularyRescorer::RescoreOutput{text, std::move(output.replacements), false, std::move(detected)};
    }
    return std::nullopt;
}

// Sorts pointers, which spares copying the detections. The sort is stable, so terms with equal
// start times keep the spotter's order.
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    const std::vector<CtcKeywordSpotter::KeywordDetection>& detections) {
    std::vector<const CtcKeywordSpotter::KeywordDetection*> byStart;
    byStart.reserve(detections.size());
    for (const auto& detection : detections) byStart.push_back(&detection);
    std::stable_sort(byStart.begin(), byStart.end(),
                     [](const auto* a, const auto* b) { return a->startTime < b->startTime; });

    std::vector<std::string> texts;
    std::set<std::string> seen;
    for (const auto* detection : byStart) {
        // The lower-cased text is the key but the term's own spelling is returned: "Velora" heard
        // at 1.0 s and "velora" at 2.0 s give just "Velora".
        if (seen.insert(detection->term.textLowercased()).second) texts.push_back(detection->term.text());
    }
    return texts;
}

}  // namespace velora
