// The CRC-32 of gzip (zlib's crc32), over decoded bytes as they come.
#pragma once

#include <cstddef>
#include <cstdint>

namespace text_processing::fst {

// `crc` continued over `size` bytes at `bytes`; 0 starts a checksum.
std::uint32_t member_checksum(std::uint32_t crc, const unsigned char* bytes, std::size_t size);

}  // namespace text_processing::fst
