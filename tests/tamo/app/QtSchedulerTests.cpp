// The scheduler the application's process runs on: work goes to a pool
// thread, and blocks and timers asked for from any thread run on the thread
// of the Qt event loop.
#include "tamo/app/QtScheduler.h"

#include "support/qt/QtPoolCheck.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(QtScheduler, WorkRunsOffTheLoopAndBlocksAndTimersComeBackToIt) {
    int argc = 1;
    char name[] = "scheduler";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject main;
    tamo::QtScheduler scheduler(&main);
    const auto loop = std::this_thread::get_id();

    std::atomic<std::thread::id> worker;
    std::set<std::string> onLoop;  // touched on the loop's thread only
    const auto ran = [&](const std::string& what) {
        onLoop.insert(what + (std::this_thread::get_id() == loop ? " on the loop" : " elsewhere"));
        if (onLoop.size() == 2) application.quit();
    };
    scheduler.background([&] {
        worker = std::this_thread::get_id();
        // Both asked for from the pool thread.
        scheduler.after(0.01, [&] { ran("timer"); });
        scheduler.onMain([&] { ran("block"); });
    });
    QTimer::singleShot(60'000, &application, [&] { application.quit(); });
    application.exec();

    EXPECT_NE(worker.load(), loop);
    EXPECT_EQ(onLoop, (std::set<std::string>{"block on the loop", "timer on the loop"}));
}

// Painting waits on Qt's global pool (QPainter::drawImage): work held in the
// background, as a meeting is while it is processed, must leave that pool
// free, also where it has one thread (one core).
TEST(QtScheduler, WorkHeldInTheBackgroundLeavesQtsPoolFree) {
    int argc = 1;
    char name[] = "scheduler";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject main;
    tamo::QtScheduler scheduler(&main);
    testsupport::expectQtPoolStaysFree([&](std::function<void()> job) { scheduler.background(std::move(job)); });
}

}  // namespace
