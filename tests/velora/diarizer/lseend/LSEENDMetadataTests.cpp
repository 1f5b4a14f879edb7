/*
 * Checks the model metadata, the recurrent state built from it, and the error texts. Metadata is
 * decoded from JSON with snake_case or camelCase keys, encoded back, and validated before its
 * sizes are trusted for tensor shapes. The state tests then look at those shapes, at zeroing, and
 * at the difference between sharing tensors and copying them. Bad JSON surfaces as DecodingError,
 * while JSON-independent size problems surface as LSEENDError from validate.
 */
#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/diarizer/lseend/LSEENDMetadata.h"
#include "velora/diarizer/lseend/LSEENDState.h"
#include "velora/diarizer/lseend/ScriptedLSEEND.h"
#include "velora/shared/DecodingError.h"

#include <gtest/gtest.h>

#include <regex>

namespace velora {
namespace {

// Rewrites each underscore followed by a lower-case letter, over the whole JSON text and not just
// its keys. In "enc_n_layers" the matches are "_n" and "_l", so the pieces are "enc", "N", "L" and
// the remaining "ayers".
std::string camelCase(std::string json) {
    static const std::regex snake("_([a-z])");
    std::string result;
    std::sregex_iterator it(json.begin(), json.end(), snake), end;
    std::size_t last = 0;
    for (; it != end; ++it) {
        // Match positions count from the start of json, so the text between two matches runs from
        // last to the new position; it is empty when matches touch.
        result += json.substr(last, static_cast<std::size_t>(it->position()) - last);
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        result += static_cast<char>(std::toupper(static_cast<unsigned char>((*it)[1].str()[0])));
        last = static_cast<std::size_t>(it->position() + it->length());
    }
    return result + json.substr(last);
}

TEST(LSEENDMetadata, decodesSnakeAndCamelCaseKeysAlike) {
    const auto snake = lseend_test::snakeCaseJson();
    const auto camel = camelCase(snake);
    // Shows that the helper did change the keys; otherwise the camelCase decode could be a second
    // run of the snake_case one.
    ASSERT_NE(camel.find("\"maxNspks\""), std::string::npos);
    ASSERT_NE(camel.find("\"encNLayers\""), std::string::npos);
    EXPECT_EQ(LSEENDMetadata::decode(snake), lseend_test::testMetadata());
    EXPECT_EQ(LSEENDMetadata::decode(camel), lseend_test::testMetadata());
}

TEST(LSEENDMetadata, encodedTextDecodesToTheSameValue) {
    auto metadata = lseend_test::testMetadata();
    metadata.frameDurationSeconds = 0.08f;
    const auto text = metadata.encode();
    // 0.08f widened to double is about 0.0799999982, so the encoder has to write the short text of
    // the float itself for this to match.
    EXPECT_NE(text.find("\"frameDurationSeconds\":0.08"), std::string::npos) << text;
    EXPECT_EQ(LSEENDMetadata::decode(text), metadata);
}

TEST(LSEENDMetadata, snakeCaseConversionFollowsThePlatformRule) {
    EXPECT_EQ(convertFromSnakeCase("enc_n_layers"), "encNLayers");
    EXPECT_EQ(convertFromSnakeCase("max_nspks"), "maxNspks");
    EXPECT_EQ(convertFromSnakeCase("subsampling"), "subsampling");
    EXPECT_EQ(convertFromSnakeCase("chunkSize"), "chunkSize");
    // Underscores at either end are kept and only inner ones are removed; the next case shows that
    // a run of inner underscores counts as one break.
    EXPECT_EQ(convertFromSnakeCase("_private_key_"), "_privateKey_");
    EXPECT_EQ(convertFromSnakeCase("a__b"), "aB");
}

TEST(LSEENDMetadata, badJsonIsADecodingError) {
    const auto valid = lseend_test::snakeCaseJson();
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto text = valid;
        // Replaces the first occurrence only. If the pattern is absent, find gives npos and
        // replace throws std::out_of_range, so a change to the sample JSON fails the test loudly.
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string json;
        DecodingError::Kind kind;
        std::string key;
    };
    const std::vector<Case> cases{
        {"missing key", replaced("\"n_heads\": 2, ", ""), DecodingError::Kind::keyNotFound, "nHeads"},
        {"text for a number", replaced("\"n_mels\": 23", "\"n_mels\": \"23\""), DecodingError::Kind::typeMismatch, "nMels"},
        {"fraction for an integer", replaced("\"chunk_size\": 10", "\"chunk_size\": 10.5"),
         DecodingError::Kind::typeMismatch, "chunkSize"},
        {"boolean for the frame duration", replaced("0.1", "true"), DecodingError::Kind::typeMismatch,
         "frameDurationSeconds"},
        {"not JSON", "chunk_size=10", DecodingError::Kind::typeMismatch, ""},
        {"JSON but not an object", "[10, 0.1]", DecodingError::Kind::typeMismatch, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            LSEENDMetadata::decode(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            // The key is reported in camelCase although the JSON used snake_case. It is empty when
            // the text as a whole is at fault.
            EXPECT_EQ(error.key(), c.key);
        }
    }
}

TEST(LSEENDMetadata, derivedSizes) {
    const auto metadata = lseend_test::testMetadata();
    EXPECT_EQ(metadata.melFrames(), 105);
    EXPECT_EQ(metadata.headDim(), 4);
    // The FFT size is the smallest power of two that is not below the window: 400 gives 512, 512
    // stays, 513 jumps to 1024. Zero and negative windows give 0.
    for (auto [win, fft] : {std::pair{400, 512}, {512, 512}, {513, 1024}, {1, 1}, {0, 0}, {-3, 0}}) {
        auto m = metadata;
        m.winLength = win;
        EXPECT_EQ(m.nFFT(), fft) << win;
    }
}

TEST(LSEENDMetadata, malformedSizesAreRefusedAtLoad) {
    struct Case {
        const char* name;
        std::function<void(LSEENDMetadata&)> change;
    };
    const std::vector<Case> cases{
        {"no heads", [](auto& m) { m.nHeads = 0; }},
        {"negative units", [](auto& m) { m.nUnits = -8; }},
        {"negative delay", [](auto& m) { m.convDelay = -1; }},
        {"no chunk", [](auto& m) { m.chunkSize = 0; }},
        {"no hop", [](auto& m) { m.hopLength = 0; }},
        {"zero frame duration", [](auto& m) { m.frameDurationSeconds = 0; }},
        {"state too large", [](auto& m) { m.maxNspks = (std::int64_t{1} << 30); }},
        {"huge layer count", [](auto& m) { m.encNLayers = std::int64_t{1} << 40; }},
        {"hop past the FFT", [](auto& m) { m.hopLength = 600; }},
        {"context shorter than the subsampling", [](auto& m) { m.contextSize = 2; }},
    };
    // The unchanged metadata must pass first, or the refusals below would prove nothing. Each case
    // then spoils one field of a fresh copy.
    lseend_test::testMetadata().validate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto metadata = lseend_test::testMetadata();
        c.change(metadata);
        try {
            metadata.validate();
            ADD_FAILURE() << "accepted";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::initializationFailed);
            // rfind with start 0 can match at position 0 only, so this is a test that the text
            // begins with the prefix.
            EXPECT_EQ(std::string(error.what()).rfind("Malformed LS-EEND model metadata: ", 0), 0u) << error.what();
        }
    }
}

std::vector<double> valuesOf(const coreml::MLMultiArray& array) { return coreml::test::elements(array); }

// The entries of tensors() point to tensor handles, hence the double dereference here and in the
// tests below.
bool allZero(const LSEENDState& state) {
    for (const auto* tensor : state.tensors()) {
        for (double v : valuesOf(**tensor)) {
            if (v != 0) return false;
        }
    }
    return true;
}

// Takes a const state yet writes to it, because const covers the handles and not the tensor
// contents. Tensors start 1000 apart and the largest here has 4 * 2 * 4 * 4 = 128 elements, so no
// value repeats and a swapped tensor would show.
void fill(const LSEENDState& state, double base) {
    int t = 0;
    for (const auto* tensor : state.tensors()) {
        for (std::int64_t k = 0; k < (*tensor)->count(); ++k) (*tensor)->setValue(k, base + t * 1000 + k);
        ++t;
    }
}

TEST(LSEENDState, tensorsHaveTheMetadataShapesAndStartAtZero) {
    const LSEENDState state(lseend_test::testMetadata());
    using Shape = std::vector<std::int64_t>;
    EXPECT_EQ(state.encRetKv()->shape(), (Shape{1, 1, 2, 4, 4}));
    EXPECT_EQ(state.encRetScale()->shape(), (Shape{1, 1}));
    EXPECT_EQ(state.encConvCache()->shape(), (Shape{1, 1, 3, 8}));
    EXPECT_EQ(state.cnnWindow()->shape(), (Shape{1, 8, 4}));
    EXPECT_EQ(state.decRetKv()->shape(), (Shape{1, 4, 2, 4, 4}));
    EXPECT_EQ(state.decRetScale()->shape(), (Shape{1, 1}));
    for (const auto* tensor : state.tensors()) {
        EXPECT_EQ((*tensor)->dataType(), coreml::MLMultiArrayDataType::float32);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>((*tensor)->dataPointer()) % 64, 0u);
    }
    EXPECT_TRUE(allZero(state));
}

TEST(LSEENDState, resetZeroesEveryTensorIncludingPaddedOnes) {
    LSEENDState state(lseend_test::testMetadata());
    // New tensors are already zero, so reset is tested on filled ones.
    fill(state, 1);
    ASSERT_FALSE(allZero(state));
    state.reset();
    EXPECT_TRUE(allZero(state));
}

TEST(LSEENDState, copyIsDeepAndCopyToWritesValues) {
    LSEENDState state(lseend_test::testMetadata());
    fill(state, 1);
    const LSEENDState shared = state;  // shares the tensors
    // Assigning a state copies the handles, while copy() allocates new tensors: same values and
    // shapes, different data pointers.
    const LSEENDState deep = state.copy();
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(*shared.tensors()[i], *state.tensors()[i]);
        EXPECT_NE((*deep.tensors()[i])->dataPointer(), (*state.tensors()[i])->dataPointer());
        EXPECT_EQ(valuesOf(**deep.tensors()[i]), valuesOf(**state.tensors()[i]));
        EXPECT_EQ((*deep.tensors()[i])->shape(), (*state.tensors()[i])->shape());
    }
    fill(deep, 5000);
    // Element 3 of the first tensor was filled with 1 + 0 * 1000 + 3 = 4; the deep copy now holds
    // 5003 there.
    EXPECT_EQ(state.encRetKv()->value(3), 4.0);  // the source is untouched

    LSEENDState target(lseend_test::testMetadata());
    // This form writes into tensors that the target already owns. Both states come from the same
    // metadata, so their shapes match.
    deep.copy(target);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(valuesOf(**target.tensors()[i]), valuesOf(**deep.tensors()[i]));
}

TEST(LSEENDError, textsAreTheWholeDescription) {
    EXPECT_STREQ(LSEENDError::inputSizeMismatch(9, 10).what(), "Input size mismatch: new=9 expected=10");
    EXPECT_EQ(LSEENDError::inputSizeMismatch(9, 10).kind(), LSEENDError::Kind::invalidInputSize);
    EXPECT_EQ(LSEENDError::notInitialized().kind(), LSEENDError::Kind::notInitialized);
    EXPECT_STREQ(LSEENDError::initializationFailed("x").what(), "x");
}

}  // namespace
}  // namespace velora
