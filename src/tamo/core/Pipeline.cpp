/*
 * Works out who said what from two audio streams, the mic and the other side, and their timed
 * words. Its parts line the streams up in time, give a word to the speaker span it overlaps most,
 * and join labelled words into turns. Sound from the others that the mic picked up again would
 * appear twice, so echoLag() estimates its delay from loudness curves and ownWords() uses that
 * delay to drop mic words that look like echoes. withoutStrayEcho() does a similar job on finished
 * turns. Times are in seconds, and the two streams must share a time base before they are
 * compared.
 */
#include "tamo/core/Pipeline.h"

#include "platform/text/NumberFormat.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tamo {

namespace {

using velora::WordTiming;

// A hundred frames make a second; the factors of 100 in shapeLikeness() and echoLag() rest on this
// and must change with it.
constexpr int frameSamples = 160;          // 10 ms
constexpr std::int64_t maximumFrames = 60000;  // 600 s
// Exactly 401 frames, so that even at the highest lag of 200 there are 201 pairs of frames to
// correlate.
constexpr std::size_t minimumEchoSamples = 64160;
// Lags are in frames, from -1 s to 2 s; a positive one means the mic hears the sound later than
// the others' stream has it.
constexpr int lowestLag = -100;
constexpr int highestLag = 200;
constexpr int shapeShifts = 36;
// The value frameEnergy() gives for a frame of zeros, so frames outside a stream look just like
// silence.
constexpr float silentFrame = -100.0f;

// Truncation toward zero that stays defined for any double: NaN gives 0 and
// values beyond the 64-bit range are held at its ends.
std::int64_t truncated(double value) {
    if (std::isnan(value)) return 0;
    // The limits lie just inside the 64-bit range, since casting a double beyond that range is
    // undefined.
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Mean square in decibels: samples of 1.0 give about 0, zeros give -100 because the added 1e-10
// keeps the logarithm finite. The frame must lie wholly inside the samples.
float frameEnergy(std::span<const float> samples, std::int64_t frame) {
    float squares = 0;
    const float* first = samples.data() + frame * frameSamples;
    for (int i = 0; i < frameSamples; ++i) squares += first[i] * first[i];
    return 10.0f * std::log10(squares / frameSamples + 1e-10f);
}

// Energies of the frames that lie wholly inside the stream, at most `limit`.
std::vector<float> loudnessCurve(std::span<const float> samples, std::int64_t limit) {
    // A partial frame at the end is left out: 1000 samples give 6 frames and the last 40 are
    // ignored.
    const std::int64_t frames = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()) / frameSamples, limit);
    std::vector<float> curve(static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) curve[static_cast<std::size_t>(k)] = frameEnergy(samples, k);
    return curve;
}

// Pearson correlation; 0 when either side does not vary.
double pearson(std::span<const float> x, std::span<const float> y) {
    const std::size_t n = std::min(x.size(), y.size());
    if (n == 0) return 0;
    double sumX = 0, sumY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sumX += x[i];
        sumY += y[i];
    }
    const double meanX = sumX / static_cast<double>(n);
    const double meanY = sumY / static_cast<double>(n);
    double products = 0, squaresX = 0, squaresY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = x[i] - meanX;
        const double dy = y[i] - meanY;
        products += dx * dy;
        squaresX += dx * dx;
        squaresY += dy * dy;
    }
    // Without this, a flat curve such as pure silence would divide 0 by 0 and yield NaN.
    if (squaresX == 0 || squaresY == 0) return 0;
    return products / std::sqrt(squaresX * squaresY);
}

// Lets a window reach past either end of the call and still keep its full length.
float curveAt(const std::vector<float>& curve, std::int64_t frame) {
    if (frame < 0 || frame >= static_cast<std::int64_t>(curve.size())) return silentFrame;
    return curve[static_cast<std::size_t>(frame)];
}

// The window from 0.15 s before to 0.15 s after a word, in frames.
std::vector<float> window(const std::vector<float>& curve, std::int64_t first, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = curveAt(curve, first + i);
    return values;
}

// The best correlation, never below 0, of the mic's loudness around the word
// with the others' loudness 0 to 350 ms earlier.
double shapeLikeness(const WordTiming& word, const std::vector<float>& micCurve, const std::vector<float>& othersCurve) {
    // A word from 2.0 to 2.5 s starts at frame 185 and spans 80 frames. The minimum of 10 keeps
    // the window usable when a word's end lies before its start.
    const std::int64_t first = truncated((word.startTime - 0.15) * 100);
    const std::int64_t count = std::max<std::int64_t>(10, truncated((word.endTime - word.startTime + 0.3) * 100));
    if (count > maximumFrames) return 0;  // no real word is ten minutes long
    const std::vector<float> mine = window(micCurve, first, count);
    double best = 0;
    for (int shift = 0; shift < shapeShifts; ++shift) {
        best = std::max(best, pearson(mine, window(othersCurve, first - shift, count)));
    }
    return best;
}

// A variable set to empty text counts as set, so the fallback is not used for it.
std::string environment(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : fallback;
}

// Text that does not parse as a number gives the fallback, as an unset variable does.
double environmentNumber(const char* name, double fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    return platform::text::parseDouble(value).value_or(fallback);
}

// "energy+shape" becomes "energy". A plain "shape" has no plus sign and stays, which is why
// dropsAsEcho() knows that name.
std::string withoutShapeSuffix(std::string mode) {
    static constexpr std::string_view suffix = "+shape";
    for (std::size_t at; (at = mode.find(suffix)) != std::string::npos;) mode.erase(at, suffix.size());
    return mode;
}

// "shape" answers false because ownWords() has already applied the shape test by then. Any name
// not listed, "both" among them, drops a word when either test says echo.
bool dropsAsEcho(const std::string& baseMode, bool energyEcho, bool textEcho) {
    if (baseMode == "energy") return energyEcho;
    if (baseMode == "text") return textEcho;
    if (baseMode == "none" || baseMode == "shape") return false;
    return energyEcho || textEcho;
}

// Counts runs between spaces, so doubled spaces add nothing; a tab or line feed is part of a word.
std::size_t wordCount(const std::string& text) {
    std::size_t count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

// Pads the stream that began later with silence at its front, so one sample index means the same
// moment in both. With the mic starting 2 s after the others, the mic gets 2 * sampleRate zeros.
// If either start is unknown, both streams come back unshifted.
Pipeline::Aligned Pipeline::align(std::vector<float> mic, std::optional<Date> micStart, std::vector<float> others,
                                  std::optional<Date> othersStart) {
    if (!micStart || !othersStart) return {std::move(mic), std::move(others)};
    const double seconds = std::chrono::duration<double>(*micStart - *othersStart).count();
    const std::int64_t offset = truncated(seconds * sampleRate);
    if (offset > 0) mic.insert(mic.begin(), static_cast<std::size_t>(offset), 0.0f);
    if (offset < 0) others.insert(others.begin(), static_cast<std::size_t>(-offset), 0.0f);
    return {std::move(mic), std::move(others)};
}

// Sums the overlap per id, as one speaker may hold several spans. For a word from 1.0 to 2.0 with
// A until 1.3, B until 1.6 and A again after, A has 0.7 against 0.3 and wins. The result is empty
// only when there are no spans or the chosen span's id is empty.
std::string Pipeline::voice(const WordTiming& word, const std::vector<Span>& spans) {
    std::vector<std::pair<std::string, double>> sums;  // in the order the ids are met
    for (const Span& span : spans) {
        const double overlap = std::min(span.end, word.endTime) - std::max(word.startTime, span.start);
        if (!(overlap > 0)) continue;
        auto found = std::find_if(sums.begin(), sums.end(), [&](const auto& sum) { return sum.first == span.id; });
        if (found == sums.end()) sums.emplace_back(span.id, overlap);
        else found->second += overlap;
    }
    if (!sums.empty()) {
        const auto* best = &sums.front();
        for (const auto& sum : sums) {
            // Equal totals are settled by idBefore(), not by which span came first in the list.
            if (sum.second > best->second || (sum.second == best->second && idBefore(sum.first, best->first))) {
                best = &sum;
            }
        }
        return best->first;
    }
    if (spans.empty()) return "";
    // No span overlaps the word, so the one with the edge closest to its middle is taken: for a
    // middle of 5.0, a span from 5.5 (0.5 away) beats one ending at 4.0. The earlier span wins a
    // tie.
    const double middle = (word.startTime + word.endTime) * 0.5;
    const Span* nearest = nullptr;
    double nearestDistance = 0;
    for (const Span& span : spans) {
        const double distance = std::min(std::fabs(span.end - middle), std::fabs(span.start - middle));
        if (!nearest || distance < nearestDistance) {
            nearest = &span;
            nearestDistance = distance;
        }
    }
    return nearest->id;
}

// Takes the number from the label's last space-separated word: "Speaker 3" gives 3, with trailing
// spaces ignored. A label without a number gives 99, and "Me" comes before any positive number.
std::int64_t Pipeline::rank(std::string_view label) {
    if (label == "Me") return 0;
    std::string_view last;
    for (std::size_t from = 0; from <= label.size();) {
        std::size_t space = label.find(' ', from);
        if (space == std::string_view::npos) space = label.size();
        if (space > from) last = label.substr(from, space - from);
        from = space + 1;
    }
    if (last.empty()) return 99;
    return platform::text::parseInt(last).value_or(99);
}

// The range is clipped to the stream and the mean is taken over the samples left, so a word that
// sticks out past an end is not made quieter by it. A range with nothing left gives 0.
float Pipeline::rms(std::span<const float> samples, double from, double to) {
    const std::int64_t first = std::max<std::int64_t>(0, truncated(from * sampleRate));
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(samples.size()), truncated(to * sampleRate));
    if (first >= end) return 0;
    double squares = 0;
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(end); ++i) {
        squares += double(samples[i]) * samples[i];
    }
    return static_cast<float>(std::sqrt(squares / static_cast<double>(end - first)));
}

float Pipeline::echoRatio() {
    // Read from the environment once, at the first call; later changes to the variable have no
    // effect in this process.
    static const float ratio = static_cast<float>(environmentNumber("TAMO_ECHO_RATIO", 1.5));
    return ratio;
}

// Slides one loudness curve along the other and keeps the lag with the highest correlation.
// Streams too short to judge return a default Echo.
Pipeline::Echo Pipeline::echoLag(std::span<const float> mic, std::span<const float> others) {
    const std::size_t n = std::min(mic.size(), others.size());
    if (n < minimumEchoSamples) return {};
    // Both streams are cut to the same length first, so the curves have equally many frames; the
    // cap of 600 s bounds the work for the 301 lags.
    const std::vector<float> micCurve = loudnessCurve(mic.first(n), maximumFrames);
    const std::vector<float> othersCurve = loudnessCurve(others.first(n), maximumFrames);
    const auto frames = static_cast<std::int64_t>(micCurve.size());
    int bestLag = 0;
    double best = -1;
    for (int lag = lowestLag; lag <= highestLag; ++lag) {
        // Mic frame j pairs with others frame j - lag.
        const std::int64_t first = std::max<std::int64_t>(0, lag);
        // With 1000 frames, lag 25 pairs mic frames 25 to 999 with others frames 0 to 974; lag -25
        // pairs mic frames 0 to 974 with 25 to 999. Both spans stay inside their curves.
        const std::int64_t end = std::min<std::int64_t>(frames, frames + lag);
        const std::span<const float> mine(micCurve.data() + first, static_cast<std::size_t>(end - first));
        const std::span<const float> theirs(othersCurve.data() + (first - lag), static_cast<std::size_t>(end - first));
        const double r = pearson(mine, theirs);
        if (r > best) {
            best = r;
            bestLag = lag;
        }
    }
    // A best lag of 12 frames is returned as 0.12 s. Below a correlation of 0.1 the lag is taken
    // as chance, so 0 is reported with the weak correlation.
    if (best >= 0.1) return {bestLag / 100.0, static_cast<float>(best)};
    return {0, static_cast<float>(std::max(best, 0.0))};
}

// Makes spellings comparable: "Don't," and "dont" both give "dont". Works on whole code points, so
// a letter stored as a surrogate pair is judged as one character.
std::string Pipeline::echoKey(std::string_view text) {
    const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
    QString key;
    for (const uint code : lower.toUcs4()) {
        const char32_t c = code;
        if (QChar::isLetterOrNumber(c)) key += QString::fromUcs4(&c, 1);
    }
    return key.toStdString();
}

// Tests each mic word for being an echo of the others: by loudness shape if the mode names it,
// then by energy and by text. `words` and `theirs` must be timed on the same base as the two
// streams. The words kept stay in their given order.
std::vector<WordTiming> Pipeline::ownWords(const std::vector<WordTiming>& words, std::span<const float> mic,
                                           std::span<const float> others, const std::vector<WordTiming>& theirs) {
    const double lag = echoLag(mic, others).seconds;
    const float ratio = echoRatio();
    const std::string mode = environment("TAMO_ECHO", "both");
    const double threshold = environmentNumber("TAMO_ECHO_CORR", 0.6);
    const bool shape = mode.find("shape") != std::string::npos;
    const std::string baseMode = withoutShapeSuffix(mode);

    std::vector<float> micCurve, othersCurve;
    if (shape) {
        // No frame limit here, unlike in echoLag(), because words late in a long call need their
        // part of the curve too.
        micCurve = loudnessCurve(mic, std::numeric_limits<std::int64_t>::max());
        othersCurve = loudnessCurve(others, std::numeric_limits<std::int64_t>::max());
    }
    std::vector<std::string> theirKeys;
    theirKeys.reserve(theirs.size());
    for (const WordTiming& word : theirs) theirKeys.push_back(echoKey(word.word));

    std::vector<WordTiming> kept;
    for (const WordTiming& word : words) {
        // This test drops a word by itself, whatever the base mode says.
        if (shape && shapeLikeness(word, micCurve, othersCurve) >= threshold) continue;
        const double s = word.startTime, e = word.endTime;
        // A sound at time t in the others' stream reaches the mic at t + lag, so the others are
        // measured lag seconds earlier. With a ratio of 1.5, an others' level of 0.09 against 0.05
        // in the mic is an echo, since 0.09 exceeds 0.075.
        const bool energyEcho = rms(others, s - lag, e - lag) > ratio * rms(mic, s, e);
        bool textEcho = false;
        // A word of punctuation alone has an empty key and would otherwise match any other such
        // word nearby.
        if (const std::string key = echoKey(word.word); !key.empty()) {
            for (std::size_t i = 0; i < theirs.size() && !textEcho; ++i) {
                textEcho = std::fabs(theirs[i].startTime - (s - lag)) < 1.0 && theirKeys[i] == key;
            }
        }
        if (!dropsAsEcho(baseMode, energyEcho, textEcho)) kept.push_back(word);
    }
    return kept;
}

// Drops a "Me" turn of at most two words wedged between the others' words. For a turn from 10.0 to
// 10.3, words of theirs ending at 9.7 and starting at 10.6 make it stray; if their next word came
// at 11.5, past the 0.8 s limit, it would stay.
std::vector<Meeting::Turn> Pipeline::withoutStrayEcho(const std::vector<Meeting::Turn>& turns,
                                                      const std::vector<WordTiming>& theirs) {
    std::vector<Meeting::Turn> kept;
    for (const Meeting::Turn& turn : turns) {
        const bool stray =
            turn.speaker == "Me" && wordCount(turn.text) <= 2 &&
            std::any_of(theirs.begin(), theirs.end(),
                        [&](const WordTiming& w) { return w.endTime > turn.start - 0.8 && w.endTime <= turn.start + 0.1; }) &&
            std::any_of(theirs.begin(), theirs.end(),
                        [&](const WordTiming& w) { return w.startTime >= turn.end - 0.1 && w.startTime < turn.end + 0.8; });
        if (!stray) kept.push_back(turn);
    }
    return kept;
}

// Sorts by start time, leaving words with equal starts in their given order, then extends the last
// turn or opens a new one.
std::vector<Meeting::Turn> Pipeline::turns(std::vector<LabelledWord> words) {
    std::stable_sort(words.begin(), words.end(),
                     [](const LabelledWord& a, const LabelledWord& b) { return a.word.startTime < b.word.startTime; });
    std::vector<Meeting::Turn> result;
    for (LabelledWord& labelled : words) {
        const WordTiming& word = labelled.word;
        // Looks at the last turn alone, so a word from someone else in between splits a speaker's
        // turn. After a turn ending at 12.0, the same speaker's word at 14.9 joins it and one at
        // 15.0 starts afresh; an overlapping word has a negative gap and joins.
        if (!result.empty() && result.back().speaker == labelled.speaker && word.startTime - result.back().end < 3.0) {
            Meeting::Turn& turn = result.back();
            turn.text += ' ';
            turn.text += word.word;
            turn.end = word.endTime;
        } else {
            result.push_back({std::move(labelled.speaker), word.startTime, word.endTime, word.word});
        }
    }
    return result;
}

}  // namespace tamo
