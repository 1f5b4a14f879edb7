/*
 * Spells a word out as token ids, runs them through two Core ML networks and maps the resulting
 * ids to phoneme strings. phonemize takes the mutex, loads the files if any part is still lacking
 * and hands over to decodeLocked, which runs the encoder once and then the decoder once per output
 * token. The maps, the special ids and the models are shared state, so loadLocked, loadVocabulary
 * and decodeLocked have to run with the mutex held.
 */
#include "velora/tts/g2p/G2PModel.h"

#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/error/FileError.h"
#include "platform/text/Unicode.h"
#include "velora/tts/g2p/G2PDecoding.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

namespace velora {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* vocabularyFileName = "g2p_vocab.json";
constexpr const char* encoderFileName = "G2PEncoder.mlmodelc";
constexpr const char* decoderFileName = "G2PDecoder.mlmodelc";
// Bounds the decoder runs for one word, so a model that never gives the end token still stops. The
// sequence holds at most 65 ids, the start token included.
constexpr int maxDecodeSteps = 64;
constexpr float maskedOut = -10000.0f;

std::string readFile(const fs::path& path) {
    // Cleared first so that an error number left by an earlier call is not reported for this file.
    // Where a stream fails without setting one, EIO stands in.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw platform::FileError(errno != 0 ? errno : EIO, "open", path);
    // A folder opens as a stream but reads as nothing.
    if (fs::is_directory(path)) throw platform::FileError(EISDIR, "read", path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw platform::FileError(errno != 0 ? errno : EIO, "read", path);
    return bytes;
}

G2PModel::G2PModelError invalidStructure() {
    return G2PModel::G2PModelError::vocabLoadFailed("invalid JSON structure");
}

// A token id of the vocabulary; ids that do not fit 32 bits make the file malformed.
std::int32_t tokenId(const json& value) {
    // The JSON library stores parsed non-negative integers as unsigned, and reading a huge one as
    // signed could make it negative and slip past the upper limit. 2147483647 passes here,
    // 2147483648 is refused.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw invalidStructure();
        return static_cast<std::int32_t>(id);
    }
    if (!value.is_number_integer()) throw invalidStructure();
    const auto id = value.get<std::int64_t>();
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw invalidStructure();
    }
    return static_cast<std::int32_t>(id);
}

// A decimal integer key with an optional sign; none for anything else.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so the plus is dropped by hand. "+7" gives
    // 7, while "7a", "" and a number beyond 64 bits give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const json& objectMember(const json& root, const char* key) {
    const auto member = root.find(key);
    if (member == root.end() || !member->is_object()) throw invalidStructure();
    return *member;
}

// A square mask in which row r leaves columns 0 to r open, so that no token draws on later ones.
// For length 3, row 1 is 0, 0, -10000.
std::shared_ptr<coreml::MLMultiArray> causalMask(std::int64_t length) {
    auto mask = coreml::MLMultiArray::make({1, length, length}, coreml::MLMultiArrayDataType::float32);
    float* values = mask->data<float>();
    for (std::int64_t row = 0; row < length; ++row) {
        for (std::int64_t column = 0; column < length; ++column) {
            values[row * length + column] = column > row ? maskedOut : 0.0f;
        }
    }
    return mask;
}

// Null when the outputs hold nothing under this name; decodeLocked turns that into a prediction
// error.
std::shared_ptr<coreml::MLMultiArray> outputArray(const coreml::MLFeatureProvider& outputs, const char* name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

G2PModel::G2PModelError::G2PModelError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
    // Reads detail_ and not the parameter, which has already been moved from.
    switch (kind_) {
        case Kind::vocabLoadFailed: description_ = std::string("Failed to load G2P ") + vocabularyFileName + ": " + detail_; break;
        case Kind::modelLoadFailed: description_ = "Failed to load G2P CoreML model: " + detail_; break;
        case Kind::encoderPredictionFailed: description_ = "G2P encoder prediction failed."; break;
        case Kind::decoderPredictionFailed: description_ = "G2P decoder prediction failed."; break;
    }
}

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(std::string detail) {
    return G2PModelError(Kind::vocabLoadFailed, std::move(detail));
}

G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(std::string detail) {
    return G2PModelError(Kind::modelLoadFailed, std::move(detail));
}

G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
    return G2PModelError(Kind::encoderPredictionFailed, "");
}

G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
    return G2PModelError(Kind::decoderPredictionFailed, "");
}

G2PModel& G2PModel::shared() {
    // Built on the first call, and only once even if several threads arrive together. Building it
    // reads no file.
    static G2PModel instance(Dependencies::standard());
    return instance;
}

G2PModel::G2PModel(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

G2PModel::~G2PModel() = default;

void G2PModel::ensureModelsAvailable() {
    loadIfNeeded();
}

void G2PModel::loadIfNeeded() {
    std::lock_guard lock(mutex_);
    loadLocked();
}

// On a first load the decoder is set last, so a throw at any earlier step leaves it null and the
// next call starts over from the folder lookup, vocabulary included.
void G2PModel::loadLocked() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const fs::path folder = dependencies_.modelsFolder();
    const fs::path vocabulary = folder / vocabularyFileName;
    if (!fs::exists(vocabulary)) {
        throw G2PModelError::vocabLoadFailed(std::string(vocabularyFileName) + " not found at " + vocabulary.string());
    }
    loadVocabulary(vocabulary);
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const fs::path encoderPath = folder / encoderFileName;
    const fs::path decoderPath = folder / decoderFileName;
    // Both paths are checked before either model is loaded, so a missing decoder is reported
    // without first loading the encoder.
    for (const auto& [name, path] : {std::pair{encoderFileName, encoderPath}, std::pair{decoderFileName, decoderPath}}) {
        if (!fs::exists(path)) throw G2PModelError::modelLoadFailed(std::string(name) + " not found at " + path.string());
    }
    coreml::MLModelConfiguration configuration;
    configuration.computeUnits = coreml::MLComputeUnits::cpuOnly;
    encoder_ = dependencies_.loadModel(encoderPath, configuration);
    decoder_ = dependencies_.loadModel(decoderPath, configuration);
    logger_.info("Loaded G2P CoreML models");
}

// Parses into locals and moves them into the members only at the end, so a malformed file throws
// without leaving half a vocabulary behind.
void G2PModel::loadVocabulary(const fs::path& file) {
    const json root = json::parse(readFile(file));
    if (!root.is_object()) throw invalidStructure();

    std::unordered_map<std::string, std::int32_t> graphemes;
    for (const auto& [key, value] : objectMember(root, "grapheme_to_id").items()) {
        // The id is checked before the key, so a bad id rejects the file even under a key that is
        // then skipped. Only keys of one character are kept, because decodeLocked looks a word up
        // character by character.
        const std::int32_t id = tokenId(value);
        if (platform::text::characterCount(key) == 1) graphemes[key] = id;
    }
    std::unordered_map<std::int32_t, std::string> phonemes;
    for (const auto& [key, value] : objectMember(root, "id_to_phoneme").items()) {
        if (!value.is_string()) throw invalidStructure();
        const auto id = parseInteger(key);
        // A key that is no number is passed over, but a number beyond 32 bits rejects the file:
        // "abc" is skipped, "3000000000" throws.
        if (!id) continue;
        if (*id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max()) {
            throw invalidStructure();
        }
        phonemes[static_cast<std::int32_t>(*id)] = value.get<std::string>();
    }
    std::optional<std::int32_t> special[3];
    const char* specialKeys[3] = {"bos_token_id", "eos_token_id", "unk_token_id"};
    for (int i = 0; i < 3; ++i) {
        const auto member = root.find(specialKeys[i]);
        // A missing member or a value that is not an integer leaves the id as it was, which on a
        // first load is the default in the class. An integer beyond 32 bits throws.
        if (member != root.end() && member->is_number_integer()) special[i] = tokenId(*member);
    }

    graphemeToId_ = std::move(graphemes);
    idToPhoneme_ = std::move(phonemes);
    if (special[0]) bosTokenId_ = *special[0];
    if (special[1]) eosTokenId_ = *special[1];
    if (special[2]) unkTokenId_ = *special[2];
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard lock(mutex_);
    try {
        // Not loadIfNeeded, which would lock the mutex this thread already holds; a std::mutex
        // must not be locked twice.
        loadLocked();
    } catch (...) {
        // Only the presence of the variable counts, so CI=false silences a load error too. Errors
        // from decodeLocked lie outside this handler and still reach the caller.
        if (!dependencies_.environment("CI")) throw;
        logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
        return std::nullopt;
    }
    // A loader may return a null model without throwing. The word then gives none, and the next
    // call tries the load again.
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;
    return decodeLocked(word);
}

std::optional<std::vector<std::string>> G2PModel::decodeLocked(std::string_view word) {
    // The word is framed by the start and end tokens. With the default special ids, a vocabulary
    // with "a" as 5 and no entry for "?" turns "a?" into 1, 5, 3, 2.
    std::vector<std::int32_t> inputIds{bosTokenId_};
    for (const auto& character : platform::text::graphemeClusters(word)) {
        const auto found = graphemeToId_->find(character);
        inputIds.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
    }
    inputIds.push_back(eosTokenId_);

    const coreml::MLDictionaryFeatureProvider encoderInputs(
        {{"input_ids", coreml::MLFeatureValue(G2PDecoding::int32Row(inputIds))}});
    std::shared_ptr<coreml::MLMultiArray> hiddenStates;
    try {
        hiddenStates = outputArray(*encoder_->prediction(encoderInputs), "encoder_hidden_states");
    } catch (const std::exception&) {
        throw G2PModelError::encoderPredictionFailed();
    }
    if (!hiddenStates) throw G2PModelError::encoderPredictionFailed();

    std::vector<std::int32_t> sequence{bosTokenId_};
    // Each step feeds the whole sequence so far and adds one token to it, since nothing else is
    // carried from run to run. Reaching the limit is no error: the tokens gathered by then are
    // used.
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto length = static_cast<std::int64_t>(sequence.size());
        std::vector<std::int32_t> positions(sequence.size());
        // Positions count from 2, so a sequence of three tokens gets 2, 3, 4.
        for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = static_cast<std::int32_t>(k + 2);
        const coreml::MLDictionaryFeatureProvider decoderInputs({
            {"decoder_input_ids", coreml::MLFeatureValue(G2PDecoding::int32Row(sequence))},
            {"encoder_hidden_states", coreml::MLFeatureValue(hiddenStates)},
            {"position_ids", coreml::MLFeatureValue(G2PDecoding::int32Row(positions))},
            {"causal_mask", coreml::MLFeatureValue(causalMask(length))},
        });
        std::shared_ptr<coreml::MLMultiArray> logits;
        try {
            logits = outputArray(*decoder_->prediction(decoderInputs), "logits");
        } catch (const std::exception&) {
            throw G2PModelError::decoderPredictionFailed();
        }
        if (!logits) throw G2PModelError::decoderPredictionFailed();
        // The row of the newest token scores what follows it; the earlier rows belong to tokens
        // that have been chosen already.
        const auto token = G2PDecoding::argMaxOfLastRow(*logits, length);
        if (!token) throw G2PModelError::decoderPredictionFailed();
        if (*token == eosTokenId_) break;
        sequence.push_back(*token);
    }

    std::vector<std::string> phonemes;
    for (const std::int32_t token : sequence) {
        // The start token is in the sequence from the outset, and the model can also give 0 or the
        // unknown id on the way; these are left out even if the vocabulary lists them. Other ids
        // without an entry are dropped silently.
        if (token == 0 || token == bosTokenId_ || token == eosTokenId_ || token == unkTokenId_) continue;
        const auto found = idToPhoneme_->find(token);
        if (found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace velora
