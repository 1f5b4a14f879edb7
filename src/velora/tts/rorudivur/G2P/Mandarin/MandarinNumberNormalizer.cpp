/*
 * normalize sends the text through an ordered list of pattern steps, each working on the output of
 * the one before. A step turns its digits into words, so later, more general steps no longer see
 * them; this is why specific forms come first and bare integers last. Years are read by
 * digitString, other numbers by intToHanzi or decimal, which go through cardinal, magnitudeReading
 * and fourDigitChunk and fall back to digitString when a number does not fit.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinNumberNormalizer.h"

#include "platform/text/RegularExpression.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velora {
namespace {

using platform::text::RegexMatch;
using platform::text::RegularExpression;

constexpr std::array<const char*, 10> digitWords = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
// Chinese numbers are grouped by four digits: the entries stand for 1, 10^4, 10^8 and 10^12.
constexpr std::array<const char*, 4> groupUnits = {"", "万", "亿", "兆"};

// Indexes the table without a check, so the digit must be 0 to 9.
std::string digitWord(std::uint64_t digit) { return digitWords[digit]; }

std::optional<std::int64_t> parseInt64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        // from_chars takes no plus sign, so it is removed here; "+-5" is turned away because the
        // rest would otherwise parse as -5.
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12a" and values beyond 64 bits both give nullopt.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The reading of a non-negative magnitude (uint64 so INT64_MIN's magnitude fits).
std::string magnitudeReading(std::uint64_t magnitude, const std::function<std::string(int, bool)>& chunk) {
    if (magnitude == 0) return digitWord(0);
    std::vector<int> groups;
    // Lowest group first: 100005 becomes 5 and 10.
    for (std::uint64_t rest = magnitude; rest > 0; rest /= 10000) groups.push_back(static_cast<int>(rest % 10000));
    // From 10^16 on there is a fifth group, for which groupUnits has no entry.
    if (groups.size() > 4) return MandarinNumberNormalizer::digitString(std::to_string(magnitude));
    std::string out;
    for (std::size_t g = groups.size(); g-- > 0;) {
        if (groups[g] == 0) continue;
        // A group below 1000 has a gap in front of it, spoken as 零: 100005 reads 十万零五. A group of
        // zeros is skipped together with its unit.
        if (!out.empty() && groups[g] < 1000) out += digitWord(0);
        out += chunk(groups[g], out.empty());
        out += groupUnits[g];
    }
    return out;
}

// What follows the hundreds: 15 gives 一十五 with the 一 spoken, 5 gives 零五, and 0 gives nothing, as
// in 一百一十五, 一百零五 and 一百.
std::string tensAndUnitsTail(int tens, int units) {
    if (tens != 0) return digitWord(tens) + "十" + (units != 0 ? digitWord(units) : "");
    if (units != 0) return digitWord(0) + digitWord(units);
    return "";
}

struct NumberStep {
    RegularExpression pattern;
    std::function<std::string(const RegexMatch&)> transform;
};

}  // namespace

RegularExpression MandarinNumberNormalizer::compiledPattern(std::string_view pattern) {
    try {
        return RegularExpression(pattern);
    } catch (const platform::text::RegularExpressionError&) {
        throw std::logic_error("MandarinNumberNormalizer: invalid regex " + std::string(pattern));
    }
}

std::string MandarinNumberNormalizer::digitString(std::string_view text) {
    std::string out;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        if (character == "-") {
            out += "负";
            continue;
        }
        if (character == ".") {
            out += "点";
            continue;
        }
        const std::u32string scalars = platform::text::unicodeScalars(character);
        // A cluster of several scalars is dropped, even if it starts with a digit.
        if (scalars.size() != 1) continue;
        const auto value = platform::text::numericValue(scalars.front());
        // The floor test keeps out fractions such as ½, and the upper bound keeps out single
        // characters worth ten or more.
        if (value && *value >= 0 && *value <= 9 && std::floor(*value) == *value)
            out += digitWord(static_cast<std::uint64_t>(*value));
    }
    return out;
}

std::string MandarinNumberNormalizer::intToHanzi(std::string_view text) {
    if (const auto value = parseInt64(text)) return cardinal(*value);
    // Digits of another script (１２) read as their ASCII twins; a run too
    // long for a cardinal is still spoken, digit by digit.
    std::string ascii;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        const std::u32string scalars = platform::text::unicodeScalars(character);
        const auto digit = scalars.size() == 1 ? platform::text::numericValue(scalars.front()) : std::nullopt;
        // One character that is no digit sends the whole original text to digitString, not just
        // the rest of it.
        if (!digit || *digit < 0 || *digit > 9 || std::floor(*digit) != *digit) return digitString(text);
        ascii += static_cast<char>('0' + static_cast<int>(*digit));
    }
    // Leading zeros vanish in the number, so 05 reads 五. A run too long for 64 bits fails again
    // here.
    const auto value = parseInt64(ascii);
    return value ? cardinal(*value) : digitString(text);
}

std::string MandarinNumberNormalizer::decimal(std::string_view text) {
    const std::size_t dot = text.find('.');
    const std::string_view integerPart = text.substr(0, dot);
    const auto integer = parseInt64(integerPart);
    const std::string integerReading = integer ? cardinal(*integer) : digitString(integerPart);
    if (dot == std::string_view::npos) return integerReading;
    std::string_view fraction = text.substr(dot + 1);
    while (fraction.size() > 1 && fraction.back() == '0') fraction.remove_suffix(1);
    // Trimming stops at one digit, so 3.00 arrives as "0" and reads 三, while 3.50 is left with 5.
    // A trailing dot gives an empty fraction.
    if (fraction.empty() || fraction == "0") return integerReading;
    return integerReading + "点" + digitString(fraction);
}

std::string MandarinNumberNormalizer::cardinal(std::int64_t value) {
    // fourDigitChunk is private, so the free function magnitudeReading gets it through this
    // lambda.
    const auto chunk = [](int v, bool isHighest) { return fourDigitChunk(v, isHighest); };
    if (value < 0) {
        // Negating INT64_MIN would overflow; its magnitude fits an unsigned value.
        const std::uint64_t magnitude = ~static_cast<std::uint64_t>(value) + 1;
        return "负" + magnitudeReading(magnitude, chunk);
    }
    return magnitudeReading(static_cast<std::uint64_t>(value), chunk);
}

std::string MandarinNumberNormalizer::fourDigitChunk(int value, bool isHighest) {
    const int q = value / 1000;
    const int h = value / 100 % 10;
    const int t = value / 10 % 10;
    const int u = value % 10;
    if (value >= 1000) {
        std::string out = digitWord(q) + "千";
        // 1250 reads 一千二百五十. With no hundreds the gap needs a 零: 1050 is 一千零五十 and 1005 is 一千零五.
        if (h != 0) return out + digitWord(h) + "百" + tensAndUnitsTail(t, u);
        if (t != 0) return out + digitWord(0) + digitWord(t) + "十" + (u != 0 ? digitWord(u) : "");
        if (u != 0) return out + digitWord(0) + digitWord(u);
        return out;
    }
    if (value >= 100) return digitWord(h) + "百" + tensAndUnitsTail(t, u);
    if (value >= 10) {
        // Only the leading group drops the 一 of a ten: 150015 reads 十五万零一十五.
        std::string out = isHighest && t == 1 ? std::string("十") : digitWord(t) + "十";
        return u != 0 ? out + digitWord(u) : out;
    }
    return digitWord(u);
}

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
    // Built on the first call; C++ makes the initialization of a local static thread-safe, and
    // later calls only read the list.
    static const std::vector<NumberStep> steps = [] {
        const auto g = [](const RegexMatch& m, std::size_t k) { return m.group(k); };
        std::vector<NumberStep> list;
        const auto add = [&list](const char* pattern, std::function<std::string(const RegexMatch&)> transform) {
            list.push_back({compiledPattern(pattern), std::move(transform)});
        };
        // The longest date form goes first, or the year-month step would take its front part.
        // 2024年5月1号 reads 二零二四年五月一日, so 号 becomes 日.
        add(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])", [g](const RegexMatch& m) {
            return digitString(g(m, 1)) + "年" + intToHanzi(g(m, 2)) + "月" + intToHanzi(g(m, 3)) + "日";
        });
        add(R"((\d{4})年(\d{1,2})月)",
            [g](const RegexMatch& m) { return digitString(g(m, 1)) + "年" + intToHanzi(g(m, 2)) + "月"; });
        // Has to run before the fraction step, which would read 2024/5 as a fraction. The \b
        // rejects a day with a third digit, as in 2024-1-123.
        add(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)", [g](const RegexMatch& m) {
            return digitString(g(m, 1)) + "年" + intToHanzi(g(m, 2)) + "月" + intToHanzi(g(m, 3)) + "日";
        });
        add(R"((\d{4})年)", [g](const RegexMatch& m) { return digitString(g(m, 1)) + "年"; });
        // Tried before the two-part time, which would turn 10:20:30 into 十点二十分 and leave :30
        // behind.
        add(R"((\d{1,2}):(\d{2}):(\d{2}))", [g](const RegexMatch& m) {
            return intToHanzi(g(m, 1)) + "点" + intToHanzi(g(m, 2)) + "分" + intToHanzi(g(m, 3)) + "秒";
        });
        add(R"((\d{1,2}):(\d{2}))",
            [g](const RegexMatch& m) { return intToHanzi(g(m, 1)) + "点" + intToHanzi(g(m, 2)) + "分"; });
        // [\d]+ is \d+ as a set, which the engine loops over without a
        // backtrack entry per digit (a megabyte of digits overflowed its stack).
        add(R"([¥￥]([\d]+(?:\.[\d]+)?))", [g](const RegexMatch& m) { return decimal(g(m, 1)) + "元"; });
        // Group 1 leaves out the sign, and the unit moves behind the number: $12.50 reads 十二点五美元.
        // The bare number steps come later, as they would strand the sign.
        add(R"(\$([\d]+(?:\.[\d]+)?))", [g](const RegexMatch& m) { return decimal(g(m, 1)) + "美元"; });
        add(R"(€([\d]+(?:\.[\d]+)?))", [g](const RegexMatch& m) { return decimal(g(m, 1)) + "欧元"; });
        add(R"(£([\d]+(?:\.[\d]+)?))", [g](const RegexMatch& m) { return decimal(g(m, 1)) + "英镑"; });
        // A number is matched from its first digit only: a long digit run is
        // then read once, not once per digit (quadratic, past the search's
        // time limit); none could start inside a run anyway.
        add(R"((?<!\d)([\d]+(?:\.[\d]+)?)%)", [g](const RegexMatch& m) { return "百分之" + decimal(g(m, 1)); });
        // Chinese names the denominator first, so the groups swap: 3/4 reads 四分之三.
        add(R"((?<!\d)([\d]+)/([\d]+))",
            [g](const RegexMatch& m) { return intToHanzi(g(m, 2)) + "分之" + intToHanzi(g(m, 1)); });
        // A lone 2 counting things before a measure word is 两 (两个), not 二.
        add(R"((?<![\d.第])2(?![\d.])(?=[个位名只本张次件条块天周岁种家台辆双对项份杯瓶碗斤倍层遍句篇门节部架艘间所座棵颗把套场届批组点]|小时|分钟))",
            [](const RegexMatch&) { return std::string("两"); });
        // Must precede the integer step, which would turn 3.5 into 三.五.
        add(R"((?<!\d)[\d]+\.[\d]+)", [g](const RegexMatch& m) { return decimal(g(m, 0)); });
        add(R"([\d]+)", [g](const RegexMatch& m) { return intToHanzi(g(m, 0)); });
        return list;
    }();
    std::string current(text);
    // The replaced text is the input of the next step, so the list order is part of the result.
    for (const NumberStep& step : steps) current = step.pattern.replacingMatches(current, step.transform);
    return current;
}

}  // namespace velora
