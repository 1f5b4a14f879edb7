/*
 * Maps the binary files of a MeCab dictionary and answers word and character lookups from the
 * mapped bytes. Each file's size is checked against the counts in its own header before its
 * offsets are used, and the low-level reads rely on that because they check no bounds themselves.
 * A word lookup walks the double array over the text bytes, unpacks each match into a run of token
 * records and appends these as entries. Construction also requires both lexicons to agree with the
 * connection matrix on the number of left and right contexts.
 */
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseMecabDictionary.h"

#include "platform/text/UnicodeProperties.h"
#include "platform/text/Unicode.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace velora {

// read copies bytes as they lie in the file and swaps nothing, so on a big-endian machine sizes
// and offsets would come out reversed.
static_assert(std::endian::native == std::endian::little, "the dictionary files are read as little-endian");

namespace {

constexpr std::uint32_t lexiconVersion = 102;
constexpr std::size_t unitSize = 8;
constexpr std::size_t tokenSize = 16;
constexpr std::size_t categoryNameSize = 32;
constexpr std::size_t charRecords = 0xFFFF;  // U+0000 ... U+FFFE
constexpr std::size_t charMapSize = charRecords * 4;

// Copies with memcpy because a value may sit at an offset that is not aligned for T. The caller
// must know that offset + sizeof(T) lies within bytes.
template <typename T>
T read(std::span<const std::byte> bytes, std::size_t offset) noexcept {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::string multiplied(std::uint64_t left, std::uint64_t right) {
    return std::to_string(left) + "\u00D7" + std::to_string(right);
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes) {
    if (platform::text::isValidUTF8(bytes)) return std::string(bytes);
    return platform::text::utf8FromScalars(platform::text::unicodeScalars(bytes));
}

std::string_view asText(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The check runs before the mapping is handed on, so the constructor's later initializers take
// counts and sizes only from a file that passed.
platform::fs::MappedFile mapChecked(const std::filesystem::path& file, void (*check)(std::span<const std::byte>)) {
    platform::fs::MappedFile mapped(file);
    check(mapped.bytes());
    return mapped;
}

std::vector<std::string> categoryNamesOf(std::span<const std::byte> charData) {
    const auto count = read<std::uint32_t>(charData, 0);
    std::vector<std::string> names;
    // validateCharCategories has already matched the count to the file size, so a corrupt count
    // cannot ask for a huge reserve.
    names.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::string_view name = asText(charData.subspan(4 + categoryNameSize * k, categoryNameSize));
        // A name shorter than its 32-byte slot ends at the first zero byte. One that fills the
        // slot has none; find then gives npos and all 32 bytes are kept.
        name = name.substr(0, name.find('\0'));
        names.push_back(repairedUTF8(name));
    }
    return names;
}

void checkContexts(const JapaneseMecabDictionary::Lexicon& lexicon, std::uint32_t left, std::uint32_t right) {
    if (lexicon.leftSize() == left && lexicon.rightSize() == right) return;
    throw RorudiVurError::modelNotLoaded("MeCab dictionary contexts " +
                                         multiplied(lexicon.leftSize(), lexicon.rightSize()) + " " +
                                         "do not match matrix.bin " + multiplied(left, right));
}

}  // namespace

// MARK: - Lexicon

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path& file) : file_(file) {
    const auto bytes = file_.bytes();
    // Must come first: the sizes below are taken from the header as they stand, and unitAt and
    // appendEntries later read through them without looking at the file size.
    validateLexicon(bytes, file.filename().string());
    const auto dartsSize = read<std::uint32_t>(bytes, 24);
    const auto tokensSize = read<std::uint32_t>(bytes, 28);
    // The sections follow the header in the order units, tokens, features. With 80 bytes of units
    // and 48 of tokens there are 10 units and 3 tokens, and the features start at headerSize +
    // 128.
    dartsUnits_ = dartsSize / unitSize;
    tokensOffset_ = headerSize + dartsSize;
    tokenCount_ = tokensSize / tokenSize;
    featuresOffset_ = tokensOffset_ + tokensSize;
    featuresLength_ = read<std::uint32_t>(bytes, 32);
    leftSize_ = read<std::uint32_t>(bytes, 16);
    rightSize_ = read<std::uint32_t>(bytes, 20);
}

JapaneseMecabDictionary::Lexicon::Unit JapaneseMecabDictionary::Lexicon::unitAt(std::size_t index) const noexcept {
    const auto bytes = file_.bytes();
    const std::size_t offset = headerSize + unitSize * index;
    return {read<std::int32_t>(bytes, offset), read<std::uint32_t>(bytes, offset + 4)};
}

// The checked way to read a unit by index; commonPrefixSearch tests its indexes itself and goes
// straight to unitAt.
JapaneseMecabDictionary::Lexicon::Unit JapaneseMecabDictionary::Lexicon::unit(std::size_t index) const {
    if (index >= dartsUnits_) {
        throw std::out_of_range("double-array unit " + std::to_string(index) + " of " + std::to_string(dartsUnits_));
    }
    return unitAt(index);
}

std::vector<JapaneseMecabDictionary::Lexicon::Match> JapaneseMecabDictionary::Lexicon::commonPrefixSearch(
    std::string_view bytes, std::size_t start) const {
    std::vector<Match> matches;
    commonPrefixSearch(bytes, start, matches);
    return matches;
}

// The double-array of this format: a node's children sit at its base plus
// label (byte + 1, or 0 for the end of a surface) and name the base in their
// check. Indexes are computed in 64 bits and checked before every read; a
// negative base reached by a transition is malformed and ends the search.
void JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes, std::size_t start,
                                                          std::vector<Match>& matches) const {
    if (dartsUnits_ == 0 || start > bytes.size()) return;
    const auto units = static_cast<std::int64_t>(dartsUnits_);
    std::int64_t base = unitAt(0).base;
    // A word ends at the current node when the unit at base (label 0) names base in its check and
    // holds a negative number. That number is -value - 1, so a stored -770 gives the value 769.
    auto recordTerminal = [&](std::size_t length) {
        if (base < 0 || base >= units) return;
        const Unit terminal = unitAt(static_cast<std::size_t>(base));
        if (static_cast<std::int64_t>(terminal.check) != base || terminal.base >= 0) return;
        // Widened before the negation, since the lowest 32-bit integer has no positive counterpart
        // in 32 bits.
        const auto value = static_cast<std::uint32_t>(-static_cast<std::int64_t>(terminal.base) - 1);
        matches.push_back({value, length});
    };
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (base < 0) return;
        // Recording before each step puts the matches in order from shortest to longest.
        recordTerminal(i - start);
        // char may be signed, so the byte is made unsigned first: 0xE3 moves 228 past the base
        // instead of backwards.
        const std::int64_t next = base + static_cast<std::uint8_t>(bytes[i]) + 1;
        if (next >= units) return;
        const Unit child = unitAt(static_cast<std::size_t>(next));
        // Nodes share one array, so a slot whose check names another base belongs to a different
        // node and the path ends here.
        if (static_cast<std::int64_t>(child.check) != base) return;
        base = child.base;
    }
    // The loop records only before it consumes a byte, so a word that ends with the last byte of
    // the text is found here.
    if (base < 0) return;
    recordTerminal(bytes.size() - start);
}

void JapaneseMecabDictionary::Lexicon::appendEntries(const Match& match, std::vector<Entry>& into) const {
    const auto bytes = file_.bytes();
    // The low 8 bits count the tokens and the remaining bits give the index of the first: 769 is 3
    // * 256 + 1, one token at index 3.
    const std::size_t count = match.value & 0xFFu;
    const std::size_t first = match.value >> 8;
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t index = first + n;
        // validateLexicon does not look inside the double array, so a match may point past the
        // token table; such tokens are left out.
        if (index >= tokenCount_) continue;
        const std::size_t offset = tokensOffset_ + tokenSize * index;
        into.push_back({static_cast<std::int64_t>(match.length), read<std::uint16_t>(bytes, offset),
                        read<std::uint16_t>(bytes, offset + 2), read<std::int16_t>(bytes, offset + 6),
                        read<std::uint32_t>(bytes, offset + 8)});
    }
}

// Appends to what into already holds, with the entries of shorter prefixes first.
void JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes, std::size_t start,
                                               std::vector<Entry>& into) const {
    std::vector<Match> matches;
    commonPrefixSearch(bytes, start, matches);
    for (const auto& match : matches) appendEntries(match, into);
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                      std::size_t start) const {
    std::vector<Entry> found;
    entries(bytes, start, found);
    return found;
}

// The search also returns each shorter prefix of the key, so only entries that span all its bytes
// are kept.
std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entriesForExactKey(
    std::string_view key) const {
    std::vector<Entry> exact;
    for (const auto& entry : entries(key, 0)) {
        if (entry.byteLength == static_cast<std::int64_t>(key.size())) exact.push_back(entry);
    }
    return exact;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(std::int64_t offset) const {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= featuresLength_) return {};
    // Without its zero byte the string ends where the feature area ends.
    std::string_view text = asText(file_.bytes().subspan(featuresOffset_ + static_cast<std::size_t>(offset),
                                                         featuresLength_ - static_cast<std::size_t>(offset)));
    text = text.substr(0, text.find('\0'));
    const std::string decoded = repairedUTF8(text);
    std::string fields[3];
    std::size_t fieldStart = 0;
    // Takes the first three comma-separated fields and turns a lone * into an empty one: "a,*,b,c"
    // gives "a", "" and "b".
    for (auto& field : fields) {
        if (fieldStart > decoded.size()) break;
        const std::size_t comma = decoded.find(',', fieldStart);
        const std::size_t end = comma == std::string::npos ? decoded.size() : comma;
        field = decoded.substr(fieldStart, end - fieldStart);
        if (field == "*") field.clear();
        // One past the end means no comma is left, so the next round stops and the other fields
        // stay empty. After a trailing comma the start equals the size, which still reads as an
        // empty field.
        fieldStart = comma == std::string::npos ? decoded.size() + 1 : comma + 1;
    }
    return {std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

// MARK: - Dictionary

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path& directory)
    : system_(directory / RorudiVurConstants::japaneseSystemDictionaryFile),
      unknown_(directory / RorudiVurConstants::japaneseUnknownDictionaryFile),
      charData_(mapChecked(directory / RorudiVurConstants::japaneseCharCategoryFile, validateCharCategories)),
      categoryNames_(categoryNamesOf(charData_.bytes())),
      charMapOffset_(4 + categoryNameSize * categoryNames_.size()),
      matrix_(mapChecked(directory / RorudiVurConstants::japaneseConnectionMatrixFile, validateConnectionMatrix)),
      leftSize_(read<std::uint16_t>(matrix_.bytes(), 0)),
      rightSize_(read<std::uint16_t>(matrix_.bytes(), 2)) {
    // Both lexicons carry their own context counts, and these must equal the matrix dimensions for
    // their context ids to refer to the same table.
    checkContexts(system_, leftSize_, rightSize_);
    checkContexts(unknown_, leftSize_, rightSize_);
}

// Scalars up to U+FFFE have a 4-byte record each; those above, such as U+20BB7, share record 0.
JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const noexcept {
    const std::size_t code = scalar < charRecords ? scalar : 0;
    return {read<std::uint32_t>(charData_.bytes(), charMapOffset_ + 4 * code)};
}

void JapaneseMecabDictionary::validateLexicon(std::span<const std::byte> bytes, std::string_view name) {
    const std::string prefix = "MeCab dictionary " + std::string(name);
    if (bytes.size() < Lexicon::headerSize) throw RorudiVurError::modelNotLoaded(prefix + " is truncated");
    const auto version = read<std::uint32_t>(bytes, 4);
    if (version != lexiconVersion) {
        throw RorudiVurError::modelNotLoaded(prefix + " has version " + std::to_string(version) + ", expected 102");
    }
    // Covers the context counts and the three section sizes, so a lexicon that loads has at least
    // one unit and one token.
    for (std::size_t offset = 12; offset <= 32; offset += 4) {
        if (read<std::uint32_t>(bytes, offset) == 0) throw RorudiVurError::modelNotLoaded(prefix + " has an empty section");
    }
    const std::uint64_t dartsSize = read<std::uint32_t>(bytes, 24);
    const std::uint64_t tokensSize = read<std::uint32_t>(bytes, 28);
    const std::uint64_t featuresSize = read<std::uint32_t>(bytes, 32);
    if (dartsSize % unitSize != 0 || tokensSize % tokenSize != 0) {
        throw RorudiVurError::modelNotLoaded(prefix + " has an empty section");
    }
    // Summed in 64 bits, because three 32-bit sizes together can exceed 32 bits and wrap to a
    // length that seems to match.
    const std::uint64_t expected = Lexicon::headerSize + dartsSize + tokensSize + featuresSize;
    if (bytes.size() != expected) {
        throw RorudiVurError::modelNotLoaded(prefix + " is " + std::to_string(bytes.size()) +
                                             " bytes, header implies " + std::to_string(expected));
    }
}

void JapaneseMecabDictionary::validateCharCategories(std::span<const std::byte> bytes) {
    if (bytes.size() < 4) throw RorudiVurError::modelNotLoaded("MeCab char.bin is truncated");
    const std::uint64_t count = read<std::uint32_t>(bytes, 0);
    // Two categories need 4 + 64 + 262140 = 262208 bytes; a longer or shorter file is refused.
    if (count == 0 || bytes.size() != 4 + categoryNameSize * count + charMapSize) {
        throw RorudiVurError::modelNotLoaded("MeCab char.bin is " + std::to_string(bytes.size()) + " bytes with " +
                                             std::to_string(count) + " categories");
    }
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::span<const std::byte> bytes) {
    if (bytes.size() < 4) throw RorudiVurError::modelNotLoaded("MeCab matrix.bin is truncated");
    const std::uint64_t left = read<std::uint16_t>(bytes, 0);
    const std::uint64_t right = read<std::uint16_t>(bytes, 2);
    // The file holds two 16-bit dimensions and then 2 bytes per pair of contexts, so 3 by 2 takes
    // 16 bytes.
    if (left == 0 || right == 0 || bytes.size() != 2 * left * right + 4) {
        throw RorudiVurError::modelNotLoaded("MeCab matrix.bin is " + std::to_string(bytes.size()) + " bytes for " +
                                             multiplied(left, right) + " contexts");
    }
}

// Applies the constructor's per-file checks to a single file, chosen by name and not by path. It
// does not compare contexts between files, and a name outside the four binary files only has to be
// non-empty.
void JapaneseMecabDictionary::validateAsset(std::string_view name, const std::filesystem::path& file) {
    const platform::fs::MappedFile mapped(file);
    if (name == RorudiVurConstants::japaneseSystemDictionaryFile ||
        name == RorudiVurConstants::japaneseUnknownDictionaryFile) {
        validateLexicon(mapped.bytes(), name);
    } else if (name == RorudiVurConstants::japaneseCharCategoryFile) {
        validateCharCategories(mapped.bytes());
    } else if (name == RorudiVurConstants::japaneseConnectionMatrixFile) {
        validateConnectionMatrix(mapped.bytes());
    } else if (mapped.size() == 0) {
        throw RorudiVurError::modelNotLoaded("Japanese G2P asset " + std::string(name) + " is empty");
    }
}

}  // namespace velora
