// The moment a record stream's first sample was taken, from the server's
// timing reports of the stream. Each report places it at the report's
// moment less the stream's length and the latency the server gives; a
// source that hands on whole blocks while giving a flat latency overstates
// it by up to a block between two blocks, so the earliest reports are the
// closest. A report taken while the server retimes a device (a new player
// with a short buffer, a rewind) can understate it for that one report:
// a moment counts once a report at another write position agrees with it.
// Only the stream's first reports are weighed: over a long stream the
// device's clock drifts off the wall's, and a report an hour in places the
// first sample off by that drift (180 ms for a card 50 ppm fast).
//
//   FirstSampleMoments moments;
//   moments.add(info->write_index, reportedFirstSample);
//   if (auto first = moments.best()) ...
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::capture {

class FirstSampleMoments {
public:
    using Clock = std::chrono::system_clock;
    // How close two reports must be to agree.
    static constexpr std::chrono::microseconds agreement{500};
    // How many of the earliest reports are kept; later ones never decide.
    static constexpr std::size_t kept = 32;
    // How many of the stream's first reports are weighed (its first twenty
    // seconds or so: a report at every block while it is young, then ten a
    // second).
    static constexpr std::size_t weighed = 200;

    // One report: the stream's write position (bytes) and the first-sample
    // moment it gives.
    void add(std::int64_t writeIndex, Clock::time_point moment);

    // The earliest moment that a report at another write position agrees
    // with; while none agrees yet, the earliest reported; nothing before the
    // first report.
    std::optional<Clock::time_point> best() const;

private:
    struct Report {
        Clock::time_point moment;
        std::int64_t writeIndex = 0;
    };
    std::vector<Report> earliest_;  // ordered by moment
    std::size_t reports_ = 0;
};

}  // namespace platform::capture
