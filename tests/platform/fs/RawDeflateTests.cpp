#include "platform/fs/RawDeflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using platform::fs::inflateRaw;
using platform::fs::RawDeflateError;

// `text` deflated with the given window bits (-15 raw, 15 zlib-wrapped).
std::vector<std::byte> rawDeflateTestCompress(const std::string& text, int windowBits = -15) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("init");
    std::vector<std::byte> out(deflateBound(&stream, text.size()) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string rawDeflateTestError(std::span<const std::byte> bytes) {
    try {
        inflateRaw(bytes);
    } catch (const RawDeflateError& error) {
        return error.what();
    }
    return "";
}

TEST(RawDeflateTests, InflatesWholeStreamsOfAnySize) {
    std::mt19937 random(5);
    std::string noisy(300000, '\0');
    for (char& c : noisy) c = static_cast<char>(random());
    for (const std::string& text : {std::string(), std::string("word\tw\u02c8\u025c\u02d0d\n"),
                                    std::string(2000000, 'a'), noisy}) {
        EXPECT_EQ(inflateRaw(rawDeflateTestCompress(text)), text) << text.size() << " bytes";
    }
}

TEST(RawDeflateTests, DamagedStreamsFailWithTheInflatersDescription) {
    const auto good = rawDeflateTestCompress(std::string(5000, 'x') + "tail");
    const auto wrapped = rawDeflateTestCompress("hello hello hello", 15);
    EXPECT_EQ(rawDeflateTestError(wrapped), "invalid stored block lengths") << "a zlib header is no raw block";
    EXPECT_EQ(rawDeflateTestError(std::span(good).first(good.size() / 2)), "unexpected end of stream");
    EXPECT_EQ(rawDeflateTestError({}), "unexpected end of stream");
    std::vector<std::byte> garbage(64, std::byte{0xFF});
    EXPECT_FALSE(rawDeflateTestError(garbage).empty());
    EXPECT_EQ(rawDeflateTestError(good).size(), 0u);
}

TEST(RawDeflateTests, OutputBeyondTheLimitIsRefused) {
    const auto big = rawDeflateTestCompress(std::string(100000, 'z'));
    try {
        inflateRaw(big, 65536);
        ADD_FAILURE() << "no error";
    } catch (const RawDeflateError& error) {
        EXPECT_EQ(std::string(error.what()), "inflated data exceeds 65536 bytes");
    }
    EXPECT_EQ(inflateRaw(big, 100000).size(), 100000u);
}

}  // namespace
