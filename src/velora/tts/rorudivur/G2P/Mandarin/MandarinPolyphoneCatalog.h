// The polyphonic characters the g2pW model knows and their candidate readings,
// read from "POLYPHONIC_CHARS.txt" (one "<hanzi><tab or space><bopomofo>"
// line per reading). Every distinct reading is a label; a label's index in the
// sorted label list is the model's class index. Immutable once built.
//
//   MandarinPolyphoneCatalog catalog("行\tㄒㄧㄥˊ\n行\tㄏㄤˊ\n");
//   catalog.labels();            // {"ㄏㄤˊ", "ㄒㄧㄥˊ"}
//   catalog.candidates("行");     // {1, 0}
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class MandarinPolyphoneCatalog {
public:
    class LoadError : public std::runtime_error {
    public:
        enum class Kind { malformed };
        // "POLYPHONIC_CHARS.txt parse error: <detail>"
        static LoadError malformed(std::string detail);

        Kind kind() const noexcept { return Kind::malformed; }
        const std::string& detail() const noexcept { return detail_; }
        const char* errorDescription() const noexcept { return what(); }

    private:
        explicit LoadError(std::string detail);
        std::string detail_;
    };

    // The catalogue with no characters.
    MandarinPolyphoneCatalog() = default;
    // Parses the text of the file; throws LoadError naming the faulty line.
    explicit MandarinPolyphoneCatalog(std::string_view text);

    // Reads the file as UTF-8 and parses it; read and decoding errors
    // (platform::FileError) pass unchanged.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    // Every polyphonic character, in order of first appearance.
    const std::vector<std::string>& chars() const noexcept { return chars_; }
    // Every distinct reading, in ascending scalar order after canonical composition.
    const std::vector<std::string>& labels() const noexcept { return labels_; }
    // Each character's label indexes, in file order, without repeats.
    const std::map<std::string, std::vector<int>>& candidatesByChar() const noexcept { return candidatesByChar_; }
    // Each character's index in chars().
    const std::map<std::string, int>& charIndex() const noexcept { return charIndex_; }

    // The label indexes of a character; none for a character not in the catalogue.
    std::optional<std::vector<int>> candidates(const std::string& character) const;
    // labels()[label]; none for an index out of range.
    std::optional<std::string> bopomofo(std::int64_t label) const;
    // bopomofo(label) in tone-digit form.
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;

    // A label with its tone mark written as a digit: "ˊ" → 2, "ˇ" → 3,
    // "ˋ" → 4, "˙" → 5, no mark → 1 appended ("ㄓㄨㄥˋ" → "ㄓㄨㄥ4").
    // Empty stays empty.
    static std::string toneDigitForm(std::string_view label);

    bool operator==(const MandarinPolyphoneCatalog&) const = default;

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<int>> candidatesByChar_;
    std::map<std::string, int> charIndex_;
};

}  // namespace velora
