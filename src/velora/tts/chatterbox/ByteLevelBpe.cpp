#include "velora/tts/chatterbox/ByteLevelBpe.h"

#include "platform/text/Unicode.h"

#include <limits>
#include <optional>

namespace velora::ByteLevelBpe {

namespace {

bool bpeStandsForItself(int byte) {
    return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

}  // namespace

const std::array<std::string, 256>& bytesToUnicode() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> chars;
        char32_t next = 256;
        for (int byte = 0; byte < 256; ++byte) {
            const char32_t scalar = bpeStandsForItself(byte) ? static_cast<char32_t>(byte) : next++;
            chars[static_cast<std::size_t>(byte)] = platform::text::utf8FromScalars(std::u32string(1, scalar));
        }
        return chars;
    }();
    return table;
}

std::vector<std::string> mapBytes(std::string_view piece) {
    const auto& chars = bytesToUnicode();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char c : piece) symbols.push_back(chars[static_cast<unsigned char>(c)]);
    return symbols;
}

void merge(std::vector<std::string>& symbols, const MergeRanks& ranks) {
    std::string key;
    while (symbols.size() >= 2) {
        std::int64_t bestRank = std::numeric_limits<std::int64_t>::max();
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto found = ranks.find(key);
            if (found != ranks.end() && found->second < bestRank) {
                bestRank = found->second;
                best = i;
            }
        }
        if (!best) return;
        symbols[*best] += symbols[*best + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    }
}

}  // namespace velora::ByteLevelBpe
