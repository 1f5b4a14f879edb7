// The MeCab-format dictionary of the Japanese front end: the system and
// unknown-word lexicons ("sys.dic", "unk.dic"), the character categories
// ("char.bin") and the connection costs ("matrix.bin"). The files are mapped
// and checked structurally at load; lookups read the file bytes directly,
// with every index checked, so a damaged file can give wrong words but never
// a read outside the file. Immutable after loading; no lock needed.
#pragma once

#include "platform/fs/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class JapaneseMecabDictionary {
public:
    // One token record of a matched surface.
    struct Entry {
        std::int64_t byteLength = 0;  // UTF-8 bytes of the matched surface
        std::int64_t leftID = 0;
        std::int64_t rightID = 0;
        std::int64_t cost = 0;
        std::int64_t featureOffset = 0;  // into the lexicon's feature area

        bool operator==(const Entry&) const = default;
    };

    // The first three fields of a feature string; a field "*" reads as empty.
    struct Feature {
        std::string partOfSpeech;
        std::string pronunciation;
        std::string reading;

        bool operator==(const Feature&) const = default;
    };

    // The character record of a code point in "char.bin".
    struct CharInfo {
        std::uint32_t raw = 0;

        // Bit k set: the character belongs to category k.
        std::uint32_t categoryMask() const noexcept { return raw & 0x3FFFFu; }
        // Indexes the category names.
        std::uint32_t defaultCategory() const noexcept { return (raw >> 18) & 0xFFu; }
        // How many one-to-n-character unknown-word candidates to propose.
        std::uint32_t length() const noexcept { return (raw >> 26) & 0xFu; }
        // Propose the whole run of characters of the default category.
        bool group() const noexcept { return (raw >> 30) & 1u; }
        // Propose unknown words even where the system dictionary has a match.
        bool invoke() const noexcept { return (raw >> 31) & 1u; }

        bool operator==(const CharInfo&) const = default;
    };

    // One compiled lexicon file: a header of 72 bytes, the double-array, the
    // token records and the feature strings.
    class Lexicon {
    public:
        struct Unit {
            std::int32_t base = 0;
            std::uint32_t check = 0;
        };
        // A surface that is a prefix of the searched bytes.
        struct Match {
            std::uint32_t value = 0;  // low 8 bits: record count; the rest: first record index
            std::size_t length = 0;   // bytes

            bool operator==(const Match&) const = default;
        };

        static constexpr std::size_t headerSize = 72;

        // Maps and checks the file under its own name. Throws RorudiVurError::modelNotLoaded
        // for a malformed file and the file system's error for an unreadable one.
        explicit Lexicon(const std::filesystem::path& file);

        std::span<const std::byte> data() const noexcept { return file_.bytes(); }
        std::size_t dartsOffset() const noexcept { return headerSize; }
        std::size_t dartsUnits() const noexcept { return dartsUnits_; }
        std::size_t tokensOffset() const noexcept { return tokensOffset_; }
        std::size_t tokenCount() const noexcept { return tokenCount_; }
        std::size_t featuresOffset() const noexcept { return featuresOffset_; }
        std::size_t featuresLength() const noexcept { return featuresLength_; }
        std::uint32_t leftSize() const noexcept { return leftSize_; }
        std::uint32_t rightSize() const noexcept { return rightSize_; }

        // Throws std::out_of_range for an index at or beyond dartsUnits().
        Unit unit(std::size_t index) const;

        // Every surface that is a prefix of bytes[start...], shortest first.
        std::vector<Match> commonPrefixSearch(std::string_view bytes, std::size_t start) const;
        // The same, appended to `matches` (for callers that reuse one buffer).
        void commonPrefixSearch(std::string_view bytes, std::size_t start, std::vector<Match>& matches) const;
        // The token records of every prefix match, by match and then in record order.
        std::vector<Entry> entries(std::string_view bytes, std::size_t start) const;
        void entries(std::string_view bytes, std::size_t start, std::vector<Entry>& into) const;
        // The token records whose surface is exactly `key`.
        std::vector<Entry> entriesForExactKey(std::string_view key) const;
        // The feature string at `offset` into the feature area; three empty
        // fields for an offset outside it.
        Feature feature(std::int64_t offset) const;

    private:
        Unit unitAt(std::size_t index) const noexcept;
        void appendEntries(const Match& match, std::vector<Entry>& into) const;

        platform::fs::MappedFile file_;
        std::size_t dartsUnits_ = 0;
        std::size_t tokensOffset_ = 0;
        std::size_t tokenCount_ = 0;
        std::size_t featuresOffset_ = 0;
        std::size_t featuresLength_ = 0;
        std::uint32_t leftSize_ = 0;
        std::uint32_t rightSize_ = 0;
    };

    // Loads "sys.dic", "unk.dic", "char.bin" and "matrix.bin" from `directory`,
    // in that order, then checks that both lexicons use the matrix's context
    // sizes. Throws RorudiVurError::modelNotLoaded for a malformed file and the
    // file system's error for an unreadable one.
    explicit JapaneseMecabDictionary(const std::filesystem::path& directory);

    const Lexicon& system() const noexcept { return system_; }
    const Lexicon& unknown() const noexcept { return unknown_; }
    std::span<const std::byte> charData() const noexcept { return charData_.bytes(); }
    const std::vector<std::string>& categoryNames() const noexcept { return categoryNames_; }
    std::size_t charMapOffset() const noexcept { return charMapOffset_; }
    std::span<const std::byte> matrix() const noexcept { return matrix_.bytes(); }
    std::uint32_t leftSize() const noexcept { return leftSize_; }
    std::uint32_t rightSize() const noexcept { return rightSize_; }

    // The record of `scalar`; U+FFFF and above use the record of U+0000.
    CharInfo charInfo(char32_t scalar) const noexcept;

    // The structural checks of each file kind; each throws RorudiVurError::modelNotLoaded.
    static void validateLexicon(std::span<const std::byte> bytes, std::string_view name);
    static void validateCharCategories(std::span<const std::byte> bytes);
    static void validateConnectionMatrix(std::span<const std::byte> bytes);
    // Reads the file and checks it by its name; a file of another name (the
    // word list, say) only has to be non-empty.
    static void validateAsset(std::string_view name, const std::filesystem::path& file);

private:
    Lexicon system_;
    Lexicon unknown_;
    platform::fs::MappedFile charData_;
    std::vector<std::string> categoryNames_;
    std::size_t charMapOffset_ = 0;
    platform::fs::MappedFile matrix_;
    std::uint32_t leftSize_ = 0;
    std::uint32_t rightSize_ = 0;
};

}  // namespace velora
