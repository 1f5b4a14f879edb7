// Our own single pass over the epsilon-free search graph (depth-first order,
// then distances in that order), which fixes how ties between equal costs
// fall: the first equal cost found stays, the lowest-numbered final state wins.
#include "text_processing/fst/openfst/best_path.h"

#include <limits>
#include <utility>
#include <vector>

namespace text_processing::fst::engine {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;

constexpr float infinity = std::numeric_limits<float>::infinity();

std::vector<StateId> processing_order(const StdVectorFst& transducer) {
    enum class Phase { expand, finish };
    const auto states = static_cast<std::size_t>(transducer.NumStates());
    std::vector<bool> visited(states, false);
    std::vector<StateId> finished;
    std::vector<std::pair<StateId, Phase>> stack{{transducer.Start(), Phase::expand}};
    while (!stack.empty()) {
        const auto [state, phase] = stack.back();
        stack.pop_back();
        if (phase == Phase::finish) {
            finished.push_back(state);
            continue;
        }
        if (visited[static_cast<std::size_t>(state)]) continue;
        visited[static_cast<std::size_t>(state)] = true;
        stack.emplace_back(state, Phase::finish);
        for (::fst::ArcIterator<StdVectorFst> it(transducer, state); !it.Done(); it.Next()) {
            const StateId target = it.Value().nextstate;
            if (!visited[static_cast<std::size_t>(target)]) stack.emplace_back(target, Phase::expand);
        }
    }
    return {finished.rbegin(), finished.rend()};
}

struct BackEntry {
    StateId previous = ::fst::kNoStateId;
    StdArc::Label output = 0;
};

// The output bytes of the cheapest complete path, or none when no final state
// is reached at a finite cost.
}  // namespace

std::optional<std::string> best_path_bytes(const StdVectorFst& transducer) {
    const auto states = static_cast<std::size_t>(transducer.NumStates());
    std::vector<float> distance(states, infinity);
    std::vector<BackEntry> back(states);
    distance[static_cast<std::size_t>(transducer.Start())] = 0.0f;
    for (const StateId state : processing_order(transducer)) {
        const float here = distance[static_cast<std::size_t>(state)];
        if (here == infinity) continue;
        for (::fst::ArcIterator<StdVectorFst> it(transducer, state); !it.Done(); it.Next()) {
            const auto& arc = it.Value();
            const float through = here + arc.weight.Value();
            auto& there = distance[static_cast<std::size_t>(arc.nextstate)];
            if (through < there) {
                there = through;
                back[static_cast<std::size_t>(arc.nextstate)] = {state, arc.olabel};
            }
        }
    }
    StateId best = ::fst::kNoStateId;
    float best_total = infinity;
    for (StateId state = 0; state < static_cast<StateId>(states); ++state) {
        const auto final_weight = transducer.Final(state);
        if (final_weight == StdArc::Weight::Zero()) continue;
        const float total = distance[static_cast<std::size_t>(state)] + final_weight.Value();
        if (total < best_total) {
            best_total = total;
            best = state;
        }
    }
    if (best == ::fst::kNoStateId) return std::nullopt;
    std::string bytes;
    // A back walk longer than the state count can only be a cycle of negative
    // cost, which the grammars exclude; it gives no result instead of looping.
    std::size_t steps = 0;
    for (StateId state = best; back[static_cast<std::size_t>(state)].previous != ::fst::kNoStateId;
         state = back[static_cast<std::size_t>(state)].previous) {
        if (++steps > states) return std::nullopt;
        const auto label = back[static_cast<std::size_t>(state)].output;
        if (label != 0) bytes.push_back(static_cast<char>(static_cast<unsigned char>(label)));
    }
    return std::string(bytes.rbegin(), bytes.rend());
}

}  // namespace text_processing::fst::engine
