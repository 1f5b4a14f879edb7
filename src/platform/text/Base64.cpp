/*
 * Decodes in two passes: the first maps characters to six-bit values through a table built at
 * compile time and counts the padding, the second packs those values into bytes. The group checks
 * between them mean that no bytes are produced for a malformed text.
 */
#include "platform/text/Base64.h"

#include <array>

namespace platform::text {

namespace {

constexpr int kPadding = -2;
constexpr int kUnknown = -1;

constexpr std::array<int, 256> makeTable() {
    std::array<int, 256> table{};
    for (auto& entry : table) entry = kUnknown;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    table['='] = kPadding;
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64IgnoringUnknown(std::string_view text) {
    std::vector<int> sextets;
    sextets.reserve(text.size());
    int padding = 0;
    for (char c : text) {
        const int value = kTable[static_cast<unsigned char>(c)];
        if (value == kUnknown) continue;
        if (value == kPadding) {
            ++padding;
            continue;
        }
        if (padding > 0) return std::nullopt;  // data after padding
        sextets.push_back(value);
    }
    if (padding > 2 || (sextets.size() + padding) % 4 != 0) return std::nullopt;
    const std::size_t tail = sextets.size() % 4;
    if (tail == 1) return std::nullopt;
    // Two leftover values need "==" and three need "=", so "QQ" without its padding is refused.
    if (padding != (tail == 0 ? 0 : 4 - static_cast<int>(tail))) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(sextets.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (int sextet : sextets) {
        // At most six bits wait here between rounds. For "QQ==" the values 16 and 16 make 1040 in
        // 12 bits; shifting out the low 4 gives 65, and those 4 bits are dropped.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(sextet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace platform::text
