#include "platform/fs/UniqueFd.h"

#include <unistd.h>

namespace platform::fs {

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int UniqueFd::release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) noexcept {
    // A failed close leaves nothing to retry on Linux; the descriptor is gone.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace platform::fs
