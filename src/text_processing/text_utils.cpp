/*
 * Decodes, trims, lower-cases and splits UTF-8 text, and reads and prints 128-bit decimals with
 * overflow checks. Code that needs whole characters goes through decode_utf8, which moves on by at
 * least one byte per call, so the loops built on it end on ill-formed input too. The views from
 * trim and split_words point into the caller's bytes and are good only while those live. Signed
 * parsing and printing rest on the unsigned versions.
 */
#include "text_processing/text_utils.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <limits>

namespace text_processing {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr int128 int128_max = static_cast<int128>(~static_cast<uint128>(0) >> 1);
constexpr uint128 uint128_max = ~static_cast<uint128>(0);

bool is_continuation(unsigned char byte) noexcept { return (byte & 0xC0) == 0x80; }

}  // namespace

// `pos` must be below text.size(), as the lead byte is read unchecked. For E2 82 AC the scalar
// grows from 2 to 0x82 to 0x20AC, and `pos` moves by three.
char32_t decode_utf8(std::string_view text, std::size_t& pos) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    // C0 and C1 could only begin overlong forms, so they keep length 0 and fail below, as stray
    // continuation bytes do.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, scalar = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, scalar = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, scalar = lead & 0x07, minimum = 0x10000;
    }
    // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return replacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(pos + i))) {
            ++pos;
            return replacement;
        }
        scalar = (scalar << 6) | (byte(pos + i) & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 80 yields 0, below 0x800. F4 90 80 80 yields
    // 0x110000 and fails the upper bound.
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++pos;
        return replacement;
    }
    pos += length;
    return scalar;
}

std::optional<char32_t> last_scalar(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    const char32_t scalar = decode_utf8(text, pos);
    // Bytes left over mean a bad tail: for "a" and a stray 0x80 the step back reaches "a",
    // decoding stops at 1 of 2, and U+FFFD is returned.
    return pos == text.size() ? scalar : replacement;
}

bool is_white_space(char32_t scalar) noexcept {
    if (scalar < 0x80) return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    return platform::text::isWhiteSpace(scalar);
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(decode_utf8(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t pos = start;
        // Cutting at `end` keeps bytes already trimmed out of the decoding. An ill-formed tail
        // leaves `pos` short of `end` or reads as U+FFFD, and so counts as content.
        const char32_t scalar = decode_utf8(text.substr(0, end), pos);
        if (pos != end || !is_white_space(scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string lowercase(std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) return platform::text::lowercased(text);
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_lower_ascii_word(std::string_view text) noexcept {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        // Kept because decoding moves `pos` past the space, which must not join the word.
        const std::size_t start = pos;
        const bool space = is_white_space(decode_utf8(text, pos));
        if (space && word_start != std::string_view::npos) {
            words.push_back(text.substr(word_start, start - word_start));
            word_start = std::string_view::npos;
        } else if (!space && word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

// Equals split_words(text).size() but allocates nothing, so it can be noexcept.
std::size_t count_words(std::string_view text) noexcept {
    std::size_t count = 0;
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const bool space = is_white_space(decode_utf8(text, pos));
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

bool add_checked(int128 a, int128 b, int128& result) noexcept {
    // With b non-negative the subtraction cannot overflow, whereas testing a + b could. `result`
    // is left alone on failure.
    if (a < 0 || b < 0 || a > int128_max - b) return false;
    result = a + b;
    return true;
}

bool multiply_checked(int128 a, int128 b, int128& result) noexcept {
    // The a != 0 test guards the division.
    if (a < 0 || b < 0 || (a != 0 && b > int128_max / a)) return false;
    result = a * b;
    return true;
}

std::optional<int128> parse_decimal(std::string_view digits) noexcept {
    const auto value = parse_decimal_unsigned(digits);
    if (!value || *value > static_cast<uint128>(int128_max)) return std::nullopt;
    return static_cast<int128>(*value);
}

std::optional<uint128> parse_decimal_unsigned(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    uint128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint128>(c - '0');
        // The limit is exact: 2^128 - 1 ends in 455, so once its other digits are read, a final 5
        // passes and a 6 is refused before the value can wrap.
        if (value > (uint128_max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::string to_decimal(uint128 value) {
    std::string digits;
    // Runs at least once, so 0 gives "0"; digits come out lowest first, hence the reversal.
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string to_decimal(int128 value) {
    if (value >= 0) return to_decimal(static_cast<uint128>(value));
    // The magnitude in unsigned arithmetic, so the most negative value is safe.
    return "-" + to_decimal(static_cast<uint128>(0) - static_cast<uint128>(value));
}

}  // namespace text_processing
