/*
 * Sorts the names in place through temporary entries: each name's number and, where needed, its
 * composed form are worked out once, the entries are sorted on them, and the names are moved back.
 */
#include "velora/tts/pockettts/Models/PocketTtsNameOrder.h"

#include "platform/text/Unicode.h"

#include <algorithm>
#include <limits>

namespace velora::PocketTtsNameOrder {

namespace {

struct SortEntry {
    std::int64_t number;
    std::string composed;  // compared on ties only
    std::string name;
};

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

}  // namespace

void sortNames(std::vector<std::string>& names, NumberOf numberOf) {
    std::vector<SortEntry> entries;
    entries.reserve(names.size());
    for (auto& name : names) {
        const auto number = numberOf(name).value_or(std::numeric_limits<std::int64_t>::max());
        // ASCII text is already in composed form, so an empty string here means "compare the name
        // itself".
        std::string composed = isAscii(name) ? std::string() : platform::text::normalizeNFC(name);
        // The name is moved last, after both keys have been read from it.
        entries.push_back({number, std::move(composed), std::move(name)});
    }
    const auto text = [](const SortEntry& entry) -> std::string_view {
        return entry.composed.empty() ? std::string_view(entry.name) : std::string_view(entry.composed);
    };
    // Stable, so names equal in number and composed form keep their input order.
    std::stable_sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
        if (a.number != b.number) return a.number < b.number;
        // UTF-8 byte order is scalar order.
        return text(a) < text(b);
    });
    for (std::size_t i = 0; i < entries.size(); ++i) names[i] = std::move(entries[i].name);
}

}  // namespace velora::PocketTtsNameOrder
