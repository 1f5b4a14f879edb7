// Writes every speaker embedding of a run, with its place in time and its
// speaker, as one compact JSON array for inspection outside the program:
// [{"chunkIndex":0,"speakerIndex":1,"startFrame":3,"endFrame":40,"startTime":0.05,
//   "endTime":0.69,"embedding256":[...],"rho128":[...],"cluster":0}, ...]
// "cluster" is the centroid position (-2: left without one, -1: no assignment given).
#pragma once

#include "velora/diarizer/offline/TimedEmbedding.h"
#include "velora/shared/AppLogger.h"

#include <string>
#include <vector>

namespace velora {

struct EmbeddingExport {
    // Throws EncodingError for a NaN or infinite value before anything is
    // written, and platform::FileError when the file cannot be written (a
    // missing folder is not created). The file is replaced in one step.
    static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments,
                                 const std::string& path, const AppLogger& logger);

    // The JSON text alone.
    static std::string encode(const std::vector<TimedEmbedding>& embeddings, const std::vector<int>& assignments);
};

}  // namespace velora
