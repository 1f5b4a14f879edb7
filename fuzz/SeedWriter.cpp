// Writes the seed corpus of every fuzz target from the tests' own helpers
// (bundle writer, WAV writer, the records' JSON), and the smallest inputs that
// showed each fault fuzzing found, into <corpus>/<target>/. Run by
// `scripts/fuzz --seeds`; the files are kept in the repository.
#include "platform/audio/TestAudio.h"
#include "support/coreml_bundles/BundleWriter.h"
#include "support/tts/ProtoWireWriter.h"
#include "support/rorudivur/MecabDictionaryWriter.h"
#include "support/rorudivur/PinyinTableWriter.h"
#include "support/tts/SafetensorsWriter.h"
#include "tamo/core/People.h"
#include "tamo/core/Settings.h"
#include "tamo/models/Model.h"
#include "velora/asr/parakeet/ASRResult.h"
#include "velora/tts/chatterbox/ByteLevelBpe.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmmTables.h"
#include "velora/tts/supertonic3/Supertonic3Config.h"
#include "velora/tts/supertonic3/Supertonic3VoiceStyleData.h"

#include <zlib.h>

#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <iterator>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using coreml::testing::BundleSpec;
using coreml::testing::WeightArray;

namespace {

// Root of the output, set by main before any writer runs. The writers reach it through put, so
// calling one earlier would write relative to the working directory.
fs::path corpus;

// A file of the same name is replaced and other files in the folder stay, so a renamed seed leaves
// its old file behind. A file that cannot be opened makes the check below throw; nothing here
// catches that, so the run ends there.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
    const fs::path folder = corpus / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
}

std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
// std::byte does not convert to char by itself, so this overload copies through a cast pointer
// where the one above can copy by iterators.
std::string bytesOf(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Gives the value's bytes in the machine's own order. The width comes from T, so callers spell the
// type out: raw(uint16_t{3600}) adds two bytes, while a plain 3600 would add four and shift every
// field behind it.
template <typename T>
std::string raw(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The count must not be negative, since it is cast to size_t for the reserve. The text may hold
// zero bytes, as when raw floats are repeated.
std::string repeat(const std::string& text, int times) {
    std::string out;
    out.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The smallest whole program: one weight, one linear step and one relu. The name in @w(w) and the
// key in spec.weights must stay equal, and the shape [3, 4] needs exactly the twelve values given.
BundleSpec linearSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [1, 4]> x) {
            tensor<fp32, [3, 4]> w = const()[name = string("w"), val = @w(w)];
            tensor<fp32, [1, 3]> y = linear(x = x, weight = w)[name = string("lin")];
            tensor<fp32, [1, 3]> r = relu(x = y)[name = string("r")];
        } -> (r);
}
)";
    spec.weights = {{"w", WeightArray::fp32({3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}};
    spec.author = "fuzz seed";
    spec.userMetadata = {{"sample_rate", "16000"}};
    return spec;
}

// The counterpart to linearSpec in the older spelling, where a string constant is written
// tensor<string, []> rather than string. It adds a cast, 16-bit and 8-bit weights, two outputs and
// an input of open length; q is declared but feeds no operation.
BundleSpec statefulSpec() {
    BundleSpec spec;
    spec.program = R"(program(1.0)
{
    func main<ios17>(tensor<fp32, [1, 3, ?]> mel, tensor<int32, [1]> length) {
            tensor<fp16, [3]> w = const()[name = tensor<string, []>("w"), val = @w(w)];
            tensor<int8, [2, 2]> q = const()[name = tensor<string, []>("q"), val = @w(q)];
            tensor<string, []> to16 = const()[name = tensor<string, []>("to16"), val = tensor<string, []>("fp16")];
            tensor<fp16, [1, 3, ?]> mel16 = cast(dtype = to16, x = mel)[name = tensor<string, []>("cast_in")];
            tensor<fp16, [1, 3, ?]> scaled = mul(x = mel16, y = w)[name = tensor<string, []>("scale")];
            tensor<int32, [1]> doubled = add(x = length, y = length)[name = tensor<string, []>("len2")];
        } -> (scaled, doubled);
}
)";
    spec.weights = {{"w", WeightArray::fp16({3}, {0.5f, 1.0f, 2.0f})}, {"q", WeightArray::int8({2, 2}, {-1, 2, -3, 4})}};
    // Fills in the ? of mel: 10 in the sample shape, with 1 to 100 allowed. The other two axes are
    // pinned by ranges that hold a single value, {1, 1} and {3, 3}.
    spec.inputShapes["mel"] = {{1, 3, 10}, {{1, 1}, {3, 3}, {1, 100}}, {}};
    return spec;
}

// A program of the parser tests' shapes: states, several outputs, every number spelling.
const char* kRichProgram = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-version", "3402.4.1"}})]
{
    func main<ios18>(tensor<fp16, [1, 1, 64]> x, state<tensor<fp16, [1, 4, 64]>> cache) {
            tensor<fp16, [1, 4, 64]> old = read_state(input = cache)[name = string("read_cache")];
            int32 ax = const()[name = string("ax"), val = int32(1)];
            bool no_il = const()[name = string("no_il"), val = bool(false)];
            tensor<fp16, [1, 5, 64]> joined = concat(axis = ax, interleave = no_il, values = (old, x))[name = string("joined")];
            tensor<fp16, [1, 2, 64]> a, tensor<fp16, [1, 3, 64]> b = split(axis = ax, split_sizes = tensor<int32, [2]>([2, 3]), x = joined)[name = string("s")];
            write_state(data = a, input = cache)[name = string("w")];
            tensor<fp32, [5]> c = const()[name = "c", val = tensor<fp32, [5]>([0x1.4p+3, -0x1p-1, 1.5, -2e-3, inf])];
        } -> (b);
}
)";

// The seeds are whole programs; the regressions each hold one hostile construct. Both specs are
// resolved to text here, and bundle() uses the same two again.
void milProgram() {
    put("mil_program", "seed-linear", coreml::testing::resolveProgram(linearSpec()));
    put("mil_program", "seed-described", coreml::testing::resolveProgram(statefulSpec()));
    put("mil_program", "seed-states-and-numbers", kRichProgram);
    // A type word with nothing after it once sent the parser round in circles.
    put("mil_program", "regression-type-word-alone", "program(1.)[n=bool");
    // Head and tail make a well-formed program around a single odd line, so the parser gets as far
    // as that line before it meets anything unusual.
    const std::string head = "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [2]> x) {\n";
    const std::string tail = "\n        } -> (x);\n}\n";
    // The 10,000 brackets are balanced here and in the two inputs below, so depth alone is what
    // sets them apart: first in an argument, then in a type, then in a literal.
    put("mil_program", "regression-deep-binding",
        head + "tensor<fp32, [2]> y = concat(values = " + repeat("(", 10000) + "x" + repeat(")", 10000) + ");" + tail);
    put("mil_program", "regression-deep-type",
        head + repeat("tuple<", 10000) + "fp32" + repeat(">", 10000) + " y = relu(x = x);" + tail);
    put("mil_program", "regression-deep-literal",
        head + "tensor<fp32, [2]> y = const()[val = " + repeat("[", 10000) + "1" + repeat("]", 10000) + "];" + tail);
    // 4294967296 is 2^32, so the two dimensions multiply to 2^64, which wraps to 0 in 64 bits,
    // while the literal holds one value.
    put("mil_program", "regression-shape-overflow",
        head + "tensor<fp32, [4294967296, 4294967296]> c = const()[name = string(\"c\"), val = tensor<fp32, [4294967296, 4294967296]>([1])];" + tail);
}

// Builds the prefix that goes before the weight file: one byte of type index, one byte of rank,
// eight bytes per dimension, two bytes of record slot. blobQuery(1, {3, 4}, 1) is 1 + 1 + 16 + 2 =
// 20 bytes. The rank is cut to a byte, so a shape can have at most 255 dimensions.
std::string blobQuery(uint8_t typeIndex, std::vector<int64_t> shape, uint16_t recordSlot) {
    std::string query = raw(typeIndex) + raw(static_cast<uint8_t>(shape.size()));
    for (int64_t d : shape) query += raw(d);
    return query + raw(recordSlot);
}

// The first three seeds share one weight file and differ in the query in front of it. Type, shape
// and slot have to agree with the record they point at, so a change to the list below needs the
// matching change in the queries.
void weightBlob() {
    const auto file = coreml::testing::weightFileBytes(
        {{"w", WeightArray::fp32({3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
         {"h", WeightArray::fp16({2}, {0.5f, -2.0f})},
         {"p", WeightArray::subByte(coreml::mil::DType::uint3, {5}, {1, 7, 0, 3, 5})}});
    // Type indices follow the fuzz target's table: 1 fp32, 0 fp16, 11 uint3.
    put("weight_blob", "seed-fp32", blobQuery(1, {3, 4}, 1) + bytesOf(file));
    put("weight_blob", "seed-fp16", blobQuery(0, {2}, 3) + bytesOf(file));
    // Five values of 3 bits take 15 bits, so the third value crosses a byte edge and one bit of
    // the second byte is left over.
    put("weight_blob", "seed-uint3", blobQuery(11, {5}, 4) + bytesOf(file));
    // 2^32 × 2^32 elements once multiplied to 0 and passed for an empty record.
    const auto empty = coreml::testing::weightFileBytes({{"e", WeightArray::fp32({0}, {})}});
    put("weight_blob", "regression-count-overflow", blobQuery(1, {int64_t{1} << 32, int64_t{1} << 32}, 1) + bytesOf(empty));
}

// Each spec yields two seeds. The bundle target gets metadata, program and weights in that order,
// split by a line of four percent signs, with the binary part last; the metadata alone also goes
// to metadata_json, beside the seeds of metadataJson().
void bundle() {
    for (const auto& [name, spec] : {std::pair{"seed-linear", linearSpec()}, std::pair{"seed-described", statefulSpec()}}) {
        put("bundle", name,
            coreml::testing::generatedMetadata(spec) + "\n%%%%\n" + coreml::testing::resolveProgram(spec) + "\n%%%%\n" +
                bytesOf(coreml::testing::weightFileBytes(spec.weights)));
        put("metadata_json", name, coreml::testing::generatedMetadata(spec));
    }
}

void metadataJson() {
    // Here the shapes are strings that hold lists of their own, so the reader has to parse inside
    // a JSON value. The user metadata mixes a string with a nested list and a null.
    put("metadata_json", "seed-multifunction", R"([{"modelType": {"name": "MLModelType_mlProgram"}, "versionString": "7",
  "functions": [{"name": "main", "inputSchema": [{"name": "x", "type": "MultiArray", "dataType": "Float32",
  "shape": "[1, 4]", "hasShapeFlexibility": "1", "enumeratedShapes": "[[1, 4], [2, 4]]"}]}],
  "defaultFunctionName": "main", "userDefinedMetadata": {"a": "1", "b": [1, {"c": null}]}}])");
    // 100,000 balanced brackets make valid JSON whose only peculiarity is its depth.
    put("metadata_json", "regression-deep-user-metadata",
        R"([{"userDefinedMetadata": {"deep": )" + repeat("[", 100000) + repeat("]", 100000) + "}}]");
    // The same 2^32 by 2^32 shape as in milProgram, this time inside a schema string.
    put("metadata_json", "regression-shape-overflow",
        R"([{"inputSchema": [{"name": "x", "shape": "[4294967296, 4294967296]"}]}])");
}

void vocabulary() {
    put("vocabulary", "seed-array", R"(["<unk>", "▁the", "▁a", "s", "<blank>"])");
    // The keys try the ways a number can be spelled: plain, with a plus or minus sign, with
    // leading zeros, and not a number at all.
    put("vocabulary", "seed-object", R"({"0": "<unk>", "1": "▁the", "+2": "s", "-3": "x", "0004": "y", "bad": "z"})");
}

// Writes one seed for each of the four record types that ResultJsonFuzzer.cpp decodes. Going
// through the records' own JSON conversion keeps the field names in step with the reader. The
// first seed also nests metrics and token timings inside the result.
void resultJson() {
    velora::ASRResult result;
    result.text = "hello world";
    result.confidence = 0.9f;
    result.duration = 1.5;
    result.processingTime = 0.25;
    // This list must be set and not empty before the seed-token line below, which dereferences it
    // and takes its first entry.
    result.tokenTimings = std::vector<velora::TokenTiming>{{"▁hello", 42, 0.0, 0.4, 0.95f}, {"▁world", 7, 0.4, 0.9, 0.8f}};
    velora::ASRPerformanceMetrics metrics{0.01, 0.1, 0.05, 0.2, 7.5f, 120.0f, 33.0f};
    result.performanceMetrics = metrics;
    result.ctcDetectedTerms = std::vector<std::string>{"Velora"};
    put("result_json", "seed-result", nlohmann::ordered_json(result).dump());
    put("result_json", "seed-metrics", nlohmann::ordered_json(metrics).dump());
    put("result_json", "seed-token", nlohmann::ordered_json(result.tokenTimings->front()).dump());
    put("result_json", "seed-word", nlohmann::ordered_json(velora::WordTiming{"hello", 0.0, 0.4}).dump());
}

void httpHeaders() {
    // Covers Retry-After as a number of seconds, a Link value with two comma-separated entries,
    // and a JSON body that follows the header lines with no blank line between.
    put("http_headers", "seed-answer",
        "Content-Type: application/json\nETag: \"abc123\"\nRetry-After: 120\n"
        "Link: <https://hub.example/api/models?cursor=2>; rel=\"next\", <https://hub.example/api/models>; rel=\"first\"\n"
        "Date: Sun, 06 Nov 1994 08:49:37 GMT\n[{\"path\": \"config.json\"}]");
    // The counterpart forms: Retry-After as a date, a weak ETag, and an HTML page where JSON might
    // be expected.
    put("http_headers", "seed-html", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\nETag: W/\"weak\"\n<!DOCTYPE html><html></html>");
    // Dates the nanosecond clock cannot hold once wrapped into other moments.
    put("http_headers", "regression-date-9999", "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT");
    put("http_headers", "regression-date-1000", "Retry-After: Wed, 01 Jan 1000 00:00:00 GMT");
    // Signed 64-bit nanoseconds around 1970 reach from September 1677 to April 2262. This date is
    // just inside that span, while the years 9999 and 1000 above are far outside.
    put("http_headers", "regression-date-1678", "Retry-After: Sat, 01 Jan 1678 00:00:00 GMT");
}

// The two seeds are short on purpose: 1600 samples at 16,000 Hz last 0.1 s, and 441 at 44,100 Hz
// last 10 ms. Passing the same tone twice makes the second file stereo.
void audioFile() {
    const auto tone = testaudio::sine(440, 16000, 1600);
    put("audio_file", "seed-mono16k.wav", bytesOf(testaudio::wavBytes({tone}, 16000)));
    const auto tone44 = testaudio::sine(440, 44100, 441);
    put("audio_file", "seed-stereo44k-float.wav",
        bytesOf(testaudio::wavBytes({tone44, tone44}, 44100, testaudio::WavEncoding::float32)));
    // A 45-byte header claiming 603,996,032 Hz, and 6.4 KB claiming 1 Hz.
    put("audio_file", "regression-rate-603996032.wav", bytesOf(testaudio::wavBytes({std::vector<float>{}}, 603996032)) + std::string(1, '\0'));
    // 3200 samples at 1 Hz claim 3200 seconds, more than 53 minutes of sound, so work that scales
    // with the duration far outgrows the file.
    put("audio_file", "regression-rate-1.wav", bytesOf(testaudio::wavBytes({testaudio::sine(0.1, 1, 3200)}, 1)));
}

// Packs the settings in the order the target reads them, 45 bytes in all, so the order and width
// of each field must not change on one side alone. Rate, fft and hop are sent one lower because
// their ranges start at 1: a hop of 160 travels as 159 and comes back as 1 + 159. They must
// therefore be at least 1, or the subtraction wraps.
std::string melQuery(uint32_t rate, uint32_t mels, uint32_t fft, uint32_t hop, uint32_t win, int64_t padTo,
                     uint8_t flags, int64_t expected) {
    // The target maps each 32-bit value v to lo + v % (hi - lo + 1).
    return raw(rate - 1) + raw(mels) + raw(fft - 1) + raw(hop - 1) + raw(win) + raw(0.97f) + raw(padTo) +
           raw(5.960464477539063e-08f) + raw(flags) + raw(expected);
}

void melFrontEnd() {
    std::string samples;
    // The samples follow the settings as bare 32-bit floats, 1600 × 4 = 6400 bytes, with no count
    // in front.
    for (float v : testaudio::sine(440, 16000, 1600)) samples += raw(v);
    put("mel_frontend", "seed-flat", melQuery(16000, 80, 512, 160, 400, 16, 0, 0) + samples);
    put("mel_frontend", "seed-transposed", melQuery(16000, 128, 512, 160, 400, 1, 8 | 64 | 1, 20) + samples);
    put("mel_frontend", "seed-prepadded", melQuery(16000, 40, 400, 160, 400, 1, 8 | 2 | 4, 0) + samples);
    put("mel_frontend", "seed-compute", melQuery(16000, 64, 256, 128, 256, 1, 16, 0) + samples);
    // Output sizes that once wrapped around.
    put("mel_frontend", "regression-padto-2^62", melQuery(16000, 80, 512, 160, 400, int64_t{1} << 62, 0, 0) + samples);
    // 2^62 floats of 4 bytes take 2^64 bytes, which wraps to 0 in 64 bits; the extra 1 asks for a
    // count just beyond that.
    put("mel_frontend", "regression-expected-2^62",
        melQuery(16000, 80, 512, 160, 400, 1, 8 | 64, (int64_t{1} << 62) + 1) + samples);
}

// The build has to define this macro; every path given to fixture() is taken relative to it.
const fs::path fixtures = TAMO_FIXTURES_DIR;

// Returns the file byte for byte. A missing fixture throws, so it cannot slip through as an empty
// seed.
std::string fixture(const fs::path& relative) {
    std::ifstream in(fixtures / relative, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + (fixtures / relative).string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch folder for the writers that only write files, removed at exit.
fs::path scratch() {
    // Never destroyed, so the removal at exit can still name it.
    static const fs::path* folder = [] {
        // mkdtemp replaces the X's inside this very string, which is why it must be writable and
        // why the path is made from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "tamo-seeds-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        // Registered once, after the folder exists. The handler calls scratch() again, which by
        // then just returns the stored path.
        std::atexit([] { fs::remove_all(scratch()); });
        return new fs::path(pattern);
    }();
    return *folder;
}

// The target's folders, in the order its records fill them.
const char* const storeFolders[] = {"1772700000000-aaaaaaaa", "1772700000001-bbbbbbbb", "1772700000002-cccccccc",
                                    "1772700000003-dddddddd"};

// A fixture record moved into the target's folder `index`, its id naming it.
std::string storedRecord(const fs::path& file, int index) {
    // Only the file name is kept from the path, and the record is read again through fixture().
    // ordered_json keeps the fields in the order of the fixture, and setting an id that is already
    // there leaves it in place.
    auto record = nlohmann::ordered_json::parse(fixture(fs::path("meetings") / file.filename()));
    // The index must stay below 4, the number of entries in storeFolders.
    record["id"] = storeFolders[index];
    return record.dump(2);
}

void meetingStore() {
    // The first byte picks the record acted on; records are split at "\n%%%%\n".
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fixtures / "meetings")) files.push_back(entry.path());
    // A directory is listed in no promised order. Sorting fixes which records get folders 0 to 3,
    // so the combined seed comes out the same on each run.
    std::sort(files.begin(), files.end());
    std::string several;
    for (size_t i = 0; i < files.size(); ++i) {
        put("meeting_store", "seed-" + files[i].stem().string(), std::string(1, '\0') + storedRecord(files[i], 0));
        // There are four store folders, so at most the first four records are joined. The cut goes
        // before each one but the first, which leaves none at either end.
        if (i < 4) several += (i == 0 ? "" : "\n%%%%\n") + storedRecord(files[i], static_cast<int>(i));
    }
    put("meeting_store", "seed-several", std::string(1, '\1') + several);
}

void peopleJson() {
    // 2026-03-05T08:40:00.123Z. The odd 123 milliseconds show whether the fraction of a second
    // gets through the JSON.
    const tamo::Date heard{std::chrono::milliseconds(1772700000123)};
    // Lena has two vectors and Omar has none, so both a filled and an empty list appear. The 30
    // hours move his date to the following day.
    const std::vector<tamo::Person> people{
        {"7F2C1A9E-0000-4000-8000-000000000001", "Lena", {{0.1f, -0.5f, 0.25f}, {1.0f, 0.0f, 0.0f}}, heard},
        {"7F2C1A9E-0000-4000-8000-000000000002", "Omar", {}, heard + std::chrono::hours(30)}};
    put("people_json", "seed-two", nlohmann::json(people).dump());
    put("people_json", "seed-empty", "[]");
}

// Lets the Settings class write the seed itself, so the file has exactly the form the program
// produces. The environment variable must be set before the object is made, so that the file lands
// in the scratch folder and not among the user's own settings. It stays set for the rest of the
// run.
void settings() {
    const fs::path home = scratch() / "config";
    fs::create_directories(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    {
        // The object lives in its own block, so it is gone before the file is opened for reading
        // below.
        tamo::Settings written;
        written.setText(tamo::SettingsKey::start, "calendar");
        written.setBoolean(tamo::SettingsKey::keepAudio, true);
        written.setText(tamo::SettingsKey::updateDelay, "3600");
        // The second entry has a comma and double quotes inside it, which a list writer must keep
        // apart from its own separators.
        written.setList(tamo::SettingsKey::calendars, {"~/.local/share/evolution/calendar/*/calendar.ics", "a,b \"c\""});
        written.setList(tamo::SettingsKey::words, {"Velora", "Tamo"});
        written.setText(tamo::SettingsKey::lastVersion, "0.2.0");
    }
    std::ifstream in(tamo::Settings::file(), std::ios::binary);
    put("settings", "seed-written", {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
}

void calendar() {
    // The target reads a 32-bit shift from 2026-03-05T09:00Z and a 16-bit length first.
    for (const char* name : {"work.ics", "utc.ics", "broken.ics"}) {
        // 7 × 86,400 + 5 × 3600 is 622,800 seconds, which puts the look-up at 2026-03-12T14:00Z.
        // The explicit int32_t and uint16_t keep the prefix at six bytes, and the calendar text
        // starts right behind it.
        put("calendar", std::string("seed-") + name,
            raw(int32_t{7 * 86400 + 5 * 3600}) + raw(uint16_t{3600}) + fixture(fs::path("calendar") / name));
    }
    // Opens a calendar without closing it; each input built on it has to append its own
    // END:VCALENDAR.
    const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n";
    // A year the nanosecond clock cannot hold once wrapped into this year's
    // September, around the same moment.
    put("calendar", "regression-year-2610.ics",
        raw(int32_t{17537400}) + raw(uint16_t{3600}) + head +
            "BEGIN:VEVENT\r\nUID:y\r\nSUMMARY:Typo\r\nDTSTART:26100924T083434Z\r\nDURATION:PT1H\r\nEND:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:z\r\nSUMMARY:Old\r\nDTSTART:16000924T083434Z\r\nDTEND:99991231T000000Z\r\n"
            "RRULE:FREQ=YEARLY\r\nRDATE:30000101T000000Z\r\nEXDATE:10000101T000000Z\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
    // Counted series from years back: each once walked up to 100,000 steps
    // from its start (seconds per look-up).
    std::string series = head;
    // Even numbers give minute series: i = 0 repeats every 5 minutes, and 5,000,000 of those last
    // about 47 years, so the series is still running in 2026. Odd numbers give weekday series: i =
    // 1 has 600 days and ends in 2018, while i = 33 has 3800 and runs past 2026. The look-up thus
    // meets both finished and live series.
    for (int i = 0; i < 34; ++i) {
        const std::string rule = i % 2 == 0 ? "FREQ=MINUTELY;INTERVAL=" + std::to_string(5 + i) + ";COUNT=5000000"
                                            : "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR;COUNT=" + std::to_string(500 + i * 100);
        series += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) + "\r\nDTSTART:20160104T090000Z\r\nDURATION:PT25M\r\nRRULE:" +
                  rule + "\r\nEND:VEVENT\r\n";
    }
    // A shift of 0 looks at 2026-03-05T09:00Z itself, ten years after the series begin.
    put("calendar", "regression-counted-series.ics", raw(int32_t{0}) + raw(uint16_t{3600}) + series + "END:VCALENDAR\r\n");
}

// The hash function takes a file, so the bytes go through one scratch file that each call
// overwrites.
std::string sha256Of(const std::string& bytes) {
    const fs::path file = scratch() / "digest";
    // The stream is a temporary that closes at the end of this statement; the bytes are therefore
    // on disk before they are hashed.
    std::ofstream(file, std::ios::binary) << bytes;
    return tamo::Model::sha256(file);
}

// The MANIFEST of the target's tree, whose first byte picks its variant.
std::string releaseListing(bool extra) {
    // Each line holds a digest, a mode and a path. The digests are taken over the same contents
    // that releaseItems packs for bin/tamo and share/tamo/x, so a change to those texts has to be
    // made in both places.
    std::string text = "identifier tamo\n" + sha256Of("#!/bin/sh\necho 1.0\n") + " 0755 bin/tamo\n";
    // The extra line goes in the middle, which keeps the paths in alphabetical order: share/extra
    // comes before share/tamo/x.
    if (extra) text += sha256Of("extra") + " 0644 share/extra\n";
    return text + sha256Of("x") + " 0644 share/tamo/x\n";
}

void updateManifest() {
    put("update_manifest", "seed-genuine", std::string(1, '\0') + releaseListing(false));
    // This seed and the next pick the same tree variant and differ in the listing alone: here
    // share/extra is named, below it is not.
    put("update_manifest", "seed-extra-file", std::string(1, '\4') + releaseListing(true));
    put("update_manifest", "seed-unlisted-file", std::string(1, '\4') + releaseListing(false));
}

// One entry of an archive. The mode holds the permission bits, written in octal, and for a folder
// the content is ignored.
struct ZipItem {
    std::string name;
    std::string content;
    unsigned mode;
    bool folder;
};

// Builds the zip in memory: libarchive hands each finished piece to the callback, which appends it
// to bytes. Entries are written in the order given and their names are taken as they stand, which
// is what lets releaseArchive make a path with dots in it.
std::string zipOf(const std::vector<ZipItem>& items) {
    std::string bytes;
    archive* out = archive_write_new();
    archive_write_set_format_zip(out);
    // The callback must be a plain function pointer, so the lambda captures nothing and gets the
    // string through the user-data argument instead.
    archive_write_open(
        out, &bytes, nullptr,
        [](archive*, void* target, const void* data, size_t size) -> la_ssize_t {
            static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
            // Returning the full size tells libarchive that the whole piece was taken.
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    for (const ZipItem& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, item.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, item.mode);
        // The size belongs to the header, so it has to be set before the header is written; the
        // data follows after.
        if (!item.folder) archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        archive_write_header(out, entry);
        if (!item.folder) archive_write_data(out, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory through the callback, so bytes is complete only
    // after this line.
    archive_write_close(out);
    archive_write_free(out);
    return bytes;
}

// A small release tree in which the folder mode is up to the caller. Tamo/share and
// Tamo/share/tamo have no entries of their own, so whoever unpacks this must create them for the
// file x.
std::vector<ZipItem> releaseItems(unsigned folderMode) {
    return {{"Tamo/", "", folderMode, true},
            {"Tamo/bin/", "", folderMode, true},
            {"Tamo/bin/tamo", "#!/bin/sh\necho 1.0\n", 0755, false},
            {"Tamo/share/tamo/x", "x", 0644, false},
            {"Tamo/MANIFEST", "identifier tamo\n", 0644, false}};
}

void releaseArchive() {
    put("release_archive", "seed-release.zip", zipOf(releaseItems(0755)));
    // Step by step the name enters Tamo, returns to the unpacking folder and then leaves it,
    // ending one level above.
    put("release_archive", "seed-escape.zip", zipOf({{"Tamo/../../outside", "x", 0644, false}}));
}

void updateVersion() {
    // The two versions are split by the newline. Compared as numbers 0.10 is the newer, since 10 >
    // 2; compared as text it would come first.
    put("update_version", "seed-versions", "0.2.0\n0.10");
    // The first three parts are equal, so the length alone tells these two apart.
    put("update_version", "seed-four-parts", "10.10.10.1\n10.10.10");
    // One has a space at the end and the other a letter in front, so neither is a bare run of
    // numbers and dots.
    put("update_version", "seed-not-versions", "1.2 \nv1");
}

void notesAnswer() {
    // The title has a closing brace inside its quotes, so finding the end of the object by
    // counting braces works only if strings are skipped. The names entry has a null where a string
    // could stand.
    put("notes_answer", "seed-notes",
        R"({"title":"Q4 road}map", "summary":["Ship it"],"decisions":[],"actions":[{"owner":"Speaker 1","task":"Send timeline"}],"names":[{"speaker":"Speaker 2","name":null,"evidence":"Thanks Lena"}]})");
    // The quote is never closed, so the last brace belongs to the title and the object has no end.
    put("notes_answer", "seed-cut-off", R"({"title":"Q4 road})");
}

void sampleFile() {
    std::string bytes;
    // The list holds plain ints; the loop variable narrows them to int16_t, so raw adds two bytes
    // for each. -32768 lands exactly on the bound that SampleFileFuzzer.cpp checks, 32768 / 32767.
    for (int16_t value : {0, 1, -1, 32767, -32768, 12000}) bytes += raw(value);
    put("sample_file", "seed-extremes.pcm", bytes);
    // 13 bytes: the reader is expected to give 13 / 2 = 6 samples and drop the last byte.
    put("sample_file", "seed-odd-length.pcm", bytes + "\x7f");
}

void arpaModel() {
    // Mixes sound lines with irregular ones: spaces after a section title, a back-off weight that
    // is a word, a unigram with a space in it, a score that is no number, a 3-gram section the
    // header does not announce, and an entry after the end mark. The lines end in CRLF.
    put("arpa_model", "seed-bigrams.arpa",
        "\\data\\\r\nngram 1=5\r\nngram 2=2\r\n\r\n\\1-grams:  \r\n"
        "-1.0\t<s>\t-0.5\r\n-1.0\thello\t-0.3\r\n-1.2\tworld\r\n-1.2\tword\tloud\r\n-1.5\tnew york\r\nbad\tline\r\n"
        "\\2-grams:\r\n-0.1\thello\tworld\r\n-3.0\thello\tword\t-0.2\r\n"
        "\\3-grams:\r\n-0.5\thello\tworld\tagain\r\n"
        "\\end\\\r\n-9.0\tafter\r\n");
}

void tokenizers() {
    const std::string tokenizer = fixture("ctc/tokenizer.json");
    // The text to encode comes first, ended by a zero byte.
    put("bpe_tokenizer", "seed-tokenizer", std::string("Hello, New York world", 21) + '\0' + tokenizer);
    put("ctc_tokenizer", "seed-tokenizer", std::string("Velora", 6) + '\0' + tokenizer);
}

void customVocabulary() {
    put("custom_vocabulary", "seed-terms.json", fixture("vocabulary/terms.json"));
    put("custom_vocabulary", "seed-terms.txt", fixture("vocabulary/terms.txt"));
}

void pocketTts() {
    // The bytes E2 96 81 are ▁, the mark for the start of a word. The text's é has no piece of its
    // own and can be reached only through the two byte pieces, <0xC3> and <0xA9>.
    const std::string model = ttsfixtures::sentencePieceModel(
        {{"<unk>", 0}, {"\xE2\x96\x81", -1}, {"\xE2\x96\x81he", -2}, {"llo", -2.5}, {"<0xC3>", -5}, {"<0xA9>", -5}});
    // The text to encode comes first, ended by a zero byte.
    put("sentencepiece_model", "seed-model", std::string("hello \xC3\xA9", 8) + '\0' + model);
    put("pockettts_voice", "seed-voice.safetensors",
        ttsfixtures::safetensorsBytes(ttsfixtures::presetVoiceTensors(2, 1, 1), {{"__metadata__", "{\"format\":\"pt\"}"}}));
}


// The cut between the files (and texts) of one input.
const std::string cut = "\n--8<--\n";

// Compresses the text in one call to bare deflate data. Negative window bits leave out the zlib
// header and checksum, so a reader has to be told to expect the raw form.
std::string rawDeflated(const std::string& text) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // deflateBound gives the largest size the result can need, so a single call with Z_FINISH has
    // room to complete.
    std::string out(deflateBound(&stream, text.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The count is read from the stream before deflateEnd releases it, and the status is checked
    // after that, so a failure frees the stream too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

void japaneseDictionary() {
    rorudivurfixtures::MecabDictionaryFiles files;
    // Every word below has to respect these sizes: the first number of an entry is at most 2 and
    // the second at most 1.
    files.leftSize = 3;
    files.rightSize = 2;
    // 東 and 東京 start alike, so the sample text 東京都 can be split as 東 + 京都 or as 東京 + 都. 京都 has two
    // readings at different costs, while は, の and a lone 都 are not listed and fall to the unknown
    // words.
    files.system.surfaces = {
        {"東", {{1, 1, 300, "名詞,ヒガシ,ひがし"}}, std::nullopt},
        {"東京", {{2, 1, -200, "名詞,*,トウキョウ"}}, std::nullopt},
        {"京都", {{1, 0, 10, "名詞,キョート,きょうと"}, {0, 1, 20, "名詞,キョウト,きょうと,地名"}}, std::nullopt},
    };
    files.unknown.surfaces = {
        {"DEFAULT", {{0, 0, 1000, "記号,*,*"}}, std::nullopt},
        {"KANJI", {{1, 1, 7000, "名詞,*,*"}}, std::nullopt},
    };
    files.categoryNames = {"DEFAULT", "KANJI"};
    // 0b10 sets bit 1 and the next argument is 1: both point at KANJI, the second of
    // categoryNames. Reordering the names would change what these numbers mean.
    files.charRecords = {{U'東', rorudivurfixtures::charInfoBits(0b10, 1, 2, true, false)},
                         {U'京', rorudivurfixtures::charInfoBits(0b10, 1, 2, true, false)}};
    const fs::path folder = scratch() / "mecab";
    rorudivurfixtures::writeMecabDictionary(folder, files);
    const auto read = [&](const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // Four files in a fixed order, then the text to analyse. They are read back from the scratch
    // folder because the writer produces files, not bytes.
    put("japanese_dictionary", "seed-dictionary",
        read("sys.dic") + cut + read("unk.dic") + cut + read("char.bin") + cut + read("matrix.bin") + cut +
            "東京都は京都の東");
}

void mandarinTables() {
    using rorudivurfixtures::PinyinPhrase;
    using rorudivurfixtures::PinyinSingle;
    // 中 (0x4E2D) has two readings, and the phrase 中文 settles on the first. The characters of 银行
    // are not among the singles, so their readings can come only from the phrase.
    put("pinyin_dictionary", "seed-tables",
        bytesOf(rorudivurfixtures::pinyinSinglesBytes({{0x4E2D, {"zhong1", "zhong4"}}, {0x6587, {"wen2"}}})) + cut +
            bytesOf(rorudivurfixtures::pinyinPhrasesBytes({{"中文", {"zhong1", "wen2"}}, {"银行", {"yin2", "hang2"}}})));

    // The values are natural logarithms of chances: in the first list exp(-0.26) + exp(-1.46) is
    // about 0.77 + 0.23 = 1, and each row of the second list adds up to about 1 as well. -3.14e100
    // adds nothing to such a sum, so it marks a step that cannot happen.
    const velora::MandarinJiebaHmmTables tables({-0.26, -3.14e100, -3.14e100, -1.46},
                                                {{-3.14e100, -2.3, -0.1, -3.14e100},
                                                 {-3.14e100, -1.6, -0.2, -3.14e100},
                                                 {-0.7, -3.14e100, -3.14e100, -0.7},
                                                 {-0.7, -3.14e100, -3.14e100, -0.7}},
                                                {{U'中', {-8.0, -9.0, -10.0, -7.0}}, {U'文', {-9.0, -8.0, -7.0, -8.0}}});
    const auto encoded = tables.encoded();
    // Start, transitions, emissions, then the text. Of its five characters 中 and 文 alone have
    // emissions; the other three show how unlisted ones are handled.
    put("mandarin_hmm", "seed-tables",
        bytesOf(encoded.start) + cut + bytesOf(encoded.trans) + cut + bytesOf(encoded.emit) + cut + "我们说中文");

    put("mandarin_lexicon", "seed-custom-lexicon", "# custom readings\n银行 yin2 hang2\n重庆 chong2 qing4\n");
    put("mandarin_lexicon", "seed-vocab", "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n中\n文\n银\n行\n");
}

void rorudivurJson() {
    put("rorudivur_json", "seed-vocab", "vocab\n{\"a\": 1, \"b\": 2, \"ə\": 3, \" \": 16}");
    put("rorudivur_json", "seed-lexicon",
        "lexicon\n{\"lower\": {\"bonjour\": [\"b\", \"ɔ̃\", \"ʒ\", \"u\", \"ʁ\"]}, \"caseSensitive\": {\"Paris\": [\"p\", \"a\"]}, "
        "\"hAspire\": [\"haricot\"]}");
    put("rorudivur_json", "seed-manifest",
        "manifest\n{\"schema_version\": 1, \"language\": \"en\", \"base\": {\"repo_id\": \"r\", \"revision\": \"v\", "
        "\"directory\": \"ANE\", \"models\": [\"a\"]}, \"files\": [{\"path\": \"vocab.json\", \"bytes\": 3, "
        "\"sha256\": \"abc\"}]}");
    put("rorudivur_json", "seed-listing",
        "listing\n[{\"type\":\"file\",\"path\":\"ANE/KokoroTail_v2.mlmodelc/model.mil\",\"size\":1,\"oid\":\"x\"},"
        "{\"type\":\"file\",\"path\":\"voices/af_x.bin\",\"size\":522240,\"oid\":\"y\",\"lfs\":{\"oid\":\"z\",\"size\":522240}}]");
    // Every row a voice needs (short values keep the file small); with no reader named, every reader gets it.
    std::string rows;
    for (int row = 1; row <= 510; ++row) {
        // 255 zeros and a final 1 make 256 values per row. 510 such rows as 4-byte floats would be
        // 522,240 bytes, the size that the listing above gives for a voice file.
        rows += (row == 1 ? "" : ",") + std::string("\"") + std::to_string(row) + "\": [" + repeat("0,", 255) + "1]";
    }
    // There is no newline in this input, so the target takes all of it as the name, finds no such
    // reader and tries each one.
    put("rorudivur_json", "seed-voice", "{" + rows + "}");
    std::string basis;
    // Runs through -0.3 to 0.3 in steps of 0.1, over and over, for 220 values; the same list
    // serves as real and imaginary part.
    for (int i = 0; i < 220; ++i) basis += (i ? "," : "") + std::to_string(0.1 * ((i % 7) - 3));
    put("rorudivur_json", "seed-native-source",
        "native-source\n{\"linear_weights\": [0.5, 0.25, 0.125, 0.0625, 0.03125, 0, 0, 0, 0.1], \"linear_bias\": 0.01, "
        "\"real_basis\": [" + basis + "], \"imag_basis\": [" + basis + "]}");
}

void chatterboxFiles() {
    // One tensor for each type: six floats for the shape {1, 2, 3}, two half floats (0x3C00 is 1.0
    // and 0xC000 is -2.0), and two integers, one of them negative. The data must fill each shape
    // exactly.
    put("safetensors", "seed-tables.safetensors",
        ttsfixtures::safetensorsBytes({{"text_emb", "F32", {1, 2, 3}, raw(1.0f) + raw(2.0f) + raw(3.0f) + raw(4.0f) + raw(5.0f) + raw(6.0f), {}},
                                       {"half", "F16", {2}, raw(uint16_t{0x3C00}) + raw(uint16_t{0xC000}), {}},
                                       {"ids", "I32", {2}, raw(int32_t{7}) + raw(int32_t{-1}), {}}},
                                      {{"__metadata__", "{\"format\":\"pt\"}"}}));
    // The merges come in both accepted spellings, "h e" and ["he", "ll"]. Applied in order they
    // take hello from h e l l o through he and ll to hell and then to the single token 9.
    const std::string tokenizer = R"({
      "model": {
        "vocab": {"[UNK]": 1, "h": 2, "e": 3, "l": 4, "o": 5, "he": 6, "ll": 7, "hell": 8, "hello": 9,
                  "w": 10, "r": 11, "d": 12, ".": 13},
        "merges": ["h e", "l l", ["he", "ll"], "hell o"]
      },
      "added_tokens": [{"id": 20, "content": "[en]"}, {"id": 21, "content": "[SPACE]"}]
    })";
    put("chatterbox_tokenizer", "seed-tokenizer", "hello [en] world." + cut + tokenizer);
    // Four parts: the text, the vocabulary, the added tokens and the merges. The merges are plain
    // lines here, with a version line on top and one CRLF ending among them. Ġ is the byte-level
    // spelling of a space.
    put("chatterbox_nano_tokenizer", "seed-files",
        "hello <x> world" + cut + R"({"h": 0, "e": 1, "l": 2, "o": 3, "he": 4, "ll": 5, "hell": 6, "hello": 7, "Ġ": 8, "w": 9})" +
            cut + R"({"<x>": 20})" + cut + "#version: 0.2\nh e\nl l\nhe ll\r\nhell o\n");
    nlohmann::json vocab = nlohmann::json::object();
    // Gives each of the 256 bytes a token whose id is its value, so no byte of a text lacks one.
    // The ids 300 and 900 used below stay clear of that range.
    for (int b = 0; b < 256; ++b) vocab[velora::ByteLevelBpe::bytesToUnicode()[static_cast<size_t>(b)]] = b;
    vocab["ll"] = 300;
    // In nlohmann's brace lists, pairs that each begin with a string become an object and anything
    // else an array. The extra pair of braces around the added token is what makes it a list with
    // one object.
    nlohmann::json neutts = {
        {"added_tokens", {{{"id", 900}, {"content", "<|TEXT_PROMPT_START|>"}, {"special", true}}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"l l"}}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers", {{{"type", "ByteLevel"}}, {{"type", "Split"}, {"pattern", {{"Regex", "\\s?[^\\s]+|\\s+"}}}}}}}}};
    put("neutts_tokenizer", "seed-tokenizer", "<|TEXT_PROMPT_START|>hello world" + cut + neutts.dump());
}

void speechTexts() {
    put("ssml", "seed-say-as", "<speak>Code <say-as interpret-as=\"digits\">42</say-as>.<break time=\"1s\"/> "
                               "<phoneme alphabet=\"ipa\" ph=\"t ə m ˈeɪ t oʊ\">tomato</phoneme></speak>");
    put("text_processing", "seed-sentence", "sentence\ni have twenty one apples and minus five dollars");
    // The first line may carry numbers after the mode's name; the text begins after the newline,
    // as in the other seeds of this target.
    put("text_processing", "seed-sentence-options", "sentence 1 4 1\none twenty three second place");
    put("text_processing", "seed-normalize", "normalize\nminus twenty one");
    put("text_processing", "seed-tn", "tn\n1,000");
    put("text_processing", "seed-tn-sentence", "tn-sentence\nIt cost $12.50 on Jan. 5, 2024 at 3:30 pm.");
    for (const char* language : {"en", "zh", "ja", "fr", "es", "de", "hi"}) {
        put("text_processing", std::string("seed-fst-") + language, std::string("fst ") + language + "\n12345 3.5 1/2");
    }
    // The rule sits on the first line, with a tab between the word and its replacement.
    put("text_processing", "seed-rule", "rule gonna\tgoing to\ni am gonna pay twenty dollars");
    put("text_processing", "seed-everything", "all\nten past five on the 3rd of may");
    // Three parts: the text, a JSON file and a compressed word list with tabs between word and
    // sounds. The text has cats while the list has only cat, so the plural is not found as it
    // stands.
    put("luxtts_g2p", "seed-lexicon",
        "Hello world, it's 3 cats." + cut +
            R"({"phrases": {"of course": {"final": "ɔv kˈɔɹs"}}, "homographs": {}, "flag_sets": {}, "letters": {}})" + cut +
            rawDeflated("hello\thəlˈoʊ\nworld\twˈɜːld\ncat\tkˈæt\nof\tʌv\n"));
    put("supertonic_config", "seed-config", velora::Supertonic3Config::defaults().toJSON().dump());
    velora::Supertonic3VoiceStyleData style;
    // The dimensions beside the values must agree with how they are nested: one block of two rows
    // of two here, one row of two below.
    style.styleTtl = {{{{0.1f, 0.2f}, {0.3f, 0.4f}}}, {1, 2, 2}, "float32"};
    style.styleDp = {{{{0.5f, 0.6f}}}, {1, 1, 2}, "float32"};
    put("supertonic_config", "seed-voice-style", style.toJSON().dump());
    // Question, options, then two blocks of 32 floats with no separator between them, 2 × 128
    // bytes. The first three values of each block line up with the three options and the other 29
    // are filler; in the second block 0.7 + 0.2 + 0.1 add up to 1.
    put("tessan", "seed-request", "Which city is the capital?" + cut + "Paris\nLyon\nNice" + cut +
                                      raw(2.0f) + raw(0.5f) + raw(0.1f) + repeat(raw(-1e9f), 29) + raw(0.7f) +
                                      raw(0.2f) + raw(0.1f) + repeat(raw(0.0f), 29));
    put("nemotron", "seed-metadata", "1 2 3" + cut + R"({"chunk_mel_frames": 56, "chunk_ms": 560, "total_mel_frames": 65,
      "blank_idx": 1024, "cache_time_shape": [1, 24, 1024, 8]})");
    // The ids come before the cut. 9 is a bare word mark and appears twice in a row, and 42 has no
    // entry in the vocabulary.
    put("nemotron", "seed-vocabulary", "8 5 9 9 6 7 42" + cut +
                                           R"({"5": "▁hello", "6": "▁world", "7": "<en>", "8": "<de>", "9": "▁", "11": "xx"})");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Must come before the calls below, all of which write under this folder. An exception in one
    // of them is not caught, so the writers after it do not run, while files already written stay.
    corpus = argv[1];
    milProgram();
    weightBlob();
    bundle();
    metadataJson();
    vocabulary();
    resultJson();
    httpHeaders();
    audioFile();
    melFrontEnd();
    meetingStore();
    peopleJson();
    settings();
    calendar();
    updateManifest();
    releaseArchive();
    updateVersion();
    notesAnswer();
    sampleFile();
    arpaModel();
    tokenizers();
    pocketTts();
    customVocabulary();
    japaneseDictionary();
    mandarinTables();
    rorudivurJson();
    chatterboxFiles();
    speechTexts();
    return 0;
}
