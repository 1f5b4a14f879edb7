// Time per op family of one run, printed after it when VELORA_PROFILE_OPS=1
// (off by default), so the slowest kinds of step show without a special build.
// A family is the step's label ("linear[packed]+residual", "layer_norm").
//
//   OpProfile profile(OpProfile::requested());
//   const auto started = profile.now();
//   ... run the step ...
//   profile.record("layer_norm", started);
//   profile.report("main");   // to standard error, slowest family first
#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>

namespace coreml::mil {

class OpProfile {
public:
    using Clock = std::chrono::steady_clock;

    static bool requested();   // VELORA_PROFILE_OPS is "1"

    explicit OpProfile(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }

    Clock::time_point now() const { return enabled_ ? Clock::now() : Clock::time_point{}; }
    void record(const std::string& family, Clock::time_point started);

    // "op profile of '<function>': <total> ms in <n> steps" and one line per family.
    void write(std::ostream& out, const std::string& function) const;
    void report(const std::string& function) const;   // write() to standard error when enabled

private:
    struct Family {
        Clock::duration time{};
        int steps = 0;
    };

    bool enabled_;
    std::map<std::string, Family> families_;
};

}  // namespace coreml::mil
