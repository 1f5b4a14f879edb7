/*
 * Checks the static steps of Pipeline on their own, with hand-made words, spans and samples and no
 * models. Noise from a fixed seed stands in for speech, and a delayed, scaled copy of it for the
 * echo in the microphone. The word filter reads its mode and limit from environment variables,
 * which its tests set through ScopedEnv. The environment belongs to the whole process, so these
 * tests must not run beside other threads that use it.
 */
#include "tamo/core/Pipeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using tamo::Meeting;
using tamo::Pipeline;
using velora::WordTiming;

// Sets an environment variable for one scope, restoring it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv, because the pointer from getenv may not survive
        // the change. An unset variable leaves old_ without a value, which the destructor tells
        // apart from an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

std::vector<std::string> textsOf(const std::vector<WordTiming>& words) {
    std::vector<std::string> texts;
    for (const auto& word : words) texts.push_back(word.word);
    return texts;
}

std::vector<std::string> textsOf(const std::vector<Meeting::Turn>& turns) {
    std::vector<std::string> texts;
    for (const auto& turn : turns) texts.push_back(turn.text);
    return texts;
}

// Speech-like loudness: noise whose level changes every 50 ms at random.
std::vector<float> bursts(std::size_t samples, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> level(0.0f, 1.0f), noise(-1.0f, 1.0f);
    std::vector<float> out(samples);
    float current = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        // Two draws: the first makes about 40% of the blocks nearly silent, the second gives the
        // rest a level up to 0.5. These swings are the loudness pattern that the echo tests match.
        if (i % 800 == 0) current = level(random) < 0.4f ? 0.001f : level(random) * 0.5f;
        out[i] = current * noise(random);
    }
    return out;
}

std::vector<float> delayed(const std::vector<float>& samples, std::size_t by, float gain) {
    std::vector<float> out(samples.size(), 0.0f);
    for (std::size_t i = by; i < samples.size(); ++i) out[i] = samples[i - by] * gain;
    return out;
}

TEST(PipelineTurns, JoinsWordsUntilTheSpeakerChangesOrAPauseOfThreeSeconds) {
    const auto turns = Pipeline::turns({
        {{"So", 5.0, 5.2}, "Speaker 1"},
        {{"Hello", 0.0, 0.4}, "Speaker 1"},
        {{"there.", 0.5, 0.9}, "Speaker 1"},
        {{"right.", 6.5, 6.8}, "Speaker 1"},
        {{"Hi!", 1.0, 1.3}, "Me"},
    });
    EXPECT_EQ(turns, (std::vector<Meeting::Turn>{{"Speaker 1", 0.0, 0.9, "Hello there."},
                                                 {"Me", 1.0, 1.3, "Hi!"},
                                                 {"Speaker 1", 5.0, 6.8, "So right."}}));

    // The pause runs from one word's end to the next one's start. Exactly 3.0 s splits, 2.9 s does
    // not, and a negative gap means overlapping words, which join.
    const std::pair<double, std::size_t> gaps[] = {{3.0, 2}, {2.9, 1}, {-0.5, 1}};
    for (const auto& [gap, count] : gaps) {
        const auto split = Pipeline::turns({{{"a", 0.0, 1.0}, "Speaker 1"}, {{"b", 1.0 + gap, 5.0}, "Speaker 1"}});
        EXPECT_EQ(split.size(), count) << gap;
    }
    const auto earlierEnd = Pipeline::turns({{{"long", 0.0, 4.0}, "Me"}, {{"short", 1.0, 2.0}, "Me"}});
    ASSERT_EQ(earlierEnd.size(), 1u);
    // The end comes from the last word added, not from the latest end, so the turn closes at 2.0
    // although "long" runs to 4.0.
    EXPECT_EQ(earlierEnd[0].end, 2.0);
    // Equal starts keep their order: theirs first, as the pipeline passes them.
    EXPECT_EQ(textsOf(Pipeline::turns({{{"theirs", 1, 2}, "Speaker 1"}, {{"mine", 1, 2}, "Me"}})),
              (std::vector<std::string>{"theirs", "mine"}));
}

TEST(PipelineStrayEcho, DropsShortMeTurnsBorderedByTheirWordsOnly) {
    const std::vector<WordTiming> theirs{{"ship", 1.6, 2.0}, {"it", 2.5, 2.7}};
    const std::vector<Meeting::Turn> turns{{"Speaker 1", 0.0, 2.0, "we should ship"},
                                           {"Me", 2.1, 2.4, "run"},
                                           {"Speaker 1", 2.5, 4.0, "it on Monday"},
                                           {"Me", 6.0, 7.0, "Sounds good."}};
    // "run" lies between "ship", which ends at 2.0, and "it", which starts at 2.5, so it goes.
    // "Sounds good." also has two words at most, but none of theirs follows it. The turns on
    // either side of the dropped one are not joined.
    EXPECT_EQ(textsOf(Pipeline::withoutStrayEcho(turns, theirs)),
              (std::vector<std::string>{"we should ship", "it on Monday", "Sounds good."}));

    struct Case {
        Meeting::Turn turn;
        bool kept;
    };
    const Case cases[] = {
        {{"Me", 2.1, 2.4, "  run  it  "}, false},    // two words, spaces not counted
        {{"Me", 2.1, 2.4, "run it now"}, true},       // three words
        {{"Speaker 2", 2.1, 2.4, "run"}, true},       // not the user
        {{"Me", 2.85, 2.9, "run"}, true},            // "it" ends before, but nothing starts after
        {{"Me", 2.0, 2.4, "run"}, false},             // their end exactly 0.1 s after the start counts
        {{"Me", 2.8, 3.2, "run"}, true},              // nothing starts within 0.8 s after
        {{"Me", 1.2, 1.7, "run"}, true},              // nothing ends before the start
        {{"Me", 2.1, 3.3, "run"}, true},              // "it" starts 0.8 s before the end: not after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turn.text + " " + std::to_string(c.turn.start));
        EXPECT_EQ(Pipeline::withoutStrayEcho({c.turn}, theirs).size(), c.kept ? 1u : 0u);
    }
}

TEST(PipelineRms, WindowsOutsideTheStreamAreSilence) {
    const std::vector<float> loud(16000, 0.5f), quiet(16000, 0.01f);
    EXPECT_FLOAT_EQ(Pipeline::rms(loud, 0, 1), 0.5f);
    EXPECT_EQ(Pipeline::rms(loud, 2, 3), 0.0f);
    EXPECT_EQ(Pipeline::rms(loud, 0.5, 0.5), 0.0f);
    // The part before the stream is left out of the mean, not counted as silence: averaging over
    // the whole 1.5 s would give about 0.29 instead of 0.5.
    EXPECT_FLOAT_EQ(Pipeline::rms(loud, -1, 0.5), 0.5f);
    EXPECT_LT(Pipeline::rms(quiet, 0, 1) * 1.5f, Pipeline::rms(loud, 0, 1));
    std::vector<float> ramp{0, 0, 3, 4};
    EXPECT_EQ(Pipeline::rms(ramp, 2.0 / 16000, 1), std::sqrt(12.5f));
}

TEST(PipelineEchoLag, FindsTheDelayOfTheOthersInTheMic) {
    const std::vector<float> others = bursts(16000 * 20, 7);
    const Pipeline::Echo echo = Pipeline::echoLag(delayed(others, 4000, 0.3f), others);
    EXPECT_DOUBLE_EQ(echo.seconds, 0.25);
    EXPECT_GT(echo.likeness, 0.9f);

    const Pipeline::Echo early = Pipeline::echoLag(others, delayed(others, 8000, 1.0f));
    EXPECT_DOUBLE_EQ(early.seconds, -0.5);

    const std::vector<float> shortStream(64159, 0.1f);
    // Two identical streams would match perfectly, so the zero likeness shows that 64159 samples,
    // just over 4 s, are too few for a search.
    EXPECT_EQ(Pipeline::echoLag(bursts(64159, 1), bursts(64159, 1)), (Pipeline::Echo{0, 0}));
    EXPECT_EQ(Pipeline::echoLag(shortStream, bursts(90000, 2)), (Pipeline::Echo{0, 0}));
    // A steady mic follows nothing: no lag and no likeness.
    EXPECT_EQ(Pipeline::echoLag(std::vector<float>(16000 * 10, 0.01f), bursts(16000 * 10, 4)), (Pipeline::Echo{0, 0}));
    // Only the first 600 s count: a delay that starts later is not seen.
    std::vector<float> longOthers = bursts(16000 * 605, 5);
    std::vector<float> longMic(longOthers.size(), 0.0f);
    // The microphone stays silent until 600.25 s and then repeats the others 0.25 s late. A search
    // past 600 s could find that lag; the expected 0 shows that it stops before.
    for (std::size_t i = 16000 * 600 + 4000; i < longMic.size(); ++i) longMic[i] = longOthers[i - 4000];
    EXPECT_EQ(Pipeline::echoLag(longMic, longOthers).seconds, 0);
}

TEST(PipelineOwnWords, EachModeAppliesItsTests) {
    ScopedEnv corr("TAMO_ECHO_CORR", nullptr);
    const std::vector<float> mic(80000, 0.01f), silence(80000, 0.0f), loudOthers(80000, 0.5f);
    const std::vector<WordTiming> words{{"deploy", 1.2, 1.5}, {"mine", 4.0, 4.3}};
    const std::vector<WordTiming> theirs{{"Deploy,", 1.0, 1.3}};
    struct Case {
        const char* mode;
        const std::vector<float>* others;
        std::vector<std::string> kept;
    };
    // "deploy" starts 0.2 s after their "Deploy,", so the text test drops it; "mine" has no
    // partner. Silent others pass the energy test, so losing only "deploy" shows the text test at
    // work, while others at 0.5 against a microphone at 0.01 cost both words. Flat streams have no
    // changes in loudness for the shape test to follow.
    const Case cases[] = {
        {nullptr, &silence, {"mine"}},
        {"both", &silence, {"mine"}},
        {"text", &silence, {"mine"}},
        {"energy", &silence, {"deploy", "mine"}},
        {"none", &silence, {"deploy", "mine"}},
        {"shape", &silence, {"deploy", "mine"}},
        {"energy", &loudOthers, {}},
        {"none+shape", &loudOthers, {"deploy", "mine"}},
        {"Both", &silence, {"mine"}},  // unknown: like "both"
        {"NONE", &silence, {"mine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "(unset)");
        ScopedEnv mode("TAMO_ECHO", c.mode);
        EXPECT_EQ(textsOf(Pipeline::ownWords(words, mic, *c.others, theirs)), c.kept);
    }
}

TEST(PipelineOwnWords, TextTestNeedsTheSameKeyWithinASecondOfTheEchoTime) {
    ScopedEnv mode("TAMO_ECHO", "text");
    const std::vector<float> mic(80000, 0.01f), silence(80000, 0.0f);
    const std::vector<WordTiming> words{{"Grüße!", 2.0, 2.3}, {"42", 3.0, 3.2}, {"...", 5.0, 5.1}};
    // "grüße" at 1.01 is 0.99 s from the word at 2.0 and removes it. In the next check it sits at
    // 1.0, exactly one second away, and no longer counts, while "-42-" at 3.9 is within reach of
    // "42" at 3.0. Punctuation alone leaves no key, so "..." stays even beside "…".
    EXPECT_EQ(textsOf(Pipeline::ownWords(words, mic, silence, {{"GRÜSSE", 2.0, 2.2}, {"grüße", 1.01, 1.2}})),
              (std::vector<std::string>{"42", "..."}));
    EXPECT_EQ(textsOf(Pipeline::ownWords(words, mic, silence, {{"grüße", 1.0, 1.2}, {"-42-", 3.9, 4.0}, {"…", 5, 5.1}})),
              (std::vector<std::string>{"Grüße!", "..."}));
    EXPECT_EQ(Pipeline::echoKey("Deploy,"), "deploy");
    EXPECT_EQ(Pipeline::echoKey("Ärger-Ω²"), "ärgerω²");
}

TEST(PipelineOwnWords, ShapeTestDropsAWordThatFollowsTheOthersLoudness) {
    ScopedEnv mode("TAMO_ECHO", "none+shape");
    ScopedEnv corr("TAMO_ECHO_CORR", nullptr);
    const std::vector<float> others = bursts(16000 * 8, 11);
    const std::vector<float> mic = delayed(others, 1600, 0.2f);  // 100 ms later, quieter
    const std::vector<WordTiming> words{{"echo", 3.0, 3.6}};
    EXPECT_TRUE(Pipeline::ownWords(words, mic, others, {}).empty());
    const std::vector<float> own = bursts(16000 * 8, 12);
    EXPECT_EQ(Pipeline::ownWords(words, own, others, {}).size(), 1u);
    // A correlation cannot exceed 1, so a limit of 1.5 is never reached and the same word now
    // stays.
    ScopedEnv strict("TAMO_ECHO_CORR", "1.5");
    EXPECT_EQ(Pipeline::ownWords(words, mic, others, {}).size(), 1u);
}

TEST(PipelineAlign, TheLaterSideGetsSilenceInFront) {
    const tamo::Date epoch{};
    using std::chrono::milliseconds;
    // The microphone starts 1 s later, so 16000 zeros go before its two samples. Nothing is added
    // at the end of either side, so the lengths may differ.
    auto aligned = Pipeline::align({1, 1}, epoch + std::chrono::seconds(1), {2, 2}, epoch);
    EXPECT_EQ(aligned.mic.size(), 16002u);
    EXPECT_EQ(aligned.mic[15999], 0.0f);
    EXPECT_EQ(aligned.mic[16000], 1.0f);
    EXPECT_EQ(aligned.others, (std::vector<float>{2, 2}));
    aligned = Pipeline::align({1}, epoch, {2}, epoch + milliseconds(250));
    EXPECT_EQ(aligned.others.size(), 4001u);
    EXPECT_EQ(aligned.mic.size(), 1u);
    aligned = Pipeline::align({1}, std::nullopt, {2}, epoch);
    EXPECT_EQ(aligned.mic.size() + aligned.others.size(), 2u);
}

TEST(PipelineVoice, MostOverlapThenNearestSpan) {
    const std::vector<Pipeline::Span> spans{{"n3", 0, 2}, {"n0", 2, 4}, {"n3", 4, 5}, {"n1", 10, 12}};
    struct Case {
        WordTiming word;
        const char* id;
    };
    // Overlap is summed per id, so n3 can win with two spans together. The midpoint matters only
    // when no span overlaps: for "e" it is 6.1, which is 1.1 s from n3's end at 5 and 3.9 s from
    // n1's start at 10.
    const Case cases[] = {
        {{"a", 0.5, 1.0}, "n3"},
        {{"b", 1.5, 2.8}, "n0"},   // 0.8 s in n0 against 0.5 s in n3
        {{"c", 3.5, 4.9}, "n3"},   // 0.5 + 0.9 of n3 against 0.5 of n0
        {{"d", 1.5, 2.5}, "n0"},   // equal overlaps: the lowest id, not the one met first
        {{"e", 6.0, 6.2}, "n3"},   // between spans: nearest edge to the midpoint
        {{"f", 8.8, 9.0}, "n1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Pipeline::voice(c.word, spans), c.id) << c.word.word;
    EXPECT_EQ(Pipeline::voice({"g", 1, 2}, {}), "");
}

TEST(PipelineRank, MeFirstThenSpeakerNumbers) {
    // The digits are read as a number and extra spaces are ignored. The other labels, a lower-case
    // "me" and blank ones included, share rank 99.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Me", 0}, {"Speaker 1", 1}, {"Speaker 12", 12}, {"Speaker  3 ", 3}, {"Lena", 99}, {"", 99}, {"   ", 99}, {"me", 99},
    };
    for (const auto& [label, rank] : cases) EXPECT_EQ(Pipeline::rank(label), rank) << label;
}

}  // namespace
