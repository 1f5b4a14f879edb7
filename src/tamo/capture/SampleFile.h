// One raw sample file being written: headerless 16 kHz mono signed 16-bit
// little-endian samples, owner-only, appended on a serial queue of its own so
// capture callbacks never wait on the disk. Appends are handed to the queue a
// tenth of a second at a time: the sound server delivers a block every few
// milliseconds, and waking the queue's thread for each one cost more than
// the writing.
//
//   auto file = std::make_shared<tamo::SampleFile>(folder / "mic.pcm");
//   file->append(samples);            // any thread, returns at once
//   float level = file->loudness();   // waits for earlier appends
//   file->close();                    // every earlier append is on disk
//   auto startedAt = file->firstSampleAt();
#pragma once

#include "tamo/capture/CaptureLog.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/fs/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tamo {

class SampleFile {
public:
    using Clock = std::chrono::system_clock;
    static constexpr double sampleRate = 16000;

    // Creates or empties the file (mode 0600 even when it existed) and opens
    // it for writing. A symbolic link in its place is refused rather than
    // followed. Throws platform::FileError. `log` hears of blocks that could
    // not be written (once per file, until a write succeeds again).
    explicit SampleFile(std::filesystem::path url, LogSink log = {});
    ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    const std::filesystem::path& url() const noexcept { return url_; }

    // Queues the samples for writing; the call's time counts as the arrival
    // of the last sample. Never waits. Every call below that waits on the
    // queue first hands it what is gathered.
    void append(std::vector<float> samples);
    void append(std::vector<float> samples, Clock::time_point at);

    // The root mean square of the most recently appended buffer.
    float loudness();
    // Samples written so far.
    std::int64_t count();
    // Writes what is queued, flushes it to disk and closes the file. Once is
    // enough; later appends are dropped.
    void close();
    // The time of the file's first sample; read it after close().
    std::optional<Clock::time_point> firstSampleAt();
    // Sets the time of the first sample from the stream's own timing; the
    // arrival of the first block then no longer counts. The last call counts.
    void setFirstSampleAt(Clock::time_point at);

    // The whole file as float samples; empty when it cannot be read.
    static std::vector<float> read(const std::filesystem::path& url);

    // Where the system-sound permission probe records: "tamo-probe.pcm" in
    // $XDG_RUNTIME_DIR (the user's own folder), or, when that is unset or
    // not absolute, in a new owner-only folder under the temporary folder,
    // never in the shared temporary folder itself. Throws platform::FileError.
    static std::filesystem::path probeLocation();

    // The stored form of one sample: clamped to [-1, 1], scaled by 32767 and
    // truncated; not-a-number becomes 32767.
    static std::int16_t toInt16(float sample);
    static float toFloat(std::int16_t stored);

    // How many samples gather before they go to the queue (0.1 s).
    static constexpr std::size_t gatheredSamples = 1600;

private:
    // Appends not yet handed to the queue, as one block.
    struct Gathered {
        std::vector<float> samples;
        std::optional<Clock::time_point> firstAt;  // the first append's time; none before it
        std::size_t firstSize = 0;                 // and its length
        std::size_t lastSize = 0;                  // the last append's length
    };
    void handOver(std::unique_lock<std::mutex>& lock);
    void flush();
    void write(const Gathered& block);

    std::filesystem::path url_;
    LogSink log_;
    platform::fs::UniqueFd handle_;
    std::optional<Clock::time_point> firstSampleAt_;
    std::optional<Clock::time_point> timedFirstSampleAt_;  // from the stream's timing
    std::int64_t count_ = 0;
    float level_ = 0;
    bool failing_ = false;
    std::mutex gatheredMutex_;
    Gathered gathered_;
    // Last: it is destroyed first, so queued work still finds the fields.
    platform::dispatch::SerialQueue queue_;
};

}  // namespace tamo
