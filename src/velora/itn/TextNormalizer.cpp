#include "velora/itn/TextNormalizer.h"

#include "platform/nl/LexicalTagger.h"
#include "text_processing/text_processing.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velora {
namespace {

struct NormalizerStringRelease {
    void operator()(char* text) const { nemo_free_string(text); }
};

// Takes over a string the C library returned: copied and released at once.
std::optional<std::string> normalizerTake(char* returned) {
    const std::unique_ptr<char, NormalizerStringRelease> owner(returned);
    if (!owner) return std::nullopt;
    return std::string(owner.get());
}

std::string normalizerOrInput(char* returned, std::string_view input) {
    auto taken = normalizerTake(returned);
    return taken ? std::move(*taken) : std::string(input);
}

constexpr std::array<std::string_view, 9> normalizerAmbiguousWords = {
    "period", "dash", "colon", "pipe", "slash", "dot", "plus", "hash", "percent"};

bool normalizerIsAmbiguous(std::string_view piece) {
    return std::any_of(normalizerAmbiguousWords.begin(), normalizerAmbiguousWords.end(), [&](std::string_view word) {
        return word.size() == piece.size() && std::equal(word.begin(), word.end(), piece.begin(), [](char a, char b) {
                   return a == ((b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b);
               });
    });
}

bool normalizerHides(platform::nl::LexicalClass lexicalClass) {
    using platform::nl::LexicalClass;
    return lexicalClass == LexicalClass::noun || lexicalClass == LexicalClass::verb ||
           lexicalClass == LexicalClass::adjective || lexicalClass == LexicalClass::adverb;
}

std::string normalizerEncode(char32_t scalar) {
    std::string bytes;
    if (scalar < 0x10000) {
        bytes += static_cast<char>(0xE0 | (scalar >> 12));
    } else {
        bytes += static_cast<char>(0xF0 | (scalar >> 18));
        bytes += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    }
    bytes += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (scalar & 0x3F));
    return bytes;
}

// Length of the UTF-8 sequence a lead byte starts (1 for anything else).
std::size_t normalizerSequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Private-use scalars, from U+E000 on, that the input does not hold, so
// restoring never touches a character the caller wrote.
class NormalizerPlaceholders {
public:
    explicit NormalizerPlaceholders(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = std::min(normalizerSequenceLength(static_cast<unsigned char>(text[i])),
                                                text.size() - i);
            if (length >= 3) taken_.emplace(text.substr(i, length));
            i += length;
        }
    }

    // The next free placeholder as UTF-8; nothing once every private-use
    // scalar is used up.
    std::optional<std::string> next() {
        while (current_ <= 0x10FFFD) {
            const char32_t scalar = current_;
            current_ = scalar == 0xF8FF ? 0xF0000 : scalar == 0xFFFFD ? 0x100000 : scalar + 1;
            std::string encoded = normalizerEncode(scalar);
            if (!taken_.contains(encoded)) return encoded;
        }
        return std::nullopt;
    }

private:
    std::unordered_set<std::string> taken_;
    char32_t current_ = 0xE000;
};

struct NormalizerMaskedText {
    std::string text;
    std::unordered_map<std::string, std::string> restore;  // placeholder -> word as written
};

std::vector<std::pair<std::size_t, std::size_t>> normalizerPieces(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;  // offset, length
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (i > start) pieces.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    return pieces;
}

std::optional<platform::nl::LexicalTagger> normalizerTagger(std::string_view text) {
    try {
        return platform::nl::LexicalTagger(std::string(text));
    } catch (const platform::nl::LexicalTaggerError&) {
        return std::nullopt;  // without word classes nothing is hidden
    }
}

NormalizerMaskedText normalizerMask(std::string_view text) {
    const auto pieces = normalizerPieces(text);
    const bool anyAmbiguous = std::any_of(pieces.begin(), pieces.end(), [&](const auto& piece) {
        return normalizerIsAmbiguous(text.substr(piece.first, piece.second));
    });
    if (!anyAmbiguous) return {std::string(text), {}};

    const auto tagger = normalizerTagger(text);
    NormalizerPlaceholders placeholders(text);
    NormalizerMaskedText masked;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const auto [offset, length] = pieces[index];
        const std::string_view piece = text.substr(offset, length);
        if (index > 0) masked.text += ' ';
        std::optional<std::string> placeholder;
        if (pieces.size() >= 2 && tagger && normalizerIsAmbiguous(piece)) {
            const auto lexicalClass = tagger->tag(offset);
            if (lexicalClass && normalizerHides(*lexicalClass)) placeholder = placeholders.next();
        }
        if (placeholder) {
            masked.text += *placeholder;
            masked.restore.emplace(std::move(*placeholder), std::string(piece));
        } else {
            masked.text += piece;
        }
    }
    return masked;
}

std::string normalizerRestore(const std::string& normalized, const NormalizerMaskedText& masked) {
    if (masked.restore.empty()) return normalized;
    std::string restored;
    restored.reserve(normalized.size());
    for (std::size_t i = 0; i < normalized.size();) {
        const std::size_t length =
            std::min(normalizerSequenceLength(static_cast<unsigned char>(normalized[i])), normalized.size() - i);
        const std::string_view sequence(normalized.data() + i, length);
        const auto found = length >= 3 ? masked.restore.find(std::string(sequence)) : masked.restore.end();
        restored += found != masked.restore.end() ? std::string_view(found->second) : sequence;
        i += length;
    }
    return restored;
}

// Masks, normalises the sentence with `call` and restores; nothing when the
// library gives nothing.
// The masking reads what the library will read: the text up to a NUL.
template <class Call>
std::optional<std::string> normalizerSentence(std::string_view text, Call&& call) {
    const NormalizerMaskedText masked = normalizerMask(text.substr(0, text.find('\0')));
    const auto normalized = normalizerTake(call(masked.text.c_str()));
    if (!normalized) return std::nullopt;
    return normalizerRestore(*normalized, masked);
}

}  // namespace

const TextNormalizer& TextNormalizer::shared() {
    static const TextNormalizer instance;
    return instance;
}

std::string TextNormalizer::normalize(std::string_view text) const {
    return normalizerOrInput(nemo_normalize(std::string(text).c_str()), text);
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
    return normalizerOrInput(nemo_tn_normalize(std::string(text).c_str()), text);
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return normalizerOrInput(nemo_tn_normalize_sentence(std::string(text).c_str()), text);
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    auto normalized = normalizerSentence(text, [](const char* masked) { return nemo_normalize_sentence(masked); });
    return normalized ? std::move(*normalized) : std::string(text);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    auto normalized = normalizerSentence(text, [&](const char* masked) {
        return nemo_normalize_sentence_with_options(masked, 0, maxSpanTokens, 0);
    });
    return normalized ? std::move(*normalized) : std::string(text);
}

ASRResult TextNormalizer::normalize(const ASRResult& result) const {
    auto normalized =
        normalizerSentence(result.text, [](const char* masked) { return nemo_normalize_sentence(masked); });
    if (!normalized || *normalized == result.text) return result;
    ASRResult rewritten = result;
    rewritten.text = std::move(*normalized);
    rewritten.performanceMetrics.reset();
    return rewritten;
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    return nemo_remove_rule(std::string(spoken).c_str()) != 0;
}

void TextNormalizer::clearRules() const { nemo_clear_rules(); }

std::uint32_t TextNormalizer::ruleCount() const { return nemo_rule_count(); }

std::optional<std::string> TextNormalizer::version() const {
    const char* text = nemo_version();
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace velora
