// The pipeline instance: its engines and the road of one meeting.
#include "tamo/core/Pipeline.h"

#include "tamo/core/PipelineError.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <unordered_map>
#include <utility>

namespace tamo {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The limit is exclusive: a side of exactly 8000 samples, half a second at 16 kHz, still gives no
// words and the recogniser is not called.
std::vector<velora::WordTiming> wordsOf(const std::vector<float>& samples, WordsEngine& asr) {
    if (samples.size() <= Pipeline::wordsMinimum) return {};
    return asr.words(samples);
}

// The "n" prefix keeps these ids apart from the "v" ids of the offline diarizer, and the index
// stays at the end of the id so that idBefore can compare it as a number.
std::vector<Pipeline::Span> spansOf(const std::vector<SpeakerStretch>& stretches) {
    std::vector<Pipeline::Span> spans;
    spans.reserve(stretches.size());
    for (const auto& stretch : stretches) {
        spans.push_back({"n" + std::to_string(stretch.speaker), double(stretch.start), double(stretch.end)});
    }
    return spans;
}

// The offline diarizer's failure is not the meeting's: it only costs prints.
OfflineDiarization offlineOrNothing(OfflineEngine& vbx, const std::vector<float>& samples) {
    try {
        return vbx.diarize(samples);
    } catch (const std::exception&) {
        return {};
    }
}

std::size_t distinctIds(const std::vector<Pipeline::Span>& spans) {
    std::set<std::string> ids;
    for (const auto& span : spans) ids.insert(span.id);
    return ids.size();
}

// The keys of `prints` are ids from the same diarizer as `spans`, whichever one was chosen, so one
// label map serves both.
struct Speakers {
    std::vector<Pipeline::Span> spans;
    std::map<std::string, std::vector<float>> prints;  // by diarizer id
};

// Both diarizers run on each call, one after the other. The offline result then either lends its
// prints to the end-to-end spans or replaces them altogether.
Speakers speakersOf(const std::vector<float>& others, SpeakersEngine& nemotron, OfflineEngine& vbx,
                    std::map<std::string, double>& timings) {
    auto start = Clock::now();
    auto spans = spansOf(nemotron.stretches(others));
    timings["nemotron"] = secondsSince(start);

    // Restarting the clock keeps the two timings separate; "vbx" also covers the renaming of ids
    // below.
    start = Clock::now();
    const auto offline = offlineOrNothing(vbx, others);
    std::vector<Pipeline::Span> offlineSpans;
    offlineSpans.reserve(offline.segments.size());
    for (const auto& segment : offline.segments) {
        offlineSpans.push_back({"v" + segment.speakerId, double(segment.start), double(segment.end)});
    }
    std::map<std::string, std::vector<float>> offlinePrints;
    for (const auto& [id, print] : offline.prints) offlinePrints["v" + id] = print;
    timings["vbx"] = secondsSince(start);

    // A full house of end-to-end speakers means it ran out of slots: the
    // clustering diarizer's speakers are then the better guess.
    if (distinctIds(spans) >= std::size_t(SpeakersEngine::speakers)) {
        timings["diarizer_vbx"] = 1;
        return {std::move(offlineSpans), std::move(offlinePrints)};
    }
    // The prints must be worked out before the next line moves `spans` away.
    auto prints = Pipeline::borrowedPrints(spans, offlineSpans, offlinePrints);
    return {std::move(spans), std::move(prints)};
}

}  // namespace

Pipeline::Pipeline(std::shared_ptr<EngineLoader> loader) : loader_(std::move(loader)) {}

// Hands out copies of the shared pointers, so the lock is held only briefly and a caller's engines
// stay alive while it uses them.
Pipeline::Engines Pipeline::engines() const {
    std::lock_guard lock(fields_);
    return engines_;
}

bool Pipeline::ready() const {
    const auto current = engines();
    return current.asr && current.nemotron && current.vbx;
}

// `preparing_` is held throughout, so a second caller waits and then finds the engines already
// there. `fields_` is taken only to read or store a pointer: each load is evaluated as an argument
// before `store` locks, so ready() and process() are not blocked by a slow load. Storing each
// engine at once lets a later call resume at the one that failed.
void Pipeline::prepare(const std::filesystem::path& asrDirectory) {
    std::lock_guard preparing(preparing_);
    auto store = [this](auto member, auto engine) {
        std::lock_guard lock(fields_);
        engines_.*member = std::move(engine);
    };
    if (!engines().asr) store(&Engines::asr, loader_->loadWords(asrDirectory));
    if (!engines().nemotron) store(&Engines::nemotron, loader_->loadSpeakers());
    if (!engines().vbx) store(&Engines::vbx, loader_->loadOffline());
}

Pipeline::Result Pipeline::process(const std::vector<float>& others, const std::optional<std::vector<float>>& mic) const {
    std::lock_guard processing(processing_);
    const Engines models = engines();
    if (!models.asr || !models.nemotron || !models.vbx) throw PipelineError();

    Result result;
    auto& timings = result.timings;
    const auto start = Clock::now();
    const auto theirs = wordsOf(others, *models.asr);
    std::vector<velora::WordTiming> kept;
    if (mic && !mic->empty()) {
        const auto heard = wordsOf(*mic, *models.asr);
        kept = ownWords(heard, *mic, others, theirs);
        // Measured here for the timings only; the words were already filtered by the call above.
        const Echo echo = echoLag(*mic, others);
        timings["echo_lag"] = echo.seconds;
        timings["echo_likeness"] = std::max(0.0, double(echo.likeness));
        timings["mic_words_kept"] = double(kept.size());
        timings["mic_words_heard"] = double(heard.size());
    }
    // Covers recognition of both sides as well as the echo work.
    timings["words"] = secondsSince(start);

    Speakers speakers;
    // With 16000 samples (one second) or fewer `speakers` stays empty, and all words of the others
    // become "Speaker 1" below.
    if (others.size() > diarizationMinimum) speakers = speakersOf(others, *models.nemotron, *models.vbx, timings);
    // This also sorts the spans by start, which must happen before voice() is called, since
    // equally near spans are settled by their order.
    const auto labelOf = labels(speakers.spans);

    std::vector<LabelledWord> labelled;
    labelled.reserve(theirs.size() + kept.size());
    for (const auto& word : theirs) {
        const auto found = labelOf.find(voice(word, speakers.spans));
        labelled.push_back({word, found == labelOf.end() ? "Speaker 1" : found->second});
    }
    // Appending the user's words after all the others' is fine, because turns() accepts any order.
    for (const auto& word : kept) labelled.push_back({word, "Me"});
    result.turns = withoutStrayEcho(turns(std::move(labelled)), theirs);

    // Speakers are collected from the finished turns, so a diarizer speaker without words, or a
    // "Me" whose turns were all dropped, is not listed.
    for (const auto& turn : result.turns) {
        if (std::find(result.speakers.begin(), result.speakers.end(), turn.speaker) == result.speakers.end()) {
            result.speakers.push_back(turn.speaker);
        }
    }
    std::stable_sort(result.speakers.begin(), result.speakers.end(),
                     [](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    // Rekeys the prints from diarizer id to label; a print whose id has no span has no label and
    // is dropped.
    for (auto& [id, print] : speakers.prints) {
        const auto found = labelOf.find(id);
        if (found != labelOf.end()) result.prints[found->second] = std::move(print);
    }
    return result;
}

// Overlaps are summed per offline id over all spans of one id. If n0 covers 0 to 10 s, v1 covers 0
// to 4 and 8 to 10, and v2 covers 4 to 8, then v1 wins with 6 s against 4 s.
std::map<std::string, std::vector<float>> Pipeline::borrowedPrints(
    const std::vector<Span>& spans, const std::vector<Span>& offline,
    const std::map<std::string, std::vector<float>>& offlinePrints) {
    // Offline ids as small numbers, so the inner loop adds into an array.
    std::vector<std::string> offlineIds;
    std::unordered_map<std::string, std::size_t> offlineIndex;
    std::vector<std::size_t> offlineOf;
    offlineOf.reserve(offline.size());
    for (const auto& span : offline) {
        const auto [it, added] = offlineIndex.try_emplace(span.id, offlineIds.size());
        if (added) offlineIds.push_back(span.id);
        offlineOf.push_back(it->second);
    }
    std::map<std::string, std::vector<const Span*>> byId;
    for (const auto& span : spans) byId[span.id].push_back(&span);

    std::map<std::string, std::vector<float>> prints;
    std::vector<double> sums(offlineIds.size());
    // Marks the offline ids that overlap at all; without it an untouched id could win with a sum
    // of 0.
    std::vector<bool> met(offlineIds.size());
    for (const auto& [id, own] : byId) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(met.begin(), met.end(), false);
        for (const Span* span : own) {
            for (std::size_t i = 0; i < offline.size(); ++i) {
                // Negative for spans that lie apart and 0 for spans that merely touch; neither
                // counts.
                const double overlap = std::min(span->end, offline[i].end) - std::max(span->start, offline[i].start);
                if (overlap > 0) {
                    sums[offlineOf[i]] += overlap;
                    met[offlineOf[i]] = true;
                }
            }
        }
        std::optional<std::size_t> winner;
        for (std::size_t k = 0; k < offlineIds.size(); ++k) {
            if (!met[k]) continue;
            if (!winner || sums[k] > sums[*winner] ||
                (sums[k] == sums[*winner] && idBefore(offlineIds[k], offlineIds[*winner]))) {
                winner = k;
            }
        }
        if (!winner) continue;
        // A winner without a print leaves the id without one; the runner-up is not tried.
        const auto print = offlinePrints.find(offlineIds[*winner]);
        if (print != offlinePrints.end()) prints[id] = print->second;
    }
    return prints;
}

std::map<std::string, std::string> Pipeline::labels(std::vector<Span>& spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::map<std::string, std::string> labelOf;
    for (const auto& span : spans) {
        if (!labelOf.contains(span.id)) {
            // The size is read before the insertion, so numbering starts at 1. If n3 starts at 0.5
            // s and n0 at 2 s, n3 becomes "Speaker 1" and n0 "Speaker 2".
            labelOf.emplace(span.id, "Speaker " + std::to_string(labelOf.size() + 1));
        }
    }
    return labelOf;
}

// Numbers are compared as digit strings, shorter first, so a long one cannot overflow: "n2"
// precedes "n10" because one digit is fewer than two. Leading zeros are ignored at first, and
// "n02" and "n2" are then settled by plain text.
bool Pipeline::idBefore(std::string_view a, std::string_view b) {
    auto split = [](std::string_view id) {
        std::size_t digits = id.size();
        while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') --digits;
        std::string_view number = id.substr(digits);
        while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
        return std::pair{id.substr(0, digits), number};
    };
    const auto [headA, numberA] = split(a);
    const auto [headB, numberB] = split(b);
    if (headA != headB) return a < b;
    if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
    if (numberA != numberB) return numberA < numberB;
    return a < b;
}

}  // namespace tamo
