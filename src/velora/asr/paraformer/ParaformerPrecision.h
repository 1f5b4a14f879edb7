// Which encoder and decoder files of the Paraformer set are used.
#pragma once

#include <optional>
#include <string_view>

namespace velora {

class ParaformerPrecision {
public:
    enum Value : int { fp16, int8 };

    constexpr ParaformerPrecision(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // Exactly "fp16" or "int8"; none for anything else.
    static std::optional<ParaformerPrecision> fromRawValue(std::string_view rawValue) noexcept;
    std::string_view rawValue() const noexcept { return value_ == int8 ? "int8" : "fp16"; }

private:
    Value value_;
};

}  // namespace velora
