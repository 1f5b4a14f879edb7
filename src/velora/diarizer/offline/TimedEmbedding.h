// One local speaker's voice print in one analysis window, with its PLDA
// features and the frames of the mask it was computed from.
#pragma once

#include <vector>

namespace velora {

struct TimedEmbedding {
    int chunkIndex = 0;
    int speakerIndex = 0;              // local slot within the window
    int startFrame = 0;                // first frame with mask > 0.001 (0 when none)
    int endFrame = 0;                  // last such frame, inclusive
    std::vector<float> frameWeights;   // the mask used, one value per segmentation frame
    double startTime = 0;              // seconds
    double endTime = 0;                // seconds, end of endFrame
    std::vector<float> embedding256;   // the model's output as returned
    std::vector<double> rho128;        // PLDA features of embedding256

    bool operator==(const TimedEmbedding&) const = default;
};

}  // namespace velora
