// What a thread keeps of the grammar path between calls: a worker of a pool
// lives as long as the process, so the buffers a long search needed are not
// kept after the call.
#include "text_processing/fst/driver.h"
#include "text_processing/text_processing.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

namespace text_processing::fst {
namespace {

std::string keptBytesReading(const std::string& text, const char* language) {
    char* result = nemo_tn_fst(text.c_str(), language);
    if (result == nullptr) return "(null)";
    std::string copy(result);
    nemo_free_string(result);
    return copy;
}

// Dates with ordinals on one line: the classifier ties on its way through
// each, and the line is read in pieces of the longest size.
std::string germanDatesLine() {
    const char* const months[] = {"Januar", "Februar", "Mai", "April", "Juni", "Juli", "August", "Oktober"};
    std::string text;
    for (std::size_t n = 0; n < 120; ++n) {
        text += "der " + std::to_string(1 + n % 28) + ". " + months[n % 8] + " " + std::to_string(1900 + n) + ", ";
    }
    return text;
}

// Days, years and times on one line, a few thousand bytes.
std::string numbersLine() {
    std::string text;
    for (std::size_t n = 0; n < 200; ++n) {
        text += std::to_string(1 + n % 28) + " " + std::to_string(1900 + n) + " 12:" + std::to_string(10 + n % 50) + " ";
    }
    return text;
}

TEST(GrammarKeptBytes, AThreadKeepsAFewMebibytesAfterTheLongestSearches) {
    constexpr std::size_t keptAfterShortText = std::size_t{3} << 20;
    const struct {
        const char* language;
        std::string text;
    } cases[] = {{"de", germanDatesLine()}, {"en", numbersLine()}, {"es", numbersLine()},
                 {"fr", numbersLine()}, {"hi", numbersLine()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        std::size_t kept = 0;
        std::string spoken;
        std::thread reader([&] {
            spoken = keptBytesReading(c.text, c.language);
            kept = driver::bytes_kept_by_thread();
        });
        reader.join();
        EXPECT_NE(spoken, c.text);  // read, not refused
        EXPECT_LE(kept, keptAfterShortText);
    }
}

}  // namespace
}  // namespace text_processing::fst
