// Bounds-checked reader of weight blob files ("storage v2": a 64-byte header,
// then 64-byte metadata records each followed by its data), decoding one
// record into a runtime tensor.
//
// The file is mapped into memory when it can be, so a float32 record can be
// handed out as a view of the mapping (view()): a weight packed at load time
// is then read once, from the page cache, instead of being copied into fresh
// memory first. Views are for the load only: the loader copies those it keeps
// (detach), since a file changed in place under a mapping changes the values.
#pragma once

#include "platform/coreml/mil/Tensor.h"
#include "platform/fs/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace coreml::mil {

class BlobFile {
public:
    // Opens the file and checks its header; a LoadError (kind blob or missingFile) otherwise.
    static std::shared_ptr<const BlobFile> open(const std::filesystem::path& path, std::string label);
    BlobFile(const BlobFile&) = delete;
    BlobFile& operator=(const BlobFile&) = delete;

    uint64_t size() const { return size_; }
    const std::string& label() const { return label_; }
    // Device, inode, size and modification time: equal for the same unchanged file.
    const std::string& identity() const { return identity_; }

    // Reads the record whose metadata starts at `offset`, checking sentinel, data type and size
    // against the declared element type and shape before touching the data. Floats widen to
    // float32 (kept tagged as their declared type); integers of every width unpack to int32.
    Tensor read(uint64_t offset, DType declared, const Shape& shape) const;

    // As read(), but a float32 record is a tensor over the mapped file when the
    // file is mapped and the data is aligned for floats; it keeps the mapping alive.
    Tensor view(uint64_t offset, DType declared, const Shape& shape) const;
    // Whether `data` lies inside this file's mapping.
    bool maps(const void* data) const;

    static std::optional<uint32_t> blobTypeCode(DType);   // the record's data type code for a declared type

private:
    struct Record {
        uint64_t dataOffset;
        uint64_t sizeInBytes;
        int64_t count;
    };

    BlobFile(platform::fs::UniqueFd fd, uint64_t size, std::string label);
    void map();
    // The record at `offset`, checked against the declared type and shape.
    Record checkedRecord(uint64_t offset, DType declared, const Shape& shape) const;
    Tensor decode(uint64_t offset, const Record& record, DType declared, const Shape& shape) const;
    void readExactly(uint64_t offset, void* into, uint64_t length) const;
    [[noreturn]] void fail(uint64_t offset, const std::string& problem) const;

    platform::fs::UniqueFd fd_;
    uint64_t size_;
    std::string label_;
    std::string identity_;
    std::shared_ptr<const uint8_t> mapping_;   // the whole file, or null when it could not be mapped
};

}  // namespace coreml::mil
