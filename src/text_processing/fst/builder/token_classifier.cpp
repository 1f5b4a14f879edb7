#include "text_processing/fst/builder/token_classifier.h"

#include <algorithm>
#include <map>

namespace text_processing::fst::builder {
namespace {

bool is_name_word_byte(int byte) { return !is_ascii_space(byte) && !is_ascii_punctuation(byte) && !is_ascii_digit(byte); }
bool is_name_word_or_digit_byte(int byte) { return is_name_word_byte(byte) || is_ascii_digit(byte); }
bool is_separating_mark(int byte) { return byte == '.' || byte == ',' || byte == ':'; }
bool is_other_mark(int byte) { return is_ascii_punctuation(byte) && !is_separating_mark(byte); }
bool is_classifier_any_byte(int) { return true; }
bool is_run_byte(int byte) { return !is_ascii_space(byte); }
// A lower-case ASCII letter, or the lead byte of the Latin letters of two
// bytes (ä, ö, ü, ß, é; their capitals too, which the classes before such a
// start read no differently).
bool starts_lower_case(int byte) { return (byte >= 'a' && byte <= 'z') || byte == 0xC3; }
bool starts_capital(int byte) { return (byte >= 'A' && byte <= 'Z') || byte == 0xC3; }

// Above the cost of any reading of a run by the classes (one per byte at most
// for runs of fewer than this many bytes).
constexpr float unread_run_cost = 64.0f;

Fst name_body(Fst value) { return concat({insert("name: \""), std::move(value), insert("\"")}); }

bool is_ascii_name_word_byte(int byte) { return byte < 0x80 && is_name_word_byte(byte); }

// One or more word characters, none of them one of `breaks` (each a whole
// UTF-8 character): a UTF-8 reader whose states remember the bytes read of
// the current character while it may still become one of them.
Fst word_without(const std::vector<std::string>& breaks, bool with_ascii) {
    Fst word;
    const StateId start = word.AddState();
    const StateId boundary = word.AddState();  // after a whole character
    word.SetStart(start);
    word.SetFinal(boundary, StdArc::Weight::One());
    const auto copy = [&](StateId from, int byte, StateId to) { word.AddArc(from, StdArc(byte, byte, StdArc::Weight::One(), to)); };
    // more[n]: n continuation bytes still to read, none of them checked.
    StateId more[4] = {boundary, word.AddState(), word.AddState(), word.AddState()};
    for (int n = 1; n <= 3; ++n) {
        for (int byte = 0x80; byte <= 0xBF; ++byte) copy(more[n], byte, more[n - 1]);
    }
    const auto length = [](int lead) { return lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3; };
    // The prefixes that some break starts with, as states with their own arcs.
    std::map<std::string, StateId> prefixes;
    for (const auto& text : breaks) {
        for (std::size_t size = 1; size < text.size(); ++size) prefixes.emplace(text.substr(0, size), word.AddState());
    }
    const auto step = [&](StateId from, const std::string& read, int byte, int left) {
        const std::string next = read + static_cast<char>(byte);
        if (std::find(breaks.begin(), breaks.end(), next) != breaks.end()) return;
        const auto held = prefixes.find(next);
        copy(from, byte, held != prefixes.end() ? held->second : more[left]);
    };
    for (const StateId from : {start, boundary}) {
        for (int byte = 1; byte < 0x80 && with_ascii; ++byte) {
            if (is_ascii_name_word_byte(byte)) copy(from, byte, boundary);
        }
        for (int lead = 0xC2; lead <= highest_byte; ++lead) step(from, "", lead, length(lead));
    }
    for (const auto& [read, state] : prefixes) {
        const int left = length(static_cast<unsigned char>(read[0])) - static_cast<int>(read.size());
        for (int byte = 0x80; byte <= 0xBF; ++byte) step(state, read, byte, left);
    }
    return word;
}

class ClassifierFrame {
public:
    ClassifierFrame() {
        between_ = add_final_state();
        after_word_ = add_final_state();
        after_number_ = add_final_state();
        after_separator_ = add_final_state();
        after_run_ = add_final_state();
        before_number_ = fst_.AddState();
        fst_.SetStart(between_);
        for (const StateId from : {between_, after_word_, after_number_, after_separator_, after_run_}) {
            attach(fst_, from, byte_class(is_ascii_space, false), between_);
        }
    }

    // Classes that may follow the same sources and lead to the same state,
    // as one machine whose alternatives are followed together while they
    // read alike. A token's cost lies on its first byte.
    void add(const std::vector<TokenClass>& classes, const std::vector<StateId>& sources, StateId target) {
        std::vector<Fst> tokens;
        for (const auto& token_class : classes) {
            const Fst token = merged(concat({insert("tokens { "), token_class.body, insert(" } ")}));
            tokens.push_back(output_after_first_byte(token, token_class.name, token_class.cost));
        }
        const Fst together = merged(unite(std::move(tokens)));
        const StateId entry = fst_.AddState();
        for (const StateId source : sources) fst_.AddArc(source, StdArc(0, 0, StdArc::Weight::One(), entry));
        const StateId first = fst_.NumStates() + together.Start();
        attach(fst_, entry, together, target);
        if (std::find(sources.begin(), sources.end(), between_) != sources.end()) token_starts_.push_back(first);
    }

    // A state where the tokens that may start between tokens may start too,
    // but only with a byte for which `starts` holds. The first arcs of those
    // tokens are copied, the rest of each token is shared.
    StateId add_restricted_between(bool (*starts)(int)) {
        const StateId restricted = fst_.AddState();
        for (const StateId start : token_starts_) {
            for (::fst::ArcIterator<Fst> arcs(fst_, start); !arcs.Done(); arcs.Next()) {
                const StdArc& arc = arcs.Value();
                if (arc.ilabel != 0 && starts(static_cast<int>(arc.ilabel))) fst_.AddArc(restricted, arc);
            }
        }
        return restricted;
    }

    StateId between_, after_word_, after_number_, after_separator_, after_run_;
    StateId before_number_;  // not final: a number must follow
    Fst fst_;
    // Where the copy of each machine added after `between_` starts.
    std::vector<StateId> token_starts_;

    StateId add_final_state() {
        const StateId state = fst_.AddState();
        fst_.SetFinal(state, StdArc::Weight::One());
        return state;
    }
};

}  // namespace

Fst token_classifier(const std::vector<TokenClass>& number_classes, bool cut_numbers_from_words,
                     const ClassifierExtras& extras) {
    ClassifierFrame frame;
    const StateId b = frame.between_;
    const StateId w = frame.after_word_;
    const StateId n = frame.after_number_;
    const StateId s = frame.after_separator_;
    std::vector<StateId> word_sources{b, s};
    std::vector<StateId> number_sources{b};
    if (cut_numbers_from_words) {
        word_sources.push_back(n);
        number_sources.push_back(w);
    }
    if (!extras.words_before_numbers.empty()) {
        frame.add(extras.words_before_numbers, word_sources, frame.before_number_);
        number_sources.push_back(frame.before_number_);
    }
    Fst word = extras.word_breaks.empty() ? plus(byte_class(is_name_word_byte)) : word_without(extras.word_breaks, true);
    if (extras.words_of_one_script) word = unite({plus(byte_class(is_ascii_name_word_byte)), word_without(extras.word_breaks, false)});
    frame.add({{name_body(word), 1.0f, "word"}}, word_sources, w);
    if (extras.keep_unread_runs) {
        // A word holding digits after its first character ("COVID19", "mp3"),
        // read as written; it costs more than a class that reads the same
        // bytes ("€5").
        const Fst digit_word = concat({plus(byte_class(is_name_word_byte)), byte_class(is_ascii_digit),
                                       star(byte_class(is_name_word_or_digit_byte))});
        frame.add({{name_body(digit_word), 2.0f, "word with digits"}}, word_sources, w);
    }
    frame.add({{name_body(byte_class(is_separating_mark)), 1.0f, "mark"}}, {b, w, n, s}, s);
    frame.add({{name_body(byte_class(is_other_mark)), 1.0f, "mark"}}, {b, w, n, s}, b);
    if (!extras.script_marks.empty()) frame.add({{name_body(any_of(extras.script_marks)), 1.0f, "mark"}}, {b, w, n, s}, b);
    frame.add(number_classes, number_sources, n);
    if (!extras.word_classes.empty()) frame.add(extras.word_classes, word_sources, w);
    if (!extras.word_classes_after_numbers.empty()) frame.add(extras.word_classes_after_numbers, {b, n, s}, w);
    if (cut_numbers_from_words && !extras.classes_after_numbers.empty()) frame.add(extras.classes_after_numbers, {n}, n);
    if (!extras.classes_ending_in_space.empty()) frame.add(extras.classes_ending_in_space, number_sources, b);
    if (!extras.classes_ending_the_text.empty()) {
        std::vector<TokenClass> after_space;
        for (const auto& token_class : extras.classes_ending_the_text) {
            after_space.push_back({concat({plus(byte_class(is_ascii_space, false)), token_class.body}), token_class.cost,
                                   token_class.name});
        }
        const StateId ended = frame.add_final_state();
        frame.add(after_space, {w, n, s, frame.after_run_}, ended);
        // A word read with its space before a number ("Sat 16 Aug.") is the
        // token before.
        if (!extras.words_before_numbers.empty()) frame.add(extras.classes_ending_the_text, {frame.before_number_}, ended);
    }
    if (!extras.classes_at_the_text_end.empty()) frame.add(extras.classes_at_the_text_end, {b}, frame.add_final_state());
    // Added last, so that every token that may start between tokens is
    // known; the states are not final, a word must follow.
    if (!extras.classes_before_lower_case.empty()) {
        const StateId before_lower_case = frame.add_restricted_between(starts_lower_case);
        frame.add(extras.classes_before_lower_case, number_sources, before_lower_case);
    }
    if (!extras.classes_before_capital.empty()) {
        const StateId before_capital = frame.add_restricted_between(starts_capital);
        frame.add(extras.classes_before_capital, number_sources, before_capital);
    }
    if (extras.keep_unread_runs) {
        // What words and marks leave unread starts with a digit ("5G",
        // "2.0.1", "22th"); the run reaches the next space or the text's end.
        // Starting only at digits keeps the search from following every word
        // twice.
        const Fst run = concat({byte_class(is_ascii_digit), star(byte_class(is_run_byte))});
        frame.add({{name_body(run), unread_run_cost, "unread run"}}, {b, s}, frame.after_run_);
    }
    return finished(std::move(frame.fst_));
}

Fst field_writer(const std::string& key, Fst value) {
    return concat({insert(key + ": \""), std::move(value), insert("\" ")});
}

Fst class_writer(const std::string& name, std::vector<Fst> fields) {
    fields.insert(fields.begin(), insert(name + " { "));
    fields.push_back(insert("}"));
    return concat(std::move(fields));
}

Fst token_verbaliser(std::vector<Fst> class_readers) {
    class_readers.push_back(concat({remove(" tokens { name: \""), star(byte_class(is_classifier_any_byte)), remove("\"  } ")}));
    return merged(unite(std::move(class_readers)));
}

Fst class_reader(const std::string& name, std::vector<Fst> fields) {
    fields.insert(fields.begin(), remove(" tokens {  " + name + " { "));
    fields.push_back(remove(" }  } "));
    return concat(std::move(fields));
}

Fst field_reader(const std::string& key, Fst value) {
    return concat({remove(key + ": \""), std::move(value), remove("\" ")});
}

}  // namespace text_processing::fst::builder
