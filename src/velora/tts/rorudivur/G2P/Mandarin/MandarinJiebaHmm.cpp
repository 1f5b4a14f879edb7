/*
 * Text is split into grapheme clusters, each cluster is scored under the four states, and a word
 * is closed wherever the best path says end or single. segment does the splitting and joining,
 * while bestStates fills a score table and a back-pointer table from front to back and then walks
 * them from the last character to the first. The probability tables are only read.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinJiebaHmm.h"

#include "platform/text/Unicode.h"

#include <limits>

namespace velora {
namespace {

using Vector = MandarinJiebaHmmTables::Vector;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

std::size_t index(JiebaHmmState state) { return static_cast<std::size_t>(state); }

Vector emission(const MandarinJiebaHmmTables& tables, const std::string& character) {
    const std::u32string scalars = platform::text::unicodeScalars(character);
    if (scalars.size() == 1) {
        const auto found = tables.emit.find(scalars.front());
        if (found != tables.emit.end()) return found->second;
    }
    // A cluster of several scalars lands here too, as the table is keyed by a single code point.
    // With four equal values the character favours no state, so transitions and neighbours decide.
    const double unknown = MandarinJiebaHmmTables::unknownCharLogProb;
    return {unknown, unknown, unknown, unknown};
}

// The most likely state of every character, by Viterbi with back-pointers.
std::vector<JiebaHmmState> bestStates(const MandarinJiebaHmmTables& tables, const std::vector<std::string>& chars) {
    const std::size_t n = chars.size();
    std::vector<Vector> score(n);
    std::vector<std::array<JiebaHmmState, 4>> back(n);
    const Vector first = emission(tables, chars[0]);
    for (const JiebaHmmState s : allJiebaHmmStates) {
        const bool canStart = s == JiebaHmmState::begin || s == JiebaHmmState::single;
        score[0][index(s)] = canStart ? tables.start[index(s)] + first[index(s)] : minusInfinity;
        // Only fills the slot: the backward walk reads it once, after the first character's state
        // is stored, and then stops.
        back[0][index(s)] = s;
    }
    for (std::size_t t = 1; t < n; ++t) {
        const Vector emit = emission(tables, chars[t]);
        for (const JiebaHmmState s : allJiebaHmmStates) {
            const auto predecessors = allowedPredecessors(s);
            double best = minusInfinity;
            // The strict comparison below keeps this first predecessor on a tie, and also when
            // both paths are minus infinity.
            JiebaHmmState bestFrom = predecessors[0];
            for (const JiebaHmmState p : predecessors) {
                const double candidate = emit[index(s)] + (score[t - 1][index(p)] + tables.trans[index(p)][index(s)]);
                if (candidate > best) {
                    best = candidate;
                    bestFrom = p;
                }
            }
            score[t][index(s)] = best;
            back[t][index(s)] = bestFrom;
        }
    }
    const Vector& last = score[n - 1];
    // begin and middle are not considered, since they would leave the last word open; a tie goes
    // to end.
    JiebaHmmState state =
        last[index(JiebaHmmState::single)] > last[index(JiebaHmmState::end)] ? JiebaHmmState::single : JiebaHmmState::end;
    std::vector<JiebaHmmState> states(n);
    for (std::size_t t = n; t-- > 0;) {
        states[t] = state;
        state = back[t][index(state)];
    }
    return states;
}

}  // namespace

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const std::vector<std::string> chars = platform::text::graphemeClusters(text);
    // bestStates reads chars[0], so empty text must not reach it.
    if (chars.size() <= 1) return chars;
    const std::vector<JiebaHmmState> states = bestStates(tables, chars);
    std::vector<std::string> words;
    std::string word;
    for (std::size_t t = 0; t < chars.size(); ++t) {
        word += chars[t];
        // The states begin, end, single over three characters give a two-character word, then a
        // one-character word.
        if (states[t] == JiebaHmmState::end || states[t] == JiebaHmmState::single) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    // A path always ends in end or single, so nothing is left over; keep any
    // rest anyway so the words always join back to the text.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

}  // namespace velora
