/*
 * Builds MeCab's binary dictionary files in memory, byte by byte, and writes them to a folder. A
 * lexicon table becomes sections first: features and tokens are appended record by record, and the
 * surfaces go into a double-array trie whose leaves say which tokens are theirs. The sections are
 * then laid out behind a header. The character categories and the connection matrix are made on
 * their own, and writeMecabDictionary() gives the lexicons and the matrix the same sizes.
 */
#include "support/rorudivur/MecabDictionaryWriter.h"

#include "support/rorudivur/RorudiVurAssetWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string_view>

namespace rorudivurfixtures {

// append() and putU32() copy integers as they lie in memory, so the files come out little-endian
// only on such a machine.
static_assert(std::endian::native == std::endian::little);

namespace {

// The argument's type decides how many bytes are written, which is why callers spell out the width
// of their constants.
template <typename T>
void append(std::vector<std::byte>& bytes, T value) {
    const auto at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// Places each node's children at the first base whose slots are free (bases
// are unique, so a check names exactly one parent) and fills in the
// terminals. The free slots are kept in a set so that placing a node costs
// about the number of slots it skips, not the size of the array.
class DoubleArrayBuilder {
public:
    // Keeps references only, so both vectors must outlive the builder; values[i] belongs to
    // keys[i].
    DoubleArrayBuilder(const std::vector<std::string>& keys, const std::vector<std::uint32_t>& values)
        : keys_(keys), values_(values) {}

    std::vector<MecabUnit> build() {
        order_.resize(keys_.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        // Sorting indexes leaves keys and values paired. It also puts keys with a common prefix
        // side by side and their next bytes in ascending order, which place() and freeBase() rely
        // on.
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
        for (std::size_t i = 1; i < order_.size(); ++i) {
            if (keys_[order_[i]] == keys_[order_[i - 1]]) throw std::invalid_argument("duplicate surface");
        }
        grow(1);
        // Slot 0 is the root, so no child may be put there.
        take(0);
        units_[0].base = keys_.empty() ? 0 : place(0, order_.size(), 0);
        return units_;
    }

private:
    struct Child {
        std::size_t label;
        std::size_t begin;
        std::size_t end;
    };

    // Keeps the units, the free slots and the taken bases in step. The new slots are entered
    // before the resize, because they start at the old size.
    void grow(std::size_t size) {
        for (std::size_t slot = units_.size(); slot < size; ++slot) free_.insert(slot);
        if (units_.size() < size) units_.resize(size);
        if (baseTaken_.size() < size) baseTaken_.resize(size, false);
    }

    void take(std::size_t slot) { free_.erase(slot); }

    // Slots past the end count as free, as place() grows the array before it uses them.
    bool isFree(std::size_t slot) const { return slot >= units_.size() || free_.count(slot) > 0; }

    std::size_t labelAt(std::size_t position, std::size_t depth) const {
        const std::string& key = keys_[order_[position]];
        // The end of a key is label 0 and a byte is its value plus one, so 'a' is 98 and a zero
        // byte inside a key stays distinct from the end.
        return depth == key.size() ? 0 : static_cast<std::size_t>(static_cast<std::uint8_t>(key[depth])) + 1;
    }

    // Places the keys order_[begin, end), which share their first `depth` bytes, and returns the
    // base of their node. The range must not be empty. With the keys "a" and "ab" the root gets
    // base 1 and its child 'a' slot 99; that node gets base 2, with the end of "a" in slot 2 and
    // 'b' in slot 101.
    std::int32_t place(std::size_t begin, std::size_t end, std::size_t depth) {
        std::vector<Child> children;
        for (std::size_t i = begin; i < end;) {
            const std::size_t label = labelAt(i, depth);
            std::size_t j = i + 1;
            while (j < end && labelAt(j, depth) == label) ++j;
            children.push_back({label, i, j});
            i = j;
        }
        const std::size_t base = freeBase(children);
        grow(base + children.back().label + 1);
        baseTaken_[base] = true;
        // All children take their slots before any of them is descended into, or a grandchild
        // could settle in a sibling's slot.
        for (const auto& child : children) {
            take(base + child.label);
            units_[base + child.label].check = static_cast<std::uint32_t>(base);
        }
        for (const auto& child : children) {
            // place() may grow the units, so the slot is indexed after it returns.
            const std::int32_t childBase =
                child.label == 0 ? static_cast<std::int32_t>(-static_cast<std::int64_t>(values_[order_[child.begin]]) - 1)
                                 : place(child.begin, child.end, depth + 1);
            units_[base + child.label].base = childBase;
        }
        return static_cast<std::int32_t>(base);
    }

    bool fits(std::size_t base, const std::vector<Child>& children) const {
        // Base 0 is never given out, so no child carries a check of 0.
        if (base == 0 || (base < baseTaken_.size() && baseTaken_[base])) return false;
        return std::all_of(children.begin(), children.end(),
                           [&](const Child& child) { return isFree(base + child.label); });
    }

    // Children come in ascending label order, so the first child's slot is the lowest.
    std::size_t freeBase(const std::vector<Child>& children) const {
        const std::size_t firstLabel = children.front().label;
        // Starting one above the first label keeps the base at 1 or more and the subtraction from
        // wrapping.
        for (auto slot = free_.lower_bound(firstLabel + 1); slot != free_.end(); ++slot) {
            if (fits(*slot - firstLabel, children)) return *slot - firstLabel;
        }
        // Puts the first child at or past the end of the array, where only a base already taken
        // can still be refused. With one unit and label 98 this is max(1, 99) - 98 = 1.
        std::size_t base = std::max(units_.size(), firstLabel + 1) - firstLabel;
        while (!fits(base, children)) ++base;
        return base;
    }

    const std::vector<std::string>& keys_;
    const std::vector<std::uint32_t>& values_;
    std::vector<std::size_t> order_;
    std::vector<MecabUnit> units_;
    std::set<std::size_t> free_;
    std::vector<bool> baseTaken_;
};

void appendRecord(MecabLexiconSections& sections, const MecabRecord& record) {
    // Taken before the text is added, so it points at its first byte. After a first feature "ab"
    // with its terminator, the next offset is 3.
    const auto featureOffset = static_cast<std::uint32_t>(sections.features.size());
    for (char c : record.feature) sections.features.push_back(static_cast<std::byte>(c));
    sections.features.push_back(std::byte{0});
    const auto token = mecabTokenBytes(record.leftId, record.rightId, record.cost, featureOffset);
    sections.tokens.insert(sections.tokens.end(), token.begin(), token.end());
}

}  // namespace

std::vector<std::byte> mecabTokenBytes(std::uint16_t leftId, std::uint16_t rightId, std::int16_t cost,
                                       std::uint32_t featureOffset) {
    // Four 16-bit and two 32-bit fields, 16 bytes a token.
    std::vector<std::byte> bytes;
    append(bytes, leftId);
    append(bytes, rightId);
    append(bytes, std::uint16_t{0});
    append(bytes, cost);
    append(bytes, featureOffset);
    append(bytes, std::uint32_t{0});
    return bytes;
}

MecabLexiconSections buildMecabLexicon(const MecabLexiconTable& table) {
    MecabLexiconSections sections;
    sections.leftSize = table.leftSize;
    sections.rightSize = table.rightSize;
    std::vector<std::string> keys;
    std::vector<std::uint32_t> values;
    std::uint32_t recordCount = 0;
    for (const auto& surface : table.surfaces) {
        if (surface.records.size() > 0xFF) throw std::invalid_argument("more than 255 records for one surface");
        keys.push_back(surface.surface);
        // The index of the first record above the low 8 bits, the number of records in them: two
        // records starting at index 5 give 0x502. This is why a surface may have at most 255. A
        // terminalValue given by the table replaces the result, but the records are still written
        // and counted.
        values.push_back(surface.terminalValue.value_or((recordCount << 8) |
                                                        static_cast<std::uint32_t>(surface.records.size())));
        for (const auto& record : surface.records) appendRecord(sections, record);
        recordCount += static_cast<std::uint32_t>(surface.records.size());
    }
    // These come after the surfaces' records, so no computed terminal value covers them.
    for (const auto& record : table.extraRecords) appendRecord(sections, record);
    recordCount += static_cast<std::uint32_t>(table.extraRecords.size());
    sections.entryCount = std::max<std::uint32_t>(recordCount, 1);
    sections.units = DoubleArrayBuilder(keys, values).build();
    return sections;
}

std::vector<std::byte> mecabLexiconBytes(const MecabLexiconSections& sections) {
    std::vector<std::byte> bytes;
    append(bytes, std::uint32_t{0});  // magic, not read
    append(bytes, sections.version);
    append(bytes, std::uint32_t{0});  // dictionary type
    append(bytes, sections.entryCount);
    append(bytes, sections.leftSize);
    append(bytes, sections.rightSize);
    append(bytes, static_cast<std::uint32_t>(sections.units.size() * 8));
    append(bytes, static_cast<std::uint32_t>(sections.tokens.size()));
    append(bytes, static_cast<std::uint32_t>(sections.features.size()));
    // The units start at byte 72. With 102 units of 8 bytes the tokens start at 888, and the
    // features follow the tokens.
    bytes.resize(72, std::byte{0});
    for (const auto& unit : sections.units) {
        append(bytes, unit.base);
        append(bytes, unit.check);
    }
    bytes.insert(bytes.end(), sections.tokens.begin(), sections.tokens.end());
    bytes.insert(bytes.end(), sections.features.begin(), sections.features.end());
    return bytes;
}

std::vector<std::byte> mecabLexiconBytes(const MecabLexiconTable& table) {
    return mecabLexiconBytes(buildMecabLexicon(table));
}

// Packs 18, 8, 4, 1 and 1 bits from the lowest up. The masks keep a too large value out of its
// neighbours. Mask 5, category 2, length 3 and group alone give 0x4C080005.
std::uint32_t charInfoBits(std::uint32_t categoryMask, std::uint32_t defaultCategory, std::uint32_t length,
                           bool group, bool invoke) {
    return (categoryMask & 0x3FFFFu) | ((defaultCategory & 0xFFu) << 18) | ((length & 0xFu) << 26) |
           (std::uint32_t{group} << 30) | (std::uint32_t{invoke} << 31);
}

std::vector<std::byte> charCategoryBytes(const std::vector<std::string>& names,
                                         const std::map<char32_t, std::uint32_t>& records,
                                         std::uint32_t otherRecord) {
    std::vector<std::byte> bytes;
    append(bytes, static_cast<std::uint32_t>(names.size()));
    for (const auto& name : names) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 32, std::byte{0});
        // A name of 32 bytes or more fills its slot and has no terminator.
        std::memcpy(bytes.data() + at, name.data(), std::min<std::size_t>(name.size(), 32));
    }
    // Ends at 0xFFFE, so 65535 records are written, and entries of `records` from 0xFFFF up are
    // not used.
    for (char32_t code = 0; code < 0xFFFF; ++code) {
        const auto found = records.find(code);
        append(bytes, found == records.end() ? otherRecord : found->second);
    }
    return bytes;
}

std::vector<std::byte> connectionMatrixBytes(std::uint16_t left, std::uint16_t right,
                                             const std::vector<std::int16_t>& costs) {
    std::vector<std::byte> bytes;
    append(bytes, left);
    append(bytes, right);
    const std::size_t count = std::size_t{left} * right;
    // Costs left out are written as zero and surplus ones ignored: a 2 by 3 matrix given four
    // costs ends in two zeros.
    for (std::size_t i = 0; i < count; ++i) append(bytes, i < costs.size() ? costs[i] : std::int16_t{0});
    return bytes;
}

void putU32(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t value) {
    // Overwrites and never extends: ten bytes accept offsets up to 6.
    if (offset + 4 > bytes.size()) throw std::out_of_range("putU32 past the end");
    std::memcpy(bytes.data() + offset, &value, 4);
}

void writeMecabDictionary(const std::filesystem::path& directory, MecabDictionaryFiles files) {
    // `files` is a copy, so the caller's tables keep their own sizes.
    files.system.leftSize = files.unknown.leftSize = files.leftSize;
    files.system.rightSize = files.unknown.rightSize = files.rightSize;
    writeBytes(directory / "sys.dic", mecabLexiconBytes(files.system));
    writeBytes(directory / "unk.dic", mecabLexiconBytes(files.unknown));
    writeBytes(directory / "char.bin", charCategoryBytes(files.categoryNames, files.charRecords));
    writeBytes(directory / "matrix.bin", connectionMatrixBytes(files.leftSize, files.rightSize));
}

}  // namespace rorudivurfixtures
