/*
 * Derives totals, shares and the slowest stage from six stage times, and converts the timings to
 * and from JSON. Two constant tables of member pointers drive the work: one lists the six stages
 * with display names, the other the eight stored fields with their JSON keys. The four JSON
 * overloads forward to two templates, so the plain and the ordered JSON types share one set of
 * rules. A new stage has to be added to both tables and to the constructor's sums.
 */
#include "velora/diarizer/core/PipelineTimings.h"

#include "velora/shared/JsonFields.h"

#include <array>
#include <utility>

namespace velora {

namespace {

// Pairs a display name with a pointer to the member that holds its seconds, so a loop can read the
// stage from whichever timings object it is given.
struct Stage {
    const char* name;
    double PipelineTimings::*seconds;
};

// The six stages in their fixed order, which also breaks ties.
constexpr std::array<Stage, 6> stages{{
    {"Model Compilation", &PipelineTimings::modelCompilationSeconds},
    {"Audio Loading", &PipelineTimings::audioLoadingSeconds},
    {"Segmentation", &PipelineTimings::segmentationSeconds},
    {"Embedding Extraction", &PipelineTimings::embeddingExtractionSeconds},
    {"Speaker Clustering", &PipelineTimings::speakerClusteringSeconds},
    {"Post Processing", &PipelineTimings::postProcessingSeconds},
}};

struct Field {
    const char* key;
    double PipelineTimings::*seconds;
};

// The order here becomes the key order in ordered_json; plain nlohmann::json sorts its keys
// instead.
constexpr std::array<Field, 8> jsonFields{{
    {"modelCompilationSeconds", &PipelineTimings::modelCompilationSeconds},
    {"audioLoadingSeconds", &PipelineTimings::audioLoadingSeconds},
    {"segmentationSeconds", &PipelineTimings::segmentationSeconds},
    {"embeddingExtractionSeconds", &PipelineTimings::embeddingExtractionSeconds},
    {"speakerClusteringSeconds", &PipelineTimings::speakerClusteringSeconds},
    {"postProcessingSeconds", &PipelineTimings::postProcessingSeconds},
    {"totalInferenceSeconds", &PipelineTimings::totalInferenceSeconds},
    {"totalProcessingSeconds", &PipelineTimings::totalProcessingSeconds},
}};

template <class Json>
void writeTimings(Json& json, const PipelineTimings& timings) {
    // Built aside and moved in at the end, so a value that finiteNumber rejects leaves the
    // caller's json as it was.
    Json object = Json::object();
    for (const Field& field : jsonFields) object[field.key] = json_fields::finiteNumber(timings.*field.seconds, field.key);
    json = std::move(object);
}

template <class Json>
void readTimings(const Json& json, PipelineTimings& timings) {
    json_fields::requireObject(json, "an object of pipeline timings");
    // Decoded into a local first, so a missing or bad key throws before the caller's timings
    // change.
    PipelineTimings decoded;
    for (const Field& field : jsonFields) decoded.*field.seconds = json_fields::requiredDouble(json, field.key);
    timings = decoded;
}

}  // namespace

// Inside the initializers the names mean the parameters, not the members of the same name, so the
// totals don't depend on member order. Times of 1, 2, 3, 4, 5 and 6 give an inference total of 12
// and a processing total of 21.
PipelineTimings::PipelineTimings(double modelCompilationSeconds, double audioLoadingSeconds,
                                 double segmentationSeconds, double embeddingExtractionSeconds,
                                 double speakerClusteringSeconds, double postProcessingSeconds)
    : modelCompilationSeconds(modelCompilationSeconds),
      audioLoadingSeconds(audioLoadingSeconds),
      segmentationSeconds(segmentationSeconds),
      embeddingExtractionSeconds(embeddingExtractionSeconds),
      speakerClusteringSeconds(speakerClusteringSeconds),
      postProcessingSeconds(postProcessingSeconds),
      totalInferenceSeconds(segmentationSeconds + embeddingExtractionSeconds + speakerClusteringSeconds),
      totalProcessingSeconds(modelCompilationSeconds + audioLoadingSeconds + segmentationSeconds +
                             embeddingExtractionSeconds + speakerClusteringSeconds + postProcessingSeconds) {}

std::map<std::string, double> PipelineTimings::stagePercentages() const {
    std::map<std::string, double> percentages;
    // Written as a negated comparison so that a NaN total also gives an empty map, as do zero and
    // negative totals.
    if (!(totalProcessingSeconds > 0)) return percentages;
    // A stage of 2 s in a total of 8 s gives 25. The divisor is the stored total, so the shares
    // add up to about 100 only while that total matches the six stages.
    for (const Stage& stage : stages) percentages[stage.name] = this->*stage.seconds / totalProcessingSeconds * 100;
    return percentages;
}

std::string PipelineTimings::bottleneckStage() const {
    const Stage* slowest = &stages[0];
    for (const Stage& stage : stages) {
        // The strict comparison keeps the earlier stage on a tie.
        if (this->*stage.seconds > this->*slowest->seconds) slowest = &stage;
    }
    return slowest->name;
}

void to_json(nlohmann::json& json, const PipelineTimings& timings) { writeTimings(json, timings); }
void to_json(nlohmann::ordered_json& json, const PipelineTimings& timings) { writeTimings(json, timings); }
void from_json(const nlohmann::json& json, PipelineTimings& timings) { readTimings(json, timings); }
void from_json(const nlohmann::ordered_json& json, PipelineTimings& timings) { readTimings(json, timings); }

}  // namespace velora
