#include "text_processing/fst/builder/pass_through.h"

namespace text_processing::fst::builder {
namespace {

constexpr std::string_view open_name = "tokens { name: \"";
constexpr std::string_view close_name = "\" } ";

// Arcs reading each accepted byte, written back (or, with `keep` false, not).
void add_byte_loop(StdVectorFst& grammar, StateId from, StateId to, bool (*accept)(int), bool keep = true) {
    for (int byte = 1; byte <= highest_byte; ++byte) {
        if (accept(byte)) grammar.AddArc(from, StdArc(byte, keep ? byte : 0, StdArc::Weight::One(), to));
    }
}

bool is_word_byte(int byte) { return !is_ascii_space(byte) && !is_ascii_punctuation(byte); }
bool is_any_byte(int) { return true; }

}  // namespace

// Between tokens (and after a punctuation mark) a word or a mark may start;
// after a word only a mark or a space may follow, so a word is never split.
StdVectorFst pass_through_classifier() {
    StdVectorFst grammar;
    const StateId between = grammar.AddState();
    const StateId after_word = grammar.AddState();
    const StateId opened = grammar.AddState();
    const StateId opened_after_word = grammar.AddState();
    const StateId word = grammar.AddState();
    const StateId mark = grammar.AddState();
    grammar.SetStart(between);
    grammar.SetFinal(between, StdArc::Weight::One());
    grammar.SetFinal(after_word, StdArc::Weight::One());

    add_byte_loop(grammar, between, between, is_ascii_space, false);
    add_byte_loop(grammar, after_word, between, is_ascii_space, false);
    add_writing_chain(grammar, between, open_name, opened);
    add_writing_chain(grammar, after_word, open_name, opened_after_word);
    add_byte_loop(grammar, opened, word, is_word_byte);
    add_byte_loop(grammar, opened, mark, is_ascii_punctuation);
    add_byte_loop(grammar, opened_after_word, mark, is_ascii_punctuation);
    add_byte_loop(grammar, word, word, is_word_byte);
    add_writing_chain(grammar, word, close_name, after_word);
    add_writing_chain(grammar, mark, close_name, between);
    sort_arcs(grammar);
    return grammar;
}

// Reads ` tokens { name: "…"  } `, the driver's rendering of one such token.
StdVectorFst pass_through_verbaliser() {
    StdVectorFst grammar;
    const StateId start = grammar.AddState();
    const StateId value = grammar.AddState();
    const StateId end = grammar.AddState();
    grammar.SetStart(start);
    grammar.SetFinal(end, StdArc::Weight::One());
    add_reading_chain(grammar, start, std::string(" ") + std::string(open_name), value);
    add_byte_loop(grammar, value, value, is_any_byte);
    add_reading_chain(grammar, value, "\"  } ", end);
    sort_arcs(grammar);
    return grammar;
}

StdVectorFst identity_grammar() {
    StdVectorFst grammar;
    const StateId state = grammar.AddState();
    grammar.SetStart(state);
    grammar.SetFinal(state, StdArc::Weight::One());
    add_byte_loop(grammar, state, state, is_any_byte);
    sort_arcs(grammar);
    return grammar;
}

}  // namespace text_processing::fst::builder
