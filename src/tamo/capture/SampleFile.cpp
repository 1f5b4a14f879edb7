/*
 * Samples pass through two stages: append gathers them in gathered_ under gatheredMutex_, and
 * handOver moves the whole block to queue_, where write converts it and writes it out. The write
 * position, level, failure flag and both first-sample times are touched only by work on queue_, so
 * they need no lock. That is why each getter first calls flush and then reads through queue_.sync:
 * the serial queue runs the read after every block handed over before it.
 */
#include "tamo/capture/SampleFile.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamo {

namespace {

platform::fs::UniqueFd openForWriting(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw platform::FileError(errno, "open", path);
    // Owned from here on, so that the throw below does not leak the descriptor.
    platform::fs::UniqueFd handle(fd);
    // An existing file keeps its old mode through O_CREAT; recorded speech is the owner's only.
    if (::fchmod(fd, 0600) != 0) throw platform::FileError(errno, "chmod", path);
    return handle;
}

float rootMeanSquare(std::span<const float> samples) {
    // Without this, an empty buffer would divide zero by zero and give not-a-number.
    if (samples.empty()) return 0;
    float sum = 0;
    for (float s : samples) sum += s * s;
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace

// The file is opened from the member url_, since the parameter has been moved from by then; this
// relies on url_ being declared before handle_.
SampleFile::SampleFile(std::filesystem::path url, LogSink log)
    : url_(std::move(url)),
      log_(std::move(log)),
      handle_(openForWriting(url_)),
      queue_("tamo.file." + url_.filename().string()) {}

SampleFile::~SampleFile() { close(); }

std::int16_t SampleFile::toInt16(float sample) {
    // Not-a-number has to be caught before the cast, which is undefined for it. In range, 0.5
    // gives 16383.5 and is stored as 16383; -1 gives -32767, so -32768 is never produced.
    if (std::isnan(sample) || sample >= 1.0f) return 32767;
    float scaled = std::max(sample, -1.0f) * 32767.0f;
    return static_cast<std::int16_t>(scaled);
}

float SampleFile::toFloat(std::int16_t stored) { return static_cast<float>(stored) / 32767.0f; }

void SampleFile::append(std::vector<float> samples) { append(std::move(samples), Clock::now()); }

void SampleFile::append(std::vector<float> samples, Clock::time_point at) {
    std::unique_lock lock(gatheredMutex_);
    if (!gathered_.firstAt) {
        gathered_.firstAt = at;
        gathered_.firstSize = samples.size();
    }
    // Read before the next line, which may move the buffer away.
    gathered_.lastSize = samples.size();
    if (gathered_.samples.empty()) gathered_.samples = std::move(samples);
    else gathered_.samples.insert(gathered_.samples.end(), samples.begin(), samples.end());
    // Blocks are not cut to size: four appends of 480 samples go over together as 1920.
    if (gathered_.samples.size() >= gatheredSamples) handOver(lock);
}

// Queued while the lock is held, so that blocks reach the queue in the order
// their samples were appended.
void SampleFile::handOver(std::unique_lock<std::mutex>&) {
    if (!gathered_.firstAt) return;
    // The exchange also clears firstAt, which a plain move would leave set, so the next append
    // starts a new block with its own time.
    queue_.async([this, block = std::exchange(gathered_, {})] { write(block); });
}

// Hands over even a short block, but does not wait for it to be written.
void SampleFile::flush() {
    std::unique_lock lock(gatheredMutex_);
    handOver(lock);
}

void SampleFile::write(const Gathered& block) {
    const auto& samples = block.samples;
    if (!firstSampleAt_) {
        // The append's time belongs to its last sample, so the first lies one buffer length
        // earlier: 480 samples arriving at 10.000 s began at 9.970 s. The first append's length
        // counts here, not the block's.
        auto lead = std::chrono::duration<double>(static_cast<double>(block.firstSize) / sampleRate);
        firstSampleAt_ = *block.firstAt - std::chrono::duration_cast<Clock::duration>(lead);
    }
    // Stays within the block, because the last append is always its tail. Set before the check for
    // a closed file, so the level follows appends even after close().
    level_ = rootMeanSquare(std::span(samples).last(block.lastSize));
    if (!handle_ || samples.empty()) return;
    std::vector<std::byte> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Made unsigned so that the bytes are split from the plain bit pattern: -2 is 0xfffe and
        // is stored as fe, ff.
        auto value = static_cast<std::uint16_t>(toInt16(samples[i]));
        bytes[2 * i] = static_cast<std::byte>(value & 0xff);
        bytes[2 * i + 1] = static_cast<std::byte>(value >> 8);
    }
    try {
        platform::fs::writeAll(handle_.get(), bytes, url_);
        // Advances only once the whole block is out, so count_ * 2 is the length to cut back to
        // after a failure. The seek there is needed too, as truncating does not move the write
        // offset.
        count_ += static_cast<std::int64_t>(samples.size());
        failing_ = false;
    } catch (const platform::FileError& error) {
        // A full disk or a removed folder: drop the block, cut off any part
        // of it that made it out so later samples stay aligned, and keep
        // recording in case space comes back.
        [[maybe_unused]] int ignored = ::ftruncate(handle_.get(), static_cast<off_t>(count_ * 2));
        ::lseek(handle_.get(), static_cast<off_t>(count_ * 2), SEEK_SET);
        if (!failing_ && log_) log_("capture", {{"file", url_.filename().string()}, {"write failed", error.description()}});
        failing_ = true;
    }
}

float SampleFile::loudness() {
    flush();
    return queue_.sync([this] { return level_; });
}

std::int64_t SampleFile::count() {
    flush();
    return queue_.sync([this] { return count_; });
}

void SampleFile::close() {
    flush();
    queue_.sync([this] {
        // A second close, such as the destructor's, ends here.
        if (!handle_) return;
        ::fsync(handle_.get());
        handle_.reset();
    });
}

std::optional<SampleFile::Clock::time_point> SampleFile::firstSampleAt() {
    flush();
    return queue_.sync([this] { return timedFirstSampleAt_ ? timedFirstSampleAt_ : firstSampleAt_; });
}

void SampleFile::setFirstSampleAt(Clock::time_point at) {
    queue_.async([this, at] { timedFirstSampleAt_ = at; });
}

std::filesystem::path SampleFile::probeLocation() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && std::filesystem::path(runtime).is_absolute()) return std::filesystem::path(runtime) / "tamo-probe.pcm";
    // mkdtemp replaces the X's in place, so pattern afterwards names the folder made. Each call
    // that gets here makes another one, so callers must keep the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tamo-probe-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw platform::FileError(errno, "mkdtemp", pattern);
    return std::filesystem::path(pattern) / "tamo-probe.pcm";
}

std::vector<float> SampleFile::read(const std::filesystem::path& url) {
    int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    platform::fs::UniqueFd handle(fd);
    // Sized once from the file's length (a four-hour side is 460 MB); a file
    // still growing is read on to its end.
    struct stat info {};
    std::vector<std::uint8_t> bytes;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    std::uint8_t chunk[1 << 16];
    for (;;) {
        // True once the buffer sized from fstat is full, or from the start if no size was known.
        // Further bytes then go through chunk and are added at the end, which keeps filled equal
        // to bytes.size().
        const bool beyond = filled >= bytes.size();
        std::uint8_t* into = beyond ? chunk : bytes.data() + filled;
        const std::size_t room = beyond ? sizeof chunk : bytes.size() - filled;
        ssize_t got = ::read(fd, into, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};  // a folder, a vanished disk: no samples rather than some
        if (got == 0) break;
        if (beyond) bytes.insert(bytes.end(), chunk, chunk + got);
        filled += static_cast<std::size_t>(got);
    }
    // Counted from what was read, not from the buffer, which is longer if the file shrank
    // meanwhile. An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<float> samples(filled / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto value = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[i] = toFloat(static_cast<std::int16_t>(value));
    }
    return samples;
}

}  // namespace tamo
