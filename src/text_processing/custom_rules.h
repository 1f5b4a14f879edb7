// The caller's own spoken-to-written replacements: one process-wide list,
// keyed by the lower-cased spoken form, consulted before every other
// spoken-to-written parser. Safe to use from any thread.
//
//     custom_rules::add_rule("Tamo Notes", "TamoNotes");
//     custom_rules::parse("  TAMO notes ");  // "TamoNotes"
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::custom_rules {

// Adds the rule, or replaces the written text of the rule with the same key
// (the rule keeps its place). The key is not trimmed: a spoken form with
// surrounding whitespace never matches.
void add_rule(std::string_view spoken, std::string_view written);
// True when a rule with the lower-cased key was removed.
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The written text of the first rule whose key equals the span lower-cased
// and trimmed, or nothing.
std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::custom_rules
