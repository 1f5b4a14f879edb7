// Reading SentencePiece model files and encoding text with them.

#include "support/tts/ProtoWireWriter.h"
#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

#include <gtest/gtest.h>

namespace velora {
namespace {

using ttsfixtures::ProtoWireWriter;
using ttsfixtures::sentencePiece;
using ttsfixtures::sentencePieceModel;
using Ids = std::vector<int>;
using ProtoKind = SentencePieceProto::ParseError::Kind;

std::span<const std::byte> asBytes(const std::string& data) {
    return std::as_bytes(std::span(data.data(), data.size()));
}

SentencePieceTokenizer tokenizerOf(const std::string& data) { return SentencePieceTokenizer(asBytes(data)); }

// The vocabulary of the examples: word marks, a whole word that ties with
// its two parts, and byte pieces for "é" and "A" only.
const std::string& exampleModel() {
    static const std::string model = sentencePieceModel({
        {"<unk>", 0},     {"▁", -1},        {"▁he", -2},      {"llo", -2.5},
        {"▁hello", -4.5}, {"<0xC3>", -5},   {"<0xA9>", -5},   {"<0x41>", -6},
    });
    return model;
}

std::optional<ProtoKind> parseFault(const std::string& data) {
    try {
        SentencePieceProto::parse(asBytes(data));
    } catch (const SentencePieceProto::ParseError& error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(SentencePieceTokenizerTests, ViterbiSearchWithByteFallback) {
    const auto tokenizer = tokenizerOf(exampleModel());
    EXPECT_EQ(tokenizer.pieces().size(), 8u);
    EXPECT_EQ(tokenizer.unknownScore(), -16);
    EXPECT_EQ(tokenizer.maxPieceLength(), 6);
    EXPECT_EQ(tokenizer.byteToId(), (std::unordered_map<std::uint8_t, int>{{0xC3, 5}, {0xA9, 6}, {0x41, 7}}));

    struct Case {
        std::string text;
        Ids ids;
    };
    const Case cases[] = {
        {"hello", {4}},            // ties with ▁he + llo: the longer last piece wins
        {"é", {1, 5, 6}},          // no piece: its bytes in UTF-8 order
        {"hello é", {4, 1, 5, 6}},
        {"<0x41>", {1, 7}},        // a byte piece's name is text like any other
        {"\t", {1}},               // no piece and no byte piece: dropped
        {"\thello", {1, 3}},       // the unknown characters around "llo" drop out alone
        {"", {}},
        {" ", {1, 1}},             // a leading space gives two marks
        {"A", {1, 7}},
        {"中", {1}},               // bytes E4 B8 AD have no pieces
        {"hello\xFF", {4}},        // an invalid byte reads as U+FFFD, which has no byte pieces
    };
    for (const auto& c : cases) EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
}

TEST(SentencePieceTokenizerTests, VocabularyBuildingRules) {
    // Duplicate texts: the later id. Positive scores leave the unknown score at -10.
    const auto duplicates = tokenizerOf(sentencePieceModel({{"▁", 1}, {"a", 2}, {"a", 3}, {"é", 0.5f}}));
    EXPECT_EQ(duplicates.encode("a"), (Ids{0, 2}));
    EXPECT_EQ(duplicates.unknownScore(), -10);
    EXPECT_EQ(duplicates.pieceToId().at("a"), 2);
    EXPECT_EQ(duplicates.maxPieceLength(), 1);  // "é" is one scalar of two bytes
    EXPECT_TRUE(duplicates.byteToId().empty());

    // No pieces field at all: nothing to encode with.
    ProtoWireWriter noPieces;
    noPieces.varint(4, 7).bytes(2, "trainer");
    const auto empty = tokenizerOf(noPieces.data());
    EXPECT_TRUE(empty.pieces().empty());
    EXPECT_EQ(empty.unknownScore(), -10);
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_TRUE(empty.encode("hello").empty());
    EXPECT_TRUE(tokenizerOf("").pieces().empty());

    // Extra and repeated fields in a piece: the last text and score count; field 1
    // of another wire type at the top level is skipped.
    ProtoWireWriter piece;
    piece.bytes(1, "x").floatField(2, -1).varint(3, 2).fixed64(7, 1).bytes(1, "▁").floatField(2, -3).fixed32(9, 0);
    ProtoWireWriter model;
    model.varint(1, 5).message(1, piece).fixed32(1, 0);
    const auto parsed = SentencePieceProto::parse(asBytes(model.data()));
    EXPECT_EQ(parsed, (std::vector<SentencePieceProto::Piece>{{"▁", -3}}));
    ProtoWireWriter bare;
    bare.message(1, ProtoWireWriter{});
    EXPECT_EQ(SentencePieceProto::parse(asBytes(bare.data())), (std::vector<SentencePieceProto::Piece>{{"", 0}}));
}

TEST(SentencePieceTokenizerTests, DamagedWireDataIsRejected) {
    const std::string good = exampleModel();
    ProtoWireWriter group;
    group.message(1, sentencePiece("a", 0)).key(5, 3);
    ProtoWireWriter groupInPiece;
    groupInPiece.message(1, ProtoWireWriter().bytes(1, "a").key(4, 4));
    ProtoWireWriter tenBytes;
    tenBytes.key(4, 0).raw(std::string(9, '\x80') + '\x02');  // bits above the lowest are dropped
    ProtoWireWriter tenBytesHighBit;
    tenBytesHighBit.key(4, 0).raw(std::string(10, '\x80') + '\x01');
    ProtoWireWriter maxVarint;
    maxVarint.varint(4, UINT64_MAX);
    ProtoWireWriter cutVarint;
    cutVarint.key(4, 0).raw("\x80\x80");
    ProtoWireWriter pastEnd;
    pastEnd.key(1, 2).rawVarint(4).raw("\x0A\x01" "a");
    ProtoWireWriter exactEnd;
    exactEnd.key(1, 2).rawVarint(3).raw("\x0A\x01" "a");
    ProtoWireWriter hugeLength;
    hugeLength.key(9, 2).rawVarint(UINT64_MAX);
    ProtoWireWriter textPastPiece;
    textPastPiece.message(1, ProtoWireWriter().key(1, 2).rawVarint(5).raw("ab")).raw("xyz");
    ProtoWireWriter shortScore;
    shortScore.message(1, ProtoWireWriter().key(2, 5).raw("\x00\x00"));
    ProtoWireWriter shortFixed64;
    shortFixed64.key(6, 1).raw("1234567");
    ProtoWireWriter badText;
    badText.message(1, ProtoWireWriter().bytes(1, "\xFF"));

    struct Case {
        const char* fault;
        std::string data;
        std::optional<ProtoKind> kind;
    };
    const Case cases[] = {
        {"sound", good, std::nullopt},
        {"group at the top", group.data(), ProtoKind::invalidData},
        {"group in a piece", groupInPiece.data(), ProtoKind::invalidData},
        {"wire type 6", ProtoWireWriter().key(3, 6).data(), ProtoKind::invalidData},
        {"wire type 7", ProtoWireWriter().key(3, 7).data(), ProtoKind::invalidData},
        {"varint of ten bytes, top bit set", tenBytesHighBit.data(), ProtoKind::invalidData},
        {"varint of ten bytes", tenBytes.data(), std::nullopt},
        {"largest varint", maxVarint.data(), std::nullopt},
        {"cut inside a varint", cutVarint.data(), ProtoKind::unexpectedEnd},
        {"cut inside the sound model", good.substr(0, good.size() - 3), ProtoKind::unexpectedEnd},
        {"length one byte past the end", pastEnd.data(), ProtoKind::unexpectedEnd},
        {"length exactly to the end", exactEnd.data(), std::nullopt},
        {"length beyond any position", hugeLength.data(), ProtoKind::unexpectedEnd},
        {"text past its piece", textPastPiece.data(), ProtoKind::unexpectedEnd},
        {"score cut short", shortScore.data(), ProtoKind::unexpectedEnd},
        {"fixed64 cut short", shortFixed64.data(), ProtoKind::unexpectedEnd},
        {"text not UTF-8", badText.data(), ProtoKind::invalidUtf8},
    };
    for (const auto& c : cases) EXPECT_EQ(parseFault(c.data), c.kind) << c.fault;

    // The tokenizer passes the reader's error on unchanged.
    EXPECT_THROW(tokenizerOf(badText.data()), SentencePieceProto::ParseError);
}

}  // namespace
}  // namespace velora
