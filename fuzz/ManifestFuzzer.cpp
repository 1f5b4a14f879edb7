// Any MANIFEST, signed with a key made for the run, over a small release
// tree the input's first byte varies (a world-writable folder, a set-id
// program, a file the manifest may not list). A tree taken as genuine has
// every file listed with its digest and no folder or file others may write.
#include "FuzzInput.h"

#include "tamo/models/Model.h"
#include "tamo/update/Manifest.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <memory>

namespace {

namespace fs = std::filesystem;

// Ed25519 key pair for the run. The private half stays in key for the life of the process, and
// publicHex holds the public half as 64 lowercase hex digits, the form isGenuine is given.
struct Key {
    EVP_PKEY* key = nullptr;
    std::string publicHex;

    Key() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        unsigned char bytes[32];
        size_t length = sizeof bytes;
        EVP_PKEY_get_raw_public_key(key, bytes, &length);
        static constexpr char digits[] = "0123456789abcdef";
        // High four bits first: a byte of 0xa7 becomes "a7".
        for (size_t i = 0; i < length; ++i) {
            publicHex.push_back(digits[bytes[i] >> 4]);
            publicHex.push_back(digits[bytes[i] & 15]);
        }
    }

    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 hashes the message itself, so no digest is named here and the whole message goes
        // through one EVP_DigestSign call, which fills exactly 64 bytes.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
        std::string signature(64, '\0');
        size_t length = signature.size();
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        return signature;
    }
};

// Built on the first call, from LLVMFuzzerInitialize, so the inputs share one pair and none of
// them pays for key generation.
const Key& key() {
    static const Key made;
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::quietLogs();
    (void)key();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    const auto variant = input.take<uint8_t>();
    const fs::path root = fuzzing::scratchFolder() / "release";
    // Modes and the extra file from the previous input must not leak into this one, or a crash
    // would not replay from its input alone.
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "tamo");
    fuzzing::writeFile(root / "bin" / "tamo", "#!/bin/sh\necho 1.0\n");
    fuzzing::writeFile(root / "share" / "tamo" / "x", "x");
    ::chmod((root / "bin" / "tamo").c_str(), (variant & 2) ? 04755 : 0755);
    ::chmod((root / "share" / "tamo" / "x").c_str(), 0644);
    ::chmod((root / "share" / "tamo").c_str(), (variant & 1) ? 0777 : 0755);
    if (variant & 4) fuzzing::writeFile(root / "share" / "extra", "extra");
    const std::string_view manifest = input.rest();
    fuzzing::writeFile(root / "MANIFEST", manifest);
    fuzzing::writeFile(root / "MANIFEST.sig", key().sign(manifest));
    // Refusal is an ordinary outcome; the checks below bind only a tree that was accepted.
    if (!tamo::update::Manifest::isGenuine(root, key().publicHex)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) __builtin_trap();
        // Checked before the skip below, so folders and the two manifest files must pass too.
        // Group write counts as well as write by others.
        if (info.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) __builtin_trap();
        const auto relative = entry.path().lexically_relative(root).generic_string();
        // The manifest cannot hold its own digest, nor that of the signature made over it.
        if (!S_ISREG(info.st_mode) || relative == "MANIFEST" || relative == "MANIFEST.sig") continue;
        const auto line = tamo::Model::sha256(entry.path()) + " ";
        // Paths are relative with forward slashes, as in "share/tamo/x".
        if (manifest.find(line) == std::string_view::npos || manifest.find(" " + relative) == std::string_view::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
