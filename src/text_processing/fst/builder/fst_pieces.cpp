/*
 * Builds OpenFst transducers whose labels are byte values, label 0 meaning that nothing is read or
 * written. Small machines for fixed texts and byte classes are returned by value and joined by
 * concatenation, union and repetition, which add arcs with both labels 0. Word lists and tables go
 * through a trie instead, so that shared beginnings and endings are stored once. The later passes
 * rework a joined machine: they drop the empty arcs, delay output until a byte is read, or merge
 * alternatives. Weights are costs that add up along a path: One is 0, Zero is infinity and marks a
 * state as not final.
 */
#include "text_processing/fst/builder/fst_pieces.h"

#include <fst/arcsort.h>
#include <fst/determinize.h>
#include <fst/difference.h>
#include <fst/project.h>
#include <fst/concat.h>
#include <fst/connect.h>
#include <fst/closure.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/rmepsilon.h>
#include <fst/union.h>

#include <functional>
#include <algorithm>
#include <map>
#include <tuple>
#include <stdexcept>

namespace text_processing::fst::builder {
namespace {

// With a final state this maps the empty text to itself, the neutral part of a concatenation;
// without one it has no accepting path, the neutral part of a union.
Fst one_state_fst(bool final_state) {
    Fst grammar;
    const StateId start = grammar.AddState();
    grammar.SetStart(start);
    if (final_state) grammar.SetFinal(start, StdArc::Weight::One());
    return grammar;
}

Fst chain(std::string_view text, bool reading, bool writing) {
    Fst grammar = one_state_fst(false);
    StateId state = grammar.Start();
    for (const char c : text) {
        const StateId next = grammar.AddState();
        // Going through unsigned char keeps bytes above 127 positive where char is signed; OpenFst
        // labels must not be negative.
        const auto label = static_cast<StdArc::Label>(static_cast<unsigned char>(c));
        grammar.AddArc(state, StdArc(reading ? label : 0, writing ? label : 0, StdArc::Weight::One(), next));
        state = next;
    }
    grammar.SetFinal(state, StdArc::Weight::One());
    return grammar;
}

StdArc::Label byte_at(const std::string& text, std::size_t index) {
    return static_cast<StdArc::Label>(static_cast<unsigned char>(text[index]));
}

// The bytes of the UTF-8 character `text` starts with, as its lead byte
// tells, and no more than `text` holds; 0 for an empty text.
std::size_t utf8_length(const std::string& text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    // A lead byte of 0xE0 tells 3 bytes, for example; a stray continuation byte (0x80 to 0xBF)
    // counts as one character.
    const std::size_t told = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(told, text.size());
}

// A trie of label pairs: as an acceptor of (input, output) pairs it is
// deterministic, no two arcs leaving a state sharing a pair, so it minimises
// exactly.
class MinimalTrie {
public:
    MinimalTrie() : grammar_(one_state_fst(false)) {}

    StateId start() const { return grammar_.Start(); }

    // Reuses the child with the same pair, so texts that begin alike share states. Both labels are
    // in the key: reading a byte and copying it are different branches.
    StateId step(StateId from, StdArc::Label in, StdArc::Label out) {
        const auto found = children_.find({from, in, out});
        if (found != children_.end()) return found->second;
        const StateId next = grammar_.AddState();
        grammar_.AddArc(from, StdArc(in, out, StdArc::Weight::One(), next));
        children_[{from, in, out}] = next;
        return next;
    }

    void end_at(StateId state) { grammar_.SetFinal(state, StdArc::Weight::One()); }

    // Encoding makes each label pair one symbol, so Minimize merges states by exact pairs and does
    // not shift output along the paths; Decode needs the same encoder to restore them. The machine
    // is moved out, and the state numbers in children_ no longer hold, hence the call on an
    // expiring trie only.
    Fst minimised() && {
        ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
        ::fst::Encode(&grammar_, &encoder);
        ::fst::Minimize(&grammar_);
        ::fst::Decode(&grammar_, encoder);
        ::fst::RmEpsilon(&grammar_);
        return std::move(grammar_);
    }

private:
    Fst grammar_;
    std::map<std::tuple<StateId, StdArc::Label, StdArc::Label>, StateId> children_;
};

}  // namespace

bool is_ascii_digit(int byte) { return byte >= '0' && byte <= '9'; }

Fst accept(std::string_view text) { return chain(text, true, true); }
Fst insert(std::string_view text) { return chain(text, false, true); }
Fst remove(std::string_view text) { return chain(text, true, false); }
Fst cross(std::string_view written, std::string_view spoken) { return concat({remove(written), insert(spoken)}); }

Fst byte_class(bool (*accept_byte)(int), bool keep) {
    Fst grammar = one_state_fst(false);
    const StateId end = grammar.AddState();
    grammar.SetFinal(end, StdArc::Weight::One());
    // Starts at 1 because label 0 would be an arc that reads nothing.
    for (int byte = 1; byte <= highest_byte; ++byte) {
        if (accept_byte(byte)) grammar.AddArc(grammar.Start(), StdArc(byte, keep ? byte : 0, StdArc::Weight::One(), end));
    }
    return grammar;
}

Fst any_of(const std::vector<std::string>& texts) {
    // Each word is copied as it is read, after its first character: written
    // only once the whole word was read, a long list would hold every word
    // twice, as a path read and a path written. The first character is read
    // before it is written so that the list stays apart from the classes
    // beside it that copy any letters, whose paths would otherwise be merged
    // with every word of the list.
    MinimalTrie trie;
    for (const auto& text : texts) {
        const std::size_t first = utf8_length(text);
        StateId state = trie.start();
        // "to" becomes t:0, 0:t, o:o; a three-byte first character takes three reading arcs, then
        // three writing arcs.
        for (std::size_t i = 0; i < first; ++i) state = trie.step(state, byte_at(text, i), 0);
        for (std::size_t i = 0; i < first; ++i) state = trie.step(state, 0, byte_at(text, i));
        for (std::size_t i = first; i < text.size(); ++i) state = trie.step(state, byte_at(text, i), byte_at(text, i));
        trie.end_at(state);
    }
    return std::move(trie).minimised();
}

// Difference needs its second operand to be an unweighted, deterministic acceptor without empty
// arcs, so `excluded` must carry no costs. Projecting to the input side drops what either machine
// writes, and the two sorts let the operands' arcs be matched by label. Costs in `accepted` are
// kept.
Fst but_not(Fst accepted, Fst excluded) {
    ::fst::Project(&accepted, ::fst::ProjectType::INPUT);
    ::fst::RmEpsilon(&accepted);
    ::fst::ArcSort(&accepted, ::fst::OLabelCompare<StdArc>());
    ::fst::Project(&excluded, ::fst::ProjectType::INPUT);
    ::fst::RmEpsilon(&excluded);
    Fst deterministic;
    ::fst::Determinize(excluded, &deterministic);
    ::fst::ArcSort(&deterministic, ::fst::ILabelCompare<StdArc>());
    Fst result;
    ::fst::Difference(accepted, deterministic, &result);
    return result;
}

Fst concat(std::vector<Fst> parts) {
    if (parts.empty()) return one_state_fst(true);
    Fst result = std::move(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i) ::fst::Concat(&result, parts[i]);
    return result;
}

Fst unite(std::vector<Fst> parts) {
    if (parts.empty()) return one_state_fst(false);
    Fst result = std::move(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i) ::fst::Union(&result, parts[i]);
    return result;
}

Fst star(Fst part) {
    ::fst::Closure(&part, ::fst::CLOSURE_STAR);
    return part;
}

Fst plus(Fst part) {
    ::fst::Closure(&part, ::fst::CLOSURE_PLUS);
    return part;
}

Fst optional(Fst part) { return unite({std::move(part), one_state_fst(true)}); }

// A trie of the keys (read) followed by each value (written), with equal
// endings merged.
Fst string_map(const StringPairs& pairs) {
    // The whole key is read before any of the value is written, so keys with the same value share
    // its writing arcs. A key listed with two values keeps both as alternatives.
    MinimalTrie trie;
    for (const auto& [key, value] : pairs) {
        StateId state = trie.start();
        for (std::size_t i = 0; i < key.size(); ++i) state = trie.step(state, byte_at(key, i), 0);
        for (std::size_t i = 0; i < value.size(); ++i) state = trie.step(state, 0, byte_at(value, i));
        trie.end_at(state);
    }
    return std::move(trie).minimised();
}

// State s of `part` becomes s + offset, so with 5 states already in `into`, state 2 becomes 7. All
// states are added before the arcs, since an arc may lead to a later state. Final states of `part`
// are not final here: their weight moves to an arc leading to `to`. `part` must not be `into`
// itself, or the first loop's bound would grow with it.
void attach(Fst& into, StateId from, const Fst& part, StateId to) {
    const StateId offset = into.NumStates();
    for (StateId state = 0; state < part.NumStates(); ++state) into.AddState();
    for (StateId state = 0; state < part.NumStates(); ++state) {
        for (::fst::ArcIterator<Fst> it(part, state); !it.Done(); it.Next()) {
            StdArc arc = it.Value();
            arc.nextstate += offset;
            into.AddArc(state + offset, arc);
        }
        if (part.Final(state) != StdArc::Weight::Zero()) {
            into.AddArc(state + offset, StdArc(0, 0, part.Final(state), to));
        }
    }
    into.AddArc(from, StdArc(0, 0, StdArc::Weight::One(), part.Start() + offset));
}

Fst finished(Fst grammar) {
    ::fst::RmEpsilon(&grammar);
    ::fst::Connect(&grammar);
    ::fst::ArcSort(&grammar, ::fst::ILabelCompare<StdArc>());
    return grammar;
}

// Walks depth first from the old start over the arcs that read nothing, gathering output and cost.
// Each reading arc it meets becomes an arc from a new start, followed by a chain writing the rest.
// With "xy" gathered before an arc a:z, the result is a:x, 0:y, 0:z, ending where the old arc
// ended. State numbers of `part` stay valid because `result` begins as its copy.
Fst output_after_first_byte(const Fst& part, const std::string& name, float cost) {
    Fst result = part;
    const StateId start = result.AddState();
    std::vector<StateId> on_path;
    std::function<void(StateId, const std::string&, float)> walk = [&](StateId state, const std::string& written, float cost) {
        if (part.Final(state) != StdArc::Weight::Zero()) throw std::runtime_error(name + ": a token that reads nothing");
        // Holds only the current path, not all visited states: a state reached by two routes has
        // to be walked for each, as output and cost may differ.
        if (std::find(on_path.begin(), on_path.end(), state) != on_path.end()) throw std::runtime_error(name + ": a loop that reads nothing");
        on_path.push_back(state);
        for (::fst::ArcIterator<Fst> it(part, state); !it.Done(); it.Next()) {
            const StdArc& arc = it.Value();
            std::string text = written;
            if (arc.olabel != 0) text.push_back(static_cast<char>(static_cast<unsigned char>(arc.olabel)));
            const float total = cost + arc.weight.Value();
            if (arc.ilabel == 0) {
                walk(arc.nextstate, text, total);
                continue;
            }
            // Read the byte, then write what came before it.
            StateId from = start;
            StdArc::Label first = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
            StateId next = text.size() <= 1 ? arc.nextstate : result.AddState();
            result.AddArc(from, StdArc(arc.ilabel, first, total, next));
            for (std::size_t i = 1; i < text.size(); ++i) {
                from = next;
                next = i + 1 == text.size() ? arc.nextstate : result.AddState();
                // The first arc already carries the full cost, so the rest of the chain costs
                // nothing.
                result.AddArc(from, StdArc(0, static_cast<unsigned char>(text[i]), StdArc::Weight::One(), next));
            }
        }
        on_path.pop_back();
    };
    walk(part.Start(), std::string(), cost);
    // States reachable only from the old start are now cut off, and Connect removes them.
    result.SetStart(start);
    ::fst::Connect(&result);
    return result;
}

// Empty arcs go first, as encoding would make them a symbol like any other. Costs are not encoded,
// so of two paths with equal pairs the cheaper remains.
Fst merged(Fst grammar) {
    ::fst::RmEpsilon(&grammar);
    ::fst::EncodeMapper<StdArc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
    ::fst::Encode(&grammar, &encoder);
    Fst deterministic;
    ::fst::Determinize(grammar, &deterministic);
    ::fst::Minimize(&deterministic);
    ::fst::Decode(&deterministic, encoder);
    for (StateId state = 0; state < deterministic.NumStates(); ++state) {
        const auto weight = deterministic.Final(state);
        // Reading "a" at cost 1 and "ab" at cost 0 share a first arc of cost 0, which leaves 1 on
        // the final state after "a" and fails here.
        if (weight != StdArc::Weight::Zero() && weight != StdArc::Weight::One()) {
            throw std::runtime_error("merging alternatives left a cost on a final state");
        }
    }
    return finished(std::move(deterministic));
}

// The cost sits on an empty arc before `part`, so inside a repetition it is paid on every pass.
Fst costing(Fst part, float cost) {
    Fst weight;
    const StateId start = weight.AddState();
    const StateId end = weight.AddState();
    weight.SetStart(start);
    weight.SetFinal(end, StdArc::Weight::One());
    weight.AddArc(start, StdArc(0, 0, cost, end));
    return concat({std::move(weight), std::move(part)});
}

Fst text_piece(const std::string& spoken) { return insert("text: \"" + spoken + "\" "); }

Fst text_map(const StringPairs& written_spoken) {
    StringPairs pairs;
    // Must keep the same form as text_piece, including the space that separates it from the next
    // field.
    for (const auto& [written, spoken] : written_spoken) pairs.emplace_back(written, "text: \"" + spoken + "\" ");
    return string_map(pairs);
}

Fst remove_any(const std::vector<std::string>& texts) {
    StringPairs pairs;
    for (const auto& text : texts) pairs.emplace_back(text, "");
    return string_map(pairs);
}

}  // namespace text_processing::fst::builder
