// The monitor recordings of PulseClient::recordEachOutput(): one of each
// output device, following the outputs that appear and go away.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::capture {

class PulseClient;

// stop() (or destruction) ends every one of them; after it returns no
// callback runs. Must not be called from a callback.
class OutputMonitors {
public:
    ~OutputMonitors();
    OutputMonitors(const OutputMonitors&) = delete;
    OutputMonitors& operator=(const OutputMonitors&) = delete;

    // The outputs whose monitor records now.
    std::vector<std::uint32_t> outputs() const;
    void stop();

private:
    friend class PulseClient;
    struct State;
    OutputMonitors(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state);

    std::shared_ptr<PulseClient> client_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::capture
