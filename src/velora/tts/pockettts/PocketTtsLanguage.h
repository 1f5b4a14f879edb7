// The language packs of the PocketTTS model repository. The raw value is the
// pack's folder name; packs ending in "_24l" have 24 transformer layers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class PocketTtsLanguage {
public:
    // In declaration order (the order of allCases()).
    enum Value : int {
        english,
        french24L,
        german,
        german24L,
        italian,
        italian24L,
        portuguese,
        portuguese24L,
        spanish,
        spanish24L,
    };

    constexpr PocketTtsLanguage(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exact, case-sensitive match of a raw value; none for anything else.
    static std::optional<PocketTtsLanguage> fromRawValue(std::string_view rawValue) noexcept;
    static const std::vector<PocketTtsLanguage>& allCases();

    std::string_view rawValue() const noexcept;
    int transformerLayers() const noexcept;
    // "v2.1/" + the raw value: the pack's folder in the model repository.
    std::string repoSubdirectory() const;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::PocketTtsLanguage> {
    std::size_t operator()(velora::PocketTtsLanguage language) const noexcept {
        return std::hash<int>()(static_cast<int>(static_cast<velora::PocketTtsLanguage::Value>(language)));
    }
};
