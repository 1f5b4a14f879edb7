#include "tamo/capture/SystemCapture.h"

#include "tamo/capture/CaptureError.h"

#include "platform/capture/PulseClient.h"

namespace tamo {

namespace {

// The server's steps in the words of the system-sound capture's errors.
std::string stepFor(const std::string& pulseStep) {
    if (pulseStep == "format") return "format";
    if (pulseStep == "connect stream") return "io proc";
    if (pulseStep == "start") return "start";
    return "tap";
}

}  // namespace

SystemCapture::SystemCapture(LogSink log) : log_(std::move(log)) {}

SystemCapture::~SystemCapture() { stop(); }

void SystemCapture::start(std::shared_ptr<SampleFile> file) {
    using platform::capture::PulseError;
    try {
        auto client = platform::capture::PulseClient::shared();
        auto sink = client->serverInfo().defaultSinkName;
        if (sink.empty()) throw CaptureError::systemAudio("no output device", 0);
        platform::capture::PulseClient::RecordCallbacks callbacks;
        callbacks.onSamples = [file](std::vector<float> samples) { file->append(std::move(samples)); };
        callbacks.onFirstSampleAt = [file](SampleFile::Clock::time_point at) { file->setFirstSampleAt(at); };
        callbacks.onEnded = [log = log_](const std::string& reason) {
            if (log) log("capture", {{"stream", "others"}, {"ended", reason}});
        };
        stream_ = client->record(sink + ".monitor", std::move(callbacks));
    } catch (const PulseError& error) {
        throw CaptureError::systemAudio(stepFor(error.step()), static_cast<std::int32_t>(error.code()));
    }
}

void SystemCapture::stop() {
    if (stream_) stream_->stop();
    stream_.reset();
}

}  // namespace tamo
