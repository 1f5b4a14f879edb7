/*
 * Reads a written telephone number aloud, or gives nothing when the text lacks the shape of one.
 * parse tries the lettered form first, because the digit path refuses letters; other text passes a
 * loose shape check, is cut into digit groups and spelled digit by digit. The North American test
 * is stricter: the digit path turns to it only for text with points. No state is kept between
 * calls, so the functions can be used in any order.
 */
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

// Empty parts are kept, so "1--800" gives "1", "" and "800"; read_vanity relies on seeing the
// empty one to refuse the text.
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

// Needs three or more parts, each wholly digits or wholly capitals, with both kinds present, so
// 555-123-4567 falls through to the digit path. Digit parts are read here as whole numbers: 800 is
// "eight hundred", not "eight zero zero".
std::optional<std::string> read_vanity(std::string_view text) {
    if (text.find('-') == std::string_view::npos) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return std::nullopt;
    const std::vector<std::string_view> parts = split_dashes(text);
    if (parts.size() < 3) return std::nullopt;
    bool has_digits = false;
    bool has_letters = false;
    for (std::string_view part : parts) {
        // all_of holds for an empty range, so an empty part would pass as digits and leave front()
        // below with no character to read.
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
        // One character settles the kind, as each part was found to be uniform above.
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

std::size_t phone_count_of(std::string_view text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

// Points separate groups only in the North American shape (555.123.4567):
// dotted numbers of other shapes are versions or network addresses, and a
// point at either end is the sentence's, not the number's.
bool points_fit(std::string_view text) {
    // Text that gets past this line holds a point, so front() and back() have a character to read.
    if (phone_count_of(text, '.') == 0) return true;
    if (text.front() == '.' || text.back() == '.') return false;
    return is_north_american_number(text);
}

bool has_phone_shape(std::string_view text) {
    if (!points_fit(text)) return false;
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
    // 555-1234 has seven digits and a separator and passes; 5551234 has no separator and is left
    // as a plain number.
    return digits >= 7 && separator;
}

}  // namespace

bool is_north_american_number(std::string_view text) {
    const std::string_view body = trim(text);
    const auto allowed = [](char c) { return is_phone_digit(c) || is_phone_separator(c) || c == '+'; };
    if (body.empty() || !std::all_of(body.begin(), body.end(), allowed)) return false;
    const std::size_t plus = body.find('+');
    // A plus may stand only in front, where the next line removes it before grouping.
    if (body.front() == '.' || body.back() == '.' || (plus != std::string_view::npos && plus != 0)) return false;
    std::vector<std::string> groups = split_phone_groups(body.front() == '+' ? body.substr(1) : body);
    // 1-555-123-4567 cuts into 1, 555, 123 and 4567; with the 1 dropped, the sizes 3, 3, 4 are
    // tested as for a number without it.
    const bool country_code = groups.size() == 4 && groups.front() == "1";
    // After a plus the leading 1 is required, so +555-123-4567 is refused.
    if (body.front() == '+' && !country_code) return false;
    if (country_code) groups.erase(groups.begin());
    // The sizes are compared in number first: std::equal takes no end for its second range and
    // would otherwise read past it.
    const auto sizes_are = [&](std::initializer_list<std::size_t> sizes) {
        return groups.size() == sizes.size() && std::equal(groups.begin(), groups.end(), sizes.begin(),
                                                           [](const std::string& g, std::size_t n) { return g.size() == n; });
    };
    if (sizes_are({3, 3, 4})) return groups[0][0] >= '2';
    // Past this line there are exactly two groups, of three and four digits, so the indexing below
    // is in range.
    if (country_code || !sizes_are({3, 4})) return false;
    // 500-1000 is a range of round numbers, 555-1234 a local number.
    const bool round = groups[0].back() == '0' && groups[1].back() == '0';
    return groups[0][0] >= '2' && !round;
}

// A separator closes a group only when one is open, so the ") " in "(555) 123" ends a single
// group.
std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string group;
    for (char c : text) {
        if (is_phone_digit(c)) {
            group.push_back(c);
        } else if (is_phone_separator(c) && !group.empty()) {
            groups.push_back(std::move(group));
            // A moved-from string has no promised content; clear() makes it empty for the next
            // group.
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
    // Grouping would drop the plus anyway, so it is noted beforehand and said as a word in front
    // of the groups.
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
