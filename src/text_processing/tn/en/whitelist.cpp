/*
 * Expands a short form by exact lookup in the table and, failing that, joins dotted capitals into
 * one word. The lookup comes first, so a listed form is read as its row says.
 */
#include "text_processing/tn/en/whitelist.h"

#include "text_processing/text_utils.h"
#include "text_processing/tn/en/whitelist_table.h"

namespace text_processing::tn::en::whitelist {

const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    // The map holds views into the constant rows, which last as long as the program.
    static const std::unordered_map<std::string_view, std::string_view> table(WHITELIST_ROWS.begin(),
                                                                              WHITELIST_ROWS.end());
    return table;
}

std::optional<std::string> merge_initials(std::string_view text) {
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ' ') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        // The point and blank in "U. S." enclose an empty piece, which is skipped.
        if (piece.empty()) continue;
        if (piece.size() != 1 || piece[0] < 'A' || piece[0] > 'Z') return std::nullopt;
        letters.push_back(piece[0]);
        ++pieces;
    }
    if (pieces < 2) return std::nullopt;
    return letters;
}

std::optional<std::string> parse(std::string_view text) {
    const std::string_view body = trim(text);
    const auto& table = WHITELIST();
    if (const auto entry = table.find(body); entry != table.end()) return std::string(entry->second);
    // merge_initials would also join "U S A"; requiring a point leaves spaced capitals alone.
    if (body.find('.') == std::string_view::npos) return std::nullopt;
    return merge_initials(body);
}

}  // namespace text_processing::tn::en::whitelist
