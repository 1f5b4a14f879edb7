/*
 * Checks the parts of VocabularyRescorer that need no scoring: its configuration, the names of its
 * record values, the grouping of tokens into words, and its construction. Configuration tests
 * change process-wide environment variables through ScopedVariable, which puts the old values back
 * at the end of its scope. That matters because fromEnvironment() reads the variables on every
 * call, while defaultConfig() keeps what it first read. The word-timing tests feed tables of
 * tokens to buildWordTimings and compare text, times and token ranges.
 */
#include "RescorerFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace velora {
namespace {

using testing::fixtureTokenizer;
using testing::logProbSpotter;
using testing::vocabularyOf;

// ---- Configuration -------------------------------------------------------------

struct CbwCase {
    bool adaptive;
    std::int64_t pivot;
    int tokens;
    float expected;
};

TEST(RescorerConfig, AdaptiveCbwTapersShortTermsAndGrowsLongOnes) {
    // The weight stays at the base of 3.0 when adaptation is off, whatever the pivot. With it on,
    // lengths over the reference count of 3 grow by the logarithm: 12 tokens give 3 * (1 + 0.3 *
    // 2) = 4.8. Lengths under the pivot shrink by the square: one token at pivot 3 gives 3 / 9. A
    // pivot of 1 leaves short terms at the base.
    const CbwCase cases[] = {
        {false, 1, 1, 3.0f},   {false, 3, 1, 3.0f},   {false, 1, 12, 3.0f},  // off: always the base
        {true, 1, 1, 3.0f},    {true, 1, 2, 3.0f},    {true, 1, 3, 3.0f},    // up to the reference count
        {true, 1, 6, 3.9f},    {true, 1, 12, 4.8f},                          // 1 + 0.3 log2(n / 3)
        {true, 3, 1, 3.0f / 9}, {true, 3, 2, 3.0f * 4 / 9}, {true, 3, 0, 3.0f / 9},  // (n / pivot)^2, 0 counts as 1
        {true, 3, 3, 3.0f},    {true, 3, 6, 3.9f},
    };
    for (const auto& c : cases) {
        VocabularyRescorer::Config config;
        config.useAdaptiveThresholds = c.adaptive;
        config.shortTermCbwTaperPivot = c.pivot;
        EXPECT_NEAR(config.adaptiveCbw(3.0f, c.tokens), c.expected, 1e-4f)
            << "adaptive " << c.adaptive << " pivot " << c.pivot << " tokens " << c.tokens;
    }
}

TEST(RescorerConfig, AdaptiveCbwWithZeroReferenceCountDoesNotTrap) {
    // A reference count below 1 counts as 1: finite weights, growing with the length.
    for (const int reference : {0, -2}) {
        VocabularyRescorer::Config config;
        // Used as it stands, zero would be a divisor and a negative count would put a negative
        // number into the logarithm.
        config.referenceTokenCount = reference;
        EXPECT_FLOAT_EQ(config.adaptiveCbw(3.0f, 1), 3.0f) << reference;
        // With the reference taken as 1, four tokens give log2(4 / 1) = 2, hence 3 * 1.6 = 4.8.
        EXPECT_NEAR(config.adaptiveCbw(3.0f, 4), 3.0f * (1.0f + 0.3f * 2.0f), 1e-4f) << reference;
        EXPECT_NEAR(config.adaptiveCbw(3.0f, 0), 3.0f, 1e-4f) << reference;
    }
}

// Sets or removes an environment variable for the length of a scope and restores the former state
// afterwards. The environment belongs to the whole process, so no other thread should read or
// change it while one of these is alive.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // Copied into a string at once, because a later setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) previous_ = old;
        // A null value removes the variable, while an empty string sets it to nothing; the tests
        // need both cases.
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Kept as a pointer, so the name must outlive the object. The string literals used here do.
    const char* name_;
    // Empty means the variable was not set before, which is different from set to an empty text;
    // the destructor then removes it instead of setting it.
    std::optional<std::string> previous_;
};

TEST(RescorerConfig, EnvironmentOverridesTheSwitchesAndBadValuesFallBack) {
    {
        // The block limits the overrides: its variables are restored before the next block sets
        // its own.
        ScopedVariable pivot("VELORA_CBW_TAPER_PIVOT", "3");
        ScopedVariable exponent("VELORA_CBW_TAPER_EXP", "1.5");
        ScopedVariable single("VELORA_SPOTTER_MIN_SIM", "0.3");
        ScopedVariable multi("VELORA_SPOTTER_MIN_SIM_MULTI", "0.5");
        ScopedVariable rescue("VELORA_SPOTTER_RESCUE", "off");
        const auto config = VocabularyRescorer::Config::fromEnvironment();
        // The fields are given by position. The leading true and one of the two 3s correspond to
        // no variable set here; the rest mirror the five values above, with "off" read as false.
        EXPECT_EQ(config, (VocabularyRescorer::Config{true, 3, 3, 1.5f, 0.3f, 0.5f, false}));
    }
    {
        // Words instead of a number, a missing variable, an empty one and an unknown switch word
        // leave their fields at the defaults, so the result equals a plain Config.
        ScopedVariable pivot("VELORA_CBW_TAPER_PIVOT", "three");
        ScopedVariable exponent("VELORA_CBW_TAPER_EXP", " 2");
        ScopedVariable single("VELORA_SPOTTER_MIN_SIM", nullptr);
        ScopedVariable multi("VELORA_SPOTTER_MIN_SIM_MULTI", "");
        ScopedVariable rescue("VELORA_SPOTTER_RESCUE", "maybe");
        EXPECT_EQ(VocabularyRescorer::Config::fromEnvironment(), (VocabularyRescorer::Config{}));
    }
}

TEST(RescorerConfig, DefaultConfigIsReadOnceAndKept) {
    // Must come before the variable changes. The copy also keeps the first reading apart from
    // whatever later calls return.
    const auto first = VocabularyRescorer::Config::defaultConfig();
    // Picks a pivot that differs from the kept one, so that a fresh reading is bound to be unequal
    // even if the surrounding environment had already set 5.
    ScopedVariable pivot("VELORA_CBW_TAPER_PIVOT", first.shortTermCbwTaperPivot == 5 ? "6" : "5");
    EXPECT_EQ(VocabularyRescorer::Config::defaultConfig(), first);
    EXPECT_NE(VocabularyRescorer::Config::fromEnvironment(), first);
}

// ---- Records ---------------------------------------------------------------------

TEST(RescorerRecords, RawValuesAreTheCaseNames) {
    using Origin = VocabularyRescorer::CandidateOrigin;
    using Outcome = VocabularyRescorer::LegacyApplicationOutcome;
    // Turning a value into its name and back must give the same value. The list is written by
    // hand, so a new enumerator has to be added here to be covered.
    for (auto origin : {Origin::wordCentric, Origin::termCentricSingleWord, Origin::termCentricMultiWord,
                        Origin::spotterRescue}) {
        EXPECT_EQ(VocabularyRescorer::candidateOrigin(VocabularyRescorer::rawValue(origin)), origin);
    }
    for (auto outcome : {Outcome::applied, Outcome::rejectedByComparison, Outcome::unavailableEvidence,
                         Outcome::supersededByOverlap}) {
        EXPECT_EQ(VocabularyRescorer::legacyApplicationOutcome(VocabularyRescorer::rawValue(outcome)), outcome);
    }
    EXPECT_EQ(VocabularyRescorer::rawValue(Origin::termCentricMultiWord), "termCentricMultiWord");
    EXPECT_EQ(VocabularyRescorer::rawValue(Outcome::supersededByOverlap), "supersededByOverlap");
    // Names are matched with case: the real one starts with a small letter. Unknown and empty
    // names give no value instead of a fallback.
    EXPECT_FALSE(VocabularyRescorer::candidateOrigin("WordCentric"));
    EXPECT_FALSE(VocabularyRescorer::legacyApplicationOutcome(""));
}

// ---- Word timings ---------------------------------------------------------------

struct Tok {
    std::string text;
    double start;
    double end;
};

// Fills in only text and times; the other fields of TokenTiming keep their defaults.
std::vector<TokenTiming> tokens(const std::vector<Tok>& list) {
    std::vector<TokenTiming> result;
    for (const auto& t : list) {
        TokenTiming token;
        token.token = t.text;
        token.startTime = t.start;
        token.endTime = t.end;
        result.push_back(token);
    }
    return result;
}

using Range = VocabularyRescorer::IndexRange;
using Word = VocabularyRescorer::WordTiming;

TEST(RescorerWordTimings, TokensGroupIntoWordsWithTheirTokenRanges) {
    // UTF-8 bytes of U+2581, the mark SentencePiece puts at the start of a word. A token with it
    // opens a word, and one without it continues the word before.
    const std::string mark = "\xE2\x96\x81";
    struct Case {
        const char* name;
        std::vector<Tok> input;
        std::vector<Word> expected;
    };
    // A token range is half-open and must cover nothing but the word's own tokens. A skipped token
    // inside "hello" would break that, so the word gets no range at all, while skipped tokens
    // between words only leave a gap, as from 2 to 4. A lone mark or space adds neither text nor
    // time: the word starts with the next piece, at 0.1 and index 1.
    const Case cases[] = {
        {"two words",
         {{mark + "hel", 0.0, 0.2}, {"lo", 0.2, 0.4}, {mark + "world", 0.5, 0.9}},
         {{"hello", 0.0, 0.4, Range{0, 2}}, {"world", 0.5, 0.9, Range{2, 3}}}},
        {"skipped token inside a word",
         {{mark + "hel", 0.0, 0.2}, {"<blank>", 0.2, 0.3}, {"lo", 0.3, 0.4}},
         {{"hello", 0.0, 0.4, std::nullopt}}},
        {"skipped token between words",
         {{mark + "hel", 0.0, 0.2}, {"lo", 0.2, 0.4}, {"<pad>", 0.4, 0.5}, {"", 0.5, 0.5}, {mark + "world", 0.5, 0.9}},
         {{"hello", 0.0, 0.4, Range{0, 2}}, {"world", 0.5, 0.9, Range{4, 5}}}},
        {"first token without the mark", {{"ab", 0.0, 0.1}, {"c", 0.1, 0.2}}, {{"abc", 0.0, 0.2, Range{0, 2}}}},
        {"lone mark then a piece", {{mark, 0.0, 0.1}, {"abc", 0.1, 0.3}}, {{"abc", 0.1, 0.3, Range{1, 2}}}},
        {"lone space then a piece", {{" ", 0.0, 0.1}, {"abc", 0.1, 0.3}}, {{"abc", 0.1, 0.3, Range{1, 2}}}},
        {"space-led token opens a word", {{" we", 0.0, 0.1}, {" go", 0.1, 0.3}},
         {{"we", 0.0, 0.1, Range{0, 1}}, {"go", 0.1, 0.3, Range{1, 2}}}},
        {"word of spaces and tabs dropped", {{mark + " \t", 0.0, 0.1}, {mark + "x", 0.1, 0.2}},
         {{"x", 0.1, 0.2, Range{1, 2}}}},
        {"punctuation stays with its word", {{mark + "hi", 0.0, 0.2}, {",", 0.2, 0.25}, {mark + "you", 0.3, 0.5}},
         {{"hi,", 0.0, 0.25, Range{0, 2}}, {"you", 0.3, 0.5, Range{2, 3}}}},
        {"no tokens", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VocabularyRescorer::buildWordTimings(tokens(c.input)), c.expected) << c.name;
    }
}

// ---- Construction ----------------------------------------------------------------

TEST(RescorerCreate, LoadsTheTokenizerAndRunsTheTermCentricPassQuietly) {
    // An empty vocabulary is enough, since only the wiring is checked. The tokenizer is not passed
    // in but loaded from the folder.
    const auto rescorer = VocabularyRescorer::create(logProbSpotter(), vocabularyOf({}),
                                                     VocabularyRescorer::Config{}, testing::rescorerTokenizerFolder());
    ASSERT_TRUE(rescorer.ctcTokenizer());
    // Equal encodings show that the folder's tokenizer was really loaded, not just that some
    // object exists.
    EXPECT_EQ(rescorer.ctcTokenizer()->encode("kub"), fixtureTokenizer()->encode("kub"));
    EXPECT_FALSE(rescorer.debugMode());
    // Without further arguments there is no tree and the term-centric pass is used, yet the
    // maximum tree distance still has its default of 3.
    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_FALSE(rescorer.bkTree());
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_EQ(rescorer.logger().category(), "VocabularyRescorer");
}

TEST(RescorerCreate, MissingTokenizerFolderPassesTheTokenizerErrorThrough) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "no-such-ctc-folder";
    // Caught by hand because both the kind and the message are checked. Reaching FAIL() means that
    // create returned without an error.
    try {
        VocabularyRescorer::create(logProbSpotter(), vocabularyOf({}), VocabularyRescorer::Config{}, folder);
        FAIL() << "expected an error";
    } catch (const CtcTokenizer::Error& error) {
        // The tokenizer's own error type must arrive unchanged; wrapped in another type it would
        // miss this handler and fail the test.
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::tokenizerNotFound);
        EXPECT_EQ(std::string(error.what()), "tokenizer.json not found at " + folder.string());
    }
}

TEST(RescorerCreate, NullSpotterIsRefused) {
    // The second null, in the tokenizer's place, is allowed: a rescorer without tokenizer still
    // lists candidates. Only the missing spotter can cause the refusal.
    EXPECT_THROW(VocabularyRescorer(nullptr, vocabularyOf({}), nullptr, VocabularyRescorer::Config{}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace velora
