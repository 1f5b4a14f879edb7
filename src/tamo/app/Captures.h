// The two recorders of a call behind one small interface, so the recording
// control can be driven by scripted recorders in tests and by the sound
// server in the application.
#pragma once

#include "tamo/capture/CaptureLog.h"
#include "tamo/capture/SampleFile.h"

#include <memory>

namespace tamo {

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // Starts recording into `file`; throws the capture's error.
    virtual void start(std::shared_ptr<SampleFile> file) = 0;
    // Stops and releases whatever start() made; harmless in any state.
    virtual void stop() = 0;
};

class Captures {
public:
    virtual ~Captures() = default;
    virtual std::unique_ptr<AudioCapture> microphone(LogSink log) = 0;
    virtual std::unique_ptr<AudioCapture> system(LogSink log) = 0;
};

// The default input device and the default output's monitor on the sound server.
class SoundServerCaptures : public Captures {
public:
    std::unique_ptr<AudioCapture> microphone(LogSink log) override;
    std::unique_ptr<AudioCapture> system(LogSink log) override;
};

}  // namespace tamo
