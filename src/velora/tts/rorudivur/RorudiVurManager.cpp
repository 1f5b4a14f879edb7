/*
 * Turns text into speech by running it through the variant's front end, cutting the phonemes into
 * chunks, synthesizing the chunks in order and joining the results. Phoneme input skips the first
 * two steps and goes straight to runChain(), where all synthesis paths meet. Models, voices and
 * vocabulary live in the store, which may be shared with other owners; runChain() asks it to load
 * on every call, so synthesis also works without initialize() or after cleanup(). The mutex covers
 * the default voice, the English phonemizer, its custom lexicon and the ready flag, and is held
 * just long enough to copy or set them.
 */
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include "platform/dispatch/CancellationToken.h"
#include "platform/error/ErrorChain.h"
#include "platform/sysinfo/PlatformVersion.h"
#include "platform/text/CharacterClasses.h"
#include "velora/shared/AudioWAV.h"
#include "velora/tts/g2p/G2PModel.h"
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"
#include "velora/tts/rorudivur/Pipeline/RorudiVurSynthesizer.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"
#include "velora/tts/shared/EnglishTextNormalizer.h"
#include "velora/tts/shared/PhonemeChunker.h"

#include <unordered_set>
#include <utility>

namespace velora {

namespace {

// Every "ɾ" (the alveolar tap) as the "T" the model's vocabulary speaks.
std::string managerReplacingTaps(std::string phonemes) {
    // The tap takes two bytes in UTF-8 and "T" one, so after a replacement at + 1 is the byte
    // right behind the new "T". In "bˈʌɾɚ" the tap is found at byte 5 and the search goes on at 6,
    // giving "bˈʌTɚ".
    static constexpr std::string_view tap = "ɾ";
    for (auto at = phonemes.find(tap); at != std::string::npos; at = phonemes.find(tap, at + 1)) {
        phonemes.replace(at, tap.size(), "T");
    }
    return phonemes;
}

// Collects the vocabulary symbols that are neither letter, number nor whitespace: "," is kept, "a"
// is not. Taking them from the loaded vocabulary ties the English phonemizer's marks to what the
// model can encode.
std::unordered_set<std::string> managerVocabularyPunctuation(const RorudiVurVocab& vocab) {
    std::unordered_set<std::string> marks;
    for (const auto& [symbol, id] : vocab.map()) {
        if (!platform::text::isLetterCharacter(symbol) && !platform::text::isNumberCharacter(symbol) &&
            !platform::text::isWhitespaceCharacter(symbol)) {
            marks.insert(symbol);
        }
    }
    return marks;
}

}  // namespace

RorudiVurManager::RorudiVurManager(RorudiVurVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   std::optional<RorudiVurComputeUnits> computeUnits,
                                   std::shared_ptr<RorudiVurModelStore> modelStore, RorudiVurVersion version,
                                   Hooks hooks)
    : store_(std::move(modelStore)),
      variant_(variant),
      hooks_(std::move(hooks)),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(variant.defaultVoice())) {
    // A store passed in is used as it is. The body reads hooks_, not the parameter hooks, which
    // was emptied by the move in the initializer list.
    if (!store_) {
        store_ = std::make_shared<RorudiVurModelStore>(std::move(directory),
                                                       computeUnits ? *computeUnits : RorudiVurComputeUnits::defaultUnits(),
                                                       variant, version, hooks_.modelLoader);
    }
    // Filling the empty hooks here lets the rest of the class call them without a check. An empty
    // modelLoader is left alone and handed on to the store.
    if (!hooks_.loadEnglishG2PModel) hooks_.loadEnglishG2PModel = [] { G2PModel::shared().loadIfNeeded(); };
    if (!hooks_.englishG2P) {
        hooks_.englishG2P = [](const std::string& word) { return G2PModel::shared().phonemize(word); };
    }
}

RorudiVurManager::~RorudiVurManager() = default;

void RorudiVurManager::initialize(const std::optional<std::vector<std::string>>& preloadVoices) {
    const auto os = platform::sysinfo::PlatformVersion::current();
    // Matches 26.4 and 26.5 only. It logs and carries on, so initialization still completes on
    // those systems.
    if (os.majorVersion == 26 && (os.minorVersion == 4 || os.minorVersion == 5)) {
        logger_.warning("This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis "
                        "(EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS "
                        "the 26.6 line still crashes. See " +
                        std::string(bnnsIssueURL));
    }
    store_->loadIfNeeded();
    if (variant_ == RorudiVurVariant::english) prepareEnglishFrontend();
    prepareLanguageFrontend();
    if (preloadVoices) {
        // The packs are dropped here; the call is made for the copy the store caches, which spares
        // the first request the load.
        for (const auto& voice : *preloadVoices) store_->voicePack(voice);
    }
}

bool RorudiVurManager::isAvailable() const { return store_->isLoaded(); }

void RorudiVurManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string RorudiVurManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

// The phonemizer holds its own copy of the custom lexicon, so it has to be discarded in the same
// locked step or requests would go on using the old pronunciations.
void RorudiVurManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    englishPhonemizer_.reset();
}

// The flag is set after all three steps, so an exception leaves it false and the next call starts
// again. The lock is free in between, which means two threads arriving together may both do the
// work.
void RorudiVurManager::prepareEnglishFrontend() {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_) return;
    }
    RorudiVurResourceDownloader::ensureG2PAssets(std::nullopt);
    hooks_.loadEnglishG2PModel();
    RorudiVurResourceDownloader::ensureEnglishLexicon(std::nullopt);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

std::string RorudiVurManager::englishPhonemes(std::string_view text) {
    prepareEnglishFrontend();
    return phonemizeEnglish(text).phonemes;
}

// The ready flag, the custom lexicon and the default voice survive, so a later
// prepareEnglishFrontend() returns at once if it had finished before.
void RorudiVurManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

// Returns a copy of the cached phonemizer or builds one from the vocabulary, the lexicons and the
// user's words. When something is unavailable it degrades in steps instead of failing: no
// vocabulary means no lexicons and no punctuation marks, no lexicon means the marks alone. The
// user's words are kept in both cases. Only the full phonemizer is cached, so after a degraded one
// the next request tries again.
RorudiVurEnglishPhonemizer RorudiVurManager::ensureEnglishPhonemizer() {
    std::unordered_map<std::string, std::string> custom;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_) return *englishPhonemizer_;
        custom = englishCustomLexicon_;
    }
    // custom is copied here, not moved, because it must stay intact until the full phonemizer at
    // the end takes it.
    const auto fallbackPhonemizer = [&](std::unordered_set<std::string> marks) {
        return RorudiVurEnglishPhonemizer({}, {}, custom, std::move(marks));
    };
    const auto warn = [&](const std::exception_ptr& error) {
        logger_.warning("English lexicon unavailable (" + platform::describeError(error) + "); using BART G2P only");
    };
    std::shared_ptr<const RorudiVurVocab> vocab;
    try {
        store_->loadIfNeeded();
        vocab = store_->vocabulary();
    } catch (...) {
        warn(std::current_exception());
        return fallbackPhonemizer({});
    }
    auto marks = managerVocabularyPunctuation(*vocab);
    const auto folder = RorudiVurResourceDownloader::ensureEnglishLexicon(std::nullopt);
    if (!folder) return fallbackPhonemizer(std::move(marks));
    try {
        std::unordered_set<std::string> symbols;
        for (const auto& [symbol, id] : vocab->map()) symbols.insert(symbol);
        englishLexiconCache_.ensureLoaded(*folder, symbols);
    } catch (...) {
        warn(std::current_exception());
        return fallbackPhonemizer(std::move(marks));
    }
    auto lexicons = englishLexiconCache_.lexicons();
    RorudiVurEnglishPhonemizer phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                          std::move(custom), std::move(marks));
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

// Taps are replaced last, on the joined string, so the rule covers words from the lexicons and
// from the G2P fallback alike.
RorudiVurManager::Frontend RorudiVurManager::phonemizeEnglish(std::string_view text) {
    auto normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const auto phonemizer = ensureEnglishPhonemizer();
    auto phonemes = phonemizer.phonemize(normalized, hooks_.englishG2P);
    return Frontend{std::move(normalized), managerReplacingTaps(std::move(phonemes))};
}

RorudiVurManager::Frontend RorudiVurManager::resolveFrontend(std::string_view text) {
    if (variant_ == RorudiVurVariant::english) return phonemizeEnglish(text);
    return resolveLanguageFrontend(text);
}

std::string RorudiVurManager::phonemes(std::string_view text) { return resolveFrontend(text).phonemes; }

RorudiVurSynthesisResult RorudiVurManager::runChain(std::string_view phonemes,
                                                    std::optional<std::string> normalizedText,
                                                    const std::optional<std::string>& voice, float speed) {
    store_->loadIfNeeded();
    const auto vocab = store_->vocabulary();
    const auto pack = store_->voicePack(voice ? *voice : defaultVoice());
    const auto ids = vocab->encode(phonemes);
    // The style row follows the length of the phoneme string, not the number of ids, which may
    // differ from it.
    const auto style = pack->slice(static_cast<std::int64_t>(RorudiVurVocab::phonemeLength(phonemes)));
    auto result = store_->version() == RorudiVurVersion::v3
                      ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed)
                      : RorudiVurSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, *store_);
    // The synthesizers receive only ids and style, so the two texts are added to the result
    // afterwards.
    result.normalizedText = std::move(normalizedText);
    result.phonemes = std::string(phonemes);
    return result;
}

// Each chunk picks the style row for its own length. A string of 1,200 scalars needs at least
// three chunks at the limit of 510.
RorudiVurSynthesisResult RorudiVurManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice, float speed) {
    auto frontend = resolveFrontend(text);
    const auto chunks =
        PhonemeChunker::chunk(frontend.phonemes, RorudiVurConstants::maxPhonemeLength,
                              PhonemeChunker::defaultBoundaryPunctuation(), /*countsUnicodeScalars=*/true);
    // With no chunk or a single one, the front end's own string is run, not the chunker's version
    // of it.
    if (chunks.size() < 2) return runChain(frontend.phonemes, frontend.normalizedText, voice, speed);
    std::vector<RorudiVurSynthesisResult> results;
    results.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        // Checked before each chunk, so a cancelled request stops at the next boundary and the
        // audio made so far is discarded.
        platform::dispatch::CancellationToken::current().throwIfCancelled();
        results.push_back(runChain(chunk, std::nullopt, voice, speed));
    }
    auto joined = RorudiVurSynthesisResult::concatenating(results);
    // The chunks ran without normalized text and each carries only its own phonemes, so the joined
    // result gets the complete strings here.
    joined.normalizedText = std::move(frontend.normalizedText);
    joined.phonemes = std::move(frontend.phonemes);
    return joined;
}

// Samples are written without level normalization. Whatever the writer throws becomes
// audioConversionFailed, which keeps the original error's text but not its type.
std::vector<std::uint8_t> RorudiVurManager::wavData(const RorudiVurSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), /*normalize=*/false);
    } catch (...) {
        throw RorudiVurError::audioConversionFailed(platform::describeError(std::current_exception()));
    }
}

std::vector<std::uint8_t> RorudiVurManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed) {
    return wavData(synthesizeDetailed(text, voice, speed));
}

// Neither the front end nor the chunker sees this string, so keeping it within the model's length
// is up to the caller. normalizedText stays empty in the result.
RorudiVurSynthesisResult RorudiVurManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed) {
    return runChain(phonemes, std::nullopt, voice, speed);
}

std::vector<std::uint8_t> RorudiVurManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice,
                                                                   float speed) {
    return wavData(synthesizeFromPhonemesDetailed(phonemes, voice, speed));
}

}  // namespace velora
