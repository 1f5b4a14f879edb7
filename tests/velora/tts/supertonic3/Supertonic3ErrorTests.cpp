/*
 * Pins the texts and values that users and callers of the engine see: error messages, language and
 * chunk limits, and the conversion between plain lists and Core ML arrays. The array tests go in
 * both directions. The make functions must reject a value count that does not fit the shape, and
 * the extract and append functions must return elements in logical order whatever the element type
 * or memory layout. Small hand-made layouts keep the expected order easy to work out.
 */
#include "velora/tts/supertonic3/Supertonic3Constants.h"
#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3MultiArray.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velora {
namespace {

// A built error with the kind and the complete message it must report.
struct Supertonic3ErrorTextCase {
    Supertonic3Error error;
    Supertonic3Error::Kind kind;
    const char* text;
};

// The text is checked through both what() and errorDescription(), which must agree. Messages that
// list languages or dimensions are spelled out in full, so adding a language or changing the list
// format means updating this table.
TEST(Supertonic3ErrorTest, EveryCaseHasItsFixedText) {
    using Kind = Supertonic3Error::Kind;
    const Supertonic3ErrorTextCase cases[] = {
        {Supertonic3Error::modelFileNotFound("text_encoder.mlmodelc"), Kind::modelFileNotFound,
         "Supertonic3 model file not found: text_encoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("vocoder.mlmodelc", "bad weights"), Kind::corruptedModel,
         "Supertonic3 model appears corrupted: vocoder.mlmodelc (bad weights)"},
        {Supertonic3Error::downloadFailed("HTTP 404"), Kind::downloadFailed, "Supertonic3 download failed: HTTP 404"},
        {Supertonic3Error::unsupportedLanguage("xx"), Kind::unsupportedLanguage,
         "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, fi, fr, hi, "
         "hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na"},
        {Supertonic3Error::voiceStyleLoadFailed("/v/M1.json", "No such file or directory"), Kind::voiceStyleLoadFailed,
         "Supertonic3 voice style load failed at /v/M1.json: No such file or directory"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_dp", {1, 8, 16}, {8, 16}), Kind::voiceStyleShapeMismatch,
         "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [8, 16]"},
        {Supertonic3Error::unicodeIndexerLoadFailed("truncated"), Kind::unicodeIndexerLoadFailed,
         "Supertonic3 unicode_indexer.json load failed: truncated"},
        {Supertonic3Error::configLoadFailed("missing ae"), Kind::configLoadFailed,
         "Supertonic3 tts.json load failed: missing ae"},
        {Supertonic3Error::textTooLong(90, 70), Kind::textTooLong,
         "Supertonic3 input chunk has 90 chars; max chunk length is 70."},
        {Supertonic3Error::inferenceFailed("vocoder", "out of memory"), Kind::inferenceFailed,
         "Supertonic3 vocoder inference failed: out of memory"},
        {Supertonic3Error::invalidTensorShape("duration", "[1, 1]", "[2]"), Kind::invalidTensorShape,
         "Supertonic3 duration tensor shape mismatch: expected [1, 1], got [2]"},
        {Supertonic3Error::notInitialized(), Kind::notInitialized,
         "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), Kind::emptyText, "Supertonic3 received empty text after normalization."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.text;
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(c.error.errorDescription(), c.text);
    }
}

// An empty list still prints its brackets. The error also keeps the values it was built from, so a
// caller can read them without parsing the message.
TEST(Supertonic3ErrorTest, IntegerListsAndCarriedValues) {
    EXPECT_EQ(Supertonic3Error::formatList({}), "[]");
    EXPECT_EQ(Supertonic3Error::formatList({1, 50, 256}), "[1, 50, 256]");
    const auto error = Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 255});
    EXPECT_EQ(error.subject(), "style_ttl");
    EXPECT_EQ(error.gotDims(), (std::vector<std::int64_t>{1, 50, 255}));
    EXPECT_EQ(Supertonic3Error::textTooLong(90, 70).charCount(), 90);
}

// Language codes are matched exactly, so "EN" is not available. Korean and Japanese have the
// shorter limit of 57. The limit lookup does not reject unknown codes: "zh" is unavailable but
// still gets 70.
TEST(Supertonic3ConstantsTest, LanguagesAndChunkLengths) {
    EXPECT_EQ(Supertonic3Constants::availableLanguages.front(), "en");
    EXPECT_EQ(Supertonic3Constants::availableLanguages.back(), "na");
    EXPECT_TRUE(Supertonic3Constants::isAvailableLanguage("vi"));
    EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage("zh"));
    EXPECT_FALSE(Supertonic3Constants::isAvailableLanguage("EN"));
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("ko"), 57);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("ja"), 57);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("en"), 70);
    EXPECT_EQ(Supertonic3Constants::maxChunkLength("zh"), 70);
}

// How many values to pass for a shape, and the full error text when the two do not fit.
struct Supertonic3CountCase {
    std::size_t values;
    std::vector<std::int64_t> shape;
    const char* error;  // nullptr: accepted
};

// The expected count is the product of the dimensions. An empty shape gives 1, the empty product,
// so no values is an error there, while {0, 3} gives 0 and accepts an empty list. The final check
// uses 2^32 * 2^32, which would wrap to 0 and match the empty list if overflow went unnoticed.
TEST(Supertonic3MultiArrayTest, MakeChecksTheValueCountAgainstTheShape) {
    const Supertonic3CountCase cases[] = {
        {0, {}, "Supertonic3 makeFloat32 tensor shape mismatch: expected 1 (shape []), got 0"},
        {1, {}, nullptr},  // passes the check; the Core ML layer's rank-0 array holds no element
        {6, {1, 4}, "Supertonic3 makeFloat32 tensor shape mismatch: expected 4 (shape [1, 4]), got 6"},
        {0, {0, 3}, nullptr},
        {6, {2, 3}, nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<float> values(c.values, 0.5f);
        if (c.error == nullptr) {
            const auto array = Supertonic3MultiArray::makeFloat32(values, c.shape);
            EXPECT_EQ(array->shape(), c.shape);
            // Compared with the array's own count and not with the number of values passed,
            // because the two differ for the empty shape. The next line compares the values
            // themselves for the other shapes.
            EXPECT_EQ(Supertonic3MultiArray::extractFloats(*array).size(), static_cast<std::size_t>(array->count()));
            if (!c.shape.empty()) { EXPECT_EQ(Supertonic3MultiArray::extractFloats(*array), values); }
            continue;
        }
        try {
            Supertonic3MultiArray::makeFloat32(values, c.shape);
            ADD_FAILURE() << "accepted " << c.values << " values for " << Supertonic3Error::formatList(c.shape);
        } catch (const Supertonic3Error& error) {
            EXPECT_EQ(error.kind(), Supertonic3Error::Kind::invalidTensorShape);
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // The integer version applies the same rule but puts its own name in the message.
    try {
        Supertonic3MultiArray::makeInt32({1, 2, 3}, {2, 2});
        ADD_FAILURE() << "makeInt32 accepted a short list";
    } catch (const Supertonic3Error& error) {
        EXPECT_STREQ(error.what(), "Supertonic3 makeInt32 tensor shape mismatch: expected 4 (shape [2, 2]), got 3");
    }
    // A product past 64 bits is a mismatch, not a wrapped count that happens to match.
    EXPECT_THROW(Supertonic3MultiArray::makeFloat32({}, {1ll << 32, 1ll << 32}), Supertonic3Error);
}

// In row-major order the last index moves fastest, so in a 2 x 3 array {1, 0} is element 1 * 3 + 0
// = 3, whose value is 4.
TEST(Supertonic3MultiArrayTest, MakeInt32IsRowMajor) {
    const auto array = Supertonic3MultiArray::makeInt32({1, 2, 3, 4, 5, 6}, {2, 3});
    ASSERT_EQ(array->dataType(), coreml::MLMultiArrayDataType::int32);
    EXPECT_EQ(array->value(std::vector<std::int64_t>{0, 2}), 3.0);
    EXPECT_EQ(array->value(std::vector<std::int64_t>{1, 0}), 4.0);
    EXPECT_EQ(array->value(std::vector<std::int64_t>{1, 2}), 6.0);
}

TEST(Supertonic3MultiArrayTest, ExtractFloatsWidensEveryElementType) {
    using Type = coreml::MLMultiArrayDataType;
    // Each value fits half precision exactly, the largest being 63.96875, so that type adds no
    // rounding. The fractions do not fit int32, which is why the expected floats below are read
    // back from the array rather than taken from this list.
    const std::vector<double> source = {-2.5, 0.0, 1.5, 65504.0 / 1024.0, 7.0, -3.0};
    for (const auto type : {Type::float16, Type::float32, Type::float64, Type::int32}) {
        const auto array = coreml::MLMultiArray::make({2, 3}, type);
        for (std::int64_t i = 0; i < 6; ++i) array->setValue(i, source[static_cast<std::size_t>(i)]);
        const auto floats = Supertonic3MultiArray::extractFloats(*array);
        ASSERT_EQ(floats.size(), 6u) << coreml::dataTypeName(type);
        for (std::int64_t i = 0; i < 6; ++i)
            EXPECT_EQ(floats[static_cast<std::size_t>(i)], static_cast<float>(array->value(i))) << coreml::dataTypeName(type);
    }
}

// Covers arrays whose memory order or spacing differs from their logical order. Copying count()
// elements from the start would give wrong values for both views.
TEST(Supertonic3MultiArrayTest, ExtractFloatsFollowsStridesAndStaysInsideStorage) {
    // A 2 x 3 transposed view over 6 floats, and a padded 2 x 2 view over rows of 3.
    std::vector<float> storage = {0, 1, 2, 3, 4, 5};
    // With strides {1, 3}, element (r, c) lies at r + 3c. The first row thus reads offsets 0 and
    // 3, and the next 1 and 4.
    const auto transposed =
        coreml::MLMultiArray::make(storage.data(), {3, 2}, coreml::MLMultiArrayDataType::float32, {1, 3});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*transposed), (std::vector<float>{0, 3, 1, 4, 2, 5}));

    // Exactly as much heap memory as the padded layout spans, so a dense read
    // of count() elements from the start would be wrong and one past the end
    // would be caught by the address sanitizer.
    auto padded = std::make_unique<float[]>(5);
    // The -1 is padding. Strides {3, 1} reach offsets 0, 1, 3 and 4, so it must not appear in the
    // result, and the highest offset used is 4, the last of the five floats.
    const float values[] = {10, 11, -1, 12, 13};
    std::memcpy(padded.get(), values, sizeof values);
    const auto view = coreml::MLMultiArray::make(padded.get(), {2, 2}, coreml::MLMultiArrayDataType::float32, {3, 1});
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*view), (std::vector<float>{10, 11, 12, 13}));

    // A zero dimension leaves no elements to read, and the result is an empty list.
    const auto empty = coreml::MLMultiArray::make({0, 4}, coreml::MLMultiArrayDataType::float16);
    EXPECT_TRUE(Supertonic3MultiArray::extractFloats(*empty).empty());
}

// Appending keeps what the list held and adds the first `count` elements in
// logical order: dense of every type, through strides, and clamped to the
// array at both ends.
TEST(Supertonic3MultiArrayTest, AppendFloatsAddsTheFirstElementsAfterWhatIsThere) {
    using Type = coreml::MLMultiArrayDataType;
    std::vector<float> storage = {0, 1, 2, 3, 4, 5};
    const auto transposed = coreml::MLMultiArray::make(storage.data(), {3, 2}, Type::float32, {1, 3});
    // A densely stored half-precision array holding 0, 0.5, 1 and so on, to set against the
    // strided float32 view above.
    const auto half = coreml::MLMultiArray::make({2, 3}, Type::float16);
    for (std::int64_t i = 0; i < 6; ++i) half->setValue(i, 0.5 * static_cast<double>(i));
    struct Case {
        std::shared_ptr<coreml::MLMultiArray> array;
        std::int64_t count;
        std::vector<float> appended;
    };
    // The counts run from part of the array to exactly all of it and then beyond: 99 adds just the
    // six elements there are, and 0 or -2 adds none.
    const Case cases[] = {{transposed, 4, {0, 3, 1, 4}},        {transposed, 6, {0, 3, 1, 4, 2, 5}},
                          {transposed, 99, {0, 3, 1, 4, 2, 5}}, {half, 3, {0, 0.5f, 1}},
                          {half, 0, {}},                        {half, -2, {}}};
    for (const auto& c : cases) {
        // Names the element type and count in any failure, since all cases share the same check.
        SCOPED_TRACE(std::string(coreml::dataTypeName(c.array->dataType())) + ", count " + std::to_string(c.count));
        // Starts with two values so that overwriting or clearing the list would be noticed. For
        // the first case the result is 9, 8, 0, 3, 1, 4.
        std::vector<float> list = {9, 8};
        Supertonic3MultiArray::appendFloats(*c.array, c.count, list);
        std::vector<float> expected = {9, 8};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(list, expected);
    }
}

}  // namespace
}  // namespace velora
