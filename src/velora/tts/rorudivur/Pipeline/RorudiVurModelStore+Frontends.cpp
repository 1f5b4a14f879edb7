// The model store's language front ends: the Mandarin front end with its
// dictionary, segmenter and polyphone model, the Japanese and French front
// ends and the Spanish exception lexicon, built on first request and kept until
// cleanup(). Nothing is built under the store's lock; a build that fails
// leaves nothing in the cache.
#include "velora/tts/rorudivur/Pipeline/RorudiVurModelStore.h"

#include "platform/error/ErrorChain.h"
#include "velora/tts/g2p/MultilingualG2PModel.h"
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <stdexcept>
#include <utility>

namespace velora {

namespace {

constexpr std::string_view storeFrontendsFrenchLexicon = "fr_lexicon_cache.json";
constexpr std::string_view storeFrontendsSpanishLexicon = "es_lexicon_cache.json";

// Wraps the lexicon that RorudiVurLexicon::empty() refers to in a shared_ptr whose deleter does
// nothing, since the pointer does not own that object and must not delete it.
const std::shared_ptr<const RorudiVurLexicon>& storeFrontendsEmptyLexicon() {
    static const std::shared_ptr<const RorudiVurLexicon> empty(&RorudiVurLexicon::empty(),
                                                               [](const RorudiVurLexicon*) {});
    return empty;
}

// The French front end's fallback. Every call asks for the multilingual
// bundles again: the downloader looks at the disk and fetches only what is
// missing.
std::optional<std::string> storeFrontendsFrenchFallback(const RorudiVurModelStore::MultilingualPhonemizer& phonemizer,
                                                        const std::string& word) {
    RorudiVurResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
    auto pieces = phonemizer ? phonemizer(word, MultilingualG2PLanguage::french)
                             : MultilingualG2PModel::shared().phonemize(word, MultilingualG2PLanguage::french);
    // None and an empty list differ: none is passed on as no answer, while an empty list gives an
    // empty string. Pieces are joined with no separator, so "a" and "b" become "ab".
    if (!pieces) return std::nullopt;
    std::string joined;
    for (const auto& piece : *pieces) joined += piece;
    return joined;
}

}  // namespace

// The caller holds mutex_. Clearing the retry time as well lets the next spanishLexicon() call try
// at once instead of waiting out an earlier failure. The custom lexicon, clock and phonemizer are
// settings, not loaded data, and stay.
void RorudiVurModelStore::dropLanguageFrontendsLocked() {
    mandarinG2P_.reset();
    japaneseG2P_.reset();
    frenchG2P_.reset();
    spanishLexiconCache_.reset();
    spanishLexiconRetryAfter_.reset();
}

void RorudiVurModelStore::setMonotonicClock(MonotonicClock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void RorudiVurModelStore::setMultilingualPhonemizer(MultilingualPhonemizer phonemizer) {
    std::lock_guard lock(mutex_);
    multilingualPhonemizer_ = std::move(phonemizer);
}

// Copies the repository folder under the lock, builds without it, then locks again to store the
// result. Two first callers can therefore both build; the later one replaces the cached front end,
// and each returns its own.
MandarinG2P RorudiVurModelStore::mandarinG2PPipeline() {
    std::optional<std::filesystem::path> repo;
    {
        std::lock_guard lock(mutex_);
        if (mandarinG2P_) return *mandarinG2P_;
        repo = repoDirectory_;
    }
    if (variant_ != RorudiVurVariant::mandarin) {
        throw RorudiVurError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    }
    if (!repo) throw RorudiVurError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    auto g2p = buildMandarinG2P(*repo);
    {
        std::lock_guard lock(mutex_);
        // The lexicon as it stands now: one set during the build is not lost.
        g2p.setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = g2p;
    }
    logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(g2p.dict().phrases().size()) +
                 ", singles=" + std::to_string(g2p.dict().singles().size()) +
                 ", jieba=" + (g2p.jiebaHmm() ? "true" : "false") + ", g2pw=" + (g2p.g2pw() ? "on" : "off") + ")");
    return g2p;
}

// The dictionary is required and its errors pass to the caller; the segmenter and the polyphone
// model are optional and arrive as null when they cannot be had.
MandarinG2P RorudiVurModelStore::buildMandarinG2P(const std::filesystem::path& repo) const {
    namespace constants = RorudiVurConstants;
    const auto assets = RorudiVurResourceDownloader::ensureMandarinG2P(repo);
    auto dict = std::make_shared<const MandarinPinyinDict>(MandarinPinyinDict::load(
        assets / constants::g2pPinyinSingleFile, assets / constants::g2pPinyinPhrasesFile));
    auto jieba = loadJiebaHmmIfAvailable(repo);
    return MandarinG2P(std::move(dict), std::move(jieba), loadG2pwIfAvailable(repo));
}

// Tells two cases apart: no folder gives null with nothing logged here, while a folder whose
// tables fail to load is logged as a warning. In both the front end is still built.
std::shared_ptr<const MandarinJiebaHmm> RorudiVurModelStore::loadJiebaHmmIfAvailable(
    const std::filesystem::path& repo) const {
    const auto folder = RorudiVurResourceDownloader::ensureMandarinJiebaHmm(repo);
    if (!folder) return nullptr;
    try {
        auto hmm = std::make_shared<const MandarinJiebaHmm>(MandarinJiebaHmmTables::load(*folder));
        logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(hmm->tables.emit.size()) + ")");
        return hmm;
    } catch (...) {
        logger_.warning("Jieba HMM tables failed to parse (" + platform::describeError(std::current_exception()) +
                        "); HMM segmentation disabled.");
        return nullptr;
    }
}

std::shared_ptr<const MandarinG2pwModel> RorudiVurModelStore::loadG2pwIfAvailable(
    const std::filesystem::path& repo) const {
    namespace constants = RorudiVurConstants;
    const auto folder = RorudiVurResourceDownloader::ensureMandarinG2pw(repo);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / constants::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / constants::g2pwPolyphonicCharsFile);
        coreml::MLModelConfiguration configuration;
        // Fixed here whatever computeUnits_ says: the store's placement covers the chain's stages,
        // not this model.
        configuration.computeUnits = coreml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = loader_(*folder / constants::g2pwModelBundle, configuration);
        // A null model is turned into an exception so that it takes the same path as an unreadable
        // file: logged, then null. Passing it on would build a polyphone model around nothing.
        if (!model) throw std::runtime_error("the model loader gave no model for " + std::string(constants::g2pwModelBundle));
        return std::make_shared<const MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                         MandarinBertTokenizer::defaultMaxLength);
    } catch (...) {
        logger_.info("g2pW load failed (" + platform::describeError(std::current_exception()) +
                     ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

void RorudiVurModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    std::lock_guard lock(mutex_);
    // Stored even with no front end cached, because mandarinG2PPipeline() applies it when a build
    // finishes.
    mandarinCustomLexicon_ = std::move(lexicon);
    // The cached front end changes; copies handed out earlier keep their own.
    if (mandarinG2P_) mandarinG2P_->setCustomLexicon(mandarinCustomLexicon_);
}

std::shared_ptr<JapaneseG2P> RorudiVurModelStore::japaneseG2PPipeline() {
    std::optional<std::filesystem::path> repo;
    {
        std::lock_guard lock(mutex_);
        if (japaneseG2P_) return japaneseG2P_;
        repo = repoDirectory_;
    }
    if (variant_ != RorudiVurVariant::japanese) {
        throw RorudiVurError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
    }
    // Before a load there is no repository folder, so the downloader names the one for this
    // variant and directory_.
    const auto root = repo ? *repo : RorudiVurResourceDownloader::repositoryDirectory(variant_, directory_);
    auto g2p = std::make_shared<JapaneseG2P>(RorudiVurResourceDownloader::ensureJapaneseG2P(root));
    {
        std::lock_guard lock(mutex_);
        // A front end stored by another caller meanwhile is replaced; that caller keeps its own
        // alive through its shared_ptr.
        japaneseG2P_ = g2p;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return g2p;
}

std::shared_ptr<FrenchG2P> RorudiVurModelStore::frenchG2PPipeline() {
    MultilingualPhonemizer phonemizer;
    {
        std::lock_guard lock(mutex_);
        if (frenchG2P_) return frenchG2P_;
        // Copied here and captured by value below, so the front end keeps this phonemizer when
        // setMultilingualPhonemizer() is called later, and the fallback needs no store lock.
        phonemizer = multilingualPhonemizer_;
    }
    if (variant_ != RorudiVurVariant::french) {
        throw RorudiVurError::inputProcessingFailed("French G2P requested on a non-french store");
    }
    // The lexicon lives in the downloader's default Kokoro folder whatever the store's directory.
    auto lexicon = RorudiVurLexicon::load(
        RorudiVurResourceDownloader::ensureLexiconCache(storeFrontendsFrenchLexicon, std::nullopt));
    // Counted before the lexicon is moved into the front end.
    const auto entries = lexicon.lower.size();
    auto g2p = std::make_shared<FrenchG2P>(std::move(lexicon), [phonemizer](const std::string& word) {
        return storeFrontendsFrenchFallback(phonemizer, word);
    });
    {
        std::lock_guard lock(mutex_);
        frenchG2P_ = g2p;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return g2p;
}

// Tries the cache, then the retry time, then a download and parse. The inner handler deals with a
// failed attempt and sets the retry time; the outer one catches what goes wrong around it, since
// an exception leaving a noexcept function would end the process.
std::shared_ptr<const RorudiVurLexicon> RorudiVurModelStore::spanishLexicon() noexcept {
    try {
        MonotonicClock clock;
        {
            std::lock_guard lock(mutex_);
            if (spanishLexiconCache_) return spanishLexiconCache_;
            // One copy of the clock serves both the check and the new deadline, even if
            // setMonotonicClock() is called in between. It runs with mutex_ held, so a replacement
            // must not call back into the store: the mutex is not recursive.
            clock = clock_ ? clock_ : MonotonicClock([] { return std::chrono::steady_clock::now(); });
            // Strictly earlier: a failure at 1000 s sets 1300 s, so a call at 1299 s gets the
            // empty lexicon and one at 1300 s tries again.
            if (spanishLexiconRetryAfter_ && clock() < *spanishLexiconRetryAfter_) return storeFrontendsEmptyLexicon();
        }
        try {
            auto lexicon = std::make_shared<const RorudiVurLexicon>(RorudiVurLexicon::load(
                RorudiVurResourceDownloader::ensureLexiconCache(storeFrontendsSpanishLexicon, std::nullopt)));
            {
                std::lock_guard lock(mutex_);
                spanishLexiconCache_ = lexicon;
            }
            logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
            return lexicon;
        } catch (...) {
            logger_.warning("Spanish lexicon unavailable (" + platform::describeError(std::current_exception()) +
                            "); using spelling rules only");
            std::lock_guard lock(mutex_);
            // Counted from the end of the failed attempt, so a slow download does not use up the
            // pause.
            spanishLexiconRetryAfter_ = clock() + spanishLexiconRetryDelay;
        }
    } catch (...) {
        // Out of memory or a throwing test clock: the rules alone still speak.
    }
    return storeFrontendsEmptyLexicon();
}

}  // namespace velora
