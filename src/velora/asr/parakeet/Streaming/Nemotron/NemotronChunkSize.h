// The three English Nemotron model sets, named by how much audio one encoder
// call consumes, with the hub repository and the folder name of each.
//
//   auto size = velora::NemotronChunkSize::fromRawValue(560);   // ms560
//   size->subdirectory();                                       // "nemotron_coreml_560ms"
//   size->repo();                                               // Repo::nemotronStreaming560
#pragma once

#include "velora/models/Repo.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velora {

class NemotronChunkSize {
public:
    // The raw value is the chunk length in milliseconds.
    enum Value : std::int64_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

    constexpr NemotronChunkSize(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    // 2240, 1120 or 560 give their case; any other value none.
    static std::optional<NemotronChunkSize> fromRawValue(std::int64_t rawValue) noexcept;
    // ms2240, ms1120, ms560.
    static const std::vector<NemotronChunkSize>& allCases();

    constexpr std::int64_t rawValue() const noexcept { return static_cast<std::int64_t>(value_); }
    Repo repo() const noexcept;
    // "nemotron_coreml_" + the raw value + "ms".
    std::string subdirectory() const;

private:
    Value value_;
};

}  // namespace velora

template <>
struct std::hash<velora::NemotronChunkSize> {
    std::size_t operator()(velora::NemotronChunkSize size) const noexcept {
        return std::hash<std::int64_t>()(size.rawValue());
    }
};
