#include "velora/asr/canary/CanaryKeywordBooster.h"

#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModels.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TokenizerFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/Rescoring/VocabularyRescorer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velora {
namespace {

using BoosterResult = CanaryKeywordBooster::Result;
using BoosterTexts = std::vector<std::string>;
using testing::audioSaying;
using testing::joined;
using testing::repeated;

constexpr int boosterBlank = testing::fixtureBlankId;
// "kubernetes" in the fixture tokenizer: ▁kub er n e t e s.
const std::vector<int> boosterKubernetesIds{8, 9, 11, 5, 12, 5, 13};
const std::vector<int> boosterSaidKubernetes{8, 8, 9, 9, 11, 5, 5, 12, 12, 5, 13, 13};
// Said nowhere: a term's ids holding it score lower.
constexpr int boosterUnsaidId = 3;
// Ids 14 and 15 have no piece in the tokenizer: terms carry them as their own CTC ids.
constexpr int boosterIdA = 14;
constexpr int boosterIdB = 15;

CustomVocabularyTerm boosterTerm(std::string text, std::optional<std::vector<int>> ids = std::nullopt) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

CustomVocabularyContext boosterVocabulary(std::vector<CustomVocabularyTerm> terms) {
    return CustomVocabularyContext(std::move(terms), 0.7f, -11.0f, 0.5f, 0.6f, 3);
}

// 3.1 s: Kubernetes said from 1.0 s to 2.2 s.
std::vector<float> boosterKubernetesAudio() {
    return audioSaying(joined({repeated(boosterBlank, 10), boosterSaidKubernetes, repeated(boosterBlank, 9)}));
}

struct BoosterSettings {
    float minScore = -5.0f;
    float minSimilarity = 0.5f;
    float maxSimilarity = 0.97f;
    bool insertOnMiss = false;
    float insertScoreFloor = -5.0f;
};

class CanaryKeywordBoosterTest : public ::testing::Test {
protected:
    CanaryKeywordBooster booster(const BoosterSettings& s = {}) const {
        CtcKeywordSpotter spotter(testing::scriptedCtcModels({}, std::make_shared<testing::ScriptedCtcCalls>()),
                                  boosterBlank);
        return CanaryKeywordBooster(spotter, CtcTokenizer::load(testing::ctcFixtureFolder()), s.minScore,
                                    s.minSimilarity, s.maxSimilarity, s.insertOnMiss, s.insertScoreFloor);
    }
    BoosterResult boost(const std::string& transcript, const std::vector<float>& audio,
                        std::vector<CustomVocabularyTerm> terms, const BoosterSettings& s = {}) const {
        return booster(s).boost(transcript, audio, boosterVocabulary(std::move(terms)));
    }
};

TEST_F(CanaryKeywordBoosterTest, ATermHeardReplacesTheMostSimilarWords) {
    // The term has no CTC ids of its own: the tokenizer gives them.
    EXPECT_EQ(boost("i use kubernets daily", boosterKubernetesAudio(), {boosterTerm("Kubernetes")}),
              (BoosterResult{"i use Kubernetes daily", {"Kubernetes"}, {"Kubernetes"}}));
    // Punctuation on the transcript's side does not count against it.
    EXPECT_EQ(boost("i use kuber-nets, daily", boosterKubernetesAudio(), {boosterTerm("Kubernetes")}).text,
              "i use Kubernetes daily");
    // A term's own CTC ids are the ones spotted: these ids are not said.
    EXPECT_EQ(boost("i use kubernets daily", boosterKubernetesAudio(), {boosterTerm("Kubernetes", {{boosterIdA}})}),
              (BoosterResult{"i use kubernets daily", {}, {}}));
}

TEST_F(CanaryKeywordBoosterTest, TheSimilarityBandDecidesBetweenReplacingAndMissing) {
    const float similarity = VocabularyRescorer::stringSimilarity("kubernets", "kubernetes");
    const struct {
        const char* name;
        std::string transcript;
        BoosterSettings settings;
        std::string text;
        BoosterTexts applied;
    } cases[] = {
        {"at the lower bound", "i use kubernets daily", {-5.0f, similarity, 0.97f}, "i use Kubernetes daily",
         {"Kubernetes"}},
        {"at the upper bound: missed", "i use kubernets daily", {-5.0f, 0.5f, similarity}, "i use kubernets daily", {}},
        // Heard at 1.0 s of 3.1 s: 0.32 of four words puts it before the second.
        {"at the upper bound: missed, then inserted at its time", "i use kubernets daily",
         {-5.0f, 0.5f, similarity, true}, "i Kubernetes use kubernets daily", {"Kubernetes"}},
        {"two words split the term and score 0.3 each", "i use cube nettys daily", {}, "i use cube nettys daily", {}},
        {"an insertion needs its score floor", "i use cube nettys daily", {-5.0f, 0.5f, 0.97f, true, 1.0f},
         "i use cube nettys daily", {}},
    };
    for (const auto& c : cases) {
        const auto result = boost(c.transcript, boosterKubernetesAudio(), {boosterTerm("Kubernetes")}, c.settings);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.applied, c.applied) << c.name;
        EXPECT_EQ(result.detected, BoosterTexts{"Kubernetes"}) << c.name;
    }
    // A term longer than the transcript has no window and can only be inserted.
    const auto audio = audioSaying(joined({repeated(boosterBlank, 5), {boosterIdA, boosterIdB}, repeated(boosterBlank, 3)}));
    EXPECT_EQ(boost("hello", audio, {boosterTerm("New York", {{boosterIdA, boosterIdB}})}, {-5.0f, 0.5f, 0.97f, true}).text,
              "hello New York");
}

TEST_F(CanaryKeywordBoosterTest, ATermAlreadyInTheTextIsDetectedButNotWritten) {
    const auto audio = audioSaying(joined({repeated(boosterBlank, 5), {boosterIdA, boosterIdA}, repeated(boosterBlank, 5)}));
    const BoosterSettings inserting{-5.0f, 0.5f, 0.97f, true};
    // "art" inside "start"; the spaces are rebuilt because something was detected.
    EXPECT_EQ(boost("  a  Start here ", audio, {boosterTerm("art", {{boosterIdA}})}, inserting),
              (BoosterResult{"a Start here", {"art"}, {}}));
}

TEST_F(CanaryKeywordBoosterTest, WithoutADetectionTheTranscriptComesBackByteForByte) {
    const std::string transcript = "  i  use kubernets\tdaily  ";
    const auto silence = audioSaying(repeated(boosterBlank, 20));
    EXPECT_EQ(boost(transcript, silence, {boosterTerm("Kubernetes")}), (BoosterResult{transcript, {}, {}}));
    EXPECT_EQ(boost(transcript, {}, {boosterTerm("Kubernetes")}), (BoosterResult{transcript, {}, {}}));
    EXPECT_EQ(boost(transcript, boosterKubernetesAudio(), {}), (BoosterResult{transcript, {}, {}}));
    // A detection below minScore counts as none.
    EXPECT_EQ(boost(transcript, boosterKubernetesAudio(), {boosterTerm("Kubernetes")}, {1.0f}),
              (BoosterResult{transcript, {}, {}}));
    // An empty transcript gets nothing inserted.
    EXPECT_EQ(boost("", boosterKubernetesAudio(), {boosterTerm("Kubernetes")}, {-5.0f, 0.5f, 0.97f, true}),
              (BoosterResult{"", {"Kubernetes"}, {}}));
}

TEST_F(CanaryKeywordBoosterTest, TermsDifferingInCaseCountOnce) {
    const auto withUpper = boost("i use kubernets daily", boosterKubernetesAudio(),
                                 {boosterTerm("kubernetes", boosterKubernetesIds), boosterTerm("Kubernetes")});
    EXPECT_EQ(withUpper, (BoosterResult{"i use kubernetes daily", {"kubernetes"}, {"kubernetes"}}));
    // The better score wins: this spelling's ids hold a token that is not said.
    auto weaker = boosterKubernetesIds;
    weaker.push_back(boosterUnsaidId);
    const auto better = boost("i use kubernets daily", boosterKubernetesAudio(),
                              {boosterTerm("kubernetes", weaker), boosterTerm("Kubernetes")}, {-30.0f});
    EXPECT_EQ(better, (BoosterResult{"i use Kubernetes daily", {"Kubernetes"}, {"Kubernetes"}}));
}

TEST_F(CanaryKeywordBoosterTest, LongerTermsThenHigherScoresThenFirstReportedApplyFirst) {
    const auto audio = audioSaying(joined({repeated(boosterBlank, 5), boosterSaidKubernetes, repeated(boosterBlank, 3),
                                           {boosterIdA, boosterIdB}, repeated(boosterBlank, 3)}));
    const auto engine = boosterTerm("Kubernetes Engine", {{boosterIdA, boosterIdB}});
    const auto single = boosterTerm("Kubernetes");
    auto weaker = boosterKubernetesIds;
    weaker.push_back(boosterUnsaidId);
    const struct {
        const char* name;
        std::vector<CustomVocabularyTerm> terms;
        std::string text;
        BoosterTexts applied;
    } cases[] = {
        // Once one has been written, the other is found in the text.
        {"two words before one", {single, engine}, "i use Kubernetes Engine daily", {"Kubernetes Engine"}},
        {"the higher score first", {boosterTerm("Kubernete", weaker), single}, "i use Kubernetes engine daily",
         {"Kubernetes"}},
        {"equal: the first reported", {single, boosterTerm("Kubernete", boosterKubernetesIds)},
         "i use Kubernetes engine daily", {"Kubernetes"}},
        {"equal the other way round", {boosterTerm("Kubernete", boosterKubernetesIds), single},
         "i use Kubernetes engine daily", {"Kubernete", "Kubernetes"}},
    };
    for (const auto& c : cases) {
        const auto result = boost("i use kubernets engine daily", audio, c.terms, {-30.0f});
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.applied, c.applied) << c.name;
    }
}

TEST_F(CanaryKeywordBoosterTest, AMissedTermIsInsertedWhereItsTimeFalls) {
    const std::string tenWords = "one two three four five six seven eight nine ten";
    const BoosterSettings inserting{-5.0f, 0.5f, 0.97f, true};
    const struct {
        const char* name;
        int blanksBefore;
        int blanksAfter;
        std::string text;
    } cases[] = {
        {"at the start", 0, 38, "Zed one two three four five six seven eight nine ten"},
        {"halfway: before the sixth word", 20, 18, "one two three four five Zed six seven eight nine ten"},
        {"at the very end: appended", 39, 0, "one two three four five six seven eight nine ten Zed"},
    };
    for (const auto& c : cases) {
        const auto audio = audioSaying(joined({repeated(boosterBlank, c.blanksBefore), {boosterIdA, boosterIdA},
                                               repeated(boosterBlank, c.blanksAfter)}));
        const auto result = boost(tenWords, audio, {boosterTerm("Zed", {{boosterIdA}})}, inserting);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.applied, BoosterTexts{"Zed"}) << c.name;
    }
}

TEST(CanaryKeywordBoosterNormalize, LowerCasesAndDropsPunctuationOnly) {
    const struct {
        std::string text, normalized;
    } cases[] = {
        {"Kubernetes,", "kubernetes"}, {"don't", "dont"},         {"e-mail", "email"},
        {"\u00ABHello\u00BB", "hello"}, {"$5 + x", "$5 + x"},     {"\u00C9T\u00C9!", "\u00E9t\u00E9"},
        {"a_b (c)", "ab c"},           {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CanaryKeywordBooster::normalize(c.text), c.normalized) << c.text;
}

class CanaryKeywordBoosterLoadTest : public testing::ParakeetHubTest {};

TEST_F(CanaryKeywordBoosterLoadTest, LoadsTheCachedCtcModelsAndTokenizer) {
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    testing::writeCtcFolder(folder, {true, true, true, false});
    try {
        CanaryKeywordBooster::load(-6.0f, 0.7f, true, -3.0f);
        ADD_FAILURE() << "loaded without a tokenizer";
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + folder.string());
    }
    testing::writeCtcFolder(folder);
    const auto booster = CanaryKeywordBooster::load(-6.0f, 0.7f, true, -3.0f);
    EXPECT_EQ(booster.spotter().blankId(), 1024);
    EXPECT_EQ(booster.minScore(), -6.0f);
    EXPECT_EQ(booster.minSimilarity(), 0.7f);
    EXPECT_EQ(booster.maxSimilarity(), 0.97f);
    EXPECT_TRUE(booster.insertOnMiss());
    EXPECT_EQ(booster.insertScoreFloor(), -3.0f);
}

}  // namespace
}  // namespace velora
