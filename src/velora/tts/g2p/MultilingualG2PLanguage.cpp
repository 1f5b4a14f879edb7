/*
 * Maps languages to and from their codes and voice prefixes through one constant table. The two
 * lookups scan it and give none when no row matches, while rawValue() indexes it directly and
 * prefix() wraps that code in a tag.
 */
#include "velora/tts/g2p/MultilingualG2PLanguage.h"

#include "platform/text/Unicode.h"

#include <cstddef>

namespace velora {

namespace {

using Value = MultilingualG2PLanguage::Value;

struct LanguageCodes {
    Value value;
    std::string_view code;
    std::string_view femaleVoices;
    std::string_view maleVoices;
};

// The rows keep the order of the enumerators, because rawValue() uses the value as an index:
// french is 3, so its row has to be at index 3. A row out of place would give another language's
// code.
constexpr std::array<LanguageCodes, 9> languages{{
    {Value::americanEnglish, "eng-us", "af", "am"},
    {Value::britishEnglish, "eng-uk", "bf", "bm"},
    {Value::spanish, "spa", "ef", "em"},
    {Value::french, "fra", "ff", "fm"},
    {Value::hindi, "hin", "hf", "hm"},
    {Value::italian, "ita", "if", "im"},
    {Value::japanese, "jpn", "jf", "jm"},
    {Value::brazilianPortuguese, "por-bz", "pf", "pm"},
    {Value::mandarinChinese, "cmn", "zf", "zm"},
}};

}  // namespace

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromRawValue(std::string_view rawValue) {
    for (const auto& language : languages) {
        if (language.code == rawValue) return language.value;
    }
    return std::nullopt;
}

std::optional<MultilingualG2PLanguage> MultilingualG2PLanguage::fromKokoroVoice(std::string_view voice) {
    // Characters, not bytes: a name starting with "é" is one character short of a prefix.
    const auto characters = platform::text::graphemeClusters(voice);
    if (characters.size() < 2) return std::nullopt;
    const std::string prefix = characters[0] + characters[1];
    // Either voice column selects the language, so "bf" and "bm" both give britishEnglish. Case
    // matters: "BF" gives none.
    for (const auto& language : languages) {
        if (language.femaleVoices == prefix || language.maleVoices == prefix) return language.value;
    }
    return std::nullopt;
}

const std::array<MultilingualG2PLanguage, 9>& MultilingualG2PLanguage::allCases() noexcept {
    // Static, so the returned reference stays valid after the call.
    static constexpr std::array<MultilingualG2PLanguage, 9> cases{
        americanEnglish, britishEnglish, spanish, french, hindi, italian, japanese, brazilianPortuguese,
        mandarinChinese};
    return cases;
}

std::string_view MultilingualG2PLanguage::rawValue() const noexcept {
    return languages[static_cast<std::size_t>(value_)].code;
}

std::string MultilingualG2PLanguage::prefix() const {
    return "<" + std::string(rawValue()) + ">: ";
}

}  // namespace velora
