// What every fuzz target shares: reading parameters off the front of the
// fuzzer's bytes, a scratch folder of the process for inputs that must be
// files, and quiet loggers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// Takes fixed-size values from the front of the input; past its end they read as zero.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        T value{};
        const size_t count = std::min(sizeof(T), size_ - position_);
        if (count > 0) std::memcpy(&value, data_ + position_, count);
        position_ += count;
        return value;
    }

    // Everything not taken yet.
    std::string_view rest() const {
        return {reinterpret_cast<const char*>(data_) + position_, size_ - position_};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

inline std::string_view asText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut into `count` parts at each "\n--8<--\n" (several files or a
// file and a text in one input); missing parts are empty, the last part holds
// everything after the last cut it needs.
std::vector<std::string_view> parts(std::string_view input, std::size_t count);

// A folder of this process under the temporary directory, removed at exit.
const std::filesystem::path& scratchFolder();

// Replaces the file with exactly these bytes; aborts when that fails (a broken
// machine, not a finding).
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// Keeps the library's loggers off the console and the system log.
void quietLogs();

// Runs a reader on bad input: its own errors are the expected answer, while
// running out of memory or an impossible size is a finding and reaches the
// fuzzer.
// With FUZZ_SHOW_REFUSALS set, each refusal is printed, to see what a seed reaches.
template <typename Read>
void refusalsAllowed(Read&& read) {
    try {
        read();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::length_error&) {
        throw;
    } catch (const std::exception& error) {
        if (std::getenv("FUZZ_SHOW_REFUSALS") != nullptr) std::fprintf(stderr, "refused: %s\n", error.what());
    }
}

// Points HOME and the XDG folders at fresh folders under the scratch folder,
// so the application's files are the target's own.
void privateHome();

// Empties the folder (made when missing).
void resetFolder(const std::filesystem::path& folder);

}  // namespace fuzzing
