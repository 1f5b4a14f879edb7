/*
 * Exercises SlidingWindowAsrSession, which keeps one stream and one engine per audio source and
 * shares a single loaded model set between its streams. The tests judge it by returned pointers,
 * exact log lines and the number of requests the local hub receives. Streams run on a model set
 * published to that hub, while engines come either from tiny bundles written there or from
 * SessionTestEngine objects handed out by an injected factory. The concurrency tests hold a load
 * at a gate built from a mutex and condition variable, so the overlap they need is forced rather
 * than left to timing.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrSession.h"

#include "platform/audio/AudioFormat.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;

// Returns mono 16 kHz float audio with every sample at 0.1, so `count` is a length in time as
// well: 2560 samples are 160 ms and 16000 are one second.
platform::audio::PCMBuffer sessionSamples(std::size_t count) {
    const auto format = platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false);
    auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<std::uint32_t>(count));
    // The count given to `make` sizes the buffer; the frame length is set as well, so that all
    // `count` samples written below count as filled.
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    float* samples = buffer->floatChannelData(0);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.1f;
    return *buffer;
}

// An engine that records what the session does with it; its loading and
// resetting fail on request, and its loading can be held at a gate.
class SessionTestEngine final : public StreamingAsrManager {
public:
    explicit SessionTestEngine(std::string name) : name_(std::move(name)) {}

    std::string displayName() const override { return name_; }
    void loadModels() override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Set before the gate, so waitUntilLoading can return while the load is still held.
        loadEntered_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which lets release() take it to open the gate. If hold() was
        // never called the condition is already true and the load runs straight through.
        changed_.wait(lock, [&] { return !held_; });
        if (failLoad_) throw std::runtime_error("engine load failed: " + name_);
        // Reached only when the load succeeds, so `loads_` does not include failed attempts.
        ++loads_;
    }
    void appendAudio(const platform::audio::PCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the throw, so a reset that fails still shows up in resets(). The cleanup
        // test relies on this to see that the throwing engine was reached.
        ++resets_;
        if (failReset_) throw std::runtime_error("engine reset failed: " + name_);
    }
    void cleanup() noexcept override {}
    void setPartialTranscriptCallback(PartialTranscriptCallback) override {}
    std::string getPartialTranscript() const override { return ""; }

    // These three switches write without taking the mutex, so call them before the engine is
    // handed to a session or another thread.
    void failLoading() { failLoad_ = true; }
    void failResetting() { failReset_ = true; }
    void hold() { held_ = true; }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void waitUntilLoading() {
        std::unique_lock<std::mutex> lock(mutex_);
        // `loadEntered_` is never set back to false, so this waits for the first load only and
        // returns at once afterwards.
        changed_.wait(lock, [&] { return loadEntered_; });
    }
    int loads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return loads_;
    }
    int resets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return resets_;
    }

private:
    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool failLoad_ = false, failReset_ = false, held_ = false, loadEntered_ = false;
    int loads_ = 0, resets_ = 0;
};

// The v3 set and the tiny 160 ms end-of-utterance set on the local hub.
class SlidingWindowSessionTest : public testing::ParakeetHubTest {
protected:
    // Clears the variable for each test, so a value in the environment the tests are run from
    // cannot change which path they take.
    SlidingWindowSessionTest() { environment_.unset("VELORA_EOU_FUSED"); }

    void publishSharedSet() { testing::publishModelSet(hub_, AsrModelVersion::v3); }

    // Real bundles whose encoder gives zeros for any input, so every step picks token 0 ("a").
    void publishEouSet() {
        using coreml::mil::DType;
        using coreml::testing::passThroughBundle;
        const Repo repo = Repo::parakeetEou160;
        const fs::path root = hub_.filePath(repo.remotePath(), *repo.subPath());
        // The 0.0 on `encoded_output` is what turns any audio into zeros. The cache length is
        // handed through unchanged, so the bundle needs no real computation.
        coreml::testing::writeBundle(
            root / "streaming_encoder.mlmodelc",
            passThroughBundle({{"audio_signal", DType::fp32, {1, 128, 17}}, {"audio_length", DType::int32, {1}},
                               {"pre_cache", DType::fp32, {1, 128, 16}},
                               {"cache_last_channel", DType::fp32, {17, 1, 70, 512}},
                               {"cache_last_time", DType::fp32, {17, 1, 512, 8}},
                               {"cache_last_channel_len", DType::int32, {1}}},
                              {{"encoded_output", "audio_signal", DType::fp32, 0.0},
                               {"new_cache_last_channel_len", "cache_last_channel_len"}}));
        const coreml::testing::PassThroughInput targets{"targets", DType::int32, {1, 1}},
            length{"target_length", DType::int32, {1}}, h{"h_in", DType::fp32, {1, 1, 640}},
            c{"c_in", DType::fp32, {1, 1, 640}};
        // The decoder returns its own state: `h_in` comes out as both the decoder output and
        // `h_out`, and `c_in` as `c_out`. The target token therefore has no effect on the result.
        coreml::testing::writeBundle(root / "decoder.mlmodelc",
                                     passThroughBundle({targets, length, h, c},
                                                       {{"decoder", "h_in"}, {"h_out", "h_in"}, {"c_out", "c_in"}}));
        // `token_id` is the encoder step converted to int32, so the encoder's 0.0 becomes token 0,
        // the single entry in the vocabulary below. The decoder step is accepted but not used.
        coreml::testing::writeBundle(
            root / "joint_decision.mlmodelc",
            passThroughBundle({{"encoder_step", DType::fp32, {1, 128, 1}}, {"decoder_step", DType::fp32, {1, 1, 1}}},
                              {{"token_id", "encoder_step", DType::int32}}));
        // The three escaped bytes are the UTF-8 form of U+2581, the SentencePiece mark for the
        // start of a word, which is why repeated tokens read "a a a" and not "aaa". The literal is
        // split before the last `a` because that letter is also a hex digit and would otherwise be
        // taken into the \x81 escape.
        hub_.addFile(repo.remotePath(), *repo.subPath() + "/vocab.json", "{\"0\": \"\xE2\x96\x81" "a\"}");
    }

    std::vector<std::string> sessionLines() const { return sink_->messages("SlidingWindowSession"); }
    // Counts whole-line matches; a line that merely contains the text is not counted.
    long sessionLineCount(const std::string& line) const {
        const auto lines = sessionLines();
        return std::count(lines.begin(), lines.end(), line);
    }
    // Tests compare this number before and after a step: if it has not changed, the step fetched
    // nothing more from the hub.
    std::size_t sharedSetRequests() const { return requestsFor(testing::repoOf(AsrModelVersion::v3)); }

    // A session whose engines come from `engines`, in the order asked for.
    SlidingWindowAsrSession sessionWithEngines(std::vector<std::shared_ptr<SessionTestEngine>> engines) {
        // The queue and its mutex are held by shared pointers because the factory lambda outlives
        // this function. The mutex is needed since the session may ask for engines from several
        // threads at once.
        auto queue = std::make_shared<std::vector<std::shared_ptr<SessionTestEngine>>>(std::move(engines));
        auto mutex = std::make_shared<std::mutex>();
        factoryCalls_ = std::make_shared<int>(0);
        // The null first argument gives no model loader, so streams made by such a session need
        // publishSharedSet() to have been called. The requested variant is ignored: only the order
        // of the calls decides which engine is handed out.
        return SlidingWindowAsrSession(nullptr, [queue, mutex, calls = factoryCalls_](StreamingModelVariant) {
            std::lock_guard<std::mutex> lock(*mutex);
            // Asking for more engines than the test supplied is an error, and it is thrown before
            // the counter moves, so `factoryCalls_` equals the number of engines handed out.
            if (queue->empty()) throw std::logic_error("no test engine left");
            ++*calls;
            auto next = queue->front();
            queue->erase(queue->begin());
            return std::shared_ptr<StreamingAsrManager>(next);
        });
    }

    // Null until sessionWithEngines is called, and replaced by each further call, so it describes
    // the latest session only.
    std::shared_ptr<int> factoryCalls_;
};

TEST_F(SlidingWindowSessionTest, StreamsForBothSourcesShareOneDownloadedSet) {
    publishSharedSet();
    SlidingWindowAsrSession session;
    EXPECT_EQ(sessionLines(), std::vector<std::string>{"Created new SlidingWindowAsrSession"});

    auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(microphone->source(), AudioSource::microphone);
    const auto requestsAfterFirst = sharedSetRequests();
    // Shows that the counter does see the download; without this, the equality check further down
    // could pass with both counts at zero.
    EXPECT_GT(requestsAfterFirst, 0u);
    EXPECT_TRUE(session.modelsLoaded());

    auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
    ASSERT_NE(system, nullptr);
    EXPECT_NE(system, microphone);
    EXPECT_EQ(system->source(), AudioSource::system);
    EXPECT_EQ(sharedSetRequests(), requestsAfterFirst);

    // The different configuration has no effect here: the source already has a stream, and that
    // one is returned as it is.
    auto again = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(4.0, 0.9));
    EXPECT_EQ(again, microphone);

    // Both recognisers were started: a second start is refused.
    for (const auto& stream : {microphone, system}) {
        EXPECT_THROW(stream->startStreaming(stream->source()), SlidingWindowAsrError);
    }
    const auto streams = session.activeStreams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams.at(AudioSource::microphone), microphone);
    EXPECT_EQ(session.getStream(AudioSource::system), system);

    // The exact list also fixes what is not logged. Loading comes before the first "Creating new
    // stream", and the second createStream reuses the set without the "Models already loaded" line
    // that a repeated loadModels() writes.
    EXPECT_EQ(sessionLines(), (std::vector<std::string>{
                                  "Created new SlidingWindowAsrSession",
                                  "Loading ASR models for session...",
                                  "ASR models loaded successfully",
                                  "Creating new stream for source: microphone",
                                  "Creating new stream for source: system",
                                  "Stream already exists for source: microphone. Returning existing stream.",
                              }));
}

TEST_F(SlidingWindowSessionTest, LoadingTheSetTwiceSkipsTheSecondTime) {
    publishSharedSet();
    SlidingWindowAsrSession session;
    session.loadModels();
    const auto requests = sharedSetRequests();
    session.loadModels();
    EXPECT_EQ(sharedSetRequests(), requests);
    EXPECT_EQ(sessionLineCount("Models already loaded, skipping initialization"), 1);
    EXPECT_EQ(sessionLineCount("Loading ASR models for session..."), 1);
}

TEST_F(SlidingWindowSessionTest, AWindowTooLongForTheModelRegistersNothingAndKeepsTheModels) {
    publishSharedSet();
    SlidingWindowAsrSession session;
    session.loadModels();
    const auto requests = sharedSetRequests();
    // Left context, chunk and right context add up to 16.0 s, and 16.0 × 16000 = 256000 samples,
    // which is over the 15.0 × 16000 = 240000 the model takes.
    const SlidingWindowAsrConfig tooLong(11.0, 1.0, 2.0, 3.0, 10.0, 0.85);
    try {
        session.createStream(AudioSource::microphone, tooLong);
        FAIL() << "expected invalidConfiguration";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        EXPECT_STREQ(error.what(),
                     "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 16.0s "
                     "(256000 samples) exceeds the model's maximum input of 15.0s (240000 samples at 16 kHz)");
    }
    // The failed call must leave no half-made entry behind, or the next createStream for the
    // microphone would find the source taken.
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_TRUE(session.modelsLoaded());
    // The source is free again and the set is reused.
    EXPECT_NE(session.createStream(AudioSource::microphone), nullptr);
    EXPECT_EQ(sharedSetRequests(), requests);
}

TEST_F(SlidingWindowSessionTest, ModelSetErrorsPassThroughAndStoreNothing) {
    // A type local to this test, so EXPECT_THROW passes only if the session lets the loader's own
    // exception through without wrapping or replacing it.
    struct SetFailure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    int attempts = 0;
    SlidingWindowAsrSession session([&]() -> AsrModels {
        ++attempts;
        throw SetFailure("hub unreachable");
    }, nullptr);
    EXPECT_THROW(session.createStream(AudioSource::microphone), SetFailure);
    EXPECT_THROW(session.loadModels(), SetFailure);
    // One attempt from createStream and one from loadModels: a failure is not remembered, and the
    // next call runs the loader again.
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(session.modelsLoaded());
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(sessionLineCount("ASR models loaded successfully"), 0);

    // A hub without the set: the download error comes out of createStream.
    SlidingWindowAsrSession real;
    // Nothing was published in this test, so the hub has no set to offer. The check accepts any
    // exception type and is followed by checks that neither a stream nor models were kept.
    EXPECT_ANY_THROW(real.createStream(AudioSource::system));
    EXPECT_EQ(real.getStream(AudioSource::system), nullptr);
    EXPECT_FALSE(real.modelsLoaded());
}

TEST_F(SlidingWindowSessionTest, AnEngineFromTheHubLivesBesideTheStreamOfItsSource) {
    publishSharedSet();
    publishEouSet();
    SlidingWindowAsrSession session;
    auto stream = session.createStream(AudioSource::microphone);
    auto engine = session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(sessionLineCount("Creating Parakeet EOU 120M (160ms) engine for source: microphone"), 1);
    EXPECT_EQ(engine->displayName(), "Parakeet EOU 120M (160ms)");
    // Loaded: the tiny models decode every step to "a".
    engine->appendAudio(sessionSamples(2560));
    engine->processBufferedAudio();
    EXPECT_EQ(engine->finish(), "a a a a a a a a");

    // Asks for a different variant on purpose: an engine is looked up by source alone, so the 160
    // ms engine comes back.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::microphone), engine);
    EXPECT_EQ(sessionLineCount("Engine already exists for source: microphone. Returning existing engine."), 1);
    EXPECT_EQ(session.getStream(AudioSource::microphone), stream);

    session.removeEngine(AudioSource::microphone);
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_EQ(session.getStream(AudioSource::microphone), stream);
    EXPECT_EQ(sessionLineCount("Removed engine for source: microphone"), 1);
    // The removed engine is not reset: it still works for whoever holds it.
    engine->appendAudio(sessionSamples(2560));
    engine->processBufferedAudio();
    EXPECT_FALSE(engine->getPartialTranscript().empty());
}

TEST_F(SlidingWindowSessionTest, AnEngineThatFailsToLoadIsNotRegistered) {
    auto failing = std::make_shared<SessionTestEngine>("failing");
    failing->failLoading();
    auto working = std::make_shared<SessionTestEngine>("working");
    // The order matters: the first createEngine takes `failing`, and the second must go back to
    // the factory and receive `working`. Had the failed engine been kept, the second call would
    // have returned it.
    auto session = sessionWithEngines({failing, working});
    try {
        session.createEngine(StreamingModelVariant::nemotron2240ms, AudioSource::system);
        FAIL() << "expected the engine's load error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "engine load failed: failing");
    }
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron2240ms, AudioSource::system), working);
    EXPECT_EQ(working->loads(), 1);
}

TEST_F(SlidingWindowSessionTest, RemovingLogsOnlyWhatWasThere) {
    publishSharedSet();
    SlidingWindowAsrSession session;
    session.createStream(AudioSource::system);
    const auto before = sessionLines();
    // Only the system source has a stream, and it has no engine. The first call therefore names
    // the wrong source and the second the wrong kind of object, which shows that streams and
    // engines are kept apart.
    session.removeStream(AudioSource::microphone);
    session.removeEngine(AudioSource::system);
    EXPECT_EQ(sessionLines(), before);
    session.removeStream(AudioSource::system);
    EXPECT_EQ(sessionLineCount("Removed stream for source: system"), 1);
    EXPECT_TRUE(session.activeStreams().empty());
}

TEST_F(SlidingWindowSessionTest, CleanupStopsEverythingEvenWhenAResetFails) {
    publishSharedSet();
    auto throwing = std::make_shared<SessionTestEngine>("throwing");
    throwing->failResetting();
    auto quiet = std::make_shared<SessionTestEngine>("quiet");
    // The throwing engine goes to the microphone, which cleanup handles first. An exception that
    // escaped there would keep the system engine from being reset.
    auto session = sessionWithEngines({throwing, quiet});
    auto microphone = session.createStream(AudioSource::microphone);
    auto system = session.createStream(AudioSource::system);
    session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    session.createEngine(StreamingModelVariant::parakeetUnified640ms, AudioSource::system);
    // Taken before cleanup so the test can watch this sequence of updates come to an end.
    auto updates = microphone->transcriptionUpdates();
    // Drops the lines written during setup, so the list below holds only what cleanup() logs.
    sink_->clear();

    session.cleanup();

    // Streams are cancelled before engines are reset, and the microphone comes before the system
    // source in both rounds. The microphone's reset line appears although its reset threw.
    EXPECT_EQ(sessionLines(), (std::vector<std::string>{
                                  "Cleaning up SlidingWindowAsrSession...",
                                  "Cancelled stream for source: microphone",
                                  "Cancelled stream for source: system",
                                  "Reset engine for source: microphone",
                                  "Reset engine for source: system",
                                  "SlidingWindowAsrSession cleanup complete",
                              }));
    const auto recogniserLines = sink_->messages("SlidingWindowASR");
    // One line from each recogniser, which shows that both were really cancelled and the session
    // did not merely log it.
    EXPECT_EQ(std::count(recogniserLines.begin(), recogniserLines.end(), "SlidingWindowAsrManager cancelled"), 2);
    EXPECT_EQ(throwing->resets(), 1);
    EXPECT_EQ(quiet->resets(), 1);
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_EQ(session.getEngine(AudioSource::microphone), nullptr);
    EXPECT_EQ(session.getEngine(AudioSource::system), nullptr);
    EXPECT_FALSE(session.modelsLoaded());

    // A recogniser still held drops pushed audio, and its updates have ended.
    microphone->streamAudio(sessionSamples(16000));
    EXPECT_EQ(microphone->bufferedSampleCount(), 0);
    EXPECT_EQ(updates.next(), std::nullopt);
    EXPECT_EQ(microphone->finish(), "");

    // The empty session starts over.
    EXPECT_NE(session.createStream(AudioSource::microphone), microphone);
    EXPECT_TRUE(session.modelsLoaded());
}

// ---- Concurrency -----------------------------------------------------------------

TEST_F(SlidingWindowSessionTest, OverlappingCreationForOneSourceMakesOneEngine) {
    auto first = std::make_shared<SessionTestEngine>("first");
    first->hold();
    auto spare = std::make_shared<SessionTestEngine>("spare");
    auto other = std::make_shared<SessionTestEngine>("other");
    // `other` is second because the system source asks while the first load is held. `spare` stays
    // in the queue for a wrong third request, so such a mistake shows up as a failed check and not
    // as an exception from an empty queue.
    auto session = sessionWithEngines({first, other, spare});

    auto a = std::async(std::launch::async, [&] {
        return session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::microphone);
    });
    // Makes sure the first task has already taken `first` from the queue; otherwise the system
    // call below could receive it and block at the gate.
    first->waitUntilLoading();
    // Another source goes ahead while the first load is held.
    EXPECT_EQ(session.createEngine(StreamingModelVariant::nemotron560ms, AudioSource::system), other);
    // This call may arrive while the load is held or after it has finished. Both cases must give
    // `first`, although a different variant is requested.
    auto b = std::async(std::launch::async, [&] {
        return session.createEngine(StreamingModelVariant::parakeetEou320ms, AudioSource::microphone);
    });
    first->release();
    EXPECT_EQ(a.get(), first);
    EXPECT_EQ(b.get(), first);
    // Two calls, for `first` and `other`. The plain int can be read here because both tasks have
    // ended by the time their get() returned.
    EXPECT_EQ(*factoryCalls_, 2);
    EXPECT_EQ(first->loads(), 1);
    EXPECT_EQ(spare->loads(), 0);
}

TEST_F(SlidingWindowSessionTest, OverlappingStreamsShareOneModelLoad) {
    publishSharedSet();
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool loading = false, open = false;
    int loads = 0;
    SlidingWindowAsrSession session(
        [&] {
            {
                // The lock lives in its own block so that the gate's mutex is free again before
                // the real load starts.
                std::unique_lock<std::mutex> lock(gateMutex);
                loading = true;
                ++loads;
                gateChanged.notify_all();
                gateChanged.wait(lock, [&] { return open; });
            }
            return AsrModels::downloadAndLoad();
        },
        nullptr);
    auto microphone = std::async(std::launch::async, [&] { return session.createStream(AudioSource::microphone); });
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        // Holds the test until the loader is running, so the checks that follow look at the
        // session in the middle of a load.
        gateChanged.wait(lock, [&] { return loading; });
    }
    // The session is not locked while the set loads.
    EXPECT_EQ(session.getStream(AudioSource::microphone), nullptr);
    EXPECT_TRUE(session.activeStreams().empty());
    // Whether this task starts before or after the gate opens, it must share the first load:
    // joining it while it runs, or finding the set already there.
    auto system = std::async(std::launch::async, [&] { return session.createStream(AudioSource::system); });
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    }
    EXPECT_NE(microphone.get(), nullptr);
    EXPECT_NE(system.get(), nullptr);
    // Read without the gate's mutex, which is fine once both futures have returned. A second load
    // would have made this 2.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(session.activeStreams().size(), 2u);
}

}  // namespace
}  // namespace velora
