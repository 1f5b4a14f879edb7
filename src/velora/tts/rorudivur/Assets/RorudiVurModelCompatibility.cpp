#include "velora/tts/rorudivur/Assets/RorudiVurModelCompatibility.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace velora::RorudiVurModelCompatibility {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";
constexpr std::size_t readBlockBytes = 1 << 20;

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const fs::path& file) : descriptor_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    // Bytes read, 0 at the end, -1 on an error.
    ssize_t read(char* into, std::size_t count) {
        for (;;) {
            const ssize_t got = ::read(descriptor_, into, count);
            if (got >= 0 || errno != EINTR) return got;
        }
    }

private:
    int descriptor_;
};

// Streams the file in blocks, carrying the last bytes of a block over so a
// marker split between two blocks is still found. A read error counts as
// "not found": the bundle is then replaced, which is the safe side.
bool fileContains(const fs::path& file, std::string_view needle) {
    ReadOnlyFile input(file);
    if (!input.isOpen()) return false;
    const std::size_t carry = needle.size() - 1;
    std::vector<char> buffer(carry + readBlockBytes);
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = input.read(buffer.data() + kept, readBlockBytes);
        if (got <= 0) return false;
        const std::size_t filled = kept + static_cast<std::size_t>(got);
        if (::memmem(buffer.data(), filled, needle.data(), needle.size()) != nullptr) return true;
        kept = std::min(carry, filled);
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
}

bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

fs::path backupFolder(const fs::path& folder, std::string_view bundleName) {
    return folder / (std::string(bundleName) + std::string(backupSuffix));
}

bool hasFlexibleShapeInformation(const fs::path& bundle) {
    return fileContains(bundle / "model.mil", flexibleShapeAttribute);
}

std::vector<std::string> existingBundlesRequiringMigration(const fs::path& folder,
                                                           const std::set<std::string>& modelNames) {
    std::vector<std::string> outdated;
    for (const auto& name : modelNames) {  // a std::set iterates in ascending order
        const fs::path bundle = folder / name;
        if (existsAt(bundle) && !hasFlexibleShapeInformation(bundle)) outdated.push_back(name);
    }
    return outdated;
}

}  // namespace velora::RorudiVurModelCompatibility
