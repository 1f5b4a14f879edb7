/*
 * Decides whether a final 儿 is r-colouring or a syllable of its own, and folds r-colouring
 * syllables into the one before. isSuffix judges by word lists, while merge works on syllables
 * whose isErhuaSuffix flag must already be set.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinErhua.h"

#include <algorithm>

namespace velora {
namespace {

// Writes 兒 as 儿 so that both forms match the lists, which use only 儿.
std::string joined(const std::vector<std::string>& chars, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < chars.size(); ++i) out += chars[i] == "兒" ? "儿" : chars[i];
    return out;
}

}  // namespace

const std::set<std::string>& MandarinErhua::mustErhua() {
    static const std::set<std::string> words = {"小院儿", "胡同儿", "范儿",   "老汉儿",
                                                "撒欢儿", "寻老礼儿", "妥妥儿", "媳妇儿"};
    return words;
}

const std::set<std::string>& MandarinErhua::notErhua() {
    static const std::set<std::string> words = {
        "虐儿", "为儿", "护儿", "瞒儿", "救儿", "替儿", "有儿", "一儿", "我儿", "俺儿", "妻儿",
        "拐儿", "聋儿", "乞儿", "患儿", "幼儿", "孤儿", "婴儿", "婴幼儿", "连体儿", "脑瘫儿", "流浪儿",
        "体弱儿", "混血儿", "蜜雪儿", "舫儿", "祖儿", "美儿", "应采儿", "可儿", "侄儿", "孙儿", "侄孙儿",
        "女儿", "男儿", "红孩儿", "花儿", "虫儿", "马儿", "鸟儿", "猪儿", "猫儿", "狗儿", "少儿",
    };
    return words;
}

// A lone 儿 is judged with up to two characters before it, so 胡, 同 and then 儿 is looked up as 胡同儿;
// with nothing before it there is nothing to colour. A longer word is judged by itself.
bool MandarinErhua::isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding) {
    if (word.empty() || (word.back() != "儿" && word.back() != "兒")) return false;
    std::vector<std::string> context;
    if (word.size() == 1) {
        if (preceding.empty()) return false;
        const std::size_t take = std::min<std::size_t>(2, preceding.size());
        context.assign(preceding.end() - static_cast<std::ptrdiff_t>(take), preceding.end());
        context.push_back(word.front());
    } else {
        context = word;
    }
    if (mustErhua().contains(joined(context, 0))) return true;
    // Tries the whole context, then its last two and last three characters: 小女儿 is not listed, but
    // its ending 女儿 is, so the answer is false. Unlisted words count as r-coloured.
    for (const std::size_t keep : {context.size(), std::size_t{2}, std::size_t{3}}) {
        // Without this, the subtraction below would wrap for a two-character context.
        if (keep > context.size()) continue;
        if (notErhua().contains(joined(context, context.size() - keep))) return false;
    }
    return true;
}

// Walks from the back, so an erase shifts only syllables already handled. Each merge shortens the
// list by one.
void MandarinErhua::merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    std::size_t i = syllables.size() - 1;
    while (i >= 1) {
        const auto& current = syllables[i];
        auto& before = syllables[i - 1];
        if (current.base == "er" && current.isErhuaSuffix && !before.base.empty() && before.base != "er") {
            before.erhua = true;
            syllables.erase(syllables.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < 2) break;
            // Also steps over the syllable that just took the colouring, as its base is not "er".
            // The break above keeps the index from wrapping below zero.
            i -= 2;
        } else {
            --i;
        }
    }
}

}  // namespace velora
