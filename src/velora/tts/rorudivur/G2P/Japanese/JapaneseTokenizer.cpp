#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <array>
#include <cstring>
#include <limits>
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

std::vector<Scalar> scalarsOf(std::string_view text) {
    std::vector<Scalar> scalars;
    std::size_t offset = 0;
    while (offset < text.size()) {
        scalars.push_back(decodeAt(text, offset));
        offset += static_cast<std::size_t>(scalars.back().length);
    }
    return scalars;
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

class Lattice {
public:
    Lattice(const JapaneseMecabDictionary& dictionary, std::string_view text)
        : dictionary_(dictionary), text_(text), scalars_(scalarsOf(text)), ends_(text.size() + 1) {
        nodes_.push_back(Node{});
        ends_[0].push_back(0);
    }

    void build() {
        std::vector<JapaneseMecabDictionary::Entry> entries;
        std::vector<Candidate> candidates;
        for (std::size_t index = 0; index < scalars_.size(); ++index) {
            const Scalar& scalar = scalars_[index];
            const auto& predecessors = ends_[static_cast<std::size_t>(scalar.offset)];
            if (predecessors.empty()) continue;
            const std::size_t after = static_cast<std::size_t>(scalar.offset + scalar.length);
            if (platform::text::isWhiteSpace(scalar.value)) {
                // Whitespace joins what precedes it to what follows it.
                const auto carried = predecessors;
                ends_[after].insert(ends_[after].end(), carried.begin(), carried.end());
                continue;
            }
            entries.clear();
            candidates.clear();
            dictionary_.system().entries(text_, static_cast<std::size_t>(scalar.offset), entries);
            for (const auto& entry : entries) {
                candidates.push_back({entry.byteLength, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, false});
            }
            const auto info = dictionary_.charInfo(scalar.value);
            const std::int64_t category = info.defaultCategory();
            if (candidates.empty() || info.invoke()) addUnknownCandidates(index, info, candidates);
            for (const auto& candidate : candidates) addNode(scalar.offset, candidate, category);
        }
    }

    // The path's node indexes, first to last; empty when no path reaches the end.
    std::vector<std::int64_t> bestPath() const {
        std::int64_t best = -1;
        std::int64_t bestCost = 0;
        for (std::int64_t index : ends_[text_.size()]) {
            if (index == 0) continue;
            const Node& node = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t total = node.cost + connectionCost(dictionary_, 0, node.rightID);
            if (best < 0 || total < bestCost) {
                best = index;
                bestCost = total;
            }
        }
        std::vector<std::int64_t> path;
        for (std::int64_t index = best; index >= 1; index = nodes_[static_cast<std::size_t>(index)].previous) {
            path.push_back(index);
        }
        return {path.rbegin(), path.rend()};
    }

    const Node& node(std::int64_t index) const { return nodes_[static_cast<std::size_t>(index)]; }
    std::size_t nodeCount() const { return nodes_.size(); }

private:
    void addUnknownCandidates(std::size_t index, JapaneseMecabDictionary::CharInfo info,
                              std::vector<Candidate>& candidates) {
        const std::uint32_t category = info.defaultCategory();
        const std::uint32_t mask = (category <= 31 ? (1u << category) : 0u) & 0x3FFFFu;
        std::set<std::int64_t> lengths;
        if (info.group() && mask != 0) {
            const std::int64_t run = groupRunBytes(index, category, mask);
            if (run > 0) lengths.insert(run);
        }
        std::int64_t sum = 0;
        for (std::size_t j = 1; j <= info.length(); ++j) {
            const std::size_t at = index + j - 1;
            if (at >= scalars_.size() || !belongs(at, mask)) break;
            sum += scalars_[at].length;
            lengths.insert(sum);
        }
        if (lengths.empty()) lengths.insert(scalars_[index].length);

        const auto& names = dictionary_.categoryNames();
        const std::string name = category < names.size() ? names[category] : std::string("DEFAULT");
        const auto unknownEntries = dictionary_.unknown().entriesForExactKey(name);
        for (std::int64_t length : lengths) {
            for (const auto& entry : unknownEntries) {
                candidates.push_back({length, entry.leftID, entry.rightID, entry.cost, entry.featureOffset, true});
            }
        }
    }

    bool belongs(std::size_t at, std::uint32_t mask) const {
        return (dictionary_.charInfo(scalars_[at].value).categoryMask() & mask) != 0;
    }

    // Bytes of the run of scalars from `index` on that share the category's
    // bit. Each category's run ends are found once per text, back to front,
    // so a long run costs one pass instead of one walk per position.
    std::int64_t groupRunBytes(std::size_t index, std::uint32_t category, std::uint32_t mask) {
        auto& runEnds = runEnds_[category];
        if (runEnds.empty()) {
            runEnds.resize(scalars_.size() + 1);
            runEnds[scalars_.size()] = scalars_.size();
            for (std::size_t at = scalars_.size(); at-- > 0;) runEnds[at] = belongs(at, mask) ? runEnds[at + 1] : at;
        }
        const std::size_t end = runEnds[index];
        const std::int64_t endOffset =
            end < scalars_.size() ? scalars_[end].offset : static_cast<std::int64_t>(text_.size());
        return endOffset - scalars_[index].offset;
    }

    void addNode(std::int64_t start, const Candidate& candidate, std::int64_t category) {
        const std::int64_t end = start + candidate.byteLength;
        if (candidate.byteLength <= 0 || end > static_cast<std::int64_t>(text_.size())) return;
        std::int64_t chosen = -1;
        std::int64_t cheapest = 0;
        for (std::int64_t index : ends_[static_cast<std::size_t>(start)]) {
            const Node& previous = nodes_[static_cast<std::size_t>(index)];
            const std::int64_t total =
                previous.cost + candidate.cost + connectionCost(dictionary_, candidate.leftID, previous.rightID);
            if (chosen < 0 || total < cheapest) {
                chosen = index;
                cheapest = total;
            }
        }
        nodes_.push_back({start, end, cheapest, candidate.rightID, candidate.featureOffset, candidate.isUnknown,
                          category, chosen});
        ends_[static_cast<std::size_t>(end)].push_back(static_cast<std::int64_t>(nodes_.size() - 1));
    }

    const JapaneseMecabDictionary& dictionary_;
    std::string_view text_;
    std::vector<Scalar> scalars_;
    std::vector<Node> nodes_;
    std::vector<std::vector<std::int64_t>> ends_;  // by byte offset
    std::array<std::vector<std::size_t>, 18> runEnds_;  // by category, filled when first needed
};

std::string repairedText(std::string_view bytes) {
    if (platform::text::isValidUTF8(bytes)) return std::string(bytes);
    return platform::text::utf8FromScalars(platform::text::unicodeScalars(bytes));
}

}  // namespace

JapaneseTokenizer::JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text) const {
    std::size_t latticeNodes = 0;
    return tokenize(text, latticeNodes);
}

std::vector<JapaneseTokenizer::Word> JapaneseTokenizer::tokenize(std::string_view text,
                                                                 std::size_t& latticeNodes) const {
    latticeNodes = 0;
    if (text.empty()) return {};
    Lattice lattice(*dictionary_, text);
    lattice.build();
    latticeNodes = lattice.nodeCount();
    std::vector<Word> words;
    for (std::int64_t index : lattice.bestPath()) {
        const Node& node = lattice.node(index);
        Word word;
        word.surface = repairedText(text.substr(static_cast<std::size_t>(node.start),
                                                static_cast<std::size_t>(node.end - node.start)));
        if (!node.isUnknown) {
            // Unknown words never carry a reading, whatever their feature says.
            const auto feature = dictionary_->system().feature(node.featureOffset);
            word.pron = feature.pronunciation;
            word.kana = feature.reading;
        }
        word.charType = node.charType;
        word.isUnknown = node.isUnknown;
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace velora
