/*
 * Turns Mandarin text into a phoneme string in three stages. MandarinSegmentBuilder cuts the
 * characters into segments and notes which one-character segments have several readings;
 * applyModelChoices may replace those with readings the model picks; MandarinRenderer turns the
 * segments into symbols. Segment order is output order, and targets refer to segments and
 * characters by index, so nothing may be inserted, removed or reordered between segmenting and
 * applying the choices. The renderer holds syllables back until text, punctuation or the end
 * arrives, because erhua and tone sandhi depend on neighbouring syllables.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinG2P.h"

#include "platform/error/CancellationError.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/shared/AppLogger.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBopomofoMap.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinErhua.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinToneSandhi.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace velora {
namespace {

using MandarinSegment = MandarinG2P::Segment;
using MandarinSyllable = MandarinPinyinNormalizer::Syllable;

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe, so concurrent phonemize calls can share it.
const AppLogger& mandarinG2PLogger() {
    static const AppLogger logger("MandarinG2P");
    return logger;
}

// Classifies a whole grapheme cluster by its first scalar; later scalars such as combining marks
// are ignored. ASCII returns early without decoding, and an empty string gives 0, which run() then
// handles like ASCII text.
char32_t mandarinFirstScalar(std::string_view character) {
    if (character.empty()) return 0;
    if (static_cast<unsigned char>(character.front()) < 0x80) return static_cast<unsigned char>(character.front());
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return scalars.empty() ? 0 : scalars.front();
}

bool mandarinIsAllowedPunctuation(const std::string& character) {
    static const std::unordered_set<std::string> marks(MandarinBopomofoMap::allowedPunctuation().begin(),
                                                       MandarinBopomofoMap::allowedPunctuation().end());
    return marks.contains(character);
}

// Applied by normalizeText before segmenting, so run() meets the mapped forms. A mark mapped to
// ASCII that is not allowed punctuation still reaches the output, through the literal branch.
const std::unordered_map<std::string, std::string>& mandarinPunctuationMap() {
    static const std::unordered_map<std::string, std::string> table = {
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"},        {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"}, {"』", "\u201D"},
    };
    return table;
}

// Builds the segment list of one character list; see MandarinG2P::segment.
class MandarinSegmentBuilder {
public:
    // Keeps references to its arguments, so the dictionary, lexicon and character list must
    // outlive the builder. A null hmm is valid and makes runWords split a run into single
    // characters.
    MandarinSegmentBuilder(const MandarinPinyinDict& dict, const MandarinJiebaHmm* hmm,
                           const MandarinCustomLexicon& lexicon, const std::vector<std::string>& chars)
        : dict_(dict), hmm_(hmm), lexicon_(lexicon), chars_(chars) {
        result_.segments.reserve(chars.size());
    }

    // Walks the characters once, trying the branches in order of priority, and moves the result
    // out at the end, so a builder serves for one call.
    MandarinG2P::SegmentResult run() {
        // The floor of 2 is the shortest phrase that phraseLengthAt looks for.
        const std::size_t maxLen = std::max<std::size_t>(dict_.maxPhraseCharCount(), 2);
        std::size_t i = 0;
        while (i < chars_.size()) {
            const std::string& c = chars_[i];
            // Tested before the ASCII branch, since a mark such as a comma is ASCII too and would
            // otherwise be swallowed into a literal.
            if (mandarinIsAllowedPunctuation(c)) {
                flushRun();
                flushLiteral();
                result_.segments.push_back(MandarinSegment::punctuation(c));
                ++i;
            } else if (mandarinFirstScalar(c) <= 127) {
                // The pending Han run must be written before this character joins literal_, or the
                // two would swap places in the output. Successive ASCII characters find the run
                // empty and simply extend the literal.
                flushRun();
                literal_ += c;
                ++i;
            } else if (const auto hit = lexicon_.longestMatch(chars_, i)) {
                // A custom entry is tried before the dictionary, so it wins where both match.
                // Because ASCII was handled above, an entry can match only from a non-ASCII
                // character.
                flushRun();
                flushLiteral();
                emitLexiconHit(hit->tokens);
                // Advancing by at least one character guarantees that the loop ends even if a
                // match reports length 0.
                i += std::max<std::size_t>(hit->length, 1);
            } else if (const std::size_t length = phraseLengthAt(i, maxLen); length > 0) {
                flushRun();
                flushLiteral();
                std::string word;
                for (std::size_t k = i; k < i + length; ++k) word += chars_[k];
                result_.segments.push_back(MandarinSegment::pinyin(dict_.phrases().at(word), word));
                i += length;
            } else {
                // The start is recorded with the first character of a run, because appendWord
                // needs it to turn offsets within the run into positions in chars_.
                if (hanRun_.empty()) hanRunStart_ = i;
                hanRun_.push_back(c);
                ++i;
            }
        }
        flushRun();
        flushLiteral();
        return std::move(result_);
    }

private:
    // The longest dictionary phrase of two or more characters starting at `i`; 0 for none.
    std::size_t phraseLengthAt(std::size_t i, std::size_t maxLen) const {
        const std::size_t left = chars_.size() - i;
        if (left < 2 || dict_.phrases().empty()) return 0;
        const std::size_t longest = std::min(left, maxLen);
        std::string joined;
        // Byte length of the joined text after each character, so that shorter candidates can be
        // cut without splitting a character. Four three-byte characters give 3, 6, 9, 12, and the
        // loop below tries 12, 9 and then 6 bytes.
        std::vector<std::size_t> ends;
        for (std::size_t k = 0; k < longest; ++k) {
            joined += chars_[i + k];
            ends.push_back(joined.size());
        }
        // Going from long to short makes the first hit the longest. Stopping at 2 leaves single
        // characters to the Han run.
        for (std::size_t length = longest; length >= 2; --length) {
            joined.resize(ends[length - 1]);
            if (dict_.phrases().contains(joined)) return length;
        }
        return 0;
    }

    void flushLiteral() {
        if (literal_.empty()) return;
        result_.segments.push_back(MandarinSegment::literal(std::move(literal_)));
        // A moved-from string has an unspecified value, so it is cleared before more text is
        // added.
        literal_.clear();
    }

    // Splits the pending run into words, each a list of grapheme clusters. The words must cover
    // the run in order, because flushRun adds up their sizes to find character positions.
    std::vector<std::vector<std::string>> runWords() const {
        std::vector<std::vector<std::string>> words;
        if (!hmm_) {
            for (const std::string& character : hanRun_) words.push_back({character});
            return words;
        }
        std::string text;
        for (const std::string& character : hanRun_) text += character;
        for (const std::string& word : hmm_->segment(text)) words.push_back(platform::text::graphemeClusters(word));
        return words;
    }

    void flushRun() {
        if (hanRun_.empty()) return;
        // Whatever is in literal_ was read before the run began, since an ASCII character flushes
        // the run before it is stored. It therefore has to go out first.
        flushLiteral();
        std::size_t offset = 0;
        for (const std::vector<std::string>& word : runWords()) {
            appendWord(word, offset);
            offset += word.size();
        }
        hanRun_.clear();
    }

    void appendWord(const std::vector<std::string>& word, std::size_t offset) {
        if (word.size() > 1) {
            std::string joined;
            for (const std::string& character : word) joined += character;
            const auto phrase = dict_.phrases().find(joined);
            if (phrase != dict_.phrases().end()) {
                result_.segments.push_back(MandarinSegment::pinyin(phrase->second, joined));
                return;
            }
        }
        // A word that is not in the dictionary is read character by character, each one becoming a
        // segment of its own.
        for (std::size_t j = 0; j < word.size(); ++j) {
            const std::string& character = word[j];
            const auto readings = dict_.singles().find(static_cast<std::uint32_t>(mandarinFirstScalar(character)));
            if (readings == dict_.singles().end() || readings->second.empty()) {
                // A character without a reading passes through as text. In the renderer such a
                // literal ends the current stretch, so sandhi does not reach across it.
                result_.segments.push_back(MandarinSegment::literal(character));
                continue;
            }
            // Two or more readings make the character a target. The size of the segment list
            // before the push is the index the new segment will get; a run starting at 5, a word
            // at offset 2 and j = 1 give character position 8.
            if (readings->second.size() >= 2)
                result_.targets.push_back({result_.segments.size(), hanRunStart_ + offset + j});
            // The first reading is the default and stands unless applyModelChoices replaces the
            // segment.
            result_.segments.push_back(MandarinSegment::pinyin({readings->second.front()}, character));
        }
    }

    // Symbol runs reach the output verbatim; syllables are encoded with their neighbours.
    void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens) {
        // At most one of the two buffers holds anything at a time, because each branch empties the
        // other first. Two pinyin tokens, one bopomofo token and another pinyin token thus become
        // a list of two syllables, a literal and a list of one, in that order.
        std::vector<MandarinSyllable> syllables;
        std::string symbols;
        for (const MandarinCustomLexicon::Token& token : tokens) {
            if (token.kind() == MandarinCustomLexicon::Token::Kind::bopomofo) {
                if (!syllables.empty()) result_.segments.push_back(MandarinSegment::syllableList(std::move(syllables)));
                syllables.clear();
                symbols += token.symbols();
            } else {
                if (!symbols.empty()) result_.segments.push_back(MandarinSegment::literal(std::move(symbols)));
                symbols.clear();
                syllables.push_back(token.pinyin());
            }
        }
        // Since one of the buffers is empty here, the order of these two lines does not affect the
        // output.
        if (!syllables.empty()) result_.segments.push_back(MandarinSegment::syllableList(std::move(syllables)));
        if (!symbols.empty()) result_.segments.push_back(MandarinSegment::literal(std::move(symbols)));
    }

    const MandarinPinyinDict& dict_;
    const MandarinJiebaHmm* hmm_;
    const MandarinCustomLexicon& lexicon_;
    const std::vector<std::string>& chars_;
    MandarinG2P::SegmentResult result_;
    // Text waiting to become one literal segment; it precedes hanRun_ whenever both are filled.
    std::string literal_;
    std::vector<std::string> hanRun_;
    // Position in chars_ of the first character of hanRun_; meaningful only while the run is not
    // empty.
    std::size_t hanRunStart_ = 0;
};

// The output of one render: syllables wait in a stretch until a flush gives
// them erhua merging, sandhi and their symbols.
class MandarinRenderer {
public:
    // Collects syllables or writes text. Text forces a flush first, so that syllables read earlier
    // land before it; as a result, syllables on either side of it do not influence each other.
    void add(const MandarinSegment& segment) {
        switch (segment.kind) {
        case MandarinSegment::Kind::pinyin:
            addPinyin(segment);
            break;
        case MandarinSegment::Kind::syllables:
            pendingSyllables_.insert(pendingSyllables_.end(), segment.syllables.begin(), segment.syllables.end());
            // Lexicon syllables come without characters, so the new places are filled with empty
            // strings. The 一 rule therefore leaves these syllables alone.
            pendingHan_.resize(pendingSyllables_.size());
            // The characters behind these syllables are not known here, so a later 儿 must not be
            // judged by the ones that came before them.
            pendingChars_.clear();
            break;
        case MandarinSegment::Kind::punctuation:
        case MandarinSegment::Kind::literal:
        case MandarinSegment::Kind::bopomofoOverride:
            flush();
            output_ += segment.text;
            break;
        }
    }

    // Flushes the last stretch, which no text segment has closed, and moves the output away; the
    // renderer is finished after this call.
    std::string finish() {
        flush();
        return std::move(output_);
    }

private:
    // Normalises the readings and appends them to the stretch, keeping pendingHan_ as long as
    // pendingSyllables_ even when the word and its readings differ in number.
    void addPinyin(const MandarinSegment& segment) {
        std::vector<MandarinSyllable> syllables;
        syllables.reserve(segment.readings.size());
        for (const std::string& reading : segment.readings)
            syllables.push_back(MandarinPinyinNormalizer::normalize(reading));
        const std::vector<std::string> word = platform::text::graphemeClusters(segment.text);
        // Marks the 儿 for merging in flush. The size check ensures that the last syllable belongs
        // to the last character, and pendingChars_ must still hold just what precedes the word,
        // which is why the word is appended to it further down.
        if (!syllables.empty() && word.size() == syllables.size() && syllables.back().base == "er" &&
            MandarinErhua::isSuffix(word, pendingChars_))
            syllables.back().isErhuaSuffix = true;
        pendingSyllables_.insert(pendingSyllables_.end(), syllables.begin(), syllables.end());
        if (word.size() == syllables.size()) pendingHan_.insert(pendingHan_.end(), word.begin(), word.end());
        // Pads with empty strings when the characters could not be paired with the syllables, so
        // indexing by syllable stays valid.
        pendingHan_.resize(pendingSyllables_.size());
        pendingChars_.insert(pendingChars_.end(), word.begin(), word.end());
    }

    // 一 read as a numeral keeps its own tone: in digit strings (二零一四), after
    // 第 and inside numbers (第一, 十一), in month names and dates (一月, 月一日),
    // and before 号. Elsewhere it changes before the next tone (一天, 一样).
    bool yiKeepsItsTone(std::size_t i) const {
        static const std::set<std::string> digits{"零", "〇", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
        static const std::set<std::string> numberBefore{"第", "零", "〇", "一", "二", "三", "四", "五", "六", "七",
                                                        "八", "九", "十", "百", "千", "万", "亿", "两"};
        // Neighbours are looked up within the current stretch only; at its edges, and beside
        // syllables of unknown character, they are empty and match no rule. In 第一天 the 第 before
        // keeps the tone, while in 一天 nothing does.
        const std::string before = i > 0 ? pendingHan_[i - 1] : std::string();
        const std::string after = i + 1 < pendingHan_.size() ? pendingHan_[i + 1] : std::string();
        return numberBefore.count(before) || digits.count(after) || after == "月" || after == "号" ||
               (before == "月" && after == "日");
    }

    // Tone 0 takes such a 一 out of the sandhi rules while they run.
    std::vector<std::size_t> shieldNumeralYi() {
        std::vector<std::size_t> shielded;
        for (std::size_t i = 0; i < pendingSyllables_.size(); ++i) {
            MandarinSyllable& syllable = pendingSyllables_[i];
            if (pendingHan_[i] == "一" && syllable.base == "yi" && syllable.tone == 1 && yiKeepsItsTone(i)) {
                syllable.tone = 0;
                shielded.push_back(i);
            }
        }
        return shielded;
    }

    // Ends the stretch. The order matters: numerals are shielded while syllables and characters
    // still line up, 儿 is merged so that sandhi sees the final neighbours, and tones are restored
    // before encoding.
    void flush() {
        if (!pendingSyllables_.empty()) {
            const std::size_t count = pendingSyllables_.size();
            std::vector<std::size_t> shielded = shieldNumeralYi();
            MandarinErhua::merge(pendingSyllables_);
            MandarinToneSandhi::apply(pendingSyllables_);
            // Merging 儿 removes syllables; with none removed the indexes still hold.
            if (pendingSyllables_.size() == count) {
                // Tone 1 is correct for every shielded index, because only syllables with tone 1
                // were shielded.
                for (const std::size_t i : shielded) pendingSyllables_[i].tone = 1;
            } else {
                // After a merge, later syllables have moved forward: if 花儿第一 shrinks from four
                // syllables to three, 一 goes from index 3 to 2. The shielded ones are therefore
                // found by base and tone instead.
                for (MandarinSyllable& syllable : pendingSyllables_)
                    if (syllable.base == "yi" && syllable.tone == 0) syllable.tone = 1;
            }
            for (const MandarinSyllable& syllable : pendingSyllables_) {
                // A syllable without an encoding is logged and left out, and the rest continue. If
                // nothing at all is left, phonemize reports the failure.
                const auto symbols = MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua);
                if (symbols)
                    output_ += *symbols;
                else
                    mandarinG2PLogger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                                                std::to_string(syllable.tone) + "'");
            }
            pendingSyllables_.clear();
        }
        // The character lists describe the finished stretch and must go with it, even when there
        // were no syllables, or they would be taken as neighbours of the next one.
        pendingHan_.clear();
        pendingChars_.clear();
    }

    std::string output_;
    std::vector<MandarinSyllable> pendingSyllables_;
    std::vector<std::string> pendingHan_;  // the character of each pending syllable, "" when not known
    // Characters before the next word in this stretch, used to judge a 儿; emptied by a flush and
    // by lexicon syllables.
    std::vector<std::string> pendingChars_;
};

// The ranges span whole blocks, so unassigned code points inside them count as well. 中 (U+4E2D)
// falls in the first range, while the kana あ (U+3042) falls in none.
bool mandarinIsHanScalar(char32_t scalar) {
    return (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
           (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x2FA1F) ||
           (scalar >= 0x30000 && scalar <= 0x3134F) || scalar == 0x3007;
}

// Works on scalars so that multi-byte white space is removed whole. For text that is all white
// space, begin reaches the end, the second loop stops at once and the result is empty.
std::string mandarinTrimmedWhiteSpace(const std::string& text) {
    std::u32string scalars = platform::text::unicodeScalars(text);
    std::size_t begin = 0;
    while (begin < scalars.size() && platform::text::isWhiteSpace(scalars[begin])) ++begin;
    std::size_t end = scalars.size();
    while (end > begin && platform::text::isWhiteSpace(scalars[end - 1])) --end;
    if (begin == 0 && end == scalars.size()) return text;
    return platform::text::utf8FromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace

// Expects one reading per character but does not check it; addPinyin copes with a mismatch by
// skipping the erhua test and leaving the characters unknown.
MandarinSegment MandarinSegment::pinyin(std::vector<std::string> readings, std::string word) {
    Segment segment;
    segment.kind = Kind::pinyin;
    segment.readings = std::move(readings);
    segment.text = std::move(word);
    return segment;
}

MandarinSegment MandarinSegment::syllableList(std::vector<MandarinSyllable> syllables) {
    Segment segment;
    segment.kind = Kind::syllables;
    segment.syllables = std::move(syllables);
    return segment;
}

// The three kinds that carry only a text.
static MandarinSegment mandarinTextSegment(MandarinSegment::Kind kind, std::string text) {
    MandarinSegment segment;
    segment.kind = kind;
    segment.text = std::move(text);
    return segment;
}

MandarinSegment MandarinSegment::punctuation(std::string character) {
    return mandarinTextSegment(Kind::punctuation, std::move(character));
}

MandarinSegment MandarinSegment::literal(std::string text) {
    return mandarinTextSegment(Kind::literal, std::move(text));
}

MandarinSegment MandarinSegment::bopomofoOverride(std::string text) {
    return mandarinTextSegment(Kind::bopomofoOverride, std::move(text));
}

// Starts with an empty lexicon object and not a null pointer, because segment and customLexicon()
// dereference it without a test.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<const MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {
    // Tests the member, as the parameter has already been moved from.
    if (!dict_) throw std::invalid_argument("MandarinG2P: no pinyin dictionary");
}

// Delegates first, so a null dictionary throws before the lexicon is set.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon)
    : MandarinG2P(std::move(dict), nullptr, nullptr) {
    setCustomLexicon(std::move(customLexicon));
}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : MandarinG2P(std::make_shared<const MandarinPinyinDict>(std::move(dict)), std::move(customLexicon)) {}

// Puts a new object in place and leaves the old one unchanged, since copies of this front end may
// still point to it.
void MandarinG2P::setCustomLexicon(MandarinCustomLexicon customLexicon) {
    customLexicon_ = std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon));
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    return std::any_of(scalars.begin(), scalars.end(), mandarinIsHanScalar);
}

std::string MandarinG2P::normalizeText(std::string_view text) {
    std::string out;
    bool inWhiteSpace = false;
    for (const std::string& character : platform::text::graphemeClusters(text)) {
        if (platform::text::isWhiteSpace(mandarinFirstScalar(character))) {
            // Writes one space at the start of a white-space run and none before the first visible
            // character. A trailing run still leaves one space, which the final trim removes.
            if (!out.empty() && !inWhiteSpace) out += ' ';
            inWhiteSpace = true;
            continue;
        }
        inWhiteSpace = false;
        const auto mapped = mandarinPunctuationMap().find(character);
        out += mapped == mandarinPunctuationMap().end() ? character : mapped->second;
    }
    return mandarinTrimmedWhiteSpace(out);
}

MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string>& chars) const {
    return MandarinSegmentBuilder(*dict_, jiebaHmm_.get(), *customLexicon_, chars).run();
}

// Numbers are read from the raw text, before punctuation is mapped. The same chars list goes to
// segment and to the model, because the target positions index into it.
std::string MandarinG2P::phonemize(std::string_view text) const {
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty()) throw RorudiVurError::inputProcessingFailed("(empty input)");
    const std::vector<std::string> chars = platform::text::graphemeClusters(normalized);
    SegmentResult segmented = segment(chars);
    // Without a model or without ambiguous characters the dictionary readings stand and inference
    // is skipped.
    if (g2pw_ && !segmented.targets.empty()) applyModelChoices(chars, segmented);
    std::string phonemes = render(segmented.segments);
    if (phonemes.empty())
        throw RorudiVurError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    RorudiVurError::inputExcerpt(text) + "'");
    return phonemes;
}

void MandarinG2P::applyModelChoices(const std::vector<std::string>& chars, SegmentResult& segmented) const {
    std::vector<std::int64_t> positions;
    positions.reserve(segmented.targets.size());
    for (const PolyphoneTarget& target : segmented.targets) positions.push_back(static_cast<std::int64_t>(target.charPos));
    std::map<std::int64_t, std::string> chosen;
    try {
        chosen = g2pw_->disambiguate(chars, positions);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        mandarinG2PLogger().warning(std::string("g2pW disambiguation failed (") + error.what() +
                                    ") \u2014 falling back to dict pick");
        // No segment has been touched yet, so all the dictionary readings remain.
        return;
    }
    for (const PolyphoneTarget& target : segmented.targets) {
        const auto label = chosen.find(static_cast<std::int64_t>(target.charPos));
        // A target the model gave no answer for keeps its dictionary reading.
        if (label == chosen.end() || target.segmentIdx >= segmented.segments.size()) continue;
        // Replaces one segment with one, so the indexes held by the remaining targets stay valid.
        // An override is text to the renderer: it ends the stretch and takes no part in sandhi.
        segmented.segments[target.segmentIdx] =
            Segment::bopomofoOverride(MandarinPolyphoneCatalog::toneDigitForm(label->second));
    }
}

// Uses a new renderer for each call, so no pending state carries over between texts.
std::string MandarinG2P::render(const std::vector<Segment>& segments) const {
    MandarinRenderer renderer;
    for (const Segment& segment : segments) renderer.add(segment);
    return renderer.finish();
}

}  // namespace velora
