/*
 * Maps each model variant to its names and repository, and raw names back to variants by searching
 * allCases(), so only a variant listed there can be parsed.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcModelVariant.h"

namespace velora {

std::optional<CtcModelVariant> CtcModelVariant::fromRawValue(std::string_view rawValue) noexcept {
    for (auto variant : allCases()) {
        if (variant.rawValue() == rawValue) return variant;
    }
    return std::nullopt;
}

const std::vector<CtcModelVariant>& CtcModelVariant::allCases() {
    static const std::vector<CtcModelVariant> cases{ctc110m, ctc06b};
    return cases;
}

std::string_view CtcModelVariant::rawValue() const noexcept {
    // Any value but ctc110m takes the second branch, here and in the two methods below; a new
    // enumerator would need its own.
    return value_ == ctc110m ? "ctc110m" : "ctc06b";
}

std::string_view CtcModelVariant::displayName() const noexcept {
    return value_ == ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo CtcModelVariant::repo() const noexcept {
    return value_ == ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}

}  // namespace velora
