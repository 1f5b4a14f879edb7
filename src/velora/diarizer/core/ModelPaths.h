// Where a caller keeps the chunked diarizer's two models.
#pragma once

#include <filesystem>

namespace velora {

struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;

    bool operator==(const ModelPaths&) const = default;
};

}  // namespace velora
