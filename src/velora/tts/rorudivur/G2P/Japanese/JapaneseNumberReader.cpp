/*
 * Turns a digit string into kana by splitting it into characters, trimming leading zeros and
 * passing the list down to readers of ever shorter groups, which take their words from one fixed
 * table. Above four digits, the low four and the part before them are read separately by those
 * same readers. They return parts separated by spaces, which hiragana strips at the end. The
 * three-digit reader expects a nonzero first digit; on the way from hiragana, trimming and the
 * zero check in four ensure this.
 */
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseNumberReader.h"

#include "platform/text/Unicode.h"

#include <algorithm>
#include <initializer_list>
#include <map>

namespace velora::JapaneseNumberReader {

namespace {

// Built on the first call and only read afterwards. The key 01000 is not a digit run but the slot
// for the form of 1000 used inside longer numbers.
const std::map<std::string, std::string, std::less<>>& readings() {
    static const std::map<std::string, std::string, std::less<>> entries{
        {".", "てん"},     {"0", "ゼロ"},         {"1", "いち"},        {"2", "に"},
        {"3", "さん"},     {"4", "よん"},         {"5", "ご"},          {"6", "ろく"},
        {"7", "なな"},     {"8", "はち"},         {"9", "きゅう"},      {"10", "じゅう"},
        {"100", "ひゃく"}, {"1000", "せん"},      {"10000", "まん"},    {"100000000", "おく"},
        {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"}, {"3000", "さんぜん"},
        {"8000", "はっせん"}, {"01000", "いっせん"},
    };
    return entries;
}

// The parts joined with single spaces, empty parts left out.
std::string spaced(std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

std::string joined(const Digits& digits, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to && i < digits.size(); ++i) text += digits[i];
    return text;
}

// Takes from up to but not including to, both cut to the list's size; from must not exceed to.
Digits slice(const Digits& digits, std::size_t from, std::size_t to) {
    return Digits(digits.begin() + static_cast<std::ptrdiff_t>(std::min(from, digits.size())),
                  digits.begin() + static_cast<std::ptrdiff_t>(std::min(to, digits.size())));
}

// Stops once keep digits remain. The size test comes first, so digits[zeros] is never read past
// the end.
Digits withoutLeadingZeros(Digits digits, std::size_t keep) {
    std::size_t zeros = 0;
    while (digits.size() - zeros > keep && digits[zeros] == "0") ++zeros;
    digits.erase(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(zeros));
    return digits;
}

}  // namespace

const std::string& table(std::string_view key) {
    static const std::string none;
    const auto found = readings().find(key);
    return found == readings().end() ? none : found->second;
}

// Reads only the first digit, so the longer readers can pass their whole list to get the leading
// digit's word.
std::string one(const Digits& digits) { return digits.empty() ? std::string() : table(digits[0]); }

std::string two(const Digits& digits) {
    if (digits.size() < 2) return one(digits);
    const Digits last = slice(digits, 1, 2);
    // A zero in the tens place is silent: the 05 that four passes on from 2005 reads ご.
    if (digits[0] == "0") return one(last);
    if (digits[0] == "1" && digits[1] == "0") return table("10");
    if (digits[0] == "1") return spaced({table("10"), one(last)});
    if (digits[1] == "0") return spaced({one(digits), table("10")});
    return spaced({one(digits), table("10"), one(last)});
}

std::string three(const Digits& digits) {
    if (digits.size() < 3) return two(digits);
    std::string hundreds;
    // 100 takes no digit word before it, and 300, 600 and 800 are whole entries; other hundreds
    // are put together, so 200 gives に ひゃく.
    if (digits[0] == "1") {
        hundreds = table("100");
    } else if (digits[0] == "3") {
        hundreds = table("300");
    } else if (digits[0] == "6") {
        hundreds = table("600");
    } else if (digits[0] == "8") {
        hundreds = table("800");
    } else {
        hundreds = spaced({one(digits), table("100")});
    }
    if (digits[1] == "0" && digits[2] == "0") return hundreds;
    if (digits[1] == "0") return spaced({hundreds, one(slice(digits, 2, 3))});
    return spaced({hundreds, two(slice(digits, 1, 3))});
}

std::string four(const Digits& digits, bool standalone) {
    if (joined(digits, 0, digits.size()) == "0000") return {};
    // Low groups arrive padded: the lower half of 20024 is 0024, trimmed here to 24 and read by
    // two.
    const Digits trimmed = withoutLeadingZeros(digits, 0);
    switch (trimmed.size()) {
        case 0: return {};
        case 1: return one(trimmed);
        case 2: return two(trimmed);
        case 3: return three(trimmed);
        default: break;
    }
    std::string thousands;
    if (trimmed[0] == "1") {
        thousands = standalone ? table("1000") : table("01000");
    } else if (trimmed[0] == "3") {
        thousands = table("3000");
    } else if (trimmed[0] == "8") {
        thousands = table("8000");
    } else {
        thousands = spaced({one(trimmed), table("1000")});
    }
    if (joined(trimmed, 1, 4) == "000") return thousands;
    // three would voice a zero hundreds digit as ゼロ ひゃく, so 2024 sends only 24 on to two.
    if (trimmed[1] == "0") return spaced({thousands, two(slice(trimmed, 2, 4))});
    return spaced({thousands, three(slice(trimmed, 1, 4))});
}

std::string longNumber(const Digits& digits) {
    if (digits.size() <= 4) return four(digits, false);
    const std::size_t split = digits.size() - 4;
    const Digits upper = slice(digits, 0, split);
    const Digits lower = slice(digits, split, digits.size());
    std::string upperReading;
    switch (upper.size()) {
        case 1: upperReading = spaced({one(upper), table("10000")}); break;
        case 2: upperReading = spaced({two(upper), table("10000")}); break;
        case 3: upperReading = spaced({three(upper), table("10000")}); break;
        case 4: upperReading = spaced({four(upper, false), table("10000")}); break;
        default: {
            // Nine digits: oku, then the four digits of man.
            const Digits man = slice(upper, upper.size() - 4, upper.size());
            // An all-zero man group must drop its unit too: 100000000 reads いち おく, while 120000000
            // has the group 2000 and reads いち おく に せん まん.
            const bool noMan = joined(man, 0, man.size()) == "0000";
            upperReading = spaced({one(upper), table("100000000"), four(man, false), noMan ? "" : table("10000")});
            break;
        }
    }
    return spaced({upperReading, four(lower, false)});
}

std::string convert(const Digits& digits) {
    switch (digits.size()) {
        case 1: return one(digits);
        case 2: return two(digits);
        case 3: return three(digits);
        case 4: return four(digits, true);
        default: return longNumber(digits);
    }
}

std::string hiragana(std::string_view text) {
    Digits digits;
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : text) {
            if (c != ',') digits.emplace_back(1, c);
        }
    } else {
        for (auto& character : platform::text::graphemeClusters(text)) {
            if (character != ",") digits.push_back(std::move(character));
        }
    }
    if (digits.empty()) return {};
    std::string reading;
    // Counted before zeros are trimmed, so 0000000012 is ten digits and each zero is voiced.
    if (digits.size() > 9) {
        for (const auto& digit : digits) reading += table(digit);
        return reading;
    }
    // Keeping one digit makes 000 read ゼロ instead of nothing. Dropping spaces byte by byte cannot
    // split a kana, as no byte of a multi-byte UTF-8 character equals an ASCII space.
    for (char c : convert(withoutLeadingZeros(std::move(digits), 1))) {
        if (c != ' ') reading += c;
    }
    return reading;
}

}  // namespace velora::JapaneseNumberReader
