/*
 * Keeps header fields in a plain list that each lookup scans from the front, comparing names
 * without regard to ASCII case.
 */
#include "platform/net/HTTPHeaders.h"

#include <algorithm>

namespace platform::net {

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The new field goes to the end, whatever place the old one had. Neither view may point into a
// field of that name, because remove() destroys it before add() copies.
void HTTPHeaders::set(std::string_view name, std::string_view value) {
    remove(name);
    add(name, value);
}

void HTTPHeaders::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [name](const Field& field) { return namesEqual(field.first, name); });
}

void HTTPHeaders::appendToLastValue(std::string_view text) {
    if (fields_.empty()) return;
    fields_.back().second += ' ';
    fields_.back().second += text;
}

// An absent field gives no value, while a present but empty one gives an empty string. Fields "a"
// and "b" of one name give "a, b".
std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    std::optional<std::string> joined;
    for (const auto& [fieldName, fieldValue] : fields_) {
        if (!namesEqual(fieldName, name)) continue;
        if (joined) {
            *joined += ", ";
            *joined += fieldValue;
        } else {
            joined = fieldValue;
        }
    }
    return joined;
}

bool HTTPHeaders::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [name](const Field& field) { return namesEqual(field.first, name); });
}

}  // namespace platform::net
