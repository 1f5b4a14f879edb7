// The manager's front ends for Mandarin, Japanese, Spanish and French: the
// text normaliser's written-to-spoken pass for the language, then the front
// end the store builds and caches.
#include "velora/tts/rorudivur/RorudiVurManager.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "text_processing/text_processing.h"
#include "velora/tts/rorudivur/Assets/RorudiVurResourceDownloader.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"
#include "velora/tts/rorudivur/G2P/Spanish/SpanishG2P.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <array>
#include <memory>
#include <utility>

namespace velora {

namespace {

// Both ends belong to the range; a single code point is written with first equal to last.
struct ManagerLanguagesScalarRange {
    char32_t first;
    char32_t last;
};

// ASCII space and punctuation (no digits), ASCII letters, Latin and IPA
// letters with combining marks and Greek, phonetic extensions, general
// punctuation and the guillemets.
constexpr std::array<ManagerLanguagesScalarRange, 13> managerLanguagesPhonemeRanges = {{
    {0x0020, 0x002F},
    {0x003A, 0x0040},
    {0x005B, 0x0060},
    {0x007B, 0x007E},
    {0x0041, 0x005A},
    {0x0061, 0x007A},
    {0x00C0, 0x02FF},
    {0x0300, 0x03FF},
    {0x1D00, 0x1DBF},
    {0x2010, 0x2027},
    {0x2039, 0x203A},
    {0x00AB, 0x00AB},
    {0x00BB, 0x00BB},
}};

// The digits U+0030 to U+0039 fall in the gap between the first two ranges, so "3" is refused. So
// are control characters such as a newline, which lie below U+0020, and kana: "あ" is U+3042.
bool managerLanguagesIsPhonemeScalar(char32_t scalar) {
    for (const auto& range : managerLanguagesPhonemeRanges) {
        if (scalar >= range.first && scalar <= range.last) return true;
    }
    return false;
}

}  // namespace

// The store gets its copy of the phonemizer first, because the move below empties hooks. An empty
// multilingualG2P leaves the store's present one in place, whereas empty normaliser members do
// bring back the standard functions.
void RorudiVurManager::setLanguageHooks(LanguageHooks hooks) {
    if (hooks.multilingualG2P) store_->setMultilingualPhonemizer(hooks.multilingualG2P);
    std::lock_guard lock(mutex_);
    languageHooks_ = std::move(hooks);
}

void RorudiVurManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

// One scalar outside the ranges decides against the whole text. Plain ASCII words pass as well:
// "Hello" is taken as phonemes, "Hello 3" is not.
bool RorudiVurManager::passesJapanesePhonemeTest(std::string_view text) {
    if (text.empty()) return false;
    for (char32_t scalar : platform::text::unicodeScalars(text)) {
        if (!managerLanguagesIsPhonemeScalar(scalar)) return false;
    }
    return true;
}

std::string RorudiVurManager::normalizeWithFST(std::string_view text, const char* language) const {
    // The C interface would end the text at the first NUL and drop the rest.
    if (text.find('\0') != std::string_view::npos) return std::string(text);
    // The hooks are copied out under the lock and called after it is released, so a slow
    // normaliser doesn't block other callers and a concurrent setLanguageHooks() can't replace a
    // function while it runs.
    std::function<char*(const char*, const char*)> normalize;
    std::function<void(char*)> release;
    {
        std::lock_guard lock(mutex_);
        normalize = languageHooks_.textNormalizer;
        release = languageHooks_.releaseNormalizedText;
    }
    // Each default is filled in separately. A custom normaliser without its own release function
    // therefore has its strings passed to nemo_free_string, so a hook that allocates differently
    // must supply both.
    if (!normalize) normalize = [](const char* input, const char* code) { return nemo_tn_fst(input, code); };
    if (!release) release = [](char* output) { nemo_free_string(output); };
    // A string_view need not end in NUL, so the C call gets this copy, which is also the result
    // when the normaliser returns null.
    const std::string input(text);
    // The pointer owns the C string and releases it even if copying it throws; for null the
    // release function isn't called.
    const std::unique_ptr<char, std::function<void(char*)>> output(normalize(input.c_str(), language), release);
    if (!output) return input;
    return std::string(output.get());
}

// One letter anywhere is enough to pass. An empty result or bare punctuation such as "?!" throws,
// and the message quotes the caller's text, not the normalised form.
std::string RorudiVurManager::nonEmpty(std::string phonemes, std::string_view text) {
    for (const auto& character : platform::text::graphemeClusters(phonemes)) {
        if (platform::text::isLetterCharacter(character)) return phonemes;
    }
    throw RorudiVurError::inputProcessingFailed("G2P produced no phonemes for '" + RorudiVurError::inputExcerpt(text) +
                                                "'.");
}

// The returned objects are dropped here; the calls are made so that the store has them before the
// first request. Other variants do nothing in this step.
void RorudiVurManager::prepareLanguageFrontend() {
    if (variant_ == RorudiVurVariant::spanish) {
        store_->spanishLexicon();
    } else if (variant_ == RorudiVurVariant::french) {
        store_->frenchG2PPipeline();
        // The bundles behind the French front end's fallback.
        RorudiVurResourceDownloader::ensureMultilingualG2PAssets(std::nullopt);
    }
}

// An empty normalizedText in the result tells the caller that the input was taken as phonemes. In
// each branch the phonemes are made before normalized is moved into the result.
RorudiVurManager::Frontend RorudiVurManager::resolveLanguageFrontend(std::string_view text) {
    if (variant_ == RorudiVurVariant::mandarin) {
        store_->loadIfNeeded();
        auto normalized = normalizeWithFST(text, "zh");
        // Without a Han character the text is taken to be phonemes already.
        if (!MandarinG2P::looksLikeHanzi(normalized)) return Frontend{std::nullopt, std::move(normalized)};
        auto phonemes = store_->mandarinG2PPipeline().phonemize(normalized);
        return Frontend{std::move(normalized), std::move(phonemes)};
    }
    if (variant_ == RorudiVurVariant::japanese) {
        // The raw text is tested, so a phoneme string passes through unchanged. Mandarin differs:
        // its test comes after normalisation, and what it passes on is the normalised text.
        if (passesJapanesePhonemeTest(text)) return Frontend{std::nullopt, std::string(text)};
        auto normalized = normalizeWithFST(JapaneseCutlet::foldingHalfWidthForms(text), "ja");
        auto phonemes = store_->japaneseG2PPipeline()->phonemize(normalized);
        return Frontend{std::move(normalized), std::move(phonemes)};
    }
    if (variant_ == RorudiVurVariant::spanish) {
        auto normalized = normalizeWithFST(text, "es");
        const auto lexicon = store_->spanishLexicon();
        auto phonemes = nonEmpty(SpanishG2P::phonemize(normalized, *lexicon), text);
        return Frontend{std::move(normalized), std::move(phonemes)};
    }
    if (variant_ == RorudiVurVariant::french) {
        auto normalized = normalizeWithFST(text, "fr");
        auto phonemes = nonEmpty(store_->frenchG2PPipeline()->phonemize(normalized), text);
        return Frontend{std::move(normalized), std::move(phonemes)};
    }
    // English lands here only if a caller bypasses resolveFrontend(), which handles that variant
    // itself.
    throw RorudiVurError::inputProcessingFailed("the " + std::string(variant_.rawValue()) +
                                                " front end is not available in this build");
}

}  // namespace velora
