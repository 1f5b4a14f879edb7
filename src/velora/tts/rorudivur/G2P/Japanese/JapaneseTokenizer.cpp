#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <array>
#include <cstring>
#include <functional>
#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace velora {

namespace {

struct Scalar {
    std::int64_t offset = 0;  // bytes into the text
    std::int64_t length = 0;  // UTF-8 bytes, 1 to 4
    char32_t value = 0;
};

struct Node {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t cost = 0;
    std::int64_t rightID = 0;
    std::int64_t featureOffset = -1;
    bool isUnknown = false;
    std::int64_t charType = 0;
    std::int64_t previous = -1;
    bool written = false;  // its word is out: the path before it is final and gone
};

struct Candidate {
    std::int64_t byteLength = 0;
    std::int64_t leftID = 0;
    std::int64_t rightID = 0;
    std::int64_t cost = 0;
    std::int64_t featureOffset = 0;
    bool isUnknown = false;
};

// One scalar of well-formed UTF-8 at `offset`, or U+FFFD for one byte.
Scalar decodeAt(std::string_view text, std::size_t offset) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    const unsigned char lead = byte(0);
    const Scalar replacement{static_cast<std::int64_t>(offset), 1, U'\uFFFD'};
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) return {static_cast<std::int64_t>(offset), 1, lead};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return replacement;
    }
    if (offset + length > text.size()) return replacement;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return replacement;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return replacement;
    return {static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length), value};
}

// The matrix entry for a left and a right context; 0 outside the matrix.
std::int64_t connectionCost(const JapaneseMecabDictionary& dictionary, std::int64_t leftID, std::int64_t rightID) {
    const std::int64_t leftSize = dictionary.leftSize();
    const std::int64_t rightSize = dictionary.rightSize();
    if (rightID < 0 || leftID < 0 || rightID >= leftSize || leftID >= rightSize) return 0;
    const auto matrix = dictionary.matrix();
    const std::uint64_t offset = 4 + 2 * (static_cast<std::uint64_t>(leftID) * static_cast<std::uint64_t>(leftSize) +
                                          static_cast<std::uint64_t>(rightID));
    if (offset + 2 > matrix.size()) return 0;
    std::int16_t value = 0;
    std::memcpy(&value, matrix.data() + offset, sizeof value);
    return value;
}

std::string repairedText(std::string_view bytes) {
    if (platform::text::isValidUTF8(bytes)) return std::string(bytes);
    return platform::text::utf8FromScalars(platform::text::unicodeScalars(bytes));
}

// Receives each word of the cheapest path once it is final, in text order,
// with the bytes of the text it covers.
using WordWriter = std::function<void(const Node& node, std::string_view bytes)>;

// The lattice of one text, built left to right. Memory stays bounded by what
// can still matter rather than by the text:
// - the end table keeps only the offsets not yet passed;
// - at one end offset, of the nodes with the same right context only the
//   cheapest (the earlier on a tie) is kept, as no later word could choose
//   another one of them;
// - nodes no kept node's path runs through are dropped now and then;
// - where every kept path runs through one node, the path up to it is final:
//   its words are written out and its nodes dropped.
class Lattice {
public:
    Lattice(const JapaneseMecabDictionary& dictionary, std::string_view text, WordWriter write)
        : dictionary_(dictionary), text_(text), write_(std::move(write)) {
        nodes_.push_back(Node{});
        ends_[0].push_back(0);
    }

    void build() {
        std::vector<JapaneseMecabDictionary::Entry> entries;
        std::vector<Candidate> candidates;
        for (std::size_t offset = 0; offset < text_.size();) {
            const Scalar scalar = decodeAt(text_, offset);
            const std::size_t after = offset + static_cast<std::size_t>(scalar.length);
            ends_.erase(ends_.begin(), ends_.lower_bound(offset));
            const auto predecessors = ends_.find(offset);
            if (predecessors == ends_.end() || predecessors->second.empty()) {
                offset = after;
                continue;
            }
            if (platform::text::isWhiteSpace(scalar.value)) {
                // Whitespace joins what precedes it to what follows it.
                for (std::int64_t index : std::vector<std::int64_t>(predecessors->second)) addEnd(after, index);
                offset = after;
                continue;
            }
            entries.clear();
            candidates.clear();
            dictionary_.system().entries(text_, offset, entries);
            for (const auto& entry : entries) {
                candidates.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
            }
            const auto info = dictionary_.charInfo(scalar.value);
            const std::int64_t category = info.defaultCategory();
            if (candidates.empty() || info.invoke()) addUnknownCandidates(scalar, info, candidates);
            for (const auto& candidate : candidates) addNode(predecessors->second, scalar.offset, candidate, category);
            if (nodes_.size() >= collectAt_) collect();
            offset = after;
        }
    }

    // Writes out the words of the cheapest path after those already written
    // out; false, writing none, when no path reaches the end.
    bool finish() {
        std::int64_t best = -1;
        std::int64_t bestCost = 0;
        const auto last = ends_.find(text_.size());
        if (last != ends_.end()) {
            for (std::int64_t index : last->second) {
                if (index == 0) continue;
                const Node& node = nodes_[static_cast<std::size_t>(index)];
                const std::int64_t total = node.cost + connectionCost(dictionary_, 0, node.rightID);
                if (best < 0 || total < bestCost) {
                    best = index;
                    bestCost = total;
                }
            }
        }
        if (best < 0) return false;
        writeOutPathTo(best);
        return true;
    }

    // Every node made, the beginning node included, kept or not.
    std::size_t nodeCount() const { return made_; }

private:
    void addUnknownCandidates(const Scalar& scalar, JapaneseMecabDictionary::CharInfo info,
                              std::vector<Candidate>& candidates) {
        const std::uint32_t category = info.defaultCategory();
        const std::uint32_t mask = (category <= 31 ? (1u << category) : 0u) & 0x3FFFFu;
        std::set<std::int64_t> lengths;
        const auto start = static_cast<std::size_t>(scalar.offset);
        if (info.group() && mask != 0) {
            const std::int64_t run = static_cast<std::int64_t>(groupRunEnd(start, category, mask) - start);
            if (run > 0) lengths.insert(run);
        }
        std::size_t at = start;
        for (std::size_t j = 1; j <= info.length() && at < text_.size(); ++j) {
            const Scalar next = decodeAt(text_, at);
            if (!belongs(next.value, mask)) break;
            at += static_cast<std::size_t>(next.length);
            lengths.insert(static_cast<std::int64_t>(at - start));
        }
        if (lengths.empty()) lengths.insert(scalar.length);

        const auto& names = dictionary_.categoryNames();
        const std::string name = category < names.size() ? names[category] : std::string("DEFAULT");
        const auto unknownEntries = dictionary_.unknown().entriesForExactKey(name);
        for (std::int64_t length : lengths) {
            for (const auto& entry : unknownEntries) {
                candidates.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
            }
        }
    }

    bool belongs(char32_t value, std::uint32_t mask) const {
        return (dictionary_.charInfo(value).categoryMask() & mask) != 0;
    }

    // Where the run of scalars from `start` on that share the category's bit
    // ends. Positions come in text order, so each category remembers the last
    // run it walked: a long run costs one walk instead of one per position.
    std::size_t groupRunEnd(std::size_t start, std::uint32_t category, std::uint32_t mask) {
        GroupRun& run = groupRuns_[category];
        if (start >= run.start && start < run.end) return run.end;
        std::size_t at = start;
        while (at < text_.size()) {
            const Scalar next = decodeAt(text_, at);
            if (!belongs(next.value, mask)) break;
            at += static_cast<std::size_t>(next.length);
        }
        run = {start, at};
        return at;
    }

    void addNode(const std::vector<std::int64_t>& predecessors, std::int64_t start, const Candidate& candidate,
                 std::int64_t category) {
        const std::int64_t end = start + candidate.byteLength;
        if (candidate.byteLength <= 0 || end > static_cast<std::int64_t>(text_.size())) return;
        std::int64_t chosen = -1;
        std::int64_t cheapest = 0;
        for (std::int64_t index : predecessors) {
            const Node& previous = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t total =
                previous.cost + candidate.cost + connectionCost(dictionary_, candidate.leftID, previous.rightID);
            if (chosen < 0 || total < cheapest) {
                chosen = index;
                cheapest = total;
            }
        }
        ++made_;
        if (keptInstead(static_cast<std::size_t>(end), candidate.rightID, cheapest)) return;
        nodes_.push_back({start, end, cheapest, candidate.rightID, candidate.featureOffset, candidate.isUnknown,
                          category, chosen});
        addEnd(static_cast<std::size_t>(end), static_cast<std::int64_t>(nodes_.size() - 1));
    }

    // Whether a node ending at `end` already beats one with this right
    // context and cost for every word that could follow either.
    bool keptInstead(std::size_t end, std::int64_t rightID, std::int64_t cost) const {
        const auto list = ends_.find(end);
        if (list == ends_.end()) return false;
        for (std::int64_t index : list->second) {
            const Node& kept = nodes_[static_cast<std::size_t>(index)];
            if (kept.rightID == rightID && index != 0) return kept.cost <= cost;
        }
        return false;
    }

    // Adds the node to the list of `end`, replacing one of the same right
    // context that costs more (the new one goes last, where it was added).
    void addEnd(std::size_t end, std::int64_t index) {
        auto& list = ends_[end];
        const Node& added = nodes_[static_cast<std::size_t>(index)];
        for (auto it = list.begin(); it != list.end(); ++it) {
            const Node& kept = nodes_[static_cast<std::size_t>(*it)];
            if (*it == 0 || index == 0 || kept.rightID != added.rightID) continue;
            if (kept.cost <= added.cost) return;
            list.erase(it);
            break;
        }
        list.push_back(index);
    }

    // Keeps the nodes the end table's paths run through, renumbered in order
    // (the beginning node stays first).
    void collect() {
        writeOutSharedPath();
        std::vector<bool> live(nodes_.size(), false);
        live[0] = true;
        for (const auto& [offset, list] : ends_) {
            for (std::int64_t index : list) {
                for (std::int64_t at = index; at >= 0 && !live[static_cast<std::size_t>(at)];
                     at = nodes_[static_cast<std::size_t>(at)].previous) {
                    live[static_cast<std::size_t>(at)] = true;
                }
            }
        }
        std::vector<std::int64_t> renumbered(nodes_.size(), -1);
        std::size_t kept = 0;
        for (std::size_t at = 0; at < nodes_.size(); ++at) {
            if (!live[at]) continue;
            renumbered[at] = static_cast<std::int64_t>(kept);
            nodes_[kept++] = nodes_[at];
        }
        nodes_.resize(kept);
        for (Node& node : nodes_) {
            if (node.previous >= 0) node.previous = renumbered[static_cast<std::size_t>(node.previous)];
        }
        for (auto& [offset, list] : ends_) {
            for (std::int64_t& index : list) index = renumbered[static_cast<std::size_t>(index)];
        }
        collectAt_ = std::max(minimumCollect, 2 * kept);
    }

    // The deepest node on every kept node's path, if any but the beginning:
    // the cheapest path, wherever it ends, runs through it.
    void writeOutSharedPath() {
        std::vector<std::int64_t> kept;
        for (const auto& [offset, list] : ends_) kept.insert(kept.end(), list.begin(), list.end());
        if (kept.empty()) return;
        // 1 + the place of each node on the first kept node's path, counted from that node.
        std::vector<std::uint32_t> place(nodes_.size(), 0);
        std::uint32_t count = 0;
        for (std::int64_t at = kept[0]; at >= 0; at = nodes_[static_cast<std::size_t>(at)].previous) {
            place[static_cast<std::size_t>(at)] = ++count;
        }
        std::int64_t shared = kept[0];
        for (std::size_t k = 1; k < kept.size(); ++k) {
            std::int64_t at = kept[k];
            while (at >= 0 && place[static_cast<std::size_t>(at)] == 0) at = nodes_[static_cast<std::size_t>(at)].previous;
            if (at < 0) return;
            if (place[static_cast<std::size_t>(at)] > place[static_cast<std::size_t>(shared)]) shared = at;
        }
        if (shared >= 1) writeOutPathTo(shared);
    }

    // Writes out the words of the path ending at `last` not written yet, and
    // cuts the path there: `last` becomes where the next written part starts.
    void writeOutPathTo(std::int64_t last) {
        std::vector<std::int64_t> path;
        for (std::int64_t at = last; at >= 1 && !nodes_[static_cast<std::size_t>(at)].written;
             at = nodes_[static_cast<std::size_t>(at)].previous) {
            path.push_back(at);
        }
        for (auto it = path.rbegin(); it != path.rend(); ++it) {
            Node& node = nodes_[static_cast<std::size_t>(*it)];
            write_(node, text_.substr(static_cast<std::size_t>(node.start),
                                      static_cast<std::size_t>(node.end - node.start)));
            node.written = true;
        }
        nodes_[static_cast<std::size_t>(last)].previous = -1;
    }

    struct GroupRun {
        std::size_t start = 0;
        std::size_t end = 0;
    };

    static constexpr std::size_t minimumCollect = std::size_t{1} << 16;

    const JapaneseMecabDictionary& dictionary_;
    std::string_view text_;
    WordWriter write_;
    std::vector<Node> nodes_;
    std::map<std::size_t, std::vector<std::int64_t>> ends_;  // by byte offset, from the current one on
    std::array<GroupRun, 18> groupRuns_{};  // by category
    std::size_t made_ = 1;
    std::size_t collectAt_ = minimumCollect;
};

}  // namespace

JapaneseTokenizer::Words::Words(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

void JapaneseTokenizer::Words::append(std::string_view surface, std::uint32_t featureOffset, std::uint8_t charType,
                                      bool isUnknown) {
    surfaces_ += surface;
    records_.push_back({surfaces_.size(), featureOffset, charType, isUnknown});
}

void JapaneseTokenizer::Words::clear() noexcept {
    surfaces_.clear();
    records_.clear();
}

JapaneseTokenizer::Word JapaneseTokenizer::Words::operator[](std::size_t index) const {
    const Record& record = records_.at(index);
    const std::uint64_t start = index == 0 ? 0 : records_[index - 1].surfaceEnd;
    Word word;
    word.surface = surfaces_.substr(start, record.surfaceEnd - start);
    if (!record.isUnknown) {
        // Unknown words never carry a reading, whatever their feature says.
        auto feature = dictionary_->system().feature(record.featureOffset);
        word.pron = std::move(feature.pronunciation);
        word.kana = std::move(feature.reading);
    }
    word.charType = record.charType;
    word.isUnknown = record.isUnknown;
    return word;
}

bool JapaneseTokenizer::Words::operator==(const std::vector<Word>& words) const {
    if (words.size() != size()) return false;
    for (std::size_t index = 0; index < size(); ++index) {
        if ((*this)[index] != words[index]) return false;
    }
    return true;
}

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

JapaneseTokenizer::Words JapaneseTokenizer::tokenize(std::string_view text) const {
    std::size_t latticeNodes = 0;
    return tokenize(text, latticeNodes);
}

JapaneseTokenizer::Words JapaneseTokenizer::tokenize(std::string_view text, std::size_t& latticeNodes) const {
    latticeNodes = 0;
    Words words(dictionary_);
    if (text.empty()) return words;
    Lattice lattice(*dictionary_, text, [&words](const Node& node, std::string_view bytes) {
        words.append(repairedText(bytes), static_cast<std::uint32_t>(node.featureOffset),
                     static_cast<std::uint8_t>(node.charType), node.isUnknown);
    });
    lattice.build();
    if (!lattice.finish()) words.clear();
    latticeNodes = lattice.nodeCount();
    return words;
}

}  // namespace velora
