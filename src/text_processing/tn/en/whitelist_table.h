// The written short forms of English and how they are said: the one table
// both the written sentence path and the English grammar read them from, so
// a short form reads alike on both. Header only: the grammar builder, a host
// tool, takes the table without the library.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace text_processing::tn::en::whitelist {

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 86> WHITELIST_ROWS = {{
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

// The rows above that are titles, said before a name ("Gen. Smith"): the
// English grammar reads them there wherever the name stands in its line.
inline constexpr std::array<std::string_view, 19> TITLES = {
    "Dr.", "Dr", "Mrs.", "Mrs", "Mr.", "Mr", "Ms.", "Ms", "St.", "St",
    "Prof.", "Gen.", "Gov.", "Sgt.", "Capt.", "Lt.", "Rev.", "Sen.", "Rep."};

}  // namespace text_processing::tn::en::whitelist
