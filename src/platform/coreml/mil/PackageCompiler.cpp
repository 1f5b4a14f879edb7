/*
 * Turns a model package folder into a compiled bundle folder. Both entry points first read the
 * manifest and validate the program folder, so a rejected package causes no writes. The checked
 * paths and metadata then go to one shared writer, which copies the program, metadata and optional
 * weights and adds a small binary stamp. The entry points differ in how they claim the target: one
 * fills a staging folder and renames it over the old bundle, the other fills a newly created
 * folder with a random name. Failures while writing remove the partly filled folder.
 */
#include "platform/coreml/mil/PackageCompiler.h"

#include "platform/coreml/mil/BundleLoader.h"
#include "platform/coreml/mil/LoadError.h"
#include "platform/coreml/mil/ModelMetadata.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <sstream>

namespace coreml::mil {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

[[noreturn]] void fail(LoadError::Kind kind, const fs::path& where, const std::string& problem) {
    throw LoadError(kind, where.string() + ": " + problem);
}

// Paths already joined to the package's Data folder. Once readManifest() returns, metadata and
// weights are known to lie directly in programFolder.
struct PackageItems {
    fs::path programFolder;
    fs::path program;
    fs::path metadata;
    fs::path weights;    // may not exist
};

// Item paths are relative to Data/ and must stay inside it.
fs::path itemPath(const fs::path& data, const json& item, const fs::path& manifest) {
    if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) {
        fail(LoadError::Kind::metadata, manifest, "an item has no path");
    }
    // Normalising first folds inner steps, so "a/../b" becomes "b" and is accepted, while
    // "a/../../b" becomes "../b" and is rejected by the loop below.
    const fs::path relative = fs::path(item["path"].get<std::string>()).lexically_normal();
    bool leaves = relative.empty() || relative.is_absolute();
    for (const auto& part : relative) leaves = leaves || part == "..";
    if (leaves) fail(LoadError::Kind::metadata, manifest, "item path \"" + item["path"].get<std::string>() + "\" leaves the package");
    return data / relative;
}

// Follows rootModelIdentifier to its entry in itemInfoEntries to find the program, then works out
// the other paths from the program's folder. Any departure from the expected layout ends in a
// LoadError.
PackageItems readManifest(const fs::path& package) {
    const fs::path manifestPath = package / "Manifest.json";
    std::ifstream in(manifestPath, std::ios::binary);
    if (!in) fail(LoadError::Kind::missingFile, manifestPath, "missing (not a model package)");
    std::ostringstream text;
    text << in.rdbuf();
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // line reports together with valid JSON that is not an object.
    const json manifest = json::parse(text.str(), nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) fail(LoadError::Kind::metadata, manifestPath, "not a JSON object");
    const auto entries = manifest.find("itemInfoEntries");
    const auto root = manifest.find("rootModelIdentifier");
    if (entries == manifest.end() || !entries->is_object() || root == manifest.end() || !root->is_string()) {
        fail(LoadError::Kind::metadata, manifestPath, "needs 'itemInfoEntries' and 'rootModelIdentifier'");
    }
    const auto rootItem = entries->find(root->get<std::string>());
    if (rootItem == entries->end()) {
        fail(LoadError::Kind::metadata, manifestPath, "root item '" + root->get<std::string>() + "' is not listed");
    }

    const fs::path data = package / "Data";
    PackageItems items;
    items.program = itemPath(data, *rootItem, manifestPath);
    items.programFolder = items.program.parent_path();
    if (items.program.filename() != "model.mil") {
        std::error_code ec;
        // A .mlmodel root with no model.mil beside it gets its own message, because that package
        // holds a different model format rather than a broken manifest. The error_code overload
        // makes a failed lookup count as absent instead of throwing.
        if (items.program.extension() == ".mlmodel" && !fs::exists(items.programFolder / "model.mil", ec)) {
            throw LoadError(LoadError::Kind::unsupportedBundle, package.string() + ": unsupported package: protobuf model specification");
        }
        fail(LoadError::Kind::unsupportedBundle, manifestPath, "root item \"" + items.program.filename().string() + "\" is not model.mil");
    }
    // These defaults stand when the manifest does not list the two items. An entry can only
    // confirm them, since one that points elsewhere is refused after the loop.
    items.metadata = items.programFolder / "metadata.json";
    items.weights = items.programFolder / "weights";
    for (const auto& [id, item] : entries->items()) {
        // Entries without a text name are skipped, not rejected; only the two names below matter
        // here.
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        const std::string name = item["name"].get<std::string>();
        if (name == "metadata.json") items.metadata = itemPath(data, item, manifestPath);
        if (name == "weights") items.weights = itemPath(data, item, manifestPath);
    }
    // The loader resolves "@model_path/..." against the program's folder, so everything must sit there.
    if (items.metadata != items.programFolder / "metadata.json" || items.weights != items.programFolder / "weights") {
        fail(LoadError::Kind::metadata, manifestPath, "metadata.json and weights must sit beside model.mil");
    }
    return items;
}

// Ten characters from an alphabet of 36 give about 3.7e15 suffixes, so clashes are rare but not
// excluded; createUniqueBundleFolder() retries when one happens.
std::string uniqueSuffix() {
    std::random_device device;
    std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device());
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 10; ++i) s += alphabet[generator() % 36];
    return s;
}

void writeCoreMLData(const fs::path& path, int64_t specificationVersion) {
    // Only the file's presence matters to the loader: the program-kind tag and the version.
    const uint32_t words[2] = {502u, static_cast<uint32_t>(specificationVersion)};
    // The bytes are laid out low byte first by shifting, so the file is the same on any host. The
    // tag 502 is 0x1F6 and becomes F6 01 00 00.
    unsigned char bytes[8];
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < 4; ++b) bytes[w * 4 + b] = static_cast<unsigned char>(words[w] >> (8 * b));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // Closing before the test flushes buffered bytes, so a write that fails only at the flush is
    // still reported.
    out.close();
    if (!out) fail(LoadError::Kind::missingFile, path, "cannot be written");
}

// A package that passed the checks a load would make: what to copy, and the version to stamp.
struct CheckedPackage {
    PackageItems items;
    ModelMetadata metadata;
};

// Runs before any target folder is created. The manifest must be read first because it tells which
// folder validateProgramFolder() has to check.
CheckedPackage checkPackage(const fs::path& package) {
    std::error_code ec;
    if (!fs::is_directory(package, ec)) fail(LoadError::Kind::missingFile, package, "no such model package folder");
    PackageItems items = readManifest(package);
    ModelMetadata metadata = validateProgramFolder(items.programFolder);
    return {std::move(items), std::move(metadata)};
}

// Fills the empty folder `bundle` with the compiled layout.
void writeBundle(const CheckedPackage& checked, const fs::path& bundle) {
    std::error_code ec;
    // copy_file without options fails if the target exists, which is why the folder has to start
    // out empty.
    fs::copy_file(checked.items.program, bundle / "model.mil");
    fs::copy_file(checked.items.metadata, bundle / "metadata.json");
    // Weights are optional: a missing folder makes this false and the bundle simply has no weights
    // folder.
    if (fs::is_directory(checked.items.weights, ec)) {
        fs::copy(checked.items.weights, bundle / "weights", fs::copy_options::recursive);
    }
    writeCoreMLData(bundle / "coremldata.bin", checked.metadata.specificationVersion);
    fs::create_directory(bundle / "analytics");
}

// Runs `write`, which fills `folder`; on any failure `folder` goes, and a
// file-system error comes out as a LoadError naming `bundle`.
template <typename Write>
void writingOrRemoving(const fs::path& folder, const fs::path& bundle, Write write) {
    std::error_code ec;
    try {
        write();
    } catch (const fs::filesystem_error& error) {
        // The error_code overload keeps a file-system error during cleanup from replacing the one
        // being reported.
        fs::remove_all(folder, ec);
        throw LoadError(LoadError::Kind::missingFile,
                        bundle.string() + ": cannot write the compiled bundle (" + error.what() + ")");
    } catch (...) {
        // Other exceptions, such as the LoadError from writeCoreMLData(), are passed on unchanged
        // after the cleanup.
        fs::remove_all(folder, ec);
        throw;
    }
}

// Creates "<stem>-<random>.mlmodelc" in `folder`, never taking one that exists.
fs::path createUniqueBundleFolder(const fs::path& folder, const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path bundle = folder / (stem + "-" + uniqueSuffix() + ".mlmodelc");
        try {
            // create_directory returns false when the folder already exists, so true proves this
            // call made it. A separate existence test would leave a gap in which another process
            // could take the name.
            if (fs::create_directory(bundle)) return bundle;
        } catch (const fs::filesystem_error& error) {
            throw LoadError(LoadError::Kind::missingFile,
                            folder.string() + ": cannot create a folder for the compiled bundle (" + error.what() + ")");
        }
    }
    fail(LoadError::Kind::missingFile, folder, "no free name for the compiled bundle");
}

}  // namespace

fs::path compilePackage(const fs::path& package, const fs::path& destinationFolder) {
    const CheckedPackage checked = checkPackage(package);
    const std::string stem = package.stem().string();
    const fs::path destination = destinationFolder / (stem + ".mlmodelc");
    // For "Foo.mlpackage" the target is "Foo.mlmodelc" and the staging folder is ".Foo.mlmodelc."
    // plus a random suffix. Both sit in destinationFolder, so the final rename needs no copy
    // between file systems.
    const fs::path staging =
        destinationFolder / std::string(".").append(stem).append(".mlmodelc.").append(uniqueSuffix());
    writingOrRemoving(staging, destination, [&] {
        std::error_code ec;
        fs::create_directories(destinationFolder);
        fs::create_directory(staging);
        writeBundle(checked, staging);
        // The old bundle goes only after the new one is completely written, so a failed copy
        // leaves it in place. It has to go before the rename, which cannot replace a folder that
        // has contents.
        if (fs::exists(destination, ec)) fs::remove_all(destination);
        fs::rename(staging, destination);
    });
    return destination;
}

fs::path compilePackageToNewBundle(const fs::path& package, const fs::path& folder) {
    const CheckedPackage checked = checkPackage(package);
    // Unlike compilePackage(), this does not create `folder`; if it is missing, the call fails
    // with a LoadError. The new bundle folder is made outside the guarded block, so the cleanup
    // can only remove a folder this call created.
    const fs::path bundle = createUniqueBundleFolder(folder, package.stem().string());
    writingOrRemoving(bundle, bundle, [&] { writeBundle(checked, bundle); });
    return bundle;
}

}  // namespace coreml::mil
