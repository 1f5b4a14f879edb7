// Records what the default output device plays (its monitor) into a sample
// file: the other side of a call. The monitor holds this process's own
// sounds too, so a chime played while recording lands in the file.
//
//   tamo::SystemCapture others(log);
//   others.start(file);   // throws CaptureError::systemAudio(step, code)
//   ...
//   others.stop();
#pragma once

#include "tamo/capture/CaptureLog.h"
#include "tamo/capture/SampleFile.h"

#include <memory>

namespace platform::capture {
class RecordStream;
}

namespace tamo {

class SystemCapture {
public:
    explicit SystemCapture(LogSink log = {});
    ~SystemCapture();
    SystemCapture(const SystemCapture&) = delete;
    SystemCapture& operator=(const SystemCapture&) = delete;

    // Starts recording into `file`. Fails with "System audio: <step> (<code>)":
    // "tap" when the server cannot be reached or the stream not made, "no
    // output device" (0) without a default sink, "format", "io proc" when the
    // stream cannot connect, "start" when it fails instead of starting.
    void start(std::shared_ptr<SampleFile> file);
    // Releases whatever start() made; harmless in any state, also twice.
    void stop();

private:
    LogSink log_;
    std::unique_ptr<platform::capture::RecordStream> stream_;
};

}  // namespace tamo
