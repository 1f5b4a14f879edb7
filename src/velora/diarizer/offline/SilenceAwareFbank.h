// Which filterbank frames cover only digital silence: frame k spans samples
// [160k, 160k + 400) (25 ms frames every 10 ms at 16 kHz), cut at the end.
#pragma once

#include <span>
#include <vector>

namespace velora::SilenceAwareFbank {

// True for a frame whose samples are all exactly 0 (NaN counts as signal);
// frames past the end of the audio are silent.
std::vector<bool> silentFrames(std::span<const float> audio, int frameCount);

}  // namespace velora::SilenceAwareFbank
