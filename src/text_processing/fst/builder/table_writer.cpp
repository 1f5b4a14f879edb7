// Writes the number tables of the grammars from ICU's rule-based spell-out,
// the source of every number word the grammars speak, and checks that the
// grammars' way of joining the tables' groups reads random numbers exactly as
// ICU does. Run by hand when the tables change; the build only reads them.
//
//     grammar_tables <grammars folder>      (src/text_processing/fst/grammars)
#include "text_processing/fst/builder/number_scheme.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using text_processing::fst::builder::NumberScheme;

// Deletes U+00AD, the invisible hyphenation hint ICU puts inside long compounds. Table entries and
// the readings they are checked against both pass through here, so the two compare equal byte for
// byte.
std::string without_soft_hyphens(std::string text) {
    const std::string soft_hyphen = "\xC2\xAD";
    for (std::size_t pos; (pos = text.find(soft_hyphen)) != std::string::npos;) text.erase(pos, soft_hyphen.size());
    return text;
}

// Spells numbers with one ICU rule set for one language. Both public calls go through utf8(), so
// no caller sees text with soft hyphens in it.
class TableSpeller {
public:
    // A null rule_set keeps the locale's default rules. One status runs through both ICU calls and
    // is tested at the end, so an unknown rule set throws just as a failed construction does.
    TableSpeller(const std::string& language, const char* rule_set) {
        UErrorCode status = U_ZERO_ERROR;
        format_ = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale(language.c_str()), status);
        if (rule_set != nullptr && U_SUCCESS(status)) format_->setDefaultRuleSet(icu::UnicodeString(rule_set), status);
        if (U_FAILURE(status)) throw std::runtime_error(language + ": no ICU spell-out: " + u_errorName(status));
    }
    std::string operator()(std::int64_t value) const { return utf8(value, 0.0, false); }
    std::string decimal(double value) const { return utf8(0, value, true); }

private:
    std::string utf8(std::int64_t whole, double real, bool is_real) const {
        icu::UnicodeString text;
        if (is_real) {
            format_->format(real, text);
        } else {
            // Whole numbers stay integers here, because a double holds them exactly only up to
            // 2^53 and the largest scales could lose their last digits.
            format_->format(static_cast<int64_t>(whole), text);
        }
        std::string bytes;
        text.toUTF8String(bytes);
        return without_soft_hyphens(bytes);
    }
    std::unique_ptr<icu::RuleBasedNumberFormat> format_;
};

// The result fits 64 bits up to 19 digits; 20 would wrap around.
std::uint64_t power10(int digits) {
    std::uint64_t value = 1;
    for (int i = 0; i < digits; ++i) value *= 10;
    return value;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Number keys are full values, not group numbers: twelve thousand is stored under 12000. The
// ordered maps also give the written files a stable, ascending order.
struct LanguageTables {
    std::map<std::uint64_t, std::string> cardinal;  // units and each scale's multiples
    std::map<std::uint64_t, std::string> ordinal;
    std::map<std::uint64_t, std::string> before;  // a scale's form when the next lower group follows
    // Holds only the exceptions, where the words after a higher scale differ from the separator
    // plus the cardinal. The text includes whatever joins it to the words before.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> continuation;  // (higher scale, value)
    std::map<std::string, std::string> decimal;
};

// The multiples a table lists: the units group, then every scale's groups.
template <class Visit>
void visit_group_values(const NumberScheme& scheme, bool units_from_one, Visit visit) {
    for (std::size_t level = 0; level < scheme.levels.size(); ++level) {
        const auto& l = scheme.levels[level];
        // Zero is visited only in the units group, as a zero group in a higher scale is never
        // spoken. A level of width 3 and scale 1000 yields 1000, 2000 and so on to 999000.
        for (std::uint64_t x = (level == 0 && !units_from_one) ? 0 : 1; x < power10(l.width); ++x) visit(level, x * l.scale);
    }
}

// Throws instead of returning the text unchanged, so wording that breaks the expected pattern
// stops the run before it reaches a table.
std::string suffix_stripped(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        throw std::runtime_error("'" + text + "' does not end in '" + suffix + "'");
    }
    return text.substr(0, text.size() - suffix.size());
}

// Spanish reads the thousands of millions in front of the millions:
// "mil millones", but "mil un millones" when millions follow.
bool has_before_form(const NumberScheme& scheme, std::size_t level) { return scheme.language == "es" && level == 3; }

// The order matters: the cardinals come first because the before forms are cut from them, and the
// continuations look up both.
LanguageTables make_tables(const NumberScheme& scheme) {
    LanguageTables tables;
    const TableSpeller cardinal(scheme.language, nullptr);
    visit_group_values(scheme, false, [&](std::size_t, std::uint64_t value) { tables.cardinal[value] = cardinal(value); });
    for (std::size_t level = 1; level < scheme.levels.size(); ++level) {
        if (!has_before_form(scheme, level)) continue;
        const auto& l = scheme.levels[level];
        for (std::uint64_t x = 1; x < power10(l.width); ++x) {
            tables.before[x * l.scale] = suffix_stripped(tables.cardinal.at(x * l.scale), " millones");
        }
    }
    // Finds how each lower group reads after each higher scale by spelling their sum and cutting
    // off the higher part. Only one times the higher scale is tried, on the assumption that its
    // multiplier does not change what follows; check_readings tests that on random numbers.
    for (std::size_t high = 1; high < scheme.levels.size(); ++high) {
        const std::uint64_t scale = scheme.levels[high].scale;
        for (std::size_t low = 0; low < high; ++low) {
            const auto& l = scheme.levels[low];
            // The shortened form counts only when the very next group down is filled, the same
            // condition composed_reading applies.
            const bool adjacent_before = low + 1 == high && tables.before.count(scale) != 0;
            const std::string head = adjacent_before ? tables.before.at(scale) : tables.cardinal.at(scale);
            for (std::uint64_t x = 1; x < power10(l.width); ++x) {
                const std::string whole = cardinal(static_cast<std::int64_t>(scale + x * l.scale));
                if (!starts_with(whole, head)) throw std::runtime_error(scheme.language + ": '" + whole + "' does not start with '" + head + "'");
                const std::string tail = whole.substr(head.size());
                // With a space as separator, "one thousand five" leaves " five", which the
                // cardinal table already gives, so nothing is stored. Spanish "mil un millones"
                // leaves " un millones" where the table has "un millón", so that tail is kept.
                if (tail != scheme.levels[high].separator + tables.cardinal.at(x * l.scale)) {
                    tables.continuation[{scale, x * l.scale}] = tail;
                }
            }
        }
    }
    if (scheme.ordinals) {
        const TableSpeller ordinal(scheme.language, scheme.language == "en" ? "%spellout-ordinal" : "%spellout-ordinal-masculine");
        // A copy, so that cutting it to the units group leaves the caller's scheme whole. Ordinals
        // start from one.
        NumberScheme units_only = scheme;
        if (!scheme.scaled_ordinals) units_only.levels.resize(1);
        visit_group_values(units_only, true, [&](std::size_t, std::uint64_t value) { tables.ordinal[value] = ordinal(value); });
    }
    const std::string one = cardinal(1);
    const std::string two = cardinal(2);
    const std::string five = cardinal(5);
    // Taking "one" off "minus one" leaves "minus " with its space, so the entry carries its own
    // spacing and can be put straight before a number.
    tables.decimal["minus"] = suffix_stripped(cardinal(-1), one);
    const std::string two_point_five = cardinal.decimal(2.5);
    // "two point five" loses "two" in front and "five" behind, which leaves " point " with both
    // spaces.
    tables.decimal["point"] = suffix_stripped(two_point_five.substr(two.size()), five);
    // ICU writes Japanese decimals with 「・」, which the Japanese front end
    // reads as a pause; speakers say 点 (てん).
    if (scheme.language == "ja") tables.decimal["point"] = "点";
    // The reading of 2.55 has to begin with that of 2.5. What lies between the two fives is then
    // the text between decimal digits: a space in "two point five five", empty where digits are
    // written together.
    const std::string two_fives = cardinal.decimal(2.55);
    tables.decimal["digit_separator"] = suffix_stripped(two_fives.substr(two_point_five.size()), five);
    return tables;
}

// The grammars' reading of a number: each nonzero group in its form after
// the previous nonzero group; with `ordinal`, the last one in ordinal form.
std::string composed_reading(const NumberScheme& scheme, const LanguageTables& tables, std::uint64_t value, bool ordinal) {
    const auto& units_table = ordinal ? tables.ordinal : tables.cardinal;
    // Also takes care of zero, so the search for the last nonzero group further down always finds
    // one.
    if (value < power10(scheme.levels[0].width)) return units_table.at(value);
    std::vector<std::uint64_t> groups(scheme.levels.size());
    std::uint64_t rest = value;
    for (std::size_t level = 0; level < scheme.levels.size(); ++level) {
        const bool top = level + 1 == scheme.levels.size();
        // Splits from the units upwards; with widths of 3, 1002003 becomes 3, 2, 1. The top group
        // takes all that remains, so a value too large for the scheme misses the table and at()
        // throws.
        groups[level] = top ? rest : rest % power10(scheme.levels[level].width);
        rest = top ? 0 : rest / power10(scheme.levels[level].width);
    }
    std::size_t last_nonzero = 0;
    while (groups[last_nonzero] == 0) ++last_nonzero;
    std::string reading;
    // Zero means that no group has been written yet, so the first one gets no separator.
    std::uint64_t previous_scale = 0;
    for (std::size_t level = scheme.levels.size(); level-- > 0;) {
        if (groups[level] == 0) continue;
        const std::uint64_t part = groups[level] * scheme.levels[level].scale;
        const bool in_ordinal = ordinal && level == last_nonzero;
        std::string words = (in_ordinal ? tables.ordinal : tables.cardinal).at(part);
        if (!in_ordinal && level > 0 && groups[level - 1] != 0 && tables.before.count(part) != 0) words = tables.before.at(part);
        if (previous_scale != 0) {
            // The key uses the last group written, not the next level up: in 1000005 the 5 is
            // looked up after the million, as the thousands are empty.
            const auto found = tables.continuation.find({previous_scale, part});
            std::size_t higher = 0;
            while (scheme.levels[higher].scale != previous_scale) ++higher;
            // A continuation replaces the words and brings its own joiner, so no separator is
            // added. An ordinal group always takes the separator of the higher scale.
            if (found != tables.continuation.end() && !in_ordinal) {
                words = found->second;
            } else {
                words = scheme.levels[higher].separator + words;
            }
        }
        reading += words;
        previous_scale = scheme.levels[level].scale;
    }
    return reading;
}

// Returns the number of mismatches and prints at most the first ten for a language, cardinals and
// ordinals together.
int check_readings(const NumberScheme& scheme, const LanguageTables& tables) {
    const TableSpeller cardinal(scheme.language, nullptr);
    // The fixed seed and plain remainders, instead of a library distribution, make each run test
    // the same numbers.
    std::mt19937_64 random(68);
    const auto widest = static_cast<std::uint64_t>(text_processing::fst::builder::scheme_digits(scheme));
    int faults = 0;
    for (int i = 0; i < 200000; ++i) {
        // The length is drawn before the value, so short numbers are tested as often as long ones.
        const int digits = 1 + static_cast<int>(random() % widest);
        std::uint64_t value = random() % power10(digits);
        // For example, 4321987 with a draw of 3 becomes 4321000, which exercises the skipping of
        // empty groups.
        if (i % 3 == 0) value -= value % power10(static_cast<int>(random() % digits));  // runs of zero groups
        const std::string expected = cardinal(static_cast<std::int64_t>(value));
        const std::string got = composed_reading(scheme, tables, value, false);
        if (got != expected && faults++ < 10) std::fprintf(stderr, "%s %llu: ICU '%s', tables '%s'\n", scheme.language.c_str(), static_cast<unsigned long long>(value), expected.c_str(), got.c_str());
    }
    if (scheme.scaled_ordinals) {
        const TableSpeller ordinal(scheme.language, "%spellout-ordinal");
        for (int i = 0; i < 100000; ++i) {
            // The halving applies to the remainder before one is added: three digits give 1 to
            // 500, so zero, which has no ordinal entry, never comes up.
            const std::uint64_t value = 1 + random() % power10(1 + static_cast<int>(random() % widest)) / 2;
            const std::string expected = ordinal(static_cast<std::int64_t>(value));
            const std::string got = composed_reading(scheme, tables, value, true);
            if (got != expected && faults++ < 10) std::fprintf(stderr, "%s ordinal %llu: ICU '%s', tables '%s'\n", scheme.language.c_str(), static_cast<unsigned long long>(value), expected.c_str(), got.c_str());
        }
    }
    return faults;
}

// An empty table is no file: the builder reads a missing table as empty.
void write_lines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    // Removing first keeps an old file from outliving a table that has become empty.
    std::filesystem::remove(path);
    if (lines.empty()) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    // Closing before the test flushes the buffer, so a full disk is noticed too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Each line is the key, a tab and the words; continuations have two key columns, the higher scale
// and the value. Spaces at either end of the words belong to the entry.
void write_tables(const std::filesystem::path& folder, const LanguageTables& tables) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> lines;
    for (const auto& [value, words] : tables.cardinal) lines.push_back(std::to_string(value) + "\t" + words);
    write_lines(folder / "cardinal.tsv", lines);
    lines.clear();
    for (const auto& [value, words] : tables.ordinal) lines.push_back(std::to_string(value) + "\t" + words);
    write_lines(folder / "ordinal.tsv", lines);
    lines.clear();
    for (const auto& [key, words] : tables.continuation) lines.push_back(std::to_string(key.first) + "\t" + std::to_string(key.second) + "\t" + words);
    write_lines(folder / "continuation.tsv", lines);
    lines.clear();
    for (const auto& [value, words] : tables.before) lines.push_back(std::to_string(value) + "\t" + words);
    write_lines(folder / "before.tsv", lines);
    lines.clear();
    for (const auto& [key, words] : tables.decimal) lines.push_back(key + "\t" + words);
    write_lines(folder / "decimal.tsv", lines);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: grammar_tables <grammars folder>\n");
        return 2;
    }
    int faults = 0;
    try {
        for (const auto& scheme : text_processing::fst::builder::number_schemes()) {
            const LanguageTables tables = make_tables(scheme);
            // Mismatches do not stop the run: the tables are still written, and the exit code
            // becomes 1.
            faults += check_readings(scheme, tables);
            write_tables(std::filesystem::path(argv[1]) / scheme.language, tables);
        }
    } catch (const std::exception& error) {
        // An exception ends the run at that language; the folders of the languages before it are
        // already written.
        std::fprintf(stderr, "grammar_tables: %s\n", error.what());
        return 1;
    }
    return faults == 0 ? 0 : 1;
}
