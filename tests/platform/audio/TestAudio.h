// Audio the tests make themselves: WAV files (16-bit or float, any channel
// count and rate), tones and their measured amplitude, a spoken sentence, a
// temporary folder, and a byte source that fails after a given number of bytes.
#pragma once

#include "platform/audio/ByteSource.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace testaudio {

inline const std::filesystem::path fixtures = std::filesystem::path(TAMO_FIXTURES_DIR) / "audio";

enum class WavEncoding { pcm16, float32 };

inline void put(std::vector<std::byte>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::byte*>(data);
    out.insert(out.end(), bytes, bytes + size);
}
inline void put32(std::vector<std::byte>& out, std::uint32_t value) { put(out, &value, 4); }
inline void put16(std::vector<std::byte>& out, std::uint16_t value) { put(out, &value, 2); }
inline void putTag(std::vector<std::byte>& out, const char* tag) { put(out, tag, 4); }

// A WAV file of `channels` (all the same length), interleaved as WAV stores them.
inline std::vector<std::byte> wavBytes(const std::vector<std::vector<float>>& channels, std::uint32_t rate,
                                       WavEncoding encoding = WavEncoding::pcm16) {
    const auto channelCount = static_cast<std::uint16_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    const std::uint16_t bytesPerSample = encoding == WavEncoding::pcm16 ? 2 : 4;
    const auto payload = static_cast<std::uint32_t>(frames * channelCount * bytesPerSample);
    std::vector<std::byte> out;
    out.reserve(44 + payload);
    putTag(out, "RIFF");
    put32(out, 36 + payload);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, encoding == WavEncoding::pcm16 ? 1 : 3);
    put16(out, channelCount);
    put32(out, rate);
    put32(out, rate * channelCount * bytesPerSample);
    put16(out, static_cast<std::uint16_t>(channelCount * bytesPerSample));
    put16(out, static_cast<std::uint16_t>(bytesPerSample * 8));
    putTag(out, "data");
    put32(out, payload);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (const auto& channel : channels) {
            if (encoding == WavEncoding::float32) {
                put(out, &channel[frame], 4);
            } else {
                const float clamped = std::fmax(-1.0f, std::fmin(1.0f, channel[frame]));
                const auto value = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
                put(out, &value, 2);
            }
        }
    }
    return out;
}

inline void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, std::as_bytes(std::span(text.data(), text.size())));
}

inline void writeWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                     std::uint32_t rate, WavEncoding encoding = WavEncoding::pcm16) {
    writeFile(path, wavBytes(channels, rate, encoding));
}

inline std::vector<float> sine(double frequency, double rate, std::size_t count, float amplitude = 0.5f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    }
    return samples;
}

// The amplitude of the `frequency` component of `samples` (a least-squares fit
// of a sine and cosine), so resampled or decoded tones can be compared.
inline double toneAmplitude(std::span<const float> samples, double frequency, double rate) {
    if (samples.empty()) return 0;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

inline double rms(std::span<const float> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float value : samples) sum += static_cast<double>(value) * value;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// A folder of its own under the temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / ("tamo-audio-test-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// In-memory bytes whose reads fail once `failAfter` bytes have been delivered,
// as a disk or network share that goes away part way through a file.
// Speaks `text` into the WAV file `wav` with espeak-ng; false when it cannot.
// Even when writing a file, espeak-ng's sound-server client makes runtime and
// configuration folders under HOME, TMPDIR and XDG_RUNTIME_DIR, so it runs with
// those pointed at a scratch folder beside `wav`, removed afterwards: nothing
// lands in the caller's temporary folder or home, and no sound server is needed.
inline bool speak(const std::string& text, const std::filesystem::path& wav) {
    std::string pattern = (wav.parent_path() / "speaker-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return false;
    const std::filesystem::path scratch = pattern;
    const std::vector<std::string> sandboxed{"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        if (std::find(sandboxed.begin(), sandboxed.end(), name) == sandboxed.end()) environment.push_back(variable);
    }
    for (const std::string& name : sandboxed) environment.push_back(name + "=" + scratch.string());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    std::string program = "espeak-ng", option = "-w", path = wav.string(), words = text;
    char* argv[] = {program.data(), option.data(), path.data(), words.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int status = -1;
    if (posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(wav);
}

class FailingByteSource final : public platform::audio::ByteSource {
public:
    FailingByteSource(std::vector<std::byte> bytes, std::size_t failAfter)
        : bytes_(std::move(bytes)), failAfter_(failAfter) {}

    std::size_t read(std::span<std::byte> buffer) override {
        if (position_ >= failAfter_ && position_ < bytes_.size()) {
            throw std::system_error(EIO, std::generic_category(), "simulated read failure");
        }
        const std::size_t limit = std::min(bytes_.size(), std::max(failAfter_, position_));
        const std::size_t count = std::min(buffer.size(), limit > position_ ? limit - position_ : 0);
        std::memcpy(buffer.data(), bytes_.data() + position_, count);
        position_ += count;
        return count;
    }
    void seek(std::uint64_t offset) override { position_ = static_cast<std::size_t>(offset); }
    std::optional<std::uint64_t> size() const override { return bytes_.size(); }

private:
    std::vector<std::byte> bytes_;
    std::size_t failAfter_;
    std::size_t position_ = 0;
};

}  // namespace testaudio
