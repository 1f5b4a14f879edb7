/*
 * Keeps the replacement rules in one vector behind a reader-writer lock. Adding, removing and
 * clearing take the write side; counting and parsing share the read side. Keys are lower-cased on
 * the way in and on lookup, and add_rule keeps them unique, so a linear search has at most one
 * match.
 */
#include "text_processing/custom_rules.h"

#include "platform/dispatch/ReaderWriterLock.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace text_processing::custom_rules {

namespace {

struct Rule {
    std::string key;
    std::string written;
};

struct RuleList {
    platform::dispatch::ReaderWriterLock lock;
    std::vector<Rule> rules;
};

RuleList& custom_rules() {
    // Built on first use, which C++ makes thread-safe, so rules can be added even during static
    // initialisation.
    static RuleList CUSTOM_RULES;
    return CUSTOM_RULES;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string key = lowercase(spoken);
    RuleList& list = custom_rules();
    list.lock.write([&] {
        // Search and insert share one write lock; otherwise two threads could both miss the key
        // and add it twice.
        const auto it = std::find_if(list.rules.begin(), list.rules.end(), [&](const Rule& r) { return r.key == key; });
        if (it != list.rules.end()) {
            it->written.assign(written);
        } else {
            list.rules.push_back({std::move(key), std::string(written)});
        }
    });
}

bool remove_rule(std::string_view spoken) {
    const std::string key = lowercase(spoken);
    RuleList& list = custom_rules();
    return list.lock.write([&] { return std::erase_if(list.rules, [&](const Rule& r) { return r.key == key; }) > 0; });
}

void clear_rules() {
    RuleList& list = custom_rules();
    list.lock.write([&] { list.rules.clear(); });
}

std::size_t rule_count() {
    const RuleList& list = custom_rules();
    return list.lock.read([&] { return list.rules.size(); });
}

std::optional<std::string> parse(std::string_view span) {
    const RuleList& list = custom_rules();
    return list.lock.read([&]() -> std::optional<std::string> {
        // Most callers add no rules; the sentence path asks for every span.
        if (list.rules.empty()) return std::nullopt;
        const std::string lower = lowercase(span);
        // `key` is a view into `lower`, which must live until the loop ends.
        const std::string_view key = trim(lower);
        for (const Rule& rule : list.rules) {
            // The text is copied out under the lock, so a later change can't affect the result.
            if (rule.key == key) return rule.written;
        }
        return std::nullopt;
    });
}

}  // namespace text_processing::custom_rules
