/*
 * Loads the pronunciation tables into memory: a compressed tab-separated lexicon, then a JSON
 * document of phrases, homographs, word sets and letter names. Words from both sources are stored
 * under LuxTtsText::key, so a lookup has to put its word through the same function. Within the
 * JSON, the homographs are filled before the context word sets, which are derived from their
 * reading names. The functions at the end supply fixed sets of phone symbols and punctuation,
 * shared by all instances.
 */
#include "velora/tts/luxtts/LuxTtsG2p.h"

#include "platform/fs/MappedFile.h"
#include "platform/fs/RawDeflate.h"
#include "platform/fs/ResourceBundle.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/luxtts/LuxTtsError.h"
#include "velora/tts/luxtts/LuxTtsText.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace velora {

namespace {

using Json = nlohmann::json;

// Passed to reserve as a size hint, not a limit: a longer lexicon still loads.
constexpr std::size_t luxG2pLexiconCapacity = 140000;
// The lexicon's raw DEFLATE stream declares no size; the real one inflates to
// a few MB, so anything past this is a damaged or hostile file.
constexpr std::size_t luxG2pInflatedLexiconLimit = std::size_t{64} << 20;

// Being noreturn lets the lookup lambda in loadAux end its failure branch here without returning a
// reference.
[[noreturn]] void luxG2pMalformed() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// A column past the end of a short row and an empty cell both give nullopt, so an absent variant
// is never stored as an empty string.
std::optional<std::string> luxG2pOptionalField(const std::vector<std::string_view>& fields, std::size_t index) {
    if (index >= fields.size() || fields[index].empty()) return std::nullopt;
    return std::string(fields[index]);
}

// A member of the wrong type counts as absent here, whereas the flag sets and the homograph
// readings throw for one.
std::optional<std::string> luxG2pStringMember(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The key's words: pieces between spaces, empty pieces dropped.
std::vector<std::string> luxG2pWords(std::string_view key) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // The bound includes key.size() for a key that ends in a space: the last pass finds an empty
    // piece and stops. "a  lot" with two spaces gives "a" and "lot"; an empty key gives no words.
    while (start <= key.size()) {
        const std::size_t space = key.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? key.size() : space;
        if (end > start) words.emplace_back(key.substr(start, end - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return words;
}

// A set missing from the document is simply empty, which loadAux relies on when it asks for names
// that few readings have. A set that is present must be an array of strings.
LuxTtsG2p::StringSet luxG2pFlagSet(const Json& flagSets, const char* name) {
    LuxTtsG2p::StringSet set;
    const auto found = flagSets.find(name);
    if (found == flagSets.end()) return set;
    if (!found->is_array()) luxG2pMalformed();
    for (const auto& member : *found) {
        if (!member.is_string()) luxG2pMalformed();
        set.insert(LuxTtsText::key(member.get<std::string>()));
    }
    return set;
}

LuxTtsG2p::PhraseEntry luxG2pPhrase(const std::string& key, const Json& value) {
    if (!value.is_object()) luxG2pMalformed();
    LuxTtsG2p::PhraseEntry entry;
    entry.mid = luxG2pStringMember(value, "mid");
    entry.midcap = luxG2pStringMember(value, "midcap");
    entry.final = luxG2pStringMember(value, "final");
    entry.vowel = luxG2pStringMember(value, "vowel");
    entry.start = luxG2pStringMember(value, "start");
    entry.startcap = luxG2pStringMember(value, "startcap");
    entry.rvar = luxG2pStringMember(value, "r");
    const auto flags = value.find("flags");
    // One member that is not a string makes the whole flags array ignored: ["$atend", 1] leaves
    // atEndOnly at its default.
    if (flags != value.end() && flags->is_array() &&
        std::all_of(flags->begin(), flags->end(), [](const Json& flag) { return flag.is_string(); })) {
        for (const auto& flag : *flags) {
            if (flag.get<std::string>() == "$atend") entry.atEndOnly = true;
        }
    }
    // The words come from the key as written in the JSON, while the phrase itself is stored under
    // its LuxTtsText::key form.
    entry.flagWords = luxG2pWords(key);
    return entry;
}

}  // namespace

LuxTtsG2p::LuxTtsG2p() {
    const auto lexicon = platform::fs::ResourceBundle::url("luxtts_en_us_lexicon.tsv", "zz");
    const auto aux = platform::fs::ResourceBundle::url("luxtts_en_us_g2p_aux", "json");
    // Both resources are located before either is read, so a missing one is reported without first
    // inflating the lexicon.
    if (!lexicon || !aux) throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    loadLexicon(*lexicon);
    loadAux(*aux);
}

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path& lexiconURL, const std::filesystem::path& auxURL) {
    loadLexicon(lexiconURL);
    loadAux(auxURL);
}

void LuxTtsG2p::loadLexicon(const std::filesystem::path& lexiconURL) {
    std::string text;
    {
        // The inner scope ends the mapping once the text is inflated into its own string, before
        // parsing starts.
        const platform::fs::MappedFile file(lexiconURL);
        try {
            text = platform::fs::inflateRaw(file.bytes(), luxG2pInflatedLexiconLimit);
        } catch (const platform::fs::RawDeflateSizeError&) {
            throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + lexiconURL.string() +
                                               " inflates past " + std::to_string(luxG2pInflatedLexiconLimit) +
                                               " bytes");
        } catch (const platform::fs::RawDeflateError& error) {
            throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
        }
    }
    // One check covers the whole text. The splits below fall on tabs and line feeds, bytes that
    // never occur inside a multi-byte UTF-8 character, so each field stays valid too.
    if (!platform::text::isValidUTF8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    entries.reserve(luxG2pLexiconCapacity);
    const std::string_view all(text);
    std::vector<std::string_view> fields;
    std::size_t lineStart = 0;
    while (lineStart < all.size()) {
        // A line feed after a carriage return is one character with it, not a line end.
        std::size_t lineEnd = all.find('\n', lineStart);
        // The search goes on past each such pair, so rows must be separated by bare line feeds;
        // "a\tb\r\nc\td" is a single row whose second field is "b\r\nc".
        while (lineEnd != std::string_view::npos && lineEnd > 0 && all[lineEnd - 1] == '\r') {
            lineEnd = all.find('\n', lineEnd + 1);
        }
        // A last row without a line feed runs to the end of the text, and lineStart then passes
        // the end and stops the loop.
        if (lineEnd == std::string_view::npos) lineEnd = all.size();
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.empty()) continue;
        fields.clear();
        std::size_t fieldStart = 0;
        while (true) {
            const std::size_t tab = line.find('\t', fieldStart);
            fields.push_back(line.substr(fieldStart, tab == std::string_view::npos ? std::string_view::npos
                                                                                   : tab - fieldStart));
            // Columns after the eighth are dropped. The eighth field itself still ends at its tab.
            if (tab == std::string_view::npos || fields.size() == 8) break;
            fieldStart = tab + 1;
        }
        // A row needs a word and a tab; the mid column may be empty and is then stored as an empty
        // string.
        if (fields.size() < 2) continue;
        Row row;
        row.mid = std::string(fields[1]);
        row.final = luxG2pOptionalField(fields, 2);
        row.unstr = luxG2pOptionalField(fields, 3);
        row.vowel = luxG2pOptionalField(fields, 4);
        row.pause = luxG2pOptionalField(fields, 5);
        row.start = luxG2pOptionalField(fields, 6);
        row.rvar = luxG2pOptionalField(fields, 7);
        // When a word occurs twice, the later row replaces the earlier one whole, with no merging
        // of columns. The row holds copies, since the fields are views into text, which is gone on
        // return.
        entries.insert_or_assign(LuxTtsText::key(fields[0]), std::move(row));
    }
}

void LuxTtsG2p::loadAux(const std::filesystem::path& auxURL) {
    Json document;
    {
        const platform::fs::MappedFile file(auxURL);
        const auto* begin = reinterpret_cast<const char*>(file.data());
        // A syntax error leaves as the JSON library's own exception; a document that parses but
        // has the wrong shape gives tokenizerFailed.
        document = Json::parse(begin, begin + file.size());
    }
    if (!document.is_object()) luxG2pMalformed();
    // The four tables are required, and all are looked up before any is stored. The references
    // point into document, which outlives their use.
    const auto member = [&document](const char* name) -> const Json& {
        const auto found = document.find(name);
        if (found == document.end() || !found->is_object()) luxG2pMalformed();
        return *found;
    };
    const Json& phraseTable = member("phrases");
    const Json& homographTable = member("homographs");
    const Json& flagSets = member("flag_sets");
    const Json& letterTable = member("letters");

    for (const auto& [key, value] : phraseTable.items()) {
        PhraseEntry entry = luxG2pPhrase(key, value);
        // Has to run before the entry is moved into the map, which would take its words away. A
        // key of three words raises the maximum to at least 3.
        maxPhraseLength = std::max(maxPhraseLength, entry.flagWords.size());
        phrases.insert_or_assign(LuxTtsText::key(key), std::move(entry));
    }
    for (const auto& [word, readings] : homographTable.items()) {
        if (!readings.is_object()) luxG2pMalformed();
        std::map<std::string, std::string> byReading;
        for (const auto& [reading, phones] : readings.items()) {
            if (!phones.is_string()) luxG2pMalformed();
            // Reading names are kept as written, not passed through LuxTtsText::key, because they
            // are compared with literals and built into flag set names below.
            byReading.insert_or_assign(reading, phones.get<std::string>());
        }
        homographs.insert_or_assign(LuxTtsText::key(word), std::move(byReading));
    }
    verbf = luxG2pFlagSet(flagSets, "verbf");
    verbsf = luxG2pFlagSet(flagSets, "verbsf");
    nounf = luxG2pFlagSet(flagSets, "nounf");
    pastf = luxG2pFlagSet(flagSets, "pastf");
    verbextend = luxG2pFlagSet(flagSets, "verbextend");
    pauseWords = luxG2pFlagSet(flagSets, "pause");
    // The result is the union of "pause" and "brk"; a word in both is kept once.
    pauseWords.merge(luxG2pFlagSet(flagSets, "brk"));
    allcapsWords = luxG2pFlagSet(flagSets, "allcaps");
    // A word listed under both "allcaps" and "abbrev" ends up outside allcapsWords, so this must
    // follow the line that fills it.
    for (const auto& abbreviation : luxG2pFlagSet(flagSets, "abbrev")) allcapsWords.erase(abbreviation);
    pastTimeWords = luxG2pFlagSet(flagSets, "pasttime");
    lastTimeWords = luxG2pFlagSet(flagSets, "lasttime");
    presentWords = luxG2pFlagSet(flagSets, "presentf");
    contextLinks = luxG2pFlagSet(flagSets, "contextlink");
    verbNextWords = luxG2pFlagSet(flagSets, "verbnext");
    verbStartNextWords = luxG2pFlagSet(flagSets, "verbstart");
    startVerbWords = luxG2pFlagSet(flagSets, "startverb");
    startPastNextWords = luxG2pFlagSet(flagSets, "startpast");
    for (const auto& [word, readings] : homographs) {
        for (const auto& reading : readings) {
            const std::string& name = reading.first;
            // Verb, past and noun are skipped, their words being in the sets loaded above. A name
            // already stored is not gathered again for the next homograph.
            if (name == "verb" || name == "past" || name == "noun" || contextReadings.count(name)) continue;
            // A reading called "adj" would collect "adj", "prev_adj", "prevend_adj", "nextend_adj"
            // and "noprev_adj". The values are positional, so their order must match the fields of
            // ContextWords.
            ContextWords words{luxG2pFlagSet(flagSets, name.c_str()), luxG2pFlagSet(flagSets, ("prev_" + name).c_str()),
                               luxG2pFlagSet(flagSets, ("prevend_" + name).c_str()),
                               luxG2pFlagSet(flagSets, ("nextend_" + name).c_str()),
                               luxG2pFlagSet(flagSets, ("noprev_" + name).c_str())};
            // A reading with none of these three sets is left out, even if one of its other sets
            // has words.
            if (!words.after.empty() || !words.before.empty() || !words.beforeAtEnd.empty()) {
                contextReadings.emplace(name, std::move(words));
            }
        }
    }
    for (const auto& [letter, name] : letterTable.items()) {
        if (!name.is_string()) luxG2pMalformed();
        letters.insert_or_assign(LuxTtsText::key(letter), name.get<std::string>());
    }
}

const std::set<std::string>& LuxTtsG2p::clausePunct() {
    static const std::set<std::string> set{",", ".", "!", "?", ";", ":"};
    return set;
}

// Each member is a single code point, so a diphthong such as "aɪ" matches only when its symbols
// are tested one at a time.
const std::set<std::string>& LuxTtsG2p::vowelScalars() {
    static const std::set<std::string> set{"a",      "e",      "i",      "o",      "u",      "\u00e6", "\u0251",
                                           "\u0250", "\u0254", "\u0259", "\u025b", "\u025c", "\u026a", "\u028a",
                                           "\u028c", "\u0289", "\u0252", "\u025a", "\u1d7b"};
    return set;
}

// The IPA primary and secondary stress marks.
const std::set<std::string>& LuxTtsG2p::stressMarks() {
    static const std::set<std::string> set{"\u02c8", "\u02cc"};
    return set;
}

const std::set<std::string>& LuxTtsG2p::voiceless() {
    static const std::set<std::string> set{"p", "t", "k", "f", "\u03b8", "s", "\u0283"};
    return set;
}

// "s" and "ʃ" are in voiceless() as well, so code that treats the two groups differently has to
// test this one first.
const std::set<std::string>& LuxTtsG2p::sibilant() {
    static const std::set<std::string> set{"s", "z", "\u0283", "\u0292"};
    return set;
}

// Cutting "n't" off the first three would leave "wo", "ca" and "sha", so their base words are
// listed. The keys use the ASCII apostrophe; a typographic one finds nothing.
const std::map<std::string, std::string>& LuxTtsG2p::contractionBase() {
    // "let's" is "let us": it keeps its own cue instead of reading as "let is".
    static const std::map<std::string, std::string> map{
        {"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}, {"let's", "let's"}};
    return map;
}

}  // namespace velora
