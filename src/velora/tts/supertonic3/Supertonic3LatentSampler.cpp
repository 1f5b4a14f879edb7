/*
 * Produces the random starting latent and its frame mask for a batch of predicted durations.
 * Durations become sample counts, then frame counts rounded up, and the longest one sets the width
 * of every row. All sizes are checked before any number is drawn; after that the whole block is
 * filled with noise and the frames past each item's own length are cleared. An empty batch gives
 * empty buffers.
 */
#include "velora/tts/supertonic3/Supertonic3LatentSampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace velora::Supertonic3LatentSampler {

namespace {

constexpr float supertonic3TwoPi = 6.2831855f;

// The sample count of `seconds` at `sampleRate`, truncated; rejects what has none.
std::int64_t supertonic3WaveformLength(float seconds, std::int64_t sampleRate) {
    const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate);
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. The largest int64 rounds up to 2^63 as a double, so the comparison has
    // to be >= and not >.
    if (!std::isfinite(samples) || samples < 0 ||
        samples >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        throw std::invalid_argument("Supertonic3 latent sampler: duration " + std::to_string(seconds) +
                                    " s has no sample count at " + std::to_string(sampleRate) + " Hz");
    }
    return static_cast<std::int64_t>(samples);
}

// Multiplies two sizes, throwing on a negative factor or on overflow; zero is allowed, and `what`
// names the quantity in the message.
std::int64_t supertonic3Checked(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t product = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product)) {
        throw std::invalid_argument(std::string("Supertonic3 latent sampler: ") + what + " out of range");
    }
    return product;
}

}  // namespace

UniformSource systemUniformSource() {
    return [] {
        // One engine per thread, shared by all sources this function returns, so concurrent draws
        // need no lock.
        thread_local std::mt19937 engine{std::random_device{}()};
        thread_local std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        float value = uniform(engine);
        // The distribution may round up to 1 in single precision.
        return value < 1.0f ? value : std::nextafter(1.0f, 0.0f);
    };
}

NoisyLatent sampleNoisyLatent(const std::vector<float>& durations, std::int64_t sampleRate, std::int64_t baseChunkSize,
                              std::int64_t chunkCompress, std::int64_t latentDim, const UniformSource& rng) {
    const std::int64_t chunkSize = supertonic3Checked(baseChunkSize, chunkCompress, "chunk size");
    // Zero passes the checked product but would be a division by zero below.
    if (chunkSize <= 0) throw std::invalid_argument("Supertonic3 latent sampler: chunk size must be positive");
    std::vector<std::int64_t> lengths;
    lengths.reserve(durations.size());
    std::int64_t longest = 0;
    for (const float duration : durations) {
        const std::int64_t waveform = supertonic3WaveformLength(duration, sampleRate);
        longest = std::max(longest, waveform);
        // Rounds up without the overflow that adding chunkSize - 1 could cause: 2 s at 44100 Hz is
        // 88200 samples, and 88200 / 3072 is 28 with a remainder of 2184, so 29 frames.
        lengths.push_back(waveform / chunkSize + (waveform % chunkSize != 0 ? 1 : 0));
    }
    NoisyLatent result;
    result.bsz = static_cast<std::int64_t>(durations.size());
    result.channels = supertonic3Checked(latentDim, chunkCompress, "channel count");
    result.length = longest / chunkSize + (longest % chunkSize != 0 ? 1 : 0);
    const std::int64_t rowCount = supertonic3Checked(result.bsz, result.channels, "latent size");
    const std::int64_t total = supertonic3Checked(rowCount, result.length, "latent size");
    // Called only for its throw. With zero channels the latent size is 0 and would not reveal a
    // mask that is too large.
    supertonic3Checked(result.bsz, result.length, "mask size");

    result.noisyLatent.resize(static_cast<std::size_t>(total));
    for (auto& value : result.noisyLatent) {
        // The floor keeps the logarithm finite and limits the magnitude to about 4.29, the root of
        // -2 ln 0.0001. The two draws are separate statements so that their order is fixed.
        const float u1 = std::max(rng(), 1e-4f);
        const float u2 = rng();
        value = std::sqrt(-2.0f * std::log(u1)) * std::cos(supertonic3TwoPi * u2);
    }
    result.latentMask = mask(lengths, result.length);
    for (std::int64_t item = 0; item < result.bsz; ++item) {
        const std::int64_t own = lengths[static_cast<std::size_t>(item)];
        if (own >= result.length) continue;
        for (std::int64_t channel = 0; channel < result.channels; ++channel) {
            // Row-major offset: with 144 channels and 29 frames, item 1, channel 2 starts at (144
            // + 2) * 29 = 4234.
            const auto rowStart = result.noisyLatent.begin() + (item * result.channels + channel) * result.length;
            std::fill(rowStart + own, rowStart + result.length, 0.0f);
        }
    }
    return result;
}

std::vector<float> mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    const std::int64_t width = std::max<std::int64_t>(maxLen, 0);
    std::vector<float> values(lengths.size() * static_cast<std::size_t>(width), 0.0f);
    for (std::size_t item = 0; item < lengths.size(); ++item) {
        // A negative length gives a row of zeros, and one beyond the width fills its row without
        // running into the next.
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[item], 0, width);
        std::fill_n(values.begin() + static_cast<std::ptrdiff_t>(item * static_cast<std::size_t>(width)), ones, 1.0f);
    }
    return values;
}

}  // namespace velora::Supertonic3LatentSampler
