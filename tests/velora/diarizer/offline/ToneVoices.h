// Test recordings made of "tone voices": speaker s is a sine at 400·(s+1) Hz
// with amplitude 0.1, silence is exact zeros, and overlap is the sum. Scripted
// models detect a speaker in a span by the amplitude of its tone there.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace offlinetest {

constexpr int kToneSampleRate = 16000;
constexpr double kToneAmplitude = 0.1;

struct Turn {
    int speaker;
    double start;  // seconds
    double end;
};

inline double toneFrequency(int speaker) { return 400.0 * (speaker + 1); }

inline std::vector<float> toneRecording(const std::vector<Turn>& turns, double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(std::llround(seconds * kToneSampleRate)), 0.0f);
    for (const auto& turn : turns) {
        const auto first = static_cast<std::size_t>(std::llround(turn.start * kToneSampleRate));
        const auto last = std::min(samples.size(), static_cast<std::size_t>(std::llround(turn.end * kToneSampleRate)));
        for (std::size_t i = first; i < last; ++i)
            samples[i] += static_cast<float>(kToneAmplitude *
                                             std::sin(2 * std::numbers::pi * toneFrequency(turn.speaker) *
                                                      static_cast<double>(i) / kToneSampleRate));
    }
    return samples;
}

// The amplitude of speaker s's tone in samples[begin, end).
inline double toneAmplitude(const float* samples, std::int64_t count, int speaker) {
    if (count <= 0) return 0;
    const double w = 2 * std::numbers::pi * toneFrequency(speaker) / kToneSampleRate;
    double c = 0, s = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        c += samples[i] * std::cos(w * static_cast<double>(i));
        s += samples[i] * std::sin(w * static_cast<double>(i));
    }
    return 2.0 * std::sqrt(c * c + s * s) / static_cast<double>(count);
}

// Speakers whose tone is present in the span, lowest first.
inline std::vector<int> activeTones(const float* samples, std::int64_t count) {
    std::vector<int> active;
    for (int speaker = 0; speaker < 8; ++speaker)
        if (toneAmplitude(samples, count, speaker) > 0.03) active.push_back(speaker);
    return active;
}

}  // namespace offlinetest
