/*
 * Finds, fetches and checks a fixed set of model files described by one table of path, digest and
 * size. The search for an installed set compares sizes only, while fetching and the damage search
 * hash contents. A fetch goes entry by entry through a work folder beside the final one: files
 * already verified there are kept, the others are downloaded, hashed and moved in, and the
 * finished folder then moves into place as a whole. A folder named by the environment replaces the
 * search and only has to be a directory.
 */
#include "tamo/models/Model.h"

#include "platform/error/FileError.h"
#include "platform/fs/FileOperations.h"
#include "platform/fs/UniqueFd.h"
#include "tamo/core/ApplicationSupport.h"
#include "tamo/models/Fetch.h"
#include "tamo/models/ModelError.h"
#include "velora/shared/download/HashState.h"
#include "velora/shared/download/ModelRegistry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <system_error>

namespace tamo {

namespace fsys = std::filesystem;

namespace {

// Bounds the memory a digest needs, whatever the file's size: the table's largest file, 594211328
// bytes, takes at least 142 reads of 4194304 bytes.
constexpr std::size_t digestReadSize = 4 * 1024 * 1024;

void createFolders(const fsys::path& folder) {
    std::error_code error;
    fsys::create_directories(folder, error);
    if (error) throw platform::FileError(error.value(), "create folder", folder);
}

bool hasSize(const fsys::path& file, std::int64_t size) {
    std::error_code error;
    const auto actual = fsys::file_size(file, error);
    // On failure file_size returns the largest uintmax_t, which a size of -1 would equal after the
    // cast, so the error is tested first.
    return !error && actual == static_cast<std::uintmax_t>(size);
}

// A file left by an earlier fetch counts only with its size and its digest.
bool isVerified(const fsys::path& target, const Model::File& entry) {
    // Comparing sizes reads no content, so only a file of the right length is hashed.
    if (!hasSize(target, entry.size)) return false;
    try {
        return Model::sha256(target) == entry.sha256;
    } catch (const platform::FileError&) {
        // An unreadable file counts as unverified, so download() fetches it again instead of
        // stopping here.
        return false;
    }
}

std::int64_t totalSize(std::span<const Model::File> files) {
    // std::accumulate takes the type of its running sum from the initial value; a plain 0 would
    // narrow each partial sum to int.
    return std::accumulate(files.begin(), files.end(), std::int64_t{0},
                           [](std::int64_t sum, const Model::File& file) { return sum + file.size; });
}

// Fetches one entry into `target`: downloaded beside it, checked, then moved over it.
void fetchEntry(const Model::File& entry, std::string_view base, const fsys::path& target,
                const Fetch::ByteProgress& onProgress) {
    // The target's parent folder must exist by now; download() creates it just before.
    auto body = Fetch::file(std::string(base) + "/" + entry.path, target.parent_path(), onProgress);
    // Hashing comes before the move, so a body with another digest is not put at `target`.
    if (Model::sha256(body.path()) != entry.sha256) throw ModelError::speechChecksum(entry.path);
    body.moveTo(target);
}

}  // namespace

const std::vector<Model::File>& Model::files() {
    // Built on the first call and kept until the program exits, so references and spans over the
    // table stay valid between calls.
    static const std::vector<File> table = {
        {"Decoder.mlmodelc/analytics/coremldata.bin",
         "fe92b6cfaa012abd5248c0bc877832f19807015abffc60d87b8ccc8ccb48b3b5", 243},
        {"Decoder.mlmodelc/coremldata.bin", "3b06e66768f0df7e21795f50e2b29300e33eeb1a2579dc42c695279c2d308497", 560},
        {"Decoder.mlmodelc/model.mil", "956f600207f88396017ca5c96cfa3acd5bfee60835a5b44b762e033a8fb28955", 13110},
        {"Decoder.mlmodelc/weights/weight.bin", "02a0d219f281b9665bc10c8768649403b2eebbbf4b44c627041d948e0de11bb4",
         23604992},
        {"Encoder.mlmodelc/analytics/coremldata.bin",
         "d87101d824d6723cf95304da33755c3c60e762663b9ef2b0c4bd0aa166a09a0d", 243},
        {"Encoder.mlmodelc/coremldata.bin", "397a84a4062f563cbc5f56077c674f09a61d85be5090f61d2f1932afb92ac0fe", 514},
        {"Encoder.mlmodelc/model.mil", "f5d601568a4171d99a314c0fe3f6bc67715da2623732a3fb566e050ea83e5848", 1002653},
        {"Encoder.mlmodelc/weights/weight.bin", "315ba01f33cadbf601d43ac7f5c86208b7aa75fdaa34705c9869d5abe3521c9b",
         594211328},
        {"JointDecisionv3.mlmodelc/analytics/coremldata.bin",
         "68d38ca646aebafa7a9329e2efda50f5767c49e89fdb5f77f212072bb66f97c4", 243},
        {"JointDecisionv3.mlmodelc/coremldata.bin", "5e3af5a4ce686f6c237cadbd9284e10d333bc0e1546633cd0e430e6194044bc4",
         592},
        {"JointDecisionv3.mlmodelc/model.mil", "791b3c3cf3eb2079c84623fc880f6bba008d1366e5f8b03e9a8ed8bd4d7194a0",
         11777},
        {"JointDecisionv3.mlmodelc/weights/weight.bin",
         "3f310b85b82341c53ec383025ab094a4e462ee1c592e1ad7c6bfe39cff66ca25", 12642764},
        {"Preprocessor.mlmodelc/analytics/coremldata.bin",
         "c9beeb989c8d66f8be11df59bc6df277ec76cee404f6865b46243835ef562f6d", 243},
        {"Preprocessor.mlmodelc/coremldata.bin", "dbde3f2300842c1fd51ef3ff948a0bcffe65ffd2dca10707f2509f32c1d65b1d",
         486},
        {"Preprocessor.mlmodelc/metadata.json", "2a98699e22d279dd37fa1d238aeb1c6db1df0d6fad687775324157689d8f3acf",
         2841},
        {"Preprocessor.mlmodelc/model.mil", "4b8518a956450fec57f06c2a21bdffc26973f7f1fa6842fb38fe917f896b6b93",
         28181},
        {"Preprocessor.mlmodelc/weights/weight.bin",
         "129b76e3aeafa8afa3ea76d995b964b145fe83700d579f6ff42c4c38fa0968ea", 491072},
        {"parakeet_vocab.json", "7ec60e05f1b24480736ec0eed40900f4626bce1fa9a60fd700ec7e2a59198735", 151122},
    };
    return table;
}

std::string Model::hubAddress() {
    // repositoryPath begins with a slash, so one left at the end here would be doubled in base().
    std::string address = velora::ModelRegistry::baseURL();
    while (address.ends_with('/')) address.pop_back();
    return address;
}

std::string Model::base() { return hubAddress() + std::string(repositoryPath); }

fsys::path Model::folder() { return ApplicationSupport::tamo() / "Models" / folderName; }

std::vector<fsys::path> Model::pelo() {
    const fsys::path support = ApplicationSupport::folder();
    return {support / "Pelo" / "Models" / folderName, support / peloIdentifier / "models" / folderName};
}

fsys::path Model::workFolder(const fsys::path& folder) {
    fsys::path work = folder;
    // Appends to the last name without a separator, which makes the work folder a sibling: "a/b"
    // gives "a/b.downloading". `folder` must come without a trailing slash, or the work folder
    // would lie inside it and be removed with it in download().
    work += ".downloading";
    return work;
}

std::optional<fsys::path> Model::installed() {
    if (const auto named = namedFolder()) {
        std::error_code error;
        // A named folder ends the search either way: a mistyped path gives none rather than
        // another copy. With the error code, a failed lookup reads as false instead of throwing.
        if (fsys::is_directory(*named, error)) return named;
        return std::nullopt;
    }
    // An interrupted fetch is not found here, because its files lie under the work folder's name.
    if (isComplete(folder())) return folder();
    for (const auto& candidate : pelo()) {
        if (isComplete(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fsys::path> Model::namedFolder() {
    // getenv needs a terminated string; data() gives one only because the view covers a whole
    // string literal.
    const char* named = std::getenv(speechModelVariable.data());
    if (!named || !*named) return std::nullopt;
    return fsys::path(named);
}

fsys::path Model::download(const Progress& progress) { return download(files(), base(), folder(), progress); }

fsys::path Model::download(std::span<const File> files, std::string_view base, const fsys::path& folder,
                           const Progress& progress) {
    const fsys::path work = workFolder(folder);
    // Bodies a killed run was writing when it died.
    Fetch::removeStalePartials(work, /*recursive=*/true);

    const double total = static_cast<double>(totalSize(files));
    // Counts the entries already finished, kept or fetched. With the four Decoder files kept it is
    // 23618905 of 632162964, so the first report, from the Encoder files, starts near 0.037. Kept
    // files report nothing themselves, so a run that keeps them all never calls `progress`.
    std::int64_t done = 0;
    for (const File& entry : files) {
        const fsys::path target = work / entry.path;
        createFolders(target.parent_path());
        if (!isVerified(target, entry)) {
            fetchEntry(entry, base, target, [&](std::int64_t written) {
                if (progress && total > 0) progress(static_cast<double>(done + written) / total);
            });
        }
        done += entry.size;
    }

    // Up to here `folder` is untouched, so a failed or stopped fetch leaves an earlier copy in
    // place and the work folder to resume from. The old copy is removed only once each entry has
    // been verified or fetched.
    std::error_code ignored;
    fsys::remove_all(folder, ignored);
    createFolders(folder.parent_path());
    platform::fs::moveItem(work, folder);
    return folder;
}

bool Model::isComplete(const fsys::path& folder) { return isComplete(folder, files()); }

// Stops at the first entry that is absent or has another size. Extra files in the folder are
// ignored, and an empty table counts as complete.
bool Model::isComplete(const fsys::path& folder, std::span<const File> files) {
    for (const File& entry : files) {
        if (!hasSize(folder / entry.path, entry.size)) return false;
    }
    return true;
}

std::string Model::sha256(const fsys::path& file) {
    int fd;
    // A signal can interrupt open before it succeeds; that is no failure of the file, so the call
    // is repeated.
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw platform::FileError(errno, "open", file);
    platform::fs::UniqueFd owner(fd);

    velora::HashState state(velora::HashState::Algorithm::sha256);
    // Left uninitialised, since only bytes that read() has filled are hashed. It is on the heap
    // because 4 MiB could exhaust a thread's stack.
    const auto buffer = std::make_unique_for_overwrite<char[]>(digestReadSize);
    for (;;) {
        // A read may return fewer bytes than asked, so just `count` bytes are hashed and only 0
        // ends the loop. An empty file gives the digest of no data.
        const ssize_t count = ::read(fd, buffer.get(), digestReadSize);
        if (count == 0) break;
        if (count < 0) {
            if (errno == EINTR) continue;
            throw platform::FileError(errno, "read", file);
        }
        state.update(buffer.get(), static_cast<std::size_t>(count));
    }
    return state.finalizeHex();
}

std::optional<std::string> Model::firstDamaged(const std::filesystem::path& folder) {
    return firstDamaged(folder, files());
}

std::optional<std::string> Model::firstDamaged(const std::filesystem::path& folder, std::span<const File> table) {
    for (const File& file : table) {
        // A missing file makes sha256() throw and is reported like a wrong digest. The first hit
        // in table order is returned, while an undamaged set costs a read of all 632162964 bytes.
        try {
            if (sha256(folder / file.path) != file.sha256) return file.path;
        } catch (const std::exception&) {
            return file.path;
        }
    }
    return std::nullopt;
}

}  // namespace tamo
