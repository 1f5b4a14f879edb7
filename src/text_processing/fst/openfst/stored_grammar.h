// A loaded grammar as its file lays it out: per state its final cost and its
// arcs, all arcs in one array. Loading fills it with a few allocations, the
// path search is built from it, and OpenFst's form of the grammar is made
// from it only when the composition path first needs it: a grammar of a
// quarter of a million states then costs no allocation per state to load.
#pragma once

#include "text_processing/fst/grammar.h"
#include "text_processing/fst/openfst/grammar_array_allocator.h"

#include <fst/vector-fst.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace text_processing::fst {

// The layout of an arc in the stored file: the grammar's own arc.
using StoredArc = GrammarArc;
static_assert(sizeof(StoredArc) == 16, "a stored arc is four 32-bit fields");

struct StoredGrammar {
    std::int32_t start = -1;  // -1: no start state
    std::vector<float, GrammarArrayAllocator<float>> finalWeights;  // per state; infinity when it is not final
    // State s owns the arcs from firstArcs[s] to firstArcs[s + 1].
    std::vector<std::uint32_t, GrammarArrayAllocator<std::uint32_t>> firstArcs{0};
    std::vector<StoredArc, GrammarArrayAllocator<StoredArc>> arcs;
    bool inputSorted = true;  // every state's arcs sorted by input label

    std::int32_t stateCount() const { return static_cast<std::int32_t>(finalWeights.size()); }
    const StoredArc* arcsBegin(std::int32_t state) const { return arcs.data() + firstArcs[static_cast<std::size_t>(state)]; }
    const StoredArc* arcsEnd(std::int32_t state) const { return arcs.data() + firstArcs[static_cast<std::size_t>(state) + 1]; }
    std::uint32_t arcCount(std::int32_t state) const {
        return firstArcs[static_cast<std::size_t>(state) + 1] - firstArcs[static_cast<std::size_t>(state)];
    }
};

// OpenFst's vector form of a stored grammar, marked sorted by input label or
// not as the stored one is (composition refuses an unsorted one).
inline ::fst::StdVectorFst vector_transducer(const StoredGrammar& stored) {
    ::fst::StdVectorFst transducer;
    const std::int32_t states = stored.stateCount();
    transducer.ReserveStates(states);
    for (std::int32_t state = 0; state < states; ++state) transducer.AddState();
    if (stored.start >= 0) transducer.SetStart(stored.start);
    for (std::int32_t state = 0; state < states; ++state) {
        const float final_weight = stored.finalWeights[static_cast<std::size_t>(state)];
        if (final_weight != std::numeric_limits<float>::infinity()) transducer.SetFinal(state, final_weight);
        transducer.ReserveArcs(state, stored.arcCount(state));
        for (const StoredArc* arc = stored.arcsBegin(state); arc != stored.arcsEnd(state); ++arc) {
            transducer.AddArc(state, ::fst::StdArc(arc->input, arc->output, arc->weight, arc->target));
        }
    }
    transducer.SetProperties(stored.inputSorted ? ::fst::kILabelSorted : ::fst::kNotILabelSorted,
                             ::fst::kILabelSorted | ::fst::kNotILabelSorted);
    return transducer;
}

}  // namespace text_processing::fst
