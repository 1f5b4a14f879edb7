/*
 * Turns digits and Roman list markers in English text into words. Roman markers are spelled first,
 * then the whole text goes to the grammar; if that changes more than spacing, its output is the
 * result. Otherwise a fixed series of regular-expression passes reads the numbers, each pass
 * working on the output of the one before. A transform that cannot read its match returns none and
 * the match stays as written, which lets a later, broader pass try it. The patterns are shared,
 * read-only state.
 */
#include "velora/tts/shared/EnglishTextNormalizer.h"

#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "text_processing/text_processing.h"
#include "velora/tts/shared/EnglishTextNormalizerPasses.h"
#include "velora/tts/shared/FrontEndText.h"
#include "velora/tts/shared/SayAsInterpreter.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velora {

namespace {

namespace ft = frontend_text;
using platform::text::RegularExpression;

// The digit-run patterns refuse digits that touch letters, digits or a
// separator with a digit beyond it, so "1.2.3", "COVID19" and "5G" stay whole.
struct EnglishFrontEndPatterns {
    // The look-behind keeps a bracket that directly follows a letter, as in "f(x)", from being
    // taken for a list marker.
    RegularExpression romanParenthesized{"(?<!\\p{L})\\(([ivx]{1,7}|[IVX]{1,7})\\)(?![\\p{L}0-9])"};
    // Groups 1 and 3 capture what stands before and after the numeral, because
    // spellRomanEnumerators has to put both back around the words.
    RegularExpression romanEnumerator{"(^[ \\t]*|[;:,.]\\s)([ivx]{1,7}|[IVX]{1,7})(\\)(?![\\p{L}0-9])|\\.(?=\\s))",
                                      RegularExpression::Options{false, true}};
    // Tens and units are captured apart so that englishRomanValue can add them; forms such as
    // "IIII" or "XL" do not match.
    RegularExpression romanForm{"^(X{0,3})(IX|IV|V?I{0,3})$"};
    // The whole suffix belongs to the match, so the last full stop of "p.m." is replaced along
    // with the time.
    RegularExpression meridiemTime{
        "(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])"};
    // The optional apostrophe lies outside group 1, so "'90s" loses it when the decade is spelled.
    RegularExpression decade{"(?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])"};
    RegularExpression decimal{"(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"};
    RegularExpression ordinal{"(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])"};
    // At least one digit must follow the zero, so a plain "0" is left for the cardinal pattern.
    RegularExpression leadingZero{"(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"};
    RegularExpression year{"(?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])"};
    // This also matches what leadingZero and year match, so it has to run after both.
    RegularExpression cardinal{"(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"};
};

// The patterns are compiled on the first call and then reused; initialisation of a local static is
// thread-safe.
const EnglishFrontEndPatterns& englishFrontEndPatterns() {
    static const EnglishFrontEndPatterns patterns;
    return patterns;
}

const std::map<std::string, int, std::less<>>& englishRomanUnits() {
    static const std::map<std::string, int, std::less<>> units = {
        {"", 0}, {"I", 1}, {"II", 2}, {"III", 3}, {"IV", 4}, {"V", 5}, {"VI", 6}, {"VII", 7}, {"VIII", 8}, {"IX", 9}};
    return units;
}

// The texts of all groups of a match; group 0 is the whole match.
using EnglishFrontEndGroups = std::vector<std::string>;
using EnglishFrontEndTransform = std::function<std::optional<std::string>(const EnglishFrontEndGroups&)>;

// Every match replaced by what the transform gives; a match it cannot read stays.
std::string englishFrontEndApply(const RegularExpression& pattern, std::string_view text,
                                 const EnglishFrontEndTransform& transform) {
    // Copies the text between matches unchanged and puts each replacement in its place. The
    // offsets are UTF-8 byte positions in the original text, not in the growing result, so
    // replacements of a different length do not shift later matches.
    const auto matches = pattern.allMatches(text);
    if (matches.empty()) return std::string(text);
    std::string result;
    std::size_t copied = 0;
    for (const auto& match : matches) {
        EnglishFrontEndGroups groups;
        for (std::size_t k = 0; k <= match.groupCount(); ++k) groups.push_back(match.group(k));
        const auto range = *match.utf8Range(0);
        result.append(text.substr(copied, static_cast<std::size_t>(range.start) - copied));
        const auto replacement = transform(groups);
        result += replacement ? *replacement : groups[0];
        copied = static_cast<std::size_t>(range.end);
    }
    result.append(text.substr(copied));
    return result;
}

std::optional<std::string> englishFrontEndReading(std::string_view content, std::string_view interpretAs,
                                                  bool dehyphenate) {
    // A numeric character left in the words means the content was not fully read. None is returned
    // then, and the caller keeps the original rather than a half-spelled number.
    std::string words = SayAsInterpreter::interpret(content, interpretAs, std::nullopt);
    if (dehyphenate) words = ft::dehyphenated(std::move(words));
    if (ft::containsNumericCharacter(words)) return std::nullopt;
    return words;
}

// 1 to 39 for a numeral of the usual form (X's then units), none otherwise.
std::optional<int> englishRomanValue(std::string_view numeral) {
    // Upper-casing lets one pattern and one table serve both cases: "xiv" becomes "XIV", splits
    // into "X" and "IV", and gives 10 * 1 + 4 = 14.
    const auto match = englishFrontEndPatterns().romanForm.firstMatch(platform::text::uppercased(numeral));
    if (!match) return std::nullopt;
    const auto unit = englishRomanUnits().find(match->group(2));
    if (unit == englishRomanUnits().end()) return std::nullopt;
    const int value = 10 * static_cast<int>(match->group(1).size()) + unit->second;
    if (value < 1) return std::nullopt;
    return value;
}

// Counts the markers of both styles that have a value. No marker counts twice: a bracketed numeral
// directly follows "(", while the other pattern needs a line start, blank or punctuation with a
// space there.
std::size_t englishRomanCandidateCount(std::string_view text) {
    const auto& patterns = englishFrontEndPatterns();
    std::size_t count = 0;
    for (const auto& match : patterns.romanParenthesized.allMatches(text)) {
        if (englishRomanValue(match.group(1))) ++count;
    }
    for (const auto& match : patterns.romanEnumerator.allMatches(text)) {
        if (englishRomanValue(match.group(2))) ++count;
    }
    return count;
}

// A lone marker is spelled only when it cannot be a letter or a word: lower
// case, and "i" or at least two characters not all "x" (so not v, x or xx).
bool englishRomanIsSelfEvident(std::string_view numeral) {
    if (numeral != platform::text::lowercased(numeral)) return false;
    if (numeral == "i") return true;
    return numeral.size() >= 2 && numeral.find_first_not_of('x') != std::string_view::npos;
}

// With force the test for a self-evident marker is skipped, but the numeral must still have a
// value. A lone "IV" therefore stays, while the same "IV" beside a second marker is read as 4.
std::optional<std::string> englishRomanSpell(std::string_view numeral, bool force) {
    if (!force && !englishRomanIsSelfEvident(numeral)) return std::nullopt;
    const auto value = englishRomanValue(numeral);
    if (!value) return std::nullopt;
    return englishFrontEndReading(std::to_string(*value), "cardinal", true);
}

std::optional<std::string> englishSpellMeridiemTime(const EnglishFrontEndGroups& groups) {
    // The time is rebuilt from the hour and minute groups, so the spacing and suffix of the source
    // never reach the interpreter; the suffix is added afterwards as separate letters.
    const auto words = englishFrontEndReading(groups[1] + ":" + groups[2], "time", true);
    if (!words) return std::nullopt;
    const bool afternoon = groups[3] == "p" || groups[3] == "P";
    return *words + (afternoon ? " p m" : " a m");
}

// Only the last word takes the plural: "nineteen ninety" becomes "nineteen nineties" and "two
// thousand" becomes "two thousands". Text without any word is returned unchanged.
std::string englishPluralizeLastWord(const std::string& words) {
    auto pieces = ft::splittingDroppingEmpty(words, ' ');
    if (pieces.empty()) return words;
    std::string result;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        result.append(pieces[i]);
        result += ' ';
    }
    std::string last(pieces.back());
    if (!last.empty() && last.back() == 'y') {
        last.pop_back();
        last += "ies";
    } else {
        last += 's';
    }
    return result + last;
}

std::optional<std::string> englishSpellDecade(const EnglishFrontEndGroups& groups) {
    const std::string& digits = groups[1];
    // Only round decades are read. "1985s" and "00s" stay as they are, and the later number
    // patterns refuse them too because a letter follows the digits.
    if (digits.empty() || digits.back() != '0') return std::nullopt;
    const auto value = ft::parseInteger(digits);
    if (!value || *value == 0) return std::nullopt;
    const auto words = englishFrontEndReading(digits, digits.size() == 4 ? "year" : "cardinal", true);
    if (!words || words->empty()) return std::nullopt;
    return englishPluralizeLastWord(*words);
}

std::optional<std::string> englishSpellDecimal(const EnglishFrontEndGroups& groups) {
    const auto integer = englishFrontEndReading(groups[1], "cardinal", true);
    // The fraction is read digit by digit, so the 14 of "3.14" is not spoken as fourteen. If
    // either part fails, the whole number stays, since later patterns refuse digits next to a
    // point and another digit.
    const auto fraction = englishFrontEndReading(groups[2], "digits", false);
    if (!integer || !fraction) return std::nullopt;
    return *integer + " point " + *fraction;
}

std::optional<std::string> englishSpellOrdinal(const EnglishFrontEndGroups& groups) {
    const auto value = ft::parseInteger(groups[1]);
    if (!value) return std::nullopt;
    // The last two digits decide first: 111 ends in 11 and needs "th", while 21 falls through to
    // its last digit and needs "st". A wrong suffix such as "11st" is left as written.
    const std::int64_t lastTwo = *value % 100;
    const std::int64_t last = *value % 10;
    std::string expected = "th";
    if (!(lastTwo >= 11 && lastTwo <= 13)) {
        if (last == 1) expected = "st";
        if (last == 2) expected = "nd";
        if (last == 3) expected = "rd";
    }
    if (platform::text::lowercased(groups[2]) != expected) return std::nullopt;
    return englishFrontEndReading(groups[1], "ordinal", true);
}

std::optional<std::string> englishSpellLeadingZero(const EnglishFrontEndGroups& groups) {
    // Reading digit by digit keeps the zeros audible, as in "007"; a cardinal reading would go by
    // the value alone.
    return englishFrontEndReading(groups[1], "digits", false);
}

std::optional<std::string> englishSpellYear(const EnglishFrontEndGroups& groups) {
    const auto value = ft::parseInteger(groups[1]);
    // Four digits outside 1000 to 2099 are declined here and reach the cardinal pass, so "2500" is
    // read as a quantity.
    if (!value || *value < 1000 || *value > 2099) return std::nullopt;
    return englishFrontEndReading(groups[1], "year", true);
}

std::optional<std::string> englishSpellCardinal(const EnglishFrontEndGroups& groups) {
    return englishFrontEndReading(groups[1], "cardinal", true);
}

// The range from tab to carriage return includes vertical tab and form feed. Bytes of multi-byte
// UTF-8 characters fall outside it whether char is signed or not, so replacing matches cannot
// damage them.
bool englishFrontEndIsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The grammar joins its tokens with single spaces and lines punctuation up
// with the spaces (U+0020) around it in its input: a line break or tab beside
// a mark would be dropped and glue two words together, so the grammar gets
// every ASCII white-space character as a space.
std::string englishGrammarInput(std::string_view text) {
    std::string spaced(text);
    for (char& c : spaced) {
        if (englishFrontEndIsAsciiSpace(c)) c = ' ';
    }
    return spaced;
}

// The text with every run of spaces made one, and none at either end.
std::string englishFrontEndFlattenedSpaces(std::string_view text) {
    std::string flattened;
    bool pendingSpace = false;
    for (const char c : text) {
        if (englishFrontEndIsAsciiSpace(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // blanks are thus never noted and trailing ones never written: " a \n b " becomes "a
            // b".
            pendingSpace = !flattened.empty();
            continue;
        }
        if (pendingSpace) flattened += ' ';
        pendingSpace = false;
        flattened += c;
    }
    return flattened;
}

// The grammar read something: its output is more than its input with the
// space runs flattened.
bool englishGrammarReadSomething(std::string_view spoken, std::string_view input) {
    // Identical text is settled here without building two flattened copies. A difference in
    // spacing alone also counts as nothing read, so the caller can go on with text that still has
    // its line breaks.
    if (platform::text::canonicallyEqual(spoken, input)) return false;
    return !platform::text::canonicallyEqual(englishFrontEndFlattenedSpaces(spoken), englishFrontEndFlattenedSpaces(input));
}

}  // namespace

namespace english_frontend {

std::string spellRomanEnumerators(std::string_view text) {
    const std::size_t candidates = englishRomanCandidateCount(text);
    if (candidates == 0) return std::string(text);
    // The count is taken before anything is replaced, so both passes share one decision. With
    // "(iv)" and "(v)" in the text both are spelled, whereas "(v)" alone might be a letter and
    // stays.
    const bool force = candidates >= 2;
    const auto& patterns = englishFrontEndPatterns();
    const std::string parenthesized =
        englishFrontEndApply(patterns.romanParenthesized, text, [&](const EnglishFrontEndGroups& groups) {
            const auto words = englishRomanSpell(groups[1], force);
            return words ? std::optional<std::string>("(" + *words + ")") : std::nullopt;
        });
    return englishFrontEndApply(patterns.romanEnumerator, parenthesized, [&](const EnglishFrontEndGroups& groups) {
        const auto words = englishRomanSpell(groups[2], force);
        return words ? std::optional<std::string>(groups[1] + *words + groups[3]) : std::nullopt;
    });
}

std::string spellNumericForms(std::string_view text) {
    // Narrow forms go before broad ones: the cardinal pass would otherwise take "007" and "1999"
    // before their own readings. Spelled results hold no numeric characters, so a later pass
    // cannot read the same number again.
    const auto& patterns = englishFrontEndPatterns();
    std::string result = englishFrontEndApply(patterns.meridiemTime, text, englishSpellMeridiemTime);
    result = englishFrontEndApply(patterns.decade, result, englishSpellDecade);
    result = englishFrontEndApply(patterns.decimal, result, englishSpellDecimal);
    result = englishFrontEndApply(patterns.ordinal, result, englishSpellOrdinal);
    result = englishFrontEndApply(patterns.leadingZero, result, englishSpellLeadingZero);
    result = englishFrontEndApply(patterns.year, result, englishSpellYear);
    return englishFrontEndApply(patterns.cardinal, result, englishSpellCardinal);
}

std::optional<std::string> englishGrammar(std::string_view text) {
    // The grammar takes a C string, which ends at the first NUL; text containing one would be cut
    // short, so it is declined and the caller falls back to the passes.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string input(text);
    // The returned buffer belongs to the library's allocator and is released with its own
    // function, after the return statement has copied the text. A null result becomes none.
    std::unique_ptr<char, void (*)(char*)> spoken(nemo_tn_fst(input.c_str(), "en"), nemo_free_string);
    if (!spoken) return std::nullopt;
    return std::string(spoken.get());
}

std::string normalizeWithGrammar(std::string_view text, const EnglishGrammar& grammar) {
    const std::string enumerated = spellRomanEnumerators(text);
    const std::string grammarInput = englishGrammarInput(enumerated);
    if (auto spoken = grammar(grammarInput); spoken && englishGrammarReadSomething(*spoken, grammarInput)) {
        return *std::move(spoken);
    }
    // Works on the text from before the white space was replaced, so line breaks and tabs survive
    // here, unlike in a result taken from the grammar.
    return spellNumericForms(enumerated);
}

}  // namespace english_frontend

std::string EnglishTextNormalizer::normalizeForFrontend(std::string_view text) {
    return english_frontend::normalizeWithGrammar(text, english_frontend::englishGrammar);
}

}  // namespace velora
