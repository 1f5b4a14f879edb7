// Wall-clock milliseconds spent per stage of one synthesis. The first seven
// are the legacy chain's stages; the last three only the third-version
// pipeline fills.
#pragma once

namespace velora {

struct RorudiVurStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    // The sum of all ten fields.
    double totalMs() const noexcept {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail + nativeSource + decoder +
               generator;
    }

    bool operator==(const RorudiVurStageTimings&) const = default;
};

}  // namespace velora
