// Host figures of a one-shot synthesis whose models cost nothing. The
// scripted decode model calls step() on each prediction, so the gap between
// two calls is the host's work for one generated token, and the pages touched
// for the first time in that gap are the fresh memory it paid for. The
// synthesis hands back all its audio when the call returns: that is its first
// audio sample.
//
//   benchsupport::SynthesisStepProbe probe;      // the decode model calls probe.step()
//   probe.begin(); synthesizer.synthesize(...); probe.end();
//   probe.report(state);                         // counters of every synthesis since construction
#pragma once

#include "bench/support/BenchmarkSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <vector>

namespace benchsupport {

class SynthesisStepProbe {
public:
    // The first steps of a synthesis grow its small lists; steady state starts after them.
    static constexpr std::size_t warmSteps = 8;

    // Marks are kept in memory reserved here, so recording one touches no fresh page.
    explicit SynthesisStepProbe(std::size_t maxSteps = 4096) { marks_.reserve(maxSteps + 2); }

    void begin() {
        marks_.clear();
        record();
    }
    void step() {
        if (marks_.size() + 1 < marks_.capacity()) record();
    }
    // Ends the synthesis begun last and adds its figures to the totals.
    void end() {
        record();
        addSynthesis();
    }

    // Means per synthesis and per steady step, the worst steady step, and the peak RSS.
    void report(benchmark::State& state) const {
        const double runs = std::max<double>(1, static_cast<double>(syntheses_));
        const double steps = std::max<double>(1, static_cast<double>(steadySteps_));
        state.counters["firstAudioMs"] = 1000 * firstAudioSeconds_ / runs;
        state.counters["toFirstStepMs"] = 1000 * toFirstStepSeconds_ / runs;
        state.counters["afterLastStepMs"] = 1000 * afterLastStepSeconds_ / runs;
        state.counters["steps"] = static_cast<double>(steps_) / runs;
        state.counters["stepUs"] = 1e6 * steadyStepSeconds_ / steps;
        state.counters["worstStepUs"] = 1e6 * worstStepSeconds_;
        state.counters["stepPages"] = static_cast<double>(steadyStepPages_) / steps;
        state.counters["worstStepPages"] = static_cast<double>(worstStepPages_);
        state.counters["synthesisMiB"] = static_cast<double>(synthesisPages_) / runs / 256;
        state.counters["peakRssMiB"] = static_cast<double>(processStatusKiB("VmHWM")) / 1024;
    }

private:
    struct Mark {
        std::chrono::steady_clock::time_point time;
        std::int64_t pages;
    };

    void record() { marks_.push_back({std::chrono::steady_clock::now(), freshPages()}); }

    // marks_: the call, one per decode step, the return.
    void addSynthesis() {
        const std::size_t count = marks_.size();
        ++syntheses_;
        firstAudioSeconds_ += seconds(marks_.back().time - marks_.front().time);
        synthesisPages_ += marks_.back().pages - marks_.front().pages;
        if (count < 3) return;
        steps_ += static_cast<std::int64_t>(count - 2);
        toFirstStepSeconds_ += seconds(marks_[1].time - marks_.front().time);
        afterLastStepSeconds_ += seconds(marks_.back().time - marks_[count - 2].time);
        for (std::size_t i = 1 + warmSteps; i + 2 < count; ++i) {
            const double gap = seconds(marks_[i + 1].time - marks_[i].time);
            const std::int64_t pages = marks_[i + 1].pages - marks_[i].pages;
            ++steadySteps_;
            steadyStepSeconds_ += gap;
            steadyStepPages_ += pages;
            worstStepSeconds_ = std::max(worstStepSeconds_, gap);
            worstStepPages_ = std::max(worstStepPages_, pages);
        }
    }

    std::vector<Mark> marks_;
    std::int64_t syntheses_ = 0, steps_ = 0, steadySteps_ = 0;
    double firstAudioSeconds_ = 0, toFirstStepSeconds_ = 0, afterLastStepSeconds_ = 0;
    double steadyStepSeconds_ = 0, worstStepSeconds_ = 0;
    std::int64_t steadyStepPages_ = 0, worstStepPages_ = 0, synthesisPages_ = 0;
};

// The usual synthesis benchmark: one synthesis warms the heap, the peak
// resident size is forgotten, then one synthesis per iteration between the
// probe's marks; `produced(result)` must give `expected` (tokens or codes).
template <typename Speak, typename Produced>
void measureSyntheses(benchmark::State& state, SynthesisStepProbe& probe, const Speak& speak, const Produced& produced,
                      std::int64_t expected) {
    speak();
    std::ofstream("/proc/self/clear_refs") << "5";
    for (auto _ : state) {
        probe.begin();
        const auto result = speak();
        probe.end();
        if (static_cast<std::int64_t>(produced(result)) != expected) {
            state.SkipWithError("the scripted synthesis gave another count");
        }
        benchmark::DoNotOptimize(result.samples.data());
    }
    probe.report(state);
}

// "<label>: first audio X ms (Y ms to the first step, Z ms after the last), N
// steps of U us (worst W), fresh pages per step P (worst Q, goal at most 256),
// M MiB fresh per synthesis, peak RSS R MiB" for a benchmark reported by a probe.
inline void printSynthesisFigures(const FigureReporter& figures, const std::string& name, std::string_view label) {
    const auto value = [&](const char* counter) { return figures.counter(name, counter); };
    // A run that failed reports no counters.
    if (!figures.has(name) || value("firstAudioMs") <= 0) return;
    std::cout << label << ": first audio " << value("firstAudioMs") << " ms (" << value("toFirstStepMs")
              << " ms to the first step, " << value("afterLastStepMs") << " ms after the last), " << value("steps")
              << " steps of " << value("stepUs") << " us (worst " << value("worstStepUs")
              << " us), fresh pages per step " << value("stepPages") << " (worst " << value("worstStepPages")
              << ", goal at most 256)" << (value("worstStepPages") <= 256 ? "" : " -- over the goal") << ", "
              << value("synthesisMiB") << " MiB fresh per synthesis, peak RSS " << value("peakRssMiB") << " MiB\n";
}

}  // namespace benchsupport
