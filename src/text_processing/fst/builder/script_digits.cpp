#include "text_processing/fst/builder/script_digits.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/connect.h>

#include <vector>

namespace text_processing::fst::builder {
namespace {

using Label = StdArc::Label;

// The machine reads UTF-8 a character at a time; a character that may be a
// digit of the script is held back until its last byte tells. Where a
// character was read decides what a full-width comma or colon after it is.
class ScriptDigitWriter {
public:
    explicit ScriptDigitWriter(const std::string& language)
        : full_width_(language == "ja" || language == "zh"), devanagari_(language == "hi") {
        for (auto& state : after_) {
            state = fst_.AddState();
            fst_.SetFinal(state, StdArc::Weight::One());
        }
        fst_.SetStart(after_[plain]);
        one_more_ = fst_.AddState();
        two_more_ = fst_.AddState();
        three_more_ = fst_.AddState();
        for (Label byte = 0x80; byte <= 0xBF; ++byte) {
            fst_.AddArc(one_more_, StdArc(byte, byte, StdArc::Weight::One(), after_[plain]));
            fst_.AddArc(two_more_, StdArc(byte, byte, StdArc::Weight::One(), one_more_));
            fst_.AddArc(three_more_, StdArc(byte, byte, StdArc::Weight::One(), two_more_));
        }
        for (int from = plain; from < kinds; ++from) add_characters(static_cast<After>(from));
        if (full_width_) add_waiting_separators();
    }

    Fst machine() && {
        ::fst::ArcSort(&fst_, ::fst::OLabelCompare<StdArc>());
        return std::move(fst_);
    }

private:
    // Only a separator needs to know a digit came before it; the fewer kinds
    // of place, the fewer copies of the classifier's states the composition
    // makes.
    enum After { plain, digit, kinds };
    static constexpr Label wide_comma = 0x8C;
    static constexpr Label wide_colon = 0x9A;

    // An arc reading `in` (or nothing) and writing `out` in order.
    void add(StateId from, Label in, const std::vector<Label>& out, StateId to) {
        StateId state = from;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const StateId next = i + 1 == out.size() ? to : fst_.AddState();
            fst_.AddArc(state, StdArc(i == 0 ? in : 0, out[i], StdArc::Weight::One(), next));
            state = next;
        }
        if (out.empty()) fst_.AddArc(from, StdArc(in, 0, StdArc::Weight::One(), to));
    }

    void add_characters(After from) {
        const StateId start = after_[from];
        for (Label byte = 1; byte <= 0x7F; ++byte) {
            add(start, byte, {byte}, after_[byte >= '0' && byte <= '9' ? after_digit() : plain]);
        }
        for (Label byte = 0xC2; byte <= 0xF4; ++byte) {
            const bool held = (byte == 0xE0 && devanagari_) || (byte == 0xEF && full_width_);
            if (held) continue;
            add(start, byte, {byte}, byte <= 0xDF ? one_more_ : byte <= 0xEF ? two_more_ : three_more_);
        }
        if (devanagari_) add_held(start, 0xE0, 0xA5, [&](StateId third, Label byte) {
            if (byte >= 0xA6 && byte <= 0xAF) {
                add(third, byte, {static_cast<Label>('0' + byte - 0xA6)}, after_[after_digit()]);
                return true;
            }
            return false;
        });
        if (full_width_) add_held(start, 0xEF, 0xBC, [&](StateId third, Label byte) {
            if (byte >= 0x90 && byte <= 0x99) {
                add(third, byte, {static_cast<Label>('0' + byte - 0x90)}, after_[after_digit()]);
                return true;
            }
            if (byte == wide_comma && from == digit) {
                add(third, byte, {}, waiting_comma());
                return true;
            }
            if (byte == wide_colon && from == digit) {
                add(third, byte, {}, waiting_colon());
                return true;
            }
            return false;
        });
    }

    // `lead` `second` `third`: what `special` does not take of the third
    // byte is written back as read.
    template <typename Special>
    void add_held(StateId start, Label lead, Label second, Special special) {
        const StateId after_lead = fst_.AddState();
        const StateId after_second = fst_.AddState();
        add(start, lead, {}, after_lead);
        add(after_lead, second, {}, after_second);
        for (Label byte = 0x80; byte <= 0xBF; ++byte) {
            if (byte != second) add(after_lead, byte, {lead, byte}, one_more_);
            if (!special(after_second, byte)) add(after_second, byte, {lead, second, byte}, after_[plain]);
        }
    }

    StateId waiting_comma() {
        if (waiting_comma_ == ::fst::kNoStateId) waiting_comma_ = fst_.AddState();
        return waiting_comma_;
    }
    StateId waiting_colon() {
        if (waiting_colon_ == ::fst::kNoStateId) waiting_colon_ = fst_.AddState();
        return waiting_colon_;
    }

    // A held comma or colon is the ASCII mark only between digits (the comma
    // only before a full-width one); otherwise it is written back as read,
    // and the classes' costs pick between the two.
    void add_waiting_separators() {
        for (const auto& [state, mark, ascii] : {std::tuple{waiting_comma(), wide_comma, Label{','}},
                                                 std::tuple{waiting_colon(), wide_colon, Label{':'}}}) {
            add(state, 0, {0xEF, 0xBC, mark}, after_[plain]);
            const StateId lead = fst_.AddState();
            const StateId second = fst_.AddState();
            add(state, 0xEF, {}, lead);
            add(lead, 0xBC, {}, second);
            for (Label byte = 0x90; byte <= 0x99; ++byte) {
                add(second, byte, {ascii, static_cast<Label>('0' + byte - 0x90)}, after_[digit]);
            }
            if (ascii == ':') {
                for (Label byte = '0'; byte <= '9'; ++byte) add(state, byte, {ascii, byte}, after_[digit]);
            }
        }
    }

    After after_digit() const { return full_width_ ? digit : plain; }

    bool full_width_;
    bool devanagari_;
    Fst fst_;
    StateId after_[kinds];
    StateId one_more_, two_more_, three_more_;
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
