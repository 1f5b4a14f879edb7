// Test helper: redirects a file descriptor (stderr, stdout) into a temporary file
// for the helper's lifetime, so tests can read exactly what was written to it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace velora::testing {

class StandardStreamCapture {
public:
    explicit StandardStreamCapture(int fd) : fd_(fd) {
        std::fflush(nullptr);
        std::string pattern = (std::filesystem::temp_directory_path() / "velora-capture-XXXXXX").string();
        int file = ::mkstemp(pattern.data());
        if (file < 0) throw std::runtime_error("cannot create capture file");
        path_ = pattern;
        saved_ = ::dup(fd_);
        ::dup2(file, fd_);
        ::close(file);
    }

    ~StandardStreamCapture() {
        restore();
        ::unlink(path_.c_str());
    }

    StandardStreamCapture(const StandardStreamCapture&) = delete;
    StandardStreamCapture& operator=(const StandardStreamCapture&) = delete;

    // Stops capturing and returns everything written meanwhile.
    std::string finish() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }

    int fd_;
    int saved_ = -1;
    std::string path_;
};

} // namespace velora::testing
