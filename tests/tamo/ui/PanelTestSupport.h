// What the floating-panel tests inject: a scheduler whose clock only moves
// when the test says, and a fixed list of screens.
#pragma once

#include "tamo/ui/Scheduler.h"
#include "tamo/ui/Screens.h"

#include <algorithm>
#include <functional>
#include <vector>

// In a namespace of their own: every test file of this folder is one program.
namespace tamo::testing::panels {

class FakeScheduler : public ui::Scheduler {
public:
    explicit FakeScheduler(double start = 100.0) : now_(start) {}

    double now() const override { return now_; }

    void after(double seconds, std::function<void()> block) override {
        blocks_.push_back({now_ + std::max(seconds, 0.0), next_++, std::move(block)});
    }

    // Moves the clock forward, running every block that falls due on the way
    // at its own time, in the order they were scheduled for the same time.
    void advance(double seconds) { advanceTo(now_ + seconds); }

    void advanceTo(double time) {
        while (true) {
            auto due = std::min_element(blocks_.begin(), blocks_.end(), [](const Entry& a, const Entry& b) {
                return a.at < b.at || (a.at == b.at && a.order < b.order);
            });
            if (due == blocks_.end() || due->at > time) break;
            Entry entry = std::move(*due);
            blocks_.erase(due);
            now_ = std::max(now_, entry.at);
            entry.block();
        }
        now_ = std::max(now_, time);
    }

    std::size_t pending() const { return blocks_.size(); }

private:
    struct Entry {
        double at;
        long order;
        std::function<void()> block;
    };
    double now_;
    long next_ = 0;
    std::vector<Entry> blocks_;
};

class FakeScreens : public ui::Screens {
public:
    explicit FakeScreens(std::vector<ui::ScreenArea> screens) : screens_(std::move(screens)) {}
    std::vector<ui::ScreenArea> list() const override { return screens_; }

private:
    std::vector<ui::ScreenArea> screens_;
};

// One 800 × 600 screen at scale `scale` whose top 24 px are taken by a bar.
inline FakeScreens oneScreen(qreal scale = 1) {
    return FakeScreens({{QRectF(0, 0, 800, 600), QRectF(0, 24, 800, 576), scale}});
}

}  // namespace tamo::testing::panels
