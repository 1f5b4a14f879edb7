#include "tamo/shell/Termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace tamo::shell {

namespace {

// A closed terminal or an ended session (SIGHUP) quits like SIGTERM, so the
// recording is kept instead of dying with the process.
constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The signal handler only writes a byte into this pipe; the main thread reads it.
int signalPipe[2] = {-1, -1};

void noteSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

struct SignalWatch {
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> quit;
};

SignalWatch& signalWatch() {
    static SignalWatch watch;
    return watch;
}

}  // namespace

bool Termination::waitForUnload(std::function<void()> unload, std::chrono::milliseconds limit) {
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto signal = std::make_shared<Signal>();
    std::thread([signal, unload = std::move(unload)] {
        unload();
        std::lock_guard lock(signal->mutex);
        signal->done = true;
        signal->changed.notify_all();
    }).detach();
    std::unique_lock lock(signal->mutex);
    return signal->changed.wait_for(lock, limit, [&] { return signal->done; });
}

void Termination::onSignal(std::function<void()> quit) {
    SignalWatch& watch = signalWatch();
    watch.quit = std::move(quit);
    if (!watch.notifier) {
        if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        watch.notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(watch.notifier.get(), &QSocketNotifier::activated, watch.notifier.get(), [] {
            char bytes[64];
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            if (signalWatch().quit) signalWatch().quit();
        });
    }
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : quitSignals) ::sigaction(number, &action, nullptr);
}

void Termination::resetSignals() {
    for (const int number : quitSignals) ::signal(number, SIG_DFL);
    signalWatch().quit = nullptr;
}

void Termination::end(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Settings need no flush here: every change is written when it is saved.
    ::_exit(status);
}

}  // namespace tamo::shell
