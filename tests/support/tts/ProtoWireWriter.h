// Writes Protocol Buffers wire data field by field, sound or damaged, and
// SentencePiece model files (tokenizer.model) made of such fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ttsfixtures {

class ProtoWireWriter {
public:
    ProtoWireWriter& varint(std::uint32_t field, std::uint64_t value);
    ProtoWireWriter& bytes(std::uint32_t field, std::string_view data);
    ProtoWireWriter& message(std::uint32_t field, const ProtoWireWriter& message);
    ProtoWireWriter& fixed32(std::uint32_t field, std::uint32_t value);
    ProtoWireWriter& floatField(std::uint32_t field, float value);
    ProtoWireWriter& fixed64(std::uint32_t field, std::uint64_t value);
    // A field key of any wire type (0 to 7), with nothing after it.
    ProtoWireWriter& key(std::uint32_t field, int wireType);
    // Bytes as they are: a bare varint, a truncated value, anything.
    ProtoWireWriter& raw(std::string_view data);
    ProtoWireWriter& rawVarint(std::uint64_t value);

    const std::string& data() const noexcept { return data_; }

private:
    std::string data_;
};

// One piece message: text (field 1), score (field 2) and type (field 3).
ProtoWireWriter sentencePiece(std::string_view text, float score, int type = 1);

// A model file: a trainer settings message first (ignored by readers of the
// vocabulary), then one pieces field per (text, score), then normaliser settings.
std::string sentencePieceModel(const std::vector<std::pair<std::string, float>>& pieces);

}  // namespace ttsfixtures
