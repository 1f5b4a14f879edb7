/*
 * Turns a precision's text form into its value; matching is case-sensitive, so "INT8" gives none.
 */
#include "velora/asr/paraformer/ParaformerPrecision.h"

namespace velora {

std::optional<ParaformerPrecision> ParaformerPrecision::fromRawValue(std::string_view rawValue) noexcept {
    if (rawValue == "fp16") return ParaformerPrecision(fp16);
    if (rawValue == "int8") return ParaformerPrecision(int8);
    return std::nullopt;
}

}  // namespace velora
