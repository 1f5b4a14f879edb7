// Where the sound effects go: the sound server's default output in the
// application, a recorder in tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tamo {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Plays mono float samples at `rate`, stopping whatever played before.
    // Silently does nothing without an output device.
    virtual void play(const std::vector<float>& samples, std::uint32_t rate) = 0;
};

class SoundServerOutput : public SoundOutput {
public:
    void play(const std::vector<float>& samples, std::uint32_t rate) override;
};

}  // namespace tamo
