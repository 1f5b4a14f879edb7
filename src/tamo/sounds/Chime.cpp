/*
 * Synthesises each sound effect by adding up cosine harmonics and packs samples into WAV bytes.
 * The path for one sound is a table lookup, a zeroed buffer long enough for all its notes, each
 * note mixed in at its own offset, and a single scaling at the end, which keeps the notes'
 * loudness relative to each other. Encoding is separate and takes any span of samples, clamping
 * each one as it is written. No state is kept between calls.
 */
#include "tamo/sounds/Chime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace tamo {

namespace {

constexpr double basePitch = 587.33;
// Stays below half of the 44100 Hz sample rate (22050 Hz); a harmonic above that half would fold
// back as a false lower tone.
constexpr double harmonicLimit = 18000;
constexpr double attackSeconds = 0.0015;
constexpr double releaseSeconds = 0.002;
constexpr double tailSeconds = 0.02;

// One sound as a melody: pitches in semitones relative to basePitch, played in order at a fixed
// spacing.
struct Notes {
    std::vector<int> semitones;
    double step;  // seconds between note starts
    double last;  // length of the last note
    // Largest magnitude of the finished sound, applied after mixing and not per note.
    double peak;
};

Notes notesOf(Chime::Sound sound) {
    switch (sound) {
    case Chime::Sound::start: return {{0, 7}, 0.05, 0.1, 0.16};
    case Chime::Sound::stop: return {{7, 0}, 0.05, 0.09, 0.13};
    case Chime::Sound::check: return {{4, 12}, 0.04, 0.08, 0.1};
    case Chime::Sound::uncheck: return {{12, 4}, 0.04, 0.07, 0.08};
    // A step of 0 works only because there is a single note: the last note takes its length and
    // decay from last, so addNote never divides by this step.
    case Chime::Sound::select: return {{7}, 0, 0.05, 0.1};
    case Chime::Sound::refused: return {{-5, -6}, 0.07, 0.09, 0.1};
    case Chime::Sound::hooray: return {{0, 4, 7, 12, 16, 19, 24}, 0.065, 0.45, 0.13};
    }
    throw std::invalid_argument("unknown sound");
}

// Amplitudes of a 25 % pulse wave's harmonics up to the limit.
std::vector<double> harmonics(double frequency) {
    // At 587.33 Hz this gives 30 harmonics, at 2349.32 Hz (24 semitones up) only 7. A frequency
    // above the limit gives 0 and an empty list.
    const int count = static_cast<int>(std::floor(harmonicLimit / frequency));
    std::vector<double> amplitudes(static_cast<std::size_t>(std::max(count, 0)));
    for (int k = 1; k <= count; ++k) {
        // The first harmonic gets about 0.45, and every fourth one practically vanishes because
        // the sine is taken at a multiple of pi.
        amplitudes[static_cast<std::size_t>(k - 1)] =
            2.0 / (k * std::numbers::pi) * std::sin(k * std::numbers::pi / 4);
    }
    return amplitudes;
}

void addNote(std::vector<float>& buffer, int semitone, std::size_t index, bool isLast, const Notes& notes) {
    // Twelve semitones double the frequency: 7 gives about 880 Hz, 12 gives 1174.66 Hz.
    const double frequency = basePitch * std::pow(2.0, semitone / 12.0);
    const std::vector<double> amplitudes = harmonics(frequency);
    const double length = isLast ? notes.last : notes.step;
    const double decay = isLast ? 0.4 * notes.last : notes.step;
    const auto first = static_cast<std::size_t>(std::floor(static_cast<double>(index) * notes.step * Chime::sampleRate));
    const auto count = static_cast<std::size_t>(std::floor(length * Chime::sampleRate));
    // The second condition keeps a note from writing past the end of the buffer.
    for (std::size_t j = 0; j < count && first + j < buffer.size(); ++j) {
        const double t = static_cast<double>(j) / Chime::sampleRate;
        // Rises from 0 over the first 1.5 ms and falls back towards 0 over the last 2 ms; without
        // these ramps the note would start and stop with a click.
        const double envelope = std::min({t / attackSeconds, 1.0, (length - t) / releaseSeconds});
        double sum = 0;
        for (std::size_t k = 0; k < amplitudes.size(); ++k) {
            sum += amplitudes[k] * std::cos(2 * std::numbers::pi * static_cast<double>(k + 1) * frequency * t);
        }
        buffer[first + j] += static_cast<float>(std::exp(-t / decay) * envelope * sum);
    }
}

std::vector<float> scaled(std::vector<float> samples, double peak) {
    float largest = 0;
    for (const float sample : samples) largest = std::max(largest, std::fabs(sample));
    if (largest == 0) return samples;  // silence stays silence, not NaN
    for (float& sample : samples) sample = static_cast<float>(static_cast<double>(sample) / largest * peak);
    return samples;
}

// Low byte first, as WAV requires, whatever the byte order of the machine: 0x1234 becomes 34 12.
void put16(std::vector<std::byte>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::byte>(value & 0xff));
    bytes.push_back(static_cast<std::byte>(value >> 8));
}

void put32(std::vector<std::byte>& bytes, std::uint32_t value) {
    put16(bytes, static_cast<std::uint16_t>(value & 0xffff));
    put16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void putTag(std::vector<std::byte>& bytes, std::string_view tag) {
    for (const char c : tag) bytes.push_back(static_cast<std::byte>(c));
}

}  // namespace

std::string_view Chime::name(Sound sound) {
    switch (sound) {
    case Sound::start: return "start";
    case Sound::stop: return "stop";
    case Sound::check: return "check";
    case Sound::uncheck: return "uncheck";
    case Sound::select: return "select";
    case Sound::refused: return "refused";
    case Sound::hooray: return "hooray";
    }
    // Reached only by a value outside the enumeration, for which samples() throws instead.
    return "?";
}

std::vector<float> Chime::samples(Sound sound) {
    const Notes notes = notesOf(sound);
    const std::size_t n = notes.semitones.size();
    // The last note starts n - 1 steps in. For start that is 0.05 + 0.1 + 0.02 = 0.17 s, about
    // 7497 samples, ending in 20 ms of silence.
    const double seconds = static_cast<double>(n - 1) * notes.step + notes.last + tailSeconds;
    std::vector<float> buffer(static_cast<std::size_t>(seconds * sampleRate));
    for (std::size_t i = 0; i < n; ++i) addNote(buffer, notes.semitones[i], i, i + 1 == n, notes);
    return scaled(std::move(buffer), notes.peak);
}

std::int16_t Chime::sampleValue(float sample) {
    // Upper bound first, so a NaN (which fails every comparison) ends at the top.
    const float upper = sample < 1.0f ? sample : 1.0f;
    const float clamped = upper > -1.0f ? upper : -1.0f;
    // The cast drops the fraction: 0.5 becomes 16383.5 and then 16383. -32768 is never produced.
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

std::vector<std::byte> Chime::wav(std::span<const float> samples) {
    // At the limit the data takes 4294967258 bytes and the RIFF size 4294967294, which still fits
    // 32 bits; one more sample would wrap that field to 0.
    if (samples.size() > maximumWavSamples) throw std::length_error("too many samples for a WAV file");
    const auto dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    std::vector<std::byte> bytes;
    bytes.reserve(44 + dataSize);
    putTag(bytes, "RIFF");
    // Counts what follows this field: 4 bytes of WAVE, 24 of the format chunk, 8 of the data
    // chunk's header, then the samples.
    put32(bytes, 36 + dataSize);
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    put32(bytes, 16);
    put16(bytes, 1);  // integer PCM
    put16(bytes, 1);  // one channel
    put32(bytes, sampleRate);
    // Bytes per second; the next two fields are bytes per sample frame and bits per sample.
    put32(bytes, sampleRate * 2);
    put16(bytes, 2);
    put16(bytes, 16);
    putTag(bytes, "data");
    put32(bytes, dataSize);
    // The unsigned cast keeps the two's complement bits: -32767 becomes 0x8001, written as 01 80.
    for (const float sample : samples) put16(bytes, static_cast<std::uint16_t>(sampleValue(sample)));
    return bytes;
}

}  // namespace tamo
