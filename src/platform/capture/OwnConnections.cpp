/*
 * Keeps one mutex-guarded set of server and client index pairs for the process; two servers may
 * give out the same index, so both must match. Adding twice or removing an unknown pair changes
 * nothing.
 */
#include "platform/capture/OwnConnections.h"

namespace platform::capture {

OwnConnections& OwnConnections::instance() {
    static auto* connections = new OwnConnections;
    return *connections;
}

void OwnConnections::add(const std::string& server, std::uint32_t index) {
    std::lock_guard guard(mutex_);
    known_.emplace(server, index);
}

void OwnConnections::remove(const std::string& server, std::uint32_t index) {
    std::lock_guard guard(mutex_);
    known_.erase({server, index});
}

bool OwnConnections::contains(const std::string& server, std::uint32_t index) {
    std::lock_guard guard(mutex_);
    return known_.contains({server, index});
}

}  // namespace platform::capture
