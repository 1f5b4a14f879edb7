// One clause of the LuxTTS converter to pronunciations: phrase units, homograph
// cues and pause breaks, then the right-to-left choice of context variants.
#include "velora/tts/luxtts/LuxTtsG2p.h"
#include "velora/tts/luxtts/LuxTtsText.h"

#include "platform/text/Unicode.h"

#include <algorithm>
#include <set>

namespace velora {

namespace {

// Turns the items of one clause into pronunciations, one per unit, where a unit is a single item
// or a run of words matched as a phrase. Units are fixed first, because the homograph and pause
// decisions are stored on them. Cue words are then read left to right, as a reading depends on
// what came before. Sounds are chosen from the last unit back, since a variant depends on the
// first phone, stress and break to its right. The converter's tables are only read; the changing
// state is the cue counters and the context handed leftwards, both local to the call.
constexpr std::string_view luxClausePrimary = "\u02c8";

// Covers `length` consecutive items from index `start`. `phrase` points into the converter's
// phrase map and is null unless the kind is phrase; `flag` and `pauseBefore` are set for single
// words only.
struct LuxClauseUnit {
    enum class Kind { phrase, word, hyph, literal };
    Kind kind = Kind::word;
    std::size_t start = 0;
    std::size_t length = 1;
    const LuxTtsG2p::PhraseEntry* phrase = nullptr;
    std::optional<std::string> flag;  // homograph key
    bool pauseBefore = false;
};

bool luxClauseEndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The curly apostrophe takes three bytes in UTF-8, so a match skips two more bytes and the loop's
// own step takes the third. Other bytes are copied unchanged.
std::string luxClauseStraight(std::string_view word) {
    std::string result;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word.compare(i, 3, "\u2019") == 0) {
            result += '\'';
            i += 2;
        } else {
            result += word[i];
        }
    }
    return result;
}

// Decides whether a phrase may claim its words at this place. A final form counts only at the
// clause's end and a start form only at its beginning. Acceptance does not promise a fitting
// variant: an entry with only a vowel form is taken before a consonant too, and is then read word
// by word.
bool luxClauseAcceptable(const LuxTtsG2p::PhraseEntry& entry, bool atEnd, bool initial) {
    if (entry.mid || entry.midcap || entry.vowel || entry.rvar) return true;
    if (atEnd && entry.final) return true;
    return initial && (entry.start || entry.startcap) && (!entry.atEndOnly || atEnd);
}

bool luxClauseIsVowel(const std::optional<std::string>& phone) {
    return phone && LuxTtsG2p::vowelScalars().count(*phone) > 0;
}

// The clause's cue words update the counts that give later words their readings.
void luxClauseCue(const LuxTtsG2p& g2p, std::string_view word, LuxTtsG2p::Counters& counters) {
    // The contraction table and the cue sets are searched with straight apostrophes in lower case,
    // so the word is brought to that form first.
    const std::string w = LuxTtsText::key(luxClauseStraight(LuxTtsText::lower(word)));
    std::optional<std::string> base;
    // A lower-case "i" is not taken as the pronoun: it sets no cue and merely ages the counts.
    if (!(w == "i" && word != "I")) {
        // The table goes before the suffix rules because "won't" cut by three characters would
        // leave "wo", not "will". A regular form such as "didn't" loses "n't" and leaves "did".
        if (const auto found = LuxTtsG2p::contractionBase().find(w); found != LuxTtsG2p::contractionBase().end()) {
            base = found->second;
        } else if (luxClauseEndsWith(w, "n't")) {
            base = w.substr(0, w.size() - 3);
        } else if (luxClauseEndsWith(w, "'ll")) {
            base = "will";
        } else if (luxClauseEndsWith(w, "'ve")) {
            base = "have";
        } else if (luxClauseEndsWith(w, "'s")) {
            base = "is";
        } else {
            base = w;
        }
        // The first matching set wins, so a word listed in several acts as a past cue before a
        // verb cue, and so on down. A count set here is lowered once below for the cue word
        // itself: 3 therefore reaches the next two words, and 2 reaches just the next one.
        if (g2p.pastf.count(*base)) {
            counters.nounCount = 0;
            counters.pastCount = 3;
            counters.verbCount = 0;
        } else if (g2p.verbf.count(*base)) {
            counters.nounCount = 0;
            counters.verbSCount = 0;
            counters.verbCount = 2;
        } else if (g2p.verbsf.count(*base)) {
            counters.pastCount = 0;
            counters.verbCount = 0;
            counters.nounCount = 0;
            counters.verbSCount = 2;
        } else if (g2p.nounf.count(*base)) {
            counters.pastCount = 0;
            counters.nounCount = 2;
            counters.verbSCount = 0;
            counters.verbCount = 0;
        }
    }
    // Words in this set leave the counts as they are, so a cue carries across them to the word
    // behind.
    if (base && g2p.verbextend.count(*base)) return;
    for (int* count : {&counters.verbCount, &counters.verbSCount, &counters.nounCount, &counters.pastCount}) {
        if (*count > 0) --*count;
    }
}

}  // namespace

// Several counts can be above zero at once, so the order is the ranking. The verbSCount cue
// applies only to a token ending in "s"; for another token the past and noun counts are still
// tried.
std::optional<std::string> LuxTtsG2p::Counters::homographKey(std::string_view token) const {
    if (verbCount > 0) return "verb";
    if (verbSCount > 0 && luxClauseEndsWith(LuxTtsText::lower(token), "s")) return "verb";
    if (pastCount > 0) return "past";
    if (nounCount > 0) return "noun";
    return std::nullopt;
}

std::optional<std::string> LuxTtsG2p::clauseHomographKey(const std::vector<Item>& items, std::size_t at,
                                                          std::optional<std::string> flag) const {
    // A compound or literal gives an empty key but keeps its position, so distances to neighbours
    // are still counted in items.
    const auto wordKey = [&items](std::size_t k) {
        return items[k].kind == Item::Kind::word ? LuxTtsText::key(LuxTtsText::lower(luxClauseStraight(items[k].text)))
                                                 : std::string();
    };
    const auto readings = homographs.find(wordKey(at));
    // The flag can pass through for a word that is no homograph, since selectWordRow uses it only
    // after finding the word among the homographs.
    if (readings == homographs.end()) return flag;
    const std::string next = at + 1 < items.size() ? wordKey(at + 1) : std::string();
    const std::string previous = at > 0 ? wordKey(at - 1) : std::string();
    // Readings are tried in the map's name order and the first match returns, overriding the cue
    // flag. A word in notBefore rules out just that one reading; the others are still tried.
    for (const auto& [reading, words] : contextReadings) {
        if (!readings->second.count(reading) || (at > 0 && words.notBefore.count(previous))) continue;
        if ((at > 0 && words.before.count(previous)) || words.after.count(next)) return reading;
        const bool endsNoun = at + 1 == items.size() || words.endingAfter.count(next);
        if (at > 0 && endsNoun && words.beforeAtEnd.count(previous)) return reading;
        if (!contextLinks.count(next)) continue;
        // With a link word at at + 1, the three items at + 2 to at + 4 are searched. In "tear in
        // her dress", "tear" is at 0, "in" links at 1, and "dress" is found at 3.
        for (std::size_t k = at + 2; k < std::min(items.size(), at + 5); ++k) {
            if (words.after.count(wordKey(k))) return reading;
        }
    }
    // "The soldier's wound": after an article and a noun, "'s" marks whose
    // the next word is, not "is" or "has".
    if (readings->second.count("noun") && at >= 2 && luxClauseEndsWith(previous, "'s") &&
        nounf.count(wordKey(at - 2))) {
        return "noun";
    }
    // This fills in a missing reading and never replaces one from a cue. The "verb" it sets can
    // still become "past" below, whereas a noun or past cue returns at the next line.
    if (!flag && readings->second.count("verb") && verbNextWords.count(next)) flag = "verb";
    if (!readings->second.count("past") || (flag && *flag != "verb")) return flag;
    // A modal or "to" stands right before its verb, or a word or two before it ("did you read").
    for (std::size_t k = at >= 3 ? at - 3 : 0; k < at; ++k) {
        if (presentWords.count(wordKey(k))) return flag;
    }
    // A question's participle: "Have you read it?", "Hasn't she read it?".
    static const std::set<std::string> haveForms{"have", "has", "had", "haven't", "hasn't", "hadn't"};
    static const std::set<std::string> subjects{"i", "you", "we", "they", "he", "she", "it"};
    if (at >= 2 && subjects.count(wordKey(at - 1)) && haveForms.count(wordKey(at - 2))) return "past";
    // A past-time word anywhere else in the clause: "we read it last week", "yesterday I read".
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k == at) continue;
        const std::string other = wordKey(k);
        if (pastTimeWords.count(other)) return "past";
        // The pair must lie wholly outside the homograph: when "last" stands right before it, the
        // homograph itself is not tested as the time word.
        if (other == "last" && k + 1 < items.size() && k + 1 != at && lastTimeWords.count(wordKey(k + 1))) return "past";
    }
    return flag;
}

// A last resort: phonemizeClause asks only when the cues and neighbours gave the first word no
// reading. Both of the first two items must be plain words, so a compound or literal in second
// place gives none.
std::optional<std::string> LuxTtsG2p::imperativeKey(const std::vector<Item>& items) const {
    if (items.size() < 2 || items[0].kind != Item::Kind::word || items[1].kind != Item::Kind::word) return std::nullopt;
    const std::string word = luxClauseStraight(items[0].text);
    const auto characters = LuxTtsText::characters(word);
    if (characters.empty() || !LuxTtsText::isUpper(characters.front())) return std::nullopt;
    const std::string lower = LuxTtsText::lower(word);
    // An imperative is the bare verb, so a form such as "Reads" is left without a reading.
    if (luxClauseEndsWith(lower, "s")) return std::nullopt;
    const std::string key = LuxTtsText::key(lower);
    const auto readings = homographs.find(key);
    if (readings == homographs.end() || !readings->second.count("verb")) return std::nullopt;
    const std::string next = LuxTtsText::key(LuxTtsText::lower(luxClauseStraight(items[1].text)));
    // The length test keeps short words such as "only" (four letters) from passing as adverbs,
    // while "early" (five) passes.
    const bool adverb = next.size() > 4 && luxClauseEndsWith(next, "ly");
    if (adverb || verbStartNextWords.count(next)) return "verb";
    // Its past would need a subject before it: "Read pages 40-45", but "Read by millions".
    if (startVerbWords.count(key) && !startPastNextWords.count(next)) return "verb";
    return std::nullopt;
}

// Skips leading stress marks, so "ˈɛks" gives "ɛ". An empty pronunciation, or one of stress marks
// alone, gives none.
std::optional<std::string> LuxTtsG2p::firstPhone(std::string_view pronunciation) {
    for (const auto& character : LuxTtsText::characters(pronunciation)) {
        const std::string phone = LuxTtsText::key(character);
        if (!stressMarks().count(phone)) return phone;
    }
    return std::nullopt;
}

std::string LuxTtsG2p::selectWord(std::string_view word, const Context& context) const {
    return selectWordRow(word, context, true, true);
}

// Tries letter spelling, then the homograph reading, then the lexicon row, then the fallback for
// unknown words. A homograph reading is returned as it stands, so no context variant applies to
// it, not even at the clause's end.
std::string LuxTtsG2p::selectWordRow(std::string_view word, const Context& context, bool useHomographs,
                                     bool allowStart) const {
    const auto characters = LuxTtsText::characters(word);
    // Needs two or more characters, so "I" and "A" stay words, and letters throughout, so "I'M" is
    // not spelled. The allcapsWords set exempts words that are still read as words in capitals.
    if (characters.size() >= 2 && platform::text::canonicallyEqual(LuxTtsText::upper(word), word) &&
        std::all_of(characters.begin(), characters.end(),
                    [](const std::string& character) { return LuxTtsText::isLetter(character); }) &&
        !allcapsWords.count(LuxTtsText::key(LuxTtsText::lower(word)))) {
        return spellLetters(word);
    }
    if (useHomographs && context.flag) {
        if (const auto readings = homographs.find(LuxTtsText::key(LuxTtsText::lower(word)));
            readings != homographs.end()) {
            if (const auto reading = readings->second.find(*context.flag); reading != readings->second.end()) {
                return reading->second;
            }
        }
    }
    const Row* row = lookup(word);
    if (!row) return oovPron(word);
    // The clause's end settles the choice before the other variants are considered; a row without
    // a final form uses its default.
    if (context.atEnd) return row->final.value_or(row->mid);
    const bool nextVowel = luxClauseIsVowel(context.nextFirstPhone);
    if (row->unstr && !context.stressedAfter && !context.nextIsBreak) {
        // Linking: an "ɹ" or flap the vowel variant adds carries over to the unstressed form.
        if (row->vowel && nextVowel && !row->mid.empty()) {
            const auto midCharacters = LuxTtsText::characters(row->mid);
            const std::string& v = midCharacters.back();
            const std::string midHead = row->mid.substr(0, row->mid.size() - v.size());
            if (*row->vowel == row->mid + "\u0279" && luxClauseEndsWith(*row->unstr, v)) {
                return *row->unstr + "\u0279";
            }
            if (*row->vowel == midHead + "\u027e" && luxClauseEndsWith(*row->unstr, v)) {
                return row->unstr->substr(0, row->unstr->size() - v.size()) + "\u027e";
            }
        }
        return *row->unstr;
    }
    // A break cuts the link to the next word, so the "ɹ" and vowel variants are not tried across
    // it. Without a break those two come before the start form, which a clause's first word gets
    // only if neither applies.
    if (context.nextIsBreak) return row->pause.value_or(row->mid);
    if (context.nextFirstPhone == "\u0279" && row->rvar) return *row->rvar;
    if (nextVowel && row->vowel) return *row->vowel;
    if (allowStart && context.atStart && row->start) return *row->start;
    return row->mid;
}

// A compound listed whole in the lexicon is read like a single word. Otherwise its parts are
// joined with no space between them.
std::string LuxTtsG2p::selectHyph(const std::vector<std::string>& parts, const Context& context) const {
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) key += '-';
        key += parts[i];
    }
    if (lookup(key)) return selectWord(key, context);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i + 1 < parts.size()) {
            const Row* row = lookup(parts[i]);
            joined += row ? row->mid : oovPron(parts[i]);
        } else {
            // Only the last part touches what follows, so it alone gets the context; earlier parts
            // use their defaults. Homograph readings and the start form are switched off because
            // this part is neither a word of its own nor the clause's beginning.
            joined += selectWordRow(parts[i], context, false, false);
        }
    }
    return joined;
}

// The result can be shorter than `items`, since a phrase takes several of them; an empty clause
// gives an empty result. `breakBefore` may be shorter than `items`, and missing flags count as no
// break.
std::vector<std::string> LuxTtsG2p::phonemizeClause(const std::vector<Item>& items, bool clauseInitial,
                                                    const std::vector<bool>& breakBefore) const {
    const std::size_t count = items.size();
    const auto breakAt = [&breakBefore](std::size_t i) { return i < breakBefore.size() && breakBefore[i]; };

    // Pass 1: units, the longest acceptable phrase first.
    std::vector<LuxClauseUnit> units;
    for (std::size_t i = 0; i < count;) {
        LuxClauseUnit unit;
        unit.start = i;
        if (items[i].kind == Item::Kind::word) {
            for (std::size_t n = std::min(count - i, maxPhraseLength); n >= 2; --n) {
                bool words = true;
                std::string key;
                for (std::size_t k = i; k < i + n && words; ++k) {
                    // A break in front of the phrase is allowed, but one between its words stops
                    // the match, and a shorter run is tried.
                    words = items[k].kind == Item::Kind::word && (k == i || !breakAt(k));
                    if (k != i) key += ' ';
                    key += LuxTtsText::lower(items[k].text);
                }
                if (!words) continue;
                const auto found = phrases.find(LuxTtsText::key(key));
                if (found != phrases.end() && luxClauseAcceptable(found->second, i + n == count, clauseInitial && i == 0)) {
                    unit.kind = LuxClauseUnit::Kind::phrase;
                    unit.phrase = &found->second;
                    unit.length = n;
                    break;
                }
            }
        } else {
            unit.kind = items[i].kind == Item::Kind::hyph ? LuxClauseUnit::Kind::hyph : LuxClauseUnit::Kind::literal;
        }
        i += unit.length;
        units.push_back(unit);
    }

    // Pass 2: homograph keys from earlier cue words, and pause breaks.
    Counters counters;
    std::size_t sinceBreak = 0;
    // Each word's reading is taken before its own cue is counted, so a word influences later words
    // and not itself. Words inside a phrase get no reading but still act as cues.
    for (auto& unit : units) {
        if (breakAt(unit.start)) sinceBreak = 0;
        if (unit.kind == LuxClauseUnit::Kind::word) {
            const std::string& word = items[unit.start].text;
            unit.flag = clauseHomographKey(items, unit.start, counters.homographKey(word));
            if (!unit.flag && clauseInitial && unit.start == 0) unit.flag = imperativeKey(items);
            // A pause word gets a break only with at least two items since the last break and
            // something after it. If "and" is such a word, "a b and c d and e" breaks before both:
            // the count reaches 2 at "b", restarts without counting "and", and reaches 2 again at
            // "d".
            if (pauseWords.count(LuxTtsText::key(LuxTtsText::lower(word))) && sinceBreak >= 2 &&
                unit.start + 1 != count) {
                unit.pauseBefore = true;
                sinceBreak = 0;
            }
        }
        for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
            if (items[k].kind == Item::Kind::word) luxClauseCue(*this, items[k].text, counters);
            if (!unit.pauseBefore) ++sinceBreak;
        }
    }

    // Pass 3: pronunciations from the last unit to the first.
    std::vector<std::string> pronunciations(units.size());
    Context next;
    for (std::size_t u = units.size(); u-- > 0;) {
        const auto& unit = units[u];
        // Starts from what the units to the right left behind, then sets the fields that belong to
        // this unit. For the last unit that is an empty context, with no phone, break or stress.
        Context context = next;
        context.flag = unit.flag;
        context.atEnd = unit.start + unit.length == count;
        context.atStart = clauseInitial && unit.start == 0;
        std::string pronunciation;
        switch (unit.kind) {
            case LuxClauseUnit::Kind::word: pronunciation = selectWord(items[unit.start].text, context); break;
            case LuxClauseUnit::Kind::hyph: pronunciation = selectHyph(items[unit.start].parts, context); break;
            case LuxClauseUnit::Kind::literal: pronunciation = items[unit.start].text; break;
            case LuxClauseUnit::Kind::phrase: {
                const PhraseEntry& entry = *unit.phrase;
                const auto firstCharacters = LuxTtsText::characters(items[unit.start].text);
                const bool up = !firstCharacters.empty() && LuxTtsText::isUpper(firstCharacters.front());
                const bool nextVowel = luxClauseIsVowel(context.nextFirstPhone);
                std::optional<std::string> chosen;
                // The start forms are tried before the final one, so a phrase that fills a whole
                // clause takes its start form if it has one.
                if (context.atStart) {
                    if (up && entry.startcap) {
                        chosen = entry.startcap;
                    } else if (entry.start) {
                        chosen = entry.start;
                    }
                }
                if (!chosen && context.atEnd && entry.final) chosen = entry.final;
                if (!chosen && context.nextFirstPhone && !context.atEnd && !context.nextIsBreak) {
                    if (context.nextFirstPhone == "\u0279" && entry.rvar) {
                        chosen = entry.rvar;
                    } else if (nextVowel && entry.vowel) {
                        chosen = entry.vowel;
                    }
                }
                // The middle forms are not used at the clause's end. A phrase with only a `mid`
                // form is read word by word there, which lets its last word take its own final
                // form.
                if (!chosen && !context.atEnd) {
                    if (up && entry.midcap) {
                        chosen = entry.midcap;
                    } else if (entry.mid) {
                        chosen = entry.mid;
                    }
                }
                if (chosen) {
                    pronunciation = *chosen;
                    break;
                }
                // No variant fitted, so the words are read from their own rows, separated by
                // spaces. Links to the next unit and homograph readings are not applied here.
                for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
                    const std::string& word = items[k].text;
                    const Row* row = lookup(word);
                    const bool last = k + 1 == unit.start + unit.length;
                    const std::string spoken =
                        !row ? oovPron(word) : (last && context.atEnd ? row->final.value_or(row->mid) : row->mid);
                    if (k != unit.start) pronunciation += ' ';
                    pronunciation += spoken;
                }
                break;
            }
        }
        // Stress stays set for all units further left, whereas the phone and break are overwritten
        // each time and describe the nearest unit only. An empty pronunciation therefore leaves
        // its left neighbour with no following phone.
        if (pronunciation.find(luxClausePrimary) != std::string::npos) next.stressedAfter = true;
        next.nextFirstPhone = firstPhone(pronunciation);
        // A break before this unit is what its left neighbour sees as the break after itself,
        // whether it came from punctuation or a pause word.
        next.nextIsBreak = unit.pauseBefore || breakAt(unit.start);
        pronunciations[u] = std::move(pronunciation);
    }
    return pronunciations;
}

}  // namespace velora
