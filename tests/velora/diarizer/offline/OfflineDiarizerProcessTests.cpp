/*
 * Checks the offline diarizer from audio to named speaker turns. Some tests send a scripted tone
 * meeting through process, as samples, as a source or as a file; others build a prepared run by
 * hand and pass it to cluster, so that clustering, assignment and reconstruction can be checked
 * without segmentation. Both routes end in a result whose segments, speaker database, chunk
 * embeddings and timings are compared with the scripted voices. Voices are known by number and
 * speakers by label, and the tests tie one to the other.
 */
#include "velora/diarizer/offline/OfflineDiarizerManager.h"

#include "ReconstructionGrids.h"
#include "ScriptedEmbeddingModels.h"
#include "ScriptedPldaRho.h"
#include "ScriptedSegmentation.h"
#include "platform/audio/TestAudio.h"
#include "platform/error/FileError.h"
#include "velora/diarizer/offline/OfflineDiarizationError.h"
#include "velora/shared/AudioSourceFactory.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/DecodingError.h"
#include "velora/shared/LogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

namespace {

using namespace offlinetest;
using velora::DiarizationResult;
using velora::OfflineDiarizationError;
using velora::OfflineDiarizerConfig;
using velora::OfflineDiarizerManager;
using velora::OfflineDiarizerModels;
using velora::PreparedDiarization;
using velora::TimedEmbedding;

// The four tone-voice models. VBx merges voices heard in only a few windows
// unless their rho features are long enough: scaled by 32, the six to eight
// embeddings per voice of a 30 s meeting stay apart.
struct ToneStack {
    ScriptedSegmentation segmentation;
    ScriptedFBank fbank;
    ScriptedEmbedding embedding;
    ScriptedPldaRho rho{{.scale = 32.0}};

    // The closing 0.5 is the compile time carried with the models; it comes back in the result's
    // timings. Psi is 128 ones.
    OfflineDiarizerModels models() const {
        return {segmentation.model, fbank.model, embedding.model, rho.model, std::vector<double>(128, 1.0), 0.5};
    }
};

std::string errorText(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Voice 1 talks 0-12 s with a 0.05 s pause, voice 4 after a 0.3 s gap, voice 6
// overlapping voice 4 by a second, then voice 1 again for only 0.9 s.
const std::vector<Turn> kMeeting{{1, 0.0, 6.0}, {1, 6.05, 12.0}, {4, 12.3, 20.0}, {6, 19.0, 28.0}, {1, 28.3, 29.2}};
// The last turn ends at 29.2 s, so the recording closes with 0.8 s of silence. At one window per 2
// s it makes 15 windows.
constexpr double kMeetingSeconds = 30.0;

// Within two segmentation frames (about 34 ms) of the scripted boundaries.
void expectMeetingTurns(const DiarizationResult& result) {
    const auto turns = turnsOf(result.segments);
    // A failed fatal check leaves only this helper, not the calling test; it keeps the loop from
    // indexing missing turns.
    ASSERT_EQ(turns.size(), 3u) << ::testing::PrintToString(turns);
    // The 0.05 s pause is closed, so voice 1 is one turn, while the 0.3 s gap before voice 4
    // stays. The shared second from 19 to 20 goes to voice 4 alone, so voice 6 starts at 20. The
    // final 0.9 s turn is under a second and is dropped.
    const std::vector<SpeakerTurn> expected{{"S1", 0.0f, 12.0f}, {"S2", 12.3f, 20.0f}, {"S3", 20.0f, 28.0f}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(turns[i].speaker, expected[i].speaker);
        // A window of 160000 samples is 10 s over 589 frames, or about 0.017 s a frame; two frames
        // fit just inside 0.035.
        EXPECT_NEAR(turns[i].start, expected[i].start, 0.035) << turns[i];
        EXPECT_NEAR(turns[i].end, expected[i].end, 0.035) << turns[i];
    }
}

void expectVoice(const std::vector<float>& print, int voice) {
    const auto expected = ScriptedEmbedding::voice(voice);
    // Sizes must agree first, because the loop indexes both vectors by the same position.
    ASSERT_EQ(print.size(), expected.size());
    for (std::size_t d = 0; d < print.size(); ++d) EXPECT_NEAR(print[d], expected[d], 1e-3) << "voice " << voice << " dim " << d;
}

class OfflineDiarizerProcess : public ::testing::Test {
protected:
    // Returns a manager that already has its models, so a test can change the configuration first
    // and then run at once. Managers made this way share the fixture's scripted stack.
    OfflineDiarizerManager manager(OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig()) const {
        OfflineDiarizerManager made(std::move(config));
        made.initialize(stack_.models());
        return made;
    }

    ToneStack stack_;
    std::shared_ptr<velora::CapturingLogSink> sink_ = std::make_shared<velora::CapturingLogSink>();
    // Must stay below sink_: members are built in the order of declaration, and this one is built
    // from the sink. It is also destroyed first, while the sink still exists.
    velora::ScopedLogSink scope_{sink_};
};

TEST_F(OfflineDiarizerProcess, ToneMeetingBecomesMergedExclusiveTurnsWithOneVoicePerSpeaker) {
    auto diarizer = manager();
    const auto result = diarizer.process(toneRecording(kMeeting, kMeetingSeconds), nullptr);
    expectMeetingTurns(result);
    // The turns are exclusive: one may begin where the previous ends but not before, even though
    // two voices overlap in the recording.
    for (std::size_t i = 1; i < result.segments.size(); ++i)
        EXPECT_LE(result.segments[i - 1].endTimeSeconds, result.segments[i].startTimeSeconds);
    for (const auto& segment : result.segments) EXPECT_GE(segment.durationSeconds(), 1.0f);

    ASSERT_TRUE(result.speakerDatabase.has_value());
    // Labels follow the order in which the voices are first heard: 1, then 4, then 6.
    const std::map<std::string, int> voices{{"S1", 1}, {"S2", 4}, {"S3", 6}};
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    for (const auto& [id, voice] : voices) expectVoice(result.speakerDatabase->at(id), voice);
    // A segment carries its speaker's embedding from the database, not one of its own stretch of
    // audio.
    for (const auto& segment : result.segments) EXPECT_EQ(segment.embedding, result.speakerDatabase->at(segment.speakerId));

    EXPECT_FALSE(result.chunkEmbeddings.has_value());
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.5);
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_GT(result.timings->segmentationSeconds, 0.0);
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
    // Inference time is the sum of three stages. Loading, compilation and post-processing are
    // reported beside it and not included.
    EXPECT_NEAR(result.timings->totalInferenceSeconds,
                result.timings->segmentationSeconds + result.timings->embeddingExtractionSeconds +
                    result.timings->speakerClusteringSeconds, 1e-12);
}

TEST_F(OfflineDiarizerProcess, ChunkEmbeddingsOnlyWhenAskedAndSourceFormKeepsItsLoadingTime) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    // Off by default, as the previous test shows by finding no chunk embeddings.
    config.exposeChunkEmbeddings = true;
    auto diarizer = manager(config);
    const auto samples = toneRecording(kMeeting, kMeetingSeconds);
    std::mutex lock;
    std::vector<std::pair<int, int>> progress;
    const auto result = diarizer.process(std::make_shared<velora::ArrayAudioSampleSource>(samples), 1.25,
                                         [&](int done, int total) {
                                             std::lock_guard<std::mutex> hold(lock);
                                             progress.emplace_back(done, total);
                                         });
    expectMeetingTurns(result);
    // The caller measured the loading here, so the value must pass through unchanged instead of
    // being measured again.
    EXPECT_EQ(result.timings->audioLoadingSeconds, 1.25);
    EXPECT_EQ(progress.size(), 15u);
    ASSERT_TRUE(result.chunkEmbeddings.has_value());
    // The result does not hold the raw embeddings, so the same samples are prepared once more. The
    // two lists are then compared by position, which needs the same order from both runs.
    const auto prepared = diarizer.prepare(samples);
    ASSERT_EQ(result.chunkEmbeddings->size(), prepared.timedEmbeddings.size());
    for (std::size_t i = 0; i < prepared.timedEmbeddings.size(); ++i) {
        const auto& chunk = (*result.chunkEmbeddings)[i];
        const auto& timed = prepared.timedEmbeddings[i];
        EXPECT_EQ(chunk.chunkIndex, timed.chunkIndex);
        EXPECT_EQ(chunk.speakerIndex, timed.speakerIndex);
        // Each window's embedding names the voice it was made from.
        const int voice = static_cast<int>(std::max_element(timed.embedding256.begin(), timed.embedding256.end()) -
                                           timed.embedding256.begin()) / 2;
        // The largest of the 256 values sits at twice the voice number or one above: position 8 or
        // 9, halved, gives voice 4, which is S2.
        EXPECT_EQ(chunk.speakerId, voice == 1 ? "S1" : voice == 4 ? "S2" : "S3") << "embedding " << i;
    }
}

// The file form decodes into the temporary folder, which the test points at a
// fresh folder of its own to see what is left there.
class OfflineDiarizerFile : public OfflineDiarizerProcess {
protected:
    void SetUp() override { environment_.set("TMPDIR", temporary_.path().string()); }

    // Tells whether a run has left anything behind; it has meaning only because the test's own
    // files live in another folder.
    bool temporaryFolderEmpty() const { return std::filesystem::is_empty(temporary_.path()); }

    testaudio::TemporaryDirectory files_;
    testaudio::TemporaryDirectory temporary_;
    velora::testing::ScopedEnvironment environment_;
};

TEST_F(OfflineDiarizerFile, DecodesTheFileAndRemovesItsSamplesAfterwards) {
    testaudio::writeWav(files_ / "meeting.wav", {toneRecording(kMeeting, kMeetingSeconds)}, 16000,
                        testaudio::WavEncoding::float32);
    auto diarizer = manager();
    // While the run reads it, the decoded audio is one file only its owner can read.
    std::mutex lock;
    std::vector<std::filesystem::perms> modes;
    const auto result = diarizer.process(files_ / "meeting.wav", [&](int done, int) {
        // Looks once, at the first window reported, when the samples are certainly still in use.
        // Later calls would add the same file again and spoil the comparison.
        if (done != 1) return;
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& entry : std::filesystem::directory_iterator(temporary_.path()))
            modes.push_back(entry.status().permissions() & std::filesystem::perms::all);
    });
    // A list with one entry checks two things at once: there is a single file, and its mode is
    // read and write for the owner only. The mask above leaves out the bits beyond the nine access
    // bits.
    EXPECT_EQ(modes, (std::vector<std::filesystem::perms>{std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write}));
    expectMeetingTurns(result);
    EXPECT_GE(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(OfflineDiarizerFile, FailuresLeaveNoTemporaryFile) {
    // Begins like a WAV file and then breaks off, so the failure comes from reading the audio, not
    // from a missing file.
    testaudio::writeFile(files_ / "broken.wav", std::string("RIFF\x01\x02 this is not audio"));
    auto diarizer = manager();
    EXPECT_THROW(diarizer.process(files_ / "broken.wav"), velora::AudioSourceError);
    EXPECT_TRUE(temporaryFolderEmpty());

    // A run that fails after decoding (the export folder is missing) cleans up too.
    testaudio::writeWav(files_ / "meeting.wav", {toneRecording(kMeeting, kMeetingSeconds)}, 16000,
                        testaudio::WavEncoding::float32);
    auto config = OfflineDiarizerConfig::defaultConfig();
    // The folder does not exist, so writing the export fails late, when the decoded samples are
    // already on disk.
    config.exportSettings.embeddingsPath = (files_ / "absent/embeddings.json").string();
    auto exporting = manager(config);
    EXPECT_THROW(exporting.process(files_ / "meeting.wav"), platform::FileError);
    EXPECT_TRUE(temporaryFolderEmpty());
    // The exporter must not create the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(files_ / "absent"));
}

// Hand-built runs for the clustering: windows of two voices on 0.1 s frames.
// The rho features are those of the scripted PLDA model at a larger scale, so
// that even a handful of embeddings keeps two voices apart in VBx.
TimedEmbedding voiceEmbedding(int chunk, int slot, int voice) {
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = slot;
    embedding.startTime = chunk * 2.0;
    embedding.endTime = chunk * 2.0 + 2.0;
    embedding.embedding256 = ScriptedEmbedding::voice(voice);
    // One nonzero value at the voice's own position, 64 / sqrt(2) or about 45.25. Two embeddings
    // of one voice coincide, and two different voices lie exactly 64 apart.
    embedding.rho128.assign(128, 0.0);
    embedding.rho128[static_cast<std::size_t>(voice)] = 64.0 / std::sqrt(2.0);
    return embedding;
}

// Every window hears the voices in turn, one local speaker each, 4 s per window.
PreparedDiarization voiceRun(int windows, const std::vector<int>& voices) {
    PreparedDiarization prepared;
    std::vector<Weights> grid;
    // A window has 40 frames of 0.1 s. Whole division can leave a rest, which the last slot takes:
    // three voices get 13, 13 and 14 frames.
    const int share = 40 / static_cast<int>(voices.size());
    for (int chunk = 0; chunk < windows; ++chunk) {
        Weights frames;
        for (int slot = 0; slot < static_cast<int>(voices.size()); ++slot) {
            prepared.timedEmbeddings.push_back(voiceEmbedding(chunk, slot, voices[static_cast<std::size_t>(slot)]));
            const auto part = activeFrames(slot + 1 == static_cast<int>(voices.size()) ? 40 - slot * share : share, {slot});
            frames.insert(frames.end(), part.begin(), part.end());
        }
        grid.push_back(frames);
    }
    std::vector<double> offsets;
    // Offsets are 4 s apart, the length of one window, so these windows follow one another without
    // overlap and each frame is voted on by a single window.
    for (int chunk = 0; chunk < windows; ++chunk) offsets.push_back(chunk * 4.0);
    prepared.segmentation = segmentationGrid(grid, offsets, 0.1);
    // One second of silence, shorter than the run. The turns are rebuilt from the grid above, so
    // the source only has to be there.
    prepared.audioSource = std::make_shared<velora::ArrayAudioSampleSource>(std::vector<float>(16000, 0.0f));
    return prepared;
}

// Voice 2 speaks the first 2 s of a window and voice 5 the other 2 s.
PreparedDiarization twoVoiceRun(int windows) { return voiceRun(windows, {2, 5}); }

TEST_F(OfflineDiarizerProcess, ClusterRejectsMissingModelsAndEmptyRuns) {
    OfflineDiarizerManager unprepared(OfflineDiarizerConfig::defaultConfig());
    EXPECT_EQ(errorText([&] { unprepared.cluster(twoVoiceRun(2)); }), "Model not loaded: offline-diarizer");
    try {
        // Models are checked before the content of the run, so even an empty run is expected to
        // report the missing models.
        unprepared.cluster(PreparedDiarization{});
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::modelNotLoaded);
    }
    auto diarizer = manager();
    // With models in place the empty run is the error, in the same words as for empty samples
    // given to process.
    EXPECT_EQ(errorText([&] { diarizer.cluster(PreparedDiarization{}); }), "No speech detected in audio");
    EXPECT_EQ(errorText([&] { diarizer.process(std::vector<float>{}, nullptr); }), "No speech detected in audio");
}

TEST_F(OfflineDiarizerProcess, ClusterSeparatesVoicesAndRebuildsTheirTurns) {
    auto diarizer = manager();
    const auto result = diarizer.cluster(twoVoiceRun(3));
    EXPECT_EQ(turnsOf(result.segments),
              (std::vector<SpeakerTurn>{{"S1", 0, 2}, {"S2", 2, 4}, {"S1", 4, 6}, {"S2", 6, 8}, {"S1", 8, 10}, {"S2", 10, 12}}));
    expectVoice(result.speakerDatabase->at("S1"), 2);
    expectVoice(result.speakerDatabase->at("S2"), 5);

    // Post-processing time is what the wall time leaves, never below 0.
    auto slow = twoVoiceRun(3);
    // Far more than the call can take, so wall time minus the stage times would be negative; the
    // result is held at 0.
    slow.segmentationSeconds = 1000;
    const auto timings = *diarizer.cluster(slow).timings;
    EXPECT_EQ(timings.postProcessingSeconds, 0.0);
    EXPECT_GE(timings.totalInferenceSeconds, 1000.0);

    // A single embedding trains alone and still yields its speaker.
    auto single = twoVoiceRun(1);
    // Removes the embedding of the second slot. The grid is changed to match, with slot 0 active
    // in all 40 frames, which gives one turn from 0 to 4 s.
    single.timedEmbeddings.pop_back();
    single.segmentation.speakerWeights[0] = activeFrames(40, {0});
    EXPECT_EQ(turnsOf(diarizer.cluster(single).segments), (std::vector<SpeakerTurn>{{"S1", 0, 4}}));
}

TEST_F(OfflineDiarizerProcess, NonFiniteEmbeddingsAreAssignedButDoNotTrain) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    auto diarizer = manager(config);
    auto prepared = twoVoiceRun(5);
    // Five windows of two make ten embeddings. Index 3 is window 1, slot 1, and index 6 is window
    // 3, slot 0. NaN and infinity are both left out of training, hence 8 of 10 in the log.
    prepared.timedEmbeddings[3].embedding256[10] = std::numeric_limits<float>::quiet_NaN();
    prepared.timedEmbeddings[6].embedding256[0] = std::numeric_limits<float>::infinity();
    auto result = diarizer.cluster(prepared);
    EXPECT_TRUE(sink_->contains("Clustering will use 8/10 embeddings (NaN filtered)"));
    ASSERT_EQ(result.chunkEmbeddings->size(), 10u);
    // Left out of training does not mean left out of the result: the two bad embeddings still get
    // a speaker.
    for (const auto& chunk : *result.chunkEmbeddings) EXPECT_FALSE(chunk.speakerId.empty());
    EXPECT_EQ(result.speakerDatabase->size(), 2u);

    // Now no embedding is usable. Instead of failing, the clustering goes back to using all ten,
    // and the log line says so.
    for (auto& embedding : prepared.timedEmbeddings) embedding.embedding256[0] = std::numeric_limits<float>::quiet_NaN();
    sink_->clear();
    result = diarizer.cluster(prepared);
    EXPECT_TRUE(sink_->contains("Clustering will use 10/10 embeddings (NaN filtered)"));
    EXPECT_EQ(result.chunkEmbeddings->size(), 10u);
}

TEST_F(OfflineDiarizerProcess, SurplusLocalSpeakersStayUnassignedUnderConstraints) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    auto prepared = twoVoiceRun(4);
    // A third local speaker in window 0 whose embedding is unusable (NaN): it
    // does not train, so there are two centroids for three local speakers.
    auto surplus = voiceEmbedding(0, 2, 2);
    surplus.embedding256[7] = std::numeric_limits<float>::quiet_NaN();
    // Goes right after the two embeddings of window 0, so the list stays ordered by window and
    // positions 0 to 2 are the three local speakers compared below.
    prepared.timedEmbeddings.insert(prepared.timedEmbeddings.begin() + 2, surplus);
    std::vector<std::string> ids;
    // Constrained first, so ids[0] belongs to that mode. There each speaker is given to at most
    // one local speaker of a window, so with two centroids the third gets none.
    for (bool constrained : {true, false}) {
        config.clustering.constrainedAssignment = constrained;
        auto diarizer = manager(config);
        const auto result = diarizer.cluster(prepared);
        // Four windows of two plus the surplus one: an embedding without a speaker is still
        // listed, with an empty id.
        ASSERT_EQ(result.chunkEmbeddings->size(), 9u);
        ids.push_back((*result.chunkEmbeddings)[0].speakerId + "," + (*result.chunkEmbeddings)[1].speakerId + "," +
                      (*result.chunkEmbeddings)[2].speakerId);
    }
    EXPECT_EQ(ids[0], "S1,S2,");     // the surplus embedding has no speaker
    EXPECT_EQ(ids[1], "S1,S2,S1");  // the plain choice: no comparable score gives position 0
}

TEST_F(OfflineDiarizerProcess, PlainAssignmentWithOneCentroidOrAForcedSpeakerCount) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.exposeChunkEmbeddings = true;
    const auto ids = [](const DiarizationResult& result) {
        std::set<std::string> seen;
        // An unassigned embedding would add an empty string to the set, so comparing whole sets
        // also shows that none was left out.
        for (const auto& chunk : *result.chunkEmbeddings) seen.insert(chunk.speakerId);
        return seen;
    };
    // One voice twice per window: a single centroid takes both local speakers.
    auto diarizer = manager(config);
    // Both slots carry the same voice, so training finds one cluster although every window has two
    // local speakers.
    EXPECT_EQ(ids(diarizer.cluster(voiceRun(3, {2, 2}))), (std::set<std::string>{"S1"}));

    // Three voices forced into two speakers: the k-means centroids take every
    // local speaker, even two of one window.
    config.clustering.numSpeakers = 2;
    auto forced = manager(config);
    const auto result = forced.cluster(voiceRun(4, {2, 5, 8}));
    EXPECT_EQ(ids(result), (std::set<std::string>{"S1", "S2"}));
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
}

TEST_F(OfflineDiarizerProcess, ExportWritesEveryEmbeddingOrFailsTheRun) {
    testaudio::TemporaryDirectory folder;
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.exportSettings.embeddingsPath = (folder / "embeddings.json").string();
    auto diarizer = manager(config);
    diarizer.cluster(twoVoiceRun(3));
    std::ifstream in(folder / "embeddings.json");
    const auto json = nlohmann::json::parse(in);
    // Three windows of two embeddings. The file counts clusters from 0, while the labels in the
    // result count from S1.
    ASSERT_EQ(json.size(), 6u);
    EXPECT_EQ(json[0]["cluster"], 0);
    EXPECT_EQ(json[1]["cluster"], 1);

    auto nan = twoVoiceRun(3);
    // JSON has no way to write NaN, so the encoding fails. It fails the whole run, and no partial
    // file may remain.
    nan.timedEmbeddings[4].embedding256[3] = std::numeric_limits<float>::quiet_NaN();
    config.exportSettings.embeddingsPath = (folder / "nan.json").string();
    auto failing = manager(config);
    EXPECT_THROW(failing.cluster(nan), velora::EncodingError);
    EXPECT_FALSE(std::filesystem::exists(folder / "nan.json"));
}

TEST_F(OfflineDiarizerProcess, ZeroVoteRunsAreReembeddedFromTheRecording) {
    // Window 1 hears a voice nobody was assigned to (its embedding is missing):
    // with re-embedding on, the span's own embedding gives it to the closest voice.
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.zeroVoteReembed = {true, 0.4};
    auto diarizer = manager(config);
    PreparedDiarization prepared;
    // Only window 0 has embeddings, which is enough to train two speakers. Slot 0 of window 1 is
    // active in the grid below but has none, so its 4 s receive no vote.
    prepared.timedEmbeddings = {voiceEmbedding(0, 0, 2), voiceEmbedding(0, 1, 5)};
    prepared.segmentation = segmentationGrid(
        {concat({activeFrames(20, {0}), activeFrames(20, {1})}), activeFrames(40, {0})}, {0.0, 4.0}, 0.1);
    prepared.audioSource = std::make_shared<velora::ArrayAudioSampleSource>(
        toneRecording({{2, 0.0, 2.0}, {5, 2.0, 8.0}}, 8.0));
    auto result = diarizer.cluster(prepared);
    // The recording has voice 5 from 2 to 8 s, so the span from 4 to 8 s matches S2 and joins its
    // turn from 2 to 4 s. Without re-embedding it would have gone to S1.
    EXPECT_EQ(turnsOf(result.segments), (std::vector<SpeakerTurn>{{"S1", 0, 2}, {"S2", 2, 8}}));
    // The cosines stand in speaker order: 0 to S1 and 1 to S2, since the scripted voices share no
    // direction.
    EXPECT_TRUE(sink_->contains("Zero-vote re-embed [4.00s\u20138.00s]: assigned S2 (cosines [0.000, 1.000])"));

    // The span lies past the end of the recording: the embedding fails and S1 keeps it.
    prepared.audioSource = std::make_shared<velora::ArrayAudioSampleSource>(std::vector<float>(16000, 0.0f));
    // Reuses the same prepared run with only the audio exchanged. 16000 samples end at 1 s, long
    // before the span starts at 4 s, and the failed embedding must not end the run.
    result = diarizer.cluster(prepared);
    EXPECT_EQ(turnsOf(result.segments), (std::vector<SpeakerTurn>{{"S1", 0, 2}, {"S2", 2, 4}, {"S1", 4, 8}}));
    EXPECT_TRUE(sink_->contains("Zero-vote re-embed [4.00s\u20138.00s]: embedding failed; keeping tie-break assignment"));
}

}  // namespace
