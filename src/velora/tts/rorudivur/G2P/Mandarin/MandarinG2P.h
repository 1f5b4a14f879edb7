// The Mandarin front end of the Kokoro engine: text in, the model's phoneme
// string out (bopomofo-based symbols with tone digits, punctuation, and any
// text it cannot convert passed through unchanged).
//
//   numbers read → punctuation and spaces normalised → segments (custom
//   lexicon, dictionary phrases, Han runs through the segmenter or per
//   character) → polyphones picked by the g2pW model → erhua merge and tone
//   sandhi per stretch between flushes → symbols
//
// A value: copies share the (immutable) dictionary, segmenter and model, and
// each holds its own custom lexicon, so changing one copy's lexicon leaves
// the others alone. Calls are independent and may run concurrently.
//
//   MandarinG2P g2p(dict, jiebaHmm, g2pw);     // segmenter and model may be null
//   g2p.setCustomLexicon(lexicon);
//   std::string phonemes = g2p.phonemize("你好，世界！");
#pragma once

#include "velora/tts/rorudivur/G2P/Mandarin/MandarinCustomLexicon.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2pwModel.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmm.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinDict.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velora {

class MandarinG2P {
public:
    // One unit of segmented text.
    struct Segment {
        enum class Kind {
            pinyin,            // readings (one per character of `text`, the word)
            syllables,         // custom-lexicon syllables, encoded with their neighbours
            punctuation,       // one allowed punctuation character (`text`)
            literal,           // text passed through unchanged
            bopomofoOverride,  // a reading chosen by the polyphone model, tone-digit form
        };

        Kind kind = Kind::literal;
        std::string text;                   // the word, punctuation, literal or override text
        std::vector<std::string> readings;  // pinyin
        std::vector<MandarinPinyinNormalizer::Syllable> syllables;

        static Segment pinyin(std::vector<std::string> readings, std::string word);
        static Segment syllableList(std::vector<MandarinPinyinNormalizer::Syllable> syllables);
        static Segment punctuation(std::string character);
        static Segment literal(std::string text);
        static Segment bopomofoOverride(std::string text);

        bool operator==(const Segment&) const = default;
    };

    // A polyphonic character read per character: the index of its one-character
    // pinyin segment and its index in the whole character list.
    struct PolyphoneTarget {
        std::size_t segmentIdx = 0;
        std::size_t charPos = 0;

        bool operator==(const PolyphoneTarget&) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> targets;

        bool operator==(const SegmentResult&) const = default;
    };

    // Segmenter and model may be null (the front end then reads Han runs per
    // character and keeps dictionary readings); the custom lexicon starts empty.
    // Throws std::invalid_argument for a null dictionary.
    MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                std::shared_ptr<const MandarinG2pwModel> g2pw);
    // No segmenter, no model.
    explicit MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         MandarinCustomLexicon customLexicon = MandarinCustomLexicon::empty());
    explicit MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon = MandarinCustomLexicon::empty());

    const MandarinPinyinDict& dict() const noexcept { return *dict_; }
    const std::shared_ptr<const MandarinJiebaHmm>& jiebaHmm() const noexcept { return jiebaHmm_; }
    const std::shared_ptr<const MandarinG2pwModel>& g2pw() const noexcept { return g2pw_; }
    const MandarinCustomLexicon& customLexicon() const noexcept { return *customLexicon_; }
    void setCustomLexicon(MandarinCustomLexicon customLexicon);

    // Throws RorudiVurError::inputProcessingFailed with "(empty input)" for a
    // text that is empty after normalisation, and with "Mandarin G2P produced
    // no phonemes for input '<text>'" when nothing renders. A failing model is
    // logged (warning) and the dictionary readings are kept.
    std::string phonemize(std::string_view text) const;

    // Cuts characters (grapheme clusters) into segments and lists the
    // polyphones read per character.
    SegmentResult segment(const std::vector<std::string>& chars) const;

    // Whether the text holds a Han character (CJK unified ideographs and their
    // extensions, compatibility ideographs, 〇).
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation to ASCII (、 too; 「」『』 to curly quotes), every
    // whitespace run to one space, both ends trimmed.
    static std::string normalizeText(std::string_view text);

private:
    // Replaces the dictionary reading of every target the model answers for;
    // a failing model is logged and changes nothing.
    void applyModelChoices(const std::vector<std::string>& chars, SegmentResult& segmented) const;
    std::string render(const std::vector<Segment>& segments) const;

    std::shared_ptr<const MandarinPinyinDict> dict_;
    std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<const MandarinG2pwModel> g2pw_;
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace velora
