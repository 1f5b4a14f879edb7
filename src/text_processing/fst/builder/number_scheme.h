// How each language groups the digits of a whole number into scale words:
// the lowest group (units, read from its own table), then one group per scale
// word, from the lowest scale up. The grammar tables and the grammar builder
// both follow it, so a number reads as the groups' words joined in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace text_processing::fst::builder {

struct NumberLevel {
    std::uint64_t scale;  // 1 for the units group
    int width;            // digits in this group
    // Put between this group's words and the words of a lower group.
    std::string separator;
};

struct NumberScheme {
    std::string language;
    std::vector<NumberLevel> levels;  // levels[0] is the units group
    bool ordinals;                    // ordinal forms exist for the units group
    bool scaled_ordinals;             // ordinal forms exist for every scale too
};

inline std::vector<NumberScheme> number_schemes() {
    const std::vector<NumberLevel> thousands{{1, 3, ""}, {1000, 3, " "}, {1000000, 3, " "}, {1000000000, 3, " "}};
    // English reads on to the trillions (999,999,999,999,999).
    std::vector<NumberLevel> english = thousands;
    english.push_back({1000000000000ULL, 3, " "});
    std::vector<NumberLevel> german = thousands;
    german[1].separator = "";  // eintausendeins
    const std::vector<NumberLevel> indian{{1, 3, ""},           {1000, 2, " "},         {100000, 2, " "},
                                          {10000000, 2, " "},  {1000000000, 2, " "},  {100000000000, 1, " "}};
    const std::vector<NumberLevel> myriads{{1, 4, ""}, {10000, 4, ""}, {100000000, 4, ""}};
    return {
        {"de", german, false, false},   {"en", english, true, true}, {"es", thousands, true, false},
        {"fr", thousands, true, false}, {"hi", indian, false, false},  {"ja", myriads, false, false},
        {"zh", myriads, false, false},
    };
}

// The number of digits of the largest whole number a scheme reads: its top
// group's width above all lower groups.
inline int scheme_digits(const NumberScheme& scheme) {
    int digits = 0;
    for (const auto& level : scheme.levels) digits += level.width;
    return digits;
}

// The largest whole number a scheme reads.
inline std::uint64_t largest_number(const NumberScheme& scheme) {
    std::uint64_t limit = 1;
    for (int i = 0; i < scheme_digits(scheme); ++i) limit *= 10;
    return limit - 1;
}

}  // namespace text_processing::fst::builder
