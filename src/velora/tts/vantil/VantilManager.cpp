/*
 * Turns text or IPA into audio samples: a phonemizer makes IPA from text, the IPA is cut into
 * chunks, each chunk becomes token ids, and the synthesized pieces are joined with silence between
 * them. initialize() must run first; it publishes the synthesizer and then the phonemizer as
 * shared pointers guarded by mutex_. A synthesis call copies the pointer it needs under that lock
 * and works without holding it, which keeps the object alive even if cleanup() drops the manager's
 * own reference meanwhile.
 */
#include "velora/tts/vantil/VantilManager.h"

#include "platform/text/Unicode.h"
#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/shared/LexiconAssetCache.h"
#include "velora/tts/shared/PhonemeChunker.h"
#include "velora/tts/styletts2/StyleTTS2ResourceDownloader.h"
#include "velora/tts/vantil/VantilConstants.h"
#include "velora/tts/vantil/VantilError.h"
#include "velora/tts/vantil/VantilSymbols.h"
#include "velora/tts/vantil/VantilSynthesizer.h"

#include <exception>
#include <utility>

namespace velora {

namespace fs = std::filesystem;

namespace {

// Space separators and the tab; line breaks are not blanks here.
bool vantilIsBlank(char32_t scalar) {
    return scalar == U' ' || scalar == U'\t' || scalar == U'\u00A0' || scalar == U'\u1680' ||
           (scalar >= U'\u2000' && scalar <= U'\u200A') || scalar == U'\u202F' || scalar == U'\u205F' ||
           scalar == U'\u3000';
}

}  // namespace

VantilManager::VantilManager(VantilVariant variant, std::optional<fs::path> directory,
                             coreml::MLComputeUnits computeUnits, float noiseScale, float speed, Hooks hooks)
    : variant_(variant), directory_(std::move(directory)), computeUnits_(computeUnits), noiseScale_(noiseScale),
      speed_(speed), hooks_(std::move(hooks)) {
    // loadFrontEnd() calls this hook unconditionally, and calling an empty std::function throws.
    // The other two hooks are passed on as they are.
    if (!hooks_.loadG2PModel) hooks_.loadG2PModel = [] { G2PModel::shared().loadIfNeeded(); };
}

VantilManager::~VantilManager() = default;

std::unique_ptr<VantilManager> VantilManager::downloadAndCreate(VantilVariant variant, std::optional<fs::path> directory,
                                                                coreml::MLComputeUnits computeUnits, Hooks hooks) {
    auto manager = std::make_unique<VantilManager>(variant, std::move(directory), computeUnits,
                                                   VantilConstants::defaultNoiseScale, VantilConstants::defaultSpeed,
                                                   std::move(hooks));
    manager->initialize();
    return manager;
}

bool VantilManager::isAvailable() const { return currentSynthesizer() != nullptr; }

std::shared_ptr<const VantilSynthesizer> VantilManager::currentSynthesizer() const {
    std::lock_guard lock(mutex_);
    return synthesizer_;
}

std::shared_ptr<const StyleTTS2Phonemizer> VantilManager::currentPhonemizer() const {
    std::lock_guard lock(mutex_);
    return phonemizer_;
}

void VantilManager::initialize() {
    std::lock_guard initializing(initializeMutex_);
    // A second caller waits on initializeMutex_ and then finds the synthesizer set, so it loads
    // nothing. If loadIfNeeded() below throws, the manager has stored nothing and a later call
    // starts over.
    if (currentSynthesizer()) return;
    auto store = std::make_shared<VantilModelStore>(variant_, directory_, computeUnits_, hooks_.modelOpener);
    store->loadIfNeeded();
    {
        // Published before the front end is ready: from here isAvailable() is true and
        // synthesizeIPA() can run, while synthesizeText() throws notInitialized until phonemizer_
        // is set.
        std::lock_guard lock(mutex_);
        store_ = store;
        synthesizer_ = std::make_shared<const VantilSynthesizer>(store, variant_);
    }
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(loadFrontEnd());
    std::lock_guard lock(mutex_);
    phonemizer_ = std::move(phonemizer);
}

StyleTTS2Phonemizer VantilManager::loadFrontEnd() const {
    try {
        StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
        const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
        hooks_.loadG2PModel();
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, VantilSymbols::allowedTokens());
        auto lexicons = cache.lexicons();
        // Counted before the map is moved into the phonemizer, because its content is unspecified
        // afterwards.
        const std::size_t entries = lexicons.word.size();
        StyleTTS2Phonemizer phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive), hooks_.g2p);
        logger_.info("Vantil " + VantilVariants::rawValue(variant_) + " ready \u2014 lexicon " +
                     std::to_string(entries) + " entries, compute " +
                     std::string(coreml::computeUnitsName(computeUnits_)));
        return phonemizer;
    } catch (const std::exception& error) {
        logger_.warning(std::string("English frontend load failed (") + error.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error.what());
    }
    // Reached only after a caught failure. Returning a phonemizer with empty word maps lets
    // initialize() finish normally.
    return StyleTTS2Phonemizer(StyleTTS2Phonemizer::WordMap{}, StyleTTS2Phonemizer::WordMap{}, hooks_.g2p);
}

std::vector<float> VantilManager::synthesizeText(std::string_view text, std::uint64_t noiseSeed) {
    const auto phonemizer = currentPhonemizer();
    if (!phonemizer) throw VantilError::notInitialized();
    std::string ipa;
    try {
        ipa = phonemizer->phonemize(text);
    } catch (const std::exception& error) {
        throw VantilError::phonemizationFailed(error.what());
    }
    return synthesizeIPA(ipa, noiseSeed);
}

std::vector<float> VantilManager::synthesizeIPA(std::string_view ipa, std::uint64_t noiseSeed) {
    const auto synthesizer = currentSynthesizer();
    if (!synthesizer) throw VantilError::notInitialized();
    const auto chunks = PhonemeChunker::chunk(ipa, VantilConstants::maxPhonemeChunkChars,
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty()) throw VantilError::inputProcessingFailed("no speakable phonemes in input");
    // Each spoken chunk with the pause before it, joined at the end in one
    // buffer of the final size: growing it chunk by chunk copied and touched
    // fresh memory again for every chunk.
    std::vector<std::pair<std::size_t, std::vector<float>>> spoken;
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto ids = VantilSymbols::intersperse(VantilSymbols::sequence(chunks[i]));
        // A skipped chunk still uses up its index, so later seeds do not shift: with chunk 1
        // skipped, chunk 2 still gets noiseSeed + 2.
        if (ids.size() < 2) continue;
        // Chosen by the text of the previous chunk, even if that one was skipped. After a chunk
        // ending in a comma, 2160 samples at 24000 Hz give 90 ms of silence.
        const std::size_t pause = i > 0 ? pauseSamples(chunks[i - 1]) : 0;
        spoken.emplace_back(pause, synthesizer->synthesize(ids, noiseScale_, speed_, noiseSeed + i));
        total += pause + spoken.back().second.size();
    }
    if (total == 0) throw VantilError::inputProcessingFailed("synthesis produced no audio");
    // A lone piece without a pause is moved out instead of copied. A lone piece can carry a pause
    // when the chunks before it were skipped, and then the leading silence has to be written
    // below.
    if (spoken.size() == 1 && spoken.front().first == 0) return std::move(spoken.front().second);
    std::vector<float> audio;
    audio.reserve(total);
    for (const auto& [pause, samples] : spoken) {
        audio.insert(audio.end(), pause, 0.0f);
        audio.insert(audio.end(), samples.begin(), samples.end());
    }
    return audio;
}

void VantilManager::cleanup() {
    std::shared_ptr<VantilModelStore> store;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but unloaded after its release, so threads asking for the
        // synthesizer do not wait for the unload. A repeated call finds a null store and skips it.
        store = std::exchange(store_, nullptr);
        synthesizer_.reset();
        phonemizer_.reset();
    }
    if (store) store->unload();
}

// Works on code points, so a multi-byte space such as U+00A0 is trimmed as one unit: "Wait?"
// followed by it still gives 6720 samples, or 280 ms. A trailing line break is not trimmed and
// leads to the default of 1920.
std::size_t VantilManager::pauseSamples(std::string_view chunk) {
    const std::u32string scalars = platform::text::unicodeScalars(chunk);
    auto last = scalars.rbegin();
    while (last != scalars.rend() && vantilIsBlank(*last)) ++last;
    // An empty or all-blank chunk has no last mark; returning here also keeps the switch from
    // dereferencing the end iterator.
    if (last == scalars.rend()) return 1920;
    switch (*last) {
        case U'?': return 6720;
        case U'!': return 5760;
        case U'.': return 5280;
        case U';': return 3840;
        case U':': return 3120;
        case U',': return 2160;
        default: return 1920;
    }
}

}  // namespace velora
