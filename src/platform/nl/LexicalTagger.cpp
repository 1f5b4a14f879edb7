/*
 * Cuts a UTF-8 text into units with ICU's word breaker and gives each one a class from English
 * word lists, a few rules about neighbouring words and Unicode character properties. The
 * constructor does all the work: it splits the whole text first, then classes each unit with the
 * full list at hand, because some rules look ahead as well as back. What remains is a sorted list
 * of byte ranges without gaps, which lookups search by offset. The word lists are built once and
 * shared, while the break iterator is kept per thread.
 */
#include "platform/nl/LexicalTagger.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace platform::nl {
namespace {

// White space is kept apart from other non-words because it gets no class and neighbour searches
// step over it.
enum class TaggerUnitKind { word, number, space, other };

// The range is in bytes and half open. The key owns its text, since lowering the letters makes a
// string that exists nowhere in the input.
struct TaggerRawUnit {
    std::size_t begin = 0;
    std::size_t end = 0;
    TaggerUnitKind kind = TaggerUnitKind::other;
    std::string key;  // lower-case word for the lists; empty for non-words
};

using TaggerWordSet = std::unordered_set<std::string_view>;

// The set is built on first use, and C++ lets only one thread do so. Its views refer to string
// literals, so they cannot dangle. Ordinals such as "first" are not listed and so do not count as
// numbers.
const TaggerWordSet& taggerNumberWords() {
    static const TaggerWordSet words = {
        "zero",      "one",      "two",      "three",    "four",     "five",     "six",     "seven",
        "eight",     "nine",     "ten",      "eleven",   "twelve",   "thirteen", "fourteen", "fifteen",
        "sixteen",   "seventeen", "eighteen", "nineteen", "twenty",  "thirty",   "forty",   "fifty",
        "sixty",     "seventy",  "eighty",   "ninety",   "hundred",  "thousand", "million", "billion",
        "trillion",  "hundreds", "thousands", "millions", "billions", "dozen",
    };
    return words;
}

// These words are also in the closed verb list; this separate set answers whether the word before
// an ambiguous one calls for a verb.
const TaggerWordSet& taggerModals() {
    static const TaggerWordSet words = {"will", "would", "shall", "should", "can", "could", "may", "might", "must"};
    return words;
}

// Subject pronouns, also with a contracted modal ("we'll", "i'd").
const TaggerWordSet& taggerSubjectPronouns() {
    // Plain apostrophes are enough here, because taggerKey has already replaced the typographic
    // ones in the key being looked up.
    static const TaggerWordSet words = {
        "i",      "you",      "he",     "she",     "it",     "we",     "they",     "i'll",    "you'll",
        "he'll",  "she'll",   "it'll",  "we'll",   "they'll", "i'd",   "you'd",    "he'd",    "she'd",
        "we'd",   "they'd",
    };
    return words;
}

// emplace leaves an existing entry alone, so the order of the calls decides between classes;
// assigning through operator[] would let the last one win.
void taggerAddAll(std::unordered_map<std::string_view, LexicalClass>& table, LexicalClass lexicalClass,
                  std::initializer_list<std::string_view> words) {
    for (const auto word : words) table.emplace(word, lexicalClass);
}

// The closed English word classes; the first class listing a word wins.
const std::unordered_map<std::string_view, LexicalClass>& taggerClosedClasses() {
    static const auto table = [] {
        std::unordered_map<std::string_view, LexicalClass> made;
        taggerAddAll(made, LexicalClass::determiner,
                     {"a", "an", "the", "this", "that", "these", "those", "my", "your", "his", "her", "its", "our",
                      "their", "some", "any", "no", "every", "each", "either", "neither", "all", "both", "few",
                      "many", "much", "several", "another", "such", "what", "which", "whose"});
        taggerAddAll(made, LexicalClass::pronoun,
                     {"i", "me", "you", "he", "him", "she", "it", "we", "us", "they", "them", "myself", "yourself",
                      "himself", "herself", "itself", "ourselves", "yourselves", "themselves", "mine", "yours",
                      "hers", "ours", "theirs", "who", "whom", "someone", "somebody", "something", "anyone",
                      "anybody", "anything", "everyone", "everybody", "everything", "nobody", "nothing", "none",
                      "i'm", "you're", "he's", "she's", "it's", "we're", "they're", "i've", "you've", "we've",
                      "they've", "i'll", "you'll", "he'll", "she'll", "it'll", "we'll", "they'll", "i'd", "you'd",
                      "he'd", "she'd", "we'd", "they'd"});
        taggerAddAll(made, LexicalClass::particle, {"to", "not", "n't"});
        taggerAddAll(made, LexicalClass::preposition,
                     {"about", "above", "across", "after", "against", "along", "among", "around", "at", "before",
                      "behind", "below", "beneath", "beside", "besides", "between", "beyond", "by", "despite",
                      "down", "during", "except", "for", "from", "in", "inside", "into", "like", "near", "of",
                      "off", "on", "onto", "out", "outside", "over", "past", "per", "since", "through",
                      "throughout", "till", "toward", "towards", "under", "underneath", "until", "up", "upon",
                      "via", "with", "within", "without"});
        taggerAddAll(made, LexicalClass::conjunction,
                     {"and", "or", "but", "nor", "so", "yet", "because", "although", "though", "while", "whereas",
                      "if", "unless", "whether", "than"});
        taggerAddAll(made, LexicalClass::verb,
                     {"be", "am", "is", "are", "was", "were", "been", "being", "have", "has", "had", "having", "do",
                      "does", "did", "will", "would", "shall", "should", "can", "could", "may", "might", "must",
                      "ought", "don't", "doesn't", "didn't", "won't", "wouldn't", "can't", "couldn't", "shouldn't",
                      "isn't", "aren't", "wasn't", "weren't", "haven't", "hasn't", "hadn't", "mustn't"});
        taggerAddAll(made, LexicalClass::interjection,
                     {"oh", "ah", "hey", "hi", "hello", "wow", "oops", "ouch", "yes", "yeah", "yep", "nope", "ok",
                      "okay", "um", "uh", "hmm", "alas", "bye", "goodbye", "thanks"});
        return made;
    }();
    return table;
}

// ASCII letters lowered and the typographic apostrophe made plain: every
// listed word is ASCII, so no wider case mapping can make another match.
std::string taggerKey(std::string_view word) {
    std::string key;
    key.reserve(word.size());
    for (std::size_t i = 0; i < word.size(); ++i) {
        // The apostrophe is three bytes: the step of two plus the loop's own increment passes it,
        // so the six bytes of a typographic "It’s" become the four of "it's". Near the end compare
        // looks only at the bytes left, so it cannot read past the word.
        if (word.compare(i, 3, "\xE2\x80\x99") == 0) {
            key += '\'';
            i += 2;
            continue;
        }
        // Bytes of non-ASCII characters lie outside A to Z whether char is signed or not, so they
        // are copied unchanged.
        const char c = word[i];
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
}

// The range must not be empty, as U8_NEXT reads its first byte unchecked. Malformed UTF-8 gives a
// negative value, which callers have to expect.
UChar32 taggerFirstScalar(std::string_view text, std::size_t begin, std::size_t end) {
    std::int32_t index = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + begin);
    UChar32 scalar = 0;
    U8_NEXT(bytes, index, static_cast<std::int32_t>(end - begin), scalar);
    return scalar;
}

// The status is ICU's tag for the rule that ended the unit; `first` settles what the tag leaves
// open.
TaggerUnitKind taggerKindOf(std::int32_t status, UChar32 first) {
    if (status >= UBRK_WORD_NUMBER && status < UBRK_WORD_NUMBER_LIMIT) return TaggerUnitKind::number;
    // Kana and ideograph statuses lie above the letter range, so they count as words too. The
    // digit test makes "3rd" a number whichever of the two statuses it carries.
    if (status >= UBRK_WORD_LETTER) return u_isdigit(first) ? TaggerUnitKind::number : TaggerUnitKind::word;
    // A malformed first character is negative and falls through to `other`.
    if (first >= 0 && u_isUWhiteSpace(first)) return TaggerUnitKind::space;
    return TaggerUnitKind::other;
}

// One word break iterator per thread: making one costs more than tagging a
// sentence. It is only used inside taggerSplit, so no two taggers share it at once.
icu::BreakIterator& taggerWordBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    if (!iterator) {
        UErrorCode status = U_ZERO_ERROR;
        // The root locale keeps the breaks independent of the machine's language settings.
        iterator.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator) {
            // A failed iterator must not stay cached, or the next call on this thread would return
            // it without any check.
            iterator.reset();
            throw LexicalTaggerError(std::string("Lexical tagger could not break words: ") + u_errorName(status));
        }
    }
    return *iterator;
}

// Each unit begins where the one before ended, so together they cover the text in order; "Hi all"
// gives 0–2, 2–3 and 3–6. An empty text gives no units.
std::vector<TaggerRawUnit> taggerSplit(const std::string& text) {
    icu::BreakIterator& breaks = taggerWordBreaks();
    UErrorCode status = U_ZERO_ERROR;
    // Reading the bytes through a UText makes the iterator report byte offsets, not UTF-16 ones,
    // so "é" moves a boundary by two. The deleter closes the UText on an exception as well.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    // One status runs through both calls, so the check below covers opening the text as well as
    // setting it.
    if (U_SUCCESS(status)) breaks.setText(utext.get(), status);
    if (U_FAILURE(status)) {
        throw LexicalTaggerError(std::string("Lexical tagger could not break words: ") + u_errorName(status));
    }
    std::vector<TaggerRawUnit> units;
    std::int32_t begin = breaks.first();
    for (std::int32_t end = breaks.next(); end != icu::BreakIterator::DONE; begin = end, end = breaks.next()) {
        TaggerRawUnit unit;
        unit.begin = static_cast<std::size_t>(begin);
        unit.end = static_cast<std::size_t>(end);
        // The rule status belongs to the boundary found last, so it has to be read before the loop
        // calls next() again.
        unit.kind = taggerKindOf(breaks.getRuleStatus(), taggerFirstScalar(text, unit.begin, unit.end));
        if (unit.kind == TaggerUnitKind::word) {
            unit.key = taggerKey(std::string_view(text).substr(unit.begin, unit.end - unit.begin));
        }
        units.push_back(std::move(unit));
    }
    // The iterator must not keep pointing at this text's UText once it closes.
    breaks.setText(icu::UnicodeString());
    return units;
}

// Digits and spelled-out numbers count alike, so "7 plus three" satisfies the arithmetic rule in
// taggerWordClass.
bool taggerIsNumber(const TaggerRawUnit& unit) {
    return unit.kind == TaggerUnitKind::number ||
           (unit.kind == TaggerUnitKind::word && taggerNumberWords().contains(unit.key));
}

// The nearest unit before / after `index` that is not white space.
const TaggerRawUnit* taggerNeighbour(const std::vector<TaggerRawUnit>& units, std::size_t index, bool before) {
    // The unit at `index` is never its own neighbour. Null means that the text starts or ends
    // first, possibly after some white space.
    for (std::size_t i = index;;) {
        if (before) {
            if (i == 0) return nullptr;
            --i;
        } else {
            if (++i >= units.size()) return nullptr;
        }
        if (units[i].kind != TaggerUnitKind::space) return &units[i];
    }
}

// Meant for word and number units. The tests run from the most certain to the least: numbers,
// listed words, then words whose class depends on their neighbours.
LexicalClass taggerWordClass(const std::vector<TaggerRawUnit>& units, std::size_t index) {
    const TaggerRawUnit& unit = units[index];
    if (taggerIsNumber(unit)) return LexicalClass::number;
    const auto& closed = taggerClosedClasses();
    // A listed word has one class whatever stands around it, so "will" is a verb in "the will"
    // too.
    if (const auto found = closed.find(unit.key); found != closed.end()) return found->second;
    const TaggerRawUnit* previous = taggerNeighbour(units, index, true);
    // In "five plus three" the word joins two numbers and is a conjunction; in "five times"
    // nothing follows, so it ends up a noun.
    if (unit.key == "plus" || unit.key == "minus" || unit.key == "times") {
        const TaggerRawUnit* next = taggerNeighbour(units, index, false);
        if (previous && next && taggerIsNumber(*previous) && taggerIsNumber(*next)) return LexicalClass::conjunction;
    }
    // "we slash" and "to dash" give a verb, while "a dash" stays a noun because "a" is in none of
    // the three checks.
    if (unit.key == "dash" || unit.key == "slash" || unit.key == "hash" || unit.key == "pipe") {
        if (previous && previous->kind == TaggerUnitKind::word &&
            (previous->key == "to" || taggerModals().contains(previous->key) ||
             taggerSubjectPronouns().contains(previous->key))) {
            return LexicalClass::verb;
        }
    }
    // Words that no rule above caught all land here, "quickly" as well as "table".
    return LexicalClass::noun;
}

// Looks at the unit directly before, white space included, because the space is the clue: in `say
// "hi"` the first mark follows a space and opens, the second follows a word and closes.
bool taggerOpensQuote(const std::vector<TaggerRawUnit>& units, std::size_t index) {
    const TaggerRawUnit* previous = index == 0 ? nullptr : &units[index - 1];
    return previous == nullptr || previous->kind == TaggerUnitKind::space;
}

LexicalClass taggerPunctuationClass(const std::vector<TaggerRawUnit>& units, std::size_t index, UChar32 first) {
    // Malformed input has no character properties to ask for, so it leaves before the ICU lookups.
    if (first < 0) return LexicalClass::otherWord;
    const auto category = static_cast<UCharCategory>(u_charType(first));
    // Quotes go before the category switch: a straight mark would otherwise be otherPunctuation,
    // and the low mark „ would pass for an opening parenthesis. Only marks like « and » tell their
    // direction by category; the rest need the unit before them.
    if (u_hasBinaryProperty(first, UCHAR_QUOTATION_MARK)) {
        if (category == U_INITIAL_PUNCTUATION) return LexicalClass::openQuote;
        if (category == U_FINAL_PUNCTUATION) return LexicalClass::closeQuote;
        return taggerOpensQuote(units, index) ? LexicalClass::openQuote : LexicalClass::closeQuote;
    }
    // Full stops, question and exclamation marks share the category of the comma, so they must be
    // taken out before the switch.
    if (u_hasBinaryProperty(first, UCHAR_S_TERM)) return LexicalClass::sentenceTerminator;
    switch (category) {
        case U_START_PUNCTUATION: return LexicalClass::openParenthesis;
        case U_END_PUNCTUATION: return LexicalClass::closeParenthesis;
        case U_DASH_PUNCTUATION: return LexicalClass::dash;
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION: return LexicalClass::otherPunctuation;
        // Symbols such as "+" and "$" are not punctuation in Unicode and end here.
        default: return LexicalClass::otherWord;
    }
}

}  // namespace

// text_ is filled before the body runs, so the offsets refer to the stored copy and not to the
// emptied parameter. A failure in splitting leaves the constructor as LexicalTaggerError.
LexicalTagger::LexicalTagger(std::string text) : text_(std::move(text)) {
    const std::vector<TaggerRawUnit> raw = taggerSplit(text_);
    units_.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        Unit unit{raw[i].begin, raw[i].end, std::nullopt};
        switch (raw[i].kind) {
            // The class stays empty, which tag() passes on as "no class".
            case TaggerUnitKind::space: break;
            case TaggerUnitKind::number:
            case TaggerUnitKind::word: unit.lexicalClass = taggerWordClass(raw, i); break;
            case TaggerUnitKind::other:
                unit.lexicalClass = taggerPunctuationClass(raw, i, taggerFirstScalar(text_, unit.begin, unit.end));
                break;
        }
        // White space is stored too; without it, an offset on a space would be answered with the
        // class of the word before.
        units_.push_back(unit);
    }
}

std::optional<LexicalClass> LexicalTagger::tag(std::size_t utf8Offset) const {
    // The offset just past the last byte belongs to no unit; without this check the search would
    // answer with the last one.
    if (utf8Offset >= text_.size()) return std::nullopt;
    // Finds the first unit that begins after the offset, so the one before it holds the offset. In
    // "Hi all" the units begin at 0, 2 and 3: offset 4 leads to "all", a determiner, and offset 2
    // to the space. The search relies on units_ being sorted by begin.
    const auto after = std::upper_bound(units_.begin(), units_.end(), utf8Offset,
                                        [](std::size_t offset, const Unit& unit) { return offset < unit.begin; });
    // Stepping back from the first element would be undefined, so this case is answered first.
    if (after == units_.begin()) return std::nullopt;
    return std::prev(after)->lexicalClass;
}

}  // namespace platform::nl
