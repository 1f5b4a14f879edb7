// Why processing a meeting stopped before the pipeline could tell: the
// recording that exists could not be read back, or earlier runs on the same
// meeting were cut off (a crash, a kill) and another would only repeat that.
#pragma once

#include <exception>
#include <string>

namespace tamo {

class ProcessingError : public std::exception {
public:
    enum class Kind { unreadableAudio, stoppedUnexpectedly };

    explicit ProcessingError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

private:
    Kind kind_;
};

}  // namespace tamo
