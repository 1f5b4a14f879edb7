/*
 * Turns text into one run of audio samples by way of sentences, phonemes, chunks and token ids.
 * English text is split, normalised and phonemized first; phoneme input enters at the chunking
 * step, and both end in the same loop, which synthesises chunk after chunk and joins the audio.
 * initialize() has to come before synthesis, as the loaded models and the front end's flag are
 * checked on the way. The public methods that touch the object's state take the mutex, and the
 * private helpers rely on it being held.
 */
#include "velora/tts/moravo/MoravoManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/moravo/MoravoConstants.h"
#include "velora/tts/moravo/MoravoError.h"
#include "velora/tts/moravo/Pipeline/MoravoSynthesizer.h"
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"
#include "velora/tts/shared/ChunkJoin.h"
#include "velora/tts/shared/EnglishTextNormalizer.h"
#include "velora/tts/shared/PhonemeChunker.h"

#include <cstddef>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velora {

namespace {

char32_t moravoFirstScalar(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

// CR LF forms a single grapheme cluster, so a caller that tests a cluster's first scalar counts it
// as one break.
bool moravoIsLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool moravoIsSentenceEnd(const std::string& character) {
    return character == "." || character == "!" || character == "?" || character == "\u2026";
}

std::string moravoTrimSpacesAndTabs(const std::string& text) {
    const auto clusters = platform::text::graphemeClusters(text);
    std::size_t first = 0;
    std::size_t last = clusters.size();
    const auto blank = [](const std::string& c) {
        const char32_t s = moravoFirstScalar(c);
        return platform::text::isWhiteSpace(s) && !moravoIsLineBreak(s);
    };
    while (first < last && blank(clusters[first])) ++first;
    while (last > first && blank(clusters[last - 1])) --last;
    std::string trimmed;
    for (std::size_t i = first; i < last; ++i) trimmed += clusters[i];
    return trimmed;
}

// ɾ (flap) and ʔ (glottal stop) are not in the vocabulary's alphabet. One
// pass: neither replacement can form the other's bytes.
std::string moravoSubstitute(std::string_view phonemes) {
    constexpr std::string_view flap = "\u027E";
    constexpr std::string_view glottalStop = "\u0294";
    std::string substituted;
    // Both replaced characters take two bytes in UTF-8 and their replacements one, so the result
    // never outgrows this reservation.
    substituted.reserve(phonemes.size());
    for (std::size_t at = 0; at < phonemes.size();) {
        const std::string_view rest = phonemes.substr(at);
        if (rest.starts_with(flap)) {
            substituted += 'T';
            at += flap.size();
        } else if (rest.starts_with(glottalStop)) {
            substituted += 't';
            at += glottalStop.size();
        } else {
            substituted += phonemes[at++];
        }
    }
    return substituted;
}

std::vector<std::string> moravoChunk(std::string_view phonemes) {
    return PhonemeChunker::chunk(phonemes, MoravoConstants::maxPhonemeLength,
                                 PhonemeChunker::defaultBoundaryPunctuation(), true);
}

// Lets the join buffer's memory go when the call, however it ends, grew it past the kept size.
struct MoravoJoinRelease {
    std::vector<float>& joined;
    std::size_t keptSamples;
    ~MoravoJoinRelease() {
        if (joined.capacity() > keptSamples) joined = {};
    }
};

MoravoManager::FrontEnd moravoDefaultFrontEnd(MoravoManager::FrontEnd given) {
    // Each hook is filled in on its own, so a caller may replace one and keep the other defaults.
    // The defaults are only stored here and do their work when called.
    if (!given.prepareG2P) {
        given.prepareG2P = [] {
            RorudiVurResourceDownloader::ensureG2PAssets(std::nullopt);
            G2PModel::shared().loadIfNeeded();
        };
    }
    if (!given.lexiconFolder) {
        given.lexiconFolder = [] { return RorudiVurResourceDownloader::ensureEnglishLexicon(std::nullopt); };
    }
    if (!given.fallback) {
        given.fallback = [](const std::string& word) { return G2PModel::shared().phonemize(word); };
    }
    return given;
}

}  // namespace

MoravoManager::MoravoManager(MoravoVariant variant, std::optional<std::filesystem::path> directory,
                             coreml::MLComputeUnits computeUnits, MoravoModelStore::ModelOpener opener,
                             FrontEnd frontEnd)
    : store_(variant, std::move(directory), computeUnits, std::move(opener)),
      frontEnd_(moravoDefaultFrontEnd(std::move(frontEnd))) {}

void MoravoManager::initialize() {
    std::lock_guard lock(mutex_);
    store_.loadIfNeeded();
    if (englishFrontendReady_) return;
    frontEnd_.prepareG2P();
    // The folder itself is not used here, and having none does not keep the front end from
    // becoming ready. The flag is set last, so a throw above leaves it false and the next call
    // tries again.
    frontEnd_.lexiconFolder();
    englishFrontendReady_ = true;
}

bool MoravoManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    // True says nothing about the front end: if prepareG2P throws after the models have loaded,
    // this holds while English text is still refused.
    return store_.hasModels();
}

std::vector<std::string> MoravoManager::sentences(std::string_view text) {
    std::vector<std::string> stored;
    std::string current;
    std::string previous;
    bool skippingWhiteSpace = false;
    // After a cut, all white space that follows is swallowed, line breaks included, so "A. \n\nB"
    // gives just "A." and "B".
    const auto endSentence = [&] {
        stored.push_back(std::exchange(current, {}));
        previous.clear();
        skippingWhiteSpace = true;
    };
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        const char32_t first = moravoFirstScalar(character);
        const bool whiteSpace = platform::text::isWhiteSpace(first);
        if (skippingWhiteSpace && whiteSpace) continue;
        skippingWhiteSpace = false;
        // Tested first, because a line break is white space too but splits whatever character came
        // before it.
        if (moravoIsLineBreak(first)) {
            endSentence();
        } else if (whiteSpace && moravoIsSentenceEnd(previous)) {
            // Only the character right before the white space counts: "3.5" stays whole, and a
            // full stop followed by a closing quote and a space does not split.
            endSentence();
        } else {
            current += character;
            previous = character;
        }
    }
    stored.push_back(std::move(current));
    std::vector<std::string> result;
    for (const auto& sentence : stored) {
        std::string trimmed = moravoTrimSpacesAndTabs(sentence);
        if (!trimmed.empty()) result.push_back(std::move(trimmed));
    }
    return result;
}

std::vector<float> MoravoManager::synthesize(std::string_view text, float speed, std::uint64_t noiseSeed) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> chunks;
    for (const auto& sentence : sentences(text)) {
        // Checked once per sentence, so blank text gets past it and is judged by synthesizeChunks,
        // which throws either for missing models or for having nothing to speak.
        if (!englishFrontendReady_) throw MoravoError::notInitialized();
        // phonemes() cannot be called here, as it would lock the non-recursive mutex again. The
        // chunks of all sentences share one list, because their position in it sets the seed.
        for (auto& piece : moravoChunk(phonemizeEnglish(sentence))) chunks.push_back(std::move(piece));
    }
    return synthesizeChunks(chunks, speed, noiseSeed);
}

std::vector<float> MoravoManager::synthesizePhonemes(std::string_view phonemes, float speed,
                                                     std::uint64_t noiseSeed) {
    std::lock_guard lock(mutex_);
    // This path needs the models but not the prepared front end, and it does not replace ɾ and ʔ
    // as the English path does.
    return synthesizeChunks(moravoChunk(phonemes), speed, noiseSeed);
}

std::string MoravoManager::phonemes(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (!englishFrontendReady_) throw MoravoError::notInitialized();
    return phonemizeEnglish(text);
}

void MoravoManager::cleanup() {
    std::lock_guard lock(mutex_);
    store_.unload();
    // The phonemizer was built from the vocabulary's tokens, so it goes together with the store
    // and is built anew for later English text.
    englishPhonemizer_.reset();
    buffers_->clear();
    joined_ = {};
}

std::string MoravoManager::phonemizeEnglish(std::string_view text) {
    const RorudiVurEnglishPhonemizer phonemizer = ensureEnglishPhonemizer();
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    return moravoSubstitute(phonemizer.phonemize(normalized, frontEnd_.fallback));
}

std::vector<float> MoravoManager::synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                                   std::uint64_t noiseSeed) {
    if (!store_.hasModels()) throw MoravoError::notInitialized();
    const MoravoModelStore::Models models = store_.models();
    const RorudiVurVocab vocab = store_.vocabulary();
    // The chunks are joined in memory kept from the calls before, so a chunk
    // grows no fresh buffer; the caller gets a copy of exactly the audio.
    joined_.clear();
    const MoravoJoinRelease release{joined_, keptJoinSamples};
    std::string_view previous;  // the chunk whose audio ends `joined_`
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        platform::dispatch::CancellationToken::current().throwIfCancelled();
        const std::vector<std::int32_t> ids = vocab.encode(chunks[i]);
        // Two ids are the boundary pair alone, so fewer than three mean nothing to speak. A
        // skipped chunk still uses up its index: with noiseSeed 42 the chunk at index 2 gets seed
        // 44 whether or not index 1 was skipped.
        if (ids.size() < 3) continue;
        // The seed wraps around past 2^64 - 1.
        const std::uint64_t seed = noiseSeed + static_cast<std::uint64_t>(i);
        const auto chunk =
            MoravoSynthesizer::synthesizeChunk(ids, speed, seed, *models.text, *models.acoustic, buffers_);
        // The previous chunk's text is passed only once there is audio, so the first audible chunk
        // is joined to nothing.
        ChunkJoin::append(joined_, chunk.samples, joined_.empty() ? std::string_view() : previous,
                          MoravoConstants::sampleRate);
        previous = chunks[i];
    }
    if (joined_.empty()) throw MoravoError::inputProcessingFailed("no speakable phonemes in input");
    return {joined_.begin(), joined_.end()};
}

// Only a phonemizer with its lexicons loaded is cached. The ones with empty lexicons below are
// returned for this call alone, so a later call tries the lexicon again, and until then words are
// left to the fallback.
RorudiVurEnglishPhonemizer MoravoManager::ensureEnglishPhonemizer() {
    if (englishPhonemizer_) return *englishPhonemizer_;
    std::optional<RorudiVurVocab> vocab;
    try {
        vocab = store_.vocabulary();
    } catch (const MoravoError& error) {
        logger_.warning("English lexicon unavailable (" + std::string(error.what()) + "); using BART G2P only");
        return RorudiVurEnglishPhonemizer({}, {}, {}, {});
    }
    std::unordered_set<std::string> punctuation;
    std::unordered_set<std::string> allowedTokens;
    for (const auto& [character, id] : vocab->map()) {
        allowedTokens.insert(character);
        const char32_t first = moravoFirstScalar(character);
        // Whatever is not a letter, number or white space by its first scalar counts as
        // punctuation: "," goes in, "a" does not.
        if (!platform::text::isLetter(first) && !platform::text::isAlphabetic(first) &&
            !platform::text::isNumber(first) && !platform::text::isWhiteSpace(first)) {
            punctuation.insert(character);
        }
    }
    const auto folder = frontEnd_.lexiconFolder();
    if (!folder) return RorudiVurEnglishPhonemizer({}, {}, {}, punctuation);
    try {
        englishLexiconCache_.ensureLoaded(*folder, allowedTokens);
    } catch (const std::exception& error) {
        logger_.warning("English lexicon unavailable (" + std::string(error.what()) + "); using BART G2P only");
        return RorudiVurEnglishPhonemizer({}, {}, {}, punctuation);
    }
    // auto makes a separate local object, so the moves below take their contents from it and not
    // from the cache.
    auto lexicons = englishLexiconCache_.lexicons();
    englishPhonemizer_.emplace(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                               std::unordered_map<std::string, std::string>{}, std::move(punctuation));
    return *englishPhonemizer_;
}

}  // namespace velora
