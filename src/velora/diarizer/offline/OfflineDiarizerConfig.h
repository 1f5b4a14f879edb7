// Settings of the offline diarizer, grouped by stage, with the community
// presets, flat accessors for the most used fields and one validation gate.
//
//     auto config = velora::OfflineDiarizerConfig::defaultConfig().withSpeakers(2, 4);
//     config.validate();  // throws OfflineDiarizationError on the first bad field
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velora {

struct OfflineDiarizerConfig {
    // Whether a slot whose mask barely changed reuses the previous embedding.
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        float threshold = 0;  // cosine similarity; read only for maskSimilarity

        static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
        static EmbeddingSkipStrategy none() { return {}; }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    struct Segmentation {
        double windowDurationSeconds;
        int sampleRate;
        double minDurationOn;   // seconds
        double minDurationOff;  // seconds
        double stepRatio;       // hop as a fraction of the window
        float speechOnsetThreshold;
        float speechOffsetThreshold;

        static const Segmentation community;
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        int batchSize;  // windows per filterbank batch and embeddings per PLDA batch
        bool excludeOverlap;
        double minSegmentDurationSeconds;
        EmbeddingSkipStrategy skipStrategy;

        static const Embedding community;
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        double threshold;
        double warmStartFa;
        double warmStartFb;
        std::optional<int> minSpeakers;
        std::optional<int> maxSpeakers;
        std::optional<int> numSpeakers;
        bool constrainedAssignment;

        static const Clustering community;
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        int maxIterations;
        double convergenceTolerance;

        static const VBx community;
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds;
        bool exclusiveSegments;

        static const PostProcessing community;
        bool operator==(const PostProcessing&) const = default;
    };

    struct ZeroVoteReembed {
        bool enabled;
        double minDurationSeconds;

        static const ZeroVoteReembed disabled;
        bool operator==(const ZeroVoteReembed&) const = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        static const Export none;
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export exportSettings;
    bool exposeChunkEmbeddings = false;

    // The seven presets and no chunk embeddings.
    static const OfflineDiarizerConfig& defaultConfig();

    // The flat form: speaker counts absent, constrained assignment on,
    // zero-vote re-embedding off, no chunk embeddings.
    static OfflineDiarizerConfig flat(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                      int sampleRate, double segmentationStepRatio, int embeddingBatchSize,
                                      bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                                      double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                                      float speechOnsetThreshold, float speechOffsetThreshold,
                                      double segmentationMinDurationOn, double segmentationMinDurationOff,
                                      int maxVBxIterations, double convergenceTolerance,
                                      std::optional<std::string> embeddingExportPath);

    // Flat accessors: each reads or writes one section field.
    double clusteringThreshold() const { return clustering.threshold; }
    void setClusteringThreshold(double value) { clustering.threshold = value; }
    double Fa() const { return clustering.warmStartFa; }
    void setFa(double value) { clustering.warmStartFa = value; }
    double Fb() const { return clustering.warmStartFb; }
    void setFb(double value) { clustering.warmStartFb = value; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    void setWindowDuration(double value) { segmentation.windowDurationSeconds = value; }
    int sampleRate() const { return segmentation.sampleRate; }
    void setSampleRate(int value) { segmentation.sampleRate = value; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    void setSegmentationStepRatio(double value) { segmentation.stepRatio = value; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    void setSegmentationMinDurationOn(double value) { segmentation.minDurationOn = value; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    void setSegmentationMinDurationOff(double value) { segmentation.minDurationOff = value; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    void setSpeechOnsetThreshold(float value) { segmentation.speechOnsetThreshold = value; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    void setSpeechOffsetThreshold(float value) { segmentation.speechOffsetThreshold = value; }
    int embeddingBatchSize() const { return embedding.batchSize; }
    void setEmbeddingBatchSize(int value) { embedding.batchSize = value; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    void setEmbeddingExcludeOverlap(bool value) { embedding.excludeOverlap = value; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    void setEmbeddingSkipStrategy(EmbeddingSkipStrategy value) { embedding.skipStrategy = value; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    void setMinSegmentDuration(double value) { embedding.minSegmentDurationSeconds = value; }
    int maxVBxIterations() const { return vbx.maxIterations; }
    void setMaxVBxIterations(int value) { vbx.maxIterations = value; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    void setConvergenceTolerance(double value) { vbx.convergenceTolerance = value; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    void setMinGapDuration(double value) { postProcessing.minGapDurationSeconds = value; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    void setExclusiveSegments(bool value) { postProcessing.exclusiveSegments = value; }
    const std::optional<std::string>& embeddingExportPath() const { return exportSettings.embeddingsPath; }
    void setEmbeddingExportPath(std::optional<std::string> value) { exportSettings.embeddingsPath = std::move(value); }

    // Window length in samples (duration × rate, truncated). Only meaningful
    // for a configuration that passed validate().
    std::int64_t samplesPerWindow() const;
    // Hop in samples: the truncated window length scaled by the step ratio, at least 1.
    std::int64_t samplesPerStep() const;

    // Throws OfflineDiarizationError at the first check that fails, in a
    // fixed order; a NaN fails every check that reads it.
    void validate() const;

    OfflineDiarizerConfig withSpeakers(std::optional<int> min, std::optional<int> max) const;
    OfflineDiarizerConfig withSpeakers(int exactly) const;

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace velora
