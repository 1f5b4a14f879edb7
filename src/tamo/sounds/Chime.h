// The application's short sound effects, synthesised as chiptune-like notes
// (44.1 kHz mono float samples) and encoded as WAV bytes.
//
//   std::vector<float> samples = tamo::Chime::samples(tamo::Chime::Sound::hooray);
//   std::vector<std::byte> wav = tamo::Chime::wav(samples);
//   tamo::Chime::name(tamo::Chime::check(false));   // "uncheck"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tamo {

struct Chime {
    // A recording starts or stops, something is switched on (check) or off
    // (uncheck), offered or copied (select), refused, or celebrated.
    enum class Sound { start, stop, check, uncheck, select, refused, hooray };

    static constexpr Sound check(bool on) { return on ? Sound::check : Sound::uncheck; }

    // The seven sounds in file order.
    static constexpr std::array<Sound, 7> all{Sound::start,  Sound::stop,    Sound::check, Sound::uncheck,
                                              Sound::select, Sound::refused, Sound::hooray};

    static constexpr int sampleRate = 44100;
    // The most samples a WAV file's 32-bit size fields can describe.
    static constexpr std::size_t maximumWavSamples = 2147483629;

    // "start", "stop", "check", "uncheck", "select", "refused", "hooray".
    static std::string_view name(Sound sound);

    // The sound's samples, scaled so the largest magnitude is its peak.
    static std::vector<float> samples(Sound sound);

    // A 16-bit mono 44.1 kHz WAV file: a 44-byte header, then each sample
    // clamped to [-1, 1] times 32767, truncated toward zero. Throws
    // std::length_error beyond maximumWavSamples.
    static std::vector<std::byte> wav(std::span<const float> samples);

    // One sample as written: 1 and above give 32767, -1 and below -32767,
    // and a NaN, which fails both bounds, 32767.
    static std::int16_t sampleValue(float sample);
};

}  // namespace tamo
