/*
 * Loads a language's word tables and turns them into a transducer from digits to words. The
 * builder works from the leading group down: that group is read without padding, then each lower
 * group at its full width. States are keyed by the group to come, the last nonzero group and a
 * mode, so numbers with the same remainder share arcs. The tables must be loaded first, since a
 * value without words throws while the arcs are being made.
 */
#include "text_processing/fst/builder/number_reader.h"

#include <fstream>
#include <stdexcept>
#include <tuple>

namespace text_processing::fst::builder {
namespace {

// The result fits 64 bits up to 19 digits; beyond that the product wraps around.
std::uint64_t power_of_ten(int digits) {
    std::uint64_t value = 1;
    for (int i = 0; i < digits; ++i) value *= 10;
    return value;
}

// Empty fields are kept: two tabs in a row give an empty field between them, and an empty line
// gives one empty field, which fails the column check in read_table.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t begin = 0;
    for (std::size_t tab; (tab = line.find('\t', begin)) != std::string::npos; begin = tab + 1) {
        fields.push_back(line.substr(begin, tab - begin));
    }
    fields.push_back(line.substr(begin));
    return fields;
}

std::uint64_t parse_number(const std::string& text, const std::string& where) {
    // stoull alone would accept leading spaces, a sign or trailing text, reading 12x as 12. A
    // number too large for it still throws.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error(where + ": '" + text + "' is no number");
    }
    return std::stoull(text);
}

// Calls `take(fields, where)` for each line of a table; a missing file is an
// empty table.
template <class Take>
void read_table(const std::string& path, std::size_t columns, Take take) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number);
        const auto fields = split_tabs(line);
        if (fields.size() != columns) throw std::runtime_error(where + ": expected " + std::to_string(columns) + " fields");
        take(fields, where);
    }
}

// Good for one build() only, which moves the transducer out. The tables are held by reference and
// must outlive the builder.
class ReaderBuilder {
public:
    ReaderBuilder(const NumberTables& tables, bool ordinal) : tables_(tables), ordinal_(ordinal) {
        fst_.SetStart(fst_.AddState());
        end_ = fst_.AddState();
        fst_.SetFinal(end_, StdArc::Weight::One());
    }

    Fst build() {
        const auto& levels = tables_.scheme.levels;
        add_units_top();
        // Without ordinal forms of the scales only the units group has ordinals.
        if (ordinal_ && !tables_.scheme.scaled_ordinals) return std::move(fst_);
        for (std::size_t level = 1; level < levels.size(); ++level) add_top(level);
        return std::move(fst_);
    }

private:
    // In cardinal mode the next group may be zero or not. In before mode it must be nonzero,
    // because the form just written needs a lower group after it. In zeros mode the words are
    // complete and only zeros may remain.
    enum class Mode { cardinal, before, zeros };

    const NumberLevel& level(std::size_t index) const { return tables_.scheme.levels[index]; }

    const std::map<std::uint64_t, std::string>& final_forms() const { return ordinal_ ? tables_.ordinal : tables_.cardinal; }

    // The state before group `next` (-1: all read) when the last nonzero
    // group read was `last`.
    StateId state(int next, std::size_t last, Mode mode) {
        if (next < 0) {
            // An ordinal reading may end only in zeros mode, after an ordinal form was written. In
            // cardinal mode it gets a state below with no way out, which drops the path.
            if (mode == Mode::zeros || (!ordinal_ && mode == Mode::cardinal)) return end_;
        }
        // What can follow depends on these three values alone, so 2,005 and 1,002,005 share the
        // state before their last group. The recursion through fill ends because next falls at
        // each step.
        const auto key = std::make_tuple(next, last, mode);
        const auto found = states_.find(key);
        if (found != states_.end()) return found->second;
        const StateId created = fst_.AddState();
        states_[key] = created;
        if (next >= 0) fill(created, static_cast<std::size_t>(next), last, mode);
        return created;
    }

    void add_map(StateId from, const StringPairs& pairs, StateId to) {
        if (!pairs.empty()) attach(fst_, from, string_map(pairs), to);
    }

    void add_units_top() {
        StringPairs pairs;
        const auto& forms = final_forms();
        // Zero has words only here, as the whole number. The lookup throws on a gap, so an ordinal
        // reader needs every ordinal from 1 to the end of the units group.
        for (std::uint64_t x = ordinal_ ? 1 : 0; x < power_of_ten(level(0).width); ++x) {
            pairs.emplace_back(std::to_string(x), forms.at(x));
        }
        add_map(fst_.Start(), pairs, end_);
    }

    void add_top(std::size_t index) {
        const std::uint64_t scale = level(index).scale;
        // The same leading digits can take up to three routes: plain words, a form that needs a
        // nonzero next group, or an ordinal after which only zeros may come. For 12,345 the key is
        // 12 and the plain words are those of 12,000.
        StringPairs cardinal;
        StringPairs before;
        StringPairs last;
        for (std::uint64_t x = 1; x < power_of_ten(level(index).width); ++x) {
            if (scale * x > largest_number(tables_.scheme)) break;
            const std::string digits = std::to_string(x);
            cardinal.emplace_back(digits, tables_.words(x * scale));
            const auto found = tables_.before.find(x * scale);
            if (found != tables_.before.end()) before.emplace_back(digits, found->second);
            if (ordinal_ && tables_.ordinal.count(x * scale) != 0) last.emplace_back(digits, tables_.ordinal.at(x * scale));
        }
        const int next = static_cast<int>(index) - 1;
        add_map(fst_.Start(), cardinal, state(next, index, Mode::cardinal));
        if (!before.empty()) add_map(fst_.Start(), before, state(next, index, Mode::before));
        if (!last.empty()) add_map(fst_.Start(), last, state(next, index, Mode::zeros));
    }

    // Group `next` after the last nonzero group `last`.
    void fill(StateId from, std::size_t next, std::size_t last, Mode mode) {
        const int width = level(next).width;
        const int lower = static_cast<int>(next) - 1;
        if (mode == Mode::zeros) {
            attach(fst_, from, remove(std::string(static_cast<std::size_t>(width), '0')), state(lower, last, Mode::zeros));
            return;
        }
        // A zero group writes nothing and leaves last unchanged: in 1,000,005 the thousands vanish
        // and 005 is joined with the separator of the millions. Before mode gets no such arc,
        // which forces a nonzero group.
        if (mode == Mode::cardinal) {
            attach(fst_, from, remove(std::string(static_cast<std::size_t>(width), '0')), state(lower, last, Mode::cardinal));
        }
        // A group with a form of its own before the next lower group takes
        // that form whenever the lower group is not zero.
        if (mode == Mode::cardinal && next + 1 == last && has_before_form(last)) return;
        const std::uint64_t scale = level(next).scale;
        const std::uint64_t last_scale = level(last).scale;
        StringPairs cardinal;
        StringPairs final_group;
        for (std::uint64_t x = 1; x < power_of_ten(width); ++x) {
            const std::string digits = padded(x, width);
            // A continuation entry replaces the separator as well as the words, so its text must
            // carry any joining it needs.
            const auto special = tables_.continuation.find({last_scale, x * scale});
            cardinal.emplace_back(digits, special != tables_.continuation.end()
                                              ? special->second
                                              : level(last).separator + tables_.words(x * scale));
            // An ordinal ends the words, so its path goes on in zeros mode: 1,002,000 takes the
            // ordinal of 2,000 and then reads 000 silently.
            if (ordinal_ && tables_.ordinal.count(x * scale) != 0) {
                final_group.emplace_back(digits, level(last).separator + tables_.ordinal.at(x * scale));
            }
        }
        add_map(from, cardinal, state(lower, next, Mode::cardinal));
        if (!final_group.empty()) add_map(from, final_group, state(lower, next, Mode::zeros));
    }

    bool has_before_form(std::size_t index) const {
        const std::uint64_t scale = level(index).scale;
        // The bound on the quotient keeps forms of a higher scale out: 1,000,000,000 is a multiple
        // of 1000, but its quotient 1,000,000 is too large for a three-digit group.
        for (const auto& [value, words] : tables_.before) {
            if (value % scale == 0 && value / scale < power_of_ten(level(index).width)) return true;
        }
        return false;
    }

    const NumberTables& tables_;
    bool ordinal_;
    Fst fst_;
    StateId end_;
    std::map<std::tuple<int, std::size_t, Mode>, StateId> states_;
};

}  // namespace

std::string padded(std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    // For example, 34 at width 3 becomes 034; a value already wider is returned whole.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

const std::string& NumberTables::words(std::uint64_t value) const {
    const auto found = cardinal.find(value);
    if (found == cardinal.end()) throw std::runtime_error(scheme.language + ": no words for " + std::to_string(value));
    return found->second;
}

const std::string& NumberTables::decimal_word(const std::string& key) const {
    const auto found = decimal.find(key);
    if (found == decimal.end()) throw std::runtime_error(scheme.language + ": decimal.tsv has no " + key);
    return found->second;
}

NumberTables load_number_tables(const std::string& folder, const NumberScheme& scheme, std::string (*style)(std::string)) {
    NumberTables tables;
    tables.scheme = scheme;
    const std::string base = folder + "/" + scheme.language + "/";
    auto styled = [style](const std::string& words) { return style != nullptr ? style(words) : words; };
    auto value_table = [&](const std::string& name, std::map<std::uint64_t, std::string>& into) {
        read_table(base + name, 2, [&](const std::vector<std::string>& f, const std::string& where) {
            // A value listed twice keeps the words of its last line.
            into[parse_number(f[0], where)] = styled(f[1]);
        });
    };
    value_table("cardinal.tsv", tables.cardinal);
    value_table("ordinal.tsv", tables.ordinal);
    value_table("before.tsv", tables.before);
    read_table(base + "continuation.tsv", 3, [&](const std::vector<std::string>& f, const std::string& where) {
        tables.continuation[{parse_number(f[0], where), parse_number(f[1], where)}] = styled(f[2]);
    });
    read_table(base + "decimal.tsv", 2, [&](const std::vector<std::string>& f, const std::string&) {
        tables.decimal[f[0]] = styled(f[1]);
    });
    // A missing file loads as an empty table, so this check is what stops a language without
    // cardinal words. Gaps at higher scales show only when a reader is built.
    for (std::uint64_t x = 0; x < power_of_ten(scheme.levels[0].width); ++x) {
        if (tables.cardinal.count(x) == 0) throw std::runtime_error(base + "cardinal.tsv: no words for " + std::to_string(x));
    }
    // Only the leading group looks up these forms. With one for 2,000 in a scheme that has
    // millions, the thousands of 1,002,345 would be read as plain words, and fill would then allow
    // nothing but zeros after them, leaving the number without a path.
    for (const auto& [value, words] : tables.before) {
        if (value < scheme.levels.back().scale) throw std::runtime_error(base + "before.tsv: " + std::to_string(value) + " is not of the highest scale");
    }
    return tables;
}

Fst number_reader(const NumberTables& tables, bool ordinal) { return ReaderBuilder(tables, ordinal).build(); }

Fst digit_reader(const NumberTables& tables) {
    StringPairs pairs;
    // The words come from the cardinal table, so a missing digit throws here.
    for (int d = 0; d <= 9; ++d) pairs.emplace_back(std::to_string(d), tables.words(static_cast<std::uint64_t>(d)));
    return string_map(pairs);
}

}  // namespace text_processing::fst::builder
