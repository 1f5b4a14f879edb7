// Host time and fresh memory of whole synthesis calls split at their steps,
// for engines that hand back their audio when the call returns: the scripted
// models call step() as each step (a chunk, a span, a solver step) begins,
// the benchmark brackets each call with begin() and end(). A step's figures
// run from its start to the next step's start (the last one's to the call's
// end), so the copies and joins after a model pass count for its step.
// (SynthesisStepProbe is its counterpart for token decoders, whose steady
// steps are timed apart from the call's start and end.)
#pragma once

#include "bench/support/BenchmarkSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

namespace benchsupport {

class ChunkStepProbe {
public:
    // Forgets the peak resident size so far, so the benchmark's own shows.
    static void resetPeakResidentSize() { std::ofstream("/proc/self/clear_refs") << "5"; }

    void begin() {
        callStart_ = mark();
        last_ = callStart_;
        stepsThisCall_ = 0;
    }

    void step() {
        const Mark now = mark();
        if (stepsThisCall_ > 0) closeStep(now);
        last_ = now;
        ++stepsThisCall_;
    }

    void end() {
        const Mark now = mark();
        if (stepsThisCall_ > 0) closeStep(now);
        callSeconds_ += seconds(now.time - callStart_.time);
        callPages_ += now.pages - callStart_.pages;
        ++calls_;
    }

    int stepsPerCall() const { return calls_ > 0 ? static_cast<int>(steps_ / calls_) : 0; }

    // The figures of the calls since construction, as counters: firstAudioMs
    // (call to returned audio), perStepMs, freshPagesPerStep (the whole call's
    // new pages over its steps), worstStepPages (the most one step touched)
    // and peakRssMiB.
    void report(benchmark::State& state) const {
        const double calls = std::max<std::int64_t>(calls_, 1);
        const double steps = std::max<std::int64_t>(steps_, 1);
        state.counters["firstAudioMs"] = 1000 * callSeconds_ / calls;
        state.counters["perStepMs"] = 1000 * stepSeconds_ / steps;
        state.counters["steps"] = static_cast<double>(steps_) / calls;
        state.counters["freshPagesPerStep"] = static_cast<double>(callPages_) / steps;
        state.counters["worstStepPages"] = static_cast<double>(worstStepPages_);
        state.counters["peakRssMiB"] = static_cast<double>(processStatusKiB("VmHWM")) / 1024;
    }

private:
    struct Mark {
        std::chrono::steady_clock::time_point time;
        std::int64_t pages = 0;
    };

    static Mark mark() { return {std::chrono::steady_clock::now(), freshPages()}; }

    void closeStep(const Mark& now) {
        stepSeconds_ += seconds(now.time - last_.time);
        worstStepPages_ = std::max(worstStepPages_, now.pages - last_.pages);
        ++steps_;
    }

    Mark callStart_;
    Mark last_;
    int stepsThisCall_ = 0;
    std::int64_t calls_ = 0;
    std::int64_t steps_ = 0;
    double callSeconds_ = 0;
    double stepSeconds_ = 0;
    std::int64_t callPages_ = 0;
    std::int64_t worstStepPages_ = 0;
};

// The summary line of one benchmark the probe reported, e.g.
// "Kokoro, a paragraph (2 chunks): ...": nothing when it did not run.
inline void printStepFigures(const FigureReporter& figures, const std::string& name, const std::string& what,
                             const std::string& step) {
    if (!figures.has(name)) return;
    const double worst = figures.counter(name, "worstStepPages");
    std::cout << what << " (" << figures.counter(name, "steps") << " " << step
              << "s): host time to the audio " << figures.counter(name, "firstAudioMs") << " ms, "
              << figures.counter(name, "perStepMs") << " ms per " << step << "; fresh memory per " << step << " "
              << figures.counter(name, "freshPagesPerStep") / 256 << " MiB (worst " << step << " " << worst / 256
              << " MiB, goal at most 1 MiB)" << (worst <= 256 ? "" : " -- over the goal") << "; peak RSS "
              << figures.counter(name, "peakRssMiB") << " MiB\n";
}

}  // namespace benchsupport
