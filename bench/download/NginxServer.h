// A private nginx serving one folder on 127.0.0.1: its own configuration,
// prefix, pid and log files under a given folder, started in the foreground by
// the constructor and stopped by the destructor. Nothing of the system's own
// nginx setup is read or touched.
//
//   NginxServer nginx(scratch / "nginx", scratch / "www");
//   if (!nginx.running()) ... nginx.failure() says why ...
//   std::string url = nginx.url("model.bin");
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace benchsupport {

class NginxServer {
public:
    NginxServer(const std::filesystem::path& prefix, const std::filesystem::path& root);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool running() const noexcept { return pid_ > 0; }
    // Why the server is not running ("" while it runs).
    const std::string& failure() const noexcept { return failure_; }
    // "http://127.0.0.1:<port>/<path>".
    std::string url(const std::string& path) const;

private:
    void start(const std::filesystem::path& root);
    void stop();
    void writeConfiguration(const std::filesystem::path& root) const;
    bool waitUntilListening();

    std::filesystem::path prefix_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string failure_;
};

}  // namespace benchsupport
