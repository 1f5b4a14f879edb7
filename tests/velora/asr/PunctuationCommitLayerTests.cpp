#include "velora/asr/parakeet/PunctuationCommitLayer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

    CommitLayerUpdate last() {
        std::lock_guard lock(mutex_);
        return updates_.back().first;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<CommitLayerUpdate, std::chrono::steady_clock::time_point>> updates_;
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
    EXPECT_FALSE(updates.waitFor(CommitReason::debounceTimeout(), 200ms));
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
    // The second text comes a small part of the debounce after the first
    // (a busy machine may stretch the gap twentyfold before the test breaks),
    // so a commit by the first timer would come clearly too early.
    const auto timeout = 1000ms;
    PunctuationCommitLayer layer(1.0, marks, true);
    Updates updates;
    layer.setUpdateCallback(updates.callback());
    layer.processPartialText("first");
    std::this_thread::sleep_for(50ms);
    const auto secondAt = std::chrono::steady_clock::now();
    layer.processPartialText("second");
    auto committed = updates.waitFor(CommitReason::debounceTimeout(), 60000ms);
    ASSERT_TRUE(committed);
    EXPECT_EQ(committed->first.committedText, "second");
    EXPECT_GE(committed->second - secondAt, timeout - 5ms) << "the first timer committed";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(layer.committedText(), "second");
}

TEST(PunctuationCommitLayer, TimeoutCommitsOnlyWhenEnabledAndStillCurrent) {
    struct Case { const char* name; bool commitOnTimeout; std::function<void(PunctuationCommitLayer&)> after; };
    const Case cases[] = {
        {"Disabled", false, [](PunctuationCommitLayer&) {}},
        {"Reset", true, [](PunctuationCommitLayer& layer) { layer.reset(); }},
        {"PunctuationFollowed", true, [](PunctuationCommitLayer& layer) { layer.processPartialText("now done."); }},
    };
    for (const Case& c : cases) {
        PunctuationCommitLayer layer(0.05, marks, c.commitOnTimeout);
        Updates updates;
        layer.setUpdateCallback(updates.callback());
        layer.processPartialText("waiting");
        c.after(layer);
        EXPECT_FALSE(updates.waitFor(CommitReason::debounceTimeout(), 300ms)) << c.name;
    }
}

TEST(PunctuationCommitLayer, DestroyedLayersTimerDoesNothing) {
    Updates updates;
    {
        PunctuationCommitLayer layer(0.05, marks, true);
        layer.setUpdateCallback(updates.callback());
        layer.processPartialText("pending");
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(updates.count(), 1u);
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
