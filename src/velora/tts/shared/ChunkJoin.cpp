/*
 * Joins chunk audio by the last visible character of the previous chunk's text: append asks
 * pauseSecondsAfter for a pause, inserts that much silence if there is one, and otherwise
 * crossfades the two pieces.
 */
#include "velora/tts/shared/ChunkJoin.h"

#include "platform/text/Unicode.h"

#include <algorithm>
#include <cmath>

namespace velora::ChunkJoin {

std::optional<double> pauseSecondsAfter(std::string_view chunk) {
    // Decoded to scalars because the ellipsis takes several bytes in UTF-8 and could not be
    // matched as one char.
    const std::u32string scalars = platform::text::unicodeScalars(chunk);
    auto last = scalars.rbegin();
    while (last != scalars.rend() && (*last == U' ' || *last == U'\t' || *last == U'\n' || *last == U'\r')) ++last;
    if (last == scalars.rend()) return std::nullopt;
    switch (*last) {
        case U'?': return 0.28;
        case U'!': return 0.24;
        case U'.':
        case U'\u2026': return 0.22;
        case U';': return 0.16;
        case U':': return 0.13;
        case U',': return 0.09;
        default: return std::nullopt;
    }
}

void append(std::vector<float>& audio, std::span<const float> piece, std::string_view previousChunk, int sampleRate) {
    if (audio.empty()) {
        audio.insert(audio.end(), piece.begin(), piece.end());
        return;
    }
    if (const auto pause = pauseSecondsAfter(previousChunk)) {
        // A question mark at 24000 Hz gives 0.28 * 24000 = 6720 zero samples.
        audio.insert(audio.end(), static_cast<std::size_t>(std::lround(*pause * sampleRate)), 0.0F);
        audio.insert(audio.end(), piece.begin(), piece.end());
        return;
    }
    const auto wanted = static_cast<std::size_t>(std::lround(crossfadeSeconds * sampleRate));
    // At 24000 Hz 240 samples are wanted; a shorter side lowers the overlap, so neither index
    // leaves its buffer, and an empty piece changes nothing.
    const std::size_t overlap = std::min({wanted, audio.size(), piece.size()});
    const std::size_t start = audio.size() - overlap;
    for (std::size_t k = 0; k < overlap; ++k) {
        // The weights run strictly between 0 and 1, so both sides contribute throughout.
        const float in = static_cast<float>(k + 1) / static_cast<float>(overlap + 1);
        audio[start + k] = audio[start + k] * (1.0F - in) + piece[k] * in;
    }
    audio.insert(audio.end(), piece.begin() + static_cast<std::ptrdiff_t>(overlap), piece.end());
}

}  // namespace velora::ChunkJoin
