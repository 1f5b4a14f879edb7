/*
 * Adapts the offline diarizer manager to the pipeline's result type. load prepares the models
 * before wrapping the manager, so diarize can process samples straight away; a manager passed to
 * the constructor directly is not prepared here.
 */
#include "tamo/engines/OfflineSpeakers.h"

#include <utility>

namespace tamo {

OfflineSpeakers::OfflineSpeakers(std::shared_ptr<velora::OfflineDiarizerManager> manager)
    : manager_(std::move(manager)) {}

std::shared_ptr<OfflineSpeakers> OfflineSpeakers::load() {
    auto manager = std::make_shared<velora::OfflineDiarizerManager>(velora::OfflineDiarizerConfig::defaultConfig());
    manager->prepareModels();
    return std::make_shared<OfflineSpeakers>(std::move(manager));
}

OfflineDiarization OfflineSpeakers::diarize(const std::vector<float>& samples) {
    // Serialises calls on this object only; another holder of the shared manager is not covered by
    // this lock.
    std::lock_guard lock(mutex_);
    const auto result = manager_->process(samples);
    OfflineDiarization diarization;
    diarization.segments.reserve(result.segments.size());
    for (const auto& segment : result.segments) {
        diarization.segments.push_back({segment.speakerId, segment.startTimeSeconds, segment.endTimeSeconds});
    }
    // Without a speaker database the segments are still returned, and prints keeps its initial
    // value.
    if (result.speakerDatabase) diarization.prints = *result.speakerDatabase;
    return diarization;
}

}  // namespace tamo
