// Writes MeCab-format dictionary files ("sys.dic", "unk.dic", "char.bin",
// "matrix.bin") from small tables, for tests and benchmarks. The lexicon's
// double-array is built here: a node's children sit at its base plus the
// label (byte + 1; 0 ends a surface) and carry the node's base as their
// check; a surface's terminal holds −value − 1, the value being the first
// record index shifted left by 8 plus the record count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rorudivurfixtures {

struct MecabRecord {
    std::uint16_t leftId = 0;
    std::uint16_t rightId = 0;
    std::int16_t cost = 0;
    std::string feature;  // written with its zero byte
};

struct MecabSurface {
    std::string surface;               // UTF-8 bytes
    std::vector<MecabRecord> records;  // consecutive in the token table, in this order
    // The terminal's value in place of the records' own (for damaged or odd lexicons).
    std::optional<std::uint32_t> terminalValue;
};

struct MecabLexiconTable {
    std::uint32_t leftSize = 1;
    std::uint32_t rightSize = 1;
    std::vector<MecabSurface> surfaces;
    // Records after those of the surfaces, reachable only through a terminalValue.
    std::vector<MecabRecord> extraRecords;
};

struct MecabUnit {
    std::int32_t base = 0;
    std::uint32_t check = 0;
};

// The sections of a lexicon file; the header's sizes follow from them.
struct MecabLexiconSections {
    std::uint32_t version = 102;
    std::uint32_t entryCount = 1;
    std::uint32_t leftSize = 1;
    std::uint32_t rightSize = 1;
    std::vector<MecabUnit> units;
    std::vector<std::byte> tokens;    // 16 bytes per record
    std::vector<std::byte> features;  // zero-ended strings
};

MecabLexiconSections buildMecabLexicon(const MecabLexiconTable& table);
std::vector<std::byte> mecabLexiconBytes(const MecabLexiconSections& sections);
std::vector<std::byte> mecabLexiconBytes(const MecabLexiconTable& table);
// One 16-byte token record.
std::vector<std::byte> mecabTokenBytes(std::uint16_t leftId, std::uint16_t rightId, std::int16_t cost,
                                       std::uint32_t featureOffset);

// A character record of "char.bin".
std::uint32_t charInfoBits(std::uint32_t categoryMask, std::uint32_t defaultCategory, std::uint32_t length,
                           bool group, bool invoke);
// "char.bin": the category names, then a record for every code point U+0000 ...
// U+FFFE: the one given in `records`, else `otherRecord`.
std::vector<std::byte> charCategoryBytes(const std::vector<std::string>& names,
                                         const std::map<char32_t, std::uint32_t>& records,
                                         std::uint32_t otherRecord = 0);
// "matrix.bin": L, R and L × R costs (all zero when `costs` is empty).
std::vector<std::byte> connectionMatrixBytes(std::uint16_t left, std::uint16_t right,
                                             const std::vector<std::int16_t>& costs = {});

// Overwrites the little-endian u32 at `offset`.
void putU32(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t value);

// The four files in `directory`: both lexicons with the matrix's context sizes.
struct MecabDictionaryFiles {
    MecabLexiconTable system;
    MecabLexiconTable unknown;
    std::vector<std::string> categoryNames = {"DEFAULT"};
    std::map<char32_t, std::uint32_t> charRecords;
    std::uint16_t leftSize = 1;
    std::uint16_t rightSize = 1;
};
void writeMecabDictionary(const std::filesystem::path& directory, MecabDictionaryFiles files);

}  // namespace rorudivurfixtures
