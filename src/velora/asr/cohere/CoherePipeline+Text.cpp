// The token side of the Cohere recogniser: score rules of the greedy search,
// the vocabulary file, ids to text, and the merge of overlapping windows.
#include "velora/asr/cohere/CoherePipeline.h"

#include "platform/error/FileError.h"
#include "platform/text/Unicode.h"
#include "velora/asr/RecognizerText.h"
#include "velora/asr/TokenStreamMerge.h"
#include "velora/asr/cohere/CohereAsrError.h"
#include "velora/asr/parakeet/PieceText.h"
#include "velora/shared/AppLogger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <unordered_set>

namespace velora {

namespace {

// Far below ordinary scores yet finite, so a banned id still compares as a normal number.
constexpr float bannedScore = -1e9f;
// Ids 0 to 4 are the unknown, no-speech, padding, end and start tokens, which carry no text.
constexpr int firstTextId = 5;

bool validIndex(int id, std::size_t count) { return id >= 0 && static_cast<std::size_t>(id) < count; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string readWhole(const std::filesystem::path& file) {
    // Cleared first so that an older error is not reported as this one; EIO stands in when the
    // stream fails without setting errno.
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) throw platform::FileError(errno ? errno : EIO, "open", file);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) throw platform::FileError(EIO, "read", file);
    return text;
}

// Pending bytes decoded as UTF-8 (malformed sequences as U+FFFD) onto the text.
void flushBytes(std::string& bytes, std::string& text) {
    if (bytes.empty()) return;
    text += platform::text::utf8FromScalars(platform::text::unicodeScalars(bytes));
    bytes.clear();
}


}  // namespace

void CoherePipeline::applyRepetitionPenalty(std::span<float> scores, std::span<const int> history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    std::unordered_set<int> seen;
    for (int id : history) {
        // An id is penalised once however often it occurs, so the penalty does not compound.
        if (!validIndex(id, scores.size()) || !seen.insert(id).second) continue;
        float& score = scores[static_cast<std::size_t>(id)];
        // Dividing a negative score would raise it, so the sign decides: with a penalty of 2, 4
        // becomes 2 and -4 becomes -8.
        score = score >= 0 ? score / penalty : score * penalty;
    }
}

// Bans the ids that followed earlier occurrences of the last n - 1 ids of the history. With n = 3
// and history 5, 7, 9, 5, 7 the prefix is 5, 7; it matches at position 0, so 9 is banned.
void CoherePipeline::applyNoRepeatNgram(std::span<float> scores, std::span<const int> history, int n) {
    if (n < 1) return;
    auto ban = [&](int id) {
        if (validIndex(id, scores.size())) scores[static_cast<std::size_t>(id)] = bannedScore;
    };
    if (n == 1) {
        for (int id : history) ban(id);
        return;
    }
    const std::size_t prefixLength = static_cast<std::size_t>(n) - 1;
    if (history.size() < static_cast<std::size_t>(n)) return;  // no earlier n-gram can exist
    const auto prefix = history.last(prefixLength);
    // The bound leaves room for an id after the match, which also keeps the prefix from matching
    // itself at the end.
    for (std::size_t j = 0; j + static_cast<std::size_t>(n) <= history.size(); ++j) {
        if (std::equal(prefix.begin(), prefix.end(), history.begin() + static_cast<std::ptrdiff_t>(j))) {
            ban(history[j + prefixLength]);
        }
    }
}

std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
    // Exactly two hex digits between the brackets: "<0x41>" gives 65. Other pieces are ordinary
    // text.
    if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with(">")) return std::nullopt;
    const int high = hexDigit(piece[3]);
    const int low = hexDigit(piece[4]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(std::span<const int> ids, const Vocabulary& vocabulary) {
    std::string text;
    std::string bytes;
    // Byte pieces are collected until a text piece arrives, because one character may be spread
    // over several tokens: "<0xC3>" then "<0xA9>" make one "é", while each alone would decode as
    // malformed. Skipped ids do not flush, so bytes on both sides of one still join.
    for (int id : ids) {
        if (id < firstTextId) continue;
        const auto found = vocabulary.find(id);
        if (found == vocabulary.end()) continue;
        const std::string& piece = found->second;
        if (piece.empty() || piece.starts_with("<|")) continue;
        if (const auto byte = parseByteFallback(piece)) {
            bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        // Pending bytes come before this piece in the text, so they are written first.
        flushBytes(bytes, text);
        text += piece;
    }
    // The ids may end in byte pieces, which no later text piece would flush.
    flushBytes(bytes, text);
    const std::string spaced = RecognizerText::wordMarksAsSpaces(text);
    return std::string(RecognizerText::trimmedBlanks(spaced));
}

std::vector<int> CoherePipeline::mergeTokenStreams(std::span<const int> prefix, std::span<const int> suffix,
                                                   int windowTokens, int minMatch) {
    return TokenStreamMerge::merged(prefix, suffix, windowTokens, minMatch);
}

CoherePipeline::Vocabulary CoherePipeline::loadVocabulary(const std::filesystem::path& vocabDir) {
    // Malformed JSON leaves as the parser's own exception; only a wrong structure becomes a
    // CohereAsrError.
    const auto document = nlohmann::json::parse(readWhole(vocabDir / "vocab.json"));
    const auto invalid = [] { return CohereAsrError::modelNotFound("Invalid vocab.json format"); };
    if (!document.is_object()) throw invalid();
    Vocabulary vocabulary;
    for (const auto& [key, value] : document.items()) {
        // The value is checked before the key, so one non-string value fails the load even under a
        // key that is not an id. Keys that yield no id are otherwise skipped, and a repeated id
        // keeps the last value.
        if (!value.is_string()) throw invalid();
        if (const auto id = RecognizerText::tokenIdFromKey(key)) vocabulary[*id] = value.get<std::string>();
    }
    static const AppLogger logger("CoherePipeline");
    logger.info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

}  // namespace velora
