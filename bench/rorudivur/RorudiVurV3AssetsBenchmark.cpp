// The third-version asset check: SHA-256 over a 100 MB memory-mapped file
// (the way every package and base file is verified on each call) against
// coreutils' sha256sum on the same file, and ensure() over an intact 200 MB
// installation, which reads and hashes everything and needs no network.
#include "platform/fs/MappedFile.h"
#include "velora/shared/download/HashState.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Assets.h"
#include "velora/tts/rorudivur/V3/RorudiVurV3Pins.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// Two benchmarks hash one shared 100 MB file of pseudo-random bytes, through a mapping and through
// a sha256sum process, and a third calls ensure() on an installation built on disk. The
// installation's constructor writes the files, records their sizes and digests in a manifest and a
// listing, and puts the digests of the manifest and vocabulary into its copy of the pins. That
// copy has to be in force while ensure() runs. The files are made before the timed loops start,
// and the temporary folders delete themselves in their destructors.
constexpr std::int64_t v3BenchHashBytes = 100LL * 1000 * 1000;

std::string v3BenchSha256(std::string_view bytes) {
    return velora::HashState::hex(velora::HashState::Algorithm::sha256, bytes);
}

// The temporary stream closes at the end of the statement, so the bytes have left its buffer
// before a later line maps or hashes the file. An existing file is replaced.
void v3BenchWrite(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fills whole 8-byte words, lowest byte first, so a seed gives the same bytes on any byte order. A
// count that is not a multiple of 8 leaves its tail at zero: 14,285,714 bytes end in two zero
// bytes.
std::string v3BenchRandomBytes(std::size_t count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i + 8 <= count; i += 8) {
        const std::uint64_t word = random();
        for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>((word >> (8 * b)) & 0xFF);
    }
    return bytes;
}

// A private folder under the system's temporary folder, removed at the end.
struct V3BenchFolder {
    fs::path path;
    V3BenchFolder() {
        // mkdtemp writes the chosen name over the six X's in place, so it needs a mutable buffer
        // that ends with them.
        std::string pattern = (fs::temp_directory_path() / "v3-assets-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~V3BenchFolder() {
        // The error_code overload keeps a failed removal from throwing a filesystem_error out of
        // the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Makes the file on the first call and hands the same path to both hash benchmarks, so they read
// identical bytes. The folder is declared first because the lambda writes into it; it lives until
// the program ends and then deletes the file.
const fs::path& v3BenchHashFile() {
    static V3BenchFolder folder;
    static const fs::path file = [] {
        const fs::path path = folder.path / "weights.bin";
        v3BenchWrite(path, v3BenchRandomBytes(static_cast<std::size_t>(v3BenchHashBytes), 7));
        return path;
    }();
    return file;
}

void sha256OfMappedFile(benchmark::State& state) {
    const fs::path& file = v3BenchHashFile();
    for (auto _ : state) {
        // Mapped afresh on each pass, so mapping and unmapping count towards the time, as opening
        // the file does for sha256sum.
        const platform::fs::MappedFile mapped(file);
        benchmark::DoNotOptimize(
            v3BenchSha256({reinterpret_cast<const char*>(mapped.data()), mapped.size()}));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * v3BenchHashBytes);
}

void sha256sumOfSameFile(benchmark::State& state) {
    const std::string command = "sha256sum '" + v3BenchHashFile().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * v3BenchHashBytes);
}

// An intact English installation of about 200 MB and the pins it matches.
struct V3BenchInstall {
    V3BenchFolder folder;
    velora::RorudiVurV3Pins pins = velora::RorudiVurV3Pins::compiledIn();
    fs::path models() const { return folder.path / "models"; }

    V3BenchInstall() {
        // Set before root and the manifest are built: the first revision names a directory and the
        // second goes into the manifest. Pins not assigned in this constructor keep their
        // compiled-in values.
        pins.packageRevision = std::string(40, '1');
        pins.baseRevision = std::string(40, '2');
        const fs::path root = models() / "kokoro-82m-coreml" / "ANE-v3" / pins.packageRevision / "en";
        nlohmann::json files = nlohmann::json::array();
        // Size and digest come from the same bytes that are written, so the manifest agrees with
        // the disk. The recorded path is relative to root.
        auto addPackageFile = [&](const std::string& path, const std::string& bytes) {
            v3BenchWrite(root / path, bytes);
            files.push_back({{"path", path}, {"bytes", bytes.size()}, {"sha256", v3BenchSha256(bytes)}});
        };
        unsigned seed = 1;
        for (const char* model : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                  "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
            const std::string package = std::string(model) + ".mlpackage/";
            addPackageFile(package + "Manifest.json", "{}");
            // Five weights of 20 MB make 100 MB; the seven base weights below, 100,000,000 / 7
            // bytes each, add almost the same again. The seed moves on so that each weight file
            // gets its own bytes.
            addPackageFile(package + "Data/com.apple.CoreML/weights/weight.bin", v3BenchRandomBytes(20'000'000, seed++));
        }
        addPackageFile("fast/native-source.json", "{}");

        nlohmann::json listing = nlohmann::json::array();
        for (std::string name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody_v2",
                                 "KokoroNoise_v2", "KokoroVocoder", "KokoroTail_v2"}) {
            // These two are laid out as compiled .mlmodelc folders and the other five as
            // .mlpackage, which decides the parts written for each.
            const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2";
            const std::string prefix = name + (compiled ? ".mlmodelc/" : ".mlpackage/");
            const std::vector<std::string> parts =
                compiled ? std::vector<std::string>{"coremldata.bin", "model.mil", "weights/weight.bin"}
                         : std::vector<std::string>{"Manifest.json", "Data/com.apple.CoreML/model.mlmodel",
                                                    "Data/com.apple.CoreML/weights/weight.bin"};
            for (const auto& part : parts) {
                const bool weights = part.ends_with("weight.bin");
                const std::string bytes = weights ? v3BenchRandomBytes(100'000'000 / 7, seed++) : std::string("{}");
                v3BenchWrite(root / "base" / (prefix + part), bytes);
                // On disk the file lies under base/, but the listing gives its path under ANE/,
                // the directory the manifest names.
                nlohmann::json entry = {{"type", "file"}, {"path", "ANE/" + prefix + part}, {"size", bytes.size()}};
                // The double braces matter: they make an object with the key oid, where single
                // braces would make an array of two strings.
                entry["lfs"] = {{"oid", v3BenchSha256(bytes)}};
                listing.push_back(std::move(entry));
            }
        }
        v3BenchWrite(root / "base-index-v3.json", listing.dump());

        std::string vocabulary = "{}";
        // JSON allows trailing spaces, so the text is still an empty object at the greater length.
        // The digest below has to be taken after this padding.
        vocabulary.resize(1416, ' ');
        v3BenchWrite(root / "vocab.json", vocabulary);
        pins.englishVocabSha256 = v3BenchSha256(vocabulary);
        std::string voice(velora::RorudiVurV3Assets::voiceBytes, '\0');
        v3BenchWrite(root / "voices" / "af_heart.bin", voice);

        // Built last because it takes a copy of files, which must hold its final entries by now.
        const nlohmann::json manifest = {
            {"schema_version", 1},
            {"language", "en"},
            {"base",
             {{"repo_id", pins.repoId},
              {"revision", pins.baseRevision},
              {"directory", "ANE"},
              {"models", {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody", "KokoroNoise_v2",
                          "KokoroVocoder", "KokoroTail"}}}},
            {"files", files}};
        // Serialised once, so the bytes on disk are the very ones behind the pinned digest.
        const std::string manifestBytes = manifest.dump();
        v3BenchWrite(root / "manifest.json", manifestBytes);
        pins.englishManifestSha256 = v3BenchSha256(manifestBytes);
    }
};

void ensureIntactInstallation(benchmark::State& state) {
    V3BenchInstall install;
    // Has to live through the loop, because the files match these pins and not the compiled-in
    // ones. Declared after install, it is destroyed before the folder is deleted.
    velora::RorudiVurV3Pins::ScopedOverride pins(install.pins);
    // Nothing may be fetched: any request would fail at once.
    ::setenv("REGISTRY_URL", "http://127.0.0.1:9", 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(velora::RorudiVurV3Assets::ensure(velora::RorudiVurVariant::english, install.models()));
    }
}

BENCHMARK(sha256OfMappedFile)->Unit(benchmark::kMillisecond)->UseRealTime();
// The hashing happens in a child process, whose work this process's CPU time would miss, so wall
// time is the figure to use. It includes starting the shell and sha256sum.
BENCHMARK(sha256sumOfSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ensureIntactInstallation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
