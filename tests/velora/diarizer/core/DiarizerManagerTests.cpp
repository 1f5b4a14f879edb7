/*
 * Runs the diarizer end to end on synthetic audio and scripted models, checking the turns,
 * progress, debug data, errors and speaker memory it produces. The samples written by speak()
 * carry a pattern of local slots and a voice number, so expected turns can be worked out by hand.
 * scriptedModels() supplies a segmentation and an embedding model that react to those samples, and
 * expectTurns() compares the segments with a written list. Turn times fall on a grid of 270-sample
 * frames that restarts with each chunk. A diarizer needs initialize() before it can process audio,
 * and its speaker memory persists between calls.
 */
#include "velora/diarizer/core/DiarizerManager.h"

#include "support/diarizer/ChunkedDiarizerModels.h"
#include "velora/diarizer/core/DiarizerError.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/LogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using chunkedtest::speak;
using velora::DiarizationResult;
using velora::DiarizerConfig;
using velora::DiarizerError;
using velora::DiarizerManager;
using velora::DiarizerModels;

// One frame is 270 samples at 16 kHz: 270 / 16000 = 0.016875 s. It is a double so that at() rounds
// to float once, after the sum.
constexpr double step = 0.016875;

// A segment cut down to what the expectations compare; start and end are in seconds.
struct Turn {
    std::string speaker;
    float start;
    float end;
};

// Keeps the order in which the diarizer reports segments, so comparisons made through it check
// order as well as content.
std::vector<Turn> turns(const DiarizationResult& result) {
    std::vector<Turn> list;
    for (const auto& segment : result.segments) {
        list.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    }
    return list;
}

// The size check is an ASSERT, which returns from this helper on a mismatch, so the loop can't
// index past the shorter list. The calling test still continues, because a fatal failure leaves
// just the function it occurs in.
void expectTurns(const DiarizationResult& result, const std::vector<Turn>& expected) {
    const auto actual = turns(result);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Puts the index of the turn in a failure message, since the source line is the same for
        // each turn.
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].speaker, expected[i].speaker);
        EXPECT_FLOAT_EQ(actual[i].start, expected[i].start);
        EXPECT_FLOAT_EQ(actual[i].end, expected[i].end);
    }
}

// Frame f of a chunk at `offset` seconds, in seconds.
float at(double offset, int frame) { return static_cast<float>(offset + frame * step); }

// A record lets a test count the embedding calls and inspect the masks they received, and the
// switches make either model misbehave. The last value, 0.25, is the compilation time in seconds
// that debug mode reports back.
DiarizerModels scriptedModels(chunkedtest::SegmentationSwitches segmentation = {},
                              std::shared_ptr<chunkedtest::EmbeddingRecord> record = nullptr,
                              chunkedtest::EmbeddingSwitches embedding = {}) {
    return DiarizerModels{chunkedtest::segmentationModel(segmentation),
                          chunkedtest::embeddingModel(std::move(record), embedding), 0.25};
}

// 25 s with two voices: each chunk puts them in other local slots.
//   0-4 s voice 1 alone in slot 0, 4-7 s voice 2 in slot 1, then silence;
//   10-13 s voice 2 in slot 0, 13-16 s voice 1 in slot 1, then silence;
//   20-22 s voice 1 in slot 0, 22-25 s voice 2 in slot 2.
std::vector<float> twoVoices() {
    // 400000 samples are 25 s at 16 kHz, so 10 s chunks start at 0, 10 and 20 s and the last one
    // is half full. The last two arguments of speak() are the slot pattern (1, 2 and 3 activate
    // slots 0, 1 and 2) and the voice.
    std::vector<float> audio(400000, 0.0f);
    speak(audio, 0, 4, 1, 1);
    speak(audio, 4, 7, 2, 2);
    speak(audio, 10, 13, 1, 2);
    speak(audio, 13, 16, 2, 1);
    speak(audio, 20, 22, 1, 1);
    speak(audio, 22, 25, 3, 2);
    return audio;
}

// Frame f's class is that of sample f × 270: a change at sample n starts at frame ceil(n / 270).
const std::vector<Turn>& twoVoiceTurns() {
    // The change at 4 s is sample 64000, and 64000 / 270 = 237.04, so voice 2 takes over at frame
    // 238. The one at 7 s is sample 112000, giving 414.8 and frame 415. Frames count from the
    // start of their own chunk, which is why the third turn begins at at(10, 0).
    static const std::vector<Turn> expected{
        {"1", at(0, 0), at(0, 238)},   {"2", at(0, 238), at(0, 415)},  {"2", at(10, 0), at(10, 178)},
        {"1", at(10, 178), at(10, 356)}, {"1", at(20, 0), at(20, 119)}, {"2", at(20, 119), at(20, 297)},
    };
    return expected;
}

// A voice sits in different local slots from chunk to chunk, so stable ids have to come from
// matching embeddings. The second call must find both speakers in memory rather than create "3"
// and "4".
TEST(DiarizerManagerRecording, TwoVoicesKeepTheirIdsAcrossChunksAndCalls) {
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels());
    std::vector<double> progress;
    const auto audio = twoVoices();

    const auto first = diarizer.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    expectTurns(first, twoVoiceTurns());
    // The chunks end at 10, 20 and 25 of 25 s, giving 0.4, 0.8 and 1.0; completion then reports
    // 1.0 once more.
    EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
    // Debug mode is off, so the database and timings are left unset.
    EXPECT_FALSE(first.speakerDatabase);
    EXPECT_FALSE(first.timings);
    EXPECT_FALSE(first.chunkEmbeddings);
    EXPECT_FLOAT_EQ(first.segments[0].qualityScore, 0.1f);  // 238 active frames / 238, norm 1 / 10

    const auto second = diarizer.performCompleteDiarization(audio);
    expectTurns(second, twoVoiceTurns());
    EXPECT_EQ(diarizer.speakerManager().speakerIds(), (std::vector<std::string>{"1", "2"}));
}

TEST(DiarizerManagerRecording, TimesStartAtTheGivenMomentAndOtherRatesAreConverted) {
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels());
    const auto shifted = diarizer.performCompleteDiarization(twoVoices(), 16000, 100.0);
    ASSERT_EQ(shifted.segments.size(), 6u);
    // The third turn opens the second chunk: 10 s into the audio plus the given start of 100 s.
    EXPECT_FLOAT_EQ(shifted.segments[2].startTimeSeconds, 110.0f);

    // The same scene at 8 kHz: converted to 16 kHz, the turns land within a
    // frame or two of the originals (the converter smooths the edges).
    const auto original = twoVoices();
    std::vector<float> audio(200000, 0.0f);
    // Taking every second sample halves the rate without filtering, so 200000 samples still span
    // 25 s and keep the exact values that encode slot and voice.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = original[2 * i];
    DiarizerManager other;
    other.initialize(scriptedModels());
    const auto converted = turns(other.performCompleteDiarization(audio, 8000));
    ASSERT_EQ(converted.size(), twoVoiceTurns().size());
    for (std::size_t i = 0; i < converted.size(); ++i) {
        EXPECT_EQ(converted[i].speaker, twoVoiceTurns()[i].speaker) << i;
        EXPECT_NEAR(converted[i].start, twoVoiceTurns()[i].start, 2 * step) << i;
        EXPECT_NEAR(converted[i].end, twoVoiceTurns()[i].end, 2 * step) << i;
    }
}

TEST(DiarizerManagerRecording, DebugModeAddsTheSpeakerDatabaseAndTimings) {
    DiarizerManager diarizer(DiarizerConfig{.debugMode = true});
    diarizer.initialize(scriptedModels());
    const auto result = diarizer.performCompleteDiarization(twoVoices());
    ASSERT_TRUE(result.speakerDatabase);
    ASSERT_EQ(result.speakerDatabase->size(), 2u);
    // The scripted model embeds voice n as a unit vector on axis n - 1, so speaker "1" has its 1
    // at index 0 and speaker "2" at index 1.
    EXPECT_EQ(result.speakerDatabase->at("1")[0], 1.0f);
    EXPECT_EQ(result.speakerDatabase->at("2")[1], 1.0f);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.25);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_GT(result.timings->segmentationSeconds, 0.0);
    EXPECT_GE(result.timings->totalProcessingSeconds, result.timings->segmentationSeconds);
    EXPECT_FALSE(result.chunkEmbeddings);
}

// Without samples there is no chunk to report, so the callback gets the completion value alone.
TEST(DiarizerManagerRecording, EmptyAudioReportsDoneOnceWithNoSegments) {
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels());
    std::vector<double> progress;
    const auto result = diarizer.performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); });
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

// The default minimum lies between the two cases: 59 frames last 0.995625 s and are dropped, 60
// last 1.0125 s and are kept.
TEST(DiarizerManagerSegments, SpeechShorterThanTheMinimumIsDroppedAtTheFrameGrid) {
    // Voice 1 from sample 0 for n frames: its frames are those with f × 270 inside the speech.
    const struct {
        int frames;
        bool kept;
    } cases[] = {{59, false}, {60, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        DiarizerManager diarizer;
        diarizer.initialize(scriptedModels());
        // Voice 1 is in memory beforehand, so a run too short to create a speaker could still be
        // matched. The missing 59-frame turn is then down to its length and not to an unknown
        // voice.
        diarizer.speakerManager().upsertSpeaker("1", std::nullopt, [] {
            std::vector<float> voice(256, 0.0f);
            voice[0] = 1.0f;
            return voice;
        }(), 5.0f, {}, 1, std::nullopt, std::nullopt, false);
        std::vector<float> audio(160000, 0.0f);
        // The last speech sample is at index (frames - 1) × 270, just where the last frame is
        // read: for 59 frames that is sample 15660, read by frame 58. One sample less would lose
        // that frame.
        std::fill_n(audio.begin(), (c.frames - 1) * 270 + 1, chunkedtest::sampleFor(1, 1));
        const auto result = diarizer.performCompleteDiarization(audio);
        if (c.kept) {
            expectTurns(result, {{"1", 0.0f, at(0, c.frames)}});
            EXPECT_FLOAT_EQ(result.segments[0].durationSeconds(), 1.0125f);
        } else {
            EXPECT_TRUE(result.segments.empty());
        }
    }
}

// The limit is exclusive: ten active frames give no speaker, eleven give one. Both runs, 0.16875 s
// and 0.185625 s, exceed the 0.1 s minimum set below, so duration can't be what decides.
TEST(DiarizerManagerSegments, ASlotNeedsMoreActiveFramesThanTheThreshold) {
    const struct {
        int frames;
        std::size_t speakers;
    } cases[] = {{10, 0}, {11, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        auto record = std::make_shared<chunkedtest::EmbeddingRecord>();
        // A short speech turn counts, so the memory may create a speaker from it.
        DiarizerManager diarizer(DiarizerConfig{.minSpeechDuration = 0.1f});
        diarizer.initialize(scriptedModels({}, record));
        std::vector<float> audio(160000, 0.0f);
        // The voice is in slot 2 while slots 0 and 1 are silent, so the single recorded call also
        // shows that silent slots aren't sent to the embedding model.
        std::fill_n(audio.begin(), (c.frames - 1) * 270 + 1, chunkedtest::sampleFor(3, 4));
        const auto result = diarizer.performCompleteDiarization(audio);
        // Ten frames reach the extractor's threshold but not the diarizer's.
        EXPECT_EQ(record->calls(), 1u);
        EXPECT_EQ(result.segments.size(), c.speakers);
        EXPECT_EQ(diarizer.speakerManager().speakerCount(), c.speakers);
    }
}

// Overlapped speech is treated in two ways. A slot's activity includes it and sets turn length,
// quality and speaker duration, while the embedding mask leaves it out, so that one voice doesn't
// colour the embedding of the other.
TEST(DiarizerManagerSegments, OverlappedFramesCountForBothSlotsButStayOutOfTheirMasks) {
    auto record = std::make_shared<chunkedtest::EmbeddingRecord>();
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels({}, record));
    std::vector<float> audio(160000, 0.0f);
    speak(audio, 0, 3, 1, 1);   // frames 0-177: slot 0
    speak(audio, 3, 5, 4, 1);   // frames 178-296: slots 0 and 1
    speak(audio, 5, 8, 2, 2);   // frames 297-474: slot 1

    const auto result = diarizer.performCompleteDiarization(audio);

    // One call per speaking slot, in slot order: masks[0] belongs to slot 0 and masks[1] to slot
    // 1.
    ASSERT_EQ(record->calls(), 2u);
    for (int f : {0, 177}) EXPECT_EQ(record->masks[0][f], 1.0f) << f;
    // Frames 178 and 296 are the two ends of the overlap; at 297 slot 0 itself falls silent.
    for (int f : {178, 296, 297}) EXPECT_EQ(record->masks[0][f], 0.0f) << f;
    for (int f : {178, 296}) EXPECT_EQ(record->masks[1][f], 0.0f) << f;
    EXPECT_EQ(record->masks[1][297], 1.0f);
    // Both turns run through the overlap; the slots' activities include it.
    expectTurns(result, {{"1", 0.0f, at(0, 297)}, {"2", at(0, 178), at(0, 475)}});
    // Slot 1 is active in frames 178 to 474, which makes 297, although just the 178 frames from
    // 297 on are free of overlap.
    EXPECT_FLOAT_EQ(result.segments[1].qualityScore, 297.0f / 297.0f * 0.1f);
    const auto speaker2 = diarizer.speakerManager().getSpeaker("2");
    ASSERT_TRUE(speaker2);
    // 297 frames are 5.011875 s; counting the frames free of overlap would give 3.00375 s.
    EXPECT_FLOAT_EQ(speaker2->duration, static_cast<float>(297 * step));
}

TEST(DiarizerManagerSegments, TurnsStillOpenAtTheEndCloseAtTheLastFrame) {
    // 10.4 s rounds to a 10 s chunk, which the 160000 samples fill exactly. The speech lasts to
    // the end, but the 589 frames stop at 589 × 0.016875 = 9.939375 s, so the turn closes there
    // and not at 10 s.
    DiarizerManager diarizer(DiarizerConfig{.chunkDuration = 10.4f});
    diarizer.initialize(scriptedModels());
    std::vector<float> audio(160000, chunkedtest::sampleFor(1, 3));
    expectTurns(diarizer.performCompleteDiarization(audio), {{"1", 0.0f, at(0, 589)}});
}

// A new id is one above the highest known number, not the speaker count plus one: with "3" and "7"
// in memory the unknown voice becomes "8", where a count would give "3" and collide with a known
// speaker.
TEST(DiarizerManagerSegments, KnownSpeakersAreMatchedAndTheNextIdFollowsTheHighest) {
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels());
    std::vector<float> voice3(256, 0.0f), voice7(256, 0.0f);
    // These are the axes the scripted model uses for voices 3 and 4. Speech in voice 3 therefore
    // matches the first speaker exactly, while voice 1 is orthogonal to both.
    voice3[2] = 1.0f;
    voice7[3] = 1.0f;
    diarizer.initializeKnownSpeakers({velora::Speaker("3", "Ann", voice3), velora::Speaker("7", "Bo", voice7)});
    std::vector<float> audio(160000, 0.0f);
    speak(audio, 0, 3, 1, 3);  // voice 3: Ann
    speak(audio, 3, 6, 2, 1);  // voice 1: nobody known
    const auto result = diarizer.performCompleteDiarization(audio);
    ASSERT_EQ(result.segments.size(), 2u);
    EXPECT_EQ(result.segments[0].speakerId, "3");
    EXPECT_EQ(result.segments[1].speakerId, "8");
}

TEST(DiarizerManagerErrors, NotInitialisedOrCleanedUpDiarizersRefuse) {
    DiarizerManager diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_FALSE(diarizer.segmentationModel());
    // Checks kind and text for both entry points. An exception of another type escapes the lambda
    // and fails the test.
    const auto expectNotInitialized = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::notInitialized);
            EXPECT_STREQ(error.what(), "Diarization system not initialized. Call initialize() first.");
        }
    };
    expectNotInitialized([&] { diarizer.performCompleteDiarization(twoVoices()); });
    expectNotInitialized([&] { diarizer.extractSpeakerEmbedding(twoVoices()); });

    auto sink = std::make_shared<velora::CapturingLogSink>();
    // Installed before initialize(), so the list compared at the end runs from start-up to
    // clean-up.
    velora::ScopedLogSink scope(sink);
    diarizer.initialize(scriptedModels());
    EXPECT_TRUE(diarizer.isAvailable());
    diarizer.performCompleteDiarization(twoVoices());
    diarizer.cleanup();
    EXPECT_FALSE(diarizer.isAvailable());
    expectNotInitialized([&] { diarizer.performCompleteDiarization(twoVoices()); });
    EXPECT_EQ(diarizer.speakerManager().speakerCount(), 2u);  // the memory outlives the models
    EXPECT_EQ(sink->messages("Diarizer"),
              (std::vector<std::string>{"Initializing diarization system",
                                        "EmbeddingExtractor initialized with embedding model",
                                        "Diarization resources cleaned up"}));
}

// The two zero counts check that a layout is refused before an embedding is made or a speaker
// stored. Chunks advance by duration minus overlap, so 5 - 5 = 0 s would make no progress and 5 -
// 7 would go backwards. Durations round to whole seconds: 0.4 s becomes 0, and 10.5 s becomes 11 s
// or 176000 samples, more than the window holds.
TEST(DiarizerManagerErrors, ChunkLayoutsThatCannotCoverTheAudioAreRefused) {
    const struct {
        const char* name;
        DiarizerConfig config;
        int sampleRate;
        std::string text;
    } cases[] = {
        {"overlap equal to the chunk", {.chunkDuration = 5, .chunkOverlap = 5}, 16000,
         "Processing failed: Chunk overlap of 5.0 s must be at least 0 and shorter than the chunk of 5.0 s"},
        {"overlap above the chunk", {.chunkDuration = 5, .chunkOverlap = 7}, 16000,
         "Processing failed: Chunk overlap of 7.0 s must be at least 0 and shorter than the chunk of 5.0 s"},
        {"negative overlap", {.chunkOverlap = -2}, 16000,
         "Processing failed: Chunk overlap of -2.0 s must be at least 0 and shorter than the chunk of 10.0 s"},
        {"a chunk rounding to nothing", {.chunkDuration = 0.4f}, 16000,
         "Processing failed: Chunk duration of 0.4 s holds no audio; it must round to at least 1 s"},
        {"a chunk longer than the model window", {.chunkDuration = 10.5f}, 16000,
         "Processing failed: Chunk of 176000 samples exceeds the segmentation window of 160000 samples (10 s)"},
        {"no sample rate", {}, 0, "Processing failed: Sample rate must be positive, got 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<chunkedtest::EmbeddingRecord>();
        DiarizerManager diarizer(c.config);
        diarizer.initialize(scriptedModels({}, record));
        try {
            diarizer.performCompleteDiarization(twoVoices(), c.sampleRate);
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
            EXPECT_EQ(error.what(), c.text);
        }
        EXPECT_EQ(record->calls(), 0u);
        EXPECT_EQ(diarizer.speakerManager().speakerCount(), 0u);
    }
}

// The stride is 10 - 5 = 5 s, giving chunks at 0, 5 and 10 s. Speech at 6-9 s lies inside the
// first two, and the result keeps both copies instead of merging them.
TEST(DiarizerManagerErrors, OverlappingChunksRepeatTheSharedSpeech) {
    DiarizerManager diarizer(DiarizerConfig{.chunkDuration = 10, .chunkOverlap = 5});
    diarizer.initialize(scriptedModels());
    std::vector<double> progress;
    std::vector<float> audio(240000, 0.0f);
    speak(audio, 6, 9, 1, 1);
    const auto result = diarizer.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
    // Progress measures how far the next chunk's start has moved, not how much audio was seen: 5
    // of 15 s after the first chunk, although that chunk covered 10 s.
    EXPECT_EQ(progress, (std::vector<double>{80000.0 / 240000, 160000.0 / 240000, 1.0, 1.0}));
    ASSERT_EQ(result.segments.size(), 2u);  // seen by the chunks at 0 s and 5 s
    EXPECT_EQ(result.segments[0].speakerId, result.segments[1].speakerId);
    // The copies lie on different frame grids. 6 s falls to frame 356 of the first chunk, 6.0075
    // s, and to frame 60 of the second, 5 + 1.0125 = 6.0125 s, so they can differ by part of a
    // frame.
    EXPECT_NEAR(result.segments[0].startTimeSeconds, result.segments[1].startTimeSeconds, step);
}

// Separates two outcomes: a model that throws or returns an output of the wrong size ends the call
// with an exception, while NaN values or a missing embedding let the call finish without turns.
TEST(DiarizerManagerErrors, ModelFailuresEndTheCallAndBadEmbeddingsGiveNoTurns) {
    {
        SCOPED_TRACE("segmentation output of the wrong shape");
        DiarizerManager diarizer;
        diarizer.initialize(scriptedModels({.outputShape = {1, 589, 4}}));
        EXPECT_THROW(diarizer.performCompleteDiarization(twoVoices()), DiarizerError);
    }
    {
        SCOPED_TRACE("embedding model failing");
        DiarizerManager diarizer;
        diarizer.initialize(scriptedModels({}, nullptr, {.fail = true}));
        EXPECT_THROW(diarizer.performCompleteDiarization(twoVoices()), std::runtime_error);
    }
    {
        SCOPED_TRACE("short embedding output");
        DiarizerManager diarizer;
        diarizer.initialize(scriptedModels({}, nullptr, {.outputValues = 128}));
        try {
            diarizer.performCompleteDiarization(twoVoices());
            ADD_FAILURE() << "no error";
        } catch (const DiarizerError& error) {
            EXPECT_EQ(error.kind(), DiarizerError::Kind::embeddingExtractionFailed);
        }
    }
    // An embedding that can't be compared must not enter the speaker memory, where later calls
    // would try to match against it; hence the check for zero speakers.
    for (const auto& [name, switches] : {std::pair{"NaN embeddings", chunkedtest::EmbeddingSwitches{.nanOutput = true}},
                                         std::pair{"no embedding output", chunkedtest::EmbeddingSwitches{.omitEmbedding = true}}}) {
        SCOPED_TRACE(name);
        DiarizerManager diarizer;
        diarizer.initialize(scriptedModels({}, nullptr, switches));
        EXPECT_TRUE(diarizer.performCompleteDiarization(twoVoices()).segments.empty());
        EXPECT_EQ(diarizer.speakerManager().speakerCount(), 0u);
    }
}

// A single embedding call covers the whole window, with all 589 mask frames set to 1 even though
// 48000 samples are just 3 s.
TEST(DiarizerManagerEmbedding, OneEmbeddingForAWholeWindow) {
    auto record = std::make_shared<chunkedtest::EmbeddingRecord>();
    DiarizerManager diarizer;
    diarizer.initialize(scriptedModels({}, record));
    const auto embedding = diarizer.extractSpeakerEmbedding(std::vector<float>(48000, chunkedtest::sampleFor(1, 2)));
    ASSERT_EQ(embedding.size(), 256u);
    EXPECT_EQ(embedding[1], 1.0f);
    ASSERT_EQ(record->calls(), 1u);
    EXPECT_EQ(record->masks[0], std::vector<float>(589, 1.0f));

    coreml::MLModelDescription flat;
    // A one-dimensional output gives no frame count to size the mask with, so extraction has to
    // stop with an error.
    flat.outputDescriptionsByName["segments"] = coreml::test::arrayFeature("segments", {589});
    // Calling initialize() again replaces the models of the same diarizer.
    diarizer.initialize(DiarizerModels{std::make_shared<coreml::test::ScriptedModel>(flat, nullptr),
                                       chunkedtest::embeddingModel(), 0});
    try {
        diarizer.extractSpeakerEmbedding(std::vector<float>(16000));
        ADD_FAILURE() << "no error";
    } catch (const DiarizerError& error) {
        EXPECT_STREQ(error.what(),
                     "Processing failed: Cannot determine segmentation frame count from model output shape");
    }
}

}  // namespace
