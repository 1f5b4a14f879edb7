// Compiled model bundles that the speech library's real managers load from
// disk and run through the Core ML layer, for tests and benchmarks of the
// built program, and the recordings they understand.
//
//   speech_bundles::writeRecogniser(folder / "speech");              // TAMO_SPEECH_MODEL
//   speech_bundles::writeOfflineDiarizer(hub.filePath(repo, ""));    // the hub's repository
//   auto others = speech_bundles::recording({{voiceA, 1, 3}, {voiceB, 4, 6}}, 10, 48000);
//   speech_bundles::writeStereoWav(folder / "call.wav", others, 48000);
//
// Recordings are made of "voices": a voice is a steady tone over a quiet
// noise floor (so no stretch is digital silence). The models tell voices
// apart the way real ones tell people apart, from the sound itself:
//   - the recogniser hears one word per stretch of a voice, "soft" for a
//     voice whose level is like voiceA's, "loud" for one like voiceB's (two
//     stretches in a row of the same word give it once: the recogniser does
//     not repeat the token it just emitted);
//   - the offline diarizer's segmentation marks 400 Hz and 800 Hz tones as
//     local speakers 0 and 1 (both: an overlap), its filterbank measures the
//     two tones, its embedding model returns one fixed voice print per tone
//     (1.0 on dimension 0 for 400 Hz, on dimension 2 for 800 Hz), and its
//     PLDA projection keeps those prints apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport::speech_bundles {

struct Voice {
    double frequency = 0;  // Hz
    double amplitude = 0;
};

inline constexpr Voice voiceA{400, 0.1};   // "soft" words, offline speaker of 400 Hz
inline constexpr Voice voiceB{800, 0.3};   // "loud" words, offline speaker of 800 Hz
inline constexpr Voice voiceMe{1200, 0.2}; // "soft" words; unknown to the diarizer

inline constexpr const char* softWord = "soft";
inline constexpr const char* loudWord = "loud";

struct Stretch {
    Voice voice;
    double start = 0;  // seconds
    double end = 0;
};

// `seconds` of samples at `rate`: the stretches over a noise floor of
// `noise` peak amplitude (deterministic).
std::vector<float> recording(const std::vector<Stretch>& stretches, double seconds, int rate, double noise = 0.002);

// A 16-bit PCM WAV file with the samples on both channels.
void writeStereoWav(const std::filesystem::path& file, const std::vector<float>& samples, int rate);
// A 16-bit FLAC file with the samples on both channels (uncompressed frames).
void writeStereoFlac(const std::filesystem::path& file, const std::vector<float>& samples, int rate);

// The recogniser's folder as the speech model setting names it: the
// preprocessor, encoder, prediction and joint networks of the "ultra" model
// set and its vocabulary.
void writeRecogniser(const std::filesystem::path& folder);

// The offline diarizer's repository: Segmentation, FBank, Embedding and
// PldaRho bundles and "plda-parameters.json".
void writeOfflineDiarizer(const std::filesystem::path& folder);

}  // namespace testsupport::speech_bundles
