/*
 * Builds vocabularies from JSON or plain text and, on request, pairs them with CTC models. Both
 * loaders read the whole file, clean spellings through sanitizeVocabularyTerm, drop a term that
 * cleans to nothing and share the same default thresholds. The loader that accepts either format
 * looks at the first significant byte and hands the path to one of them. The CTC path starts from
 * that result and swaps in a new term list carrying token ids, leaving the thresholds as loaded.
 */
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include "platform/error/FileError.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/CtcTokenizer.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TextFile.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "velora/asr/parakeet/SlidingWindow/CustomVocabulary/VocabularyTermSanitizer.h"
#include "velora/shared/AppLogger.h"

#include <nlohmann/json.hpp>

namespace velora {

namespace fs = std::filesystem;
namespace text = platform::text;

namespace {

constexpr float simpleFormatWeight = 10.0f;
constexpr int defaultMinTermLength = 3;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) result += separator;
        result += parts[i];
    }
    return result;
}

// The cleaned aliases that are not empty; none left gives no aliases at all.
std::optional<std::vector<std::string>> sanitizedAliases(const std::vector<std::string>& aliases) {
    std::vector<std::string> kept;
    for (const auto& alias : aliases) {
        // Emptiness is tested after cleaning, so an alias that cleaning reduces to nothing is
        // dropped without a log message.
        auto cleaned = sanitizeVocabularyTerm(alias).sanitized;
        if (!cleaned.empty()) kept.push_back(std::move(cleaned));
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

// The lines of a text file: split at every line break (CR LF counting once),
// empty lines dropped.
std::vector<std::u32string> lines(const std::u32string& scalars) {
    std::vector<std::u32string> result;
    std::u32string current;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        if (!isVocabularyLineBreak(scalars[i])) {
            current.push_back(scalars[i]);
            continue;
        }
        if (scalars[i] == U'\r' && i + 1 < scalars.size() && scalars[i + 1] == U'\n') ++i;
        if (!current.empty()) result.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next line is
        // collected.
        current.clear();
    }
    // The last line may end without a break and would be lost without this step.
    if (!current.empty()) result.push_back(std::move(current));
    return result;
}

// The first loop stops at the end and the second at begin, so input made up entirely of trimmed
// characters gives an empty string.
std::u32string trimmed(std::u32string_view scalars, bool (*trims)(char32_t)) {
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && trims(scalars[begin])) ++begin;
    while (end > begin && trims(scalars[end - 1])) --end;
    return std::u32string(scalars.substr(begin, end - begin));
}

bool isWhitespaceOrLineBreak(char32_t scalar) {
    return text::isWhiteSpace(scalar) || isVocabularyLineBreak(scalar);
}

bool isSpaceOrTab(char32_t scalar) { return scalar == U'\t' || text::isSpaceSeparator(scalar); }

// Parses one trimmed line. "Kubernetes: k8s, , kube" splits at the colon into the term
// "Kubernetes" and three pieces; the blank middle piece is skipped, leaving the aliases "k8s" and
// "kube" to be cleaned.
std::optional<CustomVocabularyTerm> termFromLine(std::u32string_view line) {
    const auto colon = line.find(U':');
    // Without a colon the position is npos, and substr then takes the whole line as the term.
    const auto head = line.substr(0, colon);
    auto term = sanitizeVocabularyTerm(text::utf8FromScalars(trimmed(head, isSpaceOrTab))).sanitized;
    // A line with no usable term is dropped together with its aliases, as with ": k8s".
    if (term.empty()) return std::nullopt;
    std::vector<std::string> aliases;
    if (colon != std::u32string_view::npos) {
        // Only the first colon separates; any later one stays part of an alias.
        auto rest = line.substr(colon + 1);
        while (true) {
            const auto comma = rest.find(U',');
            const auto piece = trimmed(rest.substr(0, comma), isSpaceOrTab);
            if (!piece.empty()) aliases.push_back(text::utf8FromScalars(piece));
            // The test comes after the piece is stored, because the last alias has no comma behind
            // it.
            if (comma == std::u32string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    return CustomVocabularyTerm(std::move(term), simpleFormatWeight, sanitizedAliases(aliases));
}

}  // namespace

CustomVocabularyContext::CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha,
                                                 float minCtcScore, float minSimilarity,
                                                 float minCombinedConfidence, int minTermLength)
    : terms(std::move(terms)),
      alpha(alpha),
      minCtcScore(minCtcScore),
      minSimilarity(minSimilarity),
      minCombinedConfidence(minCombinedConfidence),
      minTermLength(minTermLength) {}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
    // Decoding finishes before any term is cleaned, so a malformed document throws without logging
    // term warnings.
    const auto config = configFromJson(nlohmann::json::parse(readWholeTextFile(file)));
    const AppLogger logger("CustomVocabulary");
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : config.terms) {
        auto cleaned = sanitizeVocabularyTerm(term.text());
        if (!cleaned.warnings.empty()) {
            logger.warning("Term '" + term.text() + "': " + joined(cleaned.warnings, ", "));
        }
        // Warnings were logged above first, so a skipped term can produce two messages: why it was
        // changed and that it was dropped.
        if (cleaned.sanitized.empty()) {
            logger.warning("Term '" + term.text() + "' is empty after sanitization, skipping");
            continue;
        }
        terms.emplace_back(std::move(cleaned.sanitized), term.weight(),
                           term.aliases() ? sanitizedAliases(*term.aliases()) : std::nullopt, term.tokenIds(),
                           term.ctcTokenIds(), term.minSimilarity());
    }
    // Defaults replace absent settings only; an explicit 0 in the file is kept.
    return CustomVocabularyContext(std::move(terms), config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
                                   config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
                                   config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
                                   config.minCombinedConfidence.value_or(
                                       ContextBiasingConstants::defaultMinCombinedConfidence),
                                   config.minTermLength.value_or(defaultMinTermLength));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path& file) {
    const auto bytes = readWholeTextFile(file);
    // The bytes are checked before they are decoded into scalars, so bad encoding fails the whole
    // file instead of yielding altered terms.
    if (!text::isValidUTF8(bytes)) {
        // The platform's "inapplicable text encoding" file error.
        throw platform::FileError("NSCocoaErrorDomain", 261,
                                  "The file \"" + file.filename().string() +
                                      "\" couldn't be opened using text encoding Unicode (UTF-8).",
                                  file);
    }
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& line : lines(text::unicodeScalars(bytes))) {
        const auto content = trimmed(line, isWhitespaceOrLineBreak);
        // The test runs on the trimmed line, so an indented "#" also marks a comment. A "#" later
        // in the line does not.
        if (content.empty() || content.front() == U'#') continue;
        if (auto term = termFromLine(content)) terms.push_back(std::move(*term));
    }
    return CustomVocabularyContext(std::move(terms), ContextBiasingConstants::defaultAlpha,
                                   ContextBiasingConstants::defaultMinVocabCtcScore,
                                   ContextBiasingConstants::defaultMinSimilarity,
                                   ContextBiasingConstants::defaultMinCombinedConfidence, defaultMinTermLength);
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path& file) {
    const auto bytes = readWholeTextFile(file);
    const auto first = bytes.find_first_not_of(" \t\n\r");
    // The bytes read here only decide the format; the chosen loader reads the file again. A file
    // that is empty or holds only these blanks goes to the text loader and gives a vocabulary
    // without terms.
    if (first != std::string::npos && bytes[first] == '{') return load(file);
    return loadFromSimpleFormat(file);
}

CtcVocabularyLoad CustomVocabularyContext::loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant) {
    // The models are fetched and loaded before the vocabulary is read, so a model error is
    // reported ahead of a bad vocabulary path.
    const auto folder = CtcModels::download(std::nullopt, ctcVariant, false);
    auto models = CtcModels::load(folder, ctcVariant);
    auto vocabulary = loadVocabularyFile(fs::path(path));
    const auto tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcVariant));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& term : vocabulary.terms) {
        // Only the canonical text is encoded; aliases are carried over without token ids of their
        // own.
        auto ids = tokenizer->encode(term.text());
        if (ids.empty()) continue;
        // Terms have no setters, so a new one is built. The nullopt clears token ids that came
        // from a JSON file, and the new ids take the ctcTokenIds place.
        terms.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(ids),
                           term.minSimilarity());
    }
    vocabulary.terms = std::move(terms);
    return CtcVocabularyLoad{std::move(vocabulary), std::move(models)};
}

}  // namespace velora
