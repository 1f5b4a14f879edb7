/*
 * Three byte blocks become the start, transition and emission tables of the HMM, and encoded turns
 * the tables back into the same layout. load copies the files into memory and hands them to the
 * parsing constructor, which checks each block's size before reading from it and throws a
 * LoadError at the first mismatch. The small read and append helpers come in pairs, so a layout
 * change has to be made on both sides.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include "platform/fs/MappedFile.h"

#include <bit>
#include <cstring>
#include <sstream>

namespace velora {
namespace {

// Four floats; four rows of four floats; a four-byte code point followed by four floats.
constexpr std::size_t startBytes = 16;
constexpr std::size_t transBytes = 64;
constexpr std::size_t emitRecordBytes = 20;

// Puts the value together byte by byte, so the host's byte order does not matter: 4D 4E 00 00
// gives 0x4E4D. The offset is not checked here; callers settle the size first.
std::uint32_t readU32(std::span<const std::byte> data, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(data[offset + i])) << (8 * i);
    return value;
}

double readFloat(std::span<const std::byte> data, std::size_t offset) {
    return static_cast<double>(std::bit_cast<float>(readU32(data, offset)));
}

void appendU32(std::vector<std::byte>& out, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFu));
}

// Narrows to float, so only values a float holds exactly, such as those read from a file, survive
// encoding and parsing unchanged.
void appendFloat(std::vector<std::byte>& out, double value) {
    appendU32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// The surrogates D800 to DFFF lie inside the code-point range but stand for no character.
bool isScalarValue(std::uint32_t code) noexcept {
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

std::string lowerHex(std::uint32_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// The mapping is local to this function, so its bytes are copied to outlive it.
std::vector<std::byte> fileBytes(const std::filesystem::path& file) {
    const platform::fs::MappedFile mapped(file);
    const auto bytes = mapped.bytes();
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::optional<JiebaHmmState> jiebaHmmState(std::uint32_t raw) noexcept {
    if (raw >= 4) return std::nullopt;
    return static_cast<JiebaHmmState>(raw);
}

// A new word (begin, single) may start only after one has closed, and a word goes on (middle, end)
// only while one is open. The Viterbi search keeps the first entry on a tie, so swapping a pair
// can move a cut.
std::array<JiebaHmmState, 2> allowedPredecessors(JiebaHmmState state) noexcept {
    switch (state) {
        case JiebaHmmState::begin: return {JiebaHmmState::end, JiebaHmmState::single};
        case JiebaHmmState::middle: return {JiebaHmmState::middle, JiebaHmmState::begin};
        case JiebaHmmState::end: return {JiebaHmmState::begin, JiebaHmmState::middle};
        case JiebaHmmState::single: break;
    }
    return {JiebaHmmState::single, JiebaHmmState::end};
}

MandarinJiebaHmmTables::LoadError::LoadError(Kind kind, std::string name, std::int64_t expected,
                                             std::int64_t actual, const std::string& text)
    : std::runtime_error(text), kind_(kind), name_(std::move(name)), expected_(expected), actual_(actual) {}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(std::string name) {
    // Built before name is moved from; inside the call the order of the two would be unspecified.
    const std::string text = "Jieba HMM table " + name + " is truncated";
    return LoadError(Kind::truncated, std::move(name), 0, 0, text);
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(std::string name,
                                                                               std::int64_t expected,
                                                                               std::int64_t actual) {
    const std::string text = "Jieba HMM table " + name + " has size " + std::to_string(actual) + " bytes, expected " +
                             std::to_string(expected);
    return LoadError(Kind::wrongSize, std::move(name), expected, actual, text);
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(const std::vector<double>& start,
                                               const std::vector<std::vector<double>>& trans,
                                               std::map<char32_t, Vector> emit)
    : emit(std::move(emit)) {
    if (start.size() != 4) throw std::invalid_argument("MandarinJiebaHmmTables: start needs 4 values");
    if (trans.size() != 4) throw std::invalid_argument("MandarinJiebaHmmTables: trans needs 4 rows");
    // The parameters hide the members of the same name, hence this->.
    for (std::size_t s = 0; s < 4; ++s) this->start[s] = start[s];
    for (std::size_t from = 0; from < 4; ++from) {
        if (trans[from].size() != 4) throw std::invalid_argument("MandarinJiebaHmmTables: trans rows need 4 values");
        for (std::size_t to = 0; to < 4; ++to) this->trans[from][to] = trans[from][to];
    }
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::span<const std::byte> startData,
                                               std::span<const std::byte> transData,
                                               std::span<const std::byte> emitData) {
    if (startData.size() != startBytes)
        throw LoadError::wrongSize("start", startBytes, static_cast<std::int64_t>(startData.size()));
    for (std::size_t s = 0; s < 4; ++s) start[s] = readFloat(startData, 4 * s);

    if (transData.size() != transBytes)
        throw LoadError::wrongSize("trans", transBytes, static_cast<std::int64_t>(transData.size()));
    // One row per from state: from 3 to 0 is read at byte 48.
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans[from][to] = readFloat(transData, 16 * from + 4 * to);

    // An empty block passes and leaves emit empty; every character then counts as unknown.
    if (emitData.size() % emitRecordBytes != 0)
        throw LoadError::truncated("emit (size not a multiple of " + std::to_string(emitRecordBytes) + ")");
    for (std::size_t offset = 0; offset < emitData.size(); offset += emitRecordBytes) {
        const std::uint32_t code = readU32(emitData, offset);
        // A bad code point is reported under Kind::truncated as well, with its hex value in the
        // name, for example U+d800.
        if (!isScalarValue(code)) throw LoadError::truncated("emit codepoint U+" + lowerHex(code));
        Vector values{};
        for (std::size_t s = 0; s < 4; ++s) values[s] = readFloat(emitData, offset + 4 + 4 * s);
        // A later record for the same code point replaces the earlier one.
        emit[static_cast<char32_t>(code)] = values;
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const auto startData = fileBytes(directory / "jieba_hmm_start.bin");
    const auto transData = fileBytes(directory / "jieba_hmm_trans.bin");
    const auto emitData = fileBytes(directory / "jieba_hmm_emit.bin");
    // The constructor takes views of these three vectors and copies the numbers out, so they need
    // to live only until it returns.
    return MandarinJiebaHmmTables(startData, transData, emitData);
}

// Writes floats in the order the parsing constructor reads them, transitions row by row.
MandarinJiebaHmmTables::Encoded MandarinJiebaHmmTables::encoded() const {
    Encoded out;
    for (const double value : start) appendFloat(out.start, value);
    for (const auto& row : trans)
        for (const double value : row) appendFloat(out.trans, value);
    // The map is ordered by code point already.
    for (const auto& [code, values] : emit) {
        appendU32(out.emit, static_cast<std::uint32_t>(code));
        for (const double value : values) appendFloat(out.emit, value);
    }
    return out;
}

}  // namespace velora
