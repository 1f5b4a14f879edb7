/*
 * Turns the model's two fixed-length output vectors into a choice among the options really given.
 * The constructor runs checkOutputs first, because the slices, the maximum and the softmax after
 * it rely on full-length, finite input. The choice comes from the logits alone; the raw
 * probabilities are checked and cut to length but have no part in it.
 */
#include "velora/decision/tessan/TessanOutput.h"

#include "velora/decision/tessan/TessanTypes.h"

#include <algorithm>
#include <cmath>

namespace velora {

namespace {

constexpr std::size_t slots = 32;

void checkOutputs(const std::vector<float>& logits, const std::vector<float>& raw, std::int64_t optionCount) {
    // Comes first, since the padding check below needs raw.begin() + optionCount to stay within
    // the 32 values.
    if (optionCount < 2 || optionCount > std::int64_t(slots) || logits.size() != slots || raw.size() != slots) {
        throw TessanError::invalidOutput("Unexpected output size");
    }
    auto finite = [](float value) { return std::isfinite(value); };
    if (!std::all_of(logits.begin(), logits.end(), finite) || !std::all_of(raw.begin(), raw.end(), finite)) {
        throw TessanError::invalidOutput("Model outputs contain a nonfinite value");
    }
    if (!std::all_of(raw.begin(), raw.end(), [](float p) { return p >= 0.0f && p <= 1.0f; })) {
        throw TessanError::invalidOutput("Probabilities must be between zero and one");
    }
    // -0 == 0, so a negative zero is no mass.
    if (!std::all_of(raw.begin() + optionCount, raw.end(), [](float p) { return p == 0.0f; })) {
        throw TessanError::invalidOutput("Padded options received probability mass");
    }
}

}  // namespace

TessanOutput::TessanOutput(const std::vector<float>& allLogits, const std::vector<float>& allRaw,
                           std::int64_t optionCount) {
    checkOutputs(allLogits, allRaw, optionCount);
    const auto n = static_cast<std::size_t>(optionCount);
    logits.assign(allLogits.begin(), allLogits.begin() + n);
    rawProbabilities.assign(allRaw.begin(), allRaw.begin() + n);

    // Subtracting the maximum makes the largest exponential exactly 1, so the sum is at least 1
    // and nothing overflows: logits 1000 and 999 give 1 and 0.368, hence 0.731 and 0.269.
    const double maximum = double(*std::max_element(logits.begin(), logits.end()));
    std::vector<double> exponentials(n);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        exponentials[i] = std::exp(double(logits[i]) - maximum);
        sum += exponentials[i];
    }
    probabilities.resize(n);
    for (std::size_t i = 0; i < n; ++i) probabilities[i] = static_cast<float>(exponentials[i] / sum);
    for (std::size_t i = 1; i < n; ++i) {
        // Compares the rounded floats, so logits too close to differ after rounding count as a
        // tie.
        if (probabilities[i] > probabilities[static_cast<std::size_t>(selectedIndex)]) {
            selectedIndex = static_cast<std::int64_t>(i);
        }
    }
}

}  // namespace velora
