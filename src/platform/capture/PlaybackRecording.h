// The recordings of PulseClient::recordEachPlayback(): one of each stream
// that plays on any sink, through a monitor stream of that stream alone.
#pragma once

#include <memory>

namespace platform::capture {

class PulseClient;

// stop() (or destruction) ends every one of them; after it returns no
// callback runs. Must not be called from a callback.
class PlaybackRecording {
public:
    ~PlaybackRecording();
    PlaybackRecording(const PlaybackRecording&) = delete;
    PlaybackRecording& operator=(const PlaybackRecording&) = delete;

    void stop();

private:
    friend class PulseClient;
    struct State;
    PlaybackRecording(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state);

    std::shared_ptr<PulseClient> client_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::capture
