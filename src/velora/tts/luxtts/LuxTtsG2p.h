// The LuxTTS English grapheme-to-phoneme converter: a lexicon with context
// variants per word, multi-word phrases, homographs read from cue words, and
// letter names for spelling. Its data are two files of the program's resource
// bundle: the lexicon (TSV, one raw DEFLATE stream) and the aux JSON.
//
//   LuxTtsG2p g2p;   // from the resource bundle; LuxTtsError when missing
//   const auto* row = g2p.entries.count("hello") ? &g2p.entries.at("hello") : nullptr;
//
// Immutable once made: any number of threads may read it at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace velora {

class LuxTtsG2p {
public:
    // One lexicon line: the default pronunciation and its context variants.
    struct Row {
        std::string mid;                   // default (may be empty)
        std::optional<std::string> final{};  // at the end of a clause
        std::optional<std::string> unstr{};  // no stressed word and no pause follow
        std::optional<std::string> vowel{};  // before a vowel
        std::optional<std::string> pause{};  // before a pause
        std::optional<std::string> start{};  // at the start of a clause
        std::optional<std::string> rvar{};   // before "ɹ"

        bool operator==(const Row&) const = default;
    };

    // One multi-word entry of the aux file.
    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;    // first word capitalised
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;  // clause-initial and capitalised
        std::optional<std::string> rvar;
        bool atEndOnly = false;               // flags hold "$atend"
        std::vector<std::string> flagWords;   // the key's words

        bool operator==(const PhraseEntry&) const = default;
    };

    using StringSet = std::unordered_set<std::string>;

    // A token of the input with its code-point offsets (end exclusive).
    struct RawToken {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;

        bool operator==(const RawToken&) const = default;
    };

    // One element of a clause: a word as written, the parts of a hyphenated
    // compound (without the hyphens), or a finished pronunciation.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;                // word or literal
        std::vector<std::string> parts;  // hyph

        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string text) { return {Kind::literal, std::move(text), {}}; }
        bool operator==(const Item&) const = default;
    };

    // The cue counts of one clause, and the reading they give the next word.
    struct Counters {
        int verbCount = 0;
        int verbSCount = 0;
        int nounCount = 0;
        int pastCount = 0;

        // "verb", "past" or "noun", or none.
        std::optional<std::string> homographKey(std::string_view token) const;
    };

    // The context of one pronunciation choice.
    struct Context {
        std::optional<std::string> flag;           // homograph reading key
        bool atEnd = false;                        // ends the clause
        bool atStart = false;                      // starts the clause
        std::optional<std::string> nextFirstPhone; // first phone of what follows
        bool nextIsBreak = false;
        bool stressedAfter = false;                // a primary stress follows in the clause
    };

    // From the resource bundle's "luxtts_en_us_lexicon.tsv.zz" and
    // "luxtts_en_us_g2p_aux.json": LuxTtsError::tokenizerFailed("bundled G2P
    // resources missing") when either is absent, else as the other constructor.
    LuxTtsG2p();
    // File errors and the JSON parser's errors pass unchanged; a lexicon that
    // does not inflate or inflates past 64 MiB (naming the file), is not
    // UTF-8, or an aux file of the wrong shape fails with
    // LuxTtsError::tokenizerFailed.
    LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL);

    // Map keys and set members are canonical compositions (LuxTtsText::key).
    std::unordered_map<std::string, Row> entries;               // by the word as written
    std::unordered_map<std::string, PhraseEntry> phrases;       // lower-case words joined by spaces
    std::size_t maxPhraseLength = 1;                            // words of the longest phrase key
    std::unordered_map<std::string, std::map<std::string, std::string>> homographs;  // word -> reading -> phones
    StringSet verbf;
    StringSet verbsf;
    StringSet nounf;
    StringSet pastf;
    StringSet verbextend;
    StringSet pauseWords;    // "pause" and "brk"
    StringSet allcapsWords;  // "allcaps" without "abbrev"
    StringSet pastTimeWords;  // "pasttime": a past reading from elsewhere in the clause
    StringSet lastTimeWords;  // "lasttime": after "last", a past-time phrase
    StringSet presentWords;   // "presentf": before a verb, no past reading
    // Readings other than verb, past and noun ("material" for the metal lead,
    // "rip", "music") called for by the words around the homograph: the flag
    // set of the reading's name lists the words after it ("a lead pipe"), also
    // reached over one of "contextlink" and up to two more words ("a tear in
    // her dress"); "prev_" + the name lists the words before it ("made of lead"),
    // "prevend_" + the name those before it when it ends its clause ("lined
    // with lead.", where "with lead roles" says nothing) or stands before one
    // of "nextend_" + the name, which end a noun as the clause's end does ("an
    // invalid for years", where "an invalid password" says nothing);
    // "noprev_" + the name the words before it that rule the reading out ("the
    // wound the nurse cleaned", where "she wound the clock" is the past of wind).
    struct ContextWords {
        StringSet after;
        StringSet before;
        StringSet beforeAtEnd;
        StringSet endingAfter;
        StringSet notBefore;
    };
    std::map<std::string, ContextWords> contextReadings;
    StringSet contextLinks;   // "contextlink"
    StringSet verbNextWords;  // "verbnext": a homograph with no cue before one of them is the verb
    StringSet verbStartNextWords;  // "verbstart": a sentence's first homograph before one of them is the verb
    StringSet startVerbWords;      // "startverb": at a sentence's start the verb, its past needing a subject
    StringSet startPastNextWords;  // "startpast": after a startverb word, the past participle ("Read by")
    std::unordered_map<std::string, std::string> letters;       // lower-case letter -> its name

    // Raw English text to phonemes: the English normaliser, then
    // phonemizeNormalized. Never fails; "" when nothing is pronounced.
    std::string phonemize(std::string_view text) const;
    // Normalised text to phonemes: tokens, compounds, clauses and their
    // punctuation. A long text is read in pieces of at most 16 KiB, cut
    // where no reading looks across (after a sentence or a clause), so the
    // memory held stays bounded.
    std::string phonemizeNormalized(std::string_view text) const;
    // ASCII words with apostrophes, runs of decimal digits, and single code
    // points; white space skipped.
    static std::vector<RawToken> rawTokens(std::string_view text);

    // One pronunciation per unit of the clause (phrases, words, compounds,
    // literals), in order; breakBefore has one flag per item.
    std::vector<std::string> phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                             const std::vector<bool>& breakBefore) const;
    std::string selectWord(std::string_view word, const Context& context) const;
    std::string selectHyph(const std::vector<std::string>& parts, const Context& context) const;
    // The first character of a pronunciation that is no stress mark.
    static std::optional<std::string> firstPhone(std::string_view pronunciation);

    // The word's row (U+2019 read as "'"; as written, then lower-cased), or null.
    const Row* lookup(std::string_view word) const;
    // The pronunciation of a word the lexicon lacks: plural and possessive of a
    // known word, else letter spelling or camel-case parts.
    std::string oovPron(std::string_view word) const;
    // The pronunciation with the -s ending: "ɪz" after a sibilant, "s" after a
    // voiceless sound, else "z".
    static std::string suffixS(std::string_view pronunciation);
    // Letter names, "ˌ" on each but the last, which takes "ˈ".
    std::string spellLetters(std::string_view word) const;
    // The name without its stress marks, `mark` before its first vowel (or in front).
    static std::string letterNameWithStress(std::string_view name, std::string_view mark);
    // The word split at case boundaries: "HTMLParser" -> HTML, Parser.
    static std::vector<std::string> camelParts(std::string_view word);

    // The constant sets of the rules.
    static const std::set<std::string>& clausePunct();   // , . ! ? ; :
    static const std::set<std::string>& vowelScalars();  // vowels a phone may start with
    static const std::set<std::string>& stressMarks();   // ˈ ˌ
    static const std::set<std::string>& voiceless();     // p t k f θ s ʃ
    static const std::set<std::string>& sibilant();      // s z ʃ ʒ
    static const std::map<std::string, std::string>& contractionBase();  // won't -> will ...

private:
    // phonemizeNormalized for one piece, its white space not yet collapsed.
    // `inClause` says whether the text before the piece ended inside a clause
    // (the piece's first words then go on with it) and is set to whether the
    // piece does.
    std::string phonemizePiece(std::string_view text, bool& inClause) const;
    // The reading key of the homograph at `at` from the rest of its clause:
    // a context reading its neighbours call for ("material" before a material
    // noun), "verb" before one of verbNextWords when no cue gave a reading,
    // "past" for a verb with a past-time word in its clause and no modal before it;
    // else `flag`.
    std::optional<std::string> clauseHomographKey(const std::vector<Item>& items, std::size_t at,
                                                  std::optional<std::string> flag) const;
    // "Read carefully", "Tear along the line": a capitalised homograph that
    // starts a sentence, has a verb reading and stands before an adverb
    // (-ly) or one of verbStartNextWords is an imperative: "verb"; so is one
    // of startVerbWords before anything but startPastNextWords ("Read pages
    // 40-45"); else none.
    std::optional<std::string> imperativeKey(const std::vector<Item>& items) const;
    std::string selectWordRow(std::string_view word, const Context& context, bool useHomographs,
                              bool allowStart) const;
    void loadLexicon(const std::filesystem::path& lexiconURL);
    void loadAux(const std::filesystem::path& auxURL);
};

}  // namespace velora
