// The unigram SentencePiece tokenizer of a PocketTTS language pack: spaces
// become word marks (U+2581), one mark goes in front, and a Viterbi search
// over the piece scores picks the segmentation; a character no piece covers
// falls back to its UTF-8 byte pieces, or is dropped when some are missing.
// Immutable; any number of threads may encode at once.
//
//   velora::SentencePieceTokenizer tokenizer(modelBytes);
//   tokenizer.encode("Hello world");   // ids of ▁Hello▁world
#pragma once

#include "velora/tts/pockettts/Tokenizer/SentencePieceProto.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velora {

class SentencePieceTokenizer {
public:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
    };
    using PieceMap = std::unordered_map<std::string, int, TextHash, std::equal_to<>>;

    // Throws SentencePieceProto::ParseError for a damaged model.
    explicit SentencePieceTokenizer(std::span<const std::byte> modelData);

    const std::vector<SentencePieceProto::Piece>& pieces() const noexcept { return pieces_; }
    // Piece text to id; of pieces sharing a text, the later id.
    const PieceMap& pieceToId() const noexcept { return pieceToId_; }
    // The longest piece in Unicode scalars.
    int maxPieceLength() const noexcept { return maxPieceLength_; }
    // Byte value to the id of its "<0xXX>" piece, for the bytes that have one.
    const std::unordered_map<std::uint8_t, int>& byteToId() const noexcept { return byteToId_; }
    // The score of one unknown-character step: the lowest score (at most 0) less 10.
    float unknownScore() const noexcept { return unknownScore_; }

    // The ids of `text`; empty for empty text and for a model without pieces.
    std::vector<int> encode(std::string_view text) const;

private:
    // The search over text already prepared (valid UTF-8 with its word marks).
    std::vector<int> viterbiDecode(std::string_view prepared) const;
    // The ids of the byte pieces of one character's UTF-8 bytes; none unless all exist.
    std::vector<int> byteFallbackIds(std::string_view character) const;
    // The piece that continues `node` with `byte`, as a trie node; -1 for none.
    int child(int node, std::uint8_t byte) const;

    // The pieces as a byte trie, so a search from one position stops at the
    // first byte no piece continues with instead of trying every length.
    std::vector<int> trieIds_;  // per node: the id of the piece ending there, or -1
    std::unordered_map<std::uint64_t, int> trieEdges_;  // (node << 8 | byte) to node

    std::vector<SentencePieceProto::Piece> pieces_;
    PieceMap pieceToId_;
    int maxPieceLength_ = 0;
    std::unordered_map<std::uint8_t, int> byteToId_;
    float unknownScore_ = -10;
};

}  // namespace velora
