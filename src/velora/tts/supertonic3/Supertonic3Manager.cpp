/*
 * Owns the life cycle of the speech engine and runs whole texts through it. Initialisation loads
 * the model store, reads the unicode indexer from the repository directory and builds a
 * synthesizer from both; it must succeed before synthesis is possible. Synthesis splits the text
 * into chunks, infers them in order and joins the samples with silence. A mutex guards the store
 * and synthesizer pointers, but is not held during inference.
 */
#include "velora/tts/supertonic3/Supertonic3Manager.h"

#include "velora/tts/supertonic3/Supertonic3Error.h"
#include "velora/tts/supertonic3/Supertonic3TextChunker.h"
#include "velora/tts/supertonic3/Supertonic3UnicodeProcessor.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace velora {

namespace {

// The unicode indexer: a JSON array of integers.
std::vector<std::int64_t> supertonic3ReadIndexer(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Parse errors are left to escape from here; initialize() turns them into the indexer error
    // along with the others.
    const nlohmann::json json = nlohmann::json::parse(bytes.str());
    if (!json.is_array()) throw std::runtime_error("expected an array of integers");
    std::vector<std::int64_t> indexer;
    indexer.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // Unsigned values also count as integers, so those above the signed maximum are rejected
        // separately before the conversion.
        if (!json[i].is_number_integer() || (json[i].is_number_unsigned() &&
                                             json[i].get<std::uint64_t>() >
                                                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            throw std::runtime_error("entry " + std::to_string(i) + " is not a 64-bit integer");
        }
        indexer.push_back(json[i].get<std::int64_t>());
    }
    return indexer;
}

// The zeros between two chunks; rejects a duration with no sample count.
std::vector<float> supertonic3Silence(float seconds, std::int64_t sampleRate) {
    const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate);
    if (!std::isfinite(samples) || std::abs(samples) >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        throw Supertonic3Error::inferenceFailed("silence", "silence duration " + std::to_string(seconds) +
                                                               " s has no sample count");
    }
    const auto count = static_cast<std::int64_t>(samples);
    // The count is truncated, so 0.05 s at 44100 Hz gives 2205 zeros. A negative duration within
    // range gives no samples instead of an error.
    return std::vector<float>(count > 0 ? static_cast<std::size_t>(count) : 0, 0.0f);
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory,
                                       coreml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3ModelStore::ModelOpener opener)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator),
      opener_(std::move(opener)) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(
    std::optional<std::filesystem::path> cacheDirectory, coreml::MLComputeUnits computeUnits,
    Supertonic3VectorEstimator vectorEstimator, Supertonic3ModelStore::ModelOpener opener) {
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator,
                                                        std::move(opener));
    // If this throws, the unique_ptr destroys the manager and the caller receives only the
    // exception.
    manager->initialize();
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize() {
    // Held for the whole load, so a second caller waits and then finds the synthesizer ready;
    // isAvailable() and synthesize() wait here too.
    std::lock_guard lock(mutex_);
    if (synthesizer_) return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_, opener_);
    store->loadIfNeeded();
    const auto repoDirectory = store->repoDirectory();
    if (!repoDirectory) throw Supertonic3Error::notInitialized();
    std::vector<std::int64_t> indexer;
    try {
        indexer = supertonic3ReadIndexer(*repoDirectory / "unicode_indexer.json");
    } catch (const std::exception& error) {
        // Gives a file that cannot be opened, bad JSON and a bad entry the same error kind, with
        // the cause kept in the text.
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
    // The members are assigned only after the store and indexer have loaded, so a failure in
    // either leaves the manager uninitialised and a later call can try again.
    store_ = store;
    synthesizer_ = std::make_shared<const Supertonic3Synthesizer>(store, Supertonic3UnicodeProcessor(std::move(indexer)));
    logger_.info("Supertonic-3 ready (compute units: " + std::string(coreml::computeUnitsName(computeUnits_)) + ")");
}

Supertonic3Manager::Synthesis Supertonic3Manager::synthesize(std::string_view text, std::string_view language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed, float silenceDuration) {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        // Copies both pointers under the lock and releases it before the slow work. The copies
        // keep the two objects alive even if cleanup() drops the members meanwhile.
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
        store = store_;
    }
    if (!synthesizer || !store) throw Supertonic3Error::notInitialized();
    // The language decides the limit: 57 for "ko" and "ja", 70 otherwise.
    const auto chunks = Supertonic3TextChunker::chunk(text, Supertonic3Constants::maxChunkLength(language));
    if (chunks.empty()) throw Supertonic3Error::emptyText();
    // Computed before the first inference, so an unusable silence duration fails early, even when
    // there is a single chunk.
    const std::vector<float> silence = supertonic3Silence(silenceDuration, store->config().ae.sampleRate);

    // Every chunk's samples go straight into the result, sized after the
    // first chunk for chunks of its length: growing it chunk by chunk copied
    // and touched fresh memory again for every chunk.
    Synthesis result;
    result.duration = synthesizer->inferAppending(chunks.front(), language, style, totalSteps, speed, result.samples);
    if (chunks.size() > 1) {
        // An estimate with room for one silence more than needed: 88200 samples, 2205 zeros and 3
        // chunks reserve 271215. Longer later chunks may still make the vector grow.
        result.samples.reserve((result.samples.size() + silence.size()) * chunks.size());
    }
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        // Silence goes in front of each chunk after the first, so n chunks get n - 1 gaps and the
        // audio neither starts nor ends with one.
        result.samples.insert(result.samples.end(), silence.begin(), silence.end());
        result.duration +=
            synthesizer->inferAppending(chunks[i], language, style, totalSteps, speed, result.samples) + silenceDuration;
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::lock_guard lock(mutex_);
    // Unloads explicitly because a running synthesize() may still hold the store, in which case
    // resetting the pointer would not destroy it. Afterwards initialize() builds a new store and
    // synthesizer.
    if (store_) store_->unload();
    store_.reset();
    synthesizer_.reset();
}

}  // namespace velora
