// Records the default input device into a sample file.
//
//   tamo::MicCapture mic(log);
//   mic.start(file);   // throws CaptureError::noMicrophone() or the server's error
//   ...
//   mic.stop();
#pragma once

#include "tamo/capture/CaptureLog.h"
#include "tamo/capture/SampleFile.h"

#include <memory>

namespace platform::capture {
class RecordStream;
}

namespace tamo {

class MicCapture {
public:
    // `log` hears once when the stream ends on its own (the sound server went
    // away, the device was removed).
    explicit MicCapture(LogSink log = {});
    ~MicCapture();
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;

    // Starts recording into `file`. "No microphone" when there is no sound
    // server, no default source, or the default source is an output's monitor;
    // any other failure of the server passes through as its own error.
    void start(std::shared_ptr<SampleFile> file);
    // Stops recording; harmless in any state.
    void stop();

private:
    LogSink log_;
    std::unique_ptr<platform::capture::RecordStream> stream_;
};

}  // namespace tamo
