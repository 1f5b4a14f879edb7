// English words for a short written text read the way an SSML say-as keyword
// asks: "cardinal", "ordinal", "year", "digits", "date", "time", "telephone",
// "fraction", "characters". Used by the SSML pre-pass and by the English
// front-end normaliser.
//
//     SayAsInterpreter::interpret("12/25/2023", "date", std::nullopt);  // "December twenty-fifth twenty twenty-three"
//     SayAsInterpreter::interpret("2+1/3", "fraction", std::nullopt);    // "two and one third"
//
// Never fails: what a rule cannot read comes back as written (see each rule).
// Safe from any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class SayAsInterpreter {
public:
    SayAsInterpreter() = delete;

    // The keyword is matched lower-cased and trimmed of blanks and tabs; the
    // rules read the content trimmed. An unknown keyword, or "year" with no
    // readable number, gives the content back untouched; "digits" and
    // "telephone" without digits give the empty text; the other rules give the
    // trimmed content back when they cannot read it. `format` is read by
    // "date" only ("mdy" when absent).
    static std::string interpret(std::string_view content, std::string_view interpretAs,
                                 std::optional<std::string_view> format);

    // The readings the rules share, exposed for their callers and tests.
    static std::string interpretYear(std::int64_t year);
    static std::string ordinalWord(std::int64_t number);
    static std::string addOrdinalSuffix(std::string words, std::int64_t number);
    static std::vector<std::int64_t> extractDateComponents(std::string_view text);
    static std::string formatDate(const std::vector<std::int64_t>& components, std::string_view format);
    static std::optional<std::string> parseFractionPart(std::string_view text);
    static std::string spellFraction(std::int64_t numerator, std::int64_t denominator);

private:
    static std::string interpretCharacters(std::string_view text);
    static std::string interpretCardinal(std::string_view text);
    static std::string interpretOrdinal(std::string_view text);
    static std::string interpretDigits(std::string_view text);
    static std::string interpretDate(std::string_view text, std::optional<std::string_view> format);
    static std::string interpretTime(std::string_view text);
    static std::string interpretClockTime(std::string_view text);
    static std::string interpretDuration(std::string_view text);
    static std::string interpretTelephone(std::string_view text);
    static std::string interpretFraction(std::string_view text);
    static std::string cardinal(std::int64_t number);
};

}  // namespace velora
