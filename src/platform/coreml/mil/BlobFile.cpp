/*
 * Opens a weight file, validates its header and turns single records into tensors. Opening records
 * the file's size and identity, tries to map it, and then checks the version; the object is handed
 * out as const afterwards. Both ways of getting a tensor first pass the record through the same
 * check of bounds, type code and exact size, and decoding relies on that check for its indexing.
 * Float32 data can be shared straight from the mapping, while other types are read with pread and
 * widened to float32 or int32. Problems are thrown as LoadError with the file's label.
 */
#include "platform/coreml/mil/BlobFile.h"

#include "platform/coreml/mil/LoadError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace coreml::mil {

namespace {

// The size of the file header as well as of each metadata record.
constexpr uint64_t kRecordSize = 64;
constexpr uint32_t kSentinel = 0xDEADBEEFu;
constexpr uint32_t kStorageVersion = 2;

// Builds the value byte by byte, least significant first, so neither the host's byte order nor the
// pointer's alignment matters. Bytes 02 00 00 00 give 2.
uint32_t loadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t loadU64(const uint8_t* p) {
    return uint64_t(loadU32(p)) | uint64_t(loadU32(p + 4)) << 32;
}

// Prints all eight digits from the top nibble down, keeping leading zeros: 42 becomes 0x0000002A.
std::string hex32(uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
    return s;
}

// Multiplication that reports overflow instead of wrapping (counts come from the file).
bool checkedMul(uint64_t a, uint64_t b, uint64_t& out) {
    // The builtin returns true on overflow, so the negation makes true mean that out holds the
    // exact product.
    return !__builtin_mul_overflow(a, b, &out);
}

// Copies each element out with memcpy, since the byte buffer holds no Source objects to read
// through a pointer. The fail callback must not return: the cast after it expects a value that
// fits int32.
template <typename Source>
void widenIntegers(const uint8_t* bytes, int64_t count, int32_t* out, const std::string& where, auto&& fail) {
    for (int64_t i = 0; i < count; ++i) {
        Source v;
        std::memcpy(&v, bytes + i * sizeof(Source), sizeof(Source));
        // Of the types used here only uint32 can exceed int32; narrower types always fit, so their
        // check is compiled out. 2147483647 passes and 2147483648 fails.
        if constexpr (sizeof(Source) >= 4 && !std::numeric_limits<Source>::is_signed) {
            if (v > static_cast<Source>(std::numeric_limits<int32_t>::max())) fail("value out of range " + where);
        }
        out[i] = static_cast<int32_t>(v);
    }
}

}  // namespace

// Types without a code, such as fp64, give nullopt, which checkedRecord reports as a type that
// cannot be stored.
std::optional<uint32_t> BlobFile::blobTypeCode(DType type) {
    switch (type) {
        case DType::fp16: return 1;
        case DType::fp32: return 2;
        case DType::uint8: return 3;
        case DType::int8: return 4;
        case DType::bf16: return 5;
        case DType::int16: return 6;
        case DType::uint16: return 7;
        case DType::int4: return 8;
        case DType::uint1: return 9;
        case DType::uint2: return 10;
        case DType::uint4: return 11;
        case DType::uint3: return 12;
        case DType::uint6: return 13;
        case DType::int32: return 14;
        case DType::uint32: return 15;
        default: return std::nullopt;
    }
}

BlobFile::BlobFile(platform::fs::UniqueFd fd, uint64_t size, std::string label)
    : fd_(std::move(fd)), size_(size), label_(std::move(label)) {}

std::shared_ptr<const BlobFile> BlobFile::open(const std::filesystem::path& path, std::string label) {
    platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Saved at once, because building the message may call functions that change errno.
        const int err = errno;
        throw LoadError(err == ENOENT ? LoadError::Kind::missingFile : LoadError::Kind::blob,
                        label + ": cannot open weight file (" + std::strerror(err) + ")");
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so size, type and identity describe the very
    // file that will be read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw LoadError(LoadError::Kind::blob, label + ": not a regular file");
    }
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<BlobFile> file(new BlobFile(std::move(fd), static_cast<uint64_t>(info.st_size), std::move(label)));
    file->identity_ = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) +
                      ":" + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    // Comes before mapping and reading: mmap rejects a length of zero, and the header read needs
    // all 64 bytes.
    if (file->size_ < kRecordSize) {
        throw LoadError(LoadError::Kind::blob, file->label_ + ": truncated weight file (" + std::to_string(file->size_) +
                                                   " bytes, the header alone is 64)");
    }
    file->map();
    uint8_t header[kRecordSize];
    file->readExactly(0, header, kRecordSize);
    const uint32_t version = loadU32(header + 4);
    if (version != kStorageVersion) {
        throw LoadError(LoadError::Kind::blob, file->label_ + ": unsupported weight file version " + std::to_string(version) +
                                                   " (expected 2)");
    }
    return file;
}

// Failure is not an error: mapping_ stays null, view() falls back to decoding and maps() answers
// false. The deleter carries the length because munmap needs it, and because the last owner may be
// a view that outlives this BlobFile.
void BlobFile::map() {
    void* address = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (address == MAP_FAILED) return;   // read with pread instead
    const size_t length = static_cast<size_t>(size_);
    mapping_ = std::shared_ptr<const uint8_t>(static_cast<const uint8_t*>(address),
                                              [length](const uint8_t* base) { ::munmap(const_cast<uint8_t*>(base), length); });
}

// Loops because pread may return fewer bytes than asked for. Requests are capped at 1 GiB, as the
// system limits how much one call transfers. pread takes an explicit offset and leaves the
// descriptor's position alone, so reads do not depend on each other's order.
void BlobFile::readExactly(uint64_t offset, void* into, uint64_t length) const {
    auto* out = static_cast<uint8_t*>(into);
    while (length > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, 1u << 30));
        const ssize_t got = ::pread(fd_.get(), out, chunk, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance because it shrank after opening. The
        // offset has advanced by then, so the message gives the place where reading stopped.
        if (got <= 0) fail(offset, got < 0 ? std::string("read failed (") + std::strerror(errno) + ")" : "unexpected end of file");
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
}

void BlobFile::fail(uint64_t offset, const std::string& problem) const {
    throw LoadError(LoadError::Kind::blob, label_ + ": blob at offset " + std::to_string(offset) + ": " + problem);
}

// Goes from the outside in: the record must lie in the file before it is read, its sentinel must
// match before its fields are used, and its data range must fit before it is compared with the
// shape.
BlobFile::Record BlobFile::checkedRecord(uint64_t offset, DType declared, const Shape& shape) const {
    const auto expectedCode = blobTypeCode(declared);
    if (!expectedCode) fail(offset, std::string("type ") + dtypeName(declared) + " cannot be stored in a weight file");
    // Subtracting after the first test avoids offset + 64, which could wrap for a huge offset. In
    // a 200-byte file, offset 150 leaves 50 bytes and fails.
    if (offset > size_ || size_ - offset < kRecordSize) {
        fail(offset, "record lies past the end of the file (" + std::to_string(size_) + " bytes)");
    }

    uint8_t record[kRecordSize];
    readExactly(offset, record, kRecordSize);
    const uint32_t sentinel = loadU32(record);
    const uint32_t code = loadU32(record + 4);
    const uint64_t sizeInBytes = loadU64(record + 8);
    const uint64_t dataOffset = loadU64(record + 16);
    const uint64_t paddingBits = loadU64(record + 24);

    if (sentinel != kSentinel) fail(offset, "bad sentinel " + hex32(sentinel) + " (expected 0xDEADBEEF)");
    if (code != *expectedCode) {
        fail(offset, "data type code " + std::to_string(code) + " does not match the declared " + dtypeName(declared) +
                         " (code " + std::to_string(*expectedCode) + ")");
    }
    if (dataOffset > size_ || size_ - dataOffset < sizeInBytes) {
        fail(offset, "data (" + std::to_string(sizeInBytes) + " bytes at " + std::to_string(dataOffset) +
                         ") runs past the end of the file (" + std::to_string(size_) + " bytes)");
    }
    // The first 64 bytes belong to the file header, so no data can start there.
    if (dataOffset < kRecordSize) fail(offset, "data offset " + std::to_string(dataOffset) + " overlaps the file header");

    const int bits = bitWidth(declared);
    const std::optional<int64_t> checkedCount = checkedElementCount(shape);
    // A shape whose element count cannot be computed becomes -1. The test below checks for that
    // first, before the cast to unsigned would turn it into a huge count.
    const int64_t count = checkedCount.value_or(-1);
    uint64_t neededBits = 0;
    if (count < 0 || !checkedMul(static_cast<uint64_t>(count), static_cast<uint64_t>(bits), neededBits)) {
        fail(offset, "declared shape " + shapeText(shape) + " is too large");
    }
    // Elements are packed without gaps and the total is rounded up to whole bytes. Five uint3
    // values take 15 bits, so 2 bytes with 1 padding bit. The outer % 8 turns 8 into 0 when the
    // bits fill the last byte exactly.
    const uint64_t neededBytes = (neededBits + 7) / 8;
    const uint64_t neededPadding = (8 - neededBits % 8) % 8;
    // The size must match exactly, not merely suffice; decode indexes the bytes by element count
    // without further bounds checks. Padding is compared for sub-byte types only, since wider ones
    // end on a byte boundary.
    if (sizeInBytes != neededBytes || (bits < 8 && paddingBits != neededPadding)) {
        fail(offset, "holds " + std::to_string(sizeInBytes) + " bytes" +
                         (bits < 8 ? " with " + std::to_string(paddingBits) + " padding bits" : std::string()) +
                         " but " + dtypeName(declared) + " " + shapeText(shape) + " needs " + std::to_string(neededBytes) +
                         (bits < 8 ? " with " + std::to_string(neededPadding) + " padding bits" : std::string()));
    }
    return Record{dataOffset, sizeInBytes, count};
}

Tensor BlobFile::read(uint64_t offset, DType declared, const Shape& shape) const {
    return decode(offset, checkedRecord(offset, declared, shape), declared, shape);
}

// Everything but a non-empty, aligned fp32 record in a mapped file is decoded into its own memory.
// Mappings start on a page boundary, so the alignment of the file offset is also that of the
// address.
Tensor BlobFile::view(uint64_t offset, DType declared, const Shape& shape) const {
    const Record record = checkedRecord(offset, declared, shape);
    if (declared != DType::fp32 || !mapping_ || record.count == 0 || record.dataOffset % alignof(float) != 0)
        return decode(offset, record, declared, shape);
    // The view shares the mapping's ownership, so the file stays mapped while it is used.
    std::shared_ptr<void> data(mapping_, const_cast<uint8_t*>(mapping_.get() + record.dataOffset));
    // The const_cast lifts the type's const, not the protection: the pages are mapped read-only,
    // so writing through this tensor would fault.
    return Tensor::overStorage(declared, shape, std::move(data));
}

bool BlobFile::maps(const void* data) const {
    if (!mapping_) return false;
    // Compares integers because ordering pointers into unrelated objects is unspecified. Testing
    // address >= base first keeps the subtraction from wrapping.
    const auto address = reinterpret_cast<uintptr_t>(data), base = reinterpret_cast<uintptr_t>(mapping_.get());
    return address >= base && address - base < size_;
}

// Expects a record from checkedRecord for the same type and shape. The offset is that of the
// metadata and serves error messages; the data is found through the record.
Tensor BlobFile::decode(uint64_t offset, const Record& record, DType declared, const Shape& shape) const {
    const uint64_t dataOffset = record.dataOffset, sizeInBytes = record.sizeInBytes;
    const int64_t count = record.count;
    const int bits = bitWidth(declared);
    const std::string where = "in " + std::string(dtypeName(declared)) + " data";
    auto failHere = [&](const std::string& problem) { fail(offset, problem); };
    Tensor tensor = Tensor::uninitialized(declared, shape);
    if (declared == DType::fp32) {
        // Float32 needs no conversion, so it is read straight into the tensor without the
        // intermediate byte buffer.
        readExactly(dataOffset, tensor.mutableF32(), sizeInBytes);
        return tensor;
    }

    std::vector<uint8_t> bytes(static_cast<size_t>(sizeInBytes));
    readExactly(dataOffset, bytes.data(), sizeInBytes);
    switch (declared) {
        case DType::fp16: {
            float* out = tensor.mutableF32();
            for (int64_t i = 0; i < count; ++i) out[i] = fp16BitsToFloat(uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8));
            break;
        }
        case DType::bf16: {
            float* out = tensor.mutableF32();
            for (int64_t i = 0; i < count; ++i) {
                // A bf16 value is the upper half of a float32, so shifting it up by 16 bits gives
                // the full pattern: 0x3F80 becomes 0x3F800000, which is 1.0.
                const uint32_t b = uint32_t(bytes[2 * i] | bytes[2 * i + 1] << 8) << 16;
                std::memcpy(&out[i], &b, sizeof b);
            }
            break;
        }
        case DType::int8: widenIntegers<int8_t>(bytes.data(), count, tensor.mutableI32(), where, failHere); break;
        case DType::uint8: widenIntegers<uint8_t>(bytes.data(), count, tensor.mutableI32(), where, failHere); break;
        case DType::int16: widenIntegers<int16_t>(bytes.data(), count, tensor.mutableI32(), where, failHere); break;
        case DType::uint16: widenIntegers<uint16_t>(bytes.data(), count, tensor.mutableI32(), where, failHere); break;
        case DType::int32: widenIntegers<int32_t>(bytes.data(), count, tensor.mutableI32(), where, failHere); break;
        case DType::uint32: widenIntegers<uint32_t>(bytes.data(), count, tensor.mutableI32(), where, failHere); break;
        default: {
            // Sub-byte types: a little-endian bit stream, least significant bit first.
            int32_t* out = tensor.mutableI32();
            // One bit set for each bit of the element: 7 for a 3-bit type.
            const uint32_t mask = (1u << bits) - 1u;
            for (int64_t i = 0; i < count; ++i) {
                const uint64_t bit = static_cast<uint64_t>(i) * static_cast<uint64_t>(bits);
                const uint64_t byte = bit / 8;
                // Elements here are at most 6 bits wide, so each lies within two neighbouring
                // bytes. The third uint3 starts at bit 6: it takes the top two bits of byte 0 and
                // the lowest bit of byte 1.
                uint32_t window = bytes[byte];
                // The last byte has no successor; an element starting there ends there as well, so
                // nothing is lost.
                if (byte + 1 < bytes.size()) window |= uint32_t(bytes[byte + 1]) << 8;
                uint32_t v = (window >> (bit % 8)) & mask;
                // Bit 3 is the sign of a two's complement int4, so 0xF becomes -1 and 0x8 becomes
                // -8. The other types reaching this case are unsigned.
                if (declared == DType::int4 && (v & 0x8u)) {
                    out[i] = static_cast<int32_t>(v) - 16;
                } else {
                    out[i] = static_cast<int32_t>(v);
                }
            }
            break;
        }
    }
    return tensor;
}

}  // namespace coreml::mil
