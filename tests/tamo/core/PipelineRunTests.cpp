/*
 * Runs the whole pipeline against scripted engines, so its decisions can be tested without real
 * models. A test sets the loader's hooks for words, speaker stretches and offline diarization,
 * prepares a pipeline on it and passes sample buffers of constant value to process. The length of
 * a buffer decides which engines run, and the hooks supply what was said and by whom. The checks
 * compare turns, timing keys, voice prints and logged engine calls. The last three tests call the
 * static helpers for prints, ids and labels directly.
 */
#include "support/pipeline/ScriptedEngines.h"
#include "tamo/core/Pipeline.h"
#include "tamo/core/PipelineError.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using tamo::OfflineDiarization;
using tamo::Pipeline;
using tamo::SpeakerStretch;
using tamo::testing::ScriptedFailure;
using tamo::testing::ScriptedLoader;
using velora::WordTiming;
using Samples = std::vector<float>;

// Sample counts at 16 kHz: 5 s for the others, 4 s for the microphone. The two must differ,
// because scriptWords tells the streams apart by exact length alone.
constexpr std::size_t othersLength = 5 * 16000;
constexpr std::size_t micLength = 4 * 16000;

std::shared_ptr<ScriptedLoader> scripted() { return std::make_shared<ScriptedLoader>(); }

std::unique_ptr<Pipeline> ready(const std::shared_ptr<ScriptedLoader>& loader) {
    auto pipeline = std::make_unique<Pipeline>(loader);
    pipeline->prepare("speech-models");
    return pipeline;
}

// Their words by others' length, the user's by the mic's.
void scriptWords(ScriptedLoader& loader, std::vector<WordTiming> theirs, std::vector<WordTiming> mine = {}) {
    loader.words = [theirs = std::move(theirs), mine = std::move(mine)](const Samples& samples) {
        return samples.size() == micLength ? mine : theirs;
    };
}

// A std::map iterates in key order, so expected key lists must be written alphabetically, not in
// the order the stages ran.
std::vector<std::string> keysOf(const std::map<std::string, double>& timings) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : timings) keys.push_back(key);
    return keys;
}

std::vector<std::string> speakersOfTurns(const Pipeline::Result& result) {
    std::vector<std::string> speakers;
    for (const auto& turn : result.turns) speakers.push_back(turn.speaker + ": " + turn.text);
    return speakers;
}

TEST(PipelinePrepare, ProcessBeforeEveryModelIsLoadedFailsWithCode20) {
    auto loader = scripted();
    // The offline model is the last to load, so the other two are already in place when prepare
    // throws, and the pipeline must still not be ready.
    loader->failingLoads = {"offline"};
    Pipeline pipeline(loader);
    EXPECT_THROW(pipeline.prepare("models"), ScriptedFailure);
    EXPECT_FALSE(pipeline.ready());
    try {
        pipeline.process(Samples(othersLength, 0.1f), std::nullopt);
        FAIL() << "processed without models";
    } catch (const tamo::PipelineError& error) {
        EXPECT_EQ(error.code(), 20);
        EXPECT_EQ(error.domain(), "Tamo");
        EXPECT_STREQ(error.what(), "Models not ready");
    }
    EXPECT_TRUE(loader->calls().empty());
}

TEST(PipelinePrepare, LoadsInOrderAndRetriesOnlyWhatIsMissing) {
    auto loader = scripted();
    loader->failingLoads = {"speakers"};
    Pipeline pipeline(loader);
    EXPECT_THROW(pipeline.prepare("models/parakeet"), ScriptedFailure);
    // A failed load is logged too, and its exception stops prepare before the offline model is
    // tried.
    EXPECT_EQ(loader->loads(), (std::vector<std::string>{"words", "speakers"}));
    EXPECT_EQ(loader->asrDirectory(), "models/parakeet");

    loader->failingLoads.clear();
    pipeline.prepare("models/parakeet");
    EXPECT_EQ(loader->loads(), (std::vector<std::string>{"words", "speakers", "speakers", "offline"}));
    EXPECT_TRUE(pipeline.ready());

    pipeline.prepare("models/parakeet");
    EXPECT_EQ(loader->loads().size(), 4u);
}

TEST(PipelineProcess, ShortStreamsSkipTheModels) {
    struct Case {
        std::size_t others;
        std::vector<std::string> calls;
        std::vector<std::string> keys;
    };
    // Both limits are exclusive: words need more than 8000 samples (0.5 s), the two diarizers more
    // than 16000 (1 s). At 8001 the recogniser alone runs, at 16001 all three do. The words timing
    // is there even for an empty stream; nemotron and vbx appear only once the diarizers run.
    const Case cases[] = {
        {0, {}, {"words"}},
        {8000, {}, {"words"}},
        {8001, {"words:8001"}, {"words"}},
        {16000, {"words:16000"}, {"words"}},
        {16001, {"words:16001", "speakers:16001", "offline:16001"}, {"nemotron", "vbx", "words"}},
    };
    for (const Case& c : cases) {
        auto loader = scripted();
        loader->words = [](const Samples&) { return std::vector<WordTiming>{{"hello", 0.1, 0.4}}; };
        const auto result = ready(loader)->process(Samples(c.others, 0.1f), std::nullopt);
        EXPECT_EQ(loader->calls(), c.calls) << c.others;
        EXPECT_EQ(keysOf(result.timings), c.keys) << c.others;
        EXPECT_TRUE(result.prints.empty());
        if (c.calls.empty()) {
            EXPECT_TRUE(result.turns.empty());
        } else {
            // No spans (none found, or no diarization at all): every word is the first speaker.
            EXPECT_EQ(speakersOfTurns(result), (std::vector<std::string>{"Speaker 1: hello"})) << c.others;
        }
    }
}

TEST(PipelineProcess, MicrophoneSideAndItsEchoFigures) {
    const std::vector<std::string> echoKeys{"echo_lag", "echo_likeness", "mic_words_heard", "mic_words_kept", "words"};
    struct Case {
        const char* name;
        std::optional<Samples> mic;
        std::vector<std::string> keys;
        double heard;
    };
    // A negative heard marks the cases without microphone figures. 8000 samples are still too few
    // for the recogniser, so nothing is heard, yet the echo figures are reported. An empty buffer
    // counts as no microphone.
    const Case cases[] = {
        {"absent", std::nullopt, {"words"}, -1},
        {"empty", Samples{}, {"words"}, -1},
        {"too short for words", Samples(8000, 0.3f), echoKeys, 0},
        {"speech", Samples(micLength, 0.3f), echoKeys, 2},
    };
    for (const Case& c : cases) {
        auto loader = scripted();
        scriptWords(*loader, {}, {{"my", 1.0, 1.2}, {"point", 1.3, 1.6}});
        const auto result = ready(loader)->process(Samples(16000, 0.0f), c.mic);
        EXPECT_EQ(keysOf(result.timings), c.keys) << c.name;
        if (c.heard < 0) {
            EXPECT_TRUE(result.turns.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(result.timings.at("mic_words_heard"), c.heard) << c.name;
        EXPECT_EQ(result.timings.at("mic_words_kept"), c.heard) << c.name;  // the others are silent: no echo
        EXPECT_GE(result.timings.at("echo_likeness"), 0.0) << c.name;
    }
}

TEST(PipelineProcess, LabelsFollowFirstSpansAndSpeakersRankMeFirst) {
    auto loader = scripted();
    // Index 3 speaks first, index 0 second; the user answers at the same time
    // as one of their words starts.
    loader->stretches = [](const Samples&) {
        // The stretches are listed against their time order. Index 3 starts at 0.0 and becomes
        // Speaker 1, index 0 starts at 2.0 and becomes Speaker 2, so neither list position nor
        // index sets the number.
        return std::vector<SpeakerStretch>{{0, 2.0f, 3.0f}, {3, 0.0f, 1.5f}};
    };
    scriptWords(*loader, {{"first", 0.2, 0.6}, {"second", 2.2, 2.6}}, {{"mine", 2.2, 2.4}});
    const auto result = ready(loader)->process(Samples(othersLength, 0.0f), Samples(micLength, 0.3f));
    EXPECT_EQ(speakersOfTurns(result),
              (std::vector<std::string>{"Speaker 1: first", "Speaker 2: second", "Me: mine"}));
    EXPECT_EQ(result.speakers, (std::vector<std::string>{"Me", "Speaker 1", "Speaker 2"}));
}

// Eight end-to-end ids (its maximum) hand the speakers to the offline diarizer.
std::vector<SpeakerStretch> stretchesOf(int speakers) {
    // Stretches start every 0.5 s and last 0.4 s, so they never overlap and index i becomes
    // Speaker i + 1. Eight of them end at 3.9 s, inside the 5 s stream.
    std::vector<SpeakerStretch> stretches;
    for (int i = 0; i < speakers; ++i) stretches.push_back({i, float(i) * 0.5f, float(i) * 0.5f + 0.4f});
    return stretches;
}

TEST(PipelineProcess, EightEndToEndSpeakersHandOverToTheOfflineDiarizer) {
    OfflineDiarization offline;
    offline.segments = {{"B", 0.0f, 2.0f}, {"A", 2.0f, 4.0f}};
    offline.prints = {{"A", {1, 0}}, {"B", {0, 1}}};
    struct Case {
        int speakers;
        bool offlineChosen;
        std::vector<std::string> turns;
        std::map<std::string, std::vector<float>> prints;
    };
    // With seven stretches, index 4 covers 2.0 to 2.4 s, which puts "two" at 2.1 s under Speaker
    // 5. Indices 0 to 3 lie within B's 0 to 2 s and borrow {0, 1}; indices 4 to 6 lie within A's 2
    // to 4 s and borrow {1, 0}.
    const Case cases[] = {
        // Offline speakers: B speaks first. A's print stays A's.
        {8, true, {"Speaker 1: one", "Speaker 2: two"}, {{"Speaker 1", {0, 1}}, {"Speaker 2", {1, 0}}}},
        // Seven end-to-end ids decide; the offline side only lends prints by overlap.
        {7, false, {"Speaker 1: one", "Speaker 5: two"},
         {{"Speaker 1", {0, 1}}, {"Speaker 2", {0, 1}}, {"Speaker 3", {0, 1}}, {"Speaker 4", {0, 1}},
          {"Speaker 5", {1, 0}}, {"Speaker 6", {1, 0}}, {"Speaker 7", {1, 0}}}},
    };
    for (const Case& c : cases) {
        auto loader = scripted();
        loader->stretches = [n = c.speakers](const Samples&) { return stretchesOf(n); };
        loader->offline = [offline](const Samples&) { return offline; };
        scriptWords(*loader, {{"one", 0.1, 0.3}, {"two", 2.1, 2.3}});
        const auto result = ready(loader)->process(Samples(othersLength, 0.0f), std::nullopt);
        EXPECT_EQ(result.timings.contains("diarizer_vbx"), c.offlineChosen) << c.speakers;
        if (c.offlineChosen) {
            EXPECT_EQ(result.timings.at("diarizer_vbx"), 1.0);
        }
        EXPECT_EQ(speakersOfTurns(result), c.turns) << c.speakers;
        EXPECT_EQ(result.prints, c.prints) << c.speakers;
    }
}

TEST(PipelineProcess, OfflineFailureOnlyCostsThePrints) {
    for (int speakers : {3, 8}) {
        auto loader = scripted();
        loader->stretches = [speakers](const Samples&) { return stretchesOf(speakers); };
        // The return type must be spelled out, since a lambda that only throws would deduce void.
        loader->offline = [](const Samples&) -> OfflineDiarization { throw ScriptedFailure("no speech found"); };
        scriptWords(*loader, {{"one", 0.1, 0.3}, {"two", 1.1, 1.3}});
        // The failure must not leave process. With three ids the end-to-end spans still name the
        // speakers: "two" at 1.1 s falls into index 2 (1.0 to 1.4 s). With eight, both words go to
        // Speaker 1 and join into one turn, as the pause between them is only 0.8 s.
        const auto result = ready(loader)->process(Samples(othersLength, 0.0f), std::nullopt);
        EXPECT_TRUE(result.prints.empty()) << speakers;
        EXPECT_TRUE(result.timings.contains("vbx")) << speakers;
        // With eight ids the chosen (offline) spans are empty: one speaker.
        const std::vector<std::string> expected =
            speakers == 8 ? std::vector<std::string>{"Speaker 1: one two"}
                          : std::vector<std::string>{"Speaker 1: one", "Speaker 3: two"};
        EXPECT_EQ(speakersOfTurns(result), expected) << speakers;
    }
}

// Unlike an offline failure, an error from either of these engines leaves process with its own
// type. The streams last 5 s so that both engines are reached.
TEST(PipelineProcess, RecogniserAndEndToEndFailuresEndTheMeeting) {
    auto words = scripted();
    words->words = [](const Samples&) -> std::vector<WordTiming> { throw ScriptedFailure("decoder broke"); };
    EXPECT_THROW(ready(words)->process(Samples(othersLength), std::nullopt), ScriptedFailure);

    auto speakers = scripted();
    speakers->stretches = [](const Samples&) -> std::vector<SpeakerStretch> { throw ScriptedFailure("bad chunk"); };
    EXPECT_THROW(ready(speakers)->process(Samples(othersLength), std::nullopt), ScriptedFailure);
}

TEST(PipelineBorrowedPrints, MostTotalOverlapLendsItsPrint) {
    using Spans = std::vector<Pipeline::Span>;
    const std::map<std::string, std::vector<float>> prints{{"v1", {1}}, {"v2", {2}}, {"v10", {10}}};
    struct Case {
        const char* name;
        Spans spans;
        Spans offline;
        std::map<std::string, std::vector<float>> expected;
    };
    // Overlap is summed per offline id before the winner is picked: in the second case v2 reaches
    // 1 + 1 = 2 s against 0.5 s for v1. In the fifth, v9 wins with 1.0 s over 0.1 s but has no
    // print, and n0 gets none instead of falling back to v1.
    const Case cases[] = {
        {"summed over the id's spans", {{"n0", 0, 1}, {"n0", 5, 6}}, {{"v2", 0, 1.5}, {"v1", 4.6, 6}},
         {{"n0", {1}}}},  // v1: 1.0, v2: 1.0 -> tie; lowest id
        {"largest sum", {{"n0", 0, 4}}, {{"v2", 0, 1}, {"v1", 1, 1.5}, {"v2", 3, 4}}, {{"n0", {2}}}},
        {"tie goes to the lowest number", {{"n1", 0, 2}}, {{"v10", 0, 1}, {"v2", 1, 2}}, {{"n1", {2}}}},
        {"touching is no overlap", {{"n0", 0, 1}}, {{"v1", 1, 2}}, {}},
        {"winner without a print", {{"n0", 0, 1}}, {{"v9", 0, 1}, {"v1", 0.5, 0.6}}, {}},
        {"no offline spans", {{"n0", 0, 1}}, {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Pipeline::borrowedPrints(c.spans, c.offline, prints), c.expected) << c.name;
}

TEST(PipelineIds, TiesOrderTrailingNumbersAsNumbers) {
    // The text before the trailing digits is compared first, so n9 comes before v0. Only then do
    // the digits count, as a number: plain text order would put n10 before n2. Without digits, vA
    // comes before vA1.
    const std::pair<const char*, const char*> ordered[] = {
        {"n2", "n10"}, {"n0", "n7"}, {"vA", "vB"}, {"vA", "vA1"}, {"n9", "v0"}, {"vS2", "vS10"}, {"v007", "v8"},
    };
    for (const auto& [low, high] : ordered) {
        EXPECT_TRUE(Pipeline::idBefore(low, high)) << low << " < " << high;
        EXPECT_FALSE(Pipeline::idBefore(high, low)) << high << " > " << low;
    }
    EXPECT_FALSE(Pipeline::idBefore("n3", "n3"));
}

TEST(PipelineLabels, NumberedByFirstSpanWithStableOrder) {
    // The earlier of n5's two spans counts: it starts at 0.5 s and makes n5 Speaker 1. n2 and n7
    // both start at 1 s and are numbered in the order given.
    std::vector<Pipeline::Span> spans{{"n5", 3, 4}, {"n2", 1, 2}, {"n7", 1, 1.5}, {"n5", 0.5, 0.7}};
    const auto labels = Pipeline::labels(spans);
    EXPECT_EQ(labels, (std::map<std::string, std::string>{{"n5", "Speaker 1"}, {"n2", "Speaker 2"}, {"n7", "Speaker 3"}}));
    EXPECT_EQ(spans[1].id, "n2");  // equal starts keep their order
    EXPECT_EQ(spans[2].id, "n7");
}

}  // namespace
