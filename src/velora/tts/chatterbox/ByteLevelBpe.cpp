#include "velora/tts/chatterbox/ByteLevelBpe.h"

#include "platform/text/Unicode.h"

#include <limits>
#include <algorithm>
#include <utility>

namespace velora::ByteLevelBpe {

namespace {

bool bpeStandsForItself(int byte) {
    return (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
}

}  // namespace

const std::array<std::string, 256>& bytesToUnicode() {
    static const std::array<std::string, 256> table = [] {
        std::array<std::string, 256> chars;
        char32_t next = 256;
        for (int byte = 0; byte < 256; ++byte) {
            const char32_t scalar = bpeStandsForItself(byte) ? static_cast<char32_t>(byte) : next++;
            chars[static_cast<std::size_t>(byte)] = platform::text::utf8FromScalars(std::u32string(1, scalar));
        }
        return chars;
    }();
    return table;
}

std::vector<std::string> mapBytes(std::string_view piece) {
    const auto& chars = bytesToUnicode();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char c : piece) symbols.push_back(chars[static_cast<unsigned char>(c)]);
    return symbols;
}

namespace {

// A symbol of the word being merged: a range of the word's concatenated
// symbols, linked to its neighbours. A merge widens the left symbol and
// unlinks the right one; both count as changed.
struct BpeSymbol {
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t previous = npos;
    std::size_t next = npos;
    std::uint32_t changes = 0;
    bool linked = true;
};

// A merge of `left` with `right` that was possible when it was queued; stale
// once either symbol changed since.
struct BpeCandidate {
    std::int64_t rank = 0;
    std::size_t left = 0;
    std::size_t right = 0;
    std::uint32_t leftChanges = 0;
    std::uint32_t rightChanges = 0;
};

// Lowest rank first, then the leftmost pair.
struct BpeLaterCandidate {
    bool operator()(const BpeCandidate& a, const BpeCandidate& b) const {
        return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
    }
};

// Reused from word to word: a tokenizer merges many short words.
struct BpeScratch {
    std::string word;
    std::string key;
    std::vector<BpeSymbol> list;
    std::vector<BpeCandidate> queue;
};

}  // namespace

void merge(std::vector<std::string>& symbols, const MergeRanks& ranks) {
    if (symbols.size() < 2 || ranks.empty()) return;
    thread_local BpeScratch scratch;
    std::string& word = scratch.word;
    std::vector<BpeSymbol>& list = scratch.list;
    std::vector<BpeCandidate>& queue = scratch.queue;
    word.clear();
    list.assign(symbols.size(), BpeSymbol{});
    queue.clear();
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        list[i].begin = word.size();
        word += symbols[i];
        list[i].end = word.size();
        list[i].previous = i == 0 ? BpeSymbol::npos : i - 1;
        list[i].next = i + 1 == symbols.size() ? BpeSymbol::npos : i + 1;
    }

    const BpeLaterCandidate later;
    const auto consider = [&](std::size_t left) {
        if (left == BpeSymbol::npos || list[left].next == BpeSymbol::npos) return;
        const BpeSymbol& a = list[left];
        const BpeSymbol& b = list[a.next];
        scratch.key.assign(word, a.begin, a.end - a.begin).append(" ").append(word, b.begin, b.end - b.begin);
        const auto found = ranks.find(scratch.key);
        if (found == ranks.end()) return;
        queue.push_back({found->second, left, a.next, a.changes, b.changes});
        std::push_heap(queue.begin(), queue.end(), later);
    };
    for (std::size_t i = 0; i + 1 < list.size(); ++i) consider(i);

    // Each merge removes a symbol and queues at most two pairs, so the word
    // costs O(n log n) instead of a pass over it per merge.
    while (!queue.empty()) {
        std::pop_heap(queue.begin(), queue.end(), later);
        const BpeCandidate candidate = queue.back();
        queue.pop_back();
        BpeSymbol& a = list[candidate.left];
        BpeSymbol& b = list[candidate.right];
        if (!a.linked || !b.linked || a.changes != candidate.leftChanges || b.changes != candidate.rightChanges) {
            continue;
        }
        a.end = b.end;
        a.next = b.next;
        ++a.changes;
        if (b.next != BpeSymbol::npos) list[b.next].previous = candidate.left;
        b.linked = false;
        ++b.changes;
        consider(a.previous);
        consider(candidate.left);
    }

    std::size_t count = 0;
    for (std::size_t i = 0; i != BpeSymbol::npos; i = list[i].next) {
        symbols[count++].assign(word, list[i].begin, list[i].end - list[i].begin);
    }
    symbols.resize(count);
}

}  // namespace velora::ByteLevelBpe
