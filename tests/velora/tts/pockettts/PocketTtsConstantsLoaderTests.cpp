// Reading a language pack's constants folder and its preset voices, on
// folders and files written by the fixture writers.

#include "support/tts/ProtoWireWriter.h"
#include "support/tts/SafetensorsWriter.h"
#include "velora/shared/CapturingLogSink.h"
#include "velora/tts/pockettts/Assets/PocketTtsConstantsLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace velora {
namespace {

using namespace ttsfixtures;
using PocketTtsConstantsLoader::LoadError;
using Kind = LoadError::Kind;

// Creates missing parent folders and truncates, so a test can write the same name again with other
// bytes. The ASSERT returns from this helper alone: on a failed write the calling test goes on,
// already marked as failed.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
}

// A LoadError reduced to plain values that compare and print. Cases whose error carries no sizes
// leave out the last two fields, and the comparison then demands zeros there.
struct Failure {
    Kind kind;
    std::string text;
    std::int64_t expected = 0;
    std::int64_t actual = 0;

    bool operator==(const Failure&) const = default;
};

// GoogleTest finds this operator through the type's namespace and uses it when a comparison fails.
// The kind appears as its enumerator's number, the text in quotes, then expected/actual, as in
// 'bos_emb' 32/31.
std::ostream& operator<<(std::ostream& out, const Failure& failure) {
    return out << static_cast<int>(failure.kind) << " '" << failure.text << "' " << failure.expected << "/"
               << failure.actual;
}

// No value means the action finished, which lets a table put accepted and refused inputs in one
// column. Other exception types pass through and fail the test under their own message.
std::optional<Failure> failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const LoadError& error) {
        return Failure{error.kind(), error.text(), error.expected(), error.actual()};
    }
    return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder holding a
// small complete pack and its own log sink. Tests may damage files freely without affecting one
// another.
class PocketTtsConstantsLoaderTests : public ::testing::Test {
protected:
    PocketTtsConstantsLoaderTests() {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string, and the folder's real name is read back from that string afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "pockettts-XXXXXX").string();
        // A fatal ASSERT cannot be used in a constructor, so failure to make the folder is thrown
        // instead and stops the test before its body runs.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        pack_ = root_ / "english";
        constants_ = pack_ / "constants_bin";
        writeFile(constants_ / "bos_emb.bin", floatFileBytes(32));
        writeFile(constants_ / "text_embed_table.bin", floatFileBytes(3 * 1024));
        // A piece's id is its place in this list, so "▁hello" is 4. Its score of -4.5 equals that
        // of "▁he" and "llo" together, -2 + -2.5, which makes "hello" a tie between one piece and
        // two.
        writeFile(constants_ / "tokenizer.model",
                  sentencePieceModel({{"<unk>", 0}, {"▁", -1}, {"▁he", -2}, {"llo", -2.5}, {"▁hello", -4.5},
                                      {"<0xC3>", -5}, {"<0xA9>", -5}, {"<0x41>", -6}}));
    }
    ~PocketTtsConstantsLoaderTests() override {
        // The error_code overload reports failure without throwing, which matters in a destructor:
        // a folder that cannot be removed does not end the run.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::filesystem::path root_;
    std::filesystem::path pack_;
    std::filesystem::path constants_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    // Must stay declared after sink_: members are initialised in declaration order and this one is
    // built from it. On destruction it goes first, while the sink still exists.
    ScopedLogSink scopedSink_{sink_};
};

// bos_before_voice.bin is the one file the fixture does not write. Its absence leaves the optional
// empty and logs a debug line, but the load still succeeds.
TEST_F(PocketTtsConstantsLoaderTests, LoadsAPackWithoutTheCloningEmbedding) {
    const auto bundle = PocketTtsConstantsLoader::load(pack_);
    EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
    // The fixture's float files count upward from 0, so the last of 32 values reads 31. This shows
    // that the values arrive in order up to the end of the file.
    EXPECT_EQ(bundle.bosEmbedding[31], 31.0f);
    EXPECT_EQ(bundle.textEmbedTable.size(), 3072u);
    EXPECT_EQ(bundle.tokenizer.pieces().size(), 8u);
    // The expected single id 4 settles the tie in the fixture's scores: the whole piece wins over
    // "▁he" followed by "llo". It also shows that the text gains its leading "▁" before matching.
    EXPECT_EQ(bundle.tokenizer.encode("hello"), std::vector<int>{4});
    EXPECT_FALSE(bundle.bosBeforeVoice);
    EXPECT_EQ(sink_->messages("PocketTtsConstantsLoader"),
              (std::vector<std::string>{"PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 "
                                        "prefill will fail until the language pack is updated",
                                        "Loaded PocketTTS constants from english"}));
    EXPECT_EQ(sink_->entries().front().type, LogType::debug);
    EXPECT_EQ(sink_->entries().back().type, LogType::info);

    // The same folder is loaded again after the file is added, so the second load has to read the
    // disk afresh rather than reuse what the first one found.
    writeFile(constants_ / "bos_before_voice.bin", floatFileBytes(1024));
    EXPECT_EQ(PocketTtsConstantsLoader::load(pack_).bosBeforeVoice->size(), 1024u);
}

// Sizes are checked and reported in whole floats, not bytes: 124 bytes are 31 floats against the
// 32 wanted. The embedding table may have any number of rows above zero, so its expected figure of
// 1024 is the row width.
TEST_F(PocketTtsConstantsLoaderTests, FloatFileSizes) {
    struct Case {
        const char* file;
        std::size_t bytes;
        std::optional<Failure> failure;
    };
    // Remainders decide the neighbouring cases. 131 bytes are 32 floats and 3 spare bytes, which
    // pass, while 132 bytes are 33 floats, which do not. Likewise 4099 bytes hold 1024 floats and
    // 3 spare bytes, but 4100 hold 1025.
    const Case cases[] = {
        {"bos_emb.bin", 128, std::nullopt},
        {"bos_emb.bin", 131, std::nullopt},  // trailing bytes short of a value are ignored
        {"bos_emb.bin", 124, Failure{Kind::invalidSize, "bos_emb", 32, 31}},
        {"bos_emb.bin", 132, Failure{Kind::invalidSize, "bos_emb", 32, 33}},
        {"text_embed_table.bin", 0, Failure{Kind::invalidSize, "text_embed_table", 1024, 0}},
        {"text_embed_table.bin", 4096, std::nullopt},
        {"text_embed_table.bin", 4100, Failure{Kind::invalidSize, "text_embed_table", 1024, 1025}},
        {"bos_before_voice.bin", 4092, Failure{Kind::invalidSize, "bos_before_voice", 1024, 1023}},
        {"bos_before_voice.bin", 4099, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.bytes));
        // Valid content for the file under test, put back after the check so that one case's
        // damage cannot cause the failure seen in the next.
        const std::string sound = c.file == std::string("bos_emb.bin") ? floatFileBytes(32) : floatFileBytes(1024);
        // Splits the byte count into whole floats and left-over bytes: 131 becomes 32 and 3, 4092
        // becomes 1023 and 0.
        writeFile(constants_ / c.file, floatFileBytes(c.bytes / 4, c.bytes % 4));
        EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::load(pack_); }), c.failure);
        writeFile(constants_ / c.file, sound);
        // Restores the fixture's starting state, in which this file is absent. Removing a file
        // that is not there is no error.
        std::filesystem::remove(constants_ / "bos_before_voice.bin");
    }
}

TEST_F(PocketTtsConstantsLoaderTests, MissingFilesAndABrokenTokenizer) {
    // The files are not put back between rounds, so the order of this list matters. Round two
    // lacks the tokenizer and the table yet expects the table to be named, and round three lacks
    // all three and expects bos_emb. That pins the order in which faults are reported: bos_emb,
    // then the table, then the tokenizer.
    for (const auto& [file, label] : std::vector<std::pair<std::string, std::string>>{
             {"tokenizer.model", "tokenizer.model"}, {"text_embed_table.bin", "text_embed_table"},
             {"bos_emb.bin", "bos_emb"}}) {
        std::filesystem::remove(constants_ / file);
        EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::load(pack_); }), (Failure{Kind::fileNotFound, label}));
    }
    // The two float files must be sound again before the tokenizer is broken, because a missing
    // one would be reported ahead of it.
    writeFile(constants_ / "bos_emb.bin", floatFileBytes(32));
    writeFile(constants_ / "text_embed_table.bin", floatFileBytes(1024));
    // The file now exists but does not hold a readable model, so the kind must be
    // tokenizerLoadFailed and not fileNotFound.
    writeFile(constants_ / "tokenizer.model", ProtoWireWriter().key(5, 3).data());
    const auto failure = failureOf([&] { PocketTtsConstantsLoader::load(pack_); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::tokenizerLoadFailed);
    EXPECT_NE(failure->text.find("invalid data"), std::string::npos) << failure->text;
    // Covers all four failed loads above, since the sink collects for the whole test: none of them
    // may announce success.
    EXPECT_FALSE(sink_->contains("Loaded PocketTTS constants"));
}

TEST_F(PocketTtsConstantsLoaderTests, LoadsAPresetVoice) {
    // Tensors of other names, or with a letter for a layer index, are ignored.
    const std::string sound = "{\"dtype\":\"I64\",\"shape\":[7],\"data_offsets\":[0,4]}";
    // Six layers of three positions, each with its counter at 3. The added entries declare seven
    // I64 values in four bytes, or are a bare number, so the load would fail if any were taken for
    // a layer.
    writeFile(constants_ / "alba.safetensors",
              safetensorsBytes(presetVoiceTensors(6, 3, 3), {{"__metadata__", "{\"format\":\"pt\"}"},
                                                             {"transformer.layers.x.self_attn/cache", sound},
                                                             {"transformer.layers.0.self_attn/keys", sound},
                                                             {"note", "7"}}));
    // Characters outside the accepted set are dropped from the name before the file is looked up,
    // so "alba!" opens alba.safetensors, and the log line below shows the cleaned name.
    const auto voice = PocketTtsConstantsLoader::loadVoice("alba!", pack_);
    EXPECT_TRUE(voice.audioPrompt.empty());
    EXPECT_EQ(voice.promptLength, 0);
    ASSERT_TRUE(voice.cacheSnapshot);
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
    ASSERT_EQ(voice.cacheSnapshot->layers.size(), 6u);
    for (std::size_t layer = 0; layer < 6; ++layer) {
        const auto& cache = voice.cacheSnapshot->layers[layer];
        // Two halves of 3 positions by 16 x 64 values make 6144 floats. The fixture stores layer *
        // 100000 + index, so the first and last values show both the right layer and the right
        // extent.
        ASSERT_EQ(cache.cache.size(), 6144u);
        EXPECT_EQ(cache.cache[0], static_cast<float>(layer * 100000));
        EXPECT_EQ(cache.cache[6143], static_cast<float>(layer * 100000 + 6143));
        EXPECT_EQ(cache.offset, 3);
    }
    EXPECT_TRUE(sink_->contains("Loaded PocketTTS voice 'alba' from safetensors (6 layers, seq=3)"));

    // Nothing is left of "./" once it is cleaned, so it is refused as a name, quoted as given.
    // "../bob" becomes "bob" and is looked for inside the pack's own folder, where no such file
    // exists.
    EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("./", pack_); }),
              (Failure{Kind::fileNotFound, "invalid voice name: ./"}));
    EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("../bob", pack_); }),
              (Failure{Kind::fileNotFound, "bob.safetensors"}));
}

// Every fault of a voice file, each in a file otherwise sound.
TEST_F(PocketTtsConstantsLoaderTests, DamagedVoiceFilesAreRefused) {
    // Builds a sound voice of two layers with four positions, lets the case spoil it, then
    // serialises it. The list alternates cache and offset: t[0] and t[1] are layer 0, t[2] and
    // t[3] are layer 1.
    const auto voice = [](const std::function<void(std::vector<SafetensorsTensorSpec>&)>& edit) {
        auto tensors = presetVoiceTensors(2, 4, 4);
        edit(tensors);
        return safetensorsBytes(tensors);
    };
    // Wraps hand-written header members in braces and adds 64 zero bytes of tensor data, so that
    // small offsets such as 0 to 4 lie inside the file and the fault under test is the one
    // reported.
    const auto header = [](const std::string& members) { return safetensorsFile("{" + members + "}", std::string(64, '\0')); };
    const std::string entry = "\"t\":";
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // 8 + N + end would overflow: reported as the largest value.
    const std::string endAtMax =
        header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,9223372036854775807]}");
    // Layer 1's cache claims layer 0's bytes too: every layer could claim the
    // whole file, so the caches may not add up to more than it.
    const std::string sharedBytes = voice([](auto& t) {
        // A cache of this shape is 2 x 4 x 16 x 64 floats, or 32768 bytes. The claimed end of
        // 65544 is 32768 + 8 + 32768, the sizes of a cache, an offset and another cache, so the
        // span is within the file and only the sum of both caches exceeds it.
        t[2].headerValue = "{\"dtype\":\"F32\",\"shape\":[2,1,4,16,64],\"data_offsets\":[0,65544]}";
    });
    struct Case {
        const char* fault;
        std::string file;
        Failure failure;
    };
    // The last two numbers are the limit and the value found. A file of "{}" is 10 bytes with its
    // 8-byte length field, so a declared length of 3 would need 11 and is reported as 10 and 3.
    // For offsets 10 and 5 they are the begin and the end.
    const Case cases[] = {
        {"7 bytes", std::string(7, '\0'), {Kind::invalidSize, "alba.safetensors: too small", 8, 7}},
        {"length 2^63", safetensorsFile("{}", "", 1ull << 63),
         {Kind::invalidSize, "alba.safetensors: header length 9223372036854775808 exceeds Int.max", max, 10}},
        {"length one past the file", safetensorsFile("{}", "", 3),
         {Kind::invalidSize, "alba.safetensors: header overflow", 10, 3}},
        {"array header", safetensorsFile("[1]"), {Kind::malformed, "alba.safetensors: header is not a JSON object"}},
        {"no tensors", header("\"__metadata__\":{\"dtype\":1},\"n\":5"),
         {Kind::invalidSize, "alba.safetensors: no transformer.layers.*.self_attn/cache entries", 1, 0}},
        {"empty entry", header(entry + "{}"), {Kind::malformed, "alba.safetensors: malformed entry 't'"}},
        {"three offsets", header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,4,8]}"),
         {Kind::malformed, "alba.safetensors: malformed entry 't'"}},
        {"text in a shape", header(entry + "{\"dtype\":\"F32\",\"shape\":[\"1\"],\"data_offsets\":[0,4]}"),
         {Kind::malformed, "alba.safetensors: bad shape for 't'"}},
        {"text offset", header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,\"4\"]}"),
         {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
        {"offsets 10, 5", header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[10,5]}"),
         {Kind::invalidSize, "alba.safetensors: negative span for 't'", 10, 5}},
        {"negative begin", header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[-8,4]}"),
         {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
        {"offset beyond int64", header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,18446744073709551615]}"),
         {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
        {"offset as a huge fraction", header(entry + "{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[0,1e300]}"),
         {Kind::malformed, "alba.safetensors: bad offsets for 't'"}},
        {"end at the last int64", endAtMax,
         {Kind::invalidSize, "alba.safetensors: tensor 't' overflows file", static_cast<std::int64_t>(endAtMax.size()),
          max}},
        {"layers 0 and 2",
         voice([](auto& t) {
             // Layer 1 is renamed to 2 in both its cache and its offset, so the two sets still
             // agree and the gap is what gets reported: index 1 wanted, 2 found.
             t[2].name = "transformer.layers.2.self_attn/cache";
             t[3].name = "transformer.layers.2.self_attn/offset";
         }),
         {Kind::invalidSize, "alba.safetensors: layer indices not contiguous (gap at 1)", 1, 2}},
        {"negative layer",
         voice([](auto& t) {
             // A minus sign is read as part of the index, so the lowest layer is -1 where 0 is
             // wanted. The run of indices has to begin at 0 as well as have no gaps.
             t[0].name = "transformer.layers.-1.self_attn/cache";
             t[1].name = "transformer.layers.-1.self_attn/offset";
             t[2].name = "transformer.layers.+0.self_attn/cache";
             t[3].name = "transformer.layers.+0.self_attn/offset";
         }),
         {Kind::invalidSize, "alba.safetensors: layer indices not contiguous (gap at 0)", 0, -1}},
        {"an offset missing", voice([](auto& t) { t.erase(t.begin() + 3); }),
         {Kind::malformed, "alba.safetensors: cache/offset layer indices differ (caches: [0, 1], offsets: [0])"}},
        {"two stacks", voice([](auto& t) { t[0].shape = {2, 2, 4, 16, 64}; }),
         {Kind::malformed, "alba.safetensors: unexpected cache shape [2, 2, 4, 16, 64]"}},
        {"layer 1 shorter", voice([](auto& t) { t[2].shape = {2, 1, 3, 16, 64}; }),
         {Kind::malformed,
          "alba.safetensors: cache shape mismatch at layer 1 ([2, 1, 3, 16, 64] vs [2, 1, 4, 16, 64])"}},
        {"half-float cache", voice([](auto& t) { t[2].dtype = "F16"; }),
         {Kind::malformed, "alba.safetensors: layer 1 cache dtype F16 (want F32)"}},
        {"I32 offset", voice([](auto& t) { t[1].dtype = "I32"; }),
         {Kind::malformed, "alba.safetensors: layer 0 offset shape/dtype unexpected ([1], I32)"}},
        {"offset of shape [1, 1]", voice([](auto& t) { t[3].shape = {1, 1}; }),
         {Kind::malformed, "alba.safetensors: layer 1 offset shape/dtype unexpected ([1, 1], I64)"}},
        {"caches sharing bytes", sharedBytes,
         {Kind::invalidSize, "alba.safetensors: layer 1 cache overlaps other tensors",
          static_cast<std::int64_t>(sharedBytes.size()), 32768 + 65544}},
        {"offset of four bytes", voice([](auto& t) { t[1].data.resize(4); }),
         {Kind::invalidSize, "alba.safetensors: layer 0 offset holds too few bytes", 8, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        writeFile(constants_ / "alba.safetensors", c.file);
        // Compares kind, text and both numbers at once, so a file refused for some other reason
        // than the case's own fault also fails here.
        EXPECT_EQ(failureOf([&] { PocketTtsConstantsLoader::loadVoice("alba", pack_); }), c.failure);
    }

    // A parse failure names the reader's complaint.
    writeFile(constants_ / "alba.safetensors", safetensorsFile("{\"a\":"));
    const auto broken = failureOf([&] { PocketTtsConstantsLoader::loadVoice("alba", pack_); });
    ASSERT_TRUE(broken);
    // The rest of the message comes from the JSON library, so only the beginning is fixed. A
    // result of 0 from rfind with start 0 means that the text starts with this prefix.
    EXPECT_EQ(broken->text.rfind("alba.safetensors: header JSON parse failed: ", 0), 0u) << broken->text;
}

}  // namespace
}  // namespace velora
