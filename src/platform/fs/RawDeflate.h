// Raw DEFLATE (RFC 1951) decompression: one stream without a zlib or gzip
// wrapper, inflated whole into memory.
//
//   std::string text = platform::fs::inflateRaw(mapped.bytes());
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

namespace platform::fs {

// what() is the inflater's own description of the fault ("invalid block
// type", "invalid distance too far back", ...).
class RawDeflateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stream inflates past the caller's limit (what() names the limit).
class RawDeflateSizeError : public RawDeflateError {
public:
    using RawDeflateError::RawDeflateError;
};

// The inflated bytes of one raw DEFLATE stream; bytes after the stream's end
// are ignored. Throws RawDeflateError for a damaged or truncated stream, and
// RawDeflateSizeError for output beyond maxOutputBytes.
std::string inflateRaw(std::span<const std::byte> compressed, std::size_t maxOutputBytes = std::size_t{1} << 31);

}  // namespace platform::fs
