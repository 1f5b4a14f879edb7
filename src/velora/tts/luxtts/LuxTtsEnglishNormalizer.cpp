#include "velora/tts/luxtts/LuxTtsEnglishNormalizer.h"

#include <array>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>

namespace velora::LuxTtsEnglishNormalizer {

namespace {

using platform::text::RegexMatch;
using platform::text::RegularExpression;

constexpr std::array<const char*, 20> luxNormOnes{
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> luxNormTens{"",      "",      "twenty",  "thirty", "forty",
                                                  "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::pair<std::uint64_t, const char*>, 4> luxNormScales{{
    {1000000000000ULL, "trillion"}, {1000000000ULL, "billion"}, {1000000ULL, "million"}, {1000ULL, "thousand"}}};

std::string luxNormReplaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string luxNormCardinal(std::uint64_t n) {
    if (n < 20) return luxNormOnes[n];
    if (n < 100) {
        std::string words = luxNormTens[n / 10];
        if (n % 10 != 0) words += std::string("-") + luxNormOnes[n % 10];
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(luxNormOnes[n / 100]) + " hundred";
        if (n % 100 != 0) words += " " + luxNormCardinal(n % 100);
        return words;
    }
    std::string joined;
    std::uint64_t remaining = n;
    const auto addPart = [&joined](const std::string& part) { if (!joined.empty()) joined += ", ";
        joined += part; };
    for (const auto& [scale, word] : luxNormScales) {
        if (remaining >= scale) {
            addPart(luxNormCardinal(remaining / scale) + " " + word);
            remaining %= scale;
        }
    }
    if (remaining > 0) addPart(luxNormCardinal(remaining));
    return joined;
}

struct LuxNormNumberRule {
    RegularExpression pattern;
    std::function<std::string(const RegexMatch&)> replacement;
};

const std::vector<LuxNormNumberRule>& luxNormNumberRules() {
    static const std::vector<LuxNormNumberRule> rules = [] {
        std::vector<LuxNormNumberRule> list;
        list.push_back({RegularExpression("([0-9][0-9\\,]+[0-9])"),
                        [](const RegexMatch& m) { return luxNormReplaceAll(m.group(1), ",", ""); }});
        list.push_back({RegularExpression("\u00a3([0-9\\,]*[0-9]+)"),
                        [](const RegexMatch& m) { return m.group(1) + " pounds"; }});
        list.push_back({RegularExpression("\\$([0-9\\.\\,]*[0-9]+)"),
                        [](const RegexMatch& m) { return expandDollars(m.group(1)); }});
        list.push_back({RegularExpression("([0-9]+)/([0-9]+)"), [](const RegexMatch& m) {
                            return expandFraction(readInteger(m.group(1)).value_or(0),
                                                  readInteger(m.group(2)).value_or(1));
                        }});
        list.push_back({RegularExpression("([0-9]+\\.[0-9]+)"),
                        [](const RegexMatch& m) { return luxNormReplaceAll(m.group(1), ".", " point "); }});
        list.push_back({RegularExpression("([0-9\\.\\,]*[0-9]+%)"),
                        [](const RegexMatch& m) { return luxNormReplaceAll(m.group(1), "%", " percent"); }});
        list.push_back({RegularExpression("[0-9]+(st|nd|rd|th)"),
                        [](const RegexMatch& m) { return " " + ordinalWords(m.group(0)) + " "; }});
        list.push_back({RegularExpression("[0-9]+"),
                        [](const RegexMatch& m) { return expandNumber(readInteger(m.group(0)).value_or(0)); }});
        return list;
    }();
    return rules;
}

}  // namespace

std::optional<std::int64_t> readInteger(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string normalize(std::string_view text) {
    return normalizeNumbers(applyAbbreviations(mapPunctuations(text)));
}

std::string mapPunctuations(std::string_view text) {
    static constexpr std::array<std::pair<const char*, const char*>, 15> rows{{
        {"\uff0c", ","},
        {"\u3002", "."},
        {"\uff01", "!"},
        {"\uff1f", "?"},
        {"\uff1b", ";"},
        {"\uff1a", ":"},
        {"\u3001", ","},
        {"\u2018", "'"},
        {"\u201c", "\""},
        {"\u201d", "\""},
        {"\u2019", "'"},
        {"\u22ef", "\u2026"},
        {"\u00b7\u00b7\u00b7", "\u2026"},
        {"\u30fb\u30fb\u30fb", "\u2026"},
        {"...", "\u2026"},
    }};
    std::string result(text);
    for (const auto& [from, to] : rows) result = luxNormReplaceAll(std::move(result), from, to);
    return result;
}

const std::vector<std::pair<RegularExpression, std::string>>& abbreviations() {
    static const std::vector<std::pair<RegularExpression, std::string>> rules = [] {
        static constexpr std::array<std::pair<const char*, const char*>, 20> table{{
            {"mrs", "misess"},    {"mr", "mister"},    {"dr", "doctor"},     {"st", "saint"},
            {"co", "company"},    {"jr", "junior"},    {"maj", "major"},     {"gen", "general"},
            {"drs", "doctors"},   {"rev", "reverend"}, {"lt", "lieutenant"}, {"hon", "honorable"},
            {"sgt", "sergeant"},  {"capt", "captain"}, {"esq", "esquire"},   {"ltd", "limited"},
            {"col", "colonel"},   {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"},
        }};
        std::vector<std::pair<RegularExpression, std::string>> list;
        RegularExpression::Options options;
        options.caseInsensitive = true;
        for (const auto& [abbreviation, replacement] : table) {
            list.emplace_back(RegularExpression("\\b" + std::string(abbreviation) + "\\b", options), replacement);
        }
        return list;
    }();
    return rules;
}

std::string applyAbbreviations(std::string_view text) {
    std::string result(text);
    for (const auto& [pattern, replacement] : abbreviations()) {
        const std::string& words = replacement;
        result = pattern.replacingMatches(result, [&words](const RegexMatch&) { return words; });
    }
    return result;
}

std::string normalizeNumbers(std::string_view text) {
    std::string result(text);
    // Matches are replaced as found; a replacement is never searched again by
    // its own pattern, but the later patterns see it.
    for (const auto& rule : luxNormNumberRules()) result = rule.pattern.replacingMatches(result, rule.replacement);
    return result;
}

std::string cardinalWords(std::int64_t value) {
    if (value < 0) return "minus " + luxNormCardinal(0 - static_cast<std::uint64_t>(value));
    return luxNormCardinal(static_cast<std::uint64_t>(value));
}

std::string ordinalize(std::string_view words) {
    static constexpr std::array<std::pair<const char*, const char*>, 7> irregular{{
        {"one", "first"}, {"two", "second"}, {"three", "third"}, {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}}};
    const std::map<std::string_view, std::string_view> table(irregular.begin(), irregular.end());
    const std::size_t separator = words.find_last_of(" -");
    const std::string_view head = separator == std::string_view::npos ? std::string_view() : words.substr(0, separator);
    const std::string_view last = separator == std::string_view::npos ? words : words.substr(separator + 1);
    std::string ordinal;
    if (const auto found = table.find(last); found != table.end()) {
        ordinal = found->second;
    } else if (!last.empty() && last.back() == 'y') {
        ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
    } else {
        ordinal = std::string(last) + "th";
    }
    if (head.empty()) return ordinal;
    return std::string(head) + words[separator] + ordinal;
}

std::string ordinalWords(std::string_view token) {
    std::size_t digits = 0;
    while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
    const auto value = readInteger(token.substr(0, digits));
    if (!value) return std::string(token);
    return ordinalize(cardinalWords(*value));
}

std::string expandNumber(std::int64_t n) {
    if (n == 2000) return " two thousand ";
    if (n > 2000 && n < 2010) return " two thousand " + cardinalWords(n % 100) + " ";
    if (n >= 1001 && n <= 2999) {
        const std::int64_t rest = n % 100;
        if (rest == 0) return " " + cardinalWords(n / 100) + " hundred ";
        if (rest < 10) return " " + cardinalWords(n / 100) + " oh " + cardinalWords(rest) + " ";
        return " " + cardinalWords(n / 100) + " " + cardinalWords(rest) + " ";
    }
    return " " + cardinalWords(n) + " ";
}

std::string expandDollars(std::string_view amount) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = amount.find('.', start);
        pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() >= 3) return " " + std::string(amount) + " dollars ";
    const std::int64_t dollars = readInteger(pieces[0]).value_or(0);
    const std::int64_t cents = pieces.size() == 2 && !pieces[1].empty() ? readInteger(pieces[1]).value_or(0) : 0;
    const std::string dollarUnit = dollars == 1 ? "dollar" : "dollars";
    const std::string centUnit = cents == 1 ? "cent" : "cents";
    if (dollars != 0 && cents != 0) {
        return " " + std::to_string(dollars) + " " + dollarUnit + ", " + std::to_string(cents) + " " + centUnit + " ";
    }
    if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarUnit + " ";
    if (cents != 0) return " " + std::to_string(cents) + " " + centUnit + " ";
    return " zero dollars ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2) return numerator == 1 ? " one half " : " " + cardinalWords(numerator) + " halves ";
    if (denominator == 4) return numerator == 1 ? " one quarter " : " " + cardinalWords(numerator) + " quarters ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

}  // namespace velora::LuxTtsEnglishNormalizer
