// Chatterbox tables and voices: the safetensors subset they are read from,
// table shapes, every refusal with its text, the dimension checks, and the
// engines' random generator.

#include "velora/tts/chatterbox/ChatterboxTables.h"

#include "platform/dsp/HalfPrecision.h"
#include "platform/error/FileError.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/SafetensorsFile.h"
#include "velora/tts/chatterbox/SplitMix64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velora {
namespace {

namespace fs = std::filesystem;
using ttsfixtures::SafetensorsTensorSpec;
using Table = ChatterboxTables::Table;

// Value k is first + k % 1000, so long tables stay exact in half precision.
std::string tablesTestsFloats(std::int64_t count, float first = 0.0f) {
    // Values are stored in the host's byte order. A count of zero gives an empty string, and the
    // guard below then skips memcpy, since data() of an empty vector may be null.
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = first + static_cast<float>(k % 1000);
    std::string bytes(values.size() * sizeof(float), '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Makes the same sequence as tablesTestsFloats, passed through the half conversion and stored as
// two bytes a value. The integers used here stay under 2048 in size, which a half holds exactly,
// so tests can compare with ==.
std::string tablesTestsHalves(std::int64_t count, float first = 0.0f) {
    std::string bytes;
    for (std::int64_t k = 0; k < count; ++k) {
        const std::uint16_t bits = platform::dsp::float32ToFloat16Bits(first + static_cast<float>(k % 1000));
        bytes.append(reinterpret_cast<const char*>(&bits), 2);
    }
    return bytes;
}

// Packs the integers as four bytes each in host order, as the data of an I32 tensor.
std::string tablesTestsInts(const std::vector<std::int32_t>& values) {
    std::string bytes(values.size() * 4, '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Turns a refusal into its text so that a test can compare it with one EXPECT_EQ. The kind check
// is not fatal, so the message is returned even when the kind is wrong. An action that finishes
// gives "no error", and an exception of another type passes through and fails the test.
std::string tablesTestsFailure(const std::function<void()>& action) {
    try {
        action();
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::malformedAsset);
        return error.message();
    }
    return "no error";
}

// Gives every test its own temporary folder, because googletest builds a new fixture object for
// each test. Files written under the same name in one test replace each other.
class ChatterboxTablesTests : public ::testing::Test {
protected:
    ChatterboxTablesTests() {
        // mkdtemp overwrites the X characters in place, so the path has to be a mutable string,
        // and folder_ is taken from it only after the call succeeds.
        std::string pattern = (fs::temp_directory_path() / "chatterbox-tables-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
    }
    ~ChatterboxTablesTests() override {
        // The error_code overload keeps a failed clean-up from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The default name matters: container refusals begin with the file name, and the expected
    // texts spell out "tables.safetensors". The temporary stream closes at the end of its
    // statement, so the bytes are on disk before the path is returned.
    fs::path write(const std::string& bytes, const std::string& name = "tables.safetensors") {
        const auto file = folder_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }
    fs::path writeTensors(const std::vector<SafetensorsTensorSpec>& tensors,
                          const std::string& name = "tables.safetensors") {
        return write(ttsfixtures::safetensorsBytes(tensors), name);
    }

    fs::path folder_;
};

// The last dimension becomes cols and the product of the others becomes rows: {2, 3, 4} gives 6 x
// 4 and {1, 3, 1, 2} gives 3 x 2. A single dimension is one row, and an empty shape is a 1 x 1
// scalar.
TEST_F(ChatterboxTablesTests, TablesTakeTheirShapeWithoutLeadingOnes) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::int64_t rows;
        std::int64_t cols;
        const char* dtype;
    };
    const Case cases[] = {
        {{1, 34, 1024}, 34, 1024, "F32"}, {{2454, 1024}, 2454, 1024, "F16"}, {{1, 192}, 1, 192, "F32"},
        {{1, 1}, 1, 1, "F16"},            {{}, 1, 1, "F32"},                 {{2, 3, 4}, 6, 4, "F32"},
        {{5}, 1, 5, "F16"},               {{1, 3, 1, 2}, 3, 2, "F32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        const std::int64_t count = c.rows * c.cols;
        // dtype is a char pointer, so it is wrapped in a string to compare text and not addresses.
        const std::string data = std::string(c.dtype) == "F32" ? tablesTestsFloats(count, -3) : tablesTestsHalves(count, -3);
        const chatterbox::SafetensorsFile file(writeTensors({{"x", c.dtype, c.shape, data, std::nullopt}}));
        const Table table = file.table("x");
        EXPECT_EQ(table.rows, c.rows);
        EXPECT_EQ(table.cols, c.cols);
        // Fatal on mismatch, because front() and back() below are undefined on an empty vector.
        ASSERT_EQ(table.values.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(table.values.front(), -3.0f);
        // For the 34 x 1024 table the last index is 34815, so the value is 815 - 3 = 812.
        EXPECT_EQ(table.values.back(), static_cast<float>((count - 1) % 1000 - 3));
    }
}

TEST_F(ChatterboxTablesTests, TensorReadsAreRefusedWithTheirTexts) {
    struct Case {
        SafetensorsTensorSpec tensor;
        std::function<void(const chatterbox::SafetensorsFile&)> read;
        std::string failure;
    };
    // Reads the tensor both ways and requires the same outcome. The error from table() is rethrown
    // so that the caller's tablesTestsFailure can compare its text with the case. When table()
    // succeeds, the lazy read must have succeeded too.
    const auto asTable = [](const chatterbox::SafetensorsFile& file) {
        // A table widened on first use is refused alike, before any row is read.
        const std::string lazy = tablesTestsFailure([&] { file.lazyTable("x"); });
        try {
            file.table("x");
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(lazy, error.message());
            throw;
        }
        EXPECT_EQ(lazy, "no error");
    };
    const auto asInts = [](const chatterbox::SafetensorsFile& file) { file.int32Values("x"); };
    // The two BF16 cases fix the order of checks: 3 bytes are reported as unaligned before the
    // dtype is looked at. Shape {2, 4} wants 8 floats but gets 12. In {1, 4294967296, 4294967296}
    // rows and cols each fit in 64 bits and only their product, 2^64, overflows, while in the case
    // before it the row count alone already does.
    const Case cases[] = {
        {{"x", "F16", {3}, std::string(3, '\0'), std::nullopt}, asTable, "tensor 'x': 3 bytes not 2-aligned"},
        {{"x", "F32", {2}, std::string(6, '\0'), std::nullopt}, asTable, "tensor 'x': 6 bytes not 4-aligned"},
        {{"x", "BF16", {2}, std::string(4, '\0'), std::nullopt}, asTable, "tensor 'x': unsupported dtype BF16"},
        {{"x", "BF16", {2}, std::string(3, '\0'), std::nullopt}, asTable, "tensor 'x': 3 bytes not 2-aligned"},
        {{"x", "I32", {2}, std::string(8, '\0'), std::nullopt}, asTable, "tensor 'x': unsupported dtype I32"},
        {{"x", "F32", {2, 4}, tablesTestsFloats(12), std::nullopt}, asTable, "tensor 'x' shape/data mismatch"},
        {{"x", "F32", {4294967296, 4294967296, 2}, tablesTestsFloats(1), std::nullopt}, asTable,
         "tensor 'x': shape overflow"},
        {{"x", "F32", {1, 4294967296, 4294967296}, tablesTestsFloats(1), std::nullopt}, asTable,
         "tensor 'x': shape overflow"},
        {{"x", "F32", {2}, tablesTestsFloats(2), std::nullopt}, asInts, "tensor 'x': expected I32, got F32"},
        {{"x", "I32", {2}, std::string(6, '\0'), std::nullopt}, asInts, "tensor 'x': 6 bytes not 4-aligned"},
        {{"y", "F32", {2}, tablesTestsFloats(2), std::nullopt}, asTable, "missing tensor 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        // Each case overwrites the same file, which is opened afresh, so opening must succeed and
        // the refusal has to come from the read.
        const chatterbox::SafetensorsFile file(writeTensors({c.tensor}));
        EXPECT_EQ(tablesTestsFailure([&] { c.read(file); }), c.failure);
    }
    // The accepted read covers a negative value, zero, and 70000, which does not fit in 16 bits.
    const chatterbox::SafetensorsFile ints(writeTensors({{"x", "I32", {3}, tablesTestsInts({-7, 0, 70000}), std::nullopt}}));
    EXPECT_EQ(ints.int32Values("x"), (std::vector<std::int32_t>{-7, 0, 70000}));
}

TEST_F(ChatterboxTablesTests, BrokenContainersAreRefused) {
    // A valid entry for the two floats in eight, used by the last case to show that a __metadata__
    // value that is not an object does no harm.
    const std::string entry = R"({"dtype": "F32", "shape": [2], "data_offsets": [0, 8]})";
    const std::string eight = tablesTestsFloats(2);
    struct Case {
        std::string bytes;
        std::string failure;
    };
    // Five bytes cannot hold the 8-byte length that starts a safetensors file. Among the entries,
    // offsets [0, 12] run past the 8 data bytes, [8, 4] run backwards, 2.0 is not an integer, and
    // 9223372036854775808 is one above the largest signed 64-bit value. Entry refusals name the
    // tensor but not the field at fault. An empty failure text marks a file that must open.
    const Case cases[] = {
        {std::string(5, '\0'), "tables.safetensors: truncated header"},
        {ttsfixtures::safetensorsFile("{}", "", ~std::uint64_t{0}), "tables.safetensors: bad JSON header"},
        {ttsfixtures::safetensorsFile("{}", "", 3), "tables.safetensors: bad JSON header"},
        {ttsfixtures::safetensorsFile("[]"), "tables.safetensors: bad JSON header"},
        {ttsfixtures::safetensorsFile("7"), "tables.safetensors: bad JSON header"},
        {ttsfixtures::safetensorsFile(R"({"text_emb": {"dtype": "F32", "shape": [2], "data_offsets": [0, 12]}})", eight),
         "tables.safetensors: entry text_emb"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [8, 4]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [-1, 4]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 4, 8]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"shape": [2], "data_offsets": [0, 8]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": 5, "shape": [2], "data_offsets": [0, 8]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": "F32", "shape": [-2], "data_offsets": [0, 8]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": "F32", "shape": [2.0], "data_offsets": [0, 8]}})", eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": {"dtype": "F32", "shape": [9223372036854775808], "data_offsets": [0, 8]}})",
                                      eight),
         "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"a": [1]})", eight), "tables.safetensors: entry a"},
        {ttsfixtures::safetensorsFile(R"({"__metadata__": "anything", "a": )" + entry + "}", eight), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        const auto file = write(c.bytes);
        if (c.failure.empty()) {
            EXPECT_EQ(chatterbox::SafetensorsFile(file).floatValues("a"), (std::vector<float>{0, 1}));
        } else {
            // The braces are needed: with parentheses the statement would declare a new variable
            // called file and not open the path.
            EXPECT_EQ(tablesTestsFailure([&] { chatterbox::SafetensorsFile{file}; }), c.failure);
        }
    }
    // Header text that does not parse surfaces as the JSON library's own exception, whereas valid
    // JSON of the wrong kind, such as [] or 7, gives a ChatterboxError. A file that is absent
    // gives a FileError, so callers have three types to handle.
    EXPECT_THROW(chatterbox::SafetensorsFile(write(ttsfixtures::safetensorsFile("{\"a\":"))), nlohmann::json::parse_error);
    EXPECT_THROW(chatterbox::SafetensorsFile(folder_ / "absent.safetensors"), platform::FileError);
}

TEST_F(ChatterboxTablesTests, LoadsTablesAndVoiceInOrder) {
    // The tensors are stored out of reading order, and their values start at 0, 100, 200 and 300,
    // so a table filled from the wrong tensor shows up at once.
    const auto tablesFile = writeTensors({
        {"speech_pos_emb", "F16", {1, 3, 2}, tablesTestsHalves(6, 300), std::nullopt},
        {"text_emb", "F32", {2, 2}, tablesTestsFloats(4, 0), std::nullopt},
        {"speech_emb", "F16", {3, 2}, tablesTestsHalves(6, 100), std::nullopt},
        {"text_pos_emb", "F32", {1, 2}, tablesTestsFloats(2, 200), std::nullopt},
    });
    // These tiny tables load without complaint although validate would refuse them, so the
    // dimension checks are a separate step after loading.
    const auto tables = ChatterboxTables::load(tablesFile);
    // The embedding tables hold their rows in lazyRows, not in values.
    const auto& text = tables.textEmb;
    EXPECT_EQ((std::vector<float>{text.row(0)[0], text.row(0)[1], text.row(1)[0], text.row(1)[1]}),
              (std::vector<float>{0, 1, 2, 3}));
    EXPECT_EQ(tables.speechEmb.rows, 3);
    // Row 2, column 1 of a two-column table is value 5, hence 100 + 5.
    EXPECT_EQ(tables.speechEmb.row(2)[1], 105.0f);
    EXPECT_EQ(tables.textPos.rows, 1);
    EXPECT_EQ(tables.speechPos.row(2)[1], 305.0f);

    const auto voiceFile = writeTensors(
        {
            {"t3_cond_emb", "F32", {1, 2, 3}, tablesTestsFloats(6, 10), std::nullopt},
            {"prompt_token", "I32", {1, 2}, tablesTestsInts({11, 12}), std::nullopt},
            {"prompt_feat", "F16", {1, 4, 80}, tablesTestsHalves(320), std::nullopt},
            {"embedding", "F32", {1, 192}, tablesTestsFloats(192, -1), std::nullopt},
        },
        "voice-default.safetensors");
    // The voice mixes forms: condEmb and promptFeat keep rows and columns, while the {1, 2} tokens
    // and the {1, 192} embedding become flat vectors.
    const auto voice = ChatterboxTables::loadVoice(voiceFile);
    EXPECT_EQ(voice.condEmb.rows, 2);
    EXPECT_EQ(voice.condEmb.cols, 3);
    EXPECT_EQ(voice.promptTokens, (std::vector<std::int32_t>{11, 12}));
    EXPECT_EQ(voice.promptFeat.rows, 4);
    EXPECT_EQ(voice.embedding.size(), 192u);
    EXPECT_EQ(voice.embedding.front(), -1.0f);

    // The first tensor missing in reading order is the one reported.
    const auto partial = writeTensors({{"text_emb", "F32", {2, 2}, tablesTestsFloats(4), std::nullopt}});
    EXPECT_EQ(tablesTestsFailure([&] { ChatterboxTables::load(partial); }), "missing tensor 'speech_emb'");
    // The embedding tensor is absent here as well, yet the wrong token dtype is what gets
    // reported, so the tokens are read before the embedding.
    const auto wrongTokens = writeTensors(
        {
            {"t3_cond_emb", "F32", {1, 3}, tablesTestsFloats(3), std::nullopt},
            {"prompt_feat", "F32", {2, 80}, tablesTestsFloats(160), std::nullopt},
            {"prompt_token", "F32", {1}, tablesTestsFloats(1), std::nullopt},
        },
        "voice.safetensors");
    EXPECT_EQ(tablesTestsFailure([&] { ChatterboxTables::loadVoice(wrongTokens); }),
              "tensor 'prompt_token': expected I32, got F32");
}

TEST_F(ChatterboxTablesTests, LazyTablesGiveTheRowsTableReadsAndOutliveTheirFile) {
    // A 3-byte tensor first leaves the others unaligned; 1100 columns take two blocks of halves.
    const auto file = writeTensors({
        {"pad", "I8", {3}, std::string(3, '\x7f'), std::nullopt},
        {"halves", "F16", {1, 5, 1100}, tablesTestsHalves(5 * 1100, -7), std::nullopt},
        {"floats", "F32", {4, 3}, tablesTestsFloats(12, 0.5f), std::nullopt},
    });
    // The same tensor read at once and read on demand; the eager copy is the reference for the
    // lazy one.
    struct Read {
        const char* name;
        Table eager;
        Table lazy;
    };
    std::vector<Read> reads;
    {
        // This scope ends the reader's life before a lazy row is asked for, and the file is then
        // removed from disk as well. The lazy tables must therefore keep whatever they need
        // themselves.
        const chatterbox::SafetensorsFile opened(file);
        for (const char* name : {"halves", "floats"}) reads.push_back({name, opened.table(name), opened.lazyTable(name)});
    }
    fs::remove(file);
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        EXPECT_TRUE(read.lazy.values.empty());
        ASSERT_TRUE(read.lazy.lazyRows);
        EXPECT_EQ(read.lazy.rows, read.eager.rows);
        EXPECT_EQ(read.lazy.cols, read.eager.cols);
        // Rows asked for from several threads at once, last row first.
        std::vector<std::vector<float>> seen(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            // The capture binds the vector element and not t, which changes as the loop goes on.
            // Each thread writes to its own vector, so the only thing they share is the lazy table
            // under test.
            threads.emplace_back([&read, &row = seen[t]] {
                // The test comes before the decrement, so five rows are visited as 4, 3, 2, 1, 0.
                for (std::int64_t r = read.lazy.rows; r-- > 0;) {
                    const float* values = read.lazy.row(r);
                    // Inserting at the front undoes the reversed visit, leaving the values in row
                    // order, ready to compare with the eager table.
                    row.insert(row.begin(), values, values + read.lazy.cols);
                }
            });
        }
        // The joins must come before seen is read, and a thread destroyed while still joinable
        // would end the program.
        for (auto& thread : threads) thread.join();
        for (const auto& values : seen) EXPECT_EQ(values, read.eager.values);
    }

    // No values, however many rows: nothing is set aside for them.
    const chatterbox::SafetensorsFile empty(writeTensors({{"x", "F16", {std::int64_t{1} << 40, 0}, "", std::nullopt}}));
    // The shape is 2^40 x 0, so its product matches the empty data, and any allocation by row
    // count would be enormous. The result has neither values nor lazyRows, so a missing lazyRows
    // does not mean that values holds data.
    const Table none = empty.lazyTable("x");
    EXPECT_EQ(none.rows, std::int64_t{1} << 40);
    EXPECT_EQ(none.cols, 0);
    EXPECT_FALSE(none.lazyRows);
}

// Dimensions only: validation never reads the values.
Table tablesTestsShape(std::int64_t rows, std::int64_t cols) { return Table{rows, cols, {}}; }

TEST(ChatterboxTablesValidationTests, DimensionChecks) {
    // In order: text embeddings, speech embeddings, text positions, speech positions. These are
    // the smallest row counts accepted; the row cases below take one away from each in turn.
    const ChatterboxTables smallest{tablesTestsShape(2454, 1024), tablesTestsShape(8194, 1024),
                                    tablesTestsShape(256, 1024), tablesTestsShape(1024, 1024)};
    ChatterboxTables::Voice voice;
    voice.condEmb = tablesTestsShape(34, 1024);
    // Two tokens go with four prompt frames, because validate expects two frames for each token.
    voice.promptTokens.assign(2, 0);
    voice.promptFeat = tablesTestsShape(4, 80);
    voice.embedding.assign(192, 0.0f);
    EXPECT_NO_THROW(ChatterboxTables::validate(smallest, voice));

    // change edits a copy of the valid pair, and a null failure means the edited pair must still
    // be accepted.
    struct Case {
        const char* name;
        std::function<void(ChatterboxTables&, ChatterboxTables::Voice&)> change;
        const char* failure;
    };
    // Row counts of the tables are minimums, so 9000 speech rows pass. The number of conditioning
    // rows is free, but their width is checked.
    const Case cases[] = {
        {"text rows", [](auto& t, auto&) { t.textEmb.rows = 2453; }, "tables dimensions mismatch"},
        {"speech rows", [](auto& t, auto&) { t.speechEmb.rows = 8193; }, "tables dimensions mismatch"},
        {"text positions", [](auto& t, auto&) { t.textPos.rows = 255; }, "tables dimensions mismatch"},
        {"speech positions", [](auto& t, auto&) { t.speechPos.rows = 1023; }, "tables dimensions mismatch"},
        {"width", [](auto& t, auto&) { t.textPos.cols = 1023; }, "tables dimensions mismatch"},
        {"larger tables", [](auto& t, auto&) { t.speechEmb.rows = 9000; }, nullptr},
        {"conditioning width", [](auto&, auto& v) { v.condEmb.cols = 512; }, "voice dimensions mismatch"},
        {"any conditioning rows", [](auto&, auto& v) { v.condEmb.rows = 7; }, nullptr},
        {"prompt frames 2P + 1", [](auto&, auto& v) { v.promptFeat.rows = 5; }, "voice dimensions mismatch"},
        {"81 mel bands", [](auto&, auto& v) { v.promptFeat.cols = 81; }, "voice dimensions mismatch"},
        {"1002 prompt frames", [](auto&, auto& v) {
             // The frames stay at twice the tokens, so the refusal can only come from the length
             // limit. 500 tokens with 1000 frames still pass.
             v.promptTokens.assign(501, 0);
             v.promptFeat.rows = 1002;
         }, "voice dimensions mismatch"},
        {"1000 prompt frames", [](auto&, auto& v) {
             v.promptTokens.assign(500, 0);
             v.promptFeat.rows = 1000;
         }, nullptr},
        {"191 embedding values", [](auto&, auto& v) { v.embedding.resize(191); }, "voice dimensions mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case keep one change from leaking into the next.
        auto tables = smallest;
        auto changed = voice;
        c.change(tables, changed);
        if (c.failure == nullptr) {
            EXPECT_NO_THROW(ChatterboxTables::validate(tables, changed));
        } else {
            EXPECT_EQ(tablesTestsFailure([&] { ChatterboxTables::validate(tables, changed); }), c.failure);
        }
    }
}

// Fixes exact outputs, because the same seed must go on giving the same sequence.
TEST(ChatterboxSplitMix64Tests, KnownDraws) {
    SplitMix64 generator(0);
    EXPECT_EQ(generator.next(), 0xE220A8397B1DCDAFULL);
    // A new generator starts from the same first draw, here as a fraction of 2^64:
    // 0xE220A8397B1DCDAF / 2^64 is about 0.88331. The gaussian is compared with a tolerance, not
    // exactly.
    EXPECT_EQ(SplitMix64(0).uniform(), 0.8833108082136426);
    EXPECT_NEAR(SplitMix64(0).gaussian(), -0.4527577f, 1e-6);
    // A seed reproduces every draw; another seed does not.
    SplitMix64 a(42);
    SplitMix64 b(42);
    SplitMix64 c(43);
    for (int k = 0; k < 5; ++k) {
        // next() advances the generator, so the draw is kept and used for both comparisons, and
        // the three generators stay in step.
        const auto drawn = a.next();
        EXPECT_EQ(drawn, b.next());
        EXPECT_NE(drawn, c.next());
    }
}

}  // namespace
}  // namespace velora
