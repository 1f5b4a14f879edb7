// The Chatterbox engines' reader of safetensors files (an 8-byte little-endian
// header length, a JSON header naming each tensor's dtype, shape and byte
// range, then the data). It accepts only what the engines' tables and voices
// use: F32 and F16 tensors read as floats, and I32 tensors. Every fault is a
// ChatterboxError::malformedAsset.
//
//   const chatterbox::SafetensorsFile file(folder / "tables.safetensors");
//   auto textEmb = file.table("text_emb");   // rows × cols floats
#pragma once

#include "velora/tts/chatterbox/ChatterboxTables.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::fs {
class MappedFile;
}

namespace velora::chatterbox {

class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<std::int64_t> shape;
        // Byte range [begin, end) inside the data area.
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    // Maps the file and reads its header. File errors pass through; a short file is
    // "<file name>: truncated header", a header length outside the file or a
    // header that is not a JSON object "<file name>: bad JSON header" (the JSON
    // parser's own error passes through), and a tensor entry without a dtype,
    // with a negative dimension or with a byte range outside the data area
    // "<file name>: entry <tensor name>".
    explicit SafetensorsFile(const std::filesystem::path& url);

    // "missing tensor '<name>'" when the file has no such tensor.
    const Entry& entry(const std::string& name) const;
    // F32 copied, F16 widened; "tensor '<name>': <n> bytes not <4 or 2>-aligned",
    // then "tensor '<name>': unsupported dtype <dtype>".
    std::vector<float> floatValues(const std::string& name) const;
    // "tensor '<name>': expected I32, got <dtype>", then the 4-byte alignment.
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    // The tensor as a table: leading dimensions of 1 dropped, the last one the
    // columns, the others multiplied into rows ([1, 34, 1024] is 34 × 1024,
    // [1, 1] is 1 × 1). "tensor '<name>': shape overflow" and
    // "tensor '<name>' shape/data mismatch" when the shape and the bytes disagree.
    ChatterboxTables::Table table(const std::string& name) const;
    // The same table with its rows widened on first use (Table::lazyRows),
    // keeping the file mapped; the same checks and errors as table. A table
    // without values has no lazyRows.
    ChatterboxTables::Table lazyTable(const std::string& name) const;

private:
    struct Shape {
        std::int64_t rows = 1;
        std::int64_t cols = 1;
        std::int64_t count = 1;
    };
    Shape tableShape(const std::string& name) const;
    // The tensor's byte size over its F32 or F16 element size, with table's errors.
    std::int64_t floatCount(const std::string& name) const;
    const char* bytesOf(const Entry& entry) const;

    std::shared_ptr<const platform::fs::MappedFile> file_;
    std::map<std::string, Entry> entries_;
    std::int64_t dataStart_ = 0;
};

}  // namespace velora::chatterbox
