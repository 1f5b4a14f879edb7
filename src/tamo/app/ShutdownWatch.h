// The system's power-off, as logind announces it on the system bus
// ("PrepareForShutdown"). A delay lock is held meanwhile, so the recording in
// progress can be stopped and its files closed before the machine goes down;
// the lock is released right after the handler ran. Without a system bus or
// logind nothing is watched.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>

namespace tamo {

class ShutdownWatch : public QObject {
    Q_OBJECT

public:
    explicit ShutdownWatch(std::function<void()> onShutdown);
    bool watching() const noexcept { return watching_; }

private slots:
    void prepareForShutdown(bool starting);

private:
    void takeDelayLock();

    std::function<void()> onShutdown_;
    QDBusUnixFileDescriptor lock_;
    bool watching_ = false;
};

}  // namespace tamo
