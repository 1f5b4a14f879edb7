// Items in a sentence: "a", "a and b", "a, b and c" ("or" instead of "and"
// where the sentence offers a choice).
//
//   tamo::joinedList({"ask", "calendar", "never"}, "or");   // "ask, calendar or never"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamo {

// `lastWord` joins the last two items; commas the others. Empty for no items.
std::string joinedList(const std::vector<std::string>& items, std::string_view lastWord);

}  // namespace tamo
