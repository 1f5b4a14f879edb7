/*
 * Runs both captures side by side for a given time, then judges them by what reached the disk. The
 * two sample files are made first, since nothing can be recorded without them, while a capture
 * that fails to start only costs its own side. After the wait both captures stop, the files are
 * closed, and each is read back and summed up as a length and a loudness.
 */
#include "tamo/cli/CaptureTestCommand.h"

#include "platform/text/NumberFormat.h"
#include "tamo/capture/MicCapture.h"
#include "tamo/capture/SampleFile.h"
#include "tamo/capture/SystemCapture.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace tamo::cli {

namespace {

std::string reportLine(const char* name, const std::vector<float>& samples) {
    double seconds = static_cast<double>(samples.size()) / SampleFile::sampleRate;
    double squares = 0;
    for (float s : samples) squares += static_cast<double>(s) * s;
    // No samples would mean 0/0, so an empty file reads as rms 0; samples 0.5 and -0.5 give
    // 0.5000.
    double rms = samples.empty() ? 0 : std::sqrt(squares / static_cast<double>(samples.size()));
    return std::string(name) + ": " + platform::text::formatFixed(seconds, 1) + " s, rms " +
           platform::text::formatFixed(rms, 4);
}

void waitFor(double seconds) {
    // Written as a negation so that NaN returns at once too, like zero and negatives.
    if (!(seconds > 0)) return;
    // The cap keeps huge or infinite input within the clock's range: 1e9 s is 1e18 ns, which 64
    // bits hold.
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::min(seconds, 1e9));
    std::this_thread::sleep_until(until);
}

}  // namespace

std::optional<double> CaptureTestCommand::parseSeconds(std::string_view text) {
    return platform::text::parseDouble(text);
}

int CaptureTestCommand::run(double seconds, const std::filesystem::path& folder, std::ostream& out,
                            std::ostream& err) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::shared_ptr<SampleFile> others;
    std::shared_ptr<SampleFile> mic;
    try {
        others = std::make_shared<SampleFile>(folder / "others.pcm");
        mic = std::make_shared<SampleFile>(folder / "mic.pcm");
    } catch (const std::exception& error) {
        err << "tamo: " << error.what() << '\n';
        return 1;
    }
    SystemCapture system;
    MicCapture microphone;
    try {
        system.start(others);
    } catch (const std::exception& error) {
        out << "system audio: " << error.what() << '\n';
    }
    try {
        microphone.start(mic);
    } catch (const std::exception& error) {
        out << "microphone: " << error.what() << '\n';
    }
    out.flush();
    waitFor(seconds);
    // Stopping comes before closing: stop() still appends what the mix holds back.
    system.stop();
    microphone.stop();
    others->close();
    mic->close();
    // Which of the two the others' side holds: each other application, or
    // the output's monitor (this process's sounds too) where the server
    // records no single application.
    auto othersLine = reportLine("others", SampleFile::read(others->url()));
    // The source outlives stop(); it is empty only when start() failed, and the line then ends
    // after the rms.
    if (auto source = system.source()) othersLine += ", " + std::string(SystemCapture::describe(*source));
    out << othersLine << '\n';
    out << reportLine("mic", SampleFile::read(mic->url())) << '\n';
    out.flush();
    return 0;
}

}  // namespace tamo::cli
