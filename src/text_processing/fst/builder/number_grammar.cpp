/*
 * Composes transducers for written numbers from small pieces: chained digit classes fix how many
 * digits are read, and a union of alternatives covers the permitted spellings.
 */
#include "text_processing/fst/builder/number_grammar.h"

#include "text_processing/fst/builder/token_classifier.h"

namespace text_processing::fst::builder {
namespace {

bool is_nonzero_digit(int byte) { return byte >= '1' && byte <= '9'; }

Fst repeated(const Fst& part, int count) {
    std::vector<Fst> parts(static_cast<std::size_t>(count), part);
    return concat(std::move(parts));
}

Fst up_to(const Fst& part, int count) {
    // The empty insertion is the zero-copies choice, which makes the part optional.
    std::vector<Fst> options{insert("")};
    for (int n = 1; n <= count; ++n) options.push_back(repeated(part, n));
    return unite(std::move(options));
}

}  // namespace

Fst written_integer(const std::vector<std::string>& group_marks, bool with_one, int groups) {
    const Fst digit = byte_class(is_ascii_digit);
    const Fst lead = byte_class(is_nonzero_digit);
    // With four groups the plain form reads two digits and up to ten more, twelve at most. A
    // single nonzero digit has its own form, so that 1 can be left out.
    std::vector<Fst> forms{accept("0"), concat({lead, digit, up_to(digit, 3 * groups - 2)}),
                           with_one ? lead : byte_class([](int b) { return b >= '2' && b <= '9'; })};
    // Each mark builds its own form, so one number cannot mix two marks.
    for (const auto& mark : group_marks) {
        const Fst group = concat({remove(mark), repeated(digit, 3)});
        std::vector<Fst> following;
        for (int count = 1; count < groups; ++count) following.push_back(repeated(group, count));
        forms.push_back(concat({lead, up_to(digit, 2), unite(std::move(following))}));
    }
    return unite(std::move(forms));
}

Fst digits_reader(const NumberTables& tables, const std::string& separator) {
    const Fst digit = digit_reader(tables);
    return concat({digit, star(concat({insert(separator), digit}))});
}

}  // namespace text_processing::fst::builder
