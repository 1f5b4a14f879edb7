/*
 * Decodes the Protocol Buffers wire format by hand and collects the text and score of each
 * vocabulary piece. parse walks the top-level message and passes each nested piece message to
 * parsePiece, which reads it with a WireReader bounded to that message. Both readers index the
 * same data, so the offsets in a ParseError count from the start of the whole model. Errors leave
 * as exceptions, so a partial list is never returned.
 */
#include "velora/tts/pockettts/Tokenizer/SentencePieceProto.h"

#include "platform/text/UnicodeProperties.h"

#include <bit>
#include <cstring>

namespace velora::SentencePieceProto {

// Scores are little-endian on the wire and are copied straight into a float.
static_assert(std::endian::native == std::endian::little);

namespace {

// Held in the low three bits of a field's key; skipField refuses the values not listed here.
constexpr int wireVarint = 0;
constexpr int wireFixed64 = 1;
constexpr int wireLengthDelimited = 2;
constexpr int wireFixed32 = 5;

const char* describe(ParseError::Kind kind) {
    switch (kind) {
        case ParseError::Kind::invalidData: return "SentencePiece model has invalid data";
        case ParseError::Kind::unexpectedEnd: return "SentencePiece model ends unexpectedly";
        case ParseError::Kind::invalidUtf8: return "SentencePiece model has a piece that is not UTF-8";
    }
    return "SentencePiece model is malformed";
}

// Reads one field at a time from bytes [offset, end) of the data.
class WireReader {
public:
    // `end` must not lie past the data: reads are checked against `end` alone.
    WireReader(std::span<const std::byte> data, std::size_t offset, std::size_t end)
        : data_(data), offset_(offset), end_(end) {}

    bool atEnd() const noexcept { return offset_ >= end_; }
    std::size_t offset() const noexcept { return offset_; }

    // Each byte carries seven bits, lowest group first, and its top bit says that another follows:
    // AC 02 is 44 + (2 << 7) = 300. Errors give the offset of the first byte.
    std::uint64_t varint() {
        const std::size_t start = offset_;
        std::uint64_t value = 0;
        for (int index = 0; index < 10; ++index) {
            if (offset_ >= end_) throw ParseError(ParseError::Kind::unexpectedEnd, start);
            const auto byte = static_cast<std::uint8_t>(data_[offset_++]);
            // Nine bytes supply 63 bits, so only the lowest bit of the tenth has room.
            if (index == 9) {
                if (byte & 0x80) throw ParseError(ParseError::Kind::invalidData, start);
                return value | (static_cast<std::uint64_t>(byte & 1) << 63);
            }
            value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
            if (!(byte & 0x80)) return value;
        }
        return value;
    }

    // Moves past `length` bytes, which must lie within the message; returns where they start.
    std::size_t skip(std::uint64_t length) {
        const std::size_t start = offset_;
        // Compared as a remainder so that no length can overflow the sum.
        if (length > end_ - offset_) throw ParseError(ParseError::Kind::unexpectedEnd, start);
        offset_ += static_cast<std::size_t>(length);
        return start;
    }

    // Expects the key to have been read already, with the offset at the field's value.
    void skipField(int wireType) {
        switch (wireType) {
            case wireVarint: varint(); return;
            case wireFixed64: skip(8); return;
            case wireLengthDelimited: skip(varint()); return;
            case wireFixed32: skip(4); return;
            default: throw ParseError(ParseError::Kind::invalidData, offset_);
        }
    }

private:
    std::span<const std::byte> data_;
    std::size_t offset_;
    std::size_t end_;
};

Piece parsePiece(std::span<const std::byte> data, std::size_t start, std::size_t end) {
    WireReader reader(data, start, end);
    Piece piece;
    while (!reader.atEnd()) {
        const std::uint64_t key = reader.varint();
        // Key 0x0A is field 1 with wire type 2, the text; 0x15 is field 2 with wire type 5, the
        // score.
        const auto field = key >> 3;
        const auto wireType = static_cast<int>(key & 7);
        if (field == 1 && wireType == wireLengthDelimited) {
            const std::uint64_t length = reader.varint();
            const std::size_t at = reader.skip(length);
            const std::string_view text(reinterpret_cast<const char*>(data.data() + at), static_cast<std::size_t>(length));
            if (!platform::text::isValidUTF8(text)) throw ParseError(ParseError::Kind::invalidUtf8, at);
            // A repeated field overwrites the earlier one; an absent one leaves the default.
            piece.piece.assign(text);
        } else if (field == 2 && wireType == wireFixed32) {
            const std::size_t at = reader.skip(4);
            // The score can start at any byte offset, so it is copied rather than read through a
            // float pointer.
            std::memcpy(&piece.score, data.data() + at, 4);
        } else {
            // A known field number with another wire type is skipped here too.
            reader.skipField(wireType);
        }
    }
    return piece;
}

}  // namespace

ParseError::ParseError(Kind kind, std::size_t offset)
    : std::runtime_error(std::string(describe(kind)) + " at byte " + std::to_string(offset)),
      kind_(kind),
      offset_(offset) {}

std::vector<Piece> parse(std::span<const std::byte> data) {
    std::vector<Piece> pieces;
    WireReader reader(data, 0, data.size());
    while (!reader.atEnd()) {
        const std::uint64_t key = reader.varint();
        const auto wireType = static_cast<int>(key & 7);
        if ((key >> 3) == 1 && wireType == wireLengthDelimited) {
            const std::uint64_t length = reader.varint();
            const std::size_t start = reader.skip(length);
            // Stored even when its text is empty, because the tokenizer uses the position in this
            // list as the id. The sum cannot overflow, since skip has checked the length.
            pieces.push_back(parsePiece(data, start, start + static_cast<std::size_t>(length)));
        } else {
            reader.skipField(wireType);
        }
    }
    return pieces;
}

}  // namespace velora::SentencePieceProto
