/*
 * Checks a finished grammar and throws at the first broken rule. The start state comes first, then
 * each state's final weight and arcs, then the cycles. The cycle check must come last because it
 * relies on the arc order proved before it.
 */
#include "text_processing/fst/builder/content_rules.h"

#include <stdexcept>
#include <vector>

namespace text_processing::fst::builder {
namespace {

[[noreturn]] void broken(const std::string& name, StateId state, const std::string& rule) {
    throw std::runtime_error(name + ": state " + std::to_string(state) + ": " + rule);
}

bool is_byte_label(StdArc::Label label) { return label >= 0 && label <= highest_byte; }

void check_state(const std::string& name, const StdVectorFst& grammar, StateId state) {
    const auto final_weight = grammar.Final(state);
    // Zero() is infinite cost and marks a state that is not final; One() is cost 0.
    if (final_weight != StdArc::Weight::Zero() && final_weight != StdArc::Weight::One()) {
        broken(name, state, "final weight is not 0");
    }
    StdArc::Label previous = 0;
    for (::fst::ArcIterator<StdVectorFst> it(grammar, state); !it.Done(); it.Next()) {
        const auto& arc = it.Value();
        if (!is_byte_label(arc.ilabel) || !is_byte_label(arc.olabel)) broken(name, state, "label outside 0 to 244");
        if (arc.ilabel < previous) broken(name, state, "arcs not sorted by input label");
        previous = arc.ilabel;
    }
}

// Relaxes costs along arcs that read nothing, from 0 at every state: still
// improving after as many rounds as there are states means a negative cycle.
void check_epsilon_cycles(const std::string& name, const StdVectorFst& grammar) {
    // With arcs A to B at 0.5 and B to A at -0.7, each trip round the loop saves 0.2, so the costs
    // never settle. At 0.5 and -0.5 they settle after one change.
    const auto states = static_cast<std::size_t>(grammar.NumStates());
    std::vector<float> cost(states, 0.0f);
    for (std::size_t round = 0; round <= states; ++round) {
        StateId changed = ::fst::kNoStateId;
        for (StateId state = 0; state < static_cast<StateId>(states); ++state) {
            for (::fst::ArcIterator<StdVectorFst> it(grammar, state); !it.Done(); it.Next()) {
                const auto& arc = it.Value();
                if (arc.ilabel != 0) break;  // sorted: input-epsilon arcs come first
                const float through = cost[static_cast<std::size_t>(state)] + arc.weight.Value();
                // The strict comparison lets cycles of cost 0 pass.
                if (through < cost[static_cast<std::size_t>(arc.nextstate)]) {
                    cost[static_cast<std::size_t>(arc.nextstate)] = through;
                    changed = arc.nextstate;
                }
            }
        }
        if (changed == ::fst::kNoStateId) return;
        // The state named is the last one lowered, which may only be reachable from the cycle, not
        // on it.
        if (round == states) broken(name, changed, "a cycle reading no input has a negative cost");
    }
}

}  // namespace

void check_content_rules(const std::string& name, const StdVectorFst& grammar) {
    // A grammar with no start state returns -1 from Start() and is refused here.
    if (grammar.Start() < 0 || grammar.Start() >= grammar.NumStates()) broken(name, grammar.Start(), "no valid start state");
    for (StateId state = 0; state < grammar.NumStates(); ++state) check_state(name, grammar, state);
    check_epsilon_cycles(name, grammar);
}

}  // namespace text_processing::fst::builder
