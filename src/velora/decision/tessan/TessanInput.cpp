/*
 * Fills arrays that start as zeros, so positions not written stay empty and unused option slots
 * keep a mask of 0.
 */
#include "velora/decision/tessan/TessanInput.h"

#include "velora/decision/tessan/TessanTypes.h"

#include <algorithm>

namespace velora {

namespace {

// Writes the ids of the first `limit` bytes of `text` from `out`; true when it had more.
bool encodeBytes(std::string_view text, std::int32_t* out, std::size_t limit) {
    const std::size_t taken = std::min(text.size(), limit);
    // The cast to unsigned char keeps bytes above 127 positive: 0xC3 becomes 196, where a signed
    // char would give -60 and fall outside the ids 1 to 256.
    for (std::size_t i = 0; i < taken; ++i) out[i] = std::int32_t(static_cast<unsigned char>(text[i])) + 1;
    return text.size() > limit;
}

}  // namespace

TessanInput::TessanInput(std::string_view context, const std::vector<std::string>& options) {
    if (context.empty()) throw TessanError::emptyContext();
    if (options.size() < minimumOptions || options.size() > optionSlots) {
        throw TessanError::invalidOptionCount(static_cast<std::int64_t>(options.size()));
    }
    contextWasTruncated = encodeBytes(context, contextIds.data(), contextLength);
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].empty()) throw TessanError::emptyOption(static_cast<std::int64_t>(i));
        // Each option has its own row of 96 ids, so option 2 starts at index 192 however short the
        // earlier ones are.
        if (encodeBytes(options[i], optionIds.data() + i * optionLength, optionLength)) {
            truncatedOptionIndices.push_back(static_cast<std::int64_t>(i));
        }
        optionMask[i] = 1;
    }
}

}  // namespace velora
