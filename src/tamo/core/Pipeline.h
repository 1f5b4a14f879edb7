// The processing pipeline's pure rules: putting the two streams on one time
// base, telling the user's own words from the others' voices heard through
// the speakers (echo), finding whose span a word belongs to, and joining
// labelled words into turns.
//
// Streams are 16 kHz mono float samples; "others" is the system sound (the
// remote participants), "mic" the user's microphone; time 0 is the first
// sample of either. Echo tuning comes from the environment: TAMO_ECHO (mode:
// "energy", "text", "none", "shape", "both" (default), each optionally
// followed by "+shape"), TAMO_ECHO_RATIO (1.5, read once per process) and
// TAMO_ECHO_CORR (0.6).
//
//   auto kept = tamo::Pipeline::ownWords(micWords, mic, others, theirWords);
//   auto turns = tamo::Pipeline::withoutStrayEcho(tamo::Pipeline::turns(labelled), theirWords);
#pragma once

#include "tamo/core/InternetDate.h"
#include "tamo/core/Meeting.h"
#include "velora/asr/parakeet/TokenTiming.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

class Pipeline {
public:
    static constexpr int sampleRate = 16000;

    // A word with the speaker label it was given ("Me", "Speaker 1", ...).
    struct LabelledWord {
        velora::WordTiming word;
        std::string speaker;
    };

    // One stretch of one diarizer speaker on the others' time line; `id` is
    // "n<index>" for the end-to-end diarizer, "v<id>" for the offline one.
    struct Span {
        std::string id;
        double start = 0;
        double end = 0;
    };

    struct Echo {
        double seconds = 0;   // how much later the others' sound reaches the mic
        float likeness = 0;   // correlation of the loudness curves at that lag
        bool operator==(const Echo&) const = default;
    };

    struct Aligned {
        std::vector<float> mic;
        std::vector<float> others;
    };

    // Both streams on one time base: the one that started later gets silence
    // in front. Either start absent: both unchanged.
    static Aligned align(std::vector<float> mic, std::optional<Date> micStart, std::vector<float> others,
                         std::optional<Date> othersStart);

    // The diarizer id a word belongs to: the id with the most overlap, else
    // the span nearest the word's midpoint, "" without spans. Equal overlaps
    // go to the id met first in span order.
    static std::string voice(const velora::WordTiming& word, const std::vector<Span>& spans);

    // Sort rank of a speaker label: "Me" 0, "Speaker <n>" n, anything else 99.
    static std::int64_t rank(std::string_view label);

    // Root mean square of the samples between `from` and `to` seconds; 0 for
    // a window outside the stream.
    static float rms(std::span<const float> samples, double from, double to);

    // TAMO_ECHO_RATIO, or 1.5 when unset or not a number; read once.
    static float echoRatio();

    // The lag (-1 s to +2 s, in 10 ms steps) at which the mic's loudness
    // curve best follows the others', over at most the first 600 s. Streams
    // shorter than 64160 common samples, or a best correlation below 0.1,
    // give 0 s.
    static Echo echoLag(std::span<const float> mic, std::span<const float> others);

    // The mic words that are the user's own, in their order (see TAMO_ECHO).
    static std::vector<velora::WordTiming> ownWords(const std::vector<velora::WordTiming>& words,
                                                    std::span<const float> mic, std::span<const float> others,
                                                    const std::vector<velora::WordTiming>& theirs);

    // Drops "Me" turns of one or two words caught in a pause of the others'
    // speech (their words end just before and start just after it).
    static std::vector<Meeting::Turn> withoutStrayEcho(const std::vector<Meeting::Turn>& turns,
                                                       const std::vector<velora::WordTiming>& theirs);

    // Labelled words (any order) joined into turns in time order: a change of
    // speaker or a pause of 3 s or more starts a new turn.
    static std::vector<Meeting::Turn> turns(std::vector<LabelledWord> words);

    // The text test's key: lower-cased, letters and numbers only.
    static std::string echoKey(std::string_view text);
};

}  // namespace tamo
