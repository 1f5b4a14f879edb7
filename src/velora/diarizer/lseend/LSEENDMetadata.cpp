/*
 * Turns a model's JSON configuration into typed fields, writes it back as JSON, and checks that
 * the sizes are usable. Decoding first rewrites the keys to camel case, so both spellings go
 * through one lookup. One table of names and member pointers drives decoding, encoding and the
 * range checks, with frameDurationSeconds handled beside it. decode checks only presence and type,
 * so validate has to run before anything is allocated or divided by these fields.
 */
#include "velora/diarizer/lseend/LSEENDMetadata.h"

#include "velora/diarizer/lseend/LSEENDError.h"
#include "velora/shared/DecodingError.h"
#include "velora/shared/JsonFields.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

namespace velora {

namespace {

using Json = nlohmann::json;

// The largest element count one array of the model may have.
constexpr std::int64_t maxElements = std::int64_t{1} << 31;

// Integer fields in declaration order (frameDurationSeconds is the float).
const std::initializer_list<std::pair<const char*, std::int64_t LSEENDMetadata::*>>& integerFields() {
    // An integer field left out of this table would stay 0 after decode, with no error, and would
    // be missing from encode and the range checks. The list is static so that its backing array
    // outlives the call.
    static const std::initializer_list<std::pair<const char*, std::int64_t LSEENDMetadata::*>> fields = {
        {"chunkSize", &LSEENDMetadata::chunkSize},     {"maxSpeakers", &LSEENDMetadata::maxSpeakers},
        {"sampleRate", &LSEENDMetadata::sampleRate},   {"maxNspks", &LSEENDMetadata::maxNspks},
        {"hopLength", &LSEENDMetadata::hopLength},     {"winLength", &LSEENDMetadata::winLength},
        {"nMels", &LSEENDMetadata::nMels},             {"contextSize", &LSEENDMetadata::contextSize},
        {"subsampling", &LSEENDMetadata::subsampling}, {"convDelay", &LSEENDMetadata::convDelay},
        {"nUnits", &LSEENDMetadata::nUnits},           {"nHeads", &LSEENDMetadata::nHeads},
        {"encNLayers", &LSEENDMetadata::encNLayers},   {"decNLayers", &LSEENDMetadata::decNLayers},
        {"convKernelSize", &LSEENDMetadata::convKernelSize},
    };
    return fields;
}

[[noreturn]] void malformed(const std::string& problem) {
    throw LSEENDError::initializationFailed("Malformed LS-EEND model metadata: " + problem);
}

// The product of `factors`, refusing anything at or above maxElements.
std::int64_t checkedProduct(std::initializer_list<std::int64_t> factors, const char* what) {
    std::int64_t product = 1;
    for (auto factor : factors) {
        // Dividing the limit instead of multiplying first keeps the test itself from overflowing.
        // With product 2^20 and factor 2^11 the quotient is 2^20 - 1, so 2^31 is refused. Factors
        // must not be negative; a zero skips the division and makes the product 0.
        if (factor != 0 && product > (maxElements - 1) / factor) malformed(std::string(what) + " is too large");
        product *= factor;
    }
    return product;
}

}  // namespace

// "enc_n_layers" becomes "encNLayers" and "_chunk_size_" becomes "_chunkSize_". A run of inner
// underscores counts as one separator, and a key made only of underscores comes back as it is.
std::string convertFromSnakeCase(std::string_view key) {
    const auto first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    const auto last = key.find_last_not_of('_');
    std::string result(key.substr(0, first));
    bool capitaliseNext = false;
    bool firstWord = true;
    for (auto i = first; i <= last; ++i) {
        const char c = key[i];
        if (c == '_') {
            capitaliseNext = true;
            continue;
        }
        if (capitaliseNext && !firstWord) {
            result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
            result += c;
        }
        capitaliseNext = false;
        firstWord = false;
    }
    result += key.substr(last + 1);
    return result;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view jsonText) {
    Json document = Json::parse(jsonText.begin(), jsonText.end(), nullptr, false);
    if (document.is_discarded()) throw DecodingError::typeMismatch("", "JSON text");
    json_fields::requireObject(document, "a JSON object");
    Json converted = Json::object();
    // Keys are visited in sorted order, so if both "chunkSize" and "chunk_size" are present, the
    // snake-case one comes later and its value wins.
    for (const auto& [key, value] : document.items()) converted[convertFromSnakeCase(key)] = value;

    LSEENDMetadata metadata;
    metadata.frameDurationSeconds = json_fields::requiredFloat(converted, "frameDurationSeconds");
    for (const auto& [name, field] : integerFields()) metadata.*field = json_fields::requiredInt(converted, name);
    return metadata;
}

std::string LSEENDMetadata::encode() const {
    nlohmann::ordered_json document;
    document["chunkSize"] = chunkSize;
    document["frameDurationSeconds"] = json_fields::floatNumber(frameDurationSeconds, "frameDurationSeconds");
    for (const auto& [name, field] : integerFields()) {
        // chunkSize is already written, ahead of frameDurationSeconds; the ordered document keeps
        // that insertion order.
        if (field != &LSEENDMetadata::chunkSize) document[name] = this->*field;
    }
    return document.dump();
}

void LSEENDMetadata::validate() const {
    // This range check comes first because the arithmetic below relies on it: with every field
    // below 2^31, convDelay * subsampling stays below 2^62 and fits 64 bits.
    for (const auto& [name, field] : integerFields()) {
        if (this->*field < 0) malformed(std::string(name) + " is negative");
        if (this->*field >= maxElements) malformed(std::string(name) + " is too large");
    }
    for (const auto& [name, value] : {std::pair{"chunkSize", chunkSize}, std::pair{"sampleRate", sampleRate},
                                      std::pair{"hopLength", hopLength}, std::pair{"winLength", winLength},
                                      std::pair{"nMels", nMels}, std::pair{"subsampling", subsampling},
                                      std::pair{"nHeads", nHeads}}) {
        if (value == 0) malformed(std::string(name) + " is 0");
    }
    // NaN would pass the comparison with 0, hence the separate finiteness test.
    if (!std::isfinite(frameDurationSeconds) || frameDurationSeconds <= 0) {
        malformed("frameDurationSeconds is not a positive number");
    }
    // Each queue must emit at least what it advances by.
    if (hopLength > nFFT()) malformed("hopLength is larger than the FFT size");
    // melFrames() reaches chunkSize * subsampling only if 2 * contextSize + 1 is at least
    // subsampling. With subsampling 10, a contextSize of 4 gives 9 and is refused, while 5 gives
    // 11 and passes.
    if (2 * contextSize + 1 < subsampling) malformed("contextSize is too small for the subsampling");
    checkedProduct({chunkSize, subsampling, hopLength}, "the audio chunk");
    checkedProduct({chunkSize + 2 * contextSize, subsampling, nMels}, "the mel input");
    checkedProduct({chunkSize + convDelay, maxSpeakers, 16}, "the output");
    checkedProduct({encNLayers, nHeads, headDim(), headDim()}, "the encoder state");
    checkedProduct({encNLayers, convKernelSize, nUnits}, "the encoder convolution cache");
    checkedProduct({nUnits, 2, convDelay + 16}, "the convolution window");
    checkedProduct({decNLayers, maxNspks, nHeads, headDim(), headDim()}, "the decoder state");
    checkedProduct({contextSize + convDelay * subsampling + 1, hopLength}, "the end-of-stream padding");
}

// A winLength of 400 gives 512, and 512 stays 512. The bound in the loop stops the doubling before
// it overflows, which matters when this is called on fields not yet validated.
std::int64_t LSEENDMetadata::nFFT() const noexcept {
    if (winLength <= 0) return 0;
    std::int64_t size = 1;
    while (size < winLength && size <= std::numeric_limits<std::int64_t>::max() / 2) size *= 2;
    return size;
}

}  // namespace velora
