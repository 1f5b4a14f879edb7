/*
 * Drives a small fake engine through a shared pointer to the streaming contract, as a caller would
 * that does not know the concrete type. Audio is counted by appendAudio, turned into words by
 * processBufferedAudio or finish, and reported both to the callback and by getPartialTranscript.
 * One mutex guards the engine's state, so methods that call one another take it in turn, not
 * nested. Models must be loaded before any word is decoded.
 */
#include "velora/asr/parakeet/Streaming/StreamingAsrManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <type_traits>

namespace {

using velora::StreamingAsrEouProvider;
using velora::StreamingAsrManager;
using velora::StreamingAsrRawTokenProvider;
using velora::StreamingAsrTokenTimestampProvider;

static_assert(std::is_abstract_v<StreamingAsrManager> && std::has_virtual_destructor_v<StreamingAsrManager>);
static_assert(std::is_abstract_v<StreamingAsrTokenTimestampProvider> && std::is_abstract_v<StreamingAsrRawTokenProvider> &&
              std::is_abstract_v<StreamingAsrEouProvider>);

// An engine the way the contract asks for one: one mutex around its state, the
// callback called after the mutex is released. Every appended buffer counts as
// one decoded word.
class CountingEngine final : public StreamingAsrManager, public StreamingAsrTokenTimestampProvider {
public:
    std::string displayName() const override { return "Counting (1ms)"; }
    void loadModels() override {
        std::lock_guard lock(mutex_);
        loaded_ = true;
    }
    void appendAudio(const platform::audio::PCMBuffer& buffer) override {
        std::lock_guard lock(mutex_);
        // A buffer with no frames adds no word, so the caller has to set the frame length before
        // appending.
        pending_ += buffer.frameLength() > 0 ? 1 : 0;
    }
    void processBufferedAudio() override {
        PartialTranscriptCallback callback;
        std::string text;
        {
            std::lock_guard lock(mutex_);
            // Without models the pending count is kept, not cleared, and the callback stays
            // silent. The same holds when nothing new has arrived.
            if (!loaded_ || pending_ == 0) return;
            for (; pending_ > 0; --pending_) {
                // The time is taken from the transcript's length in characters before the word is
                // added. Three words see lengths 0, 1 ("w") and 3 ("w w"), which gives 0, 80 and
                // 240, not even steps of 80.
                timestamps_.push_back(static_cast<std::int64_t>(transcript_.size()) * 80);
                transcript_ += transcript_.empty() ? "w" : " w";
            }
            // Callback and text are copied under the lock, so the call below works on a consistent
            // pair even if another thread replaces the callback or resets the engine meanwhile.
            callback = callback_;
            text = transcript_;
        }
        if (callback) callback(text);
    }
    std::string finish() override {
        // No lock is held here: both calls take the mutex themselves, and a std::mutex must not be
        // locked twice by one thread.
        processBufferedAudio();
        return getPartialTranscript();
    }
    void reset() override {
        std::lock_guard lock(mutex_);
        transcript_.clear();
        timestamps_.clear();
        pending_ = 0;
    }
    void cleanup() noexcept override {
        // reset() has to come before the lock for the same reason. The callback survives both
        // reset and cleanup.
        reset();
        std::lock_guard lock(mutex_);
        loaded_ = false;
    }
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    std::string getPartialTranscript() const override {
        std::lock_guard lock(mutex_);
        return transcript_;
    }
    std::vector<std::int64_t> getTokenTimestampsMs() const override {
        std::lock_guard lock(mutex_);
        return timestamps_;
    }

private:
    mutable std::mutex mutex_;
    bool loaded_ = false;
    int pending_ = 0;
    std::string transcript_;
    std::vector<std::int64_t> timestamps_;
    PartialTranscriptCallback callback_;
};

TEST(StreamingAsrManager, ACallerDrivesAnyEngineThroughTheContract) {
    std::shared_ptr<StreamingAsrManager> engine = std::make_shared<CountingEngine>();
    engine->loadModels();
    std::vector<std::string> partials;
    // The callback calls back into the engine: it must not be called with the engine's mutex held.
    engine->setPartialTranscriptCallback([&](const std::string& text) {
        partials.push_back(text + "|" + engine->getPartialTranscript());
    });

    auto buffer = platform::audio::PCMBuffer::make(
        *platform::audio::AudioFormat::make(platform::audio::CommonFormat::float32, 16000, 1, false), 160);
    buffer->setFrameLength(160);
    for (int i = 0; i < 2; ++i) {
        engine->appendAudio(*buffer);
        engine->processBufferedAudio();
    }
    // This third buffer is left unprocessed on purpose, so finish() has to decode it and cause the
    // third callback.
    engine->appendAudio(*buffer);
    EXPECT_EQ(engine->finish(), "w w w");
    EXPECT_EQ(partials, (std::vector<std::string>{"w|w", "w w|w w", "w w w|w w w"}));

    // Extra information is found by asking the engine which providers it offers.
    auto* timestamps = dynamic_cast<StreamingAsrTokenTimestampProvider*>(engine.get());
    ASSERT_NE(timestamps, nullptr);
    EXPECT_EQ(timestamps->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 80, 240}));
    EXPECT_EQ(dynamic_cast<StreamingAsrEouProvider*>(engine.get()), nullptr);

    engine->reset();
    EXPECT_EQ(engine->getPartialTranscript(), "");
    engine->cleanup();
    engine->appendAudio(*buffer);
    EXPECT_EQ(engine->finish(), "");  // no models: nothing decoded
}

}  // namespace
