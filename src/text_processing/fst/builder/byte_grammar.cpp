/*
 * Spells strings into a grammar as chains of arcs, one byte to an arc, and puts finished arcs in
 * input-label order. Reading and writing chains share one helper and differ only in which side
 * carries the byte. Sort after the last arc is in, since an arc added later can break the order.
 */
#include "text_processing/fst/builder/byte_grammar.h"

#include <algorithm>
#include <vector>

namespace text_processing::fst::builder {
namespace {

// Where char is signed, a direct cast would turn byte 0xE4 into -28 instead of 228.
StdArc::Label label_of(char byte) { return static_cast<StdArc::Label>(static_cast<unsigned char>(byte)); }

// Empty text adds no arc, so `from` and `to` stay unconnected.
void add_chain(StdVectorFst& grammar, StateId from, std::string_view text, StateId to, bool reading) {
    StateId state = from;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The last byte leads to `to`, so "abc" adds two states, not three.
        const StateId next = i + 1 == text.size() ? to : grammar.AddState();
        const StdArc::Label label = label_of(text[i]);
        grammar.AddArc(state, StdArc(reading ? label : 0, reading ? 0 : label, StdArc::Weight::One(), next));
        state = next;
    }
}

}  // namespace

bool is_ascii_punctuation(int byte) {
    return (byte >= 33 && byte <= 47) || (byte >= 58 && byte <= 64) || (byte >= 91 && byte <= 96) ||
           (byte >= 123 && byte <= 126);
}

bool is_ascii_space(int byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

void add_writing_chain(StdVectorFst& grammar, StateId from, std::string_view text, StateId to) {
    add_chain(grammar, from, text, to, false);
}

void add_reading_chain(StdVectorFst& grammar, StateId from, std::string_view text, StateId to) {
    add_chain(grammar, from, text, to, true);
}

void sort_arcs(StdVectorFst& grammar) {
    for (StateId state = 0; state < grammar.NumStates(); ++state) {
        std::vector<StdArc> arcs;
        for (::fst::ArcIterator<StdVectorFst> it(grammar, state); !it.Done(); it.Next()) arcs.push_back(it.Value());
        std::stable_sort(arcs.begin(), arcs.end(),
                         [](const StdArc& a, const StdArc& b) { return a.ilabel < b.ilabel; });
        grammar.DeleteArcs(state);
        for (const auto& arc : arcs) grammar.AddArc(state, arc);
    }
    // The mask names both bits, so "sorted" is set and "not sorted" cleared together.
    grammar.SetProperties(::fst::kILabelSorted, ::fst::kILabelSorted | ::fst::kNotILabelSorted);
}

}  // namespace text_processing::fst::builder
