// The one main() of every test program; GoogleMock's initialiser also reads
// GoogleTest's flags, so CTest's --gtest_filter reaches both.
#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <signal.h>
#include <string>
#include <system_error>

namespace {

// The pid in a temporary folder's name "tamo-<kind>-<pid>-<rest>", or 0.
pid_t ownerOf(const std::string& name) {
    if (!name.starts_with("tamo-")) return 0;
    std::size_t start = name.find('-');
    while (start != std::string::npos) {
        const std::size_t end = name.find('-', start + 1);
        const std::string part = name.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (!part.empty() && part.size() < 10 && part.find_first_not_of("0123456789") == std::string::npos) {
            return end == std::string::npos ? 0 : static_cast<pid_t>(std::stol(part));
        }
        start = end;
    }
    return 0;
}

// A test program that crashed or was killed never ran its fixtures' clean-up:
// the next program removes the temporary folders of runs that have ended.
void removeFoldersOfEndedRuns() {
    std::error_code error;
    const auto temporary = std::filesystem::temp_directory_path(error);
    if (error) return;
    for (const auto& entry : std::filesystem::directory_iterator(temporary, error)) {
        const pid_t owner = ownerOf(entry.path().filename().string());
        if (owner <= 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == -1 && errno == ESRCH) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    removeFoldersOfEndedRuns();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
