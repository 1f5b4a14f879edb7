/*
 * Joins items into one phrase, choosing the separator before each item after the first by whether
 * that item is the last one.
 */
#include "tamo/core/JoinedList.h"

namespace tamo {

std::string joinedList(const std::vector<std::string>& items, std::string_view lastWord) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            if (i + 1 == items.size()) {
                text += ' ';
                text += lastWord;
                text += ' ';
            } else {
                text += ", ";
            }
        }
        text += items[i];
    }
    return text;
}

}  // namespace tamo
