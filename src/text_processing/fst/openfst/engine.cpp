// Two ways to the same answer: the path search (path_search.cpp), which visits
// only what the text reaches, and the composition path, which builds the whole
// composition (composition, connection and epsilon removal from OpenFst, the
// cheapest path our own, best_path.cpp) and settles what the search leaves
// undecided.
#include "text_processing/fst/engine.h"

#include "text_processing/fst/openfst/best_path.h"
#include "text_processing/fst/openfst/grammar_impl.h"

#include <algorithm>
#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>
#include <fst/util.h>

#include <mutex>
#include <utility>
#include <vector>

namespace text_processing::fst::engine {
namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using StateId = StdArc::StateId;


// OpenFst ends the process on an error by default; here an error only makes
// the result absent.
void report_openfst_errors_without_stopping() {
    // The flag belongs to the whole process, so concurrent first calls must not each write it;
    // call_once also makes the others wait until it is set.
    static std::once_flag once;
    std::call_once(once, [] { FLAGS_fst_error_fatal = false; });
}

// Passing false reads the error bit already stored, without computing properties by walking the
// transducer.
bool failed(const StdVectorFst& transducer) { return transducer.Properties(::fst::kError, false) != 0; }

// A chain of one arc per byte: "ab" gives states 0, 1, 2 with labels 97 and 98, and state 2 final.
// Empty text gives a single state that is both start and final.
StdVectorFst byte_acceptor(std::string_view text) {
    StdVectorFst acceptor;
    acceptor.ReserveStates(static_cast<StateId>(text.size() + 1));
    StateId state = acceptor.AddState();
    acceptor.SetStart(state);
    for (const char byte : text) {
        const StateId next = acceptor.AddState();
        // Without the step through unsigned char, byte 0xC3 would become label -61 where char is
        // signed, instead of 195.
        const auto label = static_cast<StdArc::Label>(static_cast<unsigned char>(byte));
        acceptor.AddArc(state, StdArc(label, label, StdArc::Weight::One(), next));
        state = next;
    }
    acceptor.SetFinal(state, StdArc::Weight::One());
    return acceptor;
}

std::optional<StdVectorFst> compose_connected(const StdVectorFst& acceptor, const StdVectorFst& grammar) {
    using Matcher = ::fst::SortedMatcher<::fst::Fst<StdArc>>;
    using Filter = ::fst::SequenceComposeFilter<Matcher>;
    ::fst::ComposeFstOptions<StdArc, Matcher, Filter> options;
    options.gc_limit = 0;
    // ComposeFst is lazy, so this copy is what expands it. Errors met on the way, such as a
    // grammar not sorted by input label, can be tested only afterwards.
    StdVectorFst composed(::fst::ComposeFst<StdArc>(acceptor, grammar, options));
    if (failed(composed)) return std::nullopt;
    ::fst::Connect(&composed);
    if (failed(composed)) return std::nullopt;
    return composed;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed sequence at `pos`, or of its longest valid
// beginning (at least 1) with `valid` cleared.
std::size_t utf8_sequence(std::string_view bytes, std::size_t pos, bool& valid) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t length = 0;
    // Bounds for the second byte only. They narrow for four leads: E0 and F0 would otherwise admit
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A continuation byte without a lead, C0, C1, or F5 and above: none can begin a sequence.
        return 1;
    }
    std::size_t taken = 1;
    // For E2 82 41 the third byte is out of range, so 2 is returned and 41 is read next as a
    // character of its own. E2 82 at the end of the bytes also gives 2, with `valid` left false by
    // the comparison after the loop.
    for (; taken < length && pos + taken < bytes.size(); ++taken) {
        const auto byte = static_cast<unsigned char>(bytes[pos + taken]);
        const bool in_range = taken == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
        if (!in_range) return taken;
    }
    valid = taken == length;
    return taken;
}

// Puts one U+FFFD in place of each ill-formed beginning, so E2 82 41 becomes EF BF BD 41. The
// reserved size is only a first guess: a lone FF grows from one byte to three.
std::string replace_ill_formed(std::string_view bytes) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        bool valid = false;
        const std::size_t length = utf8_sequence(bytes, pos, valid);
        if (valid) {
            text.append(bytes.substr(pos, length));
        } else {
            text.append(replacement);
        }
        // The length is at least 1 even for an ill-formed byte, which keeps the loop moving.
        pos += length;
    }
    return text;
}

}  // namespace

std::optional<StdVectorFst> search_graph(const StdVectorFst& grammar, std::string_view text) {
    report_openfst_errors_without_stopping();
    if (grammar.Start() == ::fst::kNoStateId) return std::nullopt;
    auto composed = compose_connected(byte_acceptor(text), grammar);
    // Connecting has removed each state that lies on no complete path, so an empty result means
    // the grammar cannot read the text.
    if (!composed || composed->NumStates() == 0 || composed->Start() == ::fst::kNoStateId) return std::nullopt;
    ::fst::RmEpsilon(&*composed);
    // Epsilon removal takes out arcs with neither input nor output; arcs that write a byte without
    // reading one stay, and best_path_bytes still collects their output.
    if (failed(*composed) || composed->Start() == ::fst::kNoStateId) return std::nullopt;
    return composed;
}

namespace {

// The last step for search and composition alike, so both repair bytes the same way and both turn
// an empty output into no answer.
std::optional<std::string> readable(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    std::string result = replace_ill_formed(*bytes);
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<std::string> composition_bytes(const Grammar& grammar, std::string_view text) {
    const auto composed = search_graph(grammar.impl().transducer(), text);
    if (!composed) return std::nullopt;
    return best_path_bytes(*composed);
}

}  // namespace

namespace {

// The search's answer, or where it leaves the text undecided, `settle`'s.
template <class Settle>
std::optional<std::string> answer(PathSearch::Result found, Settle&& settle) {
    // `settle` is a callable, not a value, so its cost is paid only when the search is undecided;
    // a refusal by the search is final.
    switch (found.outcome) {
    case PathSearch::Outcome::found:
        return readable(std::move(found.bytes));
    case PathSearch::Outcome::none:
        return std::nullopt;
    case PathSearch::Outcome::undecided:
        break;
    }
    return settle();
}

}  // namespace

std::optional<std::string> apply(const Grammar& grammar, std::string_view text) {
    const PathSearch& search = *grammar.impl().search;
    // The text is its own output here, but it still goes through `readable`, so ill-formed input
    // bytes are replaced and an empty text gives none.
    if (search.copies(text)) return readable(std::string(text));
    return answer(search.cheapest(text), [&] { return readable(composition_bytes(grammar, text)); });
}

TextAndPrefix apply_with_prefix(const Grammar& grammar, std::string_view text, std::size_t prefix_length) {
    auto [whole, prefix] = grammar.impl().search->cheapestWithPrefix(text, prefix_length);
    const std::string_view beginning = text.substr(0, std::min(prefix_length, text.size()));
    // Each half is settled by itself, so a tie in one does not recompute the other. Going through
    // `apply` gives the undecided half the copy test and a search of its own before any
    // composition.
    return {answer(std::move(whole), [&] { return apply(grammar, text); }),
            answer(std::move(prefix), [&] { return apply(grammar, beginning); })};
}

TextAndPrefix apply_with_prefix_unless_tied(const Grammar& grammar, std::string_view text, std::size_t prefix_length) {
    // Returns an empty optional, so a caller cannot tell a tie from a refusal.
    const auto tied = [] { return std::optional<std::string>(); };
    auto [whole, prefix] = grammar.impl().search->cheapestWithPrefix(text, prefix_length);
    return {answer(std::move(whole), tied), answer(std::move(prefix), tied)};
}

std::size_t readable_length(const Grammar& grammar, std::string_view text) {
    return grammar.impl().search->readableLength(text);
}

std::optional<std::string> apply_by_composition(const Grammar& grammar, std::string_view text) {
    return readable(composition_bytes(grammar, text));
}

// The object holds no state; PathSearch is told of each begin and end. Copying is deleted because
// a copy would report an end without its begin.
SearchBuffersOfCall::SearchBuffersOfCall() { PathSearch::callBegins(); }

SearchBuffersOfCall::~SearchBuffersOfCall() { PathSearch::callEnds(); }

std::size_t search_buffer_bytes_kept() { return PathSearch::threadBufferBytes(); }

}  // namespace text_processing::fst::engine
