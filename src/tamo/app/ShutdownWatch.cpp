/*
 * Holds a file descriptor from logind for as long as a power-off should wait. The constructor
 * connects the signal and takes the lock. When the signal says true, the handler runs to its end
 * before the descriptor is dropped, so work it merely starts elsewhere is not waited for.
 */
#include "tamo/app/ShutdownWatch.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace tamo {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* path = "/org/freedesktop/login1";
constexpr const char* manager = "org.freedesktop.login1.Manager";

}  // namespace

ShutdownWatch::ShutdownWatch(std::function<void()> onShutdown) : onShutdown_(std::move(onShutdown)) {
    auto bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    watching_ = bus.connect(service, path, manager, "PrepareForShutdown", this, SLOT(prepareForShutdown(bool)));
    // The lock is taken only once the signal is connected; otherwise nothing here would release it
    // at shutdown.
    if (watching_) takeDelayLock();
}

void ShutdownWatch::takeDelayLock() {
    QDBusInterface login(service, path, manager, QDBusConnection::systemBus());
    QDBusReply<QDBusUnixFileDescriptor> reply =
        login.call("Inhibit", "shutdown", "Tamo", "Closing the recording in progress", "delay");
    if (reply.isValid()) lock_ = reply.value();
}

void ShutdownWatch::prepareForShutdown(bool starting) {
    if (!starting) {
        // A cancelled power-off: hold a lock again for the next one.
        takeDelayLock();
        return;
    }
    if (onShutdown_) onShutdown_();
    lock_ = QDBusUnixFileDescriptor();  // closing it lets the power-off go on
}

}  // namespace tamo
