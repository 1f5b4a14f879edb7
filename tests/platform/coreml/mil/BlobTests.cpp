/*
 * Checks reading of weight files by building them as byte vectors, writing them to a temporary
 * folder and opening them through BlobFile. A file has a 64-byte header, then for each weight 64
 * bytes of metadata and the data; reads name a record by the offset of its metadata, along with
 * the type and shape the caller expects. Well-formed files must give back the encoded values,
 * either decoded or as a view into the mapping. The parameterised part starts from one valid file,
 * damages or misreads it in one respect and looks for the matching error text.
 */
#include "platform/coreml/mil/BlobFile.h"
#include "platform/coreml/mil/LoadError.h"
#include "support/coreml_bundles/BundleWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace coreml::mil {
namespace {

using coreml::testing::NamedWeight;
using coreml::testing::TemporaryFolder;
using coreml::testing::WeightArray;

// Returns the path so that the call can be nested inside BlobFile::open. The stream is closed on
// return, so the bytes are in the file before it is opened.
std::filesystem::path writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Stores the lowest byte first, whatever the byte order of the host: 0xDEADBEEF becomes EF BE AD
// DE. The vector must already reach to at + 4, since nothing here grows it or checks the index.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(BlobFile, DecodesEveryStoredTypeAtItsOffset) {
    TemporaryFolder dir;
    // The values sit at the edges of their types, such as -128 and 127, 0 and 255 or -8 and 7, so
    // wrong sign extension or a wrong bit width changes at least one of them.
    const std::vector<NamedWeight> weights = {
        {"f32", WeightArray::fp32({2, 2}, {1.5f, -2.0f, 3.25f, 1e-8f})},
        {"f16", WeightArray::fp16({3}, {0.1f, -65504.0f, 2.0f})},
        {"i8", WeightArray::int8({4}, {-128, -1, 0, 127})},
        {"u8", WeightArray::uint8({2}, {0, 255})},
        {"i4", WeightArray::subByte(DType::int4, {5}, {-8, -1, 0, 7, 3})},
        {"u3", WeightArray::subByte(DType::uint3, {6}, {7, 0, 5, 2, 6, 1})},
        {"u6", WeightArray::subByte(DType::uint6, {3}, {63, 1, 42})},
        {"i32", WeightArray::ofType(DType::int32, {2}, {-2147483648.0, 2147483647.0})},
        {"bf16", WeightArray::ofType(DType::bf16, {2}, {1.0, -3.5})},
    };
    const auto path = writeBytes(dir.path() / "weight.bin", coreml::testing::weightFileBytes(weights));
    auto file = BlobFile::open(path, "weight.bin");

    // Records follow each other at 64-byte boundaries: header, then metadata + data per weight.
    uint64_t offset = 64;
    // Returns the current record's offset and moves on to the next, so it must be called once per
    // weight and in file order. The first weight has 16 data bytes: 64 + 64 + 16 = 144, rounded up
    // to 192.
    auto next = [&](const NamedWeight& w) {
        const uint64_t at = offset;
        offset = (at + 64 + w.array.encodedData().size() + 63) / 64 * 64;
        return at;
    };
    auto floatsAt = [&](const NamedWeight& w) {
        Tensor t = file->read(next(w), w.array.dtype, w.array.shape);
        EXPECT_EQ(t.dtype(), w.array.dtype);
        EXPECT_EQ(t.shape(), w.array.shape);
        return std::vector<float>(t.f32(), t.f32() + t.count());
    };
    auto intsAt = [&](const NamedWeight& w) {
        Tensor t = file->read(next(w), w.array.dtype, w.array.shape);
        return std::vector<int32_t>(t.i32(), t.i32() + t.count());
    };
    EXPECT_EQ(floatsAt(weights[0]), (std::vector<float>{1.5f, -2.0f, 3.25f, 1e-8f}));
    // 0.1 has no exact half-precision value, so the expectation is rounded the same way. -65504 is
    // the lowest finite half and must come through unchanged.
    EXPECT_EQ(floatsAt(weights[1]), (std::vector<float>{roundToFp16(0.1f), -65504.0f, 2.0f}));
    EXPECT_EQ(intsAt(weights[2]), (std::vector<int32_t>{-128, -1, 0, 127}));
    EXPECT_EQ(intsAt(weights[3]), (std::vector<int32_t>{0, 255}));
    EXPECT_EQ(intsAt(weights[4]), (std::vector<int32_t>{-8, -1, 0, 7, 3}));
    EXPECT_EQ(intsAt(weights[5]), (std::vector<int32_t>{7, 0, 5, 2, 6, 1}));
    EXPECT_EQ(intsAt(weights[6]), (std::vector<int32_t>{63, 1, 42}));
    EXPECT_EQ(intsAt(weights[7]), (std::vector<int32_t>{-2147483647 - 1, 2147483647}));
    EXPECT_EQ(floatsAt(weights[8]), (std::vector<float>{1.0f, -3.5f}));
}

// A view of a float32 record reads the mapped file itself; other types, and
// float data not aligned for floats, are decoded into storage of their own.
TEST(BlobFile, ViewsAlignedFloatRecordsAndDecodesTheRest) {
    TemporaryFolder dir;
    const std::vector<NamedWeight> weights = {
        {"f32", WeightArray::fp32({3}, {1.5f, -2.0f, 1e-8f})},
        {"f16", WeightArray::fp16({2}, {0.5f, -3.0f})},
    };
    auto file = BlobFile::open(writeBytes(dir.path() / "weight.bin", coreml::testing::weightFileBytes(weights)), "w.bin");
    const Tensor f32 = file->view(64, DType::fp32, {3});
    EXPECT_TRUE(file->maps(f32.f32()));
    EXPECT_EQ(std::vector<float>(f32.f32(), f32.f32() + 3), (std::vector<float>{1.5f, -2.0f, 1e-8f}));
    // The first record's 12 data bytes end at 64 + 64 + 12 = 140, so the next record starts at
    // 192. Half values have to be widened to float, which cannot happen inside the mapping.
    const Tensor f16 = file->view(192, DType::fp16, {2});
    EXPECT_FALSE(file->maps(f16.f32()));
    EXPECT_EQ(std::vector<float>(f16.f32(), f16.f32() + 2), (std::vector<float>{0.5f, -3.0f}));
    // read copies even a record that view could map, so its result does not point into the file.
    const Tensor copied = file->read(64, DType::fp32, {3});
    EXPECT_FALSE(file->maps(copied.f32()));

    // Data at an odd offset: header, one record, then two floats from byte 130.
    std::vector<uint8_t> bytes(138, 0);
    put32(bytes, 4, 2);
    put32(bytes, 64, 0xDEADBEEFu);
    put32(bytes, 68, 2);
    put64(bytes, 72, 8);
    put64(bytes, 80, 130);
    const float values[2] = {0.25f, -7.0f};
    // 130 is not a multiple of 4, so the floats are copied in bytewise and not stored through a
    // float pointer.
    std::memcpy(bytes.data() + 130, values, sizeof values);
    auto odd = BlobFile::open(writeBytes(dir.path() / "odd.bin", bytes), "odd.bin");
    const Tensor unaligned = odd->view(64, DType::fp32, {2});
    EXPECT_FALSE(odd->maps(unaligned.f32()));
    EXPECT_EQ(std::vector<float>(unaligned.f32(), unaligned.f32() + 2), (std::vector<float>{0.25f, -7.0f}));
}

TEST(BlobFile, UnpacksSubByteValuesLeastSignificantBitFirst) {
    // uint2 [0, 3, 2, 1, 3] packs into 0x6C, 0x03 with 6 padding bits.
    const WeightArray a = WeightArray::subByte(DType::uint2, {5}, {0, 3, 2, 1, 3});
    // The first value takes the lowest bits: 0 + 3 * 4 + 2 * 16 + 1 * 64 = 108 = 0x6C. The fifth
    // value opens a second byte as 0x03, and 16 - 10 used bits leave 6 of padding.
    EXPECT_EQ(a.encodedData(), (std::vector<uint8_t>{0x6C, 0x03}));
    EXPECT_EQ(a.paddingBits(), 6u);

    // The same record is laid out by hand here, so that an error shared by the test encoder and
    // the reader could not cancel out. The padding bit count goes to byte 88, the data to 128.
    std::vector<uint8_t> file(192, 0);
    put32(file, 4, 2);
    put32(file, 64, 0xDEADBEEF);
    put32(file, 68, 10);   // uint2
    put64(file, 72, 2);
    put64(file, 80, 128);
    put64(file, 88, 6);
    file[128] = 0x6C;
    file[129] = 0x03;
    TemporaryFolder dir;
    auto blob = BlobFile::open(writeBytes(dir.path() / "w.bin", file), "w.bin");
    Tensor t = blob->read(64, DType::uint2, {5});
    EXPECT_EQ(std::vector<int32_t>(t.i32(), t.i32() + 5), (std::vector<int32_t>{0, 3, 2, 1, 3}));
}

struct Corruption {
    const char* name;
    // Applied to a valid file's bytes before they are written. Cases that only misuse read leave
    // the bytes alone and vary the offset, type or shape below.
    std::function<void(std::vector<uint8_t>&)> damage;
    uint64_t readOffset;
    DType type;
    Shape shape;
    const char* expected;
};

// Gives test output a readable case name in place of a dump of the struct's bytes.
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

class BlobFileCorruption : public ::testing::TestWithParam<Corruption> {};

// One fp32 [4] record at 64 (data at 128, 16 bytes): the file is 192 bytes.
std::vector<uint8_t> validFile() {
    return coreml::testing::weightFileBytes({{"w", WeightArray::fp32({4}, {1, 2, 3, 4})}});
}

TEST_P(BlobFileCorruption, IsRefusedWithTheOffsetAndProblem) {
    const Corruption& c = GetParam();
    std::vector<uint8_t> bytes = validFile();
    c.damage(bytes);
    TemporaryFolder dir;
    const auto path = writeBytes(dir.path() / "weight.bin", bytes);
    try {
        // Both calls are inside the try block because a case may be refused on opening or on
        // reading. The name passed here, not the temporary path, is what the message has to start
        // with.
        auto file = BlobFile::open(path, "weights/weight.bin");
        file->read(c.readOffset, c.type, c.shape);
        FAIL() << "read succeeded";
    } catch (const LoadError& error) {
        EXPECT_EQ(error.kind(), LoadError::Kind::blob);
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("weights/weight.bin", 0), 0u) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// Several cases aim at sums that wrap. A data offset of 2^64 - 5 plus 16 bytes wraps to 11, which
// a plain comparison with the file size would accept. In wrong_type, eight fp16 values need the
// same 16 bytes as the stored four fp32, so only the type can differ. In bit_count_overflows the
// 2^62 elements still fit in 64 bits, but 32 bits for each do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlobFileCorruption,
    ::testing::Values(
        Corruption{"short_header", [](auto& b) { b.resize(40); }, 64, DType::fp32, {4}, "truncated weight file (40 bytes"},
        Corruption{"old_version", [](auto& b) { put32(b, 4, 1); }, 64, DType::fp32, {4}, "unsupported weight file version 1"},
        Corruption{"record_past_end", [](auto&) {}, 192, DType::fp32, {4}, "blob at offset 192: record lies past the end"},
        Corruption{"huge_offset", [](auto&) {}, ~uint64_t{0} - 8, DType::fp32, {4}, "record lies past the end"},
        Corruption{"bad_sentinel", [](auto& b) { put32(b, 64, 0); }, 64, DType::fp32, {4}, "bad sentinel 0x00000000"},
        Corruption{"wrong_type", [](auto&) {}, 64, DType::fp16, {8}, "data type code 2 does not match the declared fp16"},
        Corruption{"size_mismatch", [](auto&) {}, 64, DType::fp32, {5}, "holds 16 bytes but fp32 [5] needs 20"},
        Corruption{"truncated_data", [](auto& b) { b.resize(136); }, 64, DType::fp32, {4}, "runs past the end of the file (136 bytes)"},
        Corruption{"data_offset_wraps", [](auto& b) { put64(b, 80, ~uint64_t{0} - 4); }, 64, DType::fp32, {4}, "runs past the end"},
        Corruption{"size_wraps", [](auto& b) { put64(b, 72, ~uint64_t{0}); }, 64, DType::fp32, {4}, "runs past the end"},
        Corruption{"data_in_header", [](auto& b) { put64(b, 80, 0); }, 64, DType::fp32, {4}, "overlaps the file header"},
        Corruption{"sub_byte_padding", [](auto& b) { put32(b, 68, 11); put64(b, 72, 2); put64(b, 88, 0); }, 64, DType::uint4, {3},
                   "with 0 padding bits but uint4 [3] needs 2 with 4 padding bits"},
        Corruption{"unstorable_type", [](auto&) {}, 64, DType::boolean, {4}, "type bool cannot be stored"},
        // 2^32 × 2^32 elements once multiplied to 0 and matched an empty record.
        Corruption{"element_count_overflows", [](auto& b) { put64(b, 72, 0); }, 64, DType::fp32,
                   {int64_t{1} << 32, int64_t{1} << 32}, "declared shape [4294967296, 4294967296] is too large"},
        Corruption{"bit_count_overflows", [](auto& b) { put64(b, 72, 0); }, 64, DType::fp32,
                   {int64_t{1} << 30, int64_t{1} << 30, 4}, "is too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlobFile, MissingFileIsAMissingFileError) {
    TemporaryFolder dir;
    try {
        // The error has a kind of its own, so a caller can tell an absent file from a damaged one,
        // which is reported as blob.
        BlobFile::open(dir.path() / "nothing.bin", "weights/nothing.bin");
        FAIL();
    } catch (const LoadError& error) {
        EXPECT_EQ(error.kind(), LoadError::Kind::missingFile);
        EXPECT_NE(std::string(error.what()).find("weights/nothing.bin: cannot open"), std::string::npos);
    }
}

TEST(BlobFile, ReadsIntegersOutsideInt32AsAnError) {
    TemporaryFolder dir;
    // Integers are handed out as int32. 1 would fit but 4294967295 exceeds 2147483647, and the
    // read has to fail rather than wrap it to -1.
    const auto bytes = coreml::testing::weightFileBytes({{"u", WeightArray::ofType(DType::uint32, {2}, {1.0, 4294967295.0})}});
    auto file = BlobFile::open(writeBytes(dir.path() / "w.bin", bytes), "w.bin");
    EXPECT_THROW(file->read(64, DType::uint32, {2}), LoadError);
}

}  // namespace
}  // namespace coreml::mil
