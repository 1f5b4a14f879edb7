#include "velora/asr/parakeet/PunctuationCommitLayer.h"

#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velora {
namespace {

using namespace std::chrono_literals;

const std::set<std::string> marks{".", "?", "!"};

// Collects every update the layer reports, from whichever thread.
class Updates {
public:
    PunctuationCommitLayer::UpdateCallback callback() {
        return [this](const CommitLayerUpdate& update) {
            {
                std::lock_guard lock(mutex_);
                updates_.push_back({update, std::chrono::steady_clock::now()});
            }
            changed_.notify_all();
        };
    }

    // Waits until an update with `reason` arrives; none after `timeout`.
    std::optional<std::pair<CommitLayerUpdate, std::chrono::steady_clock::time_point>> waitFor(
        CommitReason reason, std::chrono::milliseconds timeout = 60000ms) {
        std::unique_lock lock(mutex_);
        std::optional<std::pair<CommitLayerUpdate, std::chrono::steady_clock::time_point>> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& entry : updates_) {
                if (entry.first.lastCommitReason == reason) found = entry;
            }
            return found.has_value();
        });
        return found;
    }

    // Waits until the layer reports an update with this committed text; false when none came in time.
    bool waitForCommitted(const std::string& committed, std::chrono::milliseconds timeout = 60000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(updates_.begin(), updates_.end(),
                               [&](const auto& entry) { return entry.first.committedText == committed; });
        });
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return updates_.size();
    }

    bool has(CommitReason reason) {
        std::lock_guard lock(mutex_);
        return std::any_of(updates_.begin(), updates_.end(),
                           [&](const auto& entry) { return entry.first.lastCommitReason == reason; });
    }

    CommitLayerUpdate last() {
        std::lock_guard lock(mutex_);
        return updates_.back().first;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<CommitLayerUpdate, std::chrono::steady_clock::time_point>> updates_;
};

// Debounce timers the test fires by hand instead of waiting for the clock.
class PunctuationManualTimers {
public:
    PunctuationCommitLayer::DebounceTimerFactory factory() {
        return [this](platform::dispatch::SerialQueue& queue, std::chrono::nanoseconds delay,
                      std::function<void()> fire) -> std::unique_ptr<PunctuationCommitLayer::DebounceTimer> {
            auto entry = std::make_shared<Entry>(Entry{&queue, delay, std::move(fire), false});
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
            return std::make_unique<Handle>(entry, mutex_);
        };
    }

    size_t count() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    bool cancelled(size_t index) {
        std::lock_guard lock(mutex_);
        return entries_.at(index)->cancelled;
    }
    std::chrono::nanoseconds delay(size_t index) {
        std::lock_guard lock(mutex_);
        return entries_.at(index)->delay;
    }
    // The clock ran out: the handler runs on the layer's queue unless the timer was cancelled.
    void fire(size_t index) {
        if (!cancelled(index)) runHandler(index);
    }
    // A tick already queued when the timer was cancelled still runs its handler.
    void runHandler(size_t index) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex_);
            entry = entries_.at(index);
        }
        entry->queue->sync([&] { entry->fire(); });
    }

private:
    struct Entry {
        platform::dispatch::SerialQueue* queue;
        std::chrono::nanoseconds delay;
        std::function<void()> fire;
        bool cancelled;
    };
    class Handle final : public PunctuationCommitLayer::DebounceTimer {
    public:
        Handle(std::shared_ptr<Entry> entry, std::mutex& mutex) : entry_(std::move(entry)), mutex_(mutex) {}
        ~Handle() override { cancel(); }
        void cancel() override {
            std::lock_guard lock(mutex_);
            entry_->cancelled = true;
        }

    private:
        std::shared_ptr<Entry> entry_;
        std::mutex& mutex_;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

struct PartialCase {
    const char* name;
    std::string text;
    std::string committed;
    std::string ghost;
    std::optional<CommitReason> reason;
};

class PartialText : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialText, CommitsUpToTheLastMark) {
    const PartialCase& c = GetParam();
    PunctuationCommitLayer layer(60.0, marks, true);
    Updates updates;
    layer.setUpdateCallback(updates.callback());
    CommitLayerUpdate update = layer.processPartialText(c.text);
    EXPECT_EQ(update.committedText, c.committed);
    EXPECT_EQ(update.ghostText, c.ghost);
    EXPECT_EQ(update.totalText, c.committed + c.ghost);
    EXPECT_EQ(update.lastCommitReason, c.reason);
    EXPECT_EQ(layer.committedText(), c.committed);
    EXPECT_EQ(layer.ghostText(), c.ghost);
    ASSERT_EQ(updates.count(), 1u);
    EXPECT_EQ(updates.last().totalText, update.totalText);
}

void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialText,
    ::testing::Values(
        PartialCase{"Sentence", "Hello world. How are", "Hello world. ", "How are", CommitReason::punctuation(".")},
        PartialCase{"LastMarkWins", "One. Two. Three", "One. Two. ", "Three", CommitReason::punctuation(".")},
        PartialCase{"MarkAtTheEndAddsASpace", "Done.", "Done. ", "", CommitReason::punctuation(".")},
        PartialCase{"SeparatorIsKept", "Yes.   next", "Yes.   ", "next", CommitReason::punctuation(".")},
        PartialCase{"LineBreaksSeparateToo", "Ready?\n\tgo", "Ready?\n\t", "go", CommitReason::punctuation("?")},
        PartialCase{"OtherMarks", "Stop! wait. really?", "Stop! wait. really? ", "", CommitReason::punctuation("?")},
        PartialCase{"NonAsciiText", "\xC2\xBFQu\xC3\xA9 tal? Bien", "\xC2\xBFQu\xC3\xA9 tal? ", "Bien",
                    CommitReason::punctuation("?")},
        PartialCase{"NoMark", "no marks here", "", "no marks here", std::nullopt},
        PartialCase{"Empty", "", "", "", std::nullopt}),
    [](const ::testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.name); });

TEST(PunctuationCommitLayer, UnchangedTextIsCommittedAfterTheDebounce) {
    PunctuationCommitLayer layer(0.05, marks, true);
    Updates updates;
    layer.setUpdateCallback(updates.callback());
    layer.processPartialText("Hi. no");  // a mark: committed at once, no timer
    layer.processPartialText("no marks");
    auto committed = updates.waitFor(CommitReason::debounceTimeout());
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->first.committedText, "Hi. no marks");
    EXPECT_EQ(committed->first.ghostText, "");
    EXPECT_EQ(committed->first.totalText, "Hi. no marks");
    EXPECT_EQ(layer.ghostText(), "");

    // A committed text ending in a word gets one space before the next commit.
    layer.processPartialText("more");
    EXPECT_TRUE(updates.waitForCommitted("Hi. no marks more"));
    EXPECT_EQ(layer.committedText(), "Hi. no marks more");
}

TEST(PunctuationCommitLayer, NewPartialTextRestartsTheDebounce) {
    PunctuationManualTimers timers;
    PunctuationCommitLayer layer(1.0, marks, true, timers.factory());
    Updates updates;
    layer.setUpdateCallback(updates.callback());
    layer.processPartialText("first");
    layer.processPartialText("second");
    ASSERT_EQ(timers.count(), 2u);
    EXPECT_TRUE(timers.cancelled(0)) << "the first timer was left running";
    EXPECT_EQ(timers.delay(1), std::chrono::seconds(1));

    // A tick of the old timer that was already on its way commits nothing.
    timers.runHandler(0);
    EXPECT_EQ(layer.committedText(), "");
    timers.fire(1);
    EXPECT_EQ(layer.committedText(), "second");
    EXPECT_EQ(updates.last().lastCommitReason, CommitReason::debounceTimeout());
    EXPECT_TRUE(timers.cancelled(1)) << "a debounce timer must fire once";
}

TEST(PunctuationCommitLayer, TimeoutCommitsOnlyWhenEnabledAndStillCurrent) {
    struct Case { const char* name; bool commitOnTimeout; std::function<void(PunctuationCommitLayer&)> after; };
    const Case cases[] = {
        {"Disabled", false, [](PunctuationCommitLayer&) {}},
        {"Reset", true, [](PunctuationCommitLayer& layer) { layer.reset(); }},
        {"PunctuationFollowed", true, [](PunctuationCommitLayer& layer) { layer.processPartialText("now done."); }},
        {"EndOfUtterance", true, [](PunctuationCommitLayer& layer) { layer.processEOU(); }},
        {"ManualCommit", true, [](PunctuationCommitLayer& layer) { layer.manualCommit(); }},
    };
    for (const Case& c : cases) {
        PunctuationManualTimers timers;
        PunctuationCommitLayer layer(0.05, marks, c.commitOnTimeout, timers.factory());
        Updates updates;
        layer.setUpdateCallback(updates.callback());
        layer.processPartialText("waiting");
        c.after(layer);
        // Run every handler, cancelled or not: none may commit.
        for (size_t i = 0; i < timers.count(); ++i) timers.runHandler(i);
        EXPECT_FALSE(updates.has(CommitReason::debounceTimeout())) << c.name;
    }
}

TEST(PunctuationCommitLayer, DestroyedLayerCancelsItsTimer) {
    PunctuationManualTimers timers;
    Updates updates;
    {
        PunctuationCommitLayer layer(0.05, marks, true, timers.factory());
        layer.setUpdateCallback(updates.callback());
        layer.processPartialText("pending");
        ASSERT_EQ(timers.count(), 1u);
        EXPECT_FALSE(timers.cancelled(0));
    }
    EXPECT_TRUE(timers.cancelled(0));
    EXPECT_EQ(updates.count(), 1u);
}

TEST(PunctuationCommitLayer, TextWithAMarkStartsNoDebounce) {
    PunctuationManualTimers timers;
    PunctuationCommitLayer layer(1.0, marks, true, timers.factory());
    layer.processPartialText("Hi. no");
    layer.processPartialText("Done.");
    EXPECT_EQ(timers.count(), 0u);
    layer.processPartialText("no marks");
    EXPECT_EQ(timers.count(), 1u);
}

TEST(PunctuationCommitLayer, EndOfUtteranceAndManualCommitsCommitTheGhost) {
    PunctuationCommitLayer layer(60.0, marks, true);
    Updates updates;
    layer.setUpdateCallback(updates.callback());

    CommitLayerUpdate empty = layer.processEOU();
    EXPECT_EQ(empty.lastCommitReason, CommitReason::endOfUtterance());
    EXPECT_EQ(empty.totalText, "");

    layer.processPartialText("Good. so then");
    CommitLayerUpdate eou = layer.processEOU();
    EXPECT_EQ(eou.committedText, "Good. so then");
    EXPECT_EQ(eou.ghostText, "");
    EXPECT_EQ(eou.totalText, "Good. so then");
    EXPECT_EQ(eou.lastCommitReason, CommitReason::endOfUtterance());

    layer.processPartialText("more");
    CommitLayerUpdate manual = layer.manualCommit();
    EXPECT_EQ(manual.committedText, "Good. so then more");
    EXPECT_EQ(manual.lastCommitReason, CommitReason::manualCommit());
    EXPECT_EQ(layer.manualCommit().totalText, "Good. so then more");
    EXPECT_EQ(updates.count(), 6u);  // one per operation, none twice
}

TEST(PunctuationCommitLayer, CommitsNeverGlueWords) {
    PunctuationCommitLayer layer(60.0, marks, true);
    layer.processPartialText("no marks here");
    layer.processEOU();
    CommitLayerUpdate tentative = layer.processPartialText("next");
    EXPECT_EQ(tentative.totalText, "no marks here next");
    CommitLayerUpdate update = layer.processPartialText("Next one. more");
    EXPECT_EQ(update.committedText, "no marks here Next one. ");
    EXPECT_EQ(update.totalText, "no marks here Next one. more");
}

TEST(PunctuationCommitLayer, ResetClearsAndReportsEmptyTexts) {
    PunctuationCommitLayer layer(60.0, marks, true);
    Updates updates;
    layer.setUpdateCallback(updates.callback());
    layer.processPartialText("Done. and");
    const auto before = layer.lastUpdateTime();
    layer.reset();
    CommitLayerUpdate update = updates.last();
    EXPECT_EQ(update.committedText, "");
    EXPECT_EQ(update.ghostText, "");
    EXPECT_EQ(update.totalText, "");
    EXPECT_EQ(update.lastCommitReason, std::nullopt);
    EXPECT_GE(layer.lastUpdateTime(), before);
    EXPECT_EQ(layer.committedText(), "");
}

TEST(PunctuationCommitLayer, CallbackMayUseTheLayer) {
    PunctuationCommitLayer layer(60.0, marks, true);
    std::string seen;
    layer.setUpdateCallback([&](const CommitLayerUpdate&) { seen = layer.committedText(); });
    layer.processPartialText("Yes. no");
    EXPECT_EQ(seen, "Yes. ");
    layer.setUpdateCallback(nullptr);
    layer.processPartialText("Again. x");
    EXPECT_EQ(seen, "Yes. ");
}

TEST(PunctuationCommitLayer, RejectsTimeoutsThatAreNotADuration) {
    for (double timeout : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(PunctuationCommitLayer(timeout, marks, true), std::invalid_argument) << timeout;
    }
    EXPECT_NO_THROW(PunctuationCommitLayer(0.0, marks, true));
    EXPECT_NO_THROW(PunctuationCommitLayer(1e300, marks, true));
}

}  // namespace
}  // namespace velora
