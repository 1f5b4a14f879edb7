/*
 * Compresses the contents in a single deflate call into a buffer sized beforehand, and throws if
 * the member cannot be completed.
 */
#include "text_processing/fst/openfst/gzip_member.h"

#include <zlib.h>

#include <stdexcept>

namespace text_processing::fst {

std::vector<unsigned char> gzip_member(std::string_view contents, const std::string& stored_name) {
    z_stream stream{};
    // 15 is the largest window, 32 KiB; adding 16 asks zlib for a gzip wrapper.
    constexpr int gzip_window_bits = 16 + 15;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip: cannot start deflate");
    }
    // zlib keeps only the pointer, so this copy must outlive the deflate call that writes the
    // header.
    std::string name = stored_name;
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.os = 3;
    header.time = 0;
    deflateSetHeader(&stream, &header);

    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(contents.size())) + name.size() + 64);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(contents.data()));
    stream.avail_in = static_cast<uInt>(contents.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // Read before the stream is released; the status is tested after, so a throw leaks nothing.
    const auto written = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("gzip: deflate did not finish " + stored_name);
    out.resize(written);
    return out;
}

}  // namespace text_processing::fst
