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
#include <vector>

namespace velora {

class LuxTtsG2p {
public:
    // One lexicon line: the default pronunciation and its context variants.
    struct Row {
        std::string mid;                   // default (may be empty)
        std::optional<std::string> final;  // at the end of a clause
        std::optional<std::string> unstr;  // no stressed word and no pause follow
        std::optional<std::string> vowel;  // before a vowel
        std::optional<std::string> pause;  // before a pause
        std::optional<std::string> start;  // at the start of a clause
        std::optional<std::string> rvar;   // before "ɹ"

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

    // From the resource bundle's "luxtts_en_us_lexicon.tsv.zz" and
    // "luxtts_en_us_g2p_aux.json": LuxTtsError::tokenizerFailed("bundled G2P
    // resources missing") when either is absent, else as the other constructor.
    LuxTtsG2p();
    // File errors and the JSON parser's errors pass unchanged; a lexicon that
    // does not inflate, is not UTF-8, or an aux file of the wrong shape fails
    // with LuxTtsError::tokenizerFailed.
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
    std::unordered_map<std::string, std::string> letters;       // lower-case letter -> its name

    // The constant sets of the rules.
    static const std::set<std::string>& clausePunct();   // , . ! ? ; :
    static const std::set<std::string>& vowelScalars();  // vowels a phone may start with
    static const std::set<std::string>& stressMarks();   // ˈ ˌ
    static const std::set<std::string>& voiceless();     // p t k f θ s ʃ
    static const std::set<std::string>& sibilant();      // s z ʃ ʒ
    static const std::map<std::string, std::string>& contractionBase();  // won't -> will ...

private:
    void loadLexicon(const std::filesystem::path& lexiconURL);
    void loadAux(const std::filesystem::path& auxURL);
};

}  // namespace velora
