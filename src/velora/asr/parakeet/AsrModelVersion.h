// The Parakeet TDT model versions and what each one fixes: the blank token
// (the vocabulary size), the decoder's recurrent depth, the encoder width,
// whether the encoder is fused into the preprocessor, and the hub repository
// whose cache folder holds the version's files. Pure data.
//
//   velora::AsrModelVersion version = velora::AsrModelVersion::ultra;
//   version.blankId();            // 8192
//   version.repo().folderName();  // "parakeet-ultra"
#pragma once

#include "velora/models/Repo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace velora {

class AsrModelVersion {
public:
    // In declaration order; the value is the case's position.
    enum Value : std::uint8_t { v2, v3, redux, ultra, davede2, tdtCtc110m, tdtJa };

    constexpr AsrModelVersion(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // The id of the blank token, which equals the number of regular tokens.
    constexpr int blankId() const noexcept {
        switch (value_) {
            case v2:
            case tdtCtc110m: return 1024;
            case tdtJa: return 3072;
            default: return 8192;
        }
    }
    // Layers of the prediction network's recurrent state ([layers, 1, 640]).
    constexpr int decoderLayers() const noexcept { return value_ == tdtCtc110m ? 1 : 2; }
    // The width of one encoder output frame.
    constexpr int encoderHiddenSize() const noexcept { return value_ == tdtCtc110m ? 512 : 1024; }
    // Whether the preprocessor model also runs the encoder (no encoder model).
    constexpr bool hasFusedEncoder() const noexcept { return value_ == tdtCtc110m; }
    // The versions sharing the 8192-token vocabulary and the version-3 joint.
    constexpr bool isV3Family() const noexcept { return value_ >= v3 && value_ <= davede2; }

    // The hub repository (and so the cache folder) of the version's files.
    Repo repo() const noexcept;
    // The name shown when the version cannot run on an older platform; none
    // for the versions that run everywhere.
    std::optional<std::string_view> platformRequirementName() const noexcept;
    // The case name ("v2", "tdtCtc110m", ...), for log lines.
    std::string_view name() const noexcept;

private:
    Value value_;
};

}  // namespace velora

// Hashes the case's position, one byte.
template <>
struct std::hash<velora::AsrModelVersion> {
    std::size_t operator()(velora::AsrModelVersion version) const noexcept {
        return std::hash<std::uint8_t>()(static_cast<std::uint8_t>(static_cast<velora::AsrModelVersion::Value>(version)));
    }
};
