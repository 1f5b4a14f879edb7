/*
 * Turns text into the integer ids the Vantil encoder takes. The string in vantilSymbolTable()
 * fixes every id by position, and the lookup map and token set are both derived from it, each
 * built once on first use. sequence() maps text to ids and intersperse() then puts zeros around
 * them.
 */
#include "velora/tts/vantil/VantilSymbols.h"

#include "platform/text/Unicode.h"

namespace velora::VantilSymbols {

namespace {

// Order is the contract: inserting or removing a scalar shifts every later id. "_" is 0, the 16
// punctuation marks and space take 1 to 16, "A" is 17 and "a" is 43.
std::vector<char32_t> vantilSymbolTable() {
    std::u32string table = U"_";
    table += U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ";
    table += U"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    table += U"abcdefghijklmnopqrstuvwxyz";
    table += U"ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃ";
    table += U"ˈˌːˑʼʴʰʱʲʷˠˤ˞↓↑→↗↘'\u0329'ᵻ";
    return {table.begin(), table.end()};
}

}  // namespace

const std::vector<char32_t>& symbols() {
    static const std::vector<char32_t> table = vantilSymbolTable();
    return table;
}

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
    static const std::unordered_map<char32_t, std::int32_t> map = [] {
        std::unordered_map<char32_t, std::int32_t> ids;
        const auto& table = symbols();
        // Plain assignment lets a later position overwrite an earlier one; emplace would keep the
        // first.
        for (std::size_t i = 0; i < table.size(); ++i) ids[table[i]] = static_cast<std::int32_t>(i);
        return ids;
    }();
    return map;
}

const std::unordered_set<std::string>& allowedTokens() {
    static const std::unordered_set<std::string> tokens = [] {
        std::unordered_set<std::string> texts;
        for (char32_t scalar : symbols()) texts.insert(platform::text::utf8FromScalars(std::u32string_view(&scalar, 1)));
        return texts;
    }();
    return tokens;
}

std::vector<std::int32_t> sequence(std::string_view text) {
    const auto& ids = scalarToID();
    std::vector<std::int32_t> result;
    for (char32_t scalar : platform::text::unicodeScalars(text)) {
        if (const auto found = ids.find(scalar); found != ids.end()) result.push_back(found->second);
    }
    return result;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    // Starting from zeros leaves only the odd slots to fill: [50, 83] becomes [0, 50, 0, 83, 0].
    std::vector<std::int32_t> result(2 * ids.size() + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) result[2 * i + 1] = ids[i];
    return result;
}

}  // namespace velora::VantilSymbols
