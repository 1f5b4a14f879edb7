/*
 * Appends protobuf fields to one growing string. A field method writes a key, then the value, and
 * returns the writer so that calls chain. Bytes come out in call order and nothing is checked, so
 * a nested message has to be complete before it is copied into its parent.
 */
#include "support/tts/ProtoWireWriter.h"

#include <cstring>

namespace ttsfixtures {

// Seven bits go out per byte, lowest first, with the high bit set while more follow: 300 becomes
// AC 02. The do loop gives zero its one 00 byte.
ProtoWireWriter& ProtoWireWriter::rawVarint(std::uint64_t value) {
    do {
        auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        if (value != 0) byte |= 0x80;
        data_ += static_cast<char>(byte);
    } while (value != 0);
    return *this;
}

// Field 9 with wire type 1 gives 9 * 8 + 1 = 73. Widening before the shift keeps the top bits of a
// large field number.
ProtoWireWriter& ProtoWireWriter::key(std::uint32_t field, int wireType) {
    return rawVarint((static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(wireType & 7));
}

ProtoWireWriter& ProtoWireWriter::varint(std::uint32_t field, std::uint64_t value) {
    return key(field, 0).rawVarint(value);
}

ProtoWireWriter& ProtoWireWriter::bytes(std::uint32_t field, std::string_view data) {
    key(field, 2).rawVarint(data.size());
    data_ += data;
    return *this;
}

ProtoWireWriter& ProtoWireWriter::message(std::uint32_t field, const ProtoWireWriter& message) {
    return bytes(field, message.data());
}

ProtoWireWriter& ProtoWireWriter::fixed32(std::uint32_t field, std::uint32_t value) {
    key(field, 5);
    // Shifting puts the low byte first whatever the host's byte order.
    for (int i = 0; i < 4; ++i) data_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
}

ProtoWireWriter& ProtoWireWriter::floatField(std::uint32_t field, float value) {
    std::uint32_t bits;
    // Copies the bit pattern, where a cast would convert the number: 1.0f goes out as 00 00 80 3F.
    std::memcpy(&bits, &value, 4);
    return fixed32(field, bits);
}

ProtoWireWriter& ProtoWireWriter::fixed64(std::uint32_t field, std::uint64_t value) {
    key(field, 1);
    for (int i = 0; i < 8; ++i) data_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
}

ProtoWireWriter& ProtoWireWriter::raw(std::string_view data) {
    data_ += data;
    return *this;
}

ProtoWireWriter sentencePiece(std::string_view text, float score, int type) {
    ProtoWireWriter piece;
    piece.bytes(1, text).floatField(2, score).varint(3, static_cast<std::uint64_t>(type));
    return piece;
}

std::string sentencePieceModel(const std::vector<std::pair<std::string, float>>& pieces) {
    ProtoWireWriter trainer;
    trainer.bytes(1, "corpus.txt").varint(3, 4001).fixed64(9, 0x3FF0000000000000ull);
    ProtoWireWriter model;
    model.message(2, trainer);
    for (const auto& [text, score] : pieces) model.message(1, sentencePiece(text, score));
    ProtoWireWriter normalizer;
    normalizer.bytes(1, "identity").varint(3, 1);
    model.message(3, normalizer);
    return model.data();
}

}  // namespace ttsfixtures
