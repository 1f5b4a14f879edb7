#include "text_processing/tn/en/whitelist.h"

#include "text_processing/text_utils.h"

#include <array>
#include <utility>

namespace text_processing::tn::en::whitelist {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 86> WHITELIST_ROWS = {{
    {"Dr.", "doctor"},       {"Dr", "doctor"},          {"Mrs.", "misses"},       {"Mrs", "misses"},
    {"Mr.", "mister"},       {"Mr", "mister"},          {"Ms.", "miz"},           {"Ms", "miz"},
    {"St.", "saint"},        {"St", "saint"},           {"Prof.", "professor"},   {"Jr.", "junior"},
    {"Sr.", "senior"},       {"Gen.", "general"},       {"Gov.", "governor"},     {"Sgt.", "sergeant"},
    {"Capt.", "captain"},    {"Lt.", "lieutenant"},     {"Rev.", "reverend"},     {"e.g.", "for example"},
    {"i.e.", "that is"},     {"etc.", "et cetera"},     {"vs.", "versus"},        {"vs", "versus"},
    {"ft.", "feet"},         {"in.", "inches"},         {"oz.", "ounces"},        {"lb.", "pounds"},
    {"lbs.", "pounds"},      {"Ave.", "avenue"},        {"Blvd.", "boulevard"},   {"Dept.", "department"},
    {"Inc.", "incorporated"}, {"Corp.", "corporation"}, {"Ltd.", "limited"},      {"Co.", "company"},
    {"No.", "number"},       {"approx.", "approximately"}, {"tv", "TV"},          {"ssn", "SSN"},
    {"401(k)", "four oh one k"},
    {"Apt.", "apartment"},   {"Apt", "apartment"},
    // Days and months. "Sat", "Sun" and "Wed" without a point are words too.
    {"Mon.", "Monday"},      {"Mon", "Monday"},         {"Tue.", "Tuesday"},      {"Tue", "Tuesday"},
    {"Tues.", "Tuesday"},    {"Tues", "Tuesday"},       {"Wed.", "Wednesday"},    {"Thu.", "Thursday"},
    {"Thu", "Thursday"},     {"Thur.", "Thursday"},     {"Thurs.", "Thursday"},   {"Thurs", "Thursday"},
    {"Fri.", "Friday"},      {"Fri", "Friday"},         {"Sat.", "Saturday"},     {"Sun.", "Sunday"},
    {"Jan.", "January"},     {"Feb.", "February"},      {"Mar.", "March"},        {"Apr.", "April"},
    {"Jun.", "June"},        {"Jul.", "July"},          {"Aug.", "August"},       {"Sep.", "September"},
    {"Sept.", "September"},  {"Oct.", "October"},       {"Nov.", "November"},     {"Dec.", "December"},
    {"24/7", "twenty four seven"}, {"50/50", "fifty fifty"},
    // Abbreviations of receipts, recipes, calendars and letters.
    {"incl.", "including"},  {"Incl.", "including"},    {"Approx.", "approximately"},
    {"appt.", "appointment"}, {"Appt.", "appointment"}, {"dept.", "department"},   {"ext.", "extension"},
    {"Ext.", "extension"},   {"Sen.", "senator"},       {"Rep.", "representative"}, {"hrs.", "hours"},
    {"mins.", "minutes"},      {"pp.", "pages"},
}};

}  // namespace

const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    static const std::unordered_map<std::string_view, std::string_view> table(WHITELIST_ROWS.begin(),
                                                                              WHITELIST_ROWS.end());
    return table;
}

std::optional<std::string> merge_initials(std::string_view text) {
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ' ') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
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
    if (body.find('.') == std::string_view::npos) return std::nullopt;
    return merge_initials(body);
}

}  // namespace text_processing::tn::en::whitelist
