// Feeds every file of the given folders (or the given files) to a fuzz target
// once, as the fuzzer would, so the seed corpus and every input that once
// crashed are checked by the ordinary test build without a fuzzing engine.
// Like libFuzzer, it first runs the target on the empty input, so a harness
// that cannot start fails here rather than only under the fuzzer. Fails when
// no corpus file was fed, so an emptied corpus cannot pass unnoticed.
//
// A file named *.recipe describes a large input instead of holding it, one
// step a line, the steps' bytes joined in order:
//   text <t>              the text
//   repeat <n> <t>        the text n times
//   deflate <n> <t>       a raw DEFLATE stream of the text n times
//   file <name>           the bytes of the corpus file <name> beside the recipe
//                         (a seed's files behind a long text, or a text behind them)
// where <t> takes the escapes \n \t \r \\ \s (space) and \xHH; "#" lines are comments.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_directory(path)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
            if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end());
    } else {
        inputs.push_back(path);
    }
    return inputs;
}

std::string recipeUnescaped(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char kind = text[++i];
        switch (kind) {
            case 'n': bytes += '\n'; break;
            case 't': bytes += '\t'; break;
            case 'r': bytes += '\r'; break;
            case 's': bytes += ' '; break;
            case 'x':
                if (i + 2 >= text.size()) throw std::runtime_error("short \\x escape");
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default: bytes += kind; break;
        }
    }
    return bytes;
}

// Raw DEFLATE of `unit` repeated `count` times without compressing it all:
// every slice after the first has the same history (the unit repeated), so
// its byte-aligned (sync-flushed) blocks are valid again and again.
class RecipeDeflater {
public:
    RecipeDeflater() {
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~RecipeDeflater() { deflateEnd(&stream_); }
    RecipeDeflater(const RecipeDeflater&) = delete;
    RecipeDeflater& operator=(const RecipeDeflater&) = delete;

    std::string compress(const std::string& input, int flush) {
        std::string out;
        char buffer[1 << 16];
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        int status = Z_OK;
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            status = deflate(&stream_, flush);
            out.append(buffer, sizeof buffer - stream_.avail_out);
        } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        return out;
    }

private:
    z_stream stream_{};
};

std::string recipeDeflated(const std::string& unit, std::uint64_t count) {
    if (unit.empty()) count = 0;
    const std::uint64_t perSlice = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / std::max<std::size_t>(1, unit.size()));
    std::string slice;
    for (std::uint64_t i = 0; i < std::min(perSlice, count); ++i) slice += unit;
    RecipeDeflater deflater;
    std::string out;
    std::uint64_t left = count;
    std::string repeated;
    while (left >= perSlice) {
        if (repeated.empty()) {
            const std::string block = deflater.compress(slice, Z_SYNC_FLUSH);
            if (left != count) repeated = block;  // the second slice: history as for every later one
            out += block;
        } else {
            out += repeated;
        }
        left -= perSlice;
    }
    std::string tail;
    for (std::uint64_t i = 0; i < left; ++i) tail += unit;
    // Whatever history the repeated blocks left is the one deflate's own state assumes.
    out += deflater.compress(tail, Z_FINISH);
    return out;
}

std::string recipeFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string recipeBytes(const std::vector<char>& recipe, const std::filesystem::path& folder) {
    std::istringstream lines(std::string(recipe.begin(), recipe.end()));
    std::string line;
    std::string bytes;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream words(line);
        std::string step;
        words >> step;
        std::uint64_t count = 1;
        if (step == "repeat" || step == "deflate") words >> count;
        if (!words) throw std::runtime_error("bad recipe line: " + line);
        std::string rest;
        std::getline(words >> std::ws, rest);
        const std::string unit = recipeUnescaped(rest);
        if (step == "text") {
            bytes += unit;
        } else if (step == "repeat") {
            for (std::uint64_t i = 0; i < count; ++i) bytes += unit;
        } else if (step == "deflate") {
            bytes += recipeDeflated(unit, count);
        } else if (step == "file") {
            if (unit.empty() || unit.find('/') != std::string::npos) throw std::runtime_error("bad file name: " + unit);
            bytes += recipeFileBytes(folder / unit);
        } else {
            throw std::runtime_error("unknown recipe step: " + step);
        }
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::fprintf(stderr, "the empty input\n");
    static const uint8_t nothing = 0;
    LLVMFuzzerTestOneInput(&nothing, 0);
    size_t fed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& input : inputsOf(argv[i])) {
            std::ifstream in(input, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", input.c_str());
                return 1;
            }
            const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::string bytes(file.begin(), file.end());
            if (input.extension() == ".recipe") {
                try {
                    bytes = recipeBytes(file, input.parent_path());
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "%s: %s\n", input.c_str(), error.what());
                    return 1;
                }
            }
            std::fprintf(stderr, "%s (%zu bytes)\n", input.c_str(), bytes.size());
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++fed;
        }
    }
    std::fprintf(stderr, "%zu inputs replayed\n", fed);
    return fed > 0 ? 0 : 1;
}
