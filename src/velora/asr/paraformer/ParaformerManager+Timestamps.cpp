// Timed segments of a Paraformer transcript: tokens placed on a 20 ms grid by
// the upsampled CIF weights and snapped to voiced runs of the audio's energy.
#include "velora/asr/paraformer/ParaformerManager.h"

#include "velora/asr/RecognizerText.h"
#include "velora/asr/paraformer/ParaformerConfig.h"
#include "velora/asr/parakeet/LogitsArgmax.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace {

// Each alpha is repeated this often, so one encoder frame covers 3 × 20 ms = 60 ms of the fire
// grid.
constexpr int upsampling = 3;
constexpr float upsampledTail = 0.45f;
// Slightly below 1, so a sum that float rounding leaves just short of 1 still fires.
constexpr float upsampledThreshold = 0.9999f;
constexpr float weightSumFloor = 0.000001f;
constexpr double stepSeconds = 0.02;
constexpr double hopSeconds = 0.01;
constexpr int64_t smoothingWindow = 3;
constexpr float voicedFactor = 2.5f;
constexpr float voicedFloor = 0.0001f;
constexpr float tailCapWithoutGaps = 0.6f;
constexpr double tailCapFloor = 0.4;
constexpr double reachFactor = 1.5;
constexpr double reachPadding = 0.15;
constexpr int64_t shortestRun = 3;
constexpr double shortestSpan = 0.1;
const std::string continuation = "@@";

struct RawSpan {
    std::string text;
    double start, end;
};

std::string withoutLeadingMark(const std::string& text) {
    return text.starts_with(RecognizerText::wordMark) ? text.substr(RecognizerText::wordMark.size()) : text;
}

bool endsWithContinuation(const std::string& text) {
    return text.size() >= continuation.size() &&
           text.compare(text.size() - continuation.size(), continuation.size(), continuation) == 0;
}

// The voiced run (first and last envelope frame) nearest the fire time, if any.
std::optional<std::pair<int64_t, int64_t>> nearestVoicedRun(const std::vector<float>& envelope, float threshold,
                                                            double cursor, double reach, double fireTime) {
    const auto length = static_cast<int64_t>(envelope.size());
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(std::floor(cursor / hopSeconds)), 0);
    const auto last = static_cast<int64_t>(std::floor(reach / hopSeconds));
    if (first >= length) return std::nullopt;
    // The end is inclusive and clipped to the envelope; at least the cursor's own frame is looked
    // at, even if the reach lies before it.
    const int64_t stop = std::min(std::max(first, last), length - 1);
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t f = first; f <= stop;) {
        if (!(envelope[static_cast<size_t>(f)] > threshold)) {
            ++f;
            continue;
        }
        int64_t g = f;
        while (g <= stop && envelope[static_cast<size_t>(g)] > threshold) ++g;
        // Runs under three frames (30 ms) are ignored. The stored end is the last voiced frame,
        // hence g - 1, and a run crossing the stop counts only up to it.
        if (g - f >= shortestRun) runs.emplace_back(f, g - 1);
        f = g;
    }
    if (runs.empty()) return std::nullopt;
    // Doubled midpoints are compared, which avoids halving: run 10 to 15 sums to 25, fire frame 12
    // doubles to 24, so the distance is 1. On a tie the earlier run wins.
    const int64_t target = 2 * static_cast<int64_t>(std::floor(fireTime / hopSeconds));
    return *std::min_element(runs.begin(), runs.end(), [&](const auto& a, const auto& b) {
        return std::llabs(a.first + a.second - target) < std::llabs(b.first + b.second - target);
    });
}

}  // namespace

// Collects the indices at which the running sum reaches the threshold. A fire takes off 1 rather
// than the whole sum, so the excess counts towards the next: weights of 0.4 fire at index 2 (1.2,
// leaving 0.2) and again at index 5. An index fires at most once, even for a weight above 2.
std::vector<int64_t> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<int64_t> fires;
    float sum = 0.0f;
    for (size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<int64_t>(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

// Root mean square of consecutive blocks that don't overlap. At 16 kHz and 10 ms a block has 160
// samples, so 400 samples give two values and the last 80 are dropped. Audio no longer than one
// block gives an empty envelope.
std::vector<float> ParaformerManager::energyEnvelope(std::span<const float> audio, int64_t sampleRate,
                                                     double hopSec) {
    const int64_t hop = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(sampleRate) * hopSec));
    const auto count = static_cast<int64_t>(audio.size());
    if (hop >= count) return {};
    std::vector<float> envelope(static_cast<size_t>(count / hop));
    for (size_t block = 0; block < envelope.size(); ++block) {
        double squares = 0.0;
        for (int64_t i = 0; i < hop; ++i) {
            const float sample = audio[block * static_cast<size_t>(hop) + static_cast<size_t>(i)];
            squares += static_cast<double>(sample) * sample;
        }
        envelope[block] = static_cast<float>(std::sqrt(squares / static_cast<double>(hop)));
    }
    return envelope;
}

// Centred moving average. At the edges it divides by the number of values present, so with a
// window of 3 the first result is the mean of two. A window of 1 or less, or one as long as the
// input, returns the values unchanged.
std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int64_t window) {
    const auto count = static_cast<int64_t>(values.size());
    if (window <= 1 || window >= count) return values;
    const int64_t half = window / 2;
    std::vector<float> smoothed(values.size());
    for (int64_t i = 0; i < count; ++i) {
        const int64_t from = std::max<int64_t>(0, i - half);
        const int64_t to = std::min<int64_t>(count - 1, i + half);
        float sum = 0.0f;
        for (int64_t j = from; j <= to; ++j) sum += values[static_cast<size_t>(j)];
        smoothed[static_cast<size_t>(i)] = sum / static_cast<float>(to - from + 1);
    }
    return smoothed;
}

// Takes its own copy to sort and rounds the rank down without interpolating: for four values and q
// 0.5, rank 1.5 becomes 1, the lower of the middle two.
float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    const float position = std::floor(static_cast<float>(values.size() - 1) * q);
    const auto index = std::clamp<int64_t>(static_cast<int64_t>(position), 0, static_cast<int64_t>(values.size()) - 1);
    return values[static_cast<size_t>(index)];
}

// Pieces and fire times are built separately and then paired by index, piece i with fire i. Each
// pair gets a span from the voiced run near its fire, or from an estimate if there is none, and
// split words are joined last. Without pieces, or with fewer than two fires, the result is empty.
std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const coreml::MLMultiArray& logits,
                                                                        int64_t tokenCount,
                                                                        const std::vector<float>& alphas,
                                                                        std::span<const float> audio) const {
    std::vector<std::string> pieces;
    for (const int64_t id : LogitsArgmax::argmaxPerFrame(logits, tokenCount)) {
        // Ids 0 to 2 are blank, start and end. They must go before counting, since the piece count
        // sets how many fires are expected.
        if (id < 3) continue;
        const auto piece = models_.vocabulary.find(static_cast<int>(id));
        if (piece != models_.vocabulary.end() && !piece->second.empty()) pieces.push_back(piece->second);
    }
    const auto tokens = static_cast<int64_t>(pieces.size());
    if (tokens == 0) return {};

    std::vector<float> upsampled;
    upsampled.reserve(alphas.size() * upsampling + 1);
    for (const float alpha : alphas) upsampled.insert(upsampled.end(), upsampling, alpha);
    upsampled.push_back(upsampledTail);
    auto fires = cifWoHiddenFireIndices(upsampled, upsampledThreshold);
    // One fire more than there are pieces is wanted. Otherwise the weights are scaled to add up to
    // that count: 4 pieces and a total of 10 give a factor of 0.5. The floor prevents division by
    // zero when the weights cancel out.
    if (static_cast<int64_t>(fires.size()) != tokens + 1) {
        float total = 0.0f;
        for (const float weight : upsampled) total += weight;
        const float factor = static_cast<float>(tokens + 1) / std::max(total, weightSumFloor);
        for (float& weight : upsampled) weight *= factor;
        fires = cifWoHiddenFireIndices(upsampled, upsampledThreshold);
    }
    if (fires.size() < 2) return {};
    std::vector<double> fireTimes;
    for (const int64_t index : fires) fireTimes.push_back(static_cast<double>(index) * stepSeconds);

    const auto envelope = smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, hopSeconds), smoothingWindow);
    // The 10th percentile serves as background level: 0.002 gives a threshold of 0.005. The floor
    // keeps it above zero when much of the audio is silent.
    const float threshold =
        envelope.empty() ? voicedFloor : std::max(voicedFactor * percentile(envelope, 0.1f), voicedFloor);

    // The rescaled fires can still be too few: 5 pieces with 4 fires give 3 spans, and the last
    // two pieces are left out.
    const int64_t spans = std::min(static_cast<int64_t>(fires.size()) - 1, tokens);
    std::vector<float> gaps;
    for (int64_t k = 1; k < spans; ++k) gaps.push_back(static_cast<float>(fireTimes[k] - fireTimes[k - 1]));
    // Twice the median gap limits the last piece, which has no following span to end it: gaps of
    // 0.2, 0.3 and 0.5 s give 0.6 s.
    const double tailCap = gaps.empty() ? static_cast<double>(tailCapWithoutGaps)
                                        : static_cast<double>(2.0f * percentile(gaps, 0.5f));
    const double duration = static_cast<double>(audio.size()) / static_cast<double>(ParaformerConfig::sampleRate);

    std::vector<RawSpan> raw;
    double cursor = 0.0;
    for (int64_t i = 0; i < spans; ++i) {
        const double t = fireTimes[static_cast<size_t>(i)];
        double estimate = 0.0;
        if (i + 1 < spans) {
            estimate = fireTimes[static_cast<size_t>(i) + 1] - t;
        } else {
            const double rest = duration - t;
            estimate = tailCap <= tailCapFloor ? std::min(rest, tailCapFloor) : std::min(tailCap, rest);
        }
        // A fire at 1.0 s with an estimate of 0.2 s is searched up to 1.45 s, or to the end of the
        // audio if that comes first.
        const double reach = std::min(estimate * reachFactor + t + reachPadding, duration);
        std::optional<std::pair<int64_t, int64_t>> run;
        // The search starts where the previous piece ended, so a long voiced run is shared out
        // among successive pieces.
        if (!envelope.empty() && cursor < reach) run = nearestVoicedRun(envelope, threshold, cursor, reach, t);
        double start = cursor;
        double end = 0.0;
        if (run) {
            start = static_cast<double>(run->first) * hopSeconds;
            end = static_cast<double>(run->second) * hopSeconds;
        } else {
            end = std::min(cursor + std::max(estimate, shortestSpan), duration);
        }
        raw.push_back({pieces[static_cast<size_t>(i)], start, end});
        cursor = end;
    }

    std::vector<TimestampedSegment> segments;
    for (size_t i = 0; i < raw.size(); ++i) {
        std::string text = raw[i].text;
        const double start = raw[i].start;
        double end = raw[i].end;
        // Joins split words: "hel@@" and "lo" become "hello", from the start of the first piece to
        // the end of the last. A mark on the final piece is just removed.
        while (endsWithContinuation(text)) {
            text.resize(text.size() - continuation.size());
            if (i + 1 >= raw.size()) break;
            ++i;
            text += withoutLeadingMark(raw[i].text);
            end = raw[i].end;
        }
        text = withoutLeadingMark(text);
        // A piece made up only of marks is empty by now and gives no segment.
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
    }
    return segments;
}

}  // namespace velora
