// The selection steps the streaming end-to-end diarizers share when they
// compress an overflowing speaker cache: the K values of a configuration,
// dropping doubtful frames, boosting each speaker's best frames, and picking
// the slots that survive. Score matrices are frame-major (numSpeakers per
// frame); −∞ marks a frame that may not represent its speaker.
//
//   auto counts = velora::SpeakerCacheSelection::counts(188, 4, 3, 0.75f, 1.5f, 0.5f);  // {33, 66, 22}
//   velora::SpeakerCacheSelection::disableLowScores(preds, scores, frames, 4, counts.minPos);
#pragma once

#include <span>
#include <vector>

namespace velora::SpeakerCacheSelection {

// Frames per speaker block = cacheLen ÷ speakers − silence frames; each K is
// its rate times that, truncated and kept within 0 ... INT32_MAX.
struct Counts {
    int strongK = 0;
    int weakK = 0;
    int minPos = 0;
};
Counts counts(int spkcacheLen, int numSpeakers, int silFramesPerSpk, float strongBoostRate, float weakBoostRate,
              float minPosScoresRate) noexcept;

// −∞ where the speaker is not speaking (p ≤ 0.5), and where its score is not
// positive while it has at least `minPosScores` clearly positive frames.
void disableLowScores(std::span<const float> preds, std::vector<float>& scores, int frameCount, int numSpeakers,
                      int minPosScores);

// Adds `boost` to each speaker's k best finite scores (the earlier frame on ties).
void boostTopKScores(std::vector<float>& scores, int frameCount, int numSpeakers, int k, float boost);

struct TopK {
    std::vector<int> indices;  // k frame indices, speaker-major order; 0 when disabled
    std::vector<bool> isDisabled;
};
// The k best entries over the speaker-major flattening (smaller flat index on
// ties), in ascending flat order; −∞ entries and the trailing `silFrames`
// padding frames are disabled. A k below 1 gives two empty lists.
TopK topKIndices(const std::vector<float>& scores, int frameCount, int numSpeakers, int k, int silFrames);

}  // namespace velora::SpeakerCacheSelection
