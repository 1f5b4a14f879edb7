/*
 * Adapts the microphone and system recorders to the AudioCapture interface through one forwarding
 * template.
 */
#include "tamo/app/Captures.h"

#include "tamo/capture/MicCapture.h"
#include "tamo/capture/SystemCapture.h"

namespace tamo {

namespace {

// Recorder must be constructible from a LogSink and offer start and stop; it needs no base class
// in common with the other recorder.
template <class Recorder>
class Recording : public AudioCapture {
public:
    explicit Recording(LogSink log) : recorder_(std::move(log)) {}
    void start(std::shared_ptr<SampleFile> file) override { recorder_.start(std::move(file)); }
    void stop() override { recorder_.stop(); }

private:
    Recorder recorder_;
};

}  // namespace

std::unique_ptr<AudioCapture> SoundServerCaptures::microphone(LogSink log) {
    return std::make_unique<Recording<MicCapture>>(std::move(log));
}

std::unique_ptr<AudioCapture> SoundServerCaptures::system(LogSink log) {
    return std::make_unique<Recording<SystemCapture>>(std::move(log));
}

}  // namespace tamo
