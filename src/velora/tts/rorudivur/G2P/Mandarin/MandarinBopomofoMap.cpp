/*
 * Spells one pinyin syllable as output symbols by splitting it into an initial and a final and
 * looking each up in a fixed table. encode first rewrites y/w spellings, takes the first initial
 * that fits, restores the full form of a shortened final, and then appends the r-colouring symbol
 * and the tone. The tables are built on first use and stay unchanged; the custom lexicon also
 * reads them to decide which symbols a user may write.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBopomofoMap.h"

#include <unordered_map>

namespace velora {
namespace {

// Hashed copy of finalMap for lookup by key; the ordered table remains the single source.
const std::unordered_map<std::string, std::string>& finalSymbols() {
    static const std::unordered_map<std::string, std::string> table(MandarinBopomofoMap::finalMap().begin(),
                                                                    MandarinBopomofoMap::finalMap().end());
    return table;
}

// Whole y/w spellings rewritten to the finals they stand for.
std::string rewriteWholeSpelling(std::string_view syllable) {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"yi", "i"},     {"ya", "ia"},   {"ye", "ie"},     {"yao", "iao"},   {"you", "iou"},   {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},     {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"}, {"wei", "uei"},   {"wan", "uan"},   {"wen", "uen"},   {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},   {"yue", "ve"},    {"yuan", "van"},  {"yun", "vn"},
    };
    const auto found = table.find(syllable);
    // Spellings outside the table pass through unchanged; one such as "yo" then finds no initial
    // and no final, so encode returns none.
    return std::string(found == table.end() ? syllable : found->second);
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> options) {
    for (const auto option : options)
        if (text == option) return true;
    return false;
}

// Maps a final as pinyin writes it to its key in finalMap, depending on the initial: "zi" gives
// "ii", "zhi" gives "iii", "jiu" gives "iou".
std::string adjustedFinal(const std::string& initial, std::string final) {
    if (final == "i" && isOneOf(initial, {"z", "c", "s"})) return "ii";
    if (final == "i" && isOneOf(initial, {"zh", "ch", "sh", "r"})) return "iii";
    // Covers each final that begins with u, so "juan" becomes "van" and "xue" becomes "ve". It
    // must run before the "un" case, or "jun" would become "uen" instead of "vn".
    if (isOneOf(initial, {"j", "q", "x"}) && final.starts_with("u")) final[0] = 'v';
    // The contractions below are expanded only after an initial; without one, a bare "ui" stays as
    // it is and is not found.
    if (initial.empty()) return final;
    if (final == "ui") return "uei";
    if (final == "un") return "uen";
    if (final == "iu") return "iou";
    return final;
}

}  // namespace

const MandarinBopomofoMap::Table& MandarinBopomofoMap::initialMap() {
    // The first prefix that fits wins, so zh, ch and sh must stay ahead of z, c and s; otherwise
    // "zhang" would split into "z" and the unknown final "hang".
    static const Table table = {
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},
        {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},  {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},
        {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},  {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return table;
}

const MandarinBopomofoMap::Table& MandarinBopomofoMap::finalMap() {
    static const Table table = {
        {"a", "ㄚ"},     {"o", "ㄛ"},    {"e", "ㄜ"},   {"ie", "ㄝ"},  {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
        {"ou", "ㄡ"},    {"an", "ㄢ"},   {"en", "ㄣ"},  {"ang", "ㄤ"}, {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
        {"u", "ㄨ"},     {"v", "ㄩ"},    {"ii", "ㄭ"},  {"iii", "十"}, {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
        {"iang", "阳"},  {"iao", "要"},  {"in", "阴"},  {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
        {"ua", "穵"},    {"uai", "外"},  {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"}, {"ueng", "瓮"},
        {"uo", "我"},    {"van", "元"},  {"vn", "云"},
    };
    return table;
}

const std::vector<std::string>& MandarinBopomofoMap::allowedPunctuation() {
    static const std::vector<std::string> marks = {
        ";", ":", ",", ".", "!", "?", "/", "\u2014", "\u2026", "\"", "(", ")", "\u201C", "\u201D", " ",
    };
    return marks;
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    const std::string text = rewriteWholeSpelling(syllable);
    std::string initial;
    std::string initialSymbol;
    for (const auto& [pinyin, symbol] : initialMap()) {
        if (text.starts_with(pinyin)) {
            initial = pinyin;
            initialSymbol = symbol;
            break;
        }
    }
    const std::string final = adjustedFinal(initial, text.substr(initial.size()));
    std::string out = initialSymbol;
    // A bare initial such as "zh" has no final and yields its symbol alone.
    if (!final.empty()) {
        const auto found = finalSymbols().find(final);
        if (found == finalSymbols().end()) return std::nullopt;
        out += found->second;
    }
    // The r-colouring goes between the final and the tone: "hua" with tone 1 and erhua gives
    // "ㄏ穵ㄦ1".
    if (erhua) out += "ㄦ";
    if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace velora
