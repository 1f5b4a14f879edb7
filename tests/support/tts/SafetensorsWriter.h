// Writes safetensors files (an 8-byte header length, a JSON header, the tensor
// bytes), sound or damaged, and the raw float files of a PocketTTS pack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ttsfixtures {

struct SafetensorsTensorSpec {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string data;  // the tensor's bytes
    // The member's header value as JSON text, in place of the one made from the fields.
    std::optional<std::string> headerValue;
};

// The tensors' bytes back to back in order, each member giving its offsets;
// `extraMembers` (name, JSON text) are added to the header as they are.
std::string safetensorsBytes(const std::vector<SafetensorsTensorSpec>& tensors,
                             const std::vector<std::pair<std::string, std::string>>& extraMembers = {});
// A file from a header text and the bytes after it; the length word is the
// header's size unless given.
std::string safetensorsFile(std::string_view header, std::string_view payload = {},
                            std::optional<std::uint64_t> headerLength = std::nullopt);

// A preset voice: per layer "transformer.layers.<i>.self_attn/cache" (F32,
// [2, 1, seqLen, 16, 64], element k of layer i holding i * 100000 + k) and
// ".self_attn/offset" (I64, [1], holding `offset`).
std::vector<SafetensorsTensorSpec> presetVoiceTensors(int layers, int seqLen, std::int64_t offset);

// `count` little-endian floats (value k = k) followed by `extraBytes` zero bytes.
std::string floatFileBytes(std::size_t count, std::size_t extraBytes = 0);

}  // namespace ttsfixtures
