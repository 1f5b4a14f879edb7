/*
 * Runs expressions and whole sentences through the C interface, then asks the span chain directly
 * which reader takes a piece of text. Strings from the C calls pass through one helper that copies
 * and frees them, so the tests compare plain std::string values.
 */
#include "text_processing/custom_rules.h"
#include "text_processing/normalize.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text_processing {
namespace {

// Takes ownership of the result. A null pointer becomes an empty optional, which fails the
// comparison, since a std::string cannot be built from null.
std::optional<std::string> written_normalize_take(char* result) {
    if (result == nullptr) return std::nullopt;
    std::string text(result);
    // The copy above has to come first, as the buffer is gone after this call.
    nemo_free_string(result);
    return text;
}

TEST(WrittenNormalize, ExpressionsThroughTheCInterface) {
    struct Case {
        const char* written;
        const char* spoken;
    };
    // Text that no reader accepts comes back unchanged, as "Sept. 35" does, since no month has 35
    // days.
    const Case cases[] = {
        {"$1,200/mo", "one thousand two hundred dollars per month"},
        {"March 5, 2024", "march fifth, twenty twenty four"},
        {"9:30 a.m. PST", "nine thirty AM PST"},
        {"2.5 kg", "two point five kilograms"},
        {"22nd", "twenty second"},
        {"1 1/2", "one and a half"},
        {" 3.14 ", "three point one four"},
        {"1984", "nineteen eighty four"},
        // Money is tried before the measure reader, date before time.
        {"$5k", "five thousand dollars"},
        {"1980s", "nineteen eighties"},
        {"1,000", "one thousand"},
        {"Sept. 35", "Sept. 35"},
    };
    for (const Case& c : cases) EXPECT_EQ(written_normalize_take(nemo_tn_normalize(c.written)), c.spoken) << c.written;
}

// Closing punctuation survives: "$5." keeps its full stop after "dollars", while the dots in
// "a.m." are read as part of the time.
TEST(WrittenNormalize, SentencesOfMixedForms) {
    struct Case {
        const char* written;
        const char* spoken;
    };
    const Case cases[] = {
        {"Pay $5 by 10:30pm on Jan 5", "Pay five dollars by ten thirty PM on january fifth"},
        {"It weighs 2.5 kg and costs \xE2\x82\xAC" "3.50.", "It weighs two point five kilograms and costs three euros fifty cents."},
        {"That is $5.", "That is five dollars."},
        {"Meet on March 5, 2024, at 9:30 a.m. PST", "Meet on march fifth, twenty twenty four, at nine thirty AM PST"},
        {"She came 2nd of 10, about 1/2 way", "She came second of ten, about one half way"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written_normalize_take(nemo_tn_normalize_sentence(c.written)), c.spoken) << c.written;
    }
}

// The equality covers the number as well as the words, so changing a reader's priority fails here
// even if the wording stays the same. The last row shows that a span must fit whole: a trailing
// comma is enough to refuse it.
TEST(WrittenNormalize, SpanChainPriorities) {
    EXPECT_EQ(tn_parse_span("$5"), (ParsedSpan{"five dollars", 95}));
    EXPECT_EQ(tn_parse_span("5 km"), (ParsedSpan{"five kilometers", 90}));
    EXPECT_EQ(tn_parse_span("Jan 5"), (ParsedSpan{"january fifth", 88}));
    EXPECT_EQ(tn_parse_span("3pm"), (ParsedSpan{"three PM", 85}));
    EXPECT_EQ(tn_parse_span("3/4"), (ParsedSpan{"three quarters", 81}));
    EXPECT_EQ(tn_parse_span("3rd"), (ParsedSpan{"third", 75}));
    EXPECT_EQ(tn_parse_span("3.5"), (ParsedSpan{"three point five", 73}));
    EXPECT_EQ(tn_parse_span("35"), (ParsedSpan{"thirty five", 70}));
    EXPECT_FALSE(tn_parse_span("Jan 5,").has_value());
}

}  // namespace
}  // namespace text_processing
