// Whether long work handed to a scheduler leaves Qt's global pool free:
// painting waits on that pool, so work held there freezes the windows. The
// pool is cut to one thread, as on a one-core machine, while the check runs.
//
//   tamo::QtScheduler scheduler(&main);
//   testsupport::expectQtPoolStaysFree([&](auto job) { scheduler.background(std::move(job)); });
#pragma once

#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace testsupport {

// Hands `background` a job that holds its thread until a job started on Qt's
// pool meanwhile has run. `background`'s owner must outlive the call.
inline void expectQtPoolStaysFree(const std::function<void(std::function<void()>)>& background) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    std::promise<void> release;
    std::promise<void> started;
    background([&, held = release.get_future().share()] {
        started.set_value();
        held.wait();
    });
    started.get_future().wait();
    std::promise<void> painted;
    const bool free = pool.tryStart([&] { painted.set_value(); });
    EXPECT_TRUE(free);
    if (free) painted.get_future().wait();
    release.set_value();
    pool.waitForDone();
    pool.setMaxThreadCount(threads);
}

}  // namespace testsupport
