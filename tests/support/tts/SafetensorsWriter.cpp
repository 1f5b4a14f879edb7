/*
 * Builds safetensors images in memory: the JSON header and the payload grow side by side, tensor
 * by tensor, and are then joined behind the length word. Names, header values and lengths go in
 * unchecked and unescaped, so the parts of a file may disagree.
 */
#include "support/tts/SafetensorsWriter.h"

#include <bit>
#include <cstring>

namespace ttsfixtures {

// The length word and the tensor numbers are copied as they lie in memory, while the format is
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

template <typename T>
std::string bytesOf(const std::vector<T>& values) {
    std::string bytes(values.size() * sizeof(T), '\0');
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace

std::string safetensorsBytes(const std::vector<SafetensorsTensorSpec>& tensors,
                             const std::vector<std::pair<std::string, std::string>>& extraMembers) {
    std::string header = "{";
    std::string payload;
    for (const auto& tensor : tensors) {
        if (header.size() > 1) header += ",";
        // Offsets count from the start of the payload, not of the file: tensors of 8 and 4 bytes
        // get [0,8] and [8,12].
        const std::size_t begin = payload.size();
        payload += tensor.data;
        header += "\"" + tensor.name + "\":";
        // A given header value replaces only the JSON; the data is already in the payload, so
        // later tensors' offsets still count it.
        header += tensor.headerValue.value_or("{\"dtype\":\"" + tensor.dtype + "\",\"shape\":" + shapeText(tensor.shape) +
                                              ",\"data_offsets\":[" + std::to_string(begin) + "," +
                                              std::to_string(payload.size()) + "]}");
    }
    for (const auto& [name, value] : extraMembers) {
        if (header.size() > 1) header += ",";
        header += "\"" + name + "\":" + value;
    }
    return safetensorsFile(header + "}", payload);
}

std::string safetensorsFile(std::string_view header, std::string_view payload, std::optional<std::uint64_t> headerLength) {
    const std::uint64_t length = headerLength.value_or(header.size());
    std::string file(8, '\0');
    std::memcpy(file.data(), &length, 8);
    file += header;
    file += payload;
    return file;
}

std::vector<SafetensorsTensorSpec> presetVoiceTensors(int layers, int seqLen, std::int64_t offset) {
    std::vector<SafetensorsTensorSpec> tensors;
    // The product of the cache shape below; the two must change together. A seqLen of 3 gives 6144
    // floats.
    const std::size_t count = static_cast<std::size_t>(2 * seqLen * 16 * 64);
    for (int layer = 0; layer < layers; ++layer) {
        std::vector<float> cache(count);
        // Values differ between layers while a layer holds at most 100000 elements, which is a
        // seqLen of up to 48 (98304).
        for (std::size_t k = 0; k < count; ++k) cache[k] = static_cast<float>(layer * 100000 + static_cast<int>(k));
        const std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        tensors.push_back({prefix + "cache", "F32", {2, 1, seqLen, 16, 64}, bytesOf(cache), std::nullopt});
        tensors.push_back({prefix + "offset", "I64", {1}, bytesOf(std::vector<std::int64_t>{offset}), std::nullopt});
    }
    return tensors;
}

std::string floatFileBytes(std::size_t count, std::size_t extraBytes) {
    std::vector<float> values(count);
    for (std::size_t k = 0; k < count; ++k) values[k] = static_cast<float>(k);
    // Extra bytes that are no multiple of four leave a size that is not a whole number of floats.
    return bytesOf(values) + std::string(extraBytes, '\0');
}

}  // namespace ttsfixtures
