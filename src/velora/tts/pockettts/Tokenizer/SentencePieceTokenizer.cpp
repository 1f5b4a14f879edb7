/*
 * Encodes text as the ids of the vocabulary pieces with the highest total score. The constructor
 * parses the model and builds the lookups: piece text to id, byte to byte piece, and a trie over
 * the bytes of the pieces. encode marks the word starts, and viterbiDecode then finds the best
 * path through the trie, turning to byteFallbackIds for a character without a piece. The encoding
 * methods are const and work on local tables only.
 */
#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace velora {

namespace {

constexpr std::string_view wordMark = "\xE2\x96\x81";  // U+2581

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuation(char byte) { return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80; }

// Spaces become word marks and one mark goes in front; nothing else changes.
// Invalid UTF-8 reads as U+FFFD, as everywhere else text is decoded.
std::string prepare(std::string_view text) {
    // Declared outside the branch because `text` may point into it until the end of the function.
    std::string valid;
    if (!platform::text::isValidUTF8(text)) {
        valid = platform::text::utf8FromScalars(platform::text::unicodeScalars(text));
        text = valid;
    }
    std::string prepared;
    prepared.reserve(text.size() + wordMark.size() * 4);
    prepared += wordMark;
    for (char byte : text) {
        if (byte == ' ') {
            prepared += wordMark;
        } else {
            prepared += byte;
        }
    }
    return prepared;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::span<const std::byte> modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
    pieceToId_.reserve(pieces_.size());
    // Starting from zero keeps the unknown score at -10 or below, even if no piece has a negative
    // score.
    float minimum = 0;
    for (std::size_t id = 0; id < pieces_.size(); ++id) {
        const auto& piece = pieces_[id];
        // When a text occurs twice, the later id wins.
        pieceToId_.insert_or_assign(piece.piece, static_cast<int>(id));
        // Counted in scalars, the unit in which viterbiDecode measures its candidates.
        maxPieceLength_ =
            std::max(maxPieceLength_, static_cast<int>(platform::text::unicodeScalars(piece.piece).size()));
        if (piece.score < minimum) minimum = piece.score;
    }
    // An unknown character costs more than any single piece: a lowest score of -12.5 gives -22.5.
    unknownScore_ = minimum - 10;
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        const auto found = pieceToId_.find(std::string_view(name));
        if (found != pieceToId_.end()) byteToId_[static_cast<std::uint8_t>(byte)] = found->second;
    }
    // Node 0 is the root; -1 means that no piece ends at a node.
    trieIds_.push_back(-1);
    trieEdges_.reserve(pieceToId_.size() * 4);
    for (const auto& [text, id] : pieceToId_) {
        int node = 0;
        for (char byte : text) {
            // A byte fits in the low eight bits, so each pair of node and byte has its own key.
            // The unsigned cast keeps bytes above 0x7F from spilling into the node's bits.
            const auto key = (static_cast<std::uint64_t>(node) << 8) | static_cast<std::uint8_t>(byte);
            // A new node's number is the current size of trieIds_, so the push on the next line
            // must follow at once.
            const auto [edge, added] = trieEdges_.try_emplace(key, static_cast<int>(trieIds_.size()));
            if (added) trieIds_.push_back(-1);
            node = edge->second;
        }
        // The empty text can never be a candidate, so the root stays without an id.
        if (node != 0) trieIds_[static_cast<std::size_t>(node)] = id;
    }
}

int SentencePieceTokenizer::child(int node, std::uint8_t byte) const {
    const auto found = trieEdges_.find((static_cast<std::uint64_t>(node) << 8) | byte);
    return found == trieEdges_.end() ? -1 : found->second;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
    // Tested before prepare, which would turn empty text into a lone word mark.
    if (text.empty() || pieces_.empty()) return {};
    return viterbiDecode(prepare(text));
}

std::vector<int> SentencePieceTokenizer::viterbiDecode(std::string_view text) const {
    // The byte offset of every scalar, and of the end.
    std::vector<std::size_t> offsets;
    offsets.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // For a word mark followed by "a" this stores 0 and 3, and the end offset 4 is added
        // below.
        if (!isContinuation(text[i])) offsets.push_back(i);
    }
    const std::size_t n = offsets.size();
    offsets.push_back(text.size());
    if (n == 0) return {};

    struct Back {
        int id = 0;
        std::size_t start = 0;
    };
    // best[i] is the highest score of a path covering the first i scalars, and back[i] is that
    // path's last step.
    std::vector<float> best(n + 1, -std::numeric_limits<float>::infinity());
    std::vector<Back> back(n + 1);
    best[0] = 0;
    const auto longest = static_cast<std::size_t>(maxPieceLength_);
    for (std::size_t j = 0; j < n; ++j) {
        // Walk the trie along the text; a piece ending at a scalar boundary is a
        // candidate of that length. Lengths come in increasing order.
        bool singlePiece = false;
        int node = 0;
        std::size_t length = 0;
        for (std::size_t at = offsets[j]; at < text.size() && length < longest;) {
            node = child(node, static_cast<std::uint8_t>(text[at]));
            // No piece starts with these bytes, so no longer one can match either.
            if (node < 0) break;
            ++at;
            // Inside a multi-byte character the walk goes on, but neither a length nor a candidate
            // is counted.
            if (at != offsets[j + length + 1]) continue;
            ++length;
            const int id = trieIds_[static_cast<std::size_t>(node)];
            if (id < 0) continue;
            if (length == 1) singlePiece = true;
            const float score = best[j] + pieces_[static_cast<std::size_t>(id)].score;
            // Only a strictly better score replaces: of equal paths, the earliest-starting last piece stays.
            if (best[j + length] < score) {
                best[j + length] = score;
                back[j + length] = {id, j};
            }
        }
        // Offered only when no piece covers this one scalar, so that each position has a step to
        // the next and the end can be reached.
        if (!singlePiece) {
            const float score = best[j] + unknownScore_;
            if (best[j + 1] < score) {
                best[j + 1] = score;
                back[j + 1] = {-1, j};
            }
        }
    }

    std::vector<int> ids;
    // Follows the steps back from the end, so the ids are gathered last to first.
    for (std::size_t position = n; position > 0;) {
        const Back step = back[position];
        if (step.id == -1) {
            const auto bytes = byteFallbackIds(text.substr(offsets[step.start], offsets[step.start + 1] - offsets[step.start]));
            // Added in reverse because the whole list is turned round below: byte ids 5, 6 go in
            // as 6, 5 and come out as 5, 6.
            ids.insert(ids.end(), bytes.rbegin(), bytes.rend());
        } else {
            ids.push_back(step.id);
        }
        position = step.start;
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

std::vector<int> SentencePieceTokenizer::byteFallbackIds(std::string_view character) const {
    if (byteToId_.empty()) return {};
    std::vector<int> ids;
    for (char byte : character) {
        const auto found = byteToId_.find(static_cast<std::uint8_t>(byte));
        // All or nothing: if one byte has no piece, the character adds no ids.
        if (found == byteToId_.end()) return {};
        ids.push_back(found->second);
    }
    return ids;
}

}  // namespace velora
