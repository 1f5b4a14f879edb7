// Pinyin syllables written in the Kokoro Mandarin model's symbols: an initial,
// a final (compound finals are one Han character each), an optional
// r-colouring symbol and a tone digit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velora {

struct MandarinBopomofoMap {
    using Table = std::vector<std::pair<std::string, std::string>>;

    // Pinyin initial to symbol, in the order initials are tried (zh, ch, sh first).
    static const Table& initialMap();
    // Final to symbol.
    static const Table& finalMap();
    // The punctuation passed to the output as it stands, in order.
    static const std::vector<std::string>& allowedPunctuation();

    // The symbols of a syllable; none when it is empty or its final is unknown.
    // A tone outside 1 to 5 emits no digit.
    static std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua);
};

}  // namespace velora
