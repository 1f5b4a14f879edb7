// A language's number tables (written by grammar_tables from ICU's
// spell-out) and the transducer that reads a whole number's digits as words.
#pragma once

#include "text_processing/fst/builder/fst_pieces.h"
#include "text_processing/fst/builder/number_scheme.h"

#include <cstdint>
#include <map>
#include <string>

namespace text_processing::fst::builder {

struct NumberTables {
    NumberScheme scheme;
    std::map<std::uint64_t, std::string> cardinal;
    std::map<std::uint64_t, std::string> ordinal;
    std::map<std::uint64_t, std::string> before;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> continuation;
    std::map<std::string, std::string> decimal;  // "minus", "point", "digit_separator"

    const std::string& words(std::uint64_t value) const;
    const std::string& decimal_word(const std::string& key) const;
};

// Reads `<folder>/<language>/*.tsv`; `style` rewrites every word text (the
// English grammars drop hyphens). Throws naming the file and line of a
// broken or missing entry.
NumberTables load_number_tables(const std::string& folder, const NumberScheme& scheme,
                                std::string (*style)(std::string) = nullptr);

// Reads a whole number written without leading zeros ("0" itself included;
// up to the scheme's largest) and writes its words; with `ordinal`, the
// ordinal words of a number from 1 on.
Fst number_reader(const NumberTables& tables, bool ordinal);

// Reads one ASCII digit and writes its word (the decimal digits' reading).
Fst digit_reader(const NumberTables& tables);

std::string padded(std::uint64_t value, int width);

}  // namespace text_processing::fst::builder
