/*
 * Drives a sliding-window recogniser from pushed audio buffers to its final text, with the
 * decoding step recorded and mostly scripted. The fixture gives its managers a
 * RecordingRecognizer, which notes a call in the shared ChunkProbe and then returns the scripted
 * answer or the real one. Samples encode their stream position, so recorded calls can be compared
 * as Window values. Decoding runs on another thread, so a test sets the script and the hold before
 * it pushes audio, then finishes the stream and reads calls, transcripts and log lines. Further
 * fixtures add vocabulary boosting and loading from a model hub, and the last tests call static
 * helpers directly.
 */
#include "velora/asr/parakeet/SlidingWindow/SlidingWindowAsrManager.h"

#include "platform/audio/AudioFormat.h"
#include "platform/dispatch/CancellationToken.h"
#include "support/parakeet/ScriptedParakeetModels.h"
#include "velora/asr/ParakeetHubFixture.h"
#include "velora/asr/parakeet/ASRError.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelFixtures.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CtcSpottingFixtures.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/shared/download/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora {
namespace {

namespace fs = std::filesystem;
using platform::audio::PCMBuffer;
using Transcription = AsrManager::ChunkTranscription;
using Tokens = std::vector<int64_t>;

// ---- Fixtures ------------------------------------------------------------------

constexpr int64_t hello = 100, world = 101, again = 102, a = 103, b = 104, c = 105;
// "we deploy cuber netis today", heard where the speaker said Kubernetes.
constexpr int64_t we = 106, deploy = 107, cu = 108, ber = 109, net = 110, is = 111, today = 112;

// The keys are the token constants above. Pieces with the mark start a new word and the others
// continue one, so cu, ber, net, is reads as "cuber netis".
std::unordered_map<int, std::string> vocabulary() {
    const std::string mark = "\u2581";
    return {{100, mark + "hello"}, {101, mark + "world"},  {102, mark + "again"}, {103, mark + "a"},
            {104, mark + "b"},     {105, mark + "c"},      {106, mark + "we"},    {107, mark + "deploy"},
            {108, mark + "cu"},    {109, "ber"},           {110, mark + "net"},   {111, "is"},
            {112, mark + "today"}};
}

// Each sample tells its stream position, so a window's first sample tells where it starts.
constexpr double positionStep = 1e-6;
// The largest stream here has 560000 samples, which gives values up to 0.56. Floats in that range
// lie about 6e-8 apart, far less than the 1e-6 step, so neighbouring positions stay distinct.
float positionSample(int64_t position) { return static_cast<float>(static_cast<double>(position) * positionStep); }
// Rounding, not truncating, undoes the float error: a value a little below 0.144 must still read
// as 144000.
int64_t positionOf(float sample) { return std::llround(static_cast<double>(sample) / positionStep); }

// Makes a mono float buffer at 16 kHz, the sample rate of the batch configuration, so that the
// positions written here arrive in the windows unchanged. The count becomes both the capacity and
// the frame length, and a count of 0 gives an empty buffer.
PCMBuffer bufferOf(int64_t firstPosition, int64_t count) {
    const auto format = platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false);
    auto buffer = PCMBuffer::make(*format, static_cast<std::uint32_t>(count));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    float* samples = buffer->floatChannelData(0);
    for (int64_t i = 0; i < count; ++i) samples[i] = positionSample(firstPosition + i);
    return *buffer;
}

// What one transcribeChunk call was given.
struct ChunkCall {
    int64_t start = 0;
    int64_t length = 0;
    int64_t frameOffset = 0;
    bool last = false;
    Tokens previousTokens;
    std::optional<Tokens> previousTimestamps;
    const void* decoderArrays = nullptr;  // which decoder state the window continued
};

// The part of a ChunkCall that describes the cut, without tokens or decoder state, so that a whole
// schedule can be written as a literal and compared at once.
struct Window {
    int64_t start, length, frameOffset;
    bool last;
    bool operator==(const Window&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Window. Without it a failed comparison would print raw bytes.
void PrintTo(const Window& window, std::ostream* out) {
    *out << "[" << window.start << " +" << window.length << ", frame " << window.frameOffset
         << (window.last ? ", last]" : "]");
}

std::vector<Window> windowsOf(const std::vector<ChunkCall>& calls) {
    std::vector<Window> windows;
    for (const auto& call : calls) windows.push_back({call.start, call.length, call.frameOffset, call.last});
    return windows;
}

// Shared by the test and the recognisers it makes: the calls seen, the answers
// to give (the real batch recogniser's when no script is set; a script may
// throw) and a call that waits until the test lets it go.
class ChunkProbe {
public:
    using Script = std::function<Transcription(const ChunkCall& call, size_t index)>;

    // Read by the decoding thread without the lock, as is holdAt, so both must be set before audio
    // is pushed. A script that captures test locals by reference needs them to outlive the
    // decoding.
    Script script;
    std::optional<size_t> holdAt;

    // Returns a copy made under the lock, so a test can read it while decoding goes on.
    std::vector<ChunkCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Records the call and returns its zero-based index, which scripts use to choose an answer.
    // With holdAt set to that index it blocks the decoding thread until release; an empty holdAt
    // equals no index, so nothing is held.
    size_t enter(const ChunkCall& call) {
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        const size_t index = calls_.size() - 1;
        if (holdAt == index) {
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, so calls, waitUntilHeld and release can still be used
            // while the window is held.
            changed_.wait(lock, [&] { return released_; });
        }
        return index;
    }
    // Returns once the chosen call has been recorded and is blocked. It has no timeout: if holdAt
    // is empty or its window is not reached, the test hangs here.
    void waitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    // The flag stays set, so a release that comes before the hold is not lost: the later wait
    // finds it true and passes at once.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ChunkCall> calls_;
    bool held_ = false;
    bool released_ = false;
};

// Wraps the real batch recogniser and intercepts transcribeChunk alone. Text, timings and
// confidence still come from the real one, so scripted tokens go through the same conversions as
// decoded ones.
class RecordingRecognizer final : public SlidingWindowBatchRecognizer {
public:
    RecordingRecognizer(std::shared_ptr<SlidingWindowBatchRecognizer> inner, std::shared_ptr<ChunkProbe> probe)
        : inner_(std::move(inner)), probe_(std::move(probe)) {}

    void loadModels(const AsrModels& models) override { inner_->loadModels(models); }
    void cleanup() override { inner_->cleanup(); }
    int64_t decoderLayerCount() const override { return inner_->decoderLayerCount(); }
    int64_t sampleRate() const override { return inner_->sampleRate(); }

    Transcription transcribeChunk(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                  const std::vector<int64_t>& previousTokens,
                                  const std::optional<std::vector<int64_t>>& previousTokenTimestamps,
                                  int64_t globalFrameOffset, bool isLastChunk,
                                  std::optional<Language> language) override {
        // A window without samples has no first sample to read a position from and is noted as -1.
        // The address of the hidden state is taken before decoding, so it identifies the state the
        // window was given.
        ChunkCall call{samples.empty() ? -1 : positionOf(samples.front()),
                       static_cast<int64_t>(samples.size()),
                       globalFrameOffset,
                       isLastChunk,
                       previousTokens,
                       previousTokenTimestamps,
                       decoderState.hiddenState.get()};
        // The call is recorded before anything can throw, so failed windows count too. This line
        // may also block, which makes the script run after the hold has ended.
        const size_t index = probe_->enter(call);
        // A scripted answer skips the real decoder, so decoderState is left as it came in.
        if (probe_->script) return probe_->script(call, index);
        return inner_->transcribeChunk(samples, decoderState, previousTokens, previousTokenTimestamps,
                                       globalFrameOffset, isLastChunk, language);
    }
    std::string convertTokensToText(const std::vector<int64_t>& tokenIds) const override {
        return inner_->convertTokensToText(tokenIds);
    }
    std::vector<TokenTiming> createTokenTimings(const std::vector<int64_t>& tokenIds,
                                                const std::vector<int64_t>& timestamps,
                                                const std::vector<float>& confidences) const override {
        return inner_->createTokenTimings(tokenIds, timestamps, confidences);
    }
    float calculateConfidence(int64_t tokenCount, bool isEmpty,
                              const std::vector<float>& tokenConfidences) const override {
        return inner_->calculateConfidence(tokenCount, isEmpty, tokenConfidences);
    }

private:
    std::shared_ptr<SlidingWindowBatchRecognizer> inner_;
    std::shared_ptr<ChunkProbe> probe_;
};

// Builds a window's answer. Without frames the tokens land on frames 10, 15, 20 and so on; given
// frames are kept even when their number differs from that of the tokens, which the list-length
// test relies on.
Transcription said(Tokens tokens, Tokens frames = {}, float confidence = 0.9f, int64_t dropped = 0) {
    if (frames.empty()) {
        for (size_t i = 0; i < tokens.size(); ++i) frames.push_back(static_cast<int64_t>(10 + 5 * i));
    }
    Transcription window;
    // The size is read here, before the next line moves the tokens away.
    window.confidences.assign(tokens.size(), confidence);
    window.tokens = std::move(tokens);
    window.timestamps = std::move(frames);
    window.droppedPreviousTokens = dropped;
    return window;
}

// Answers call i with windows[i] (and nothing after them).
ChunkProbe::Script answers(std::vector<Transcription> windows) {
    // The lambda owns the answers, so the script does not depend on the caller's list. An index
    // past the end gives a window without tokens, which suits a flush window that a test does not
    // care about.
    return [windows = std::move(windows)](const ChunkCall&, size_t index) {
        return index < windows.size() ? windows[index] : Transcription{};
    };
}

// One-second windows without context, confirming whenever the confidence reaches `threshold`
// and `minContext` seconds have arrived.
SlidingWindowAsrConfig secondWindows(double threshold = 0.1, double minContext = 0.0) {
    // Chunk 1.0 s and both contexts 0, so each 16000 samples make one window. A stream of whole
    // seconds leaves nothing over, and finish then adds no last window.
    return SlidingWindowAsrConfig(1.0, 0.5, 0.0, 0.0, minContext, threshold);
}

class SlidingWindowAsrManagerTest : public ::testing::Test {
protected:
    // The factory copies the probe pointer at this moment. Replacing probe_ later reaches only
    // managers made afterwards, so looping tests replace it before they call started.
    std::shared_ptr<SlidingWindowAsrManager> makeManager(
        const SlidingWindowAsrConfig& config = SlidingWindowAsrConfig::defaultConfig()) {
        return SlidingWindowAsrManager::create(config, [probe = probe_](const ASRConfig& asrConfig) {
            return std::make_shared<RecordingRecognizer>(makeAsrManagerWindowRecognizer(asrConfig), probe);
        });
    }

    std::shared_ptr<SlidingWindowAsrManager> started(
        const SlidingWindowAsrConfig& config = SlidingWindowAsrConfig::defaultConfig()) {
        auto manager = makeManager(config);
        // Models have to be loaded first: startStreaming throws without them.
        manager->loadModels(models_.modelSet());
        manager->startStreaming(AudioSource::microphone);
        return manager;
    }

    // Pushes `count` more samples of the stream in buffers of `bufferSize`.
    void push(SlidingWindowAsrManager& manager, int64_t count, int64_t bufferSize = 16000) {
        // Positions continue from pushed_, so several calls form one unbroken stream. The last
        // buffer takes what is left: 208000 samples in buffers of 7000 end with one of 5000.
        for (int64_t done = 0; done < count; done += bufferSize) {
            const int64_t size = std::min(bufferSize, count - done);
            manager.streamAudio(bufferOf(pushed_, size));
            pushed_ += size;
        }
    }

    std::string finished(SlidingWindowAsrManager& manager) { return manager.finish(); }

    std::vector<std::string> lines() const { return sink_->messages("SlidingWindowASR"); }
    bool logged(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // The empty list gives the models nothing to emit, so text comes from the probe's script
    // unless a test builds models of its own.
    scripted_parakeet::ScriptedParakeetModels models_{AsrModelVersion::v3, {}, vocabulary()};
    std::shared_ptr<ChunkProbe> probe_ = std::make_shared<ChunkProbe>();
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Has to follow sink_, because members are initialised in the order of their declaration and
    // this one takes the sink.
    ScopedLogSink scope_{sink_};
    // The stream position of the next sample. A test that starts another manager must set it back
    // to 0, or its windows would seem to begin late.
    int64_t pushed_ = 0;
};

// ---- Window scheduling ----------------------------------------------------------

TEST_F(SlidingWindowAsrManagerTest, WindowsAreCutAsTheirAudioArrivesAndTheRestIsFlushedAtTheEnd) {
    struct Case {
        int64_t samples;
        int64_t bufferSize;
        std::vector<Window> windows;
    };
    // The first window needs 176000 + 32000 = 208000 samples. The second has the chunk 176000 to
    // 352000 and, with its contexts, covers 144000 to 384000; 144000 / 1280 = 112.5 gives frame
    // 112. The last window leaves this grid: it ends with the stream and reaches back at most
    // 208000, so 300000 samples start it at 92000. With 200000 samples the right context is never
    // complete, so the chunk is decoded alone as 176000, and then the last window takes all of it.
    // Buffer sizes do not move the cuts.
    const std::vector<Case> cases{
        {384000, 16000, {{0, 208000, 0, false}, {144000, 240000, 112, false}, {176000, 208000, 137, true}}},
        {200000, 16000, {{0, 176000, 0, false}, {0, 200000, 0, true}}},
        {208000, 16000, {{0, 208000, 0, false}, {0, 208000, 0, true}}},
        {208000, 7000, {{0, 208000, 0, false}, {0, 208000, 0, true}}},
        {300000, 16000, {{0, 208000, 0, false}, {92000, 208000, 71, true}}},
        {560000, 40000, {{0, 208000, 0, false}, {144000, 240000, 112, false}, {320000, 240000, 250, false},
                         {352000, 208000, 275, true}}},
        {0, 16000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples in buffers of " + std::to_string(c.bufferSize));
        // A new probe per case keeps the calls of the previous manager out of this one's list.
        probe_ = std::make_shared<ChunkProbe>();
        probe_->script = answers({});
        pushed_ = 0;
        auto manager = started();
        push(*manager, c.samples, c.bufferSize);
        manager->streamAudio(bufferOf(0, 0));  // an empty buffer changes nothing
        EXPECT_EQ(finished(*manager), "");
        EXPECT_EQ(windowsOf(probe_->calls()), c.windows);
    }
}

TEST_F(SlidingWindowAsrManagerTest, TokensMoveOntoTheStreamTimeLineAndTheBufferKeepsOnlyWhatLaterWindowsNeed) {
    // Declared before the script because the script uses it by reference. It is assigned before
    // audio is pushed, so no call sees it null.
    std::shared_ptr<SlidingWindowAsrManager> manager;
    std::vector<int64_t> bufferedDuringCalls;
    probe_->script = [&](const ChunkCall&, size_t index) {
        // Asks the manager from inside a decoding call, which works because the manager's lock is
        // not held meanwhile. The first value is 208000 although push may have delivered more:
        // buffers still in the queue are not counted.
        bufferedDuringCalls.push_back(manager->bufferedSampleCount());
        if (index == 0) return said({hello}, {10});
        if (index == 1) return said({world, again}, {10, 11});
        return Transcription{};
    };
    manager = started();
    push(*manager, 384000);
    EXPECT_EQ(finished(*manager), "hello world again");

    const auto calls = probe_->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].previousTokens, (Tokens{hello}));
    EXPECT_EQ(calls[1].previousTimestamps, (Tokens{10}));
    // Window 1 starts at 144000 samples, 112 frames in: its frames 10 and 11 are 122 and 123.
    EXPECT_EQ(calls[2].previousTokens, (Tokens{hello, world, again}));
    EXPECT_EQ(calls[2].previousTimestamps, (Tokens{10, 122, 123}));
    // After window 1 the buffer starts at 144000: the 240000 samples up to 384000.
    EXPECT_EQ(bufferedDuringCalls, (std::vector<int64_t>{208000, 384000, 240000}));
    // Every window continues one decoder state.
    EXPECT_EQ(calls[0].decoderArrays, calls[2].decoderArrays);
}

TEST_F(SlidingWindowAsrManagerTest, TheRealBatchRecognizerDecodesEveryWindowOfTheStream) {
    // No script is set in this test, so the calls go through to the real recogniser and these
    // models.
    scripted_parakeet::ScriptedParakeetModels speaking(AsrModelVersion::v3, {{10, static_cast<int>(hello)}},
                                                       vocabulary());
    auto manager = makeManager();
    manager->loadModels(speaking.modelSet());
    manager->startStreaming();
    // Taken before audio is pushed, so the first window's update finds a stream to go to.
    auto updates = manager->transcriptionUpdates();
    push(*manager, 384000);
    const auto first = updates.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, "hello");
    ASSERT_EQ(first->tokenTimings.size(), 1u);
    EXPECT_EQ(first->tokenIds, Tokens{hello});
    const auto text = finished(*manager);
    // Only the beginning of the text is pinned; what the two later windows add to it is left open.
    EXPECT_EQ(text.rfind("hello", 0), 0u) << text;
    EXPECT_EQ(windowsOf(probe_->calls()),
              (std::vector<Window>{{0, 208000, 0, false}, {144000, 240000, 112, false}, {176000, 208000, 137, true}}));
}

// ---- Transcripts -----------------------------------------------------------------

TEST_F(SlidingWindowAsrManagerTest, AWindowConfirmsOnceTenSecondsHaveArrivedAtHighConfidence) {
    probe_->script = answers({said({hello}), said({world})});
    // This shorthand has a 4 s chunk, 2 s contexts and 10 s of needed context. The first window is
    // complete at 4 + 2 = 6 s, too early to confirm. The second covers 2 s to 10 s and meets the
    // limit exactly, which is enough.
    auto manager = started(SlidingWindowAsrConfig(0.85, 4.0));
    auto updates = manager->transcriptionUpdates();
    push(*manager, 160000);

    const auto first = updates.next();
    const auto second = updates.next();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->isConfirmed);
    EXPECT_TRUE(second->isConfirmed);
    EXPECT_FLOAT_EQ(second->confidence, 0.9f);
    // Confirming promotes the text that was volatile until then, and the window's own text becomes
    // the new volatile text. So the update marked confirmed carries "world" while the confirmed
    // transcript is "hello".
    EXPECT_EQ(manager->confirmedTranscript(), "hello");
    EXPECT_EQ(manager->volatileTranscript(), "world");
    EXPECT_EQ(windowsOf(probe_->calls()), (std::vector<Window>{{0, 96000, 0, false}, {32000, 128000, 25, false}}));
    EXPECT_TRUE(logged("VOLATILE (0.9): insufficient context (6.0s) - updated volatile 'hello'"));
    EXPECT_TRUE(logged("CONFIRMED (0.9, 10.0s context): promoted to confirmed; new volatile 'world'"));
    EXPECT_EQ(finished(*manager), "hello world");
}

TEST_F(SlidingWindowAsrManagerTest, ConfirmingWindowsMoveTheVolatileTextIntoTheConfirmedText) {
    // Windows end at 1, 2, 3 and 4 s; three seconds are needed to confirm.
    probe_->script = answers({said({a}, {}, 0.5f), said({b}, {}, 0.5f), said({c}), said({})});
    // All confidences pass the threshold of 0.1, so the time arrived decides alone: 1 s and 2 s
    // fall short of 3 s.
    auto manager = started(secondWindows(0.1, 3.0));
    auto updates = manager->transcriptionUpdates();
    push(*manager, 64000);
    std::vector<std::pair<std::string, bool>> published;
    for (int i = 0; i < 4; ++i) {
        const auto update = updates.next();
        ASSERT_TRUE(update.has_value());
        published.emplace_back(update->text, update->isConfirmed);
    }
    EXPECT_EQ(published, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", false}, {"c", true}, {"", true}}));
    // Unconfirmed windows add up, so "a" and "b" make the volatile text "a b". Window "c" confirms
    // and moves both; the empty window confirms as well and moves "c", which leaves the volatile
    // text empty.
    EXPECT_EQ(manager->confirmedTranscript(), "a b c");
    EXPECT_EQ(manager->volatileTranscript(), "");
    EXPECT_TRUE(logged("VOLATILE (0.5): insufficient context (2.0s) - updated volatile 'b'"));
}

TEST_F(SlidingWindowAsrManagerTest, ALowConfidenceWindowStaysVolatileWhateverTheContext) {
    probe_->script = answers({said({hello}, {}, 0.6f)});
    // The needed context is 0 s, so the confidence of 0.6 against 0.85 is the one thing that holds
    // the window back. finish still includes the volatile text without promoting it.
    auto manager = started(secondWindows(0.85, 0.0));
    push(*manager, 16000);
    EXPECT_EQ(finished(*manager), "hello");
    EXPECT_EQ(manager->volatileTranscript(), "hello");
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_TRUE(logged("VOLATILE (0.6): low confidence - updated volatile 'hello'"));
}

// droppedPreviousTokens says how many earlier tokens the new window has decoded again; their text
// has to go before the new text is added, or the words would appear twice.
TEST_F(SlidingWindowAsrManagerTest, TokensDecodedAgainAreTakenBackFromTheTextTheyEnded) {
    struct Case {
        std::string name;
        std::vector<Transcription> windows;
        std::string confirmed, volatileText, finalText;
    };
    // Every window confirms; the last one gives back "world" (or more) and adds "again".
    const std::vector<Case> cases{
        {"from the end of the volatile text",
         {said({hello, world}), said({again}, {}, 0.9f, 1)}, "hello", "again", "hello again"},
        {"the whole volatile text",
         {said({hello}), said({world}), said({again}, {}, 0.9f, 1)}, "hello", "again", "hello again"},
        {"from the confirmed text when the volatile text does not end in it",
         {said({hello}), said({world}), said({}), said({again}, {}, 0.9f, 1)}, "hello", "again", "hello again"},
        {"nothing when every token would go",
         {said({hello, world}), said({again}, {}, 0.9f, 2)}, "hello world", "again", "hello world again"},
    };
    // First case: the volatile "hello world" loses "world", the confirming window promotes
    // "hello", and "again" becomes volatile. In the third, the empty window has already promoted
    // "world", so it is taken from the confirmed text. In the last, the count of 2 equals all
    // tokens held, and nothing is removed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe_ = std::make_shared<ChunkProbe>();
        probe_->script = answers(c.windows);
        pushed_ = 0;
        auto manager = started(secondWindows());
        push(*manager, 16000 * static_cast<int64_t>(c.windows.size()));
        EXPECT_EQ(finished(*manager), c.finalText);
        EXPECT_EQ(manager->confirmedTranscript(), c.confirmed);
        EXPECT_EQ(manager->volatileTranscript(), c.volatileText);
    }
}

TEST_F(SlidingWindowAsrManagerTest, TokenAndFrameListsStayTheSameLength) {
    struct Case {
        Transcription window;
        Tokens expectedFrames;
    };
    // Missing frames are filled with -1 and surplus ones are cut from the end, so an index into
    // one list stays valid in the other.
    const std::vector<Case> cases{
        {said({hello, world, again}, {3, 4}), {3, 4, -1}},
        {said({hello, world}, {3, 4, 5}), {3, 4}},
        {said({hello}, {7}), {7}},
    };
    for (const auto& c : cases) {
        probe_ = std::make_shared<ChunkProbe>();
        probe_->script = answers({c.window, Transcription{}});
        pushed_ = 0;
        auto manager = started(secondWindows());
        push(*manager, 32000);
        finished(*manager);
        const auto calls = probe_->calls();
        ASSERT_EQ(calls.size(), 2u);
        // The lists kept by the manager become visible as the previous tokens of the second call,
        // which is why two seconds are pushed.
        EXPECT_EQ(calls[1].previousTimestamps, c.expectedFrames);
        EXPECT_EQ(calls[1].previousTokens.size(), c.expectedFrames.size());
    }
}

// ---- Failures --------------------------------------------------------------------

TEST_F(SlidingWindowAsrManagerTest, WhenEveryWindowFailsFinishThrowsTheLastError) {
    // The return type has to be written out: a lambda that only throws would deduce void and could
    // not be stored as a Script.
    probe_->script = [](const ChunkCall&, size_t index) -> Transcription {
        throw std::runtime_error("decoder broke " + std::to_string(index));
    };
    auto manager = started();
    // 200000 samples make two windows, the chunk and the flush, so the last failure has index 1.
    push(*manager, 200000);
    try {
        finished(*manager);
        FAIL() << "finish returned";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
        EXPECT_EQ(std::string(error.what()), "Model processing failed: decoder broke 1");
    }
    EXPECT_TRUE(logged("All 2 window(s) failed to process; throwing last error instead of returning an empty "
                       "transcript"));
    EXPECT_TRUE(logged("Model processing error (window failure #2): Model processing failed: decoder broke 1"));
    EXPECT_TRUE(logged("Attempting error recovery for: modelProcessingFailed(decoder broke 0)"));
    EXPECT_TRUE(logged("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(logged("Successfully reset decoder state during error recovery"));
}

TEST_F(SlidingWindowAsrManagerTest, AFailedWindowIsCountedAndTheNextStartsFromAFreshDecoderState) {
    // One success among the windows is enough for finish to return the text; the failure then
    // shows only as a logged count.
    probe_->script = [](const ChunkCall&, size_t index) -> Transcription {
        if (index == 0) throw std::runtime_error("decoder broke");
        return said({world});
    };
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    push(*manager, 200000);
    EXPECT_EQ(finished(*manager), "world");
    EXPECT_TRUE(logged("1 window(s) failed during streaming; transcript may be missing segments"));
    const auto calls = probe_->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Recovery replaces the decoder state, so the window after the failure sees another
    // hidden-state array.
    EXPECT_NE(calls[0].decoderArrays, calls[1].decoderArrays);
    // Only the decoded window is published.
    const auto update = updates.next();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->text, "world");
    EXPECT_EQ(updates.bufferedCount(), 0u);
}

TEST_F(SlidingWindowAsrManagerTest, CancellingDropsTheWindowInFlightEndsUpdatesAndDecodesNothingMore) {
    probe_->holdAt = 0;
    probe_->script = [](const ChunkCall&, size_t) -> Transcription {
        // Runs on the decoding thread after the hold, where the current token reports the
        // cancellation as an exception, in place of an answer.
        platform::dispatch::CancellationToken::current().throwIfCancelled();
        return said({hello});
    };
    auto manager = started();
    auto updates = manager->transcriptionUpdates();
    push(*manager, 400000);
    // The order matters: the window must be in flight before cancel, and cancel must come before
    // release, or the script would still answer "hello".
    probe_->waitUntilHeld();
    manager->cancel();
    probe_->release();

    // An ended stream gives nullopt, so this also shows that no text was published first.
    EXPECT_EQ(updates.next(), std::nullopt);
    EXPECT_EQ(finished(*manager), "");
    EXPECT_EQ(probe_->calls().size(), 1u);
    // A cancelled window is not a failed one: it is not logged or counted as such, and so finish
    // returns the empty text and does not throw.
    for (const auto& line : lines()) EXPECT_EQ(line.find("window failure"), std::string::npos) << line;
    EXPECT_TRUE(logged("SlidingWindowAsrManager cancelled"));
    // The task still ends through its flush, which decodes nothing once cancelled.
    EXPECT_TRUE(logged("Recognition task completed"));
}

// ---- Concurrency -----------------------------------------------------------------

TEST_F(SlidingWindowAsrManagerTest, OtherOperationsRunWhileAWindowIsBeingDecoded) {
    probe_->holdAt = 0;
    probe_->script = answers({said({hello}), said({world})});
    auto manager = started(secondWindows());
    push(*manager, 16000);
    probe_->waitUntilHeld();

    // Neither waits for the window.
    EXPECT_EQ(manager->volatileTranscript(), "");
    // If either operation waited for the window, the test would hang here, because release comes
    // later on this same thread.
    manager->reset();
    EXPECT_TRUE(logged("SlidingWindowAsrManager reset for source: microphone"));

    // finish blocks until the held window is done, so it needs its own thread; called here
    // directly, it would keep release from being reached.
    auto finishing = std::async(std::launch::async, [&] { return manager->finish(); });
    // finish() waits for the window without the lock, so the window can complete.
    while (!sink_->contains("Finishing sliding-window ASR...")) std::this_thread::yield();
    probe_->release();
    // The window that was in flight during the reset still delivers its text afterwards.
    EXPECT_EQ(finishing.get(), "hello");
}

// ---- Lifecycle -------------------------------------------------------------------

TEST_F(SlidingWindowAsrManagerTest, StartingIsRefusedWithoutModelsForAnInvalidWindowAndWhileAStreamRuns) {
    auto unloaded = makeManager();
    try {
        unloaded->startStreaming();
        FAIL() << "started";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()), "AsrManager not initialized. Call initialize() first.");
    }

    // 2.0 + 11.0 + 2.5 = 15.5 s is over the limit. Creating the manager and loading models accept
    // it; the check comes with startStreaming.
    auto tooLong = makeManager(SlidingWindowAsrConfig(11.0, 2.0, 2.0, 2.5, 10.0, 0.85));
    tooLong->loadModels(models_.modelSet());
    EXPECT_THROW(tooLong->startStreaming(), SlidingWindowAsrError);

    probe_->script = answers({said({hello})});
    auto manager = makeManager(secondWindows());
    manager->loadModels(models_.modelSet());
    manager->startStreaming(AudioSource::system);
    try {
        manager->startStreaming(AudioSource::microphone);
        FAIL() << "a second reader started";
    } catch (const SlidingWindowAsrError& error) {
        // The error names the source that was asked for, not the one that is running, and the
        // refused start leaves the running source as it was.
        EXPECT_EQ(std::string(error.what()), "A stream already exists for source: microphone");
    }
    EXPECT_EQ(manager->source(), AudioSource::system);
    push(*manager, 16000);
    EXPECT_EQ(finished(*manager), "hello");
    EXPECT_TRUE(logged("Starting sliding-window ASR engine for source: system..."));

    // Once the reader has ended, a new start is allowed; the closed input gives nothing more.
    manager->startStreaming(AudioSource::microphone);
    push(*manager, 16000);
    EXPECT_EQ(finished(*manager), "hello");
    EXPECT_EQ(probe_->calls().size(), 1u);
}

TEST_F(SlidingWindowAsrManagerTest, OnlyTheLatestUpdateStreamReceivesUpdates) {
    probe_->script = answers({said({hello}), said({world})});
    auto manager = started(secondWindows());
    auto first = manager->transcriptionUpdates();
    auto second = manager->transcriptionUpdates();
    // Asking for a new stream ends the one before it, so a reader waiting on the old one gets
    // nullopt and is not left blocked.
    EXPECT_EQ(first.next(), std::nullopt);

    push(*manager, 16000);
    ASSERT_EQ(second.next().value().text, "hello");
    // An earlier stream going away leaves the latest one installed.
    { auto dropped = std::move(first); }
    push(*manager, 16000);
    ASSERT_EQ(second.next().value().text, "world");
    EXPECT_EQ(finished(*manager), "hello world");
}

TEST_F(SlidingWindowAsrManagerTest, FinishWithoutAudioGivesTheEmptyTextAndCleanupUnloads) {
    auto manager = started();
    // No window was decoded and none failed, so this is an ordinary empty result, unlike the case
    // where all windows fail.
    EXPECT_EQ(finished(*manager), "");
    EXPECT_TRUE(logged("Final transcription: 0 characters"));
    manager->cleanup();
    EXPECT_TRUE(logged("SlidingWindowAsrManager resources cleaned up"));
    // After cleanup the manager is back in the state before loading and refuses to start with the
    // same error type.
    EXPECT_THROW(manager->startStreaming(), ASRError);
}

// The CTC fixture: its tokenizer in the model cache of a temporary data folder.
class BoostedSlidingWindowTest : public SlidingWindowAsrManagerTest {
protected:
    BoostedSlidingWindowTest() {
        // Must come before defaultCacheDirectory is called, so that the cache folder lies in the
        // temporary one and not in the user's data folder.
        environment_.set("XDG_DATA_HOME", data_.path().string());
        // Removes a value that may be set outside the test, so the run does not depend on the
        // caller's environment.
        environment_.unset("TDT_EMISSION_DELAY_FRAMES");
        const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        fs::create_directories(folder);
        fs::copy_file(testing::ctcFixtureFolder() / "tokenizer.json", folder / "tokenizer.json");
    }

    static CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
        return CustomVocabularyContext(std::move(terms), 0.7f, -11.0f, 0.52f, 0.6f, 3);
    }

    // Declared before environment_. Members are destroyed in reverse order, so the environment
    // object goes first and the folder it points to after it.
    coreml::testing::TemporaryFolder data_;
    testing::ScopedEnvironment environment_;
    const CtcModels ctcModels_ = testing::scriptedCtcModels({}, std::make_shared<testing::ScriptedCtcCalls>());
};

TEST_F(BoostedSlidingWindowTest, WindowsAreRescoredOnTheirOwnAudioAndTimeLine) {
    // 300000 samples: Kubernetes said in the last 3.1 s, which the final window
    // [92000, 300000) holds from 9.9 s of its own time (15.6 s of the stream's).
    const std::vector<int> saidKubernetes{8, 8, 9, 9, 11, 5, 5, 12, 12, 5, 13, 13};
    const int blank = testing::fixtureBlankId;
    // 10 blanks, 12 ids and 9 blanks are 31 steps for 3.1 s, so a step is 0.1 s or 1600 samples.
    // The word itself starts ten steps in, at 10.9 s of the final window.
    auto audio = testing::audioSaying(
        testing::joined({testing::repeated(blank, 10), saidKubernetes, testing::repeated(blank, 9)}));
    // Silence goes in front: 300000 - 49600 = 250400 samples, so the speech ends with the stream.
    audio.insert(audio.begin(), static_cast<size_t>(300000 - static_cast<int64_t>(audio.size())), 0.0f);
    // Frame 137 is 137 * 0.08 = 10.96 s, inside the spoken word on the window's own time line.
    // With the stream offset of 71 frames it would be 16.64 s, past the end of this 13 s window,
    // so rescoring has to use the local frames.
    probe_->script = answers({said({}), said({we, deploy, cu, ber, net, is, today}, {125, 130, 137, 141, 145, 149, 155})});

    auto manager = makeManager();
    // Boosting is configured before the stream starts, so the first window is covered by it as
    // well.
    manager->configureVocabularyBoosting(vocabularyOf({CustomVocabularyTerm("Kubernetes"),
                                                      CustomVocabularyTerm("Postgres")}),
                                         ctcModels_);
    manager->loadModels(models_.modelSet());
    manager->startStreaming();
    auto updates = manager->transcriptionUpdates();
    const auto format = platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false);
    auto buffer = PCMBuffer::make(*format, static_cast<std::uint32_t>(audio.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(audio.size()));
    std::copy(audio.begin(), audio.end(), buffer->floatChannelData(0));
    manager->streamAudio(*buffer);

    // With boosting the final text is the rendered transcript, not the raw tokens.
    EXPECT_EQ(manager->finish(), "we deploy Kubernetes today");
    const auto silent = updates.next();
    ASSERT_TRUE(silent.has_value());
    // A window without text reports an empty list of detected terms but no list of applied ones at
    // all.
    EXPECT_EQ(silent->ctcDetectedTerms, std::vector<std::string>{});
    EXPECT_EQ(silent->ctcAppliedTerms, std::nullopt);
    const auto update = updates.next();
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->text, "we deploy Kubernetes today");
    EXPECT_EQ(update->ctcAppliedTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_EQ(update->ctcDetectedTerms, std::vector<std::string>{"Kubernetes"});
    // The replacement changes the text alone; the token ids stay those that were decoded,
    // including the four behind "cuber netis".
    EXPECT_EQ(update->tokenIds, (Tokens{we, deploy, cu, ber, net, is, today}));
    // Published timings stay on the stream's time line (71 frames later).
    ASSERT_EQ(update->tokenTimings.size(), 7u);
    EXPECT_NEAR(update->tokenTimings[0].startTime, (125 + 71 - 1) * 0.08, 1e-9);
    const auto calls = probe_->calls();
    ASSERT_EQ(calls.size(), 2u);
    // 92000 / 1280 = 71.875, of which whole frames count.
    EXPECT_EQ(calls[1].frameOffset, 71);
    EXPECT_TRUE(calls[1].last);
}

TEST_F(BoostedSlidingWindowTest, ConfiguringBoostingLogsWhetherTheVocabularyIsLarge) {
    for (const auto& [count, line] : std::vector<std::pair<int, std::string>>{
             {11, "Vocabulary boosting configured with 11 terms (isLargeVocab: true)"},
             {10, "Vocabulary boosting configured with 10 terms (isLargeVocab: false)"}}) {
        std::vector<CustomVocabularyTerm> terms;
        // Only two different terms alternate here, so the logged number counts entries, repeats
        // included. More than 10 entries make the vocabulary large.
        for (int i = 0; i < count; ++i) terms.emplace_back(i % 2 ? "Kubernetes" : "Postgres");
        auto manager = makeManager();
        manager->configureVocabularyBoosting(vocabularyOf(terms), ctcModels_);
        EXPECT_TRUE(logged(line)) << line;
    }
}

// ---- Loading from the model hub ----------------------------------------------------

class SlidingWindowHubTest : public testing::ParakeetHubTest {};

TEST_F(SlidingWindowHubTest, LoadingFetchesTheVersionThreeSetAndEnablesStreaming) {
    testing::publishModelSet(hub_, AsrModelVersion::v3);
    // Made without a factory, so the manager uses its own recogniser and the probe sees none of
    // this.
    auto manager = SlidingWindowAsrManager::create();
    int progressReports = 0;
    // With no folder given, the models come from the hub and progress is reported along the way.
    manager->loadModels(std::nullopt, [&](const DownloadProgress&) { ++progressReports; });
    EXPECT_GT(progressReports, 0);
    EXPECT_TRUE(fs::exists(versionFolder(AsrModelVersion::v3)));
    manager->startStreaming();
    EXPECT_EQ(manager->finish(), "");
    const auto lines = sink_->messages("SlidingWindowASR");
    // Gives the index of the first such line, or the number of lines when it is missing. A missing
    // line therefore sorts after all present ones.
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("Loading ASR models..."), at("Loading SlidingWindowAsrManager with provided models"));
    EXPECT_LT(at("Loading SlidingWindowAsrManager with provided models"), at("SlidingWindowAsrManager loaded successfully"));
    // Together with the two checks above, this proves that all three lines exist: an index below
    // the size is a real one, and the earlier two are smaller still.
    EXPECT_LT(at("SlidingWindowAsrManager loaded successfully"), static_cast<long>(lines.size()));
}

// ---- Pure helpers ----------------------------------------------------------------

TEST(SlidingWindowAsrManagerHelpers, GlobalFramesCountWholeEncoderFramesFromTheStreamStart) {
    using M = SlidingWindowAsrManager;
    // 144000 / 1280 = 112.5 is cut to 112 before it is added, giving 122 and 123. At 1279 samples
    // the offset is still 0, and 1280 is the first to give 1.
    EXPECT_EQ(M::applyGlobalFrameOffset({10, 11}, 144000), (Tokens{122, 123}));
    EXPECT_EQ(M::applyGlobalFrameOffset({10, 11}, 1279), (Tokens{10, 11}));
    EXPECT_EQ(M::applyGlobalFrameOffset({10}, 1280), (Tokens{11}));
    EXPECT_EQ(M::applyGlobalFrameOffset({}, 144000), Tokens{});
}

TEST(SlidingWindowAsrManagerHelpers, VolatileTextJoinsLeavingOutEmptyParts) {
    using M = SlidingWindowAsrManager;
    EXPECT_EQ(M::appendingVolatile("", "b"), "b");
    EXPECT_EQ(M::appendingVolatile("a", ""), "a");
    // A space is put in only between two parts that both have text, so empty windows leave no
    // double or trailing spaces.
    EXPECT_EQ(M::appendingVolatile("a", "b"), "a b");
    EXPECT_EQ(M::appendingVolatile("", ""), "");
}

TEST(SlidingWindowAsrManagerHelpers, TheRenderedLastWordFollowsAnAppliedReplacement) {
    using Result = VocabularyRescorer::RescoringResult;
    // The original is written "Smyth," while the raw text ends in "smyth", so a match has to look
    // past case and punctuation.
    const Result smyth{"Smyth,", 0.2f, "Smith", 0.9f, true, "boosted"};
    const Result notApplied{"smyth", 0.2f, "Smithers", 0.3f, false, "too weak"};
    // Applied, but with nothing to put in place; the result then comes from the rendered text, "X"
    // in the table.
    const Result emptyReplacement{"smyth", 0.2f, "", 0.9f, true, "boosted"};
    struct Case {
        std::string raw, rendered;
        std::vector<Result> replacements;
        std::optional<std::string> expected;
    };
    // In the fifth row the replacement is applied but not to the last word, so "hello" stands.
    // Blank text on both sides, or an empty rendering, has no last word and gives nullopt.
    const std::vector<Case> cases{
        {"we met mr smyth", "we met mr Smith", {smyth}, "Smith"},
        {"we met mr smyth", "we met mr smyth", {}, "smyth"},
        {"we met mr smyth", "we met mr smyth", {notApplied}, "smyth"},
        {"we met mr smyth", "we met Mr X", {emptyReplacement}, "X"},
        {"smyth said hello", "Smith said hello", {smyth}, "hello"},
        {"   ", "   ", {smyth}, std::nullopt},
        {"word", "", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw + " / " + c.rendered);
        EXPECT_EQ(SlidingWindowAsrManager::renderedLastWord(c.raw, c.rendered, c.replacements), c.expected);
    }
}

}  // namespace
}  // namespace velora
