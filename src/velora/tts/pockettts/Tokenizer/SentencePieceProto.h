// A reader for the vocabulary of a SentencePiece model file (its Protocol
// Buffers form): the piece texts and scores, in file order. Every other field
// is skipped by its wire type; piece types are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velora::SentencePieceProto {

struct Piece {
    std::string piece;  // U+2581 marks a word start
    float score = 0;    // log-probability; higher is better

    bool operator==(const Piece&) const = default;
};

class ParseError : public std::runtime_error {
public:
    enum class Kind {
        invalidData,    // a group or undefined wire type, or a varint over 10 bytes
        unexpectedEnd,  // the data ends inside a varint, or a field runs past its message
        invalidUtf8,    // a piece text that is not UTF-8
    };

    ParseError(Kind kind, std::size_t offset);

    Kind kind() const noexcept { return kind_; }
    // Where in the data the fault was found.
    std::size_t offset() const noexcept { return offset_; }

private:
    Kind kind_;
    std::size_t offset_;
};

// The pieces of a whole model file; empty data gives none. Throws ParseError.
std::vector<Piece> parse(std::span<const std::byte> data);

}  // namespace velora::SentencePieceProto
