/*
 * Turns the files under a pack's "constants_bin" folder into memory: load gathers the float tables
 * and the tokenizer, and loadVoice reads one voice's per-layer caches from a safetensors file.
 * Plain float files are read whole and judged by value count, while a voice file is opened once
 * and read by position, header first, then the tensors its table points to. Sizes, offsets and
 * layer numbers from a header are checked before they are used to allocate or index. Refused
 * content surfaces as LoadError and failed system reads as platform::FileError. No call depends on
 * an earlier one, and the logger is the one object they share.
 */
#include "velora/tts/pockettts/Assets/PocketTtsConstantsLoader.h"

#include "platform/error/FileError.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "velora/shared/AppLogger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velora::PocketTtsConstantsLoader {

// Floats, the header length and the layer offsets are copied from file bytes straight into their
// variables with no byte swapping, so a big-endian build would read wrong values without any
// error.
static_assert(std::endian::native == std::endian::little, "the pack's files are little-endian memory images");

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Built on first use, which keeps it independent of the order in which static objects are
// initialised.
const AppLogger& logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// One read of the whole file into a buffer of its size.
std::string readWhole(const fs::path& file) {
    // Opening at the end makes tellg return the file's size; the seek back to 0 must come before
    // the read.
    std::ifstream stream(file, std::ios::binary | std::ios::ate);
    // Streams need not set errno when opening fails, so a zero there is reported as EIO.
    if (!stream) throw platform::FileError(errno ? errno : EIO, "open", file);
    const std::streamoff size = stream.tellg();
    if (size < 0) throw platform::FileError(EIO, "read", file);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    stream.seekg(0);
    // A read that comes up short sets the stream's fail state, so a file that shrank after it was
    // measured is an error and never a buffer padded with zeros.
    if (!stream.read(bytes.data(), size)) throw platform::FileError(EIO, "read", file);
    return bytes;
}

// An open file read by position: a voice file's header and tensors go
// straight into the buffers that keep them, with no copy of the whole file.
class PositionedReader {
public:
    explicit PositionedReader(const fs::path& file) : file_(file), fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (!fd_) throw platform::FileError(errno, "open", file);
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) throw platform::FileError(errno, "stat", file);
        // The size is taken once, here. Header and tensor bounds are checked against this value,
        // and read reports a file that has become shorter since.
        size_ = static_cast<std::int64_t>(status.st_size);
    }

    std::int64_t size() const noexcept { return size_; }

    // Exactly `count` bytes at `offset`; a file cut short meanwhile is a read error.
    void read(std::int64_t offset, void* destination, std::size_t count) const {
        // pread may deliver fewer bytes than asked, so the loop advances pointer and offset
        // together until count reaches zero. An interrupted call is repeated. pread leaves the
        // descriptor's own position alone, so reads can come in any order. A count of zero touches
        // nothing.
        auto* bytes = static_cast<char*>(destination);
        while (count > 0) {
            const ssize_t got = ::pread(fd_.get(), bytes, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw platform::FileError(errno, "read", file_);
            if (got == 0) throw platform::FileError(EIO, "read", file_);
            bytes += got;
            offset += got;
            count -= static_cast<std::size_t>(got);
        }
    }

private:
    fs::path file_;
    platform::fs::UniqueFd fd_;
    std::int64_t size_ = 0;
};

// The caller must pass at least count * 4 bytes. Copying avoids reading floats through a char
// pointer, whose alignment and type do not allow it.
std::vector<float> floatsOf(std::string_view bytes, std::size_t count) {
    std::vector<float> values(count);
    if (count) std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    return values;
}

// A headerless float file; `accepts` judges the value count.
template <typename Check>
std::vector<float> readFloatFile(const fs::path& file, const std::string& label, std::int64_t expected, Check accepts) {
    // The error_code overload does not throw, so a path that cannot be examined is reported as not
    // found too.
    std::error_code ignored;
    if (!fs::exists(file, ignored)) throw LoadError::fileNotFound(label);
    const std::string bytes = readWhole(file);
    // Whole floats are counted and a remainder of one to three bytes is left out: 128 bytes give
    // 32 values, and so do 130. `expected` serves the error message alone; the decision belongs to
    // `accepts`.
    const std::size_t count = bytes.size() / sizeof(float);
    if (!accepts(count)) throw LoadError::invalidSize(label, expected, static_cast<std::int64_t>(count));
    return floatsOf(bytes, count);
}

// For error messages: {2, 1, 512} becomes "[2, 1, 512]" and an empty list "[]".
std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// One entry of the header's table. byteOffset counts from the start of the file, unlike the
// header's own offsets, and byteOffset + byteCount never passes the file's end once
// parseSafetensors has filled it in.
struct Tensor {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::int64_t byteOffset = 0;
    std::int64_t byteCount = 0;
};

// A header number as an integer, a fraction cut off; none when it is not a
// number or lies outside the signed 64-bit range.
std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
    // Must be tested first: the JSON library also answers true to is_number_integer for unsigned
    // values, and fetching one above the signed maximum as int64 would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(int64Max)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 3.9 becomes 3 and -0.5 becomes 0. The range test has to precede the cast, because
        // converting a double outside the target's range is undefined; -2^63 itself is
        // representable and passes.
        const double number = std::trunc(value.get<double>());
        // 2^63 is the first double past the range.
        if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The tensor table of a safetensors file. Only the length and the header are
// read; the header's size is checked against the file before it is allocated.
std::map<std::string, Tensor> parseSafetensors(const PositionedReader& file, const std::string& label) {
    // The layout is eight bytes of header length N, then N bytes of JSON, then the tensor data.
    // This prefix opens the error messages, so they name the voice.
    const std::string name = label + ".safetensors: ";
    const std::int64_t byteCount = file.size();
    if (byteCount < 8) throw LoadError::invalidSize(name + "too small", 8, byteCount);
    std::uint64_t headerLength;
    file.read(0, &headerLength, 8);
    // Compared while still unsigned; after the cast such a length would be negative and slip past
    // the next check.
    if (headerLength > static_cast<std::uint64_t>(int64Max)) {
        throw LoadError::invalidSize(name + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                     int64Max, byteCount);
    }
    const auto n = static_cast<std::int64_t>(headerLength);
    // Subtracting from the file size cannot overflow, whereas 8 + n could when n is near the
    // maximum. A 100-byte file can hold a header of at most 92 bytes.
    if (byteCount - 8 < n) throw LoadError::invalidSize(name + "header overflow", byteCount, n);

    std::string headerText(static_cast<std::size_t>(n), '\0');
    file.read(8, headerText.data(), headerText.size());
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(headerText);
    } catch (const nlohmann::json::exception& error) {
        throw LoadError::malformed(name + "header JSON parse failed: " + error.what());
    }
    // A bare number or string is refused here and an array just below, with different messages;
    // both are malformed.
    if (!header.is_object() && !header.is_array()) {
        throw LoadError::malformed(name + "header JSON parse failed: the top level is neither an object nor an array");
    }
    if (!header.is_object()) throw LoadError::malformed(name + "header is not a JSON object");

    std::map<std::string, Tensor> tensors;
    for (const auto& [key, entry] : header.items()) {
        // Metadata and entries that are not objects are passed over without an error, while an
        // object lacking one of the three fields below rejects the whole file.
        if (key == "__metadata__" || !entry.is_object()) continue;
        const auto dtype = entry.find("dtype");
        const auto shape = entry.find("shape");
        const auto offsets = entry.find("data_offsets");
        if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
            offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
            throw LoadError::malformed(name + "malformed entry '" + key + "'");
        }
        Tensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& dimension : *shape) {
            const auto value = integerOf(dimension);
            if (!value) throw LoadError::malformed(name + "bad shape for '" + key + "'");
            tensor.shape.push_back(*value);
        }
        // Both offsets count from the first byte after the header, and `end` is exclusive. Equal
        // values are accepted as a tensor of zero bytes.
        const auto begin = integerOf((*offsets)[0]);
        const auto end = integerOf((*offsets)[1]);
        // A negative begin would point into the header or before the file.
        if (!begin || !end || *begin < 0) throw LoadError::malformed(name + "bad offsets for '" + key + "'");
        if (*end < *begin) throw LoadError::invalidSize(name + "negative span for '" + key + "'", *begin, *end);
        // 8 + N ≤ byteCount here, so the room left cannot overflow; the reported end saturates.
        const std::int64_t dataStart = 8 + n;
        // With a 100-byte file and a 40-byte header, data starts at 48 and `end` may reach 52; an
        // `end` of 60 is refused and reported as 108.
        if (*end > byteCount - dataStart) {
            const std::int64_t reported = *end > int64Max - dataStart ? int64Max : dataStart + *end;
            throw LoadError::invalidSize(name + "tensor '" + key + "' overflows file", byteCount, reported);
        }
        // Cannot overflow, since begin is at most end and end fits in the room after dataStart.
        tensor.byteOffset = dataStart + *begin;
        tensor.byteCount = *end - *begin;
        tensors.emplace(key, std::move(tensor));
    }
    return tensors;
}

// "transformer.layers.<index><suffix>": the index when the suffix is the one asked for.
std::optional<std::int64_t> layerIndex(std::string_view tensorName, std::string_view suffix) {
    constexpr std::string_view prefix = "transformer.layers.";
    if (!tensorName.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = tensorName.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || rest.substr(dot) != suffix) return std::nullopt;
    std::string_view digits = rest.substr(0, dot);
    // from_chars takes a minus sign but no plus, so a plus is removed first. A negative index gets
    // through here and is stopped by the contiguity check in loadVoiceSnapshot.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::int64_t index = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Requiring the whole text to be consumed rejects "3a"; a number too large for 64 bits fails
    // through ec.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return index;
}

// The keys come out ascending and distinct because the map is ordered, and the comparisons in
// loadVoiceSnapshot rely on that.
std::vector<std::int64_t> keysOf(const std::map<std::int64_t, const Tensor*>& map) {
    std::vector<std::int64_t> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

// Sorts the tensors into caches and offsets by layer, proves that both cover layers 0 to n-1, then
// checks and reads layer by layer. The two maps hold pointers into `tensors`, which must stay
// alive and unchanged until the last read.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const fs::path& path, const std::string& voice) {
    const PositionedReader file(path);
    const auto tensors = parseSafetensors(file, voice);
    const std::string name = voice + ".safetensors: ";
    std::map<std::int64_t, const Tensor*> caches;
    std::map<std::int64_t, const Tensor*> offsets;
    for (const auto& [tensorName, tensor] : tensors) {
        if (const auto index = layerIndex(tensorName, ".self_attn/cache")) caches[*index] = &tensor;
        if (const auto index = layerIndex(tensorName, ".self_attn/offset")) offsets[*index] = &tensor;
    }
    if (caches.empty()) throw LoadError::invalidSize(name + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    const auto cacheIndices = keysOf(caches);
    const auto offsetIndices = keysOf(offsets);
    if (cacheIndices != offsetIndices) {
        throw LoadError::malformed(name + "cache/offset layer indices differ (caches: " + listText(cacheIndices) +
                                   ", offsets: " + listText(offsetIndices) + ")");
    }
    // Sorted distinct keys run from 0 without a gap exactly when key i equals i. {0, 2} fails at
    // position 1 with expected 1 and actual 2. This is what makes the at() lookups below certain
    // to succeed.
    for (std::size_t i = 0; i < cacheIndices.size(); ++i) {
        const auto position = static_cast<std::int64_t>(i);
        if (cacheIndices[i] != position) {
            throw LoadError::invalidSize(name + "layer indices not contiguous (gap at " + std::to_string(i) + ")",
                                         position, cacheIndices[i]);
        }
    }
    // Four of the five dimensions are fixed; the third may vary between voices and becomes
    // cacheSeqLen. The loop then holds the other layers to this same shape.
    const auto& firstShape = caches.at(0)->shape;
    if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[3] != 16 ||
        firstShape[4] != 64) {
        throw LoadError::malformed(name + "unexpected cache shape " + listText(firstShape));
    }
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = firstShape[2];
    snapshot.layers.reserve(cacheIndices.size());
    std::int64_t cacheBytes = 0;
    for (std::size_t i = 0; i < cacheIndices.size(); ++i) {
        const Tensor& cache = *caches.at(static_cast<std::int64_t>(i));
        const Tensor& offset = *offsets.at(static_cast<std::int64_t>(i));
        const std::string layer = std::to_string(i);
        if (cache.shape != firstShape) {
            throw LoadError::malformed(name + "cache shape mismatch at layer " + layer + " (" + listText(cache.shape) +
                                       " vs " + listText(firstShape) + ")");
        }
        if (cache.dtype != "F32") {
            throw LoadError::malformed(name + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
        }
        // The shape must be exactly [1]; an empty, scalar shape is refused as well.
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
            throw LoadError::malformed(name + "layer " + layer + " offset shape/dtype unexpected (" +
                                       listText(offset.shape) + ", " + offset.dtype + ")");
        }
        // Its header may claim one value while its bytes hold less.
        if (offset.byteCount < 8) {
            throw LoadError::invalidSize(name + "layer " + layer + " offset holds too few bytes", 8, offset.byteCount);
        }
        // Tensors may share bytes; caches that together claim more than the
        // file holds would let a small file ask for any amount of memory.
        cacheBytes += cache.byteCount;
        // The test comes before the resize. In a 10,000-byte file, two caches of 6,000 bytes
        // sharing a range reach 12,000 at layer 1 and are refused before the second is allocated.
        if (cacheBytes > file.size()) {
            throw LoadError::invalidSize(name + "layer " + layer + " cache overlaps other tensors", file.size(),
                                         cacheBytes);
        }
        PocketTtsVoiceCacheSnapshot::LayerCache entry;
        entry.cache.resize(static_cast<std::size_t>(cache.byteCount) / sizeof(float));
        file.read(cache.byteOffset, entry.cache.data(), entry.cache.size() * sizeof(float));
        // Copies the raw eight bytes; the I64 and byte-count checks above are what make that
        // valid.
        file.read(offset.byteOffset, &entry.offset, 8);
        snapshot.layers.push_back(std::move(entry));
    }
    return snapshot;
}

}  // namespace

// Keeps letters, numbers and underscores, judging each user-perceived character as a whole so that
// combining marks stay with their letter or go with it. "../my-voice 2" becomes "myvoice2", so
// separators and dots cannot reach the path built in loadVoice. Different names may give the same
// result, and the result may be empty.
std::string sanitizedVoiceName(std::string_view name) {
    std::string kept;
    for (const auto& character : platform::text::graphemeClusters(name)) {
        if (character == "_" || platform::text::isLetterCharacter(character) ||
            platform::text::isNumberCharacter(character)) {
            kept += character;
        }
    }
    return kept;
}

namespace {

// For example, "bos_emb has an unexpected size (expected 32, actual 30)".
std::string describeInvalidSize(const std::string& label, std::int64_t expected, std::int64_t actual) {
    return label + " has an unexpected size (expected " + std::to_string(expected) + ", actual " +
           std::to_string(actual) + ")";
}

}  // namespace

// The factories below pass the finished message separately from text_, which keeps just the
// detail. Kinds without sizes carry zeros.
LoadError::LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual, const std::string& what)
    : std::runtime_error(what), kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {}

LoadError LoadError::fileNotFound(std::string text) {
    // The message is built before `text` is moved into the error; the other way round it would
    // read a moved-from string.
    const std::string what = "PocketTTS constants file not found: " + text;
    return LoadError(Kind::fileNotFound, std::move(text), 0, 0, what);
}

LoadError LoadError::invalidSize(std::string label, std::int64_t expected, std::int64_t actual) {
    const std::string what = describeInvalidSize(label, expected, actual);
    return LoadError(Kind::invalidSize, std::move(label), expected, actual, what);
}

LoadError LoadError::malformed(std::string text) {
    const std::string what = text;
    return LoadError(Kind::malformed, std::move(text), 0, 0, what);
}

LoadError LoadError::tokenizerLoadFailed(std::string text) {
    const std::string what = "PocketTTS tokenizer failed to load: " + text;
    return LoadError(Kind::tokenizerLoadFailed, std::move(text), 0, 0, what);
}

// An absent file is a normal outcome and gives nullopt, but one that is present with a count other
// than 1024 throws invalidSize.
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const fs::path& constantsFolder) {
    const fs::path file = constantsFolder / "bos_before_voice.bin";
    std::error_code ignored;
    if (!fs::exists(file, ignored)) {
        logger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
            "language pack is updated");
        return std::nullopt;
    }
    return readFloatFile(file, "bos_before_voice", 1024, [](std::size_t count) { return count == 1024; });
}

// Any failure in a required file ends the load, so a bundle is returned complete or not at all;
// bosBeforeVoice is the one part that may be missing.
PocketTtsConstantsBundle load(const fs::path& directory) {
    const fs::path constants = directory / "constants_bin";
    auto bos = readFloatFile(constants / "bos_emb.bin", "bos_emb", 32, [](std::size_t count) { return count == 32; });
    // Accepts one or more whole rows: 2,048 values pass as two, while 1,500 or none are refused.
    // The expected 1024 in the error is the row width, not the size of the table.
    auto table = readFloatFile(constants / "text_embed_table.bin", "text_embed_table", 1024,
                               [](std::size_t count) { return count != 0 && count % 1024 == 0; });
    const fs::path tokenizerFile = constants / "tokenizer.model";
    std::error_code ignored;
    if (!fs::exists(tokenizerFile, ignored)) throw LoadError::fileNotFound("tokenizer.model");
    const std::string model = readWhole(tokenizerFile);
    // Held in an optional so that it can be built inside the try block and used after it. Only
    // ParseError is translated; other exceptions pass through unchanged.
    std::optional<SentencePieceTokenizer> tokenizer;
    try {
        tokenizer.emplace(std::as_bytes(std::span(model.data(), model.size())));
    } catch (const SentencePieceProto::ParseError& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }
    auto bosBeforeVoice = loadBosBeforeVoiceIfPresent(constants);
    logger().info("Loaded PocketTTS constants from " + directory.filename().string());
    return {std::move(bos), std::move(table), std::move(*tokenizer), std::move(bosBeforeVoice)};
}

PocketTtsVoiceData loadVoice(std::string_view name, const fs::path& directory) {
    const std::string voice = sanitizedVoiceName(name);
    // A name with no usable character would otherwise lead to a file called ".safetensors". The
    // message quotes the name as given, since the filtered one is empty.
    if (voice.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(name));
    const fs::path file = directory / "constants_bin" / (voice + ".safetensors");
    std::error_code ignored;
    if (!fs::exists(file, ignored)) throw LoadError::fileNotFound(voice + ".safetensors");
    auto snapshot = loadVoiceSnapshot(file, voice);
    logger().info("Loaded PocketTTS voice '" + voice + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                  " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    // The first two fields stay empty and zero; a voice loaded here is carried by its snapshot
    // alone.
    return {{}, 0, std::move(snapshot)};
}

}  // namespace velora::PocketTtsConstantsLoader
