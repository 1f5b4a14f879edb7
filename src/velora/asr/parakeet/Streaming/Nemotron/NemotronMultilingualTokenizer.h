// The multilingual Nemotron vocabulary: the shared Tokenizer plus the ids of
// the language-tag tokens ("<en>", "<de>", ...) that the model emits to name
// the language it hears. Decoding keeps the tags out of the text and reports
// the language of the first one.
//
//   velora::NemotronMultilingualTokenizer tokenizer(folder / "tokenizer.json", config.langTagTokenIds());
//   auto decoded = tokenizer.decode({8, 5, 6});   // {"hello world", "de"} when 8 is "<de>"
//
// Immutable once made: the recognisers sharing one model set share one.
#pragma once

#include "velora/asr/parakeet/Streaming/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

struct NemotronMultilingualDecoded {
    std::string text;  // language tags removed
    std::optional<std::string> detectedLanguage;  // named by the first tag that has a piece

    friend bool operator==(const NemotronMultilingualDecoded&, const NemotronMultilingualDecoded&) = default;
};

class NemotronMultilingualTokenizer {
public:
    // Reads the vocabulary with Tokenizer; its errors pass through unchanged.
    NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath, std::set<std::int64_t> langTagTokenIds);

    // Tag ids never become text; the first tag with a piece names the language
    // (its piece without the angle brackets). The other ids are decoded by the
    // base tokenizer and every run of spaces is made one space.
    NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    // The piece exactly as stored (word marks and brackets kept), or none.
    std::optional<std::string> rawToken(std::int64_t forId) const { return base_.piece(forId); }
    // The lowest tag id whose piece is exactly "<language>" (no case folding), or none.
    std::optional<std::int64_t> langTagTokenId(std::string_view language) const;

    const Tokenizer& base() const noexcept { return base_; }
    const std::set<std::int64_t>& langTagTokenIds() const noexcept { return langTagTokenIds_; }

    // "<ja>" gives "ja" and "<>" gives ""; anything not wrapped in both brackets stays as it is.
    static std::string stripAngleBrackets(std::string_view piece);

private:
    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

}  // namespace velora
