/*
 * Parses a raw name by comparing it with each variant's own rawValue(), so reading and writing a
 * name share one spelling.
 */
#include "velora/tts/moravo/MoravoVariant.h"

namespace velora {

std::optional<MoravoVariant> MoravoVariant::fromRawValue(std::string_view raw) noexcept {
    for (const MoravoVariant variant : allCases()) {
        if (variant.rawValue() == raw) return variant;
    }
    return std::nullopt;
}

const std::array<MoravoVariant, 2>& MoravoVariant::allCases() noexcept {
    static const std::array<MoravoVariant, 2> cases = {MoravoVariant::int8, MoravoVariant::fp32};
    return cases;
}

std::string_view MoravoVariant::rawValue() const noexcept {
    // Both choices here treat whatever is not int8 as fp32.
    return value_ == int8 ? "int8" : "fp32";
}

Repo MoravoVariant::repo() const noexcept {
    return value_ == int8 ? Repo(Repo::moravoInt8) : Repo(Repo::moravoFp32);
}

}  // namespace velora
