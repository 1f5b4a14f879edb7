// What the pipeline needs of the speech models, as three small interfaces, so
// the pipeline's rules stay free of any model library: the words of one side,
// the stretches of the end-to-end diarizer (at most 8 speakers) and the
// offline diarizer's segments with one voice print per speaker. A loader
// makes each of them once; production binds the speech library's managers
// (tamo/engines), tests script them.
#pragma once

#include "velora/asr/parakeet/TokenTiming.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tamo {

// The recogniser: every word of one side, with seconds from the side's start.
class WordsEngine {
public:
    virtual ~WordsEngine() = default;
    virtual std::vector<velora::WordTiming> words(const std::vector<float>& samples) = 0;
};

// One run of one end-to-end diarizer speaker (index 0 to 7).
struct SpeakerStretch {
    int speaker = 0;
    float start = 0;
    float end = 0;
};

// The end-to-end diarizer over a whole stream: its speakers' stretches, cut
// with the pipeline's settings below.
class SpeakersEngine {
public:
    static constexpr int speakers = 8;
    static constexpr float threshold = 0.5f;
    static constexpr float frameSeconds = 0.01f;
    static constexpr float minimumSeconds = 0.2f;

    virtual ~SpeakersEngine() = default;
    virtual std::vector<SpeakerStretch> stretches(const std::vector<float>& samples) = 0;
};

struct OfflineDiarization {
    struct Segment {
        std::string speakerId;
        float start = 0;
        float end = 0;
    };
    std::vector<Segment> segments;
    std::map<std::string, std::vector<float>> prints;  // by speaker id
};

// The offline clustering diarizer, the source of the voice prints.
class OfflineEngine {
public:
    virtual ~OfflineEngine() = default;
    virtual OfflineDiarization diarize(const std::vector<float>& samples) = 0;
};

// Makes the three engines; each call may fail with the model's own error.
class EngineLoader {
public:
    virtual ~EngineLoader() = default;
    virtual std::shared_ptr<WordsEngine> loadWords(const std::filesystem::path& asrDirectory) = 0;
    virtual std::shared_ptr<SpeakersEngine> loadSpeakers() = 0;
    virtual std::shared_ptr<OfflineEngine> loadOffline() = 0;
};

}  // namespace tamo
