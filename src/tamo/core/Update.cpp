/*
 * Parses dotted version texts into numbers and orders them. isNewer passes both texts through
 * numbers and compares them only if both parse, so a malformed version on either side gives false.
 */
#include "tamo/core/Update.h"

#include "platform/text/NumberFormat.h"

#include <algorithm>

namespace tamo {

std::string Update::running() {
#ifdef TAMO_VERSION
    return TAMO_VERSION[0] ? TAMO_VERSION : "0";
#else
    return "0";
#endif
}

std::optional<std::vector<long long>> Update::numbers(std::string_view text) {
    std::vector<long long> parts;
    for (std::size_t from = 0;;) {
        const std::size_t dot = text.find('.', from);
        const std::string_view piece = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        // Digits only: a sign ("-0", "+1") is no part of a release version.
        const bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        const auto value = digits ? platform::text::parseInt(piece) : std::nullopt;
        // The size is checked before the push, so a fifth part rejects the whole text.
        if (!value || *value < 0 || parts.size() == 4) return std::nullopt;
        parts.push_back(*value);
        if (dot == std::string_view::npos) break;
        // After a trailing dot the next piece is empty, so "1." is rejected.
        from = dot + 1;
    }
    return parts;
}

bool Update::isNewer(std::string_view a, std::string_view b) {
    const auto left = numbers(a);
    const auto right = numbers(b);
    if (!left || !right) return false;
    const std::size_t length = std::max(left->size(), right->size());
    for (std::size_t i = 0; i < length; ++i) {
        const long long x = i < left->size() ? (*left)[i] : 0;
        const long long y = i < right->size() ? (*right)[i] : 0;
        // The first difference decides: "1.10" beats "1.9" because 10 > 9 as numbers, though not
        // as text.
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace tamo
