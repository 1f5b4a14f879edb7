// Records what the other applications play into a sample file: the other
// side of a call. Each stream that plays, on whichever output device, is
// recorded on its own (a monitor stream of that stream alone, followed to
// another device when it moves) and mixed onto one timeline, so that this
// process's own sounds (a chime) stay out; the timeline is the monitor of
// the default output device at the start (or, once that device goes away,
// of the new default one), so the file holds silence where nothing plays
// and is as long as the recording (from the moment the timeline was asked
// for, also when the device hands its monitor the first samples late). The
// other outputs' monitors run alongside, each from when its output appears
// (also a headset plugged in mid-call) until it goes: what a stream plays
// before its own recording begins, and between its recordings on two
// devices when it moves, is taken from them. Each stream's first sample is
// placed by the monitor of the output it plays on (see StreamPlacement). A
// server that does not record single streams gets the whole monitor of that
// device instead, this process's sounds included, with one log line saying
// so.
//
//   tamo::SystemCapture others(log);
//   others.start(file);   // throws CaptureError::systemAudio(step, code)
//   if (others.source() == tamo::SystemCapture::Source::outputMonitor) ...
//   others.stop();
#pragma once

#include "tamo/capture/CaptureLog.h"
#include "tamo/capture/SampleFile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::capture {
class OutputMonitors;
class PlaybackRecording;
class PulseClient;
class RecordStream;
}  // namespace platform::capture

namespace tamo {

class PlaybackMix;
class StreamPlacement;

class SystemCapture {
public:
    enum class Source {
        // Each other application's streams, this process's left out.
        eachApplication,
        // The output device's monitor: everything it plays.
        outputMonitor,
    };
    // How a report names the source: "each application" or "output monitor".
    static std::string_view describe(Source source);

    // `wanted` is what to record when the server allows it; asking for the
    // output's monitor records it from the start.
    explicit SystemCapture(LogSink log = {}, Source wanted = Source::eachApplication);
    ~SystemCapture();
    SystemCapture(const SystemCapture&) = delete;
    SystemCapture& operator=(const SystemCapture&) = delete;

    // Starts recording into `file`. Fails with "System audio: <step> (<code>)":
    // "tap" when the server cannot be reached or a stream not made, "no
    // output device" (0) without a default sink, "format", "io proc" when the
    // stream cannot connect, "start" when it fails instead of starting. A
    // failed start leaves nothing running.
    void start(std::shared_ptr<SampleFile> file);
    // Releases whatever start() made and writes what is still held back;
    // harmless in any state, also twice.
    void stop();

    // What the capture records (or recorded last): none before a start
    // succeeded. Read it from the thread that starts and stops.
    std::optional<Source> source() const;

private:
    void recordEachApplication(const std::shared_ptr<platform::capture::PulseClient>& client, const std::string& sink,
                               const std::shared_ptr<PlaybackMix>& mix);
    void recordOtherOutputs(platform::capture::PulseClient& client, std::uint32_t timelineSink,
                            const std::shared_ptr<PlaybackMix>& mix);
    static void logFallBack(const LogSink& log, int code);

    LogSink log_;
    Source wanted_;
    std::shared_ptr<PlaybackMix> mix_;
    // Where each stream's first sample lies by its output's monitor.
    std::shared_ptr<StreamPlacement> placement_;
    std::unique_ptr<platform::capture::RecordStream> timeline_;
    std::unique_ptr<platform::capture::PlaybackRecording> applications_;
    // The other outputs' monitors, also of those that appear later.
    std::unique_ptr<platform::capture::OutputMonitors> monitors_;
    // Set when the server turned single applications down, from its thread.
    std::shared_ptr<std::atomic<bool>> fellBack_ = std::make_shared<std::atomic<bool>>(false);
    bool started_ = false;
};

}  // namespace tamo
