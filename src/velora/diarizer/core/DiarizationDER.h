// The diarization error rate of a hypothesis against a reference: both
// segment lists are laid on a frame grid, hypothesis speakers are mapped one
// to one onto reference speakers by their overlap, and missed speech, false
// alarm and speaker confusion are summed over the frames outside a collar
// around each reference boundary.
//
//     auto result = velora::DiarizationDER::compute(reference, hypothesis, 0.01, 0.5);
//     // result.der, result.mapping["spk0"] == "Alice", ...
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velora {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;  // seconds
    double end = 0;

    bool operator==(const DERSpeakerSegment&) const = default;
};

struct DERResult {
    double der = 0;  // (confusion + false alarm + miss) / reference speech; 0 without reference speech
    double confusion = 0;  // seconds
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;  // hypothesis label -> reference label, mapped speakers only

    bool operator==(const DERResult&) const = default;
};

struct DiarizationDER {
    // Frame f stands for the time f x frameStep; a segment covers the frames
    // whose times round into [start, end) (halfway times round down); segments
    // with start >= end cover nothing but still lengthen the grid. `collar` is
    // the full width of the unscored zone around each reference boundary.
    // Throws std::invalid_argument for a frameStep that is not above 0, a
    // negative collar, a non-finite time, or a grid too large to lay out.
    static DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                             double frameStep, double collar);
};

}  // namespace velora
