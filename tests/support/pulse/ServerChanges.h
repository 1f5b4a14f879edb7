// Wakes a waiting test when the sound server's streams change: a client of
// the server (PULSE_SERVER's) subscribed to its events for playback or
// recording streams made, changed or removed, so a test waits for the
// server's state instead of asking again and again.
//
//   EXPECT_TRUE(eventually(ServerChanges::Streams::recording, [] { return !tamo::microphoneApps().empty(); }));
#pragma once

#include <chrono>
#include <memory>

namespace tamo::testing {

class ServerChanges {
public:
    enum class Streams { playback, recording };

    // Returns once the server has taken the subscription, so no change made
    // afterwards is missed. Throws std::runtime_error when the server refuses.
    explicit ServerChanges(Streams streams);
    ~ServerChanges();
    ServerChanges(const ServerChanges&) = delete;
    ServerChanges& operator=(const ServerChanges&) = delete;

    // Blocks until such a stream changed since the last call; false when
    // `until` came first or the server went away.
    bool wait(std::chrono::steady_clock::time_point until);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Checks `done` now and again after every change of the server's `streams`
// until it holds. The deadline only bounds a hang: it is far above the
// normal time, so two busy cores still pass. `done` must not make or end
// such streams itself, or it wakes itself.
template <class Done>
bool eventually(ServerChanges::Streams streams, Done done, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    ServerChanges changes(streams);
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (!changes.wait(until)) return done();
    }
    return true;
}

}  // namespace tamo::testing
