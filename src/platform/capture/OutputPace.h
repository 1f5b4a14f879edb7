// The pace the recordings of one output's monitor ask of that output: the
// output's own monitor recording and those of the programs on it.
//
// Why: an output renders as often as the shortest blocks its monitor's
// streams ask for, and every render costs the server a wake of the device's
// thread and of its main loop for each recording there, and asks each
// program on it for more. Brief blocks save sound only in two cases:
//   - on an output with no program (idle), which is where the server moves
//     the streams of an output that goes away; a moved stream loses what
//     its new output rendered ahead;
//   - for the first seconds of a recording there, whose heads and first
//     timings come from blocks rendered close to when they are heard.
// An output whose programs play at a slower pace (two players at the
// server's usual latency: twice a second, against 25 times in brief blocks)
// may render at that pace otherwise: relaxed blocks hold what it renders
// ahead, and so what a stream moved onto it loses, to a quarter second,
// where the server's usual latency is two seconds. The output this process
// follows (the default one) stays brief.
//
//   OutputPace pace;
//   for (auto [member, blocks] : pace.join(source, &recording, OutputPace::Kind::program, now)) ask(member, blocks);
//   for (auto [member, blocks] : pace.leave(&recording, now)) ask(member, blocks);
//   if (pace.changesBy(now)) for (auto [member, blocks] : pace.update(now)) ask(member, blocks);
#pragma once

#include "platform/capture/PulseClient.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace platform::capture {

class OutputPace {
public:
    using Clock = std::chrono::steady_clock;
    // A recording, as its owner knows it.
    using Member = void*;
    // What a member is to ask for now.
    using Changes = std::vector<std::pair<Member, PulseClient::Blocks>>;

    // How long after a recording joins its output stays brief: its young
    // timing reports (16 brief blocks) and a head's fill are over by then.
    static constexpr std::chrono::milliseconds settling{2000};

    // What a recording is to its output.
    enum class Kind {
        // The output's own monitor recording.
        output,
        // A program's own recording.
        program,
        // The monitor this process follows from output to output (the
        // default one's): its output stays brief, programs and all. When it
        // goes away, its programs go on elsewhere, and what it rendered
        // ahead for them is heard nowhere.
        followed,
    };
    // A recording of the monitor `source` began. Every member starts brief.
    Changes join(std::uint32_t source, Member member, Kind kind, Clock::time_point now);
    // A member ended (or goes on from another source, and joins again).
    Changes leave(Member member, Clock::time_point now);
    // Whether some output may change pace by `now`.
    bool changesBy(Clock::time_point now) const { return nextChange_ && now >= *nextChange_; }
    // The members whose pace changed by `now`.
    Changes update(Clock::time_point now);

    PulseClient::Blocks blocksOf(Member member) const;

private:
    struct Recording {
        std::uint32_t source;
        Kind kind;
        Clock::time_point joined;
        PulseClient::Blocks asked;
    };
    std::map<Member, Recording> members_;
    std::optional<Clock::time_point> nextChange_;

    PulseClient::Blocks wanted(std::uint32_t source, Clock::time_point now) const;
    Changes settle(Clock::time_point now);
};

}  // namespace platform::capture
