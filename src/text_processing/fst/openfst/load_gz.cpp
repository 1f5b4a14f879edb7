// The stored grammars are checked as they are read: every count is compared
// with the bytes left before anything is allocated for it, and every target
// state must exist, so a damaged member stops with the format message instead
// of a huge allocation or a transducer that points outside itself.
#include "text_processing/fst/load_gz.h"

#include "text_processing/fst/openfst/grammar_impl.h"
#include "text_processing/fst/openfst/member_checksum.h"
#include "text_processing/fst/openfst/stored_member.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace text_processing::fst {
namespace {

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void bad_gzip() { stop("bundled grammar is valid gzip"); }
[[noreturn]] void bad_file() { stop("bundled grammar is valid OpenFST binary"); }

}  // namespace

DecodedMember decode_member(const unsigned char* bytes, std::size_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + 15) != Z_OK) bad_gzip();
    // The trailer's checksum and length are checked below, the checksum by
    // a faster routine than zlib's (member_checksum.cpp): zlib's was about a
    // tenth of loading a language's grammars.
    if (inflateValidate(&stream, 0) != Z_OK) bad_gzip();
    // The trailer, the member's last eight bytes once it is decoded whole:
    // the checksum and the length (modulo 4 GiB) of the decoded file, both
    // little-endian.
    if (size < 8) bad_gzip();
    const auto trailer_word = [&](std::size_t at) {
        const unsigned char* word = bytes + size - 8 + at;
        return static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
               static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24;
    };
    const std::uint32_t stored_checksum = trailer_word(0);
    const std::uint32_t stored_length = trailer_word(4);
    // The length is a hint until it is checked below: with it the member is
    // decoded straight from the stored bytes into a buffer of its size.
    DecodedMember decoded;
    decoded.resize(std::max<std::size_t>(std::min<std::size_t>(stored_length, std::size_t{1} << 28), 1));
    constexpr std::size_t most_at_once = std::numeric_limits<uInt>::max();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (consumed == size) break;
            const std::size_t chunk = std::min(most_at_once, size - consumed);
            // zlib reads its input through a pointer to non-const in older versions.
            stream.next_in = const_cast<unsigned char*>(bytes + consumed);
            stream.avail_in = static_cast<uInt>(chunk);
            consumed += chunk;
        }
        if (produced == decoded.size()) decoded.resize(decoded.size() * 2);
        const std::size_t room = std::min(most_at_once, decoded.size() - produced);
        stream.next_out = decoded.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status != Z_OK && status != Z_STREAM_END) break;
    }
    decoded.resize(produced);
    const bool trailing = stream.avail_in != 0 || consumed != size;
    inflateEnd(&stream);
    // One member holds exactly one file: anything after it is damage too.
    if (status != Z_STREAM_END || trailing) bad_gzip();
    if (stored_checksum != member_checksum(0, decoded.data(), produced) || stored_length != static_cast<std::uint32_t>(produced)) {
        bad_gzip();
    }
    return decoded;
}

namespace {

class VectorFileReader {
public:
    VectorFileReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - pos_; }

    template <class T>
    T read() {
        if (left() < sizeof(T)) bad_file();
        T value;
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    // `count` arcs laid out as the file stores them, appended to `arcs`.
    template <class Arcs>
    void readArcs(std::size_t count, Arcs& arcs) {
        if (left() / sizeof(StoredArc) < count) bad_file();
        // A state without arcs copies nothing: its arcs may have no storage yet.
        if (count == 0) return;
        const std::size_t first = arcs.size();
        arcs.resize(first + count);
        std::memcpy(arcs.data() + first, data_ + pos_, count * sizeof(StoredArc));
        pos_ += count * sizeof(StoredArc);
    }

    std::string readString() {
        const auto length = read<std::int32_t>();
        if (length < 0 || static_cast<std::size_t>(length) > left()) bad_file();
        std::string text(reinterpret_cast<const char*>(data_ + pos_), static_cast<std::size_t>(length));
        pos_ += static_cast<std::size_t>(length);
        return text;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr std::int32_t vector_magic = 2125659606;
constexpr std::int32_t has_input_symbols = 0x1;
constexpr std::int32_t has_output_symbols = 0x2;
constexpr std::size_t smallest_state_bytes = sizeof(float) + sizeof(std::int64_t);
constexpr std::size_t arc_bytes = 2 * sizeof(std::int32_t) + sizeof(float) + sizeof(std::int32_t);

struct VectorHeader {
    std::int64_t start;
    std::int64_t states;
};

VectorHeader read_header(VectorFileReader& reader) {
    if (reader.read<std::int32_t>() != vector_magic) bad_file();
    if (reader.readString() != "vector") bad_file();
    if (reader.readString() != "standard") bad_file();
    if (reader.read<std::int32_t>() < 2) bad_file();
    // Symbol tables would follow the header; grammars are read by byte labels only.
    if ((reader.read<std::int32_t>() & (has_input_symbols | has_output_symbols)) != 0) bad_file();
    reader.read<std::uint64_t>();  // properties: recomputed from the content below
    VectorHeader header{};
    header.start = reader.read<std::int64_t>();
    header.states = reader.read<std::int64_t>();
    reader.read<std::int64_t>();  // arc count: not filled in by the writer
    if (header.states < 0 || static_cast<std::uint64_t>(header.states) > reader.left() / smallest_state_bytes) {
        bad_file();
    }
    if (header.start < -1 || header.start >= header.states) bad_file();
    return header;
}

// Reads one state's final cost and arcs into `stored`; false when its arcs
// are not sorted by input label.
bool read_state(VectorFileReader& reader, StoredGrammar& stored, std::int64_t state, std::int64_t states) {
    const auto final_weight = reader.read<float>();
    if (std::isnan(final_weight)) bad_file();
    stored.finalWeights[static_cast<std::size_t>(state)] = final_weight;
    const auto arcs = reader.read<std::int64_t>();
    if (arcs < 0 || static_cast<std::uint64_t>(arcs) > reader.left() / arc_bytes) bad_file();
    const std::size_t first = stored.arcs.size();
    if (static_cast<std::uint64_t>(arcs) > std::numeric_limits<std::uint32_t>::max() - first) bad_file();
    reader.readArcs(static_cast<std::size_t>(arcs), stored.arcs);
    // Every arc is checked without a branch each: one test of all at the end.
    bool damaged = false;
    bool sorted = true;
    std::int32_t previous_label = 0;
    for (std::size_t i = first; i < stored.arcs.size(); ++i) {
        const StoredArc& arc = stored.arcs[i];
        // A negative target is a large unsigned one.
        damaged |= (arc.input < 0) | (arc.output < 0) | std::isnan(arc.weight) |
                   (static_cast<std::uint64_t>(static_cast<std::uint32_t>(arc.target)) >= static_cast<std::uint64_t>(states));
        sorted &= arc.input >= previous_label;
        previous_label = arc.input;
    }
    if (damaged) bad_file();
    stored.firstArcs[static_cast<std::size_t>(state) + 1] = static_cast<std::uint32_t>(stored.arcs.size());
    return sorted;
}

}  // namespace

namespace {

std::unique_ptr<Grammar::Impl> parse_stored(const unsigned char* data, std::size_t size) {
    VectorFileReader reader(data, size);
    const VectorHeader header = read_header(reader);
    if (header.states > std::numeric_limits<std::int32_t>::max()) bad_file();

    auto impl = std::make_unique<Grammar::Impl>();
    StoredGrammar& stored = impl->stored;
    const auto states = static_cast<std::size_t>(header.states);
    stored.start = static_cast<std::int32_t>(header.start);
    // Written in place, state by state (the first entry of `firstArcs` is 0).
    stored.finalWeights.resize(states);
    stored.firstArcs.resize(states + 1);
    // What is left after the states' own fields is arcs: one allocation
    // holds them all.
    stored.arcs.reserve((reader.left() - states * smallest_state_bytes) / arc_bytes);
    bool sorted = true;
    for (std::int64_t state = 0; state < header.states; ++state) {
        sorted = read_state(reader, stored, state, header.states) && sorted;
    }
    if (reader.left() != 0) bad_file();
    // Composition looks arcs up by input label; a grammar not sorted so is
    // marked as such and then refused by composition rather than misread.
    stored.inputSorted = sorted;
    return impl;
}

}  // namespace

Grammar parse_vector_file(const unsigned char* data, std::size_t size) { return Grammar(parse_stored(data, size)); }

Grammar load_gz(const unsigned char* bytes, std::size_t size) {
    std::unique_ptr<Grammar::Impl> impl;
    {
        const DecodedMember file = decode_member(bytes, size);
        impl = parse_stored(file.data(), file.size());
    }
    // The decoded file is freed before the search is built, which can then
    // take its pages: they are faulted in already, where fresh ones are
    // zero-filled by the system first.
    return Grammar(std::move(impl));
}

}  // namespace text_processing::fst
