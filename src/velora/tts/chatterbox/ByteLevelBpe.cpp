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

std::string mappedBytes(std::string_view piece) {
    const auto& chars = bytesToUnicode();
    std::string word;
    word.reserve(piece.size());
    for (const char c : piece) word += chars[static_cast<unsigned char>(c)];
    return word;
}

namespace {

bool bpeStartsScalar(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// The symbols of one word as a list linked through the byte offsets where
// they start (the offset is the symbol's name; entries at other offsets are
// unused), and the merges still possible in a heap. A symbol ends where the
// next one starts. A merge widens the left symbol and unlinks the right one.
template <typename Offset>
class BpeWordMerge {
public:
    // `starts`: whether a symbol starts at a byte offset (the first always does).
    // `spelling`, when given: each byte stands for that character in keys
    // and results (a byte-level word merged without a mapped copy of it).
    template <typename StartsSymbol>
    BpeWordMerge(std::string_view word, const MergeRanks& ranks, StartsSymbol startsSymbol,
                 const std::array<std::string, 256>* spelling)
        : word_(word), ranks_(ranks), spelling_(spelling), links_(word.size()) {
        Offset previous = none;
        for (std::size_t at = 0; at < word.size(); ++at) {
            if (at > 0 && !startsSymbol(at)) continue;
            links_[at].previous = previous;
            if (previous != none) links_[previous].next = static_cast<Offset>(at);
            previous = static_cast<Offset>(at);
        }
        if (!word.empty()) {
            for (Offset at = 0; at != none; at = links_[at].next) consider(at);
        }
    }

    // Each merge removes a symbol and queues at most two pairs, so the word
    // costs O(n log n) instead of a pass over it per merge.
    void run() {
        while (!queue_.empty()) {
            std::pop_heap(queue_.begin(), queue_.end(), Later{});
            const Candidate candidate = queue_.back();
            queue_.pop_back();
            Link& left = links_[candidate.left];
            // Stale once either symbol changed: the left one unlinked or
            // widened, or the right one widened (its end moved).
            if (left.previous == unlinked || left.next == none || endOf(left.next) != candidate.rightEnd) continue;
            const Offset right = left.next;
            left.next = links_[right].next;
            if (left.next != none) links_[left.next].previous = candidate.left;
            links_[right].previous = unlinked;
            if (left.previous != none) consider(left.previous);
            consider(candidate.left);
        }
    }

    void forEach(const std::function<void(std::string_view)>& symbol) const {
        if (word_.empty()) return;
        std::string spelled;
        for (Offset at = 0; at != none; at = links_[at].next) {
            spelled.clear();
            appendSymbol(spelled, at, endOf(at));
            symbol(spelled);
        }
    }

private:
    static constexpr Offset none = std::numeric_limits<Offset>::max();
    static constexpr Offset unlinked = none - 1;

    struct Link {
        Offset previous = none;
        Offset next = none;
    };

    // A merge of the symbol at `left` with the one after it, possible when it
    // was queued; `rightEnd` tells whether that one has changed since.
    struct Candidate {
        std::int64_t rank = 0;
        Offset left = 0;
        Offset rightEnd = 0;
    };

    // Lowest rank first, then the leftmost pair.
    struct Later {
        bool operator()(const Candidate& a, const Candidate& b) const {
            return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
        }
    };

    Offset endOf(Offset at) const {
        const Offset next = links_[at].next;
        return next == none ? static_cast<Offset>(word_.size()) : next;
    }

    void consider(Offset left) {
        const Offset right = links_[left].next;
        if (right == none) return;
        const Offset rightEnd = endOf(right);
        key_.clear();
        appendSymbol(key_, left, right);
        key_ += ' ';
        appendSymbol(key_, right, rightEnd);
        const auto found = ranks_.find(key_);
        if (found == ranks_.end()) return;
        queue_.push_back({found->second, left, rightEnd});
        std::push_heap(queue_.begin(), queue_.end(), Later{});
    }

    void appendSymbol(std::string& out, Offset begin, Offset end) const {
        if (spelling_ == nullptr) {
            out.append(word_.substr(begin, end - begin));
            return;
        }
        for (Offset at = begin; at < end; ++at) out += (*spelling_)[static_cast<unsigned char>(word_[at])];
    }

    std::string_view word_;
    const MergeRanks& ranks_;
    const std::array<std::string, 256>* spelling_;
    std::vector<Link> links_;
    std::vector<Candidate> queue_;
    std::string key_;
};

template <typename Offset, typename StartsSymbol>
void mergeWithOffsets(std::string_view word, const MergeRanks& ranks, StartsSymbol startsSymbol,
                      const std::array<std::string, 256>* spelling,
                      const std::function<void(std::string_view)>& symbol) {
    BpeWordMerge<Offset> merge(word, ranks, startsSymbol, spelling);
    merge.run();
    merge.forEach(symbol);
}

template <typename StartsSymbol>
void mergeWord(std::string_view word, const MergeRanks& ranks, StartsSymbol startsSymbol,
               const std::function<void(std::string_view)>& symbol,
               const std::array<std::string, 256>* spelling = nullptr) {
    // Offsets of 32 bits halve the list for every word shorter than 4 GiB.
    if (word.size() < std::numeric_limits<std::uint32_t>::max() - 1) {
        mergeWithOffsets<std::uint32_t>(word, ranks, startsSymbol, spelling, symbol);
    } else {
        mergeWithOffsets<std::uint64_t>(word, ranks, startsSymbol, spelling, symbol);
    }
}

}  // namespace

void mergeScalars(std::string_view word, const MergeRanks& ranks,
                  const std::function<void(std::string_view)>& symbol) {
    if (ranks.empty()) {
        // Nothing merges: the scalars as they are.
        for (std::size_t start = 0; start < word.size();) {
            std::size_t end = start + 1;
            while (end < word.size() && !bpeStartsScalar(word[end])) ++end;
            symbol(word.substr(start, end - start));
            start = end;
        }
        return;
    }
    mergeWord(word, ranks, [&](std::size_t at) { return bpeStartsScalar(word[at]); }, symbol);
}

void mergeBytes(std::string_view piece, const MergeRanks& ranks,
                const std::function<void(std::string_view)>& symbol) {
    const auto& chars = bytesToUnicode();
    if (ranks.empty()) {
        for (const char c : piece) symbol(chars[static_cast<unsigned char>(c)]);
        return;
    }
    mergeWord(piece, ranks, [](std::size_t) { return true; }, symbol, &chars);
}

std::vector<std::string> mapBytes(std::string_view piece) {
    const auto& chars = bytesToUnicode();
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char c : piece) symbols.push_back(chars[static_cast<unsigned char>(c)]);
    return symbols;
}

void merge(std::vector<std::string>& symbols, const MergeRanks& ranks) {
    if (symbols.size() < 2 || ranks.empty()) return;
    std::string word;
    std::vector<bool> starts;
    for (const std::string& symbol : symbols) {
        starts.resize(word.size() + 1, false);
        starts[word.size()] = true;
        word += symbol;
    }
    starts.resize(word.size(), false);
    std::vector<std::string> merged;
    mergeWord(word, ranks, [&](std::size_t at) { return static_cast<bool>(starts[at]); },
              [&](std::string_view symbol) { merged.emplace_back(symbol); });
    symbols = std::move(merged);
}

}  // namespace velora::ByteLevelBpe
