// An in-process client that records from a source while claiming to be some
// other program: its binary name, application name and process id are the
// test's to choose, and the stream can start corked.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tamo::testing {

class FakeRecorder {
public:
    struct Options {
        std::string binary;
        std::string applicationName;
        std::optional<int> pid;  // none: this process's own id, as libpulse fills in
        std::string device = "mic";
        bool corked = false;
        // Ask for fragments this long (and so wake the source that often); none: the server's choice.
        std::optional<int> fragmentMilliseconds;
    };

    // A low-latency reader of `device` (a null sink's monitor, a remapped
    // source): it makes the sink render promptly, as a sound card does.
    static Options keeperOf(const std::string& device) {
        Options keeper;
        keeper.binary = "tamo-test-keeper";
        keeper.applicationName = "keeper";
        keeper.device = device;
        keeper.fragmentMilliseconds = 20;
        return keeper;
    }

    // Connects and waits until the stream records (or sits corked). Throws
    // std::runtime_error when the server refuses.
    explicit FakeRecorder(const Options& options);
    ~FakeRecorder();

    // Bytes the server has delivered so far.
    std::size_t received() const;
    // Waits until the server has delivered something; false when `timeout`
    // (a bound on a hang) passes first.
    bool waitForData(std::chrono::milliseconds timeout) const;
    FakeRecorder(const FakeRecorder&) = delete;
    FakeRecorder& operator=(const FakeRecorder&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tamo::testing
