// One connection to the sound server (PulseAudio, or PipeWire's pulse
// server) on its own threaded main loop: what the server's defaults are,
// which streams record from which sources, record streams and a single
// playback slot.
//
//   auto client = platform::capture::PulseClient::shared();
//   auto info = client->serverInfo();
//   auto stream = client->record(info.defaultSinkName + ".monitor",
//                                {.onSamples = [&](std::vector<float> s) { ... }});
//   ...
//   stream->stop();
#pragma once

#include "platform/error/DomainError.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

inline constexpr std::string_view pulseErrorDomain = "PulseAudio";

// A failure of the sound server or of the connection to it. The code is the
// server's error number (PA_ERR_*); `step` names what was being done, so a
// caller can map it to its own wording.
class PulseError : public DomainError {
public:
    PulseError(std::string step, int code);
    const std::string& step() const noexcept { return step_; }

private:
    std::string step_;
};

struct ServerInfo {
    std::string defaultSinkName;    // empty: no output device
    std::string defaultSourceName;  // empty: no input device
};

struct SourceInfo {
    std::uint32_t index = 0;
    std::string name;
    bool isMonitor = false;  // the monitor of a sink, not a microphone
};

// One stream that records from a source, as the server lists it.
struct SourceOutputRecord {
    std::uint32_t index = 0;
    std::uint32_t sourceIndex = 0;
    bool sourceIsMonitor = false;
    bool corked = false;
    bool hasClient = false;  // module-internal streams (remap, loopback) have none
    int pid = -1;            // "application.process.id"; -1 when absent or unreadable
    std::string binary;      // "application.process.binary"
    std::string applicationName;  // "application.name"
};

class RecordStream;

class PulseClient : public std::enable_shared_from_this<PulseClient> {
public:
    // Connects to the server named by PULSE_SERVER (or the default one) and
    // waits at most `timeout`. Throws PulseError("connect", code).
    static std::shared_ptr<PulseClient> connect(const std::string& applicationName,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The process's client: the last one made, while it is still connected
    // and PULSE_SERVER has not changed; otherwise a new one. Throws as connect().
    static std::shared_ptr<PulseClient> shared();

    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    bool isConnected() const;

    // Each query waits at most `timeout` for the server's answer and throws
    // PulseError when the answer does not come.
    ServerInfo serverInfo(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::optional<SourceInfo> source(const std::string& name,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::vector<SourceOutputRecord> recordingClients(std::chrono::milliseconds timeout = std::chrono::seconds(1));

    struct RecordCallbacks {
        // 16 kHz mono float samples, on the client's loop thread. A hole in
        // the stream arrives as zeros of its length, so the time base holds.
        std::function<void(std::vector<float>)> onSamples;
        // The moment the stream's first sample was taken, by the server's
        // own timing of the stream (not by when samples reach this
        // process), so that streams of one server line up. Told again
        // whenever later reports move it (see FirstSampleMoments).
        std::function<void(std::chrono::system_clock::time_point)> onFirstSampleAt;
        // The stream ended on its own (server gone, device removed), once.
        std::function<void(const std::string& reason)> onEnded;
    };
    // Records `device` as 32-bit float, 16000 Hz, mono, in fragments of about
    // 85 ms. Throws PulseError with the step "create", "format", "connect
    // stream" or "start" (the stream failed instead of starting).
    std::unique_ptr<RecordStream> record(const std::string& device, RecordCallbacks callbacks,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Plays 32-bit float mono samples at `rate` on the default sink, after
    // stopping whatever this client played before. False when there is no
    // output device or the stream cannot start; nothing is thrown.
    bool play(const std::vector<float>& samples, std::uint32_t rate);
    void stopPlaying();

private:
    struct Loop;
    friend class RecordStream;
    explicit PulseClient(std::unique_ptr<Loop> loop);

    std::unique_ptr<Loop> loop_;
};

// A running record stream. stop() (or destruction) disconnects it; after it
// returns no callback runs. Must not be called from a callback.
class RecordStream {
public:
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    void stop();

private:
    friend class PulseClient;
    struct State;
    RecordStream(std::shared_ptr<PulseClient> client, std::unique_ptr<State> state);

    std::shared_ptr<PulseClient> client_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::capture
