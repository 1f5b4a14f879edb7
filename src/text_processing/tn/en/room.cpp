/*
 * Reads a room word and its number by looking the word up in the shared table, setting aside one
 * trailing letter and passing the digits to the shared room-number rule. The letter must come off
 * first because that rule accepts digits alone. "Rm. 214" becomes "Room two fourteen".
 */
#include "text_processing/tn/en/room.h"

#include "text_processing/tn/en/number_words.h"
#include "text_processing/tn/en/room_words_table.h"
#include "text_processing/text_utils.h"

#include <algorithm>

namespace text_processing::tn::en::room {

namespace {

// The number alone (ASCII digits, no leading zero, at most four); nothing otherwise.
std::optional<std::string> read_room_digits(std::string_view digits) {
    return room_words::read_room_number(digits, [](int value) { return number_to_words(value); });
}

}  // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    const std::size_t space = body.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view word = body.substr(0, space);
    // What follows the first space is not trimmed again, so a second space stays in the number and
    // the digit rule rejects it.
    std::string_view number = body.substr(space + 1);
    const auto* room = std::find_if(room_words::ROOM_WORDS.begin(), room_words::ROOM_WORDS.end(),
                                    [&](const auto& row) { return row.first == word; });
    if (room == room_words::ROOM_WORDS.end() || number.empty()) return std::nullopt;
    std::string letter;
    const char last = number.back();
    // A letter counts as a suffix only with something before it. "12a" splits into "12" and " A";
    // "12ab" leaves "12a", which is rejected as digits.
    if (number.size() > 1 && ((last >= 'a' && last <= 'z') || (last >= 'A' && last <= 'Z'))) {
        letter = " " + std::string(1, static_cast<char>(last >= 'a' ? last - 'a' + 'A' : last));
        number.remove_suffix(1);
    }
    const auto reading = read_room_digits(number);
    if (!reading) return std::nullopt;
    return std::string(room->second) + " " + *reading + letter;
}

}  // namespace text_processing::tn::en::room
