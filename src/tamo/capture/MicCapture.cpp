/*
 * Records the default microphone by feeding a PulseAudio record stream into a sample file. start()
 * checks the default source, then gives the stream callbacks that hold the file and the log sink
 * themselves, so they do not reach back into this object. stop(), which the destructor also calls,
 * ends and releases the stream.
 */
#include "tamo/capture/MicCapture.h"

#include "tamo/capture/CaptureError.h"

#include "platform/capture/PulseClient.h"

namespace tamo {

namespace {

// The default source, unless there is none that could be a microphone.
std::optional<std::string> microphone(platform::capture::PulseClient& client) {
    auto name = client.serverInfo().defaultSourceName;
    if (name.empty()) return std::nullopt;
    auto source = client.source(name);
    if (!source || source->isMonitor) return std::nullopt;
    return name;
}

}  // namespace

MicCapture::MicCapture(LogSink log) : log_(std::move(log)) {}

MicCapture::~MicCapture() { stop(); }

void MicCapture::start(std::shared_ptr<SampleFile> file) {
    std::shared_ptr<platform::capture::PulseClient> client;
    std::optional<std::string> device;
    try {
        client = platform::capture::PulseClient::shared();
        device = microphone(*client);
    } catch (const platform::capture::PulseError&) {
        throw CaptureError::noMicrophone();
    }
    if (!device) throw CaptureError::noMicrophone();
    platform::capture::PulseClient::RecordCallbacks callbacks;
    callbacks.onSamples = [file](std::vector<float> samples) { file->append(std::move(samples)); };
    callbacks.onFirstSampleAt = [file](SampleFile::Clock::time_point at) { file->setFirstSampleAt(at); };
    callbacks.onEnded = [log = log_](const std::string& reason) {
        // The sink is empty by default, and calling an empty std::function would throw.
        if (log) log("capture", {{"stream", "mic"}, {"ended", reason}});
    };
    // Outside the try block, so a failure here is not turned into "No microphone".
    stream_ = client->record(*device, std::move(callbacks));
}

void MicCapture::stop() {
    if (stream_) stream_->stop();
    stream_.reset();
}

}  // namespace tamo
