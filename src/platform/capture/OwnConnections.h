// The connections this process holds, by server and client index: a stream
// one of them made is this process's own, whatever its properties say.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace platform::capture {

class OwnConnections {
public:
    // Never destroyed: clients held in statics outlive any static here.
    static OwnConnections& instance();

    void add(const std::string& server, std::uint32_t index);
    void remove(const std::string& server, std::uint32_t index);
    bool contains(const std::string& server, std::uint32_t index);

private:
    std::mutex mutex_;
    std::set<std::pair<std::string, std::uint32_t>> known_;
};

}  // namespace platform::capture
