// Pinyin readings to syllable records: tone marks become a tone number and
// their base letters ("v" for ü), digit forms such as "zi4" are parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velora {

struct MandarinPinyinNormalizer {
    struct Syllable {
        std::string base;  // letters without tone marks, "v" for ü
        int tone = 5;      // 1 to 4, 5 for the neutral tone
        bool erhua = false;          // a following 儿 was merged into it
        bool isErhuaSuffix = false;  // a 儿 to be merged into the syllable before

        bool operator==(const Syllable&) const = default;
    };

    // A tone-marked reading (zhōng, lǜ, ma); a reading without a mark is tone 5.
    // Accepts anything: no case folding, no validation.
    static Syllable normalize(std::string_view reading);
    // Base letters and one tone digit 1 to 5 (Zhong1, lü4); none otherwise.
    static std::optional<Syllable> parseDigitForm(std::string_view text);
};

}  // namespace velora
