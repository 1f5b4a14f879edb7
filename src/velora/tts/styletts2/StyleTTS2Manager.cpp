/*
 * Chains phonemizer, text cleaner, mel extractor and synthesizer to turn text, IPA or ids plus a
 * reference recording into samples. initialize() builds these stages into one Loaded object and
 * publishes it under mutex_ near its end. A synthesis call first takes a shared_ptr to that
 * object, which keeps it alive for the whole call even if cleanup() drops the manager's reference.
 * store_ is held separately so that cleanup() can unload the models explicitly. Only the text path
 * may run the synthesizer several times and join the pieces; the IPA and id paths run it once.
 */
#include "velora/tts/styletts2/StyleTTS2Manager.h"

#include "velora/shared/AudioConverter.h"
#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/shared/ChunkJoin.h"
#include "velora/tts/shared/LexiconAssetCache.h"
#include "velora/tts/shared/PhonemeChunker.h"
#include "velora/tts/styletts2/StyleTTS2Constants.h"
#include "velora/tts/styletts2/StyleTTS2Error.h"
#include "velora/tts/styletts2/StyleTTS2MelExtractor.h"
#include "velora/tts/styletts2/StyleTTS2ResourceDownloader.h"
#include "velora/tts/styletts2/StyleTTS2Synthesizer.h"
#include "velora/tts/styletts2/StyleTTS2TextCleaner.h"

#include <exception>
#include <unordered_set>
#include <utility>

namespace velora {

namespace fs = std::filesystem;

// What initialize() made; replaced whole, so a call keeps what it started with.
struct StyleTTS2Manager::Loaded {
    Loaded(StyleTTS2Phonemizer phonemizer, std::shared_ptr<StyleTTS2MelExtractor> melExtractor,
           std::shared_ptr<StyleTTS2Synthesizer> synthesizer)
        : phonemizer(std::move(phonemizer)), melExtractor(std::move(melExtractor)), synthesizer(std::move(synthesizer)) {}

    StyleTTS2Phonemizer phonemizer;
    std::shared_ptr<StyleTTS2MelExtractor> melExtractor;
    // Mutable because callers hold a const Loaded and must still be able to lock it.
    mutable std::mutex melMutex;  // the extractor's buffers serve one call at a time
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
};

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, coreml::MLComputeUnits computeUnits, Hooks hooks)
    : directory_(std::move(directory)), computeUnits_(computeUnits), hooks_(std::move(hooks)) {
    // Filled in here so that initialize() can call the hook without a check; calling an empty
    // std::function throws std::bad_function_call. The other two hooks are handed on as they are,
    // empty or not.
    if (!hooks_.loadG2PModel) hooks_.loadG2PModel = [] { G2PModel::shared().loadIfNeeded(); };
}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      coreml::MLComputeUnits computeUnits, Hooks hooks) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits, std::move(hooks));
    // If this throws, the unique_ptr destroys the manager, so a caller never receives one that is
    // not ready.
    manager->initialize();
    return manager;
}

std::string StyleTTS2Manager::computeUnitsName(coreml::MLComputeUnits units) {
    switch (units) {
        case coreml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case coreml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case coreml::MLComputeUnits::all: return "all";
        case coreml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown";
}

bool StyleTTS2Manager::isAvailable() const { return loaded() != nullptr; }

// Copies the pointer under the lock, so the caller owns a reference and mutex_ is free again
// before any slow work starts.
std::shared_ptr<const StyleTTS2Manager::Loaded> StyleTTS2Manager::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

// Tests and returns the same copy. Asking isAvailable() first and loaded() afterwards would leave
// a gap in which cleanup() could run.
std::shared_ptr<const StyleTTS2Manager::Loaded> StyleTTS2Manager::requireLoaded() const {
    auto current = loaded();
    if (!current) throw StyleTTS2Error::notInitialized();
    return current;
}

void StyleTTS2Manager::initialize() {
    // A second caller waits here for the whole load, then finds loaded_ set and returns. After an
    // attempt that threw, loaded_ is still null, so the whole sequence runs again with a new
    // store.
    std::lock_guard initializing(initializeMutex_);
    if (loaded()) return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_, hooks_.modelOpener);
    store->loadIfNeeded();
    {
        // Set ahead of loaded_: should a later step throw, cleanup() can still find this store and
        // unload it, while isAvailable() stays false.
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    // These steps stand outside the try below, so an exception from them ends initialize(). Only
    // loading the lexicon has a fallback, and that fallback needs the G2P model.
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
    const fs::path kokoroFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    hooks_.loadG2PModel();

    std::unordered_set<std::string> allowedTokens(StyleTTS2TextCleaner::symbols().begin(),
                                                  StyleTTS2TextCleaner::symbols().end());
    LexiconAssetCache cache;
    // An optional lets either the try or the catch construct the phonemizer; one of them has
    // filled it by the time it is dereferenced below.
    std::optional<StyleTTS2Phonemizer> phonemizer;
    try {
        cache.ensureLoaded(kokoroFolder, allowedTokens);
        auto lexicons = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) + " lower entries, " +
                     std::to_string(lexicons.caseSensitive.size()) + " case-sensitive entries");
        // hooks_.g2p is passed without std::move because the catch branch, or an initialize()
        // after cleanup(), needs it again.
        phonemizer.emplace(std::move(lexicons.word), std::move(lexicons.caseSensitive), hooks_.g2p);
    } catch (const std::exception& error) {
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
        phonemizer.emplace(StyleTTS2Phonemizer::WordMap{}, StyleTTS2Phonemizer::WordMap{}, hooks_.g2p);
    }
    namespace constants = StyleTTS2Constants;
    // Finished before it is published, so other threads see either null or a complete set. The
    // synthesizer gets the same store that store_ points to, which is how cleanup() reaches its
    // models. From here on the local name hides the member function loaded().
    auto loaded = std::make_shared<Loaded>(
        *std::move(phonemizer),
        std::make_shared<StyleTTS2MelExtractor>(constants::melNFFT, constants::melWinLength, constants::melHopLength,
                                                constants::melNMels, constants::melFilterSampleRate,
                                                constants::melLogMean, constants::melLogStd, constants::melLogEpsilon),
        std::make_shared<StyleTTS2Synthesizer>(store));
    {
        std::lock_guard lock(mutex_);
        loaded_ = std::move(loaded);
    }
    logger_.info("StyleTTS2 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& url) const {
    try {
        // The file is resampled to the engine's own rate. Failures derived from std::exception
        // leave as unsupportedReferenceAudio with the original message, so callers have one error
        // type for a bad recording.
        return AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate)).resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::melOf(const Loaded& loaded, const fs::path& url) const {
    const auto audio = loadReferenceAudio(url);
    // Taken only after the file has been decoded, so concurrent calls queue for the mel
    // computation alone.
    std::lock_guard lock(loaded.melMutex);
    auto result = loaded.melExtractor->compute(audio);
    return {std::move(result.mel), result.frames};
}

// Stops a mel without frames before it reaches the synthesizer. The message carries the file name,
// not the full path.
StyleTTS2Manager::ReferenceMel StyleTTS2Manager::nonEmptyMelOf(const Loaded& loaded, const fs::path& url) const {
    auto mel = melOf(loaded, url);
    if (mel.frames == 0) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    }
    return mel;
}

std::vector<float> StyleTTS2Manager::synthesizeText(std::string_view text, const fs::path& referenceAudioURL,
                                                    float alpha, float beta, std::uint64_t noiseSeed) {
    const auto started = requireLoaded();
    const std::string ipa = started->phonemizer.phonemize(text);
    const auto chunks = PhonemeChunker::chunk(ipa, StyleTTS2Constants::maxPhonemeChunkChars(),
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    // With no chunk or a single one, the whole IPA string is encoded instead of the chunk, so an
    // empty phonemization takes this path too.
    if (chunks.size() < 2) {
        const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
        const auto mel = nonEmptyMelOf(*started, referenceAudioURL);
        return started->synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
    }
    // Computed once before the loop, so the recording is read a single time however many chunks
    // follow.
    const auto mel = nonEmptyMelOf(*started, referenceAudioURL);
    std::vector<float> samples;
    std::string previous;
    for (const auto& chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // A cleanup() meanwhile ends the call here rather than using what it released.
        const auto current = loaded();
        if (!current) throw StyleTTS2Error::notInitialized();
        // Uses current, not started: after a cleanup() and a new initialize() between two chunks,
        // the remaining chunks run on the newly loaded synthesizer.
        const auto piece = current->synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
        // The join also gets the text of the chunk before this one, or an empty view as long as no
        // samples have been collected.
        ChunkJoin::append(samples, piece, samples.empty() ? std::string_view() : std::string_view(previous),
                          StyleTTS2Constants::sampleRate);
        previous = chunk;
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIPA(std::string_view ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    // Passes the same encode flag as synthesizeText(), so IPA that fits one chunk gives the same
    // ids on both paths. Nothing is cut here, whatever the length.
    return synthesize(StyleTTS2TextCleaner::encode(ipa, true), referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const fs::path& referenceAudioURL, float alpha, float beta,
                                                std::uint64_t noiseSeed) {
    const auto started = requireLoaded();
    const auto mel = nonEmptyMelOf(*started, referenceAudioURL);
    return started->synthesizer->synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel, std::int64_t referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    const auto started = requireLoaded();
    return started->synthesizer->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& from) {
    const auto started = requireLoaded();
    // Calls melOf() directly, so a result without frames is returned with frames == 0 instead of
    // throwing.
    return melOf(*started, from);
}

void StyleTTS2Manager::cleanup() {
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // Both pointers are cleared under one lock, so new calls fail at once, and a second
        // cleanup() finds no store and does nothing. The unload itself runs after the lock is
        // released and does not hold up other threads.
        store = std::exchange(store_, nullptr);
        loaded_.reset();
    }
    if (store) store->unload();
}

}  // namespace velora
