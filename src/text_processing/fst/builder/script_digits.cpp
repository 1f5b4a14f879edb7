#include "text_processing/fst/builder/script_digits.h"

#include <fst/arcsort.h>
#include <fst/compose.h>

#include <tuple>
#include <vector>

namespace text_processing::fst::builder {
namespace {

using Label = StdArc::Label;

constexpr Label wide_comma = 0x8C;  // EF BC 8C
constexpr Label wide_colon = 0x9A;  // EF BC 9A
// Where both readings cost the same ("号：2026…"), the mark stays as written.
constexpr float ascii_mark_cost = 0.001f;

// Reads UTF-8 a character at a time and writes it back, but for a digit of
// the script, written as its ASCII digit. A character that may be such a
// digit is held back until its last byte tells. A full-width comma or colon
// is also held: before a digit (the comma only before a full-width one) it
// may be written as the ASCII mark, or back as read; the classes' costs pick
// between the two. The machine has one state between characters: the fewer
// it has, the fewer copies of the classifier's states the composition makes.
class ScriptDigitWriter {
public:
    explicit ScriptDigitWriter(const std::string& language)
        : full_width_(language == "ja" || language == "zh"), devanagari_(language == "hi") {
        between_ = fst_.AddState();
        fst_.SetStart(between_);
        fst_.SetFinal(between_, StdArc::Weight::One());
        more_[0] = between_;
        for (int n = 1; n <= 3; ++n) {
            more_[n] = fst_.AddState();
            for (Label byte = 0x80; byte <= 0xBF; ++byte) add(more_[n], byte, {byte}, more_[n - 1]);
        }
        add_characters();
        if (full_width_) add_waiting_separators();
    }

    Fst machine() && {
        ::fst::ArcSort(&fst_, ::fst::OLabelCompare<StdArc>());
        return std::move(fst_);
    }

private:
    // An arc reading `in` (or nothing) and writing `out` in order.
    void add(StateId from, Label in, const std::vector<Label>& out, StateId to, float cost = 0.0f) {
        if (out.empty()) {
            fst_.AddArc(from, StdArc(in, 0, cost, to));
            return;
        }
        StateId state = from;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const StateId next = i + 1 == out.size() ? to : fst_.AddState();
            fst_.AddArc(state, StdArc(i == 0 ? in : 0, out[i], i == 0 ? cost : 0.0f, next));
            state = next;
        }
    }

    void add_characters() {
        for (Label byte = 1; byte <= 0x7F; ++byte) add(between_, byte, {byte}, between_);
        for (Label byte = 0xC2; byte <= 0xF4; ++byte) {
            const bool held = (byte == 0xE0 && devanagari_) || (byte == 0xEF && full_width_);
            if (!held) add(between_, byte, {byte}, more_[byte <= 0xDF ? 1 : byte <= 0xEF ? 2 : 3]);
        }
        if (devanagari_) add_held(0xE0, 0xA5, [&](StateId third, Label byte) {
            if (byte < 0xA6 || byte > 0xAF) return false;
            add(third, byte, {static_cast<Label>('0' + byte - 0xA6)}, between_);
            return true;
        });
        if (full_width_) add_held(0xEF, 0xBC, [&](StateId third, Label byte) {
            if (byte >= 0x90 && byte <= 0x99) {
                add(third, byte, {static_cast<Label>('0' + byte - 0x90)}, between_);
                return true;
            }
            if (byte == wide_comma || byte == wide_colon) {
                add(third, byte, {}, waiting(byte));
                return true;
            }
            return false;
        });
    }

    // `lead` `second` `third`: what `special` does not take of the third
    // byte is written back as read.
    template <typename Special>
    void add_held(Label lead, Label second, Special special) {
        const StateId after_lead = fst_.AddState();
        const StateId after_second = fst_.AddState();
        add(between_, lead, {}, after_lead);
        add(after_lead, second, {}, after_second);
        for (Label byte = 0x80; byte <= 0xBF; ++byte) {
            if (byte != second) add(after_lead, byte, {lead, byte}, more_[1]);
            if (!special(after_second, byte)) add(after_second, byte, {lead, second, byte}, between_);
        }
    }

    StateId waiting(Label mark) {
        StateId& state = mark == wide_comma ? waiting_comma_ : waiting_colon_;
        if (state == ::fst::kNoStateId) state = fst_.AddState();
        return state;
    }

    void add_waiting_separators() {
        for (const auto& [mark, ascii] : {std::pair{wide_comma, Label{','}}, std::pair{wide_colon, Label{':'}}}) {
            const StateId state = waiting(mark);
            add(state, 0, {0xEF, 0xBC, mark}, between_);
            const StateId lead = fst_.AddState();
            const StateId second = fst_.AddState();
            add(state, 0xEF, {}, lead);
            add(lead, 0xBC, {}, second);
            for (Label byte = 0x90; byte <= 0x99; ++byte) {
                add(second, byte, {ascii, static_cast<Label>('0' + byte - 0x90)}, between_, ascii_mark_cost);
            }
            if (ascii == ':') {
                for (Label byte = '0'; byte <= '9'; ++byte) add(state, byte, {ascii, byte}, between_, ascii_mark_cost);
            }
        }
    }

    bool full_width_;
    bool devanagari_;
    Fst fst_;
    StateId between_;
    StateId more_[4];
    StateId waiting_comma_ = ::fst::kNoStateId;
    StateId waiting_colon_ = ::fst::kNoStateId;
};

}  // namespace

Fst reading_script_digits(const std::string& language, const Fst& classifier) {
    if (language != "hi" && language != "ja" && language != "zh") return classifier;
    const Fst writer = ScriptDigitWriter(language).machine();
    Fst composed;
    ::fst::Compose(writer, classifier, &composed);
    return finished(std::move(composed));
}

}  // namespace text_processing::fst::builder
