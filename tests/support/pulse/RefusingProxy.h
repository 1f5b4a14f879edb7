// A sound server that does not record single playback streams: it passes
// each client's connection on to a real daemon, frame by frame, except
// that it answers every request for a monitor stream of one playback
// stream with "Not supported", as servers without that feature do.
// Connections through it carry no credentials, so the daemon sends
// samples inline instead of through shared memory.
//
//   tamo::testing::RefusingProxy proxy(folder / "refusing", daemon->folder() / "native");
//   ::setenv("PULSE_SERVER", proxy.server().c_str(), 1);
//   ...
//   EXPECT_GT(proxy.refusals(), 0);
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamo::testing {

class RefusingProxy {
public:
    // Listens on `socket` and connects each client to `daemonSocket`.
    // Throws std::system_error when the socket cannot be made.
    RefusingProxy(std::filesystem::path socket, std::filesystem::path daemonSocket);
    ~RefusingProxy();
    RefusingProxy(const RefusingProxy&) = delete;
    RefusingProxy& operator=(const RefusingProxy&) = delete;

    std::string server() const { return "unix:" + socket_.string(); }
    // Monitor streams of single playback streams turned down so far.
    int refusals() const noexcept { return refusals_.load(); }

private:
    void accept();
    void relay(int client);

    std::filesystem::path socket_;
    std::filesystem::path daemonSocket_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> refusals_{0};
    std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

}  // namespace tamo::testing
