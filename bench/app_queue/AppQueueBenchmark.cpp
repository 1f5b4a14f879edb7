// The processing queue's own costs for a one-hour meeting: reading both sample
// files back and putting them on one time base (reference: reading the files'
// bytes alone), and processing one meeting with models that cost nothing, so
// what remains is the queue's reading, aligning, echo and turn rules, naming,
// saving and notes hand-over (reference: reading and aligning alone).

#include "bench/support/BenchmarkSupport.h"
#include "tests/tamo/app/AppTestSupport.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tamo;
// 3600 s at 16000 samples of 2 bytes is 115200000 bytes for each side. The first factor is 64 bits
// wide, so the whole product is computed that way.
constexpr std::int64_t hourBytes = std::int64_t{3600} * 16000 * 2;

const std::filesystem::path& recordings() {
    static benchsupport::ScratchFolder folder("tamo-app-queue");
    // Both files are written on the first call and shared by all the benchmarks here, so they have
    // to be treated as read-only. The folder is declared first because this initialiser writes
    // into it.
    static const bool written = [] {
        benchsupport::writeRandomFile(folder.path() / "mic.pcm", hourBytes);
        benchsupport::writeRandomFile(folder.path() / "others.pcm", hourBytes);
        return true;
    }();
    (void)written;
    return folder.path();
}

void readAndAlign(benchmark::State& state) {
    // Fetching the folder before the loop keeps the writing of the two files out of the measured
    // time.
    const auto folder = recordings();
    const Date start = std::chrono::system_clock::now();
    double megabytes = 0;
    for (auto _ : state) {
        auto aligned = Pipeline::align(SampleFile::read(folder / "mic.pcm"), start,
                                       SampleFile::read(folder / "others.pcm"), start + std::chrono::milliseconds(500));
        // Counts the floats held in memory, in units of a million bytes. Two sides of 57.6 million
        // samples at 4 bytes come to about 461 MB, twice the size of the 16-bit files.
        megabytes = double((aligned.mic.size() + aligned.others.size()) * sizeof(float)) / 1e6;
        benchmark::DoNotOptimize(aligned);
    }
    state.counters["MB"] = megabytes;
    // VmHWM is the highest resident size of the whole process so far, so memory used by anything
    // that ran earlier counts too. It is given in KiB, and the division makes it MiB.
    state.counters["peakMB"] = double(benchsupport::processStatusKiB("VmHWM")) / 1024;
}
BENCHMARK(readAndAlign)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same without the second side's lead of silence.
void readOnly(benchmark::State& state) {
    const auto folder = recordings();
    for (auto _ : state) {
        // Each result is a temporary that is gone before the next statement, so the two sides are
        // not in memory together as they are in readAndAlign.
        benchmark::DoNotOptimize(SampleFile::read(folder / "mic.pcm"));
        benchmark::DoNotOptimize(SampleFile::read(folder / "others.pcm"));
    }
}
BENCHMARK(readOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void readBytesReference(benchmark::State& state) {
    const auto folder = recordings();
    for (auto _ : state) {
        for (const char* name : {"mic.pcm", "others.pcm"}) {
            std::ifstream file(folder / name, std::ios::binary);
            // The buffer is allocated and zeroed inside the loop, so the reference also pays for
            // fresh memory for each file.
            std::vector<char> bytes(static_cast<std::size_t>(hourBytes));
            file.read(bytes.data(), hourBytes);
            benchmark::DoNotOptimize(bytes);
        }
    }
}
BENCHMARK(readBytesReference)->Unit(benchmark::kMillisecond)->Iterations(3);

// 6000 words of two voices taking turns every minute.
void hourOfTalk(testing::ScriptedLoader& engines) {
    engines.words = [](const std::vector<float>& samples) {
        std::vector<velora::WordTiming> words;
        if (samples.size() < 3600 * 16000) return words;  // the microphone side says nothing
        // A word starts every 0.6 s and lasts 0.4 s, leaving gaps of 0.2 s. The last one runs from
        // 3599.4 s to 3599.8 s, so all 6000 fit into the hour.
        for (int i = 0; i < 6000; ++i) words.push_back({"word", i * 0.6, i * 0.6 + 0.4});
        return words;
    };
    engines.stretches = [](const std::vector<float>&) {
        std::vector<SpeakerStretch> stretches;
        // Even minutes go to speaker 0 and odd ones to speaker 1. The stretches touch without
        // gaps, and the last ends at 3600 s.
        for (int minute = 0; minute < 60; ++minute)
            stretches.push_back({minute % 2, float(minute * 60), float(minute * 60 + 60)});
        return stretches;
    };
    engines.offline = [](const std::vector<float>&) {
        OfflineDiarization offline;
        // These segments follow the same minutes as the stretches above, with A for speaker 0 and
        // B for speaker 1. Changing one pattern means changing the other.
        for (int minute = 0; minute < 60; ++minute)
            offline.segments.push_back({minute % 2 ? "B" : "A", float(minute * 60), float(minute * 60 + 60)});
        // The two prints point in exactly opposite directions, a cosine similarity of -1, so the
        // voices cannot be taken for one another.
        offline.prints = {{"A", std::vector<float>(256, 0.1f)}, {"B", std::vector<float>(256, -0.1f)}};
        return offline;
    };
}

void writeWithFreeModels(benchmark::State& state) {
    testing::DelegateFixture fixture;
    hourOfTalk(*fixture.engines);
    // The same meeting is processed in every iteration, so its sample files must still be there
    // after the first.
    fixture.tamo->state().keepAudio = true;
    fixture.ready();
    fixture.tamo->state().callApp = std::string("Zoom");
    const Meeting meeting = Library::newMeeting("Zoom", fixture.clock);
    const auto folder = *Library::folder(meeting.id);
    // The meeting gets its own copies, made before the loop, so the shared recordings stay
    // untouched for the other benchmarks.
    for (const char* name : {"mic.pcm", "others.pcm"})
        std::filesystem::copy_file(recordings() / name, folder / name);
    for (auto _ : state) {
        // Both the enqueuing and the run are measured. The check after the loop relies on run
        // having carried the work to its end.
        fixture.tamo->enqueue(meeting.id);
        fixture.scheduler->run();
    }
    // Processing that gave up early would look like a very good time, so a meeting that did not
    // end up ready turns the result into an error.
    if (fixture.stored(meeting.id)->status != Meeting::Status::ready) state.SkipWithError("not processed");
}
BENCHMARK(writeWithFreeModels)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::FigureReporter figures;
    if (!benchsupport::runBenchmarks(argc, argv, figures)) return 1;
    benchsupport::printRatio(figures, "readAndAlign", "readBytesReference");
    // A ratio near 1 would mean that nearly all the time goes into reading and aligning; what lies
    // above 1 is the rest of the queue's work.
    benchsupport::printRatio(figures, "writeWithFreeModels", "readAndAlign");
    return 0;
}
