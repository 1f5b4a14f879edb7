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
    std::vector<Fst> options{insert("")};
    for (int n = 1; n <= count; ++n) options.push_back(repeated(part, n));
    return unite(std::move(options));
}

struct LanguageMarks {
    std::string decimal_mark;
    std::vector<std::string> group_marks;
    std::vector<std::string> ordinal_suffixes;  // after a number from 2 on
    std::vector<std::string> first_suffixes;    // after 1
};

LanguageMarks marks_of(const std::string& language) {
    if (language == "de") return {",", {"."}, {}, {}};
    if (language == "es") return {",", {"."}, {"\xC2\xBA", ".\xC2\xBA"}, {"\xC2\xBA", ".\xC2\xBA"}};
    // French groups thousands with a space, a no-break space or a narrow one.
    if (language == "fr") return {",", {" ", "\xC2\xA0", "\xE2\x80\xAF"}, {"e", "\xC3\xA8me", "eme"}, {"er"}};
    if (language == "hi") return {".", {}, {}, {}};
    return {".", {","}, {}, {}};  // ja, zh
}

Fst negative_writer() { return optional(cross("-", "negative: \"-\" ")); }

Fst negative_reader(const NumberTables& tables) {
    return optional(concat({remove("negative: \"-\" "), insert(tables.decimal_word("minus"))}));
}

}  // namespace

Fst written_integer(const std::vector<std::string>& group_marks, bool with_one, int groups) {
    const Fst digit = byte_class(is_ascii_digit);
    const Fst lead = byte_class(is_nonzero_digit);
    std::vector<Fst> forms{accept("0"), concat({lead, digit, up_to(digit, 3 * groups - 2)}),
                           with_one ? lead : byte_class([](int b) { return b >= '2' && b <= '9'; })};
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

Fst number_classifier(const NumberTables& tables) {
    const LanguageMarks marks = marks_of(tables.scheme.language);
    const Fst integer = written_integer(marks.group_marks);
    std::vector<TokenClass> classes;
    classes.push_back({class_writer("cardinal", {negative_writer(), field_writer("integer", integer)})});
    classes.push_back({class_writer("decimal", {negative_writer(), field_writer("integer_part", integer), remove(marks.decimal_mark),
                                                field_writer("fractional_part", plus(byte_class(is_ascii_digit)))})});
    if (!tables.ordinal.empty()) {
        const Fst digit = byte_class(is_ascii_digit);
        const Fst from_two = unite({byte_class([](int b) { return b >= '2' && b <= '9'; }),
                                    concat({byte_class(is_nonzero_digit), up_to(digit, 1), digit})});
        std::vector<Fst> forms;
        for (const auto& suffix : marks.first_suffixes) forms.push_back(concat({accept("1"), remove(suffix)}));
        for (const auto& suffix : marks.ordinal_suffixes) forms.push_back(concat({from_two, remove(suffix)}));
        classes.push_back({class_writer("ordinal", {field_writer("integer", unite(std::move(forms)))})});
    }
    const bool no_spaces = tables.scheme.language == "ja" || tables.scheme.language == "zh";
    return token_classifier(classes, no_spaces);
}

Fst number_verbaliser(const NumberTables& tables) {
    std::vector<Fst> readers;
    const Fst cardinal = number_reader(tables, false);
    readers.push_back(class_reader("cardinal", {negative_reader(tables), field_reader("integer", cardinal)}));
    readers.push_back(class_reader("decimal", {negative_reader(tables), field_reader("integer_part", cardinal),
                                               insert(tables.decimal_word("point")),
                                               field_reader("fractional_part", digits_reader(tables, tables.decimal_word("digit_separator")))}));
    if (!tables.ordinal.empty()) {
        readers.push_back(class_reader("ordinal", {field_reader("integer", number_reader(tables, true))}));
    }
    return token_verbaliser(std::move(readers));
}

}  // namespace text_processing::fst::builder
