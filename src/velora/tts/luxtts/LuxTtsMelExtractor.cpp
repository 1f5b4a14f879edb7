/*
 * Turns prompt audio into log-mel frames. The signal is padded by half a window at both ends, then
 * each hop is windowed, transformed, reduced to magnitudes and summed through the mel bands before
 * the log. The window, filterbank and band ranges are built once per process and only read
 * afterwards, while each extractor owns its transform and reuses that transform's input buffer
 * from frame to frame.
 */
#include "velora/tts/luxtts/LuxTtsMelExtractor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

namespace velora {

namespace {

struct LuxTtsMelTables {
    std::vector<float> window;
    std::vector<float> filterbank;
    // Per band, the bins [first, end) outside which its weights are 0: the
    // product skips the zeros, which leaves every sum unchanged.
    std::vector<std::pair<int, int>> bandBins;
};

// The window is made in single precision with 6.283185 for 2 pi, so its values
// match the features the models were trained on bit for bit.
std::vector<float> periodicHannWindow(int length) {
    // Periodic means the phase is divided by length, not length - 1: the value at 0 is 0, the peak
    // is at length / 2, and the closing zero is left off.
    std::vector<float> window(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const float phase = static_cast<float>(i) * 6.283185F / static_cast<float>(length);
        window[static_cast<std::size_t>(i)] = 0.5F * (1.0F - std::cos(phase));
    }
    return window;
}

double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    const int bins = nFFT / 2 + 1;
    const double nyquist = sampleRate / 2.0;
    const double melMax = hzToMel(nyquist);
    std::vector<double> edges(static_cast<std::size_t>(nMels + 2));
    // nMels + 2 points equally spaced in mel from 0 to Nyquist. Band m rises from edge m to edge m
    // + 1 and falls to edge m + 2, so neighbouring bands overlap by half.
    for (int j = 0; j < nMels + 2; ++j) edges[static_cast<std::size_t>(j)] = melToHz(melMax * j / (nMels + 1));
    std::vector<float> filterbank(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0F);
    for (int m = 0; m < nMels; ++m) {
        const double lower = edges[static_cast<std::size_t>(m)];
        const double centre = edges[static_cast<std::size_t>(m) + 1];
        const double upper = edges[static_cast<std::size_t>(m) + 2];
        for (int k = 0; k < bins; ++k) {
            const double f = nyquist * k / (nFFT / 2);
            // The lower of the two slopes gives the triangle, and max cuts it to 0 outside the
            // band. Band 0 has edges near 0, 20.4 and 41.3 Hz; bin 1 lies at 23.4 Hz, on the
            // falling side, and gets about 0.85. The peak is 1, with no scaling by band width.
            const double weight = std::max(0.0, std::min((f - lower) / (centre - lower), (upper - f) / (upper - centre)));
            filterbank[static_cast<std::size_t>(m) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
                static_cast<float>(weight);
        }
    }
    return filterbank;
}

std::vector<std::pair<int, int>> nonZeroBins(const std::vector<float>& filterbank, int nMels, int bins) {
    std::vector<std::pair<int, int>> ranges(static_cast<std::size_t>(nMels), {0, 0});
    for (int m = 0; m < nMels; ++m) {
        const float* row = filterbank.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(bins);
        // A row of zeros runs first up to bins, and end then stops there too, so the range is
        // empty and the band's energy stays 0.
        int first = 0;
        while (first < bins && row[first] == 0.0F) ++first;
        int end = bins;
        while (end > first && row[end - 1] == 0.0F) --end;
        ranges[static_cast<std::size_t>(m)] = {first, end};
    }
    return ranges;
}

LuxTtsMelTables makeTables() {
    LuxTtsMelTables tables;
    tables.window = periodicHannWindow(LuxTtsMelExtractor::nFFT);
    tables.filterbank =
        htkMelFilterbank(LuxTtsMelExtractor::nFFT, LuxTtsMelExtractor::nMels, LuxTtsMelExtractor::sampleRate);
    // The ranges are read off the finished filterbank, so this must come after it is filled.
    tables.bandBins = nonZeroBins(tables.filterbank, LuxTtsMelExtractor::nMels, LuxTtsMelExtractor::binCount);
    return tables;
}

const LuxTtsMelTables& sharedTables() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the references handed out stay valid for the rest of the process.
    static const LuxTtsMelTables tables = makeTables();
    return tables;
}

// Reflection about the edge samples without repeating them; for prompts
// shorter than the padding the indices are clamped into the signal.
std::vector<float> reflectPadded(std::span<const float> audio, std::size_t pad) {
    // Signed, because n - 2 - offset goes below 0 for short input. The audio must not be empty, or
    // there is no sample to clamp to; extract returns before calling with fewer than 128 samples.
    const auto n = static_cast<std::ptrdiff_t>(audio.size());
    std::vector<float> padded(audio.size() + 2 * pad);
    std::copy(audio.begin(), audio.end(), padded.begin() + static_cast<std::ptrdiff_t>(pad));
    for (std::size_t i = 0; i < pad; ++i) {
        const auto offset = static_cast<std::ptrdiff_t>(i);
        // With pad 512, the front runs from audio[512] down to audio[1] and the back from audio[n
        // - 2] downwards. With n = 300, the first 213 front values all take audio[299].
        const std::ptrdiff_t front = std::min(n - 1, static_cast<std::ptrdiff_t>(pad) - offset);
        const std::ptrdiff_t back = std::max<std::ptrdiff_t>(0, n - 2 - offset);
        padded[i] = audio[static_cast<std::size_t>(front)];
        padded[audio.size() + pad + i] = audio[static_cast<std::size_t>(back)];
    }
    return padded;
}

}  // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor() : dft_(platform::dsp::RealDFT::make(nFFT)) {}

const std::vector<float>& LuxTtsMelExtractor::hannWindow() { return sharedTables().window; }

const std::vector<float>& LuxTtsMelExtractor::melFilterbank() { return sharedTables().filterbank; }

std::size_t LuxTtsMelExtractor::frameCount(std::size_t sampleCount) noexcept {
    // Rounds to the nearest hop: 1000 samples give 1128 / 256 = 4 frames. The last starts at 768
    // and ends at 1792, inside the 2024 padded samples; the rounding keeps every frame within the
    // padding.
    return (sampleCount + hop / 2) / hop;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) {
    const std::size_t frames = frameCount(audio.size());
    // A transform that could not be made also yields an empty result, so a caller cannot tell it
    // from audio that is too short.
    if (frames == 0 || !dft_) return {};
    const LuxTtsMelTables& tables = sharedTables();
    const std::vector<float>& window = tables.window;
    const std::vector<float>& filterbank = tables.filterbank;
    const std::vector<float> padded = reflectPadded(audio, nFFT / 2);
    std::vector<float> magnitudes(binCount);
    std::vector<std::vector<float>> result;
    result.reserve(frames);
    const std::span<float> input = dft_->input();
    for (std::size_t t = 0; t < frames; ++t) {
        // The padding is half a frame, so frame t is centred on sample t * hop of the original
        // audio.
        const float* frame = padded.data() + t * hop;
        for (int i = 0; i < nFFT; ++i) input[static_cast<std::size_t>(i)] = frame[i] * window[static_cast<std::size_t>(i)];
        dft_->execute();
        const auto bins = dft_->output();
        for (int k = 0; k < binCount; ++k) {
            const std::complex<float> bin = bins[static_cast<std::size_t>(k)];
            // Magnitude, not power: squaring here would change every feature value.
            magnitudes[static_cast<std::size_t>(k)] = std::sqrt(bin.real() * bin.real() + bin.imag() * bin.imag());
        }
        std::vector<float> mel(nMels);
        for (int m = 0; m < nMels; ++m) {
            const float* row = filterbank.data() + static_cast<std::size_t>(m) * binCount;
            const auto [first, end] = tables.bandBins[static_cast<std::size_t>(m)];
            float energy = 0.0F;
            for (int k = first; k < end; ++k) energy += row[k] * magnitudes[static_cast<std::size_t>(k)];
            // The floor keeps silence finite, at about -16.1 instead of minus infinity.
            mel[static_cast<std::size_t>(m)] = std::log(std::max(energy, 1e-7F));
        }
        result.push_back(std::move(mel));
    }
    return result;
}

}  // namespace velora
