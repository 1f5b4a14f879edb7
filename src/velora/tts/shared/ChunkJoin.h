// Joining the audio of phoneme chunks synthesised one after the other. A chunk
// that ends a sentence or clause is followed by a short silence, longer for a
// question than for a comma; a chunk cut inside a sentence (between two words)
// is crossfaded into the next, so neither join clicks.
//
//   std::vector<float> audio;
//   for (std::size_t i = 0; i < chunks.size(); ++i)
//       ChunkJoin::append(audio, synthesize(chunks[i]), i ? chunks[i - 1] : "", 24000);
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velora::ChunkJoin {

// The length of the linear crossfade at a join inside a sentence.
inline constexpr double crossfadeSeconds = 0.01;

// The silence after a chunk whose last non-blank character is ? ! . … ; : or ,
// (0.28, 0.24, 0.22, 0.22, 0.16, 0.13 and 0.09 seconds); none for a chunk that
// ends inside a sentence or is blank.
std::optional<double> pauseSecondsAfter(std::string_view chunk);

// Appends `piece` to `audio`. With nothing before it is appended as it is;
// after `previousChunk` (the text of the chunk whose audio ends `audio`) it
// follows that chunk's pause, or overlaps `audio` by up to crossfadeSeconds,
// fading one out while the other fades in.
void append(std::vector<float>& audio, std::span<const float> piece, std::string_view previousChunk, int sampleRate);

}  // namespace velora::ChunkJoin
