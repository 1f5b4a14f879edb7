/*
 * Turns Japanese text into a string of phoneme symbols. phonemize drives the work: normalize first
 * rewrites digits, counters and kanji counts as kana readings, then the tokenizer splits the
 * result into words, which become phonemes word by word through kanaTable. The numbers must be
 * spelled out before tokenisation, because the choice of a reading needs the neighbouring
 * characters (the counter, a month, a fraction's の). Sounds are worked out inside one word at a
 * time, so joining split words in mergedWords also changes which kana see each other. The last
 * steps only arrange blanks and brackets. The tables are function-local constants, built on first
 * use and then shared.
 */
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"

#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseNumberReader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace velora::JapaneseCutlet {

namespace {

using platform::text::graphemeClusters;

std::string str(std::string_view text) { return std::string(text); }

// Looks at bytes, which is enough in UTF-8: each byte of a multi-byte character is 0x80 or above.
// Empty text counts as ASCII.
bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, since an empty one matches everywhere and the
// loop would not end.
std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The table's value, or none.
const std::string* lookup(std::string_view key) {
    // The pointer leads into the static table and stays valid. Null means no entry, which differs
    // from an entry with an empty value, such as the combining voicing marks at the table's end.
    const auto found = kanaTable().find(key);
    return found == kanaTable().end() ? nullptr : &found->second;
}

// Here a missing key and an empty value look the same; callers that must tell them apart use
// lookup.
std::string valueOrEmpty(std::string_view key) {
    const auto* value = lookup(key);
    return value ? *value : std::string();
}

// The last character (grapheme cluster) of a phoneme string removed.
std::string withoutLastCharacter(const std::string& text) {
    // Cuts the vowel off a kana's phonemes so that a small vowel can replace it: "nɯ" becomes "n",
    // and ぬぁ then gives "na".
    auto characters = graphemeClusters(text);
    if (!characters.empty()) characters.pop_back();
    std::string out;
    for (const auto& character : characters) out += character;
    return out;
}

// Compares bytes from the start, so a palatalised sound matches its base: "kʲi" starts with "k".
bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

// ん takes the place of articulation of what follows it.
std::string moraicNasal(std::optional<std::string_view> next) {
    // The decision rests on the phonemes of the next kana, not on its letter: before ぽ ("po") the
    // result is "m", before か ("ka") it is "ŋ", before に ("ɲi") it is "ɲ". At the end of a word,
    // or before something without a table value, it is "ɴ".
    const std::string following = next ? valueOrEmpty(*next) : std::string();
    if (following.empty()) return "ɴ";
    if (startsWithAny(following, {"m", "p", "b"})) return "m";
    if (startsWithAny(following, {"k", "ɡ"})) return "ŋ";
    if (startsWithAny(following, {"ɲ", "ʨ", "ʥ"})) return "ɲ";
    if (startsWithAny(following, {"n", "t", "d", "ɾ", "z"})) return "n";
    return "ɴ";
}

// Each word joined with the longest stretch of words after it, all of its
// character type, whose surfaces together make a word of the list. No stretch
// longer than the list's longest word can be one, which keeps a long text
// linear: a text of dictionary words is one run however long it is.
std::vector<Word> mergedWords(const std::vector<Word>& words, const WordSet& dictionaryWords) {
    // The limit is compared with surface.size() below, which counts bytes, so longest() has to be
    // a byte length too. A smaller unit count would cut off valid matches.
    const std::size_t longest = dictionaryWords.longest();
    std::vector<Word> merged;
    std::size_t runEnd = 0;  // where the run of the current word's character type ends
    std::size_t i = 0;
    while (i < words.size()) {
        // The end of a run is worked out once and kept until i passes it. Searching it again for
        // each word would make a long run of one type quadratic.
        if (i >= runEnd) {
            runEnd = i + 1;
            while (runEnd < words.size() && words[runEnd].charType == words[i].charType) ++runEnd;
        }
        // matched is the index after the last word of the best stretch, with 0 for no match. Since
        // k is at least 1, 0 can't be a real result.
        std::size_t matched = 0;
        std::string surface;
        std::string matchedSurface;
        // The loop goes on after a match, so a longer stretch replaces a shorter one. It starts
        // with the word alone and never crosses into another character type.
        for (std::size_t k = i + 1; k <= runEnd; ++k) {
            surface += words[k - 1].surface;
            if (surface.size() > longest) break;
            if (!dictionaryWords.contains(surface)) continue;
            matched = k;
            matchedSurface = surface;
        }
        // Starting from a copy of the first word keeps its character type, which the whole stretch
        // shares. Only the surface and the reading are rebuilt, the reading from all the joined
        // words.
        Word word = words[i];
        if (matched > 0) {
            word.surface = std::move(matchedSurface);
            word.hira.clear();
            for (std::size_t w = i; w < matched; ++w) word.hira += words[w].hira;
        }
        merged.push_back(std::move(word));
        // Without a match this moves on by one word, so the loop always advances. A match never
        // ends behind runEnd, so the cached run stays correct.
        i = std::max(matched, i + 1);
    }
    return merged;
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> options) {
    for (auto option : options) {
        if (text == option) return true;
    }
    return false;
}

// "»" belongs here because phonemize has turned ")" into it before the blanks around glottal stops
// are looked at.
bool isSentencePunctuation(std::string_view character) {
    return isOneOf(character, {"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"});
}

}  // namespace

// Keys are single hiragana, pairs of a kana and a small kana, and punctuation. Katakana has to
// pass katakanaToHiragana first, except ヷ to ヺ, which that function leaves alone and which
// therefore have entries here. っ, ん and ー are absent on purpose of lookup: singleMapping gives
// their sounds, which depend on the context. A new pair entry takes effect at once, since
// singleMapping tries pairs before single kana.
const Table& kanaTable() {
    static const Table table{
        {"ぁ", "a"},
        {"あ", "a"},
        {"ぃ", "i"},
        {"い", "i"},
        {"ぅ", "ɯ"},
        {"う", "ɯ"},
        {"ぇ", "e"},
        {"え", "e"},
        {"ぉ", "o"},
        {"お", "o"},
        {"か", "ka"},
        {"が", "ɡa"},
        {"き", "kʲi"},
        {"ぎ", "ɡʲi"},
        {"く", "kɯ"},
        {"ぐ", "ɡɯ"},
        {"け", "ke"},
        {"げ", "ɡe"},
        {"こ", "ko"},
        {"ご", "ɡo"},
        {"さ", "sa"},
        {"ざ", "ʣa"},
        {"し", "ɕi"},
        {"じ", "ʥi"},
        {"す", "sɨ"},
        {"ず", "zɨ"},
        {"せ", "se"},
        {"ぜ", "ʣe"},
        {"そ", "so"},
        {"ぞ", "ʣo"},
        {"た", "ta"},
        {"だ", "da"},
        {"ち", "ʨi"},
        {"ぢ", "ʥi"},
        {"つ", "ʦɨ"},
        {"づ", "zɨ"},
        {"て", "te"},
        {"で", "de"},
        {"と", "to"},
        {"ど", "do"},
        {"な", "na"},
        {"に", "ɲi"},
        {"ぬ", "nɯ"},
        {"ね", "ne"},
        {"の", "no"},
        {"は", "ha"},
        {"ば", "ba"},
        {"ぱ", "pa"},
        {"ひ", "çi"},
        {"び", "bʲi"},
        {"ぴ", "pʲi"},
        {"ふ", "ɸɯ"},
        {"ぶ", "bɯ"},
        {"ぷ", "pɯ"},
        {"へ", "he"},
        {"べ", "be"},
        {"ぺ", "pe"},
        {"ほ", "ho"},
        {"ぼ", "bo"},
        {"ぽ", "po"},
        {"ま", "ma"},
        {"み", "mʲi"},
        {"む", "mɯ"},
        {"め", "me"},
        {"も", "mo"},
        {"ゃ", "ja"},
        {"や", "ja"},
        {"ゅ", "jɯ"},
        {"ゆ", "jɯ"},
        {"ょ", "jo"},
        {"よ", "jo"},
        {"ら", "ɾa"},
        {"り", "ɾʲi"},
        {"る", "ɾɯ"},
        {"れ", "ɾe"},
        {"ろ", "ɾo"},
        {"ゎ", "βa"},
        {"わ", "βa"},
        {"ゐ", "i"},
        {"ゑ", "e"},
        {"を", "o"},
        {"ゔ", "vɯ"},
        {"ゕ", "ka"},
        {"ゖ", "ke"},
        {"ヷ", "va"},
        {"ヸ", "vʲi"},
        {"ヹ", "ve"},
        {"ヺ", "vo"},
        {"いぇ", "je"},
        {"うぃ", "βi"},
        {"うぇ", "βe"},
        {"うぉ", "βo"},
        {"きぇ", "kʲe"},
        {"きゃ", "kʲa"},
        {"きゅ", "kʲɨ"},
        {"きょ", "kʲo"},
        {"ぎゃ", "ɡʲa"},
        {"ぎゅ", "ɡʲɨ"},
        {"ぎょ", "ɡʲo"},
        {"くぁ", "kᵝa"},
        {"くぃ", "kᵝi"},
        {"くぇ", "kᵝe"},
        {"くぉ", "kᵝo"},
        {"ぐぁ", "ɡᵝa"},
        {"ぐぃ", "ɡᵝi"},
        {"ぐぇ", "ɡᵝe"},
        {"ぐぉ", "ɡᵝo"},
        {"しぇ", "ɕe"},
        {"しゃ", "ɕa"},
        {"しゅ", "ɕɨ"},
        {"しょ", "ɕo"},
        {"じぇ", "ʥe"},
        {"じゃ", "ʥa"},
        {"じゅ", "ʥɨ"},
        {"じょ", "ʥo"},
        {"ちぇ", "ʨe"},
        {"ちゃ", "ʨa"},
        {"ちゅ", "ʨɨ"},
        {"ちょ", "ʨo"},
        {"ぢゃ", "ʥa"},
        {"ぢゅ", "ʥɨ"},
        {"ぢょ", "ʥo"},
        {"つぁ", "ʦa"},
        {"つぃ", "ʦʲi"},
        {"つぇ", "ʦe"},
        {"つぉ", "ʦo"},
        {"てぃ", "tʲi"},
        {"てゅ", "tʲɨ"},
        {"でぃ", "dʲi"},
        {"でゅ", "dʲɨ"},
        {"とぅ", "tɯ"},
        {"どぅ", "dɯ"},
        {"にぇ", "ɲe"},
        {"にゃ", "ɲa"},
        {"にゅ", "ɲɨ"},
        {"にょ", "ɲo"},
        {"ひぇ", "çe"},
        {"ひゃ", "ça"},
        {"ひゅ", "çɨ"},
        {"ひょ", "ço"},
        {"びゃ", "bʲa"},
        {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"},
        {"ぴゃ", "pʲa"},
        {"ぴゅ", "pʲɨ"},
        {"ぴょ", "pʲo"},
        {"ふぁ", "ɸa"},
        {"ふぃ", "ɸʲi"},
        {"ふぇ", "ɸe"},
        {"ふぉ", "ɸo"},
        {"ふゅ", "ɸʲɨ"},
        {"ふょ", "ɸʲo"},
        {"みゃ", "mʲa"},
        {"みゅ", "mʲɨ"},
        {"みょ", "mʲo"},
        {"りゃ", "ɾʲa"},
        {"りゅ", "ɾʲɨ"},
        {"りょ", "ɾʲo"},
        {"ゔぁ", "va"},
        {"ゔぃ", "vʲi"},
        {"ゔぇ", "ve"},
        {"ゔぉ", "vo"},
        {"ゔゅ", "bʲɨ"},
        {"ゔょ", "bʲo"},
        {"。", "."},  // U+3002
        {"、", ","},  // U+3001
        {"？", "?"},  // U+FF1F
        {"！", "!"},  // U+FF01
        {"「", "“"},  // U+300C
        {"」", "”"},  // U+300D
        {"『", "“"},  // U+300E
        {"』", "”"},  // U+300F
        {"：", ":"},  // U+FF1A
        {"；", ";"},  // U+FF1B
        {"（", "("},  // U+FF08
        {"）", ")"},  // U+FF09
        {"《", "("},  // U+300A
        {"》", ")"},  // U+300B
        {"【", "["},  // U+3010
        {"】", "]"},  // U+3011
        {"・", " "},  // U+30FB
        {"，", ","},  // U+FF0C
        {"～", "—"},  // U+FF5E
        {"〜", "—"},  // U+301C
        {"—", "—"},  // U+2014
        {"«", "“"},  // U+00AB
        {"»", "”"},  // U+00BB
        {"゚", ""},  // U+309A
        {"゙", ""},  // U+3099
    };
    return table;
}

// The small kana that merge with the kana before them. っ is not one of them: it has a sound of its
// own in singleMapping.
const std::set<std::string, std::less<>>& sutegana() {
    static const std::set<std::string, std::less<>> characters{"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
    return characters;
}

const std::set<std::string, std::less<>>& odoriji() {
    static const std::set<std::string, std::less<>> characters{"\u3003", "\u3005", "\u309D", "\u309E", "\u30FD"};
    return characters;
}

// NFKC has no mapping for these small letters, so normalize swaps them for full-size katakana
// itself.
const Table& katakanaPhoneticExtensions() {
    static const Table table{
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"}, {"ㇶ", "ヒ"}, {"ㇷ", "フ"},
        {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"}, {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    return table;
}

// Only the half-width range U+FF61 to U+FF9F goes through NFKC; other characters are kept, apart
// from a full-width tilde before a digit.
std::string foldingHalfWidthForms(std::string_view text) {
    const std::u32string scalars = platform::text::unicodeScalars(text);
    std::string out;
    std::u32string pending;
    // Half-width kana are normalised as a whole run, because a voicing mark is a separate
    // character there: ｶ and ﾞ become ガ only when NFKC sees them together.
    const auto flush = [&] {
        if (pending.empty()) return;
        out += platform::text::normalizeNFKC(platform::text::utf8FromScalars(pending));
        pending.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t scalar = scalars[i];
        if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
            pending += scalar;
            continue;
        }
        // The pending run has to be written before the current character, or the order of the text
        // would change.
        flush();
        const bool digitFollows = i + 1 < scalars.size() &&
                                  platform::text::numericType(scalars[i + 1]) == platform::text::NumericType::decimal;
        // In 10～20 the tilde becomes the wave dash U+301C. NFKC leaves that one as it is, while it
        // would turn U+FF5E into a plain ASCII tilde.
        out += platform::text::utf8FromScalars(std::u32string(1, scalar == 0xFF5E && digitFollows ? U'\u301C' : scalar));
    }
    flush();
    return out;
}

namespace {

// How a counter joins the number before it.
enum class JapaneseCounterRow {
    plain,     // no sound change (時, 月, 人, 円 have their own irregular forms)
    hRow,      // 本 杯 匹: っ + p after 1, 6, 8, 10, 100; b after 3
    kRow,      // 個 回 階: っ after 1, 6, 8, 10, 100
    sRow,      // 歳 冊: っ after 1, 8, 10
    fun,       // 分: っ + p after 1, 6, 8, 10, 100; p after 3 and 4
};

// The views point at string literals, so a counter owns nothing and can be handed around by
// pointer.
struct JapaneseCounter {
    std::string_view kanji;
    std::string_view kana;        // its reading after most numbers
    std::string_view pForm;       // the half-voiced form after っ (and after 3 for 分)
    std::string_view voicedForm;  // the form after 3, when it differs
    JapaneseCounterRow row;
    std::array<std::string_view, 10> irregular;  // whole readings for 0 to 9, "" when regular
};

// The order matters, as japaneseCounterAt takes the first match: 時間 has to stand before 時, or 4時間
// would be read as よじ with 間 left over. A longer counter that begins like a shorter one must be
// placed above it.
const std::vector<JapaneseCounter>& japaneseCounters() {
    static const std::vector<JapaneseCounter> counters{
        {"時間", "じかん", "", "", JapaneseCounterRow::plain, {"", "", "", "", "よじかん", "", "", "しちじかん", "", "くじかん"}},
        {"時", "じ", "", "", JapaneseCounterRow::plain, {"", "", "", "", "よじ", "", "", "しちじ", "", "くじ"}},
        {"月", "がつ", "", "", JapaneseCounterRow::plain, {"", "", "", "", "しがつ", "", "", "しちがつ", "", "くがつ"}},
        {"人", "にん", "", "", JapaneseCounterRow::plain, {"", "ひとり", "ふたり", "", "よにん", "", "", "", "", ""}},
        {"円", "えん", "", "", JapaneseCounterRow::plain, {"", "", "", "", "よえん", "", "", "", "", ""}},
        {"本", "ほん", "ぽん", "ぼん", JapaneseCounterRow::hRow, {}},
        {"杯", "はい", "ぱい", "ばい", JapaneseCounterRow::hRow, {}},
        {"匹", "ひき", "ぴき", "びき", JapaneseCounterRow::hRow, {}},
        {"個", "こ", "こ", "", JapaneseCounterRow::kRow, {}},
        {"回", "かい", "かい", "", JapaneseCounterRow::kRow, {}},
        {"階", "かい", "かい", "がい", JapaneseCounterRow::kRow, {}},
        {"歳", "さい", "さい", "", JapaneseCounterRow::sRow, {}},
        {"冊", "さつ", "さつ", "", JapaneseCounterRow::sRow, {}},
        {"分", "ふん", "ぷん", "ぷん", JapaneseCounterRow::fun, {}},
        {"日", "にち", "", "", JapaneseCounterRow::plain, {}},
        {"年", "ねん", "", "", JapaneseCounterRow::plain, {"", "", "", "", "よねん", "", "", "", "", ""}},
    };
    return counters;
}

bool japaneseEndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The native day counts: 2日 ふつか … 10日 とおか, 20日 はつか; the first of a
// month ついたち, one day いちにち.
std::string japaneseDayReading(const std::string& digits, const std::string& reading, bool afterMonth) {
    // The digits come without leading zeros, so 02日 finds the entry for "2" as well.
    static const std::map<std::string, std::string, std::less<>> days{
        {"2", "ふつか"}, {"3", "みっか"}, {"4", "よっか"},  {"5", "いつか"},  {"6", "むいか"},
        {"7", "なのか"}, {"8", "ようか"}, {"9", "ここのか"}, {"10", "とおか"}, {"20", "はつか"}};
    if (digits == "1") return afterMonth ? "ついたち" : "いちにち";
    if (const auto found = days.find(digits); found != days.end()) return found->second;
    // 14日, 24日: the tens read as usual, the four as よっか.
    if (digits.size() == 2 && digits.back() == '4' && japaneseEndsWith(reading, "よん")) {
        // For 14日 the reading じゅうよん loses よん and gains よっか: じゅうよっか. The cut is in bytes, which is
        // exact because the ending was just compared.
        return reading.substr(0, reading.size() - std::string_view("よん").size()) + "よっか";
    }
    // The regular case, as in 11日: じゅういち and にち.
    return reading + "にち";
}

// A number's reading joined to the counter after it, with the sound changes:
// 4時 よじ, 3本 さんぼん, 1分 いっぷん, 6杯 ろっぱい, 20歳 はたち.
std::string japaneseCountedReading(const std::string& digits, const std::string& reading,
                                   const JapaneseCounter& counter, bool afterMonth) {
    // The cases run from special to general: days and 20歳 first, then a counter's irregular forms,
    // then sound changes by row, and at last the plain joining. An earlier case must return before
    // a later rule can touch the reading.
    if (counter.kanji == "日") return japaneseDayReading(digits, reading, afterMonth);
    if (counter.kanji == "歳" && digits == "20") return "はたち";
    const std::size_t last = digits.empty() ? 0 : static_cast<std::size_t>(digits.back() - '0');
    // True for one digit from 1 to 9. For "0" the search finds nothing and the result is false,
    // which changes nothing here because no counter has an irregular form for 0.
    const bool singleDigit = digits.find_first_not_of('0') == digits.size() - 1;
    // An irregular entry is the whole reading, counter included, so it replaces the number's
    // reading: 4時 is よじ, 1人 is ひとり.
    if (singleDigit && !counter.irregular[last].empty()) return std::string(counter.irregular[last]);
    // 14時 じゅうよじ, 24年 にじゅうよねん: the last digit's own form after the
    // rest of the number (人 excepted: 21人 is にじゅういちにん).
    const std::string& lastDigit = JapaneseNumberReader::table(std::string(1, digits.empty() ? '0' : digits.back()));
    // The reading has to end in the digit's usual reading, because exactly that many bytes are cut
    // off. For 14時, じゅうよん loses よん and gets よじ.
    if (!singleDigit && counter.kanji != "人" && !counter.irregular[last].empty() && japaneseEndsWith(reading, lastDigit)) {
        return reading.substr(0, reading.size() - lastDigit.size()) + std::string(counter.irregular[last]);
    }
    // The geminating endings: いち, ろく, はち, じゅう, ひゃく.
    static const std::array<std::pair<std::string_view, std::string_view>, 5> geminating{
        {{"いち", "いっ"}, {"ろく", "ろっ"}, {"はち", "はっ"}, {"じゅう", "じゅっ"}, {"ひゃく", "ひゃっ"}}};
    const bool sRow = counter.row == JapaneseCounterRow::sRow;
    if (counter.row != JapaneseCounterRow::plain) {
        // The ending of the reading decides, not the digits, so larger numbers follow the same
        // rule: 16本 ends in ろく and becomes じゅうろっぽん, 10個 becomes じゅっこ.
        for (const auto& [ending, geminated] : geminating) {
            if (!japaneseEndsWith(reading, ending)) continue;
            // This row keeps ろく and ひゃく unchanged, so the loop stops and the plain joining below
            // applies: 6歳 is ろくさい.
            if (sRow && (ending == "ろく" || ending == "ひゃく")) break;
            return reading.substr(0, reading.size() - ending.size()) + std::string(geminated) + std::string(counter.pForm);
        }
        // 3本 becomes さんぼん and 3階 さんがい. A counter with an empty voiced form falls through, so 3個
        // stays さんこ.
        if (japaneseEndsWith(reading, "さん") && !counter.voicedForm.empty()) return reading + std::string(counter.voicedForm);
        // Only 分 has the half-voiced form after 4: よんぷん, but 4本 is よんほん.
        if (counter.row == JapaneseCounterRow::fun && japaneseEndsWith(reading, "よん")) return reading + std::string(counter.pForm);
    }
    return reading + std::string(counter.kana);
}

// The digits of a run read aloud: grouped thousands and a decimal part too.
std::string japaneseNumberReading(const std::string& number) {
    // The part before the point is read as a number and the digits after it one by one, so 3.14
    // ends in the readings of 1 and 4, not of fourteen.
    const std::size_t point = number.find('.');
    if (point == std::string::npos) return JapaneseNumberReader::hiragana(number);
    std::string reading = JapaneseNumberReader::hiragana(number.substr(0, point)) + JapaneseNumberReader::table(".");
    for (std::size_t i = point + 1; i < number.size(); ++i) reading += JapaneseNumberReader::table(number.substr(i, 1));
    return reading;
}

// The value of a run of kanji numerals (二千二十四, 二〇二四, 六); none for a
// run that is not a number as written (万一).
std::optional<std::uint64_t> japaneseKanjiValue(const std::vector<std::string>& run) {
    static const std::map<std::string, int, std::less<>> digitValues{
        {"〇", 0}, {"一", 1}, {"二", 2}, {"三", 3}, {"四", 4}, {"五", 5}, {"六", 6}, {"七", 7}, {"八", 8}, {"九", 9}};
    static const std::map<std::string, std::uint64_t, std::less<>> smallUnits{{"十", 10}, {"百", 100}, {"千", 1000}};
    static const std::map<std::string, std::uint64_t, std::less<>> largeUnits{{"万", 10000}, {"億", 100000000}};
    // A large unit needs a number before it, while 十, 百 and 千 may stand alone.
    if (run.empty() || largeUnits.count(run.front()) != 0) return std::nullopt;
    const bool positional = std::all_of(run.begin(), run.end(), [](const std::string& c) { return digitValues.count(c) != 0; });
    if (positional) {
        // A leading zero would be lost when the value is written back as digits, so 〇七 is refused.
        // A single 〇 is 0.
        if (run.size() > 1 && run.front() == "〇") return std::nullopt;
        std::uint64_t value = 0;
        for (const auto& c : run) value = value * 10 + static_cast<std::uint64_t>(digitValues.at(c));
        return value;
    }
    // Example 二千二十四: 二 waits in pending, 千 adds 2000 to the section, 二 and 十 add 20, and 四 is
    // still pending at the end, which gives 2024. A large unit multiplies the section and moves it
    // to the total.
    std::uint64_t total = 0;
    std::uint64_t section = 0;
    std::optional<std::uint64_t> pending;
    for (const auto& c : run) {
        if (const auto digit = digitValues.find(c); digit != digitValues.end()) {
            // Next to units, two digits in a row (十二三) or a 〇 do not form a number.
            if (pending || digit->second == 0) return std::nullopt;
            pending = static_cast<std::uint64_t>(digit->second);
        } else if (const auto small = smallUnits.find(c); small != smallUnits.end()) {
            // A unit without a digit before it counts once: 十 is 10, 百 is 100.
            section += pending.value_or(1) * small->second;
            pending.reset();
        } else {
            section += pending.value_or(0);
            pending.reset();
            // Nothing was collected since the last large unit, as in 二万億.
            if (section == 0) return std::nullopt;
            total += section * largeUnits.at(c);
            section = 0;
        }
    }
    return total + section + pending.value_or(0);
}

// These are exactly the characters that japaneseKanjiValue has maps for. A numeral added only here
// would reach its last branch, where at() throws for an unknown unit.
bool isJapaneseNumeral(const std::string& character) {
    static const std::set<std::string, std::less<>> numerals{"〇", "一", "二", "三", "四", "五", "六", "七", "八",
                                                             "九", "十", "百", "千", "万", "億"};
    return numerals.count(character) != 0;
}

// A weekday's name starts at `at` (日曜日, 月曜): its first character is no
// counter of the number before it, so 第2日曜日 is the second Sunday
// (だいに にちようび), not the second day of a month.
bool japaneseWeekdayAt(const std::vector<std::string>& characters, std::size_t at) {
    static const std::set<std::string, std::less<>> firsts{"月", "火", "水", "木", "金", "土", "日"};
    return at + 1 < characters.size() && firsts.count(characters[at]) != 0 && characters[at + 1] == "曜";
}

// The counter whose kanji start at `at`, if any; none where a weekday's
// name starts.
const JapaneseCounter* japaneseCounterAt(const std::vector<std::string>& characters, std::size_t at) {
    // `at` may be the end of the text; the length check then fails for each counter and the result
    // is null. The pointer leads into the static list.
    if (japaneseWeekdayAt(characters, at)) return nullptr;
    for (const auto& counter : japaneseCounters()) {
        const auto counterChars = graphemeClusters(counter.kanji);
        bool matches = at + counterChars.size() <= characters.size();
        for (std::size_t k = 0; matches && k < counterChars.size(); ++k) matches = characters[at + k] == counterChars[k];
        if (matches) return &counter;
    }
    return nullptr;
}

bool japaneseAsciiDigit(const std::string& character) {
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

// The characters end in a denominator and its の (2分の): a numeral after
// them is a fraction's numerator.
bool japaneseFractionBefore(const std::vector<std::string>& characters) {
    // Expects a denominator already written as a digit. japaneseCountsAsDigits therefore passes
    // its output so far, not its input: in 二分の一, the first numeral is already "2" when 一 is
    // reached.
    const std::size_t n = characters.size();
    return n >= 3 && characters[n - 1] == "の" && characters[n - 2] == "分" && japaneseAsciiDigit(characters[n - 3]);
}

// A number before 分 with の and a number after it (2分の1) is a fraction's
// denominator: 分 is then ぶん, without the sound changes of minutes
// (さんぶんのいち, not さんぷん).
bool japaneseFractionAt(const std::vector<std::string>& characters, std::size_t at) {
    // Only an ASCII digit counts as the numerator, so this works on the result of
    // japaneseCountsAsDigits, where 二分の一 has become 2分の1.
    return at + 2 < characters.size() && characters[at] == "分" && characters[at + 1] == "の" &&
           japaneseAsciiDigit(characters[at + 2]);
}

// A range of days starts at `at`: から, a number (kanji numerals or
// digits) and the day counter (五から七日, 5から7日). The number before it is
// a count of days too, though the counter is written only once.
bool japaneseDayRangeAt(const std::vector<std::string>& characters, std::size_t at) {
    // か and ら are compared separately because the text is held as one character per element.
    if (at + 2 >= characters.size() || characters[at] != "か" || characters[at + 1] != "ら") return false;
    std::size_t end = at + 2;
    while (end < characters.size() && (isJapaneseNumeral(characters[end]) || japaneseAsciiDigit(characters[end]))) ++end;
    // At least one numeral must follow から; without one there is no counter to look for.
    const JapaneseCounter* counter = end > at + 2 ? japaneseCounterAt(characters, end) : nullptr;
    return counter != nullptr && counter->kanji == "日";
}

// Kanji numerals before a counter written as digits, so that the counter's
// reading applies to them as to digits: the normaliser before this front end
// writes 6本 as 六本. 十分な and 十分に (enough) are words, not minutes, unless
// an hour comes first (三時十分に).
std::vector<std::string> japaneseCountsAsDigits(const std::vector<std::string>& characters) {
    // Only runs with a counter, a weekday, a fraction or a day range around them are changed.
    // Others, like the 一 of 一般, stay kanji, so the tokenizer still sees the word as written.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < characters.size()) {
        if (!isJapaneseNumeral(characters[i])) {
            out.push_back(characters[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < characters.size() && isJapaneseNumeral(characters[end])) ++end;
        const std::vector<std::string> run(characters.begin() + static_cast<std::ptrdiff_t>(i),
                                           characters.begin() + static_cast<std::ptrdiff_t>(end));
        const JapaneseCounter* counter = japaneseCounterAt(characters, end);
        const bool afterHour = i > 0 && characters[i - 1] == "時";
        // Only a lone 十 is meant: in 三十分に the run has two characters, so it is still read as
        // thirty minutes.
        const bool enough = run.size() == 1 && run[0] == "十" && counter != nullptr && counter->kanji == "分" &&
                            !afterHour && end + 1 < characters.size() &&
                            (characters[end + 1] == "な" || characters[end + 1] == "に");
        // Before a weekday the numeral is read as digits are, without a counter.
        // The numerator of a fraction (二分の一) is read as a number too.
        const bool counted = counter != nullptr || japaneseWeekdayAt(characters, end) || japaneseFractionBefore(out) ||
                             japaneseDayRangeAt(characters, end);
        const auto value = counted && !enough ? japaneseKanjiValue(run) : std::nullopt;
        // Below this limit a value has at most nine digits, the same bound up to which normalize
        // applies counters. Larger values, and runs without a value, keep their kanji.
        if (value && *value < 1000000000) {
            // Each digit becomes an element of its own, since the later checks look at one
            // character at a time.
            for (const char c : std::to_string(*value)) out.emplace_back(1, c);
        } else {
            out.insert(out.end(), run.begin(), run.end());
        }
        i = end;
    }
    return out;
}

}  // namespace

// Accepts decimal digits of other scripts and full-width ones too, which matters because normalize
// calls it before NFKC.
bool isDecimalDigit(std::string_view character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    return scalars.size() == 1 && platform::text::numericType(scalars[0]) == platform::text::NumericType::decimal;
}

// Works in three steps that depend on each other: characters that NFKC would lose or leave are
// replaced first, then NFKC makes full-width digits ASCII, and only then are numbers found and
// read. For example, 3本 becomes さんぼん with a blank before it.
std::string normalize(std::string_view text) {
    const auto characters = graphemeClusters(text);
    std::string widened;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& character = characters[i];
        const bool tilde = character == "\u301C" || character == "\uFF5E";
        // Between numbers the tilde is a range and is read から: 10～20 becomes 10から20. This has to
        // come before NFKC, which would change U+FF5E into another character.
        if (tilde && i + 1 < characters.size() && isDecimalDigit(characters[i + 1])) {
            widened += "から";
        } else if (auto found = katakanaPhoneticExtensions().find(character);
                   found != katakanaPhoneticExtensions().end()) {
            widened += found->second;
        } else {
            widened += character;
        }
    }
    const std::string composed = platform::text::normalizeNFKC(widened);
    const auto characters2 = japaneseCountsAsDigits(graphemeClusters(composed));
    // The bounds check lets the number loop look up to four places ahead near the end of the text.
    const auto isAsciiDigit = [&characters2](std::size_t k) {
        return k < characters2.size() && japaneseAsciiDigit(characters2[k]);
    };
    std::string out;
    std::size_t i = 0;
    while (i < characters2.size()) {
        if (!isAsciiDigit(i)) {
            out += characters2[i++];
            continue;
        }
        // One number: digits, a comma between digits (1,000) and one decimal point (3.5).
        const bool afterMonth = i > 0 && characters2[i - 1] == "月";
        std::string number;
        // Once the decimal point is taken, neither a second point nor a grouping comma belongs to
        // the number: 1.2.3 gives 1.2, then a point, then 3.
        bool decimal = false;
        while (i < characters2.size()) {
            if (isAsciiDigit(i)) {
                number += characters2[i++];
            } else if (characters2[i] == "," && isAsciiDigit(i + 1) && isAsciiDigit(i + 2) && isAsciiDigit(i + 3) &&
                       !isAsciiDigit(i + 4) && !decimal) {
                // A grouping comma has exactly three digits after it and is dropped, so 1,000 is
                // collected as 1000. In 1,2 the comma ends the number and stays in the text.
                ++i;
            } else if (characters2[i] == "." && isAsciiDigit(i + 1) && !decimal) {
                // The point counts only with a digit behind it, so the full stop in "3." remains
                // punctuation.
                decimal = true;
                number += characters2[i++];
            } else {
                break;
            }
        }
        std::string reading = japaneseNumberReading(number);
        // A decimal or a number of more than nine digits is read without joining it to a counter.
        const bool whole = !decimal && number.size() <= 9;
        const JapaneseCounter* counter = whole ? japaneseCounterAt(characters2, i) : nullptr;
        // Leading zeros go, because the counter rules compare the digits as text: 01日 must match
        // "1". A number of zeros only becomes "0".
        const std::size_t nonZero = number.find_first_not_of('0');
        const std::string digits = nonZero == std::string::npos ? std::string("0") : number.substr(nonZero);
        // Has to be tested before the ordinary counter case, since 分 is a counter as well and
        // would be read as minutes.
        if (counter != nullptr && japaneseFractionAt(characters2, i)) {
            reading += "ぶん";
            // Passes over 分 alone; の and the numerator follow in the next rounds.
            ++i;
        } else if (counter != nullptr) {
            reading = japaneseCountedReading(digits, reading, *counter, afterMonth);
            // The joined reading already contains the counter, so all its characters are skipped,
            // two for 時間.
            i += graphemeClusters(counter->kanji).size();
        } else if (whole && japaneseDayRangeAt(characters2, i)) {
            // In 5から7日 the 5 becomes いつか although 日 stands only after the 7. Nothing is skipped
            // here, because から still has to be copied.
            reading = japaneseDayReading(digits, reading, afterMonth);
        }
        // The blank sets the reading apart from the kana before it, which could otherwise run
        // together with it into another word.
        out += ' ';
        out += reading;
    }
    return out;
}

std::string katakanaToHiragana(std::string_view text) {
    std::u32string scalars = platform::text::unicodeScalars(text);
    for (auto& scalar : scalars) {
        // Both blocks have the same order, 0x60 apart: カ U+30AB becomes か U+304B. ー, the repeat
        // marks ヽ and ヾ, and ヷ to ヺ lie outside the range and stay katakana, so singleMapping and
        // kanaTable handle them in that form.
        if (scalar >= 0x30A1 && scalar <= 0x30F6) scalar -= 0x60;
    }
    return platform::text::utf8FromScalars(scalars);
}

// The two lists are matched by position and must keep the same order and length. A kana without a
// voiced partner, or one already voiced, gives none.
std::optional<std::string> addDakuten(std::string_view character) {
    static const std::array<std::string_view, 20> plain = {"か", "き", "く", "け", "こ", "さ", "し", "す", "せ", "そ",
                                                           "た", "ち", "つ", "て", "と", "は", "ひ", "ふ", "へ", "ほ"};
    static const std::array<std::string_view, 20> voiced = {"が", "ぎ", "ぐ", "げ", "ご", "ざ", "じ", "ず", "ぜ", "ぞ",
                                                            "だ", "ぢ", "づ", "で", "ど", "ば", "び", "ぶ", "べ", "ぼ"};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == character) return str(voiced[i]);
    }
    return std::nullopt;
}

std::string singleMapping(std::optional<std::string_view> previous, std::string_view current,
                          std::optional<std::string_view> next) {
    // ゝ repeats the previous kana's sound, not its letter.
    if (current == "\u309D" || current == "\u30FD") return previous ? valueOrEmpty(*previous) : std::string();
    // The voiced repeat mark gives the previous kana with its voicing added: after か it sounds as
    // が, "ɡa". Without a previous kana, or one that can't be voiced, it is silent.
    if (current == "\u309E" || current == "\u30FE") {
        if (!previous) return {};
        const auto voicedForm = addDakuten(*previous);
        return voicedForm ? valueOrEmpty(*voicedForm) : std::string();
    }
    if (current == "\u3003" || current == "\u3005") return {};
    // A pair's sound is given by its second kana, while the first stays silent through the check
    // below. For きゃ, き returns nothing and ゃ returns "kʲa". Both checks must use the same pairs,
    // or a sound would be lost or doubled.
    if (previous) {
        if (const auto* pair = lookup(str(*previous) + str(current))) return *pair;
    }
    if (next) {
        if (lookup(str(current) + str(*next))) return {};
        // A small kana follows but the table has no such pair, so this kana gives its consonant
        // and the small kana's sound together: ぬぁ is "n" and "a".
        if (sutegana().count(*next) > 0) {
            if (current == "っ") return {};
            return withoutLastCharacter(valueOrEmpty(current)) + valueOrEmpty(*next);
        }
    }
    // The kana before it has already given this sound in its own step. A small kana at the start
    // of a word is silent too.
    if (sutegana().count(current) > 0) return {};
    if (current == "ー") return "ː";
    if (current == "っ") return "ʔ";
    if (current == "ん") return moraicNasal(next);
    return valueOrEmpty(current);
}

std::string romajiWord(const Word& word) {
    // Latin words and ASCII punctuation pass through unchanged, whatever their type; romajiTokens
    // relies on this for "(" and ",".
    if (isAscii(word.surface)) return word.surface;
    if (word.charType == 3) {
        // Kana the dictionary lacks are read with their neighbours (じゅ is one
        // sound); other symbols keep their table value or stay as they are.
        const auto characters = graphemeClusters(katakanaToHiragana(word.surface));
        std::string out;
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const std::optional<std::string_view> previous =
                i > 0 ? std::optional<std::string_view>(characters[i - 1]) : std::nullopt;
            const std::optional<std::string_view> next =
                i + 1 < characters.size() ? std::optional<std::string_view>(characters[i + 1]) : std::nullopt;
            // A character counts as kana if it has an entry alone or together with the one before
            // it. Anything else is copied, so an unknown symbol is kept instead of vanishing.
            const bool kana = lookup(characters[i]) || (previous && lookup(str(*previous) + characters[i]));
            std::string sound = kana ? singleMapping(previous, characters[i], next) : characters[i];
            // う after a u sound lengthens it: じゅう, くう.
            if (characters[i] == "う" && (japaneseEndsWith(out, "ɨ") || japaneseEndsWith(out, "ɯ"))) sound = "ː";
            out += sound;
        }
        return out;
    }
    // Type 6 is what phonemize gives to words that are read by their reading. A word of another
    // type that is not ASCII has no sound here and gives an empty string.
    if (word.charType != 6) return {};
    // From here the reading counts, not the surface, so kanji words are mapped through their kana.
    const auto characters = graphemeClusters(word.hira);
    std::string out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::optional<std::string_view> previous =
            i > 0 ? std::optional<std::string_view>(characters[i - 1]) : std::nullopt;
        const std::optional<std::string_view> next =
            i + 1 < characters.size() ? std::optional<std::string_view>(characters[i + 1]) : std::nullopt;
        out += singleMapping(previous, characters[i], next);
    }
    return out;
}

// A token's space flag asks for a blank after it. Brackets and punctuation therefore also change
// the flag of the token before them, which is why the tokens are built in order and looked at from
// the back.
std::vector<Token> romajiTokens(const std::vector<Word>& words, const WordSet& dictionaryWords) {
    std::vector<Token> tokens;
    for (const auto& word : mergedWords(words, dictionaryWords)) {
        std::string r = romajiWord(word);
        if (isOneOf(word.surface, {"「", "『", "«"}) || r == "(" || r == "[") {
            // An opening bracket gets a blank before it and none after it.
            if (!tokens.empty()) tokens.back().space = true;
            tokens.push_back({std::move(r), false});
        } else if (isOneOf(word.surface, {"」", "』", "»"}) || isOneOf(r, {"]", ")", ".", ",", "?", "!", ":"})) {
            // A closing bracket or punctuation mark attaches to the word before it, so that word's
            // blank is withdrawn.
            if (!tokens.empty()) tokens.back().space = false;
            tokens.push_back({std::move(r), true});
        } else if (r == " ") {
            // The token is a blank itself, as ・ is in the table, so it asks for no second one.
            tokens.push_back({std::move(r), false});
        } else {
            tokens.push_back({std::move(r), true});
        }
    }
    // romajiWord copies characters of type 3 words that have no table entry, so a literal っ can
    // still be present. It is no phoneme symbol and is taken out.
    for (auto& token : tokens) token.surface = replacingAll(std::move(token.surface), "っ", "");
    return tokens;
}

std::string removingSpacesAroundGlottalStop(std::string_view text) {
    const auto characters = graphemeClusters(text);
    std::string out;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto& character = characters[i];
        if (character != " ") {
            out += character;
            continue;
        }
        const std::string* previous = i > 0 ? &characters[i - 1] : nullptr;
        const std::string* next = i + 1 < characters.size() ? &characters[i + 1] : nullptr;
        // A blank before a glottal stop stays only at the start of the text or after sentence
        // punctuation; between words it goes, so that the stop joins the word before it.
        if (next && *next == "ʔ") {
            if (!previous || isSentencePunctuation(*previous)) out += character;
        } else if (previous && *previous == "ʔ") {
            // A blank after the stop goes as well, except before an opening quotation mark: "iʔ
            // ta" becomes "iʔta".
            if (next && isOneOf(*next, {"\"", "«", "“"})) out += character;
        } else {
            out += character;
        }
    }
    return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& words) {
    if (text.empty()) return {};
    std::vector<Word> cutletWords;
    for (const auto& token : tokenizer.tokenize(normalize(text))) {
        // The pronunciation comes first because it is closest to the sound; the kana spelling and
        // then the surface stand in when it is empty.
        const std::string& reading = !token.pron.empty() ? token.pron : !token.kana.empty() ? token.kana : token.surface;
        // Known words and unknown ones of type 7 become type 6 and are read through their reading.
        // Other unknown words keep their type, which makes romajiWord work from the surface.
        const std::int64_t charType = token.isUnknown && token.charType != 7 ? token.charType : 6;
        cutletWords.push_back({token.surface, katakanaToHiragana(reading), charType});
    }
    std::string joined;
    for (const auto& token : romajiTokens(cutletWords, words)) {
        joined += token.surface;
        if (token.space) joined += ' ';
    }
    std::string tidy;
    std::size_t at = 0;
    // Collapses runs of blanks and drops those at both ends. They arise from words that gave no
    // phonemes but still asked for a blank, and from ・ next to one.
    while (at < joined.size()) {
        // For the last piece find returns npos, which min turns into the length of the text.
        const std::size_t end = std::min(joined.find(' ', at), joined.size());
        if (end > at) {
            if (!tidy.empty()) tidy += ' ';
            tidy.append(joined, at, end - at);
        }
        at = end + 1;
    }
    // Comes after romajiTokens, which recognises the round brackets to place blanks, and before
    // the last pass, which looks for « and ».
    tidy = replacingAll(std::move(tidy), "(", "«");
    tidy = replacingAll(std::move(tidy), ")", "»");
    return removingSpacesAroundGlottalStop(tidy);
}

}  // namespace velora::JapaneseCutlet
