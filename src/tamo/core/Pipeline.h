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
//
// An instance owns the three speech engines for its life and runs one
// meeting's road: words of both sides, speakers of the others' side, echo
// removal, turns and one voice print per speaker.
//
//   tamo::Pipeline pipeline(loader);
//   pipeline.prepare(speechModelFolder);
//   auto result = pipeline.process(others, mic);
#pragma once

#include "tamo/core/InternetDate.h"
#include "tamo/core/Meeting.h"
#include "tamo/core/PipelineEngines.h"
#include "velora/asr/parakeet/TokenTiming.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

    // One processed meeting. `speakers` are the labels of `turns` ("Me"
    // first); `prints` holds a voice print per label of the others' side that
    // has one; `timings` holds seconds and echo figures.
    struct Result {
        std::vector<Meeting::Turn> turns;
        std::vector<std::string> speakers;
        std::map<std::string, std::vector<float>> prints;
        std::map<std::string, double> timings;
    };

    // Sides this short are skipped without calling the models.
    static constexpr std::size_t wordsMinimum = 8000;           // more samples needed for words
    static constexpr std::size_t diarizationMinimum = 16000;    // more samples needed for speakers

    explicit Pipeline(std::shared_ptr<EngineLoader> loader);

    // Loads whatever engine is still missing, in the order recogniser,
    // end-to-end diarizer, offline diarizer; the first failure is thrown and
    // the engines loaded before it stay. Nothing to do once ready.
    void prepare(const std::filesystem::path& asrDirectory);
    bool ready() const;

    // One meeting: `others` and `mic` already on one time base (align); no
    // mic, or an empty one, means no microphone side. Throws PipelineError
    // when not ready, and the recogniser's or end-to-end diarizer's errors;
    // an offline diarizer failure only costs the prints.
    Result process(const std::vector<float>& others, const std::optional<std::vector<float>>& mic) const;

    // The voice prints of the end-to-end diarizer's ids: for each id, the
    // offline id it overlaps most in total (ties: the lowest id) lends its
    // print, when it has one.
    static std::map<std::string, std::vector<float>> borrowedPrints(
        const std::vector<Span>& spans, const std::vector<Span>& offline,
        const std::map<std::string, std::vector<float>>& offlinePrints);

    // Labels "Speaker 1", "Speaker 2" ... by each id's first span; `spans`
    // are sorted by start on return (stable).
    static std::map<std::string, std::string> labels(std::vector<Span>& spans);

    // Order of ids for ties: a trailing number compares as a number ("n2"
    // before "n10"), the rest as text.
    static bool idBefore(std::string_view a, std::string_view b);

    // Both streams on one time base: the one that started later gets silence
    // in front. Either start absent: both unchanged.
    static Aligned align(std::vector<float> mic, std::optional<Date> micStart, std::vector<float> others,
                         std::optional<Date> othersStart);

    // The diarizer id a word belongs to: the id with the most overlap, else
    // the span nearest the word's midpoint, "" without spans. Equal overlaps
    // go to the lowest id (idBefore); equally near spans to the first.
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

private:
    struct Engines {
        std::shared_ptr<WordsEngine> asr;
        std::shared_ptr<SpeakersEngine> nemotron;
        std::shared_ptr<OfflineEngine> vbx;
    };

    Engines engines() const;

    std::shared_ptr<EngineLoader> loader_;
    std::mutex preparing_;          // one prepare at a time
    mutable std::mutex processing_; // one meeting at a time; a prepare may run meanwhile
    mutable std::mutex fields_;     // guards engines_
    Engines engines_;
};

}  // namespace tamo
