/*
 * Runs vocabulary boosting from transcript tokens and audio to the rescored line, with scripted
 * CTC models as the ear. Audio is made from lists of token ids, one per frame of 0.1 s, so each
 * test decides exactly what is heard and when, and sets that against the words and times of the
 * recogniser. The fixture puts a tokenizer into the default model folder under a temporary data
 * folder before any session is built. A shared call counter and a captured log then show whether
 * the model ran and what the session reported.
 */
#include "support/coreml_models/ScriptedModel.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyBoostingSession.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using testing::audioSaying;
using testing::joined;
using testing::repeated;
using testing::ScriptedCtcCalls;
using testing::ScriptedCtcOptions;
using Config = VocabularyRescorer::Config;
using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
using Origin = VocabularyRescorer::CandidateOrigin;
using Term = CustomVocabularyTerm;
using Texts = std::vector<std::string>;

constexpr int blank = testing::fixtureBlankId;
// "kubernetes" in the fixture tokenizer: ▁kub er n e t e s.
const std::vector<int> kubernetesIds{8, 9, 11, 5, 12, 5, 13};
// The same term said over 1.0 s to 2.2 s, a piece at a time, two frames each but the n.
const std::vector<int> saidKubernetes{8, 8, 9, 9, 11, 5, 5, 12, 12, 5, 13, 13};

// The spotter rescue takes candidates the similarity floors would not; tests
// of the floors turn it off.
const Config withoutRescue{true, 3, 1, 2.0f, 0.0f, 0.0f, false};

// Everything but the terms and the similarity floor is fixed, so results can differ only through
// those two.
CustomVocabularyContext vocabularyOf(std::vector<Term> terms, float minSimilarity = 0.52f) {
    return CustomVocabularyContext(std::move(terms), 0.7f, -11.0f, minSimilarity, 0.6f, 3);
}

// Terms that carry their CTC ids are used as they are, which lets a test pair any text with any
// sound.
Term termWithCtcIds(std::string text, std::vector<int> ids) {
    return Term(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// One token as the recogniser gives it, with its times in seconds.
struct TimedPiece {
    std::string token;
    double start;
    double end;
};

std::vector<TokenTiming> tokensOf(const std::vector<TimedPiece>& pieces) {
    std::vector<TokenTiming> tokens;
    // Each token gets the same id and the same last value, so only text and times tell them apart.
    for (const auto& piece : pieces) tokens.push_back(TokenTiming{piece.token, 0, piece.start, piece.end, 0.9f});
    return tokens;
}

// The meeting line: the recogniser heard "cuber netis" where the
// speaker said Kubernetes (1.0 s to 2.2 s).
const std::string cuberNetisLine = "we deploy cuber netis today";
// Tokens 2 to 5 form the two misheard words and together cover 1.0 s to 2.2 s, the same span in
// which the audio says the term.
std::vector<TokenTiming> cuberNetisTokens() {
    return tokensOf({{"\u2581we", 0.0, 0.3},
                     {"\u2581deploy", 0.4, 0.9},
                     {"\u2581cu", 1.0, 1.3},
                     {"ber", 1.3, 1.6},
                     {"\u2581net", 1.6, 1.9},
                     {"is", 1.9, 2.2},
                     {"\u2581today", 2.4, 2.9}});
}
std::vector<float> audioSayingKubernetes() {
    // Ten blanks put the term at 1.0 s, its twelve frames end at 2.2 s, and nine more blanks carry
    // the audio to 3.1 s, past the last token's end at 2.9 s.
    return audioSaying(joined({repeated(blank, 10), saidKubernetes, repeated(blank, 9)}));
}

class VocabularyBoostingSessionTest : public ::testing::Test {
protected:
    VocabularyBoostingSessionTest() {
        // Has to come before folder() is called, because the default cache folder is derived from
        // this variable.
        environment_.set("XDG_DATA_HOME", data_.path().string());
        fs::create_directories(folder());
        // Only the tokenizer is needed on disk; the models are scripted and passed in directly.
        fs::copy_file(testing::ctcFixtureFolder() / "tokenizer.json", folder() / "tokenizer.json");
    }

    static fs::path folder() { return CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m); }

    // Each set of models reports to the same calls_, so the counts add up over all sessions and
    // spotters of a test.
    CtcModels models(const ScriptedCtcOptions& options = {}) { return testing::scriptedCtcModels(options, calls_); }

    // Without a config the session falls back to its own default. Building one already tokenizes
    // the terms and may log, so tests that look only at rescoring clear the sink afterwards.
    VocabularyBoostingSession session(const CustomVocabularyContext& vocabulary,
                                      const std::optional<Config>& config = std::nullopt,
                                      const ScriptedCtcOptions& options = {}) {
        return VocabularyBoostingSession(vocabulary, models(options), config);
    }

    // Only the session's own category, so lines from other parts do not disturb the exact
    // comparisons.
    Texts sessionLines() const { return sink_->messages("VocabBoosting"); }

    // Members are destroyed from last to first, so the environment scope ends before the folder it
    // points to is removed.
    coreml::testing::TemporaryFolder data_;
    testing::ScopedEnvironment environment_;
    std::shared_ptr<ScriptedCtcCalls> calls_ = std::make_shared<ScriptedCtcCalls>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Declared after sink_ because it is built from it, and destroyed before it.
    ScopedLogSink scope_{sink_};
};

// ---- The end-to-end case -------------------------------------------

TEST_F(VocabularyBoostingSessionTest, cuberNetisBecomesKubernetes) {
    const auto vocabulary = vocabularyOf({Term("Kubernetes"), Term("Postgres")});
    // The sink is not cleared here: the first expected log line comes from this construction and
    // the others from the rescoring.
    const auto boosting = session(vocabulary);

    const auto out = boosting.rescore(cuberNetisLine, cuberNetisTokens(), audioSayingKubernetes());

    ASSERT_TRUE(out.has_value());
    // Two words become one, and the replacement has the vocabulary's capital letter.
    EXPECT_EQ(out->text, "we deploy Kubernetes today");
    EXPECT_TRUE(out->wasModified);
    ASSERT_EQ(out->replacements.size(), 1u);
    EXPECT_EQ(out->replacements[0].originalWord, "cuber netis");
    EXPECT_EQ(out->replacements[0].replacementWord, "Kubernetes");
    EXPECT_TRUE(out->replacements[0].shouldReplace);
    // "Postgres" is in the vocabulary but not in the audio, so it must not be listed.
    EXPECT_EQ(out->detectedTerms, Texts{"Kubernetes"});
    EXPECT_EQ(sessionLines(), (Texts{"Tokenized 2 vocabulary term(s) with the CTC tokenizer",
                                     "Vocabulary rescoring applied 1 replacement(s)",
                                     "  'cuber netis' \u2192 'Kubernetes'"}));
    // The model ran once over the segment.
    EXPECT_EQ(calls_->encoderCalls, 1);
}

TEST_F(VocabularyBoostingSessionTest, evidenceOfTheSameSegmentAgreesWithTheRescore) {
    const auto boosting = session(vocabularyOf({Term("Kubernetes"), Term("Postgres")}));
    const auto out = boosting.rescore(cuberNetisLine, cuberNetisTokens(), audioSayingKubernetes());
    ASSERT_TRUE(out.has_value());

    // The same audio, vocabulary and settings through a rescorer of its own.
    const auto spotter = std::make_shared<const CtcKeywordSpotter>(models(), blank);
    // Uses the session's prepared vocabulary, whose terms already have their CTC ids, rather than
    // the bare terms given to the constructor.
    const auto spotted = spotter->spotKeywordsWithLogProbs(audioSayingKubernetes(), boosting.vocabulary(), std::nullopt);
    const auto rescorer =
        VocabularyRescorer::create(spotter, boosting.vocabulary(), Config::defaultConfig(), folder());
    // These values must match the session's own for a vocabulary of two terms: weight 4.5, half a
    // second around the words, and floor 0.52, since the vocabulary's floor is above the 0.5 of
    // its tier.
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(cuberNetisLine, cuberNetisTokens(), spotted.logProbs,
                                                              spotted.frameDuration, 4.5f, 0.5, 0.52f);

    EXPECT_EQ(evidence.baseText, cuberNetisLine);
    EXPECT_EQ(evidence.baseWords, (Texts{"we", "deploy", "cuber", "netis", "today"}));
    ASSERT_EQ(evidence.candidates.size(), 2u);
    const auto& joinedWords = evidence.candidates[0];
    EXPECT_EQ(joinedWords.origin, Origin::termCentricSingleWord);
    EXPECT_EQ(joinedWords.basePhrase, "cuber netis");
    EXPECT_EQ(joinedWords.canonicalTerm, "Kubernetes");
    // Two letters of ten differ, c for k and i for e, so the similarity is 1 - 2/10. The space
    // between the two words is not counted.
    EXPECT_FLOAT_EQ(joinedWords.similarity, 0.8f);  // "cubernetis" against "kubernetes"
    // Ranges exclude their end: words 2 and 3, and below them tokens 2 to 5.
    EXPECT_EQ(joinedWords.wordRange, (VocabularyRescorer::IndexRange{2, 4}));
    EXPECT_EQ(joinedWords.tokenRange, (VocabularyRescorer::IndexRange{2, 6}));
    // "we deploy " takes 10 bytes and "cuber netis" 11, hence 10 to 21.
    EXPECT_EQ(joinedWords.baseTextUTF8Range, (VocabularyRescorer::IndexRange{10, 21}));
    EXPECT_EQ(joinedWords.legacyOutcome, Outcome::applied);
    // The weight of a seven-token term on top of the session's 4.5.
    ASSERT_TRUE(joinedWords.effectiveBoost.has_value());
    EXPECT_FLOAT_EQ(*joinedWords.effectiveBoost, Config::defaultConfig().adaptiveCbw(4.5f, 7));

    // The spotter heard the term over the same words; its rescue won its own
    // comparison but lost the overlap to the closer match.
    const auto& rescued = evidence.candidates[1];
    EXPECT_EQ(rescued.origin, Origin::spotterRescue);
    EXPECT_EQ(rescued.basePhrase, "cuber netis");
    // Passing its own comparison is not enough to be applied; the overlap is settled afterwards.
    EXPECT_TRUE(rescued.comparisonPassed);
    EXPECT_EQ(rescued.legacyOutcome, Outcome::supersededByOverlap);

    // The applied record is the session's replacement.
    const auto& applied = out->replacements[0];
    // The scores are optional, so they are checked before they are read.
    ASSERT_TRUE(joinedWords.rawOriginalCTCScore && joinedWords.rawVocabularyCTCScore);
    EXPECT_EQ(applied.originalScore, *joinedWords.rawOriginalCTCScore);
    ASSERT_TRUE(applied.replacementScore.has_value());
    // The recorded replacement score already includes the boost, while the original score above is
    // the raw one.
    EXPECT_FLOAT_EQ(*applied.replacementScore, *joinedWords.rawVocabularyCTCScore + *joinedWords.effectiveBoost);
    EXPECT_EQ(applied.reason, joinedWords.reason);
    // Evaluating candidates and plain rescoring must not drift apart: with the same arguments both
    // lead to the session's text and replacements.
    const auto plain = rescorer.ctcTokenRescore(cuberNetisLine, cuberNetisTokens(), spotted.logProbs,
                                                spotted.frameDuration, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(plain.text, out->text);
    EXPECT_EQ(plain.replacements, out->replacements);
}

TEST_F(VocabularyBoostingSessionTest, wordsTheAudioBearsOutAreKeptAndTheirEvidenceSaysRejected) {
    // The recogniser was right: the speaker said "kube net sets", piece by piece.
    const std::string line = "we deploy kube net sets";
    const auto tokens = tokensOf({{"\u2581we", 0.0, 0.3},
                                  {"\u2581deploy", 0.4, 0.9},
                                  {"\u2581kube", 1.0, 1.6},
                                  {"\u2581net", 1.6, 2.2},
                                  {"\u2581sets", 2.4, 2.9}});
    // The frames follow the token times: ten blanks to 1.0 s, twelve frames for "kube net" to 2.2
    // s, two blanks, then "sets" in five frames from 2.4 s to 2.9 s.
    const auto audio = audioSaying(joined({repeated(blank, 10), {8, 8, 5, 5, 1, 1, 11, 11, 5, 5, 12, 12},
                                           repeated(blank, 2), {15, 15, 5, 12, 13}, repeated(blank, 2)}));
    const auto boosting = session(vocabularyOf({Term("Kubernetes"), Term("Postgres")}));

    const auto out = boosting.rescore(line, tokens, audio);

    const auto spotter = std::make_shared<const CtcKeywordSpotter>(models(), blank);
    const auto spotted = spotter->spotKeywordsWithLogProbs(audio, boosting.vocabulary(), std::nullopt);
    const auto evidence = VocabularyRescorer::create(spotter, boosting.vocabulary(), Config::defaultConfig(), folder())
                              .ctcTokenEvaluateCandidates(line, tokens, spotted.logProbs, spotted.frameDuration, 4.5f,
                                                          0.5, 0.52f);
    // The words themselves were compared with the term (joined into one, and
    // again as the spotter's span), and the audio sided with the words both times.
    ASSERT_EQ(evidence.candidates.size(), 2u);
    EXPECT_EQ(evidence.candidates[0].origin, Origin::termCentricSingleWord);
    EXPECT_EQ(evidence.candidates[1].origin, Origin::spotterRescue);
    for (const auto& candidate : evidence.candidates) {
        EXPECT_EQ(candidate.basePhrase, "kube net sets");
        EXPECT_EQ(candidate.canonicalTerm, "Kubernetes");
        EXPECT_FALSE(candidate.comparisonPassed);
        EXPECT_EQ(candidate.legacyOutcome, Outcome::rejectedByComparison) << candidate.reason;
        ASSERT_TRUE(candidate.rawOriginalCTCScore && candidate.rawVocabularyCTCScore && candidate.effectiveBoost);
        // The term has to win outright even with its boost added; a tie leaves the words as they
        // are.
        EXPECT_GE(*candidate.rawOriginalCTCScore, *candidate.rawVocabularyCTCScore + *candidate.effectiveBoost);
    }

    // Heard but not replaced: the line as it was, with the term heard.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->text, line);
    EXPECT_FALSE(out->wasModified);
    EXPECT_TRUE(out->replacements.empty());
    EXPECT_EQ(out->detectedTerms, Texts{"Kubernetes"});
}

// ---- Term preparation --------------------------------------------------------

TEST_F(VocabularyBoostingSessionTest, termsWithoutCtcIdsGetThemOnceAtConstruction) {
    // Already has CTC ids, so it must come through untouched.
    const Term carried("Tes", 2.0f, std::vector<std::string>{"tess"}, std::vector<int>{3}, std::vector<int>{12, 13});
    // No CTC ids, but every other field is filled, so that a field lost while the ids are added
    // would show up against withIds.
    const Term bare("Kube", 5.0f, std::vector<std::string>{"k8s"}, std::vector<int>{7, 7}, std::nullopt, 0.7f);
    // An empty list counts as no ids and is filled in like a missing one.
    const Term emptyIds("ku", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{});
    const Term withIds("Kube", 5.0f, std::vector<std::string>{"k8s"}, std::vector<int>{7, 7}, std::vector<int>{8, 5},
                       0.7f);
    const Term kuWithIds("ku", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{6, 3});
    // Each case gives the terms put in, the terms expected back in the same order, and the
    // session's log lines.
    const struct {
        const char* name;
        std::vector<Term> terms;
        std::vector<Term> prepared;
        Texts lines;
    } cases[] = {
        {"all carry ids", {carried, termWithCtcIds("Kubes", {8, 5, 13})}, {carried, termWithCtcIds("Kubes", {8, 5, 13})}, {}},
        {"one of two", {carried, bare}, {carried, withIds}, {"Tokenized 1 vocabulary term(s) with the CTC tokenizer"}},
        {"an empty id list", {emptyIds, carried}, {kuWithIds, carried},
         {"Tokenized 1 vocabulary term(s) with the CTC tokenizer"}},
        {"none", {},  {}, {"Vocabulary boosting configured with no usable terms; rescoring will be a no-op"}},
    };
    for (const auto& c : cases) {
        // All sessions share one sink, so the lines of the previous case have to go first.
        sink_->clear();
        const auto boosting = session(vocabularyOf(c.terms, 0.6f));
        // The whole vocabulary is compared, so the settings must survive the preparation along
        // with the terms.
        EXPECT_EQ(boosting.vocabulary(), vocabularyOf(c.prepared, 0.6f)) << c.name;
        EXPECT_EQ(sessionLines(), c.lines) << c.name;
    }
}

TEST_F(VocabularyBoostingSessionTest, aMissingTokenizerFailsConstruction) {
    // The rest of the setup stays in place, so the missing file is the only cause of failure.
    fs::remove(folder() / "tokenizer.json");
    const std::vector<Term> needingIds{Term("Kubernetes")};
    // These terms need no tokenizing, yet construction must still fail, because the session wants
    // the tokenizer in any case.
    const std::vector<Term> carryingIds{termWithCtcIds("Kubernetes", kubernetesIds)};
    for (const auto& terms : {needingIds, carryingIds}) {
        try {
            session(vocabularyOf(terms));
            ADD_FAILURE() << "made a session without a tokenizer";
        } catch (const CtcTokenizer::Error& error) {
            EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
            EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + folder().string());
        }
    }
}

// ---- The tier of the vocabulary's size ---------------------------------------

TEST_F(VocabularyBoostingSessionTest, theSimilarityFloorRisesWithTheVocabularySize) {
    // Words with a known similarity to terms of 19, 14 and 10 letters.
    const struct {
        const char* term;
        const char* word;
    } near[] = {
        {"abcdefghijklmnopqrs", "xxxxxxxxxjklmnopqrs"},  // 1 - 9/19 = 0.526
        {"abcdefghijklmn", "xxxxxxghijklmn"},            // 1 - 6/14 = 0.571
        {"abcdefghij", "xxxdefghij"},                    // 1 - 3/10 = 0.7
    };
    // Sizes 10, 11 and 101 stand at the edges where the tier's floor steps from 0.5 to 0.55 and on
    // to 0.6. With 11 terms, pair 0 at 0.526 falls below 0.55 and is kept, while pair 1 at 0.571
    // is replaced.
    const struct {
        std::size_t terms;
        float vocabularyMinSimilarity;
        int pair;
        bool replaced;
    } cases[] = {
        {10, 0.52f, 0, true},   // floor 0.52: the vocabulary's own is above the tier's 0.5
        {11, 0.52f, 0, false},  // floor 0.55
        {11, 0.52f, 1, true},
        {101, 0.52f, 1, false},  // floor 0.6
        {101, 0.52f, 2, true},
        {10, 0.58f, 1, false},  // the vocabulary's own floor wins over its tier's
    };
    // The term is said from 0.3 s to 1.5 s, the times given to the word below, so the audio
    // favours the term in each case and only the floor can stop it.
    const auto audio = audioSaying(joined({repeated(blank, 3), saidKubernetes, repeated(blank, 3)}));
    for (const auto& c : cases) {
        const auto& [termText, word] = near[c.pair];
        std::vector<Term> terms{termWithCtcIds(termText, kubernetesIds)};
        // Padding up to the wanted size, starting at 1 because the real term is already in. Id 15
        // is not in the audio, so none of these is heard.
        for (std::size_t i = 1; i < c.terms; ++i) terms.push_back(termWithCtcIds("qqq" + std::to_string(i), {15}));
        // The rescue is off because it could replace a word whose similarity is under the floor.
        const auto boosting = session(vocabularyOf(terms, c.vocabularyMinSimilarity), withoutRescue);

        const auto out = boosting.rescore(word, tokensOf({{std::string("\u2581") + word, 0.3, 1.5}}), audio);

        ASSERT_TRUE(out.has_value()) << c.terms << " " << word;
        EXPECT_EQ(out->wasModified, c.replaced) << c.terms << " " << word;
        EXPECT_EQ(out->text, c.replaced ? termText : word) << c.terms << " " << word;
        // Heard in each case, even where the word stays, which shows that the floor limits
        // replacing and not spotting.
        EXPECT_EQ(out->detectedTerms, Texts{termText});
    }
}

TEST_F(VocabularyBoostingSessionTest, wordsAreScoredAgainstTheAudioHalfASecondAroundThem) {
    // The recogniser's times run early: "kubenet" is stamped 0.25 s to 1.15 s
    // but said from 1.1 s to 1.6 s. Only a search that reaches half a second
    // past the word finds it said as written; a narrower one finds neither it
    // nor the term, and the boosted term would win.
    const auto audio = audioSaying(joined({repeated(blank, 11), {8, 5, 11, 5, 12}, repeated(blank, 4)}));
    const auto boosting = session(vocabularyOf({termWithCtcIds("Kubernetes", kubernetesIds)}), withoutRescue);

    // The word ends at 1.15 s, so half a second more reaches 1.65 s and covers all that was said.
    // "kubenet" is three letters short of the ten of "kubernetes", a similarity of 0.7, so the
    // floor does not decide this.
    const auto out = boosting.rescore("kubenet", tokensOf({{"\u2581kubenet", 0.25, 1.15}}), audio);

    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->wasModified);
    EXPECT_EQ(out->text, "kubenet");
}

// ---- Rescoring -----------------------------------------------------------------

TEST_F(VocabularyBoostingSessionTest, heardTermsComeFirstHeardFirstAndOnceWhateverTheirCase) {
    const auto vocabulary = vocabularyOf(
        {termWithCtcIds("kube", {2, 3}), termWithCtcIds("KUBE", {10, 11}), termWithCtcIds("Tes", {12, 13})});
    // KUBE at 1.0 s, Tes at 1.5 s, kube at 2.0 s.
    const auto audio = audioSaying(joined({repeated(blank, 10), {10, 11}, repeated(blank, 3), {12, 13},
                                           repeated(blank, 3), {2, 3}, repeated(blank, 3)}));

    // The only word is unlike all the terms, so nothing is replaced and the result rests on what
    // was heard.
    const auto out = session(vocabulary, withoutRescue).rescore("hello", tokensOf({{"\u2581hello", 0.0, 2.5}}), audio);

    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->text, "hello");
    EXPECT_FALSE(out->wasModified);
    EXPECT_TRUE(out->replacements.empty());
    // "kube" and "KUBE" have different ids and are both spoken, but they count as one term when
    // case is ignored. The spelling heard first stays, although the other stands first in the
    // vocabulary.
    EXPECT_EQ(out->detectedTerms, (Texts{"KUBE", "Tes"}));
}

TEST_F(VocabularyBoostingSessionTest, nothingHeardAndNothingReplacedGivesNoResult) {
    const auto vocabulary = vocabularyOf({termWithCtcIds("Kubernetes", kubernetesIds)});
    // None of the spoken ids belongs to the term, so it is not spotted.
    const auto audio = audioSaying(joined({repeated(blank, 5), {14, 14, 3, 3}, repeated(blank, 5)}));

    EXPECT_FALSE(session(vocabulary).rescore("hello there", tokensOf({{"\u2581hello", 0.4, 0.8},
                                                                    {"\u2581there", 0.9, 1.3}}),
                                             audio));
    // The empty result comes from listening, not from an early exit: the model did run.
    EXPECT_EQ(calls_->encoderCalls, 1);
}

TEST_F(VocabularyBoostingSessionTest, noTokensOrNoAudioSkipTheModel) {
    const auto boosting = session(vocabularyOf({termWithCtcIds("Kubernetes", kubernetesIds)}));
    // Drops whatever construction logged, so the last check sees only the two calls.
    sink_->clear();

    EXPECT_FALSE(boosting.rescore(cuberNetisLine, {}, audioSayingKubernetes()));
    EXPECT_FALSE(boosting.rescore(cuberNetisLine, cuberNetisTokens(), {}));
    // The session must turn back before any audio reaches the models, and without a log line.
    EXPECT_TRUE(calls_->audioLengths.empty());
    EXPECT_EQ(calls_->encoderCalls, 0);
    EXPECT_TRUE(sessionLines().empty());
}

TEST_F(VocabularyBoostingSessionTest, aFailingModelIsLoggedAndGivesNoResult) {
    ScriptedCtcOptions broken;
    // Gives the encoder output a rank the spotter does not accept.
    broken.rank2Output = true;
    const auto vocabulary = vocabularyOf({termWithCtcIds("Kubernetes", kubernetesIds)});
    std::string description;
    try {
        // A spotter used directly supplies the error's text, so the expected log line need not
        // repeat its wording. FAIL leaves the test at once if nothing is thrown.
        CtcKeywordSpotter(models(broken), blank).spotKeywordsWithLogProbs(audioSayingKubernetes(), vocabulary, std::nullopt);
        FAIL() << "the broken model gave log-probabilities";
    } catch (const std::exception& error) {
        description = error.what();
    }
    const auto boosting = session(vocabulary, std::nullopt, broken);
    // Also removes lines from the direct spotter above, so the first entry below belongs to the
    // session.
    sink_->clear();

    // Twice: a failure leaves the session as it was.
    EXPECT_FALSE(boosting.rescore(cuberNetisLine, cuberNetisTokens(), audioSayingKubernetes()));
    EXPECT_FALSE(boosting.rescore(cuberNetisLine, cuberNetisTokens(), audioSayingKubernetes()));

    const auto line = "Vocabulary rescoring failed: " + description;
    EXPECT_EQ(sessionLines(), (Texts{line, line}));
    // Read across all categories: the first thing logged after the clear must be the warning.
    const auto entries = sink_->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().type, AppLogger::logType(AppLogger::Level::warning));
}

TEST_F(VocabularyBoostingSessionTest, aModelWithoutFramesIsSkipped) {
    // An encoder whose CTC head gives no frames at all.
    auto ctcModels = models();
    // Keeps the original model description and replaces only the prediction, so the session still
    // finds the output by its name.
    ctcModels.encoder = std::make_shared<coreml::test::ScriptedModel>(
        ctcModels.encoder->modelDescription(), [](const coreml::MLFeatureProvider&, coreml::MLState*) {
            return coreml::test::ScriptedModel::Outputs{
                {"ctc_head_raw_output",
                 coreml::MLMultiArray::make({1, 0, testing::fixtureVocabularySize}, coreml::MLMultiArrayDataType::float32)}};
        });
    const VocabularyBoostingSession boosting(vocabularyOf({termWithCtcIds("Kubernetes", kubernetesIds)}), ctcModels);
    sink_->clear();

    EXPECT_FALSE(boosting.rescore(cuberNetisLine, cuberNetisTokens(), audioSayingKubernetes()));
    // Zero frames are not a failure: the array has the expected rank and type, so the session
    // reports a skip instead of the failure line.
    EXPECT_EQ(sessionLines(), Texts{"Vocabulary rescoring skipped: no log probs from CTC"});
}

TEST_F(VocabularyBoostingSessionTest, aSessionWithoutTermsStillRunsTheModelAndGivesNoResult) {
    const auto boosting = session(vocabularyOf({}));

    EXPECT_FALSE(boosting.rescore(cuberNetisLine, cuberNetisTokens(), audioSayingKubernetes()));
    // An empty vocabulary does not count as a reason to skip the model, unlike missing tokens or
    // missing audio.
    EXPECT_EQ(calls_->encoderCalls, 1);
}

TEST_F(VocabularyBoostingSessionTest, segmentsMayBeRescoredFromSeveralThreadsAtOnce) {
    const auto boosting = session(vocabularyOf({Term("Kubernetes"), Term("Postgres")}));
    const auto tokens = cuberNetisTokens();
    const auto audio = audioSayingKubernetes();
    // The result of a single call beforehand is the measure for the parallel ones.
    const auto expected = boosting.rescore(cuberNetisLine, tokens, audio);
    ASSERT_TRUE(expected.has_value());

    // Sized before the threads start and not resized after, so each thread writes to its own
    // element through a reference that stays valid.
    std::vector<std::optional<VocabularyRescorer::RescoreOutput>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] { result = boosting.rescore(cuberNetisLine, tokens, audio); });
    }
    // All threads must end before the results are read and before the locals they refer to go
    // away.
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

// ---- The preset ----------------------------------------------------------------

TEST(VocabularyBoostingSession, itnPresetFixesTheRescueFloorsAndReadsTheRestOnce) {
    // The test program starts with the switches set (see CMakeLists.txt).
    const auto& preset = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_EQ(preset, (Config{true, 3, 1, 2.5f, 0.3f, 0.5f, true}));

    testing::ScopedEnvironment environment;
    // Both switches would change the settings if they were read again.
    environment.set("VELORA_CBW_TAPER_PIVOT", "4").set("VELORA_SPOTTER_RESCUE", "off");
    EXPECT_EQ(VocabularyBoostingSession::itnDefaultConfig(), preset);
    // The same address shows that one stored object is handed out, not an equal copy.
    EXPECT_EQ(&VocabularyBoostingSession::itnDefaultConfig(), &preset);
}

}  // namespace
}  // namespace velora
