// Matches the speaker order of one offline window to the recording's: the
// order whose columns agree most with the global columns over the frames both
// cover, found by trying every permutation (24 for 4 speakers).
#pragma once

#include <span>
#include <vector>

namespace velora::SortformerSpeakerStitcher {

// `global` and `window`: `frames` rows of `numSpeakers` probabilities each.
// For each window speaker k, the global speaker it takes. The identity when
// there is nothing to compare or when it scores as high as every other order
// (the first order tried wins ties); empty for no speakers.
std::vector<int> alignment(std::span<const float> global, std::span<const float> window, int frames,
                           int numSpeakers);

}  // namespace velora::SortformerSpeakerStitcher
