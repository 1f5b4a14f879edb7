/*
 * Inflates a bare DEFLATE stream into a string that starts at an estimate and doubles until the
 * stream ends or the caller's limit is reached. A small owner holds zlib's state, so returning and
 * throwing both release it. The loop keeps its own positions in input and output and sets zlib's
 * pointers afresh before each call, because growing the string may move its bytes.
 */
#include "platform/fs/RawDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform::fs {

namespace {

class RawInflater {
public:
    RawInflater() {
        // Negative window bits: no zlib header or trailer, a bare DEFLATE stream.
        const int status = inflateInit2(&stream_, -15);
        // A throw from the constructor skips the destructor, so inflateEnd runs only for a state
        // that was set up.
        if (status != Z_OK) throw RawDeflateError(stream_.msg ? stream_.msg : zError(status));
    }
    ~RawInflater() { inflateEnd(&stream_); }
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    z_stream& stream() noexcept { return stream_; }

private:
    z_stream stream_{};
};

}  // namespace

std::string inflateRaw(std::span<const std::byte> compressed, std::size_t maxOutputBytes) {
    RawInflater inflater;
    z_stream& stream = inflater.stream();
    std::string output;
    // 1,000 compressed bytes start with 4,096 bytes of room and 3,000 with 12,000, unless
    // maxOutputBytes is smaller.
    output.resize(std::min<std::size_t>(std::max<std::size_t>(compressed.size() * 4, 4096), maxOutputBytes));
    std::size_t produced = 0;
    std::size_t consumed = 0;
    constexpr std::size_t chunkLimit = std::numeric_limits<uInt>::max();
    while (true) {
        if (produced == output.size()) {
            if (output.size() >= maxOutputBytes) {
                throw RawDeflateSizeError("inflated data exceeds " + std::to_string(maxOutputBytes) + " bytes");
            }
            output.resize(std::min(output.size() * 2, maxOutputBytes));
        }
        const std::size_t inputLeft = compressed.size() - consumed;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(compressed.data() + consumed));
        // zlib counts in uInt, so larger spans go through in pieces.
        stream.avail_in = static_cast<uInt>(std::min(inputLeft, chunkLimit));
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min(output.size() - produced, chunkLimit));
        const uInt inputBefore = stream.avail_in;
        const uInt outputBefore = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        consumed += inputBefore - stream.avail_in;
        produced += outputBefore - stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_OK) continue;
        if (status == Z_BUF_ERROR && stream.avail_out == 0) continue;  // room ran out: grow and go on
        // Z_BUF_ERROR with output room left means that zlib wants input and there is none: the
        // stream was cut short.
        if (status == Z_BUF_ERROR || (status == Z_OK && consumed == compressed.size())) {
            throw RawDeflateError(stream.msg ? stream.msg : "unexpected end of stream");
        }
        throw RawDeflateError(stream.msg ? stream.msg : zError(status));
    }
    output.resize(produced);
    return output;
}

}  // namespace platform::fs
