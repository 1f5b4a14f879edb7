// A Tessan request as the model reads it: every UTF-8 byte b of the context
// and of each option becomes the id b + 1 (0 marks an empty position), in
// fixed-size rows cut by byte, plus a mask of the option slots in use.
//
//   velora::TessanInput input("Which city?", {"Paris", "Lyon"});
//   input.contextIds[0];   // 88 ("W" + 1)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

struct TessanInput {
    static constexpr std::size_t contextLength = 224;
    static constexpr std::size_t optionLength = 96;
    static constexpr std::size_t optionSlots = 32;
    static constexpr std::size_t minimumOptions = 2;

    // Checks, in this order: an empty context (TessanError::emptyContext), the
    // option count (invalidOptionCount), each option in turn (emptyOption).
    // Texts are taken as they are: spaces are content.
    TessanInput(std::string_view context, const std::vector<std::string>& options);

    std::array<std::int32_t, contextLength> contextIds{};
    std::array<std::int32_t, optionSlots * optionLength> optionIds{};
    std::array<std::int32_t, optionSlots> optionMask{};
    bool contextWasTruncated = false;
    std::vector<std::int64_t> truncatedOptionIndices;
};

}  // namespace velora
