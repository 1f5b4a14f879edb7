// A running record stream, as PulseClient::record() and the recordings of
// several streams make it.
#pragma once

#include <memory>

namespace platform::capture {

class PulseClient;
struct RecordStreamState;

// stop() (or destruction) disconnects it; after it returns no callback runs.
// Must not be called from a callback.
class RecordStream {
public:
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    void stop();

private:
    friend class PulseClient;
    RecordStream(std::shared_ptr<PulseClient> client, std::unique_ptr<RecordStreamState> state);

    std::shared_ptr<PulseClient> client_;
    std::unique_ptr<RecordStreamState> state_;
};

}  // namespace platform::capture
