// Seconds spent in each stage of one diarization run, with the inference and
// processing totals, each stage's share of the total and the slowest stage.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace velora {

struct PipelineTimings {
    PipelineTimings() = default;
    // The totals are computed here, once: inference is segmentation, embedding
    // extraction and clustering; processing is all six stages.
    PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds, double segmentationSeconds,
                    double embeddingExtractionSeconds, double speakerClusteringSeconds, double postProcessingSeconds);

    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    // Each stage's seconds as a percentage of totalProcessingSeconds, keyed by
    // the stage names ("Model Compilation", "Audio Loading", "Segmentation",
    // "Embedding Extraction", "Speaker Clustering", "Post Processing"); empty
    // unless the total is above 0.
    std::map<std::string, double> stagePercentages() const;
    // The stage with the most seconds; ties go to the earlier stage, so
    // all-zero timings give "Model Compilation".
    std::string bottleneckStage() const;

    bool operator==(const PipelineTimings&) const = default;
};

// JSON: the eight field names as keys, in field order. Decoding needs all
// eight and keeps the stored totals as they are (they are not recomputed).
// Failures are DecodingError / EncodingError naming the key.
void to_json(nlohmann::json& json, const PipelineTimings& timings);
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings);
void from_json(const nlohmann::json& json, PipelineTimings& timings);
void from_json(const nlohmann::ordered_json& json, PipelineTimings& timings);

}  // namespace velora
