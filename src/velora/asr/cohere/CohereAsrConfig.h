// The fixed numbers of the Cohere speech model, its special tokens, and the 14
// languages it transcribes with the decoder prompt of each.
//
//   auto language = velora::CohereAsrConfig::languageFromRawValue("de");   // Language::german
//   auto prompt = velora::CohereAsrConfig::promptSequence(*language);      // 13764, 7, 4, 16, 76, 76, 5, 9, 11, 13
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace velora::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxSamples = 560000;
inline constexpr float chunkOverlapSeconds = 5.0f;
// The distance between the starts of consecutive windows of long audio.
inline constexpr float chunkHopSeconds() noexcept { return maxAudioSeconds - chunkOverlapSeconds; }
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
// Decoder positions the key-value cache holds, prompt included.
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

// The model's front-end numbers; callers build CohereMelSpectrogram::Config from them.
namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int pnc = 5;
inline constexpr int startOfContext = 7;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int emoUndefined = 16;
inline constexpr int wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean,
};

inline constexpr std::array<Language, 14> allCases = {
    Language::english, Language::french,  Language::german,   Language::spanish,    Language::italian,
    Language::portuguese, Language::dutch, Language::polish,  Language::greek,      Language::arabic,
    Language::japanese, Language::chinese, Language::vietnamese, Language::korean,
};

namespace detail {
struct LanguageEntry {
    std::string_view code;
    std::string_view englishName;
    int tokenId;
};
inline constexpr std::array<LanguageEntry, 14> languageTable = {{
    {"en", "English", 62},
    {"fr", "French", 69},
    {"de", "German", 76},
    {"es", "Spanish", 169},
    {"it", "Italian", 97},
    {"pt", "Portuguese", 149},
    {"nl", "Dutch", 60},
    {"pl", "Polish", 148},
    {"el", "Greek", 77},
    {"ar", "Arabic", 28},
    {"ja", "Japanese", 98},
    {"zh", "Chinese", 50},
    {"vi", "Vietnamese", 194},
    {"ko", "Korean", 110},
}};
constexpr const LanguageEntry& entry(Language language) noexcept {
    return languageTable[static_cast<std::size_t>(language)];
}
}  // namespace detail

// The language code, e.g. "en".
constexpr std::string_view rawValue(Language language) noexcept { return detail::entry(language).code; }
constexpr std::string_view englishName(Language language) noexcept { return detail::entry(language).englishName; }
// The language's token in the model's vocabulary.
constexpr int tokenId(Language language) noexcept { return detail::entry(language).tokenId; }

// The 10 ids the decoder is primed with; the language token stands fifth and sixth.
constexpr std::array<int, 10> promptSequence(Language language) noexcept {
    const int l = tokenId(language);
    return {SpecialTokens::wordBoundary, SpecialTokens::startOfContext, SpecialTokens::startToken,
            SpecialTokens::emoUndefined, l, l, SpecialTokens::pnc, SpecialTokens::noitn,
            SpecialTokens::notimestamp, SpecialTokens::nodiarize};
}

// The language whose code is exactly `code` (case-sensitive, no region), or none.
constexpr std::optional<Language> languageFromRawValue(std::string_view code) noexcept {
    for (auto language : allCases) {
        if (rawValue(language) == code) return language;
    }
    return std::nullopt;
}

}  // namespace velora::CohereAsrConfig
