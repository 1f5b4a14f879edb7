// The audio front end against plain references measured in the same run:
//   melFlat / melReference   computeFlat on 15 s of 16 kHz audio (128 mels,
//                            nFFT 512, window 400, hop 160) against per-frame
//                            FFTW and a dense mel loop; also times real time.
//   resampleFile / ffmpegResample   60 s of 44.1 kHz stereo WAV to 16 kHz mono
//                            floats, in process against the ffmpeg tool.
//   peakMemory*              peak resident growth while converting a 30-minute
//                            44.1 kHz stereo file through the disk-backed source
//                            and through the in-memory conversion (each in a
//                            child process of its own).

#include "bench/support/BenchmarkSupport.h"
#include "platform/dsp/RealDFT.h"
#include "velora/shared/AudioConverter.h"
#include "velora/shared/AudioMelSpectrogram.h"
#include "velora/shared/AudioSourceFactory.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t melSamples = 240000;
// 240000 samples at 16 kHz are 15 s, the amount of audio that one pass of either mel benchmark
// works through.
constexpr double melSeconds = melSamples / 16000.0;

std::vector<float> speechLikeSignal(std::size_t count, double rate, unsigned seed) {
    // The same seed gives the same signal, which lets melFlat and melReference work on identical
    // audio.
    std::mt19937 generator(seed);
    std::normal_distribution<float> noise(0.0f, 0.03f);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);  // syllable-rate swell
        // The noise is added outside the envelope, so the quiet moments between the swells are not
        // pure zeros. The tones together stay within 0.4.
        samples[i] = static_cast<float>(envelope * (0.3 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 2400 * t))) + noise(generator);
    }
    return samples;
}

// Writes a 16-bit stereo WAV block by block, so even a 30-minute file never sits in memory.
void writeStereoWav(const std::filesystem::path& path, double seconds, std::uint32_t rate) {
    const auto frames = static_cast<std::uint64_t>(seconds * rate);
    // A frame is two channels of 2 bytes. The WAV size fields have 32 bits: half an hour at 44.1
    // kHz is 317520000 bytes and fits, while the limit comes after about 6.7 hours.
    const auto payload = static_cast<std::uint32_t>(frames * 4);
    std::ofstream file(path, std::ios::binary);
    // Writes the number as it lies in memory, which matches the little-endian WAV format only on a
    // little-endian machine.
    auto put32 = [&](std::uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF", 4);
    // The RIFF size leaves out its own field and the tag before it: 44 header bytes less 8 is 36,
    // plus the samples.
    put32(36 + payload);
    file.write("WAVEfmt ", 8);
    // The format block, in its fixed order: 16 bytes long, plain PCM, two channels, the rate,
    // bytes per second, bytes per frame and bits per sample. The factor 4 here is the same frame
    // size as in the payload.
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    file.write("data", 4);
    put32(payload);
    const std::size_t block = rate * 10;
    for (std::uint64_t done = 0; done < frames; done += block) {
        // A block is 10 s, 441000 frames at 44.1 kHz; the last one is cut to what is left.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block, frames - done));
        // The block's number is the seed, so the noise differs from block to block. Time starts
        // again at 0 in each block, but 10 s holds whole cycles of 3, 180 and 2400 Hz, so the
        // tones join without a jump.
        const auto left = speechLikeSignal(count, rate, static_cast<unsigned>(done / block));
        std::vector<std::int16_t> interleaved(count * 2);
        for (std::size_t i = 0; i < count; ++i) {
            // A peak of about 0.4 becomes roughly 12000, leaving ample room below 32767 for the
            // noise before the cast could overflow.
            interleaved[2 * i] = static_cast<std::int16_t>(left[i] * 30000);
            // The right channel is the left one played backwards and quieter, so the two differ
            // and the mix to mono has something to average.
            interleaved[2 * i + 1] = static_cast<std::int16_t>(left[count - 1 - i] * 20000);
        }
        file.write(reinterpret_cast<const char*>(interleaved.data()), static_cast<std::streamsize>(interleaved.size() * 2));
    }
}

// Made on first use and removed at exit (child processes leave through _exit, so never there).
const std::filesystem::path& benchFolder() {
    static const benchsupport::ScratchFolder folder("tamo-audio-bench");
    return folder.path();
}

const std::filesystem::path& minuteWav() {
    // The file is written on the first call only. Callers fetch the path before their timed loop,
    // so the writing is not measured.
    static const std::filesystem::path path = [] {
        auto p = benchFolder() / "minute-44100-stereo.wav";
        writeStereoWav(p, 60, 44100);
        return p;
    }();
    return path;
}

const std::filesystem::path& halfHourWav() {
    static const std::filesystem::path path = [] {
        auto p = benchFolder() / "half-hour-44100-stereo.wav";
        writeStereoWav(p, 30 * 60, 44100);
        return p;
    }();
    return path;
}

// Both mel benchmarks build their front end here, so they share one filterbank and window.
// melReference repeats the sizes and the log floor by hand, so a change here has to be made there
// as well.
velora::AudioMelSpectrogram parakeetFrontEnd() {
    return velora::AudioMelSpectrogram(16000, 128, 512, 160, 400, velora::AudioMelSpectrogram::defaultPreemph, 1,
                                       5.960464477539063e-08f, velora::AudioMelSpectrogram::LogFloorMode::additive, false);
}

void melFlat(benchmark::State& state) {
    auto mel = parakeetFrontEnd();
    const auto audio = speechLikeSignal(melSamples, 16000, 1);
    for (auto _ : state) benchmark::DoNotOptimize(mel.computeFlat(audio, 0).mel.data());
    // Seconds of audio handled, which the library divides by the time spent: at 5 ms per pass the
    // 15 s give 3000 times real time.
    state.counters["xRealTime"] = benchmark::Counter(melSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The straightforward way: per frame, window into an FFTW r2c transform, power,
// and every band summed over every bin of the dense filterbank.
void melReference(benchmark::State& state) {
    auto mel = parakeetFrontEnd();
    // Borrowed from the front end, not copied, so mel has to outlive the loop.
    const auto& filterbank = mel.getFilterbank();
    const auto& window = mel.getHannWindow();
    const auto audio = speechLikeSignal(melSamples, 16000, 1);
    // Gives a pad of 256 samples on each side of the audio and an offset of 56, which centres the
    // 400-sample window in the 512-point transform.
    const std::int64_t nFFT = 512, hop = 160, win = 400, pad = nFFT / 2, offset = (nFFT - win) / 2;
    auto dft = platform::dsp::RealDFT::make(nFFT);
    std::vector<float> power(nFFT / 2 + 1);
    for (auto _ : state) {
        std::vector<float> padded(audio.size() + 2 * pad, 0.0f);
        // The first sample has no predecessor to subtract, so it goes in unchanged.
        padded[pad] = audio[0];
        for (std::size_t k = 1; k < audio.size(); ++k) padded[pad + k] = audio[k] - 0.97f * audio[k - 1];
        // For 240000 samples the padded length is 240512, and (240512 - 400) / 160 + 1 gives 1501
        // frames. The last one reads up to index 240455, still inside the buffer.
        const std::int64_t frames = (static_cast<std::int64_t>(padded.size()) - win) / hop + 1;
        std::vector<float> out(128 * static_cast<std::size_t>(frames));
        for (std::int64_t t = 0; t < frames; ++t) {
            auto frame = dft->input();
            // Only 400 of the 512 inputs are written below. The 56 on either side have to be zero,
            // and the buffer is reused from frame to frame.
            std::fill(frame.begin(), frame.end(), 0.0f);
            for (std::int64_t k = 0; k < win; ++k) frame[offset + k] = padded[t * hop + offset + k] * window[k];
            dft->execute();
            dft->powerSpectrum(power);
            for (std::size_t band = 0; band < filterbank.size(); ++band) {
                float energy = 0;
                // Goes through all 257 bins for each of the 128 bands, zeros included: 32896
                // products per frame.
                for (std::size_t bin = 0; bin < power.size(); ++bin) energy += filterbank[band][bin] * power[bin];
                // Stored band after band, with all frames of one band side by side. The small
                // constant keeps the logarithm finite when a band has no energy.
                out[band * frames + t] = std::log(energy + 5.960464477539063e-08f);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["xRealTime"] = benchmark::Counter(melSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void resampleFile(benchmark::State& state) {
    const auto& path = minuteWav();
    velora::AudioConverter converter;
    for (auto _ : state) benchmark::DoNotOptimize(converter.resampleAudioFile(path).data());
}

void ffmpegResample(benchmark::State& state) {
    const std::string command = "ffmpeg -nostdin -v error -i '" + minuteWav().string() + "' -ac 1 -ar 16000 -f f32le -";
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        // popen starts a shell and the tool anew in every iteration, so the time includes their
        // start, which the in-process conversion does not have.
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("cannot start ffmpeg");
            return;
        }
        // The output has to be read to its end: with nobody emptying the pipe, ffmpeg would block
        // once it was full and pclose would wait for it in vain.
        std::size_t total = 0;
        while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) total += count;
        // pclose waits for the command and returns its status. An empty output counts as a failure
        // too, so a run that converted nothing does not pass as a fast one.
        if (pclose(pipe) != 0 || total == 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        benchmark::DoNotOptimize(total);
    }
}

// Runs `work` in a child process and returns how far its peak resident set grew, in MiB.
template <class Work>
double peakGrowthMiB(Work work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // If fork fails the code goes on as the parent. Once the write end is closed below, nobody can
    // write, the read returns nothing and the result is -1.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The peak of a process does not fall again, so each measurement needs a fresh child. What
        // the child inherits is already in this first reading and is subtracted.
        const std::int64_t before = benchsupport::processStatusKiB("VmRSS");
        work();
        const std::int64_t peak = benchsupport::processStatusKiB("VmHWM");
        const double growth = static_cast<double>(peak - before) / 1024.0;
        (void)!write(fds[1], &growth, sizeof growth);
        // Leaves without running static destructors. An ordinary exit would remove the scratch
        // folder that the parent still uses.
        _exit(0);
    }
    // The parent has to give up its write end before reading; otherwise a child that died without
    // writing would leave the read waiting forever.
    close(fds[1]);
    double growth = -1;
    // Blocks until the child has sent its figure. Anything but a full double means that the child
    // failed, and -1 says so.
    if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
    close(fds[0]);
    // Collects the finished child so that it does not stay behind as a zombie.
    waitpid(child, nullptr, 0);
    return growth;
}

void peakMemoryDiskBacked(benchmark::State& state) {
    // Fetched before the fork. Made inside the child, the file's own generation would add to the
    // measured peak.
    const auto& path = halfHourWav();
    double growth = 0;
    for (auto _ : state) {
        growth = peakGrowthMiB([&] {
            auto result = velora::AudioSourceFactory().makeDiskBackedSource(path, 16000);
            benchmark::DoNotOptimize(result.source.sampleCount());
            result.source.cleanup();
        });
    }
    state.counters["peakGrowthMiB"] = growth;
}

void peakMemoryInMemory(benchmark::State& state) {
    const auto& path = halfHourWav();
    double growth = 0;
    for (auto _ : state) {
        // The converted samples live until the end of the statement, so the peak includes the
        // whole result in memory.
        growth = peakGrowthMiB([&] { benchmark::DoNotOptimize(velora::AudioConverter().resampleAudioFile(path).size()); });
    }
    state.counters["peakGrowthMiB"] = growth;
}

BENCHMARK(melFlat)->Unit(benchmark::kMillisecond);
BENCHMARK(melReference)->Unit(benchmark::kMillisecond);
BENCHMARK(resampleFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// ffmpeg's CPU time belongs to another process and would be missing from this one's, so wall time
// is needed; resampleFile uses it too, so that the ratio compares like with like.
BENCHMARK(ffmpegResample)->Unit(benchmark::kMillisecond)->UseRealTime();
// One run is enough, as the counter keeps only the last child's growth. The work happens in that
// child, so only wall time shows how long it took.
BENCHMARK(peakMemoryDiskBacked)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(peakMemoryInMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    // Both times must be there, since a filter on the command line can leave either benchmark out.
    // The reference is on top, so 40 ms against 5 ms prints as 8 times faster.
    if (const double flat = figures.time("melFlat"), reference = figures.time("melReference"); flat > 0 && reference > 0) {
        std::cout << "mel computeFlat: " << reference / flat << "x faster than the reference, "
                  << figures.counter("melFlat", "xRealTime") << "x real time (reference "
                  << figures.counter("melReference", "xRealTime") << "x)\n";
    }
    if (const double ratio = figures.ratio("resampleFile", "ffmpegResample"); ratio > 0) {
        std::cout << "resampleAudioFile / ffmpeg wall time: " << ratio << "\n";
    }
    const double disk = figures.counter("peakMemoryDiskBacked", "peakGrowthMiB");
    const double memory = figures.counter("peakMemoryInMemory", "peakGrowthMiB");
    // Printed as soon as either figure is there. A failed child's -1 is not 0 either, so it
    // appears in the line instead of vanishing.
    if (disk != 0 || memory != 0) {
        std::cout << "30-minute file, peak resident growth: disk-backed " << disk << " MiB, in-memory " << memory << " MiB\n";
    }
    return 0;
}
