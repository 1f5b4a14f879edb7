/*
 * Opens a safetensors file by mapping it, checks its header up front, then hands out tensors by
 * name. The constructor records each tensor's dtype, shape and byte range and lets in only ranges
 * inside the data area, so the readers copy without checking bounds again. A dtype is judged only
 * when its tensor is read, and only table and lazyTable compare the shape with the bytes. table
 * copies all floats at once, while lazyTable makes the same checks and hands the mapping on to
 * LazyTableRows.
 */
#include "velora/tts/chatterbox/SafetensorsFile.h"

#include "platform/dsp/HalfPrecision.h"
#include "platform/fs/MappedFile.h"
#include "velora/tts/chatterbox/ChatterboxError.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace velora::chatterbox {

// The header length and the tensor values are copied from the file without swapping bytes.
static_assert(std::endian::native == std::endian::little, "tensor bytes are read as they lie");

namespace {

using json = nlohmann::json;

std::optional<std::int64_t> signedInteger(const json& value) {
    // Unsigned numbers come first because nlohmann also counts them as integers; 2^63 gives none
    // instead of wrapping to a negative value.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The entry a header member describes, or none when it breaks the format.
std::optional<SafetensorsFile::Entry> entryOf(const json& value, std::int64_t available) {
    if (!value.is_object()) return std::nullopt;
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
        return std::nullopt;
    }
    SafetensorsFile::Entry entry;
    entry.dtype = dtype->get<std::string>();
    for (const auto& dimension : *shape) {
        const auto size = signedInteger(dimension);
        if (!size || *size < 0) return std::nullopt;
        entry.shape.push_back(*size);
    }
    const auto begin = signedInteger((*offsets)[0]);
    const auto end = signedInteger((*offsets)[1]);
    // With 100 bytes available, [96, 100] passes and [96, 104] does not; [96, 96] is a valid empty
    // range.
    if (!begin || !end || *begin < 0 || *begin > *end || *end > available) return std::nullopt;
    entry.begin = *begin;
    entry.end = *end;
    return entry;
}

ChatterboxError malformed(std::string text) { return ChatterboxError::malformedAsset(std::move(text)); }

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url)
    : file_(std::make_shared<const platform::fs::MappedFile>(url)) {
    const std::string file = url.filename().string();
    const auto size = static_cast<std::int64_t>(file_->size());
    if (size < 8) throw malformed(file + ": truncated header");
    const auto* bytes = reinterpret_cast<const char*>(file_->data());
    std::int64_t headerLength = 0;
    std::memcpy(&headerLength, bytes, sizeof headerLength);
    // size - 8 cannot go below zero after the check above, whereas headerLength + 8 could overflow
    // on a huge length.
    if (headerLength < 0 || headerLength > size - 8) throw malformed(file + ": bad JSON header");
    const json header = json::parse(bytes + 8, bytes + 8 + headerLength);
    if (!header.is_object()) throw malformed(file + ": bad JSON header");
    dataStart_ = 8 + headerLength;
    // A file of 100 bytes with a header of 60 has its data at 68 and 32 bytes available.
    const std::int64_t available = size - dataStart_;
    for (const auto& [name, value] : header.items()) {
        // By the format this member holds free text rather than a tensor, so it is not checked as
        // one.
        if (name == "__metadata__") continue;
        auto entry = entryOf(value, available);
        if (!entry) throw malformed(file + ": entry " + name);
        entries_.emplace(name, std::move(*entry));
    }
}

const char* SafetensorsFile::bytesOf(const Entry& entry) const {
    // Entry offsets count from the data area, so its start is added. The pointer is good only
    // while the file stays mapped.
    return reinterpret_cast<const char*>(file_->data()) + dataStart_ + entry.begin;
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) throw malformed("missing tensor '" + name + "'");
    // The map is filled only in the constructor, so the reference holds as long as this object.
    return found->second;
}

std::int64_t SafetensorsFile::floatCount(const std::string& name) const {
    const auto& tensor = entry(name);
    const std::int64_t byteCount = tensor.end - tensor.begin;
    // Any dtype but F32 is measured as two bytes here, and unsupported ones are turned away only
    // after the alignment check: I32 with 8 bytes passes the first and fails the second.
    const std::int64_t elementSize = tensor.dtype == "F32" ? 4 : 2;
    if (byteCount % elementSize != 0) {
        throw malformed("tensor '" + name + "': " + std::to_string(byteCount) + " bytes not " +
                        std::to_string(elementSize) + "-aligned");
    }
    if (tensor.dtype != "F32" && tensor.dtype != "F16") {
        throw malformed("tensor '" + name + "': unsupported dtype " + tensor.dtype);
    }
    return byteCount / elementSize;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const auto count = static_cast<std::size_t>(floatCount(name));
    const auto& tensor = entry(name);
    std::vector<float> values(count);
    if (tensor.dtype == "F32") {
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (count > 0) std::memcpy(values.data(), bytesOf(tensor), count * sizeof(float));
    } else {
        // The data area has no alignment guarantee, so the halves are copied out first.
        std::vector<std::uint16_t> halves(count);
        if (count > 0) std::memcpy(halves.data(), bytesOf(tensor), count * sizeof(std::uint16_t));
        platform::dsp::convertFloat16ToFloat32(halves, values);
    }
    return values;
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const auto& tensor = entry(name);
    if (tensor.dtype != "I32") throw malformed("tensor '" + name + "': expected I32, got " + tensor.dtype);
    const std::int64_t byteCount = tensor.end - tensor.begin;
    if (byteCount % 4 != 0) throw malformed("tensor '" + name + "': " + std::to_string(byteCount) + " bytes not 4-aligned");
    std::vector<std::int32_t> values(static_cast<std::size_t>(byteCount / 4));
    if (!values.empty()) std::memcpy(values.data(), bytesOf(tensor), values.size() * sizeof(std::int32_t));
    return values;
}

SafetensorsFile::Shape SafetensorsFile::tableShape(const std::string& name) const {
    const auto& shape = entry(name).shape;
    // Only leading ones are dropped: [1, 2, 3, 4] gives 6 rows of 4, [8, 1] gives 8 rows of 1 and
    // [5] a single row of 5. An empty shape stays 1 × 1.
    std::size_t first = 0;
    while (first < shape.size() && shape[first] == 1) ++first;
    Shape table;
    if (first < shape.size()) {
        table.cols = shape.back();
        for (std::size_t k = first; k + 1 < shape.size(); ++k) {
            if (__builtin_mul_overflow(table.rows, shape[k], &table.rows)) {
                throw malformed("tensor '" + name + "': shape overflow");
            }
        }
    }
    if (__builtin_mul_overflow(table.rows, table.cols, &table.count)) {
        throw malformed("tensor '" + name + "': shape overflow");
    }
    return table;
}

ChatterboxTables::Table SafetensorsFile::table(const std::string& name) const {
    const Shape shape = tableShape(name);
    ChatterboxTables::Table table{shape.rows, shape.cols, floatValues(name)};
    if (static_cast<std::int64_t>(table.values.size()) != shape.count) {
        throw malformed("tensor '" + name + "' shape/data mismatch");
    }
    return table;
}

ChatterboxTables::Table SafetensorsFile::lazyTable(const std::string& name) const {
    const Shape shape = tableShape(name);
    // LazyTableRows depends on this check: it keeps only the start of the bytes and takes rows ×
    // cols elements to be there.
    if (floatCount(name) != shape.count) throw malformed("tensor '" + name + "' shape/data mismatch");
    // Without values there is nothing to widen, and the rows may be countless ([n, 0]).
    if (shape.count == 0) return {shape.rows, shape.cols, {}};
    const auto& tensor = entry(name);
    const auto element = tensor.dtype == "F32" ? LazyTableRows::Element::f32 : LazyTableRows::Element::f16;
    const std::span bytes(reinterpret_cast<const std::byte*>(bytesOf(tensor)),
                          static_cast<std::size_t>(tensor.end - tensor.begin));
    // The values stay empty, and the new object shares the mapping, so the table can outlive this
    // reader.
    return {shape.rows, shape.cols, {},
            std::make_shared<const LazyTableRows>(file_, bytes, element, shape.rows, shape.cols)};
}

}  // namespace velora::chatterbox
