/*
 * Turns audio samples into a normalised log-mel matrix. The constructor checks the configuration,
 * makes the transform, then prepares the padded window, the filter bank and the non-zero span of
 * each filter, so that compute() only reads them. For each valid frame compute() calls
 * transformFrame(), which fills the transform's input and runs it, then frameSpectrum(), which
 * reads its output; the two share that one buffer and must run in this order. Normalisation comes
 * last because it needs the whole row, and padOrTruncate() is a separate step on the finished
 * matrix.
 */
#include "velora/asr/cohere/CohereMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velora {

namespace {

// 2π as the model's own front end rounds it to a float.
constexpr float twoPi = 6.2831855f;
// ln(6.4) / 27: the Slaney scale's log step above 1000 Hz.
constexpr float slaneyLogStep = 0.06875177f;
// 1000 Hz divided by this step is 15 mel, so the linear and the logarithmic part of the scale meet
// at the break.
constexpr float slaneyLinearHzPerMel = 66.666664f;
constexpr float slaneyBreakMel = 15.0f;
constexpr float slaneyBreakHz = 1000.0f;

// Linear below 1000 Hz and logarithmic from there on: 500 Hz gives 7.5 mel, 8000 Hz gives 15 +
// ln(8) / 0.06875177, about 45.25.
float hzToMel(float hz) {
    if (hz < slaneyBreakHz) return hz / slaneyLinearHzPerMel;
    return slaneyBreakMel + std::log(hz / slaneyBreakHz) / slaneyLogStep;
}

// Inverse of hzToMel(); it must switch branch at the same point, 15 mel, or the filter edges would
// jump there.
float melToHz(float mel) {
    if (mel >= slaneyBreakMel) return slaneyBreakHz * std::exp((mel - slaneyBreakMel) * slaneyLogStep);
    return slaneyLinearHzPerMel * mel;
}

// The smallest power of two not below winLength, in 64 bits so no length of an
// int can make the doubling overflow.
std::int64_t fftLengthFor(int winLength) {
    // A length of 400 gives 512; 1, zero or a negative length gives 1.
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
}

std::vector<float> symmetricHann(int length) {
    std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)), 0.0f);
    // A length of 1 would divide by zero below, so it yields a single 0; zero or a negative length
    // yields an empty window.
    if (length < 2) return window;
    // Dividing by length - 1 puts a zero at both ends: length 5 gives 0, 0.5, 1, 0.5, 0.
    const float denominator = static_cast<float>(length - 1);
    for (int n = 0; n < length; ++n) {
        window[static_cast<std::size_t>(n)] = 0.5f * (1.0f - std::cos(twoPi * static_cast<float>(n) / denominator));
    }
    return window;
}

}  // namespace

CohereMelSpectrogramError::CohereMelSpectrogramError(std::int64_t nFFT)
    : std::runtime_error("vDSP.FFT setup failed for n=" + std::to_string(nFFT)) {}

CohereMelSpectrogram::CohereMelSpectrogram(Config config) : config_(config) {
    if (config.hopLength <= 0) {
        throw std::invalid_argument("CohereMelSpectrogram: hopLength must be positive, got " +
                                    std::to_string(config.hopLength));
    }
    if (config.nMels < 0) {
        throw std::invalid_argument("CohereMelSpectrogram: nMels must not be negative, got " +
                                    std::to_string(config.nMels));
    }
    // The transform first: a refused length must not allocate its window and bank.
    const std::int64_t n = fftLengthFor(config.winLength);
    // Past this check n fits both an int and the transform's length argument.
    if (n > maxFFTLength) throw CohereMelSpectrogramError(n);
    fft_ = platform::dsp::RealDFT::make(static_cast<std::size_t>(n));
    if (!fft_) throw CohereMelSpectrogramError(n);
    nFFT_ = static_cast<int>(n);

    const auto window = symmetricHann(config.winLength);
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    // The window is centred in the transform with zeros on both sides: 400 samples in 512 start at
    // offset 56 and end at 455. The offset cannot be negative, as nFFT_ is never below winLength.
    if (!window.empty()) {
        const auto offset = static_cast<std::size_t>((nFFT_ - config.winLength) / 2);
        std::copy(window.begin(), window.end(), paddedWindow_.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    melFilter_ = slaneyMelFilter(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    // One span per filter lets compute() skip the zero weights, which make up most of a narrow
    // triangle's row.
    filterSpans_.reserve(melFilter_.size());
    for (const auto& row : melFilter_) {
        auto nonZero = [](float w) { return w != 0.0f; };
        const auto first = std::find_if(row.begin(), row.end(), nonZero);
        // base() of the reverse iterator points one past the last non-zero weight, which is the
        // exclusive end. A row of zeros gives first at the end and last at the beginning, so it
        // gets the empty span and zero energy.
        const auto last = std::find_if(row.rbegin(), row.rend(), nonZero).base();
        filterSpans_.push_back(first < last ? FilterSpan{static_cast<int>(first - row.begin()),
                                                         static_cast<int>(last - row.begin())}
                                            : FilterSpan{});
    }
}

CohereMelSpectrogram::~CohereMelSpectrogram() = default;
// The transform moves with the object, so a moved-from instance has a null fft_ and must not be
// asked to compute.
CohereMelSpectrogram::CohereMelSpectrogram(CohereMelSpectrogram&&) noexcept = default;
CohereMelSpectrogram& CohereMelSpectrogram::operator=(CohereMelSpectrogram&&) noexcept = default;

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyMelFilter(int sampleRate, int nFFT, int nMels,
                                                                      float fMin, float fMax) {
    // A real transform has nFFT / 2 + 1 distinct bins, 257 for 512; at 16000 Hz bin 1 lies at
    // 31.25 Hz.
    const int bins = nFFT / 2 + 1;
    std::vector<float> binHz(static_cast<std::size_t>(bins));
    for (int k = 0; k < bins; ++k) {
        binHz[static_cast<std::size_t>(k)] = static_cast<float>(sampleRate) * static_cast<float>(k) /
                                             static_cast<float>(nFFT);
    }
    const float melLow = hzToMel(fMin);
    const float melHigh = hzToMel(fMax);
    // nMels filters need nMels + 2 edge points, evenly spaced in mel. Filter m uses points m, m +
    // 1 and m + 2, so each centre is also the edge of its neighbours.
    std::vector<float> pointHz(static_cast<std::size_t>(std::max(nMels, 0)) + 2);
    for (std::size_t i = 0; i < pointHz.size(); ++i) {
        const float mel = melLow + static_cast<float>(i) * (melHigh - melLow) / static_cast<float>(nMels + 1);
        pointHz[i] = melToHz(mel);
    }

    std::vector<std::vector<float>> filters(static_cast<std::size_t>(std::max(nMels, 0)),
                                            std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (std::size_t m = 0; m < filters.size(); ++m) {
        const float left = pointHz[m];
        const float centre = pointHz[m + 1];
        const float right = pointHz[m + 2];
        // The floors keep the divisions finite when neighbouring points coincide, for example when
        // fMin equals fMax.
        const float rise = std::max(centre - left, 1e-10f);
        const float fall = std::max(right - centre, 1e-10f);
        const float width = right - left;
        // A triangle of height 2 / width has an area of 1 over its range in Hz: a width of 100 Hz
        // peaks at 0.02. Wide filters thus do not gain energy from their width alone.
        const float area = width <= 1e-10f ? 2e10f : 2.0f / width;
        for (int k = 0; k < bins; ++k) {
            const float f = binHz[static_cast<std::size_t>(k)];
            if (f < left || f > right) continue;
            const float weight = f <= centre ? (f - left) / rise : (right - f) / fall;
            filters[m][static_cast<std::size_t>(k)] = weight * area;
        }
    }
    return filters;
}

// Only whole hops count: with a hop of 160, 16000 samples give 100 frames and 159 give none.
int CohereMelSpectrogram::validFrameCount(std::int64_t samples) const noexcept {
    return static_cast<int>(std::max<std::int64_t>(samples, 0) / config_.hopLength);
}

void CohereMelSpectrogram::transformFrame(std::span<const float> audio, bool emphasise, std::int64_t t) const {
    const auto samples = static_cast<std::int64_t>(audio.size());
    // Frame t is centred on sample t × hop; outside the audio the padding is zeros.
    const std::int64_t start = t * config_.hopLength - nFFT_ / 2;
    const float coefficient = config_.preemph;
    auto input = fft_->input();
    for (int j = 0; j < nFFT_; ++j) {
        const std::int64_t n = start + j;
        float sample = 0.0f;
        if (n >= 0 && n < samples) {
            const auto i = static_cast<std::size_t>(n);
            // Pre-emphasis reads the previous sample from the audio, not from the frame, so a
            // frame's first sample is still filtered with its true predecessor. Sample 0 has none
            // and is kept as it is.
            sample = emphasise && n > 0 ? audio[i] - coefficient * audio[i - 1] : audio[i];
        }
        input[static_cast<std::size_t>(j)] = sample * paddedWindow_[static_cast<std::size_t>(j)];
    }
    fft_->execute();
}

void CohereMelSpectrogram::frameSpectrum(std::span<float> spectrum) const {
    const auto bins = fft_->output();
    const float power = config_.magPower;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const float re = bins[k].real();
        const float im = bins[k].imag();
        const float squared = re * re + im * im;
        // The exponents 2 and 1 avoid pow() in this inner loop; the general branch gives the same
        // quantity for other exponents.
        if (power == 2.0f) {
            spectrum[k] = squared;
        } else if (power == 1.0f) {
            spectrum[k] = std::sqrt(squared);
        } else {
            spectrum[k] = std::pow(std::sqrt(squared), power);
        }
    }
}

void CohereMelSpectrogram::normalise(std::vector<std::vector<float>>& logMel, int validFrames) const {
    // The deviation divides by validFrames - 1, so one frame has none and its log energies stay
    // unnormalised.
    if (validFrames < 2) return;
    const auto v = static_cast<std::size_t>(validFrames);
    for (auto& row : logMel) {
        // Each mel row gets its own mean and deviation, taken over the valid frames only;
        // including the padding zeros would shift both. The sums run in double to limit rounding
        // over long audio.
        double sum = 0.0;
        for (std::size_t t = 0; t < v; ++t) sum += row[t];
        const double mean = sum / static_cast<double>(v);
        double squares = 0.0;
        for (std::size_t t = 0; t < v; ++t) {
            const double d = row[t] - mean;
            squares += d * d;
        }
        double deviation = std::sqrt(squares / static_cast<double>(v - 1));
        if (!std::isfinite(deviation)) deviation = 0.0;
        // A constant row has a deviation of 0; a positive epsilon keeps the division defined and
        // the row becomes zeros.
        const double scale = deviation + static_cast<double>(config_.cmvnEpsilon);
        for (std::size_t t = 0; t < v; ++t) row[t] = static_cast<float>((row[t] - mean) / scale);
    }
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(std::span<const float> audio) const {
    const bool emphasise = config_.preemph != 0.0f && audio.size() >= 2;
    const int validFrames = validFrameCount(static_cast<std::int64_t>(audio.size()));
    // There is one column more than valid frames, 101 for 16000 samples at a hop of 160. It is
    // neither transformed nor normalised and keeps the 0 assigned here.
    const auto frameCount = static_cast<std::size_t>(validFrames) + 1;

    Output output;
    output.validFrames = validFrames;
    output.mel.assign(melFilter_.size(), std::vector<float>(frameCount, 0.0f));
    std::vector<float> spectrum(fft_->binCount());
    // Frames past the audio are zeroed below; only the valid ones are transformed.
    for (std::size_t t = 0; t < static_cast<std::size_t>(validFrames); ++t) {
        transformFrame(audio, emphasise, static_cast<std::int64_t>(t));
        frameSpectrum(spectrum);
        for (std::size_t m = 0; m < melFilter_.size(); ++m) {
            const auto& weights = melFilter_[m];
            const auto span = filterSpans_[m];
            float energy = 0.0f;
            for (int k = span.first; k < span.end; ++k) {
                energy += weights[static_cast<std::size_t>(k)] * spectrum[static_cast<std::size_t>(k)];
            }
            // Digital silence has zero energy, whose log is minus infinity; a guard of 1e-6 makes
            // it about -13.8 instead.
            output.mel[m][t] = std::log(energy + config_.logZeroGuard);
        }
    }
    normalise(output.mel, validFrames);
    return output;
}

CohereMelSpectrogram::Fitted CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int validFrames,
                                                                 int fixedFrames) {
    if (mel.empty()) return {std::move(mel), 0};
    // The encoder must not be told of frames that were cut: 4000 valid frames fitted to 3500
    // report 3500, while 1000 stay 1000 with zeros behind them.
    const int featureLength = std::min(validFrames, fixedFrames);
    const auto fixed = static_cast<std::size_t>(std::max(fixedFrames, 0));
    // Rows follow the first one's length, so every row comes out exactly fixedFrames long.
    if (mel.front().size() != fixed) {
        for (auto& row : mel) row.resize(fixed, 0.0f);
    }
    return {std::move(mel), featureLength};
}

}  // namespace velora
