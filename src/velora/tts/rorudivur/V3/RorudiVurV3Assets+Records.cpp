// The manifest and listing records, the content checks and the rules that
// decide which manifest files are installed.
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"

#include "velora/shared/JsonFields.h"
#include "velora/shared/download/HashState.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <nlohmann/json.hpp>

#include <array>

namespace velora {

namespace {

using nlohmann::json;
namespace jf = json_fields;

// Malformed text makes the parser throw; baseIndexCached relies on this to treat a damaged cache
// as absent.
json v3ParseJson(std::string_view text) { return json::parse(text.begin(), text.end()); }

std::int64_t v3ReadInt(const json& object, const char* key) { return jf::readInt(jf::required(object, key), key); }

std::string v3ReadString(const json& object, const char* key) {
    return jf::readString(jf::required(object, key), key);
}

RorudiVurV3Assets::File v3DecodeFile(const json& entry) {
    jf::requireObject(entry, "a manifest file entry");
    return {v3ReadString(entry, "path"), v3ReadInt(entry, "bytes"), v3ReadString(entry, "sha256")};
}

// Type and path are read as required fields. Size, oid and lfs stay unset when absent, and
// matches() later uses that difference to choose its check or to refuse the file.
RorudiVurV3Assets::TreeFile v3DecodeTreeFile(const json& entry) {
    jf::requireObject(entry, "a listing entry");
    RorudiVurV3Assets::TreeFile file;
    file.type = v3ReadString(entry, "type");
    file.path = v3ReadString(entry, "path");
    if (const json* size = jf::optional(entry, "size")) file.size = jf::readInt(*size, "size");
    if (const json* oid = jf::optional(entry, "oid")) file.oid = jf::readString(*oid, "oid");
    if (const json* lfs = jf::optional(entry, "lfs")) {
        jf::requireObject(*lfs, "the lfs object");
        file.lfs = RorudiVurV3Assets::TreeFile::LFS{v3ReadString(*lfs, "oid")};
    }
    return file;
}

// The five bucketed models every package must hold.
constexpr std::array<std::string_view, 5> v3RequiredBucketedModels{
    "fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
    "decoder/KokoroDecoderPre_200"};

// Selects by position and name. "fast/KokoroAlbert_32.mlpackage/Manifest.json" is taken as part of
// a package and a ".bin" file at the top level is taken too, but "voices/x.bin" is not, because of
// its slash. Loose files under "fast/" are left out, except native-source.json.
bool v3IsSelected(std::string_view path) {
    if ((path.starts_with("fast/") || path.starts_with("decoder/")) && path.find(".mlpackage/") != std::string_view::npos) {
        return true;
    }
    if (path == "fast/native-source.json" || path == "vocab.json") return true;
    return path.find('/') == std::string_view::npos && path.ends_with(".bin");
}

}  // namespace

// Checks only the structure and the field types. The schema version's value, the paths and the
// completeness of the file list are judged later by selectedFiles().
RorudiVurV3Assets::Manifest RorudiVurV3Assets::Manifest::decode(std::string_view text) {
    const json document = v3ParseJson(text);
    jf::requireObject(document, "a manifest object");
    Manifest manifest;
    manifest.schemaVersion = v3ReadInt(document, "schema_version");
    manifest.language = v3ReadString(document, "language");
    const json& base = jf::required(document, "base");
    jf::requireObject(base, "the base object");
    manifest.base.repoId = v3ReadString(base, "repo_id");
    manifest.base.revision = v3ReadString(base, "revision");
    manifest.base.directory = v3ReadString(base, "directory");
    const json& models = jf::required(base, "models");
    // The type is checked before the loop because iterating a JSON object would visit its values
    // as though they were list items.
    if (!models.is_array()) throw DecodingError::typeMismatch("models", "an array of strings");
    for (const json& model : models) manifest.base.models.push_back(jf::readString(model, "models"));
    const json& files = jf::required(document, "files");
    if (!files.is_array()) throw DecodingError::typeMismatch("files", "an array of objects");
    for (const json& entry : files) manifest.files.push_back(v3DecodeFile(entry));
    return manifest;
}

// Reads both the hub's listing pages and the cache written by encodeList(). One bad entry throws
// for the whole list instead of being skipped.
std::vector<RorudiVurV3Assets::TreeFile> RorudiVurV3Assets::TreeFile::decodeList(std::string_view text) {
    const json document = v3ParseJson(text);
    if (!document.is_array()) throw DecodingError::typeMismatch("", "an array of listing entries");
    std::vector<TreeFile> files;
    files.reserve(document.size());
    for (const json& entry : document) files.push_back(v3DecodeTreeFile(entry));
    return files;
}

// Writes an optional field only when it is set, so decodeList() restores the same entries and an
// absent size doesn't come back as 0.
std::string RorudiVurV3Assets::TreeFile::encodeList(const std::vector<TreeFile>& files) {
    json list = json::array();
    for (const auto& file : files) {
        json entry = {{"type", file.type}, {"path", file.path}};
        if (file.size) entry["size"] = *file.size;
        if (file.oid) entry["oid"] = *file.oid;
        // The double braces make an object with one key; single braces would make an array of two
        // strings, which v3DecodeTreeFile rejects.
        if (file.lfs) entry["lfs"] = {{"oid", file.lfs->oid}};
        list.push_back(std::move(entry));
    }
    return list.dump();
}

// Prosody and Tail are listed without the "_v2" that baseIndexPrefix adds, while Noise already
// carries it.
const std::set<std::string>& RorudiVurV3Assets::originalBaseModels() {
    static const std::set<std::string> models{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                              "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
    return models;
}

// Accepts only relative paths made of plain pieces joined by single slashes, and throws
// downloadFailed with the path for anything else. It looks at the text alone and never touches the
// disk.
void RorudiVurV3Assets::validatePath(std::string_view path) {
    const auto unsafe = [&] { return RorudiVurError::downloadFailed("Unsafe asset path: " + std::string(path)); };
    if (path.empty() || path.front() == '/') throw unsafe();
    // A backslash separates folders on Windows, and the other three characters have a special
    // meaning in URLs, so a path holding one could name something different on disk or in a
    // request.
    if (path.find_first_of("\\?#%") != std::string_view::npos) throw unsafe();
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // An empty piece covers doubled and trailing slashes: "a//b" splits into "a", "" and "b"
        // and fails at the second piece, and "a/" fails after its slash. The dot pieces are
        // refused because they could lead out of the target folder.
        if (piece.empty() || piece == "." || piece == "..") throw unsafe();
        if (slash == std::string_view::npos) return;
        start = slash + 1;
    }
}

std::vector<RorudiVurV3Assets::File> RorudiVurV3Assets::selectedFiles(const Manifest& manifest) {
    if (manifest.schemaVersion != 1) throw RorudiVurError::downloadFailed("Unsupported v3 manifest");
    // Every path is checked, including those of files that won't be selected, so one bad entry
    // rejects the whole manifest.
    for (const auto& file : manifest.files) validatePath(file.path);
    std::vector<File> selected;
    // The views point into the manifest's own strings, which don't move during this call. Views
    // into `selected` would be unsound, since its strings can move whenever that vector grows.
    std::set<std::string_view> paths;
    bool repeated = false;
    for (const auto& file : manifest.files) {
        if (!v3IsSelected(file.path)) continue;
        // The insertion stands on the left of || so that it still runs after a first repeat; the
        // other way round, later paths would never enter the set.
        repeated = !paths.insert(file.path).second || repeated;
        selected.push_back(file);
    }
    // Needs the native-source file and the Manifest.json of each of the five packages, with no
    // selected path listed twice. The vocabulary and the top-level ".bin" files are selected when
    // present but not demanded here.
    bool complete = !repeated && paths.contains("fast/native-source.json");
    for (std::string_view model : v3RequiredBucketedModels) {
        complete = complete && paths.contains(std::string(model) + ".mlpackage/Manifest.json");
    }
    if (!complete) throw RorudiVurError::downloadFailed("Incomplete v3 manifest");
    return selected;
}

// The size is compared first, so a truncated file is turned down without hashing it. The digest is
// compared as text, so its letter case has to agree with what HashState::hex produces.
bool RorudiVurV3Assets::matches(std::string_view bytes, const File& file) {
    if (static_cast<std::int64_t>(bytes.size()) != file.bytes) return false;
    return HashState::hex(HashState::Algorithm::sha256, bytes) == file.sha256;
}

// Uses whichever digest the listing offers: the SHA-256 of the content for LFS files, otherwise
// the git blob id. An entry without a size, or with neither digest, never matches.
bool RorudiVurV3Assets::matches(std::string_view bytes, const TreeFile& treeFile) {
    if (!treeFile.size || *treeFile.size != static_cast<std::int64_t>(bytes.size())) return false;
    // This has to come before the oid check, because git stores only a small pointer text for an
    // LFS file and a blob id over that text would not match the real content.
    if (treeFile.lfs) return HashState::hex(HashState::Algorithm::sha256, bytes) == treeFile.lfs->oid;
    if (!treeFile.oid) return false;
    // Git hashes a blob as the word "blob", a space, the decimal size, a zero byte and then the
    // content. For "hello" the header is "blob 5", so seven bytes are fed in before the five of
    // the content.
    HashState blob(HashState::Algorithm::sha1);
    const std::string header = "blob " + std::to_string(bytes.size());
    blob.update(header.data(), header.size() + 1);  // with its terminating zero byte
    blob.update(bytes);
    return blob.finalizeHex() == *treeFile.oid;
}

// Accepts data of exactly voiceBytes bytes in which every 32-bit float is finite. The loop reads
// four bytes at a time, so voiceBytes has to be a multiple of four.
bool RorudiVurV3Assets::validVoiceData(std::string_view bytes) {
    if (static_cast<std::int64_t>(bytes.size()) != voiceBytes) return false;
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        // Little-endian: the exponent's bits are the low seven of the fourth byte and the top one of the third.
        const auto third = static_cast<unsigned char>(bytes[at + 2]);
        const auto fourth = static_cast<unsigned char>(bytes[at + 3]);
        // An exponent of all ones means infinity or NaN. Bytes 00 00 80 7F, infinity, are refused,
        // while 00 00 80 3F, which is 1.0, passes because its fourth byte gives 3F. The 0x7F mask
        // drops the sign bit, so negative infinity is caught too.
        if ((fourth & 0x7F) == 0x7F && (third & 0x80) == 0x80) return false;
    }
    return true;
}

}  // namespace velora
