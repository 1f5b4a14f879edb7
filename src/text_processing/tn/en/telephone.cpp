#include "text_processing/tn/en/telephone.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/written_number.h"

#include <algorithm>

namespace text_processing::tn::en::telephone {

namespace {

bool is_phone_separator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }
bool is_phone_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

std::vector<std::string_view> split_dashes(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t dash = text.find('-'); dash != std::string_view::npos; dash = text.find('-', start)) {
        parts.push_back(text.substr(start, dash - start));
        start = dash + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::optional<std::string> read_vanity(std::string_view text) {
    if (text.find('-') == std::string_view::npos) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    const std::vector<std::string_view> parts = split_dashes(text);
    if (parts.size() < 3) return std::nullopt;
    bool has_digits = false;
    bool has_letters = false;
    for (std::string_view part : parts) {
        if (part.empty()) return std::nullopt;
        if (std::all_of(part.begin(), part.end(), is_phone_digit)) {
            has_digits = true;
        } else if (std::all_of(part.begin(), part.end(), is_upper_letter)) {
            has_letters = true;
        } else {
            return std::nullopt;
        }
    }
    if (!has_digits || !has_letters) return std::nullopt;
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (is_upper_letter(parts[i].front())) {
            result.append(parts[i]);
            if (!last) result.push_back(' ');
            continue;
        }
        const auto value = parse_digits_i64(parts[i]);
        if (!value) return std::nullopt;
        result += number_to_words(*value);
        if (!last) result += ", ";
    }
    return result;
}

bool has_phone_shape(std::string_view text) {
    std::size_t digits = 0;
    bool separator = false;
    for (char c : text) {
        if (is_phone_digit(c)) {
            ++digits;
        } else if (is_phone_separator(c)) {
            separator = true;
        } else if (c != '+') {
            return false;
        }
    }
    return digits >= 7 && separator;
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string group;
    for (char c : text) {
        if (is_phone_digit(c)) {
            group.push_back(c);
        } else if (is_phone_separator(c) && !group.empty()) {
            groups.push_back(std::move(group));
            group.clear();
        }
    }
    if (!group.empty()) groups.push_back(std::move(group));
    return groups;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    if (body.empty()) return std::nullopt;
    if (auto vanity = read_vanity(body)) return vanity;
    if (!has_phone_shape(body)) return std::nullopt;
    const bool plus = body.front() == '+';
    const std::vector<std::string> groups = split_phone_groups(plus ? trim(body.substr(1)) : body);
    if (groups.empty()) return std::nullopt;
    std::string result = plus ? "plus " : "";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) result += ", ";
        result += spell_digits(groups[i]);
    }
    return result;
}

}  // namespace text_processing::tn::en::telephone
