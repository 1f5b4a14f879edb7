// The nine languages of the multilingual grapheme-to-phoneme model, with the
// codes the model's language tags use and the Kokoro voice prefixes that
// select them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velora {

class MultilingualG2PLanguage {
public:
    enum class Value {
        americanEnglish,
        britishEnglish,
        spanish,
        french,
        hindi,
        italian,
        japanese,
        brazilianPortuguese,
        mandarinChinese,
    };
    using enum Value;

    constexpr MultilingualG2PLanguage(Value value) noexcept : value_(value) {}  // NOLINT: a language is its value

    // "eng-us", "eng-uk", "spa", "fra", "hin", "ita", "jpn", "por-bz", "cmn"; none for others.
    static std::optional<MultilingualG2PLanguage> fromRawValue(std::string_view rawValue);
    // The language of a Kokoro voice by its first two characters ("af_heart"
    // is americanEnglish); none for a shorter name or an unknown prefix.
    static std::optional<MultilingualG2PLanguage> fromKokoroVoice(std::string_view voice);
    static const std::array<MultilingualG2PLanguage, 9>& allCases() noexcept;

    constexpr Value value() const noexcept { return value_; }
    std::string_view rawValue() const noexcept;
    std::string_view charsiuCode() const noexcept { return rawValue(); }
    // The tag before every word: "<spa>: ".
    std::string prefix() const;

    friend constexpr bool operator==(MultilingualG2PLanguage, MultilingualG2PLanguage) noexcept = default;

private:
    Value value_;
};

}  // namespace velora
