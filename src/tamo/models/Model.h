// The speech model folder: the recogniser's 18 files, where they live, how to
// tell they are complete, and fetching them from the model hub.
//
//   if (auto folder = tamo::Model::installed()) pipeline.prepare(*folder);
//   else folder = tamo::Model::download([](double fraction) { ... });
//
// Folders lie under $XDG_DATA_HOME (ApplicationSupport::folder()):
//   "Tamo/Models/parakeet-ultra-coreml"              the application's own copy
//   "Tamo/Models/parakeet-ultra-coreml.downloading"  the work folder of a fetch
//   "Pelo/Models/parakeet-ultra-coreml" and
//   "app.pelo.Pelo/models/parakeet-ultra-coreml"     the sibling application's
//                                                    copies, used where they are
//
// Test hooks: $TAMO_SPEECH_MODEL names a folder that installed() gives as it
// is (test bundles can never meet the table's sizes), and the hub's address
// comes from $REGISTRY_URL or $MODEL_REGISTRY_URL when set.
//
// Every operation blocks; progress callbacks run on the transfer's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

class Model {
public:
    struct File {
        std::string path;    // inside the folder, "/"-separated
        std::string sha256;  // 64 lower-case hex digits
        std::int64_t size = 0;
    };

    // The fraction done, from 0 to 1.
    using Progress = std::function<void(double)>;

    static constexpr std::string_view speechModelVariable = "TAMO_SPEECH_MODEL";
    static constexpr std::string_view folderName = "parakeet-ultra-coreml";
    static constexpr std::string_view repositoryPath =
        "/Corvane/parakeet-ultra-coreml/resolve/95eaa59a39d4394f047a4dc5cce480388a60d1b6";
    // The sibling application's reverse-DNS identifier.
    static constexpr std::string_view peloIdentifier = "app.pelo.Pelo";

    // The 18 files of the folder, in fetching order.
    static const std::vector<File>& files();
    // The hub's address ("https://huggingface.co" unless the environment names
    // another), without a trailing "/".
    static std::string hubAddress();
    // The repository's files at the fixed commit; a file's address is
    // base() + "/" + its path.
    static std::string base();
    // "Tamo/Models/parakeet-ultra-coreml".
    static std::filesystem::path folder();
    // The sibling application's two candidate folders, in the order they are tried.
    static std::vector<std::filesystem::path> pelo();
    // Where a fetch of `folder` gathers its files: the folder's name + ".downloading".
    static std::filesystem::path workFolder(const std::filesystem::path& folder);

    // The folder to load the recogniser from: $TAMO_SPEECH_MODEL when set
    // (none when it names no folder), else the own folder when complete, else
    // the first complete sibling folder, else none.
    static std::optional<std::filesystem::path> installed();
    // The folder $TAMO_SPEECH_MODEL names, when it is set and not empty.
    static std::optional<std::filesystem::path> namedFolder();

    // Fetches the table's files into the own folder and returns it.
    static std::filesystem::path download(const Progress& progress);
    // The same with a table, a base address and a folder of the caller's. Files
    // already in the work folder with their size and digest are kept; the rest
    // are fetched, checked and moved in one by one. When all are there the
    // work folder becomes `folder` in one move. Throws ModelError (code 2 for a
    // file with another digest, the HTTP status for a refused download) and the
    // platform's URL and file errors; the work folder survives every failure.
    static std::filesystem::path download(std::span<const File> files, std::string_view base,
                                          const std::filesystem::path& folder, const Progress& progress);

    // True when every file of the table lies in `folder` with exactly its size.
    // Digests are not computed.
    static bool isComplete(const std::filesystem::path& folder);
    static bool isComplete(const std::filesystem::path& folder, std::span<const File> files);

    // The first file of the table in `folder` whose content is not the
    // table's (another digest, or no readable file there); none when all are.
    // Reads every file whole: for after a load has failed.
    static std::optional<std::string> firstDamaged(const std::filesystem::path& folder);
    static std::optional<std::string> firstDamaged(const std::filesystem::path& folder, std::span<const File> files);

    // The file's SHA-256 as 64 lower-case hex digits, read in 4 MiB pieces.
    // Throws platform::FileError when the file cannot be opened or read.
    static std::string sha256(const std::filesystem::path& file);
};

}  // namespace tamo
