#include "text_processing/fst/driver.h"

#include "platform/text/UnicodeProperties.h"
#include "text_processing/text_utils.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

namespace text_processing::fst::driver {
namespace {

using Visit = std::function<bool(const std::string&)>;
using OrderVisit = std::function<bool(const std::vector<const Field*>&)>;

// Orders of `rest` appended to `chosen`, each field at the front in turn.
bool visit_orders(std::vector<const Field*>& chosen, std::vector<const Field*>& rest, const OrderVisit& visit) {
    if (rest.size() < 2) {
        if (rest.size() == 1) chosen.push_back(rest.front());
        const bool stop = visit(chosen);
        if (rest.size() == 1) chosen.pop_back();
        return stop;
    }
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const Field* first = rest[i];
        chosen.push_back(first);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
        const bool stop = visit_orders(chosen, rest, visit);
        rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i), first);
        chosen.pop_back();
        if (stop) return true;
    }
    return false;
}

bool has_order_flag(const FieldList& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const Field& f) { return f.key == "preserve_order"; });
}

// Renders the fields of one order from `index` on after what `rendering`
// holds; a nested field fans out into every rendering of its own list. One
// buffer serves the whole rendering, each field appended and cut off again,
// so a token of many fields costs its own length, not its length for each of
// its fields; runs of plain fields take no recursion.
bool render(const std::vector<const Field*>& order, std::size_t index, std::string& rendering, const Visit& visit) {
    const std::size_t before = rendering.size();
    for (; index < order.size(); ++index) {
        const Field& field = *order[index];
        if (const auto* text = std::get_if<std::string>(&field.value)) {
            rendering.append(field.key).append(": \"").append(*text).append("\" ");
        } else if (std::holds_alternative<OrderFlag>(field.value)) {
            rendering.append(field.key).append(": true ");
        } else {
            break;
        }
    }
    bool stop = false;
    if (index == order.size()) {
        stop = visit(rendering);
    } else {
        const Field& field = *order[index];
        const std::size_t at_field = rendering.size();
        stop = visit_candidates(std::get<FieldList>(field.value), [&](const std::string& inner) {
            rendering.append(" ").append(field.key).append(" { ").append(inner).append(" } ");
            const bool done = render(order, index + 1, rendering, visit);
            rendering.resize(at_field);
            return done;
        });
    }
    rendering.resize(before);
    return stop;
}

}  // namespace

std::string collapse_spaces(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result.push_back(c);
    }
    return result;
}

bool visit_candidates(const FieldList& fields, const Visit& visit) {
    std::vector<const Field*> all;
    for (const auto& field : fields) all.push_back(&field);
    std::string rendering;
    if (has_order_flag(fields)) return render(all, 0, rendering, visit);
    std::vector<const Field*> chosen;
    return visit_orders(chosen, all, [&](const std::vector<const Field*>& order) {
        return render(order, 0, rendering, visit);
    });
}

std::vector<FieldList> perms(const FieldList& fields) {
    std::vector<const Field*> all;
    for (const auto& field : fields) all.push_back(&field);
    std::vector<FieldList> orders;
    std::vector<const Field*> chosen;
    visit_orders(chosen, all, [&](const std::vector<const Field*>& order) {
        FieldList copy;
        for (const Field* field : order) copy.push_back(*field);
        orders.push_back(std::move(copy));
        return false;
    });
    return orders;
}

std::vector<std::string> permute(const FieldList& fields) {
    std::vector<std::string> candidates;
    visit_candidates(fields, [&](const std::string& candidate) {
        candidates.push_back(candidate);
        return false;
    });
    return candidates;
}

namespace {

// The white space the classifiers read between tokens.
bool is_token_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Span {
    std::size_t begin;
    std::size_t end;
};

// The most bytes one stretch of a refused piece may take.
constexpr std::size_t longest_stretch = 1024;
// The most bytes the classifier is given at once: its search keeps every
// reading still open, so a piece without a sentence break is cut at white
// space, or failing that at a character, to stay within this.
constexpr std::size_t longest_piece = 2048;

// About the bytes a string takes beyond its own object: none while it fits
// in place, else its characters and the heap's word before them.
std::size_t heap_bytes(const std::string& text) {
    constexpr std::size_t held_in_place = 15;
    return text.size() <= held_in_place ? 0 : text.size() + 1 + 2 * sizeof(void*);
}

std::size_t heap_bytes(const std::optional<std::string>& text) { return text ? heap_bytes(*text) : 0; }
std::size_t heap_bytes(bool) { return 0; }

// Answers by the text they were asked about, bounded by the bytes they take
// (each entry counted with its node and bucket): a text of ever new or ever
// longer tokens fills the bound, and the answers then start over.
template <class Answer>
class BoundedAnswers {
public:
    const Answer* find(const std::string& key) const {
        const auto found = answers_.find(key);
        return found == answers_.end() ? nullptr : &found->second;
    }

    void add(const std::string& key, const Answer& answer) {
        const std::size_t bytes = entry_bytes + heap_bytes(key) + heap_bytes(answer);
        if (bytes > most_bytes) return;
        if (bytes_ + bytes > most_bytes) clear();
        if (answers_.emplace(key, answer).second) bytes_ += bytes;
    }

    void clear() {
        // A new map, not a cleared one: a cleared map keeps its buckets, and
        // the bound counts them with the entries they served.
        std::unordered_map<std::string, Answer>().swap(answers_);
        bytes_ = 0;
    }

    std::size_t bytes() const { return bytes_; }

private:
    static constexpr std::size_t most_bytes = std::size_t{1} << 20;
    static constexpr std::size_t entry_bytes =
        sizeof(std::pair<const std::string, Answer>) + 4 * sizeof(void*);  // node links, hash, bucket, heap word
    std::unordered_map<std::string, Answer> answers_;
    std::size_t bytes_ = 0;
};

// The verbaliser's answers by the rendering they were given: everyday text
// repeats its words and tokens, and a token's failing orders would otherwise
// be searched again at each of its occurrences.
using VerbalisedRenderings = BoundedAnswers<std::optional<std::string>>;

// Whether a word with its full stop reads as written when alone, by the
// word: a text ends many sentences with the same words.
using WordsReadAsWritten = BoundedAnswers<bool>;

// Whether the words around a possible sentence cut read the same apart as
// together, by those words and where the white space between them lies: a
// text repeats its dates and abbreviations before capitals.
class CutsReadApart {
public:
    const bool* find(std::string_view words, std::size_t cut, std::size_t next) {
        key(words, cut, next);
        return answers_.find(key_);
    }

    void add(std::string_view words, std::size_t cut, std::size_t next, bool apart) {
        key(words, cut, next);
        answers_.add(key_, apart);
    }

    std::size_t bytes() const { return answers_.bytes() + key_.capacity(); }

private:
    void key(std::string_view words, std::size_t cut, std::size_t next) {
        key_.assign(std::to_string(cut)).append(1, ':').append(std::to_string(next)).append(1, ':').append(words);
    }

    BoundedAnswers<bool> answers_;
    std::string key_;
};

// What one set of grammars answered, kept from call to call: the answers
// depend only on the grammars, how they are applied and the text asked
// about, and a caller reading a text one sentence or line a call would
// otherwise search again what the previous calls found. Kept per thread, so
// no call waits for another.
struct KeptAnswers {
    std::uint64_t classifier;
    std::uint64_t verbaliser;
    std::uint64_t post;
    std::string separator;
    ApplyGrammar apply;
    VerbalisedRenderings verbalised;
    WordsReadAsWritten words_as_written;
    CutsReadApart cuts_read_apart;

    std::size_t bytes() const {
        return sizeof(KeptAnswers) + verbalised.bytes() + words_as_written.bytes() + cuts_read_apart.bytes();
    }
};

// The calling thread's sets of answers, the one used last first. A thread
// lives as long as its pool, so what it keeps between calls is bounded:
// after a call, the sets used longest ago are dropped until the rest fit in
// `kept_answer_bytes` (the set of the call always fits: its three kinds of
// answers are bounded apart), and no more than `most_sets` are kept.
class ThreadAnswers {
public:
    static ThreadAnswers& of_this_thread() {
        thread_local ThreadAnswers answers;
        return answers;
    }

    KeptAnswers& of(const Grammar& classifier, const Grammar& verbaliser, const Grammar* post,
                    std::string_view separator, ApplyGrammar apply) {
        const std::uint64_t post_identity = post != nullptr ? post->identity() : 0;
        for (std::size_t i = 0; i < sets_.size(); ++i) {
            KeptAnswers& kept = *sets_[i];
            if (kept.classifier == classifier.identity() && kept.verbaliser == verbaliser.identity() &&
                kept.post == post_identity && kept.separator == separator && kept.apply == apply) {
                std::rotate(sets_.begin(), sets_.begin() + static_cast<std::ptrdiff_t>(i),
                            sets_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return *sets_.front();
            }
        }
        if (sets_.size() >= most_sets) sets_.pop_back();
        sets_.insert(sets_.begin(), std::make_unique<KeptAnswers>(KeptAnswers{
                                        classifier.identity(), verbaliser.identity(), post_identity,
                                        std::string(separator), apply, {}, {}, {}}));
        return *sets_.front();
    }

    void trim() {
        while (sets_.size() > 1 && bytes() > kept_answer_bytes) sets_.pop_back();
    }

    std::size_t bytes() const {
        std::size_t total = sets_.capacity() * sizeof(sets_.front());
        for (const auto& set : sets_) total += set->bytes();
        return total;
    }

private:
    static constexpr std::size_t most_sets = 8;
    static constexpr std::size_t kept_answer_bytes = std::size_t{6} << 20;
    std::vector<std::unique_ptr<KeptAnswers>> sets_;
};

// The calling thread's answers and search buffers for one call, trimmed to
// what a thread keeps between calls when the call ends, also by an exception.
class CallOfThisThread {
public:
    CallOfThisThread() = default;
    ~CallOfThisThread() { ThreadAnswers::of_this_thread().trim(); }
    CallOfThisThread(const CallOfThisThread&) = delete;
    CallOfThisThread& operator=(const CallOfThisThread&) = delete;

private:
    engine::SearchBuffersOfCall buffers_;
};

// The grammars of one call and what they are applied with.
struct Grammars {
    const Grammar& classifier;
    const Grammar& verbaliser;
    const Grammar* post;
    std::string_view separator;
    ApplyGrammar apply;
    KeptAnswers& kept;

    // The classifier's answers for `text` and for its first `prefix_length`
    // bytes, from one search where the engine's own search applies it.
    engine::TextAndPrefix classify_with_prefix(std::string_view text, std::size_t prefix_length) const {
        if (apply == engine::apply) return engine::apply_with_prefix(classifier, text, prefix_length);
        return {apply(classifier, text), apply(classifier, text.substr(0, prefix_length))};
    }

    // The same answers where the search alone settles them: a reading that
    // only a tie between equal costs decides is absent.
    engine::TextAndPrefix classify_unless_tied(std::string_view text, std::size_t prefix_length) const {
        if (apply == engine::apply) return engine::apply_with_prefix_unless_tied(classifier, text, prefix_length);
        return classify_with_prefix(text, prefix_length);
    }

    std::optional<std::string> verbalise(const std::string& rendering) const {
        if (const auto* known = kept.verbalised.find(rendering)) return *known;
        auto answer = apply(verbaliser, rendering);
        kept.verbalised.add(rendering, answer);
        return answer;
    }
};

// Steps after classification: each token verbalised on its own, the spoken
// tokens joined, post-processed and respaced like `text`.
std::string speak_tagged(const Grammars& grammars, std::string_view text, const std::string& tagged) {
    TagParser parser(tagged);
    std::string joined;
    for (std::size_t t = 0;; ++t) {
        auto token = parser.field();
        if (!token) break;
        std::string spoken;
        visit_candidates(FieldList{std::move(*token)}, [&](const std::string& candidate) {
            auto result = grammars.verbalise(candidate);
            if (!result) return false;
            spoken = std::move(*result);
            return true;
        });
        if (t > 0) joined += grammars.separator;
        joined += spoken;
    }
    std::string result(trim(collapse_spaces(joined)));
    if (grammars.post != nullptr) {
        if (auto corrected = grammars.apply(*grammars.post, result)) result = std::move(*corrected);
    }
    return post_process_punct(text, result);
}

// The pieces of one line the reading may fall back to: the runs between
// white space, and in a language written without spaces each run of ASCII
// characters and each other character on its own.
std::vector<Span> reading_units(std::string_view line, bool written_without_spaces) {
    std::vector<Span> units;
    std::size_t pos = 0;
    while (pos < line.size()) {
        if (is_token_space(line[pos])) {
            ++pos;
            continue;
        }
        const std::size_t begin = pos;
        if (!written_without_spaces) {
            while (pos < line.size() && !is_token_space(line[pos])) ++pos;
        } else if (static_cast<unsigned char>(line[pos]) < 0x80) {
            while (pos < line.size() && static_cast<unsigned char>(line[pos]) < 0x80 && !is_token_space(line[pos])) ++pos;
        } else {
            decode_utf8(line, pos);
        }
        units.push_back({begin, pos});
    }
    return units;
}

// The last character of a non-empty text.
char32_t last_character(std::string_view text) {
    std::size_t pos = text.size() - 1;
    while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
    return decode_utf8(text, pos);
}

// A letter of a script written without spaces (a kanji, a kana, 〇); a mark
// such as 。 may keep the white space after it.
bool is_written_without_spaces(char32_t c) { return c >= 0x80 && (platform::text::isLetter(c) || c == U'\u3007'); }

// Appends the white space of `line` from `from` to `to`, which lies between
// two parts read apart, the second read as `next_spoken`. In a language
// written without spaces it is left out where the readings put characters
// of its script on both sides while the text had an ASCII character on one
// side: cut after the 5 of "跑 5 公里", the parts read 跑五 and 公里, which
// read whole is 跑五公里, so a space there would be one the text never had
// between its characters.
void append_white_space_between(std::string& spoken, std::string_view line, std::size_t from, std::size_t to,
                                std::string_view next_spoken, bool written_without_spaces) {
    if (from >= to) return;
    if (written_without_spaces && from > 0 && to < line.size() && !spoken.empty() && !next_spoken.empty()) {
        std::size_t after = to;
        std::size_t first_spoken = 0;
        const bool ascii_beside = last_character(line.substr(0, from)) < 0x80 || decode_utf8(line, after) < 0x80;
        if (ascii_beside && is_written_without_spaces(last_character(spoken)) &&
            is_written_without_spaces(decode_utf8(next_spoken, first_spoken))) {
            return;
        }
    }
    spoken.append(line.substr(from, to - from));
}

// A line the classifier refuses as a whole, read a stretch at a time: from
// each unit on, the longest run of units the classifier reads is spoken, a
// unit it cannot read on its own stays as written, and the white space
// between stretches is the line's own.
class UnitReader {
public:
    UnitReader(const Grammars& grammars, std::string_view line)
        : grammars_(grammars), line_(line), units_(reading_units(line, grammars.separator.empty())) {}

    std::string spoken() {
        std::string spoken;
        std::size_t written_up_to = 0;
        for (std::size_t first = 0; first < units_.size();) {
            // The whole line is refused already; a later rest is tried whole.
            std::optional<std::string> tagged;
            const std::size_t left = units_within_stretch(first);
            std::size_t read = left;
            if (first > 0 && first + left == units_.size()) tagged = classify(first, left);
            if (!tagged) read = longest_read_run(first, left, tagged);
            std::string stretch;
            if (read == 0) {
                stretch = run_text(first, 1);
                read = 1;
            } else {
                stretch = speak_tagged(grammars_, run_text(first, read), *tagged);
            }
            append_white_space_between(spoken, line_, written_up_to, units_[first].begin, stretch, grammars_.separator.empty());
            spoken += stretch;
            written_up_to = units_[first + read - 1].end;
            first += read;
        }
        spoken.append(line_.substr(written_up_to));
        return spoken;
    }

private:
    // How many units from `first` on fit in one stretch (at least one):
    // bounding the stretch keeps the reading of a long line linear, since
    // every stretch looks at most this far ahead.
    std::size_t units_within_stretch(std::size_t first) const {
        std::size_t count = 1;
        while (first + count < units_.size() && units_[first + count].end - units_[first].begin <= longest_stretch) {
            ++count;
        }
        return count;
    }

    std::string_view run_text(std::size_t first, std::size_t count) const {
        return line_.substr(units_[first].begin, units_[first + count - 1].end - units_[first].begin);
    }

    std::optional<std::string> classify(std::size_t first, std::size_t count) const {
        return grammars_.apply(grammars_.classifier, run_text(first, count));
    }

    // The most units from `first` on, of the `left` within its stretch,
    // that the classifier reads (0 when not even the first one), with their
    // tagged text. No run reaches past the byte where every reading of the
    // rest ended; below that, the longest run is found by doubling and
    // halving.
    std::size_t longest_read_run(std::size_t first, std::size_t left, std::optional<std::string>& tagged) const {
        const std::string_view rest = run_text(first, left);
        // Beyond a stretch's reach only the doubling looks ahead, so each
        // stretch costs about its own length.
        const bool whole_rest = first + left == units_.size();
        const std::size_t readable = whole_rest ? engine::readable_length(grammars_.classifier, rest) : rest.size();
        std::size_t limit = left;
        if (readable < rest.size()) {
            limit = 0;
            while (limit < left && units_[first + limit].end - units_[first].begin <= readable) ++limit;
            if (limit == 0) return 0;
            if ((tagged = classify(first, limit))) return limit;
            --limit;
        } else if (whole_rest) {
            --limit;  // the whole rest was refused
        }
        if (limit == 0 || !(tagged = classify(first, 1))) return 0;
        std::size_t read = 1;
        std::size_t refused = limit + 1;
        for (std::size_t count = 2; count <= limit; count *= 2) {
            auto longer = classify(first, count);
            if (!longer) {
                refused = count;
                break;
            }
            read = count;
            tagged = std::move(longer);
        }
        if (refused == limit + 1 && read < limit) {
            if (auto all = classify(first, limit)) {
                tagged = std::move(all);
                return limit;
            }
            refused = limit;
        }
        while (refused - read > 1) {
            const std::size_t middle = read + (refused - read) / 2;
            if (auto longer = classify(first, middle)) {
                read = middle;
                tagged = std::move(longer);
            } else {
                refused = middle;
            }
        }
        return read;
    }

    const Grammars& grammars_;
    std::string_view line_;
    std::vector<Span> units_;
};

// The reading of `piece` from the classifier's answer for it: a piece the
// classifier refuses is read a stretch at a time.
std::string speak_classified(const Grammars& grammars, std::string_view piece, const std::optional<std::string>& tagged) {
    if (tagged) return speak_tagged(grammars, piece, *tagged);
    return UnitReader(grammars, piece).spoken();
}

std::string speak_piece(const Grammars& grammars, std::string_view piece) {
    return speak_classified(grammars, piece, grammars.apply(grammars.classifier, piece));
}

bool is_space_at(std::string_view text, std::size_t pos) {
    std::size_t next = pos;
    return is_white_space(decode_utf8(text, next));
}

// The byte after the white space that starts at `pos`.
std::size_t after_white_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(decode_utf8(text, next))) break;
        pos = next;
    }
    return pos;
}

bool closes_quote_or_bracket(char32_t c) {
    return c == U')' || c == U']' || c == U'"' || c == U'\'' || c == U'\u00BB' || c == U'\u201D' || c == U'\u2019' ||
           c == U'\u300D' || c == U'\u300F' || c == U'\uFF09';
}

bool opens_sentence(char32_t c) {
    using namespace platform::text;
    if (c == U'\u00BF' || c == U'\u00A1' || c == U'\u00AB' || c == U'\u201E' || c == U'\u201C' || c == U'"') return true;
    return isLetter(c) && !isLowercase(c);
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The most bytes the text around a possible cut takes on either side: a
// word longer than that is looked at only in part, so no check reads more
// than a few hundred bytes.
constexpr std::size_t widest_side_of_cut = 256;

// How many words around a cut are looked at: on each side at least so many
// words and so many bytes of them, and after the cut no more than
// `most_bytes_after`.
struct WordReach {
    int words_before;
    std::size_t bytes_before;
    int words_after;
    std::size_t bytes_after;
    std::size_t most_bytes_after;
};

// Around a cut of a long piece: two dozen bytes before it and three words
// and two dozen bytes after it, so a token of several short words, or of
// words in a script of three bytes a letter ("5 मीटर × 4 मीटर"), is looked at
// whole wherever the cut falls in it.
constexpr WordReach around_long_piece_cut{0, 24, 3, 24, 48};
// Around a possible sentence break: the word with the stop and the two
// before it, and the three words after the break, enough for a time after
// its preposition ("to 5 p.m."), an ordinal after its article, a title
// before an initial or a date of three words ("dem 4. Juli 2025", "los ss.
// XVI y XVII") to show whether it reads across. Few words, so the check
// costs a fraction of reading the sentence itself.
constexpr WordReach around_stop{3, 0, 3, 0, 48};

// The words around the white space from `cut` to `next`, as far as `reach`
// goes and no further than `widest_side_of_cut` on either side.
Span words_around(std::string_view line, std::size_t piece_begin, std::size_t cut, std::size_t next,
                  const WordReach& reach) {
    const std::size_t lowest = cut - std::min(cut - piece_begin, widest_side_of_cut);
    std::size_t begin = cut;
    for (int words = 0; begin > lowest && (words < reach.words_before || cut - begin < reach.bytes_before); ++words) {
        while (begin > lowest && is_token_space(line[begin - 1])) --begin;
        while (begin > lowest && !is_token_space(line[begin - 1])) --begin;
    }
    while (begin < cut && is_continuation_byte(line[begin])) ++begin;
    const std::size_t highest = next + std::min(line.size() - next, widest_side_of_cut);
    std::size_t end = next;
    for (int words = 0; (words < reach.words_after || end - next < reach.bytes_after) && end < highest &&
                        end - next < reach.most_bytes_after;
         ++words) {
        while (end < highest && !is_token_space(line[end])) ++end;
        while (end < highest && is_token_space(line[end])) ++end;
    }
    while (end > next && end < line.size() && is_continuation_byte(line[end])) --end;
    while (end > next && is_token_space(line[end - 1])) --end;
    return {begin, end};
}

// The characters around a cut between `cut` and `next` in a text that need
// not be written with spaces: a dozen before it and a dozen and a half after,
// enough for a number, an amount or a date to show whether it reads across.
Span characters_around(std::string_view line, std::size_t piece_begin, std::size_t cut, std::size_t next) {
    constexpr int before = 12;
    constexpr int after = 18;
    std::size_t begin = cut;
    for (int count = 0; count < before && begin > piece_begin; ++count) {
        --begin;
        while (begin > piece_begin && is_continuation_byte(line[begin])) --begin;
    }
    std::size_t end = next;
    for (int count = 0; count < after && end < line.size(); ++count) decode_utf8(line, end);
    return {begin, end};
}

// A text's reading with the spacing that carries no meaning taken out: runs
// of spaces count as one, and in a language written without spaces not at
// all.
std::string reading_for_comparison(const Grammars& grammars, std::string spoken) {
    if (!grammars.separator.empty()) return collapse_spaces(spoken);
    std::erase_if(spoken, is_token_space);
    return spoken;
}

// What the classifier makes of the words around a cut: all of them, those
// before the cut and those after it (none where it refuses them).
struct TokensAroundCut {
    std::optional<std::string> together;
    std::optional<std::string> before;
    std::optional<std::string> after;

    // The same tokens apart as together: no class reads across the cut, and
    // each token is said on its own, so the cut changes no word. This is
    // asked before the readings are compared, and decides: the punctuation
    // step pairs the marks of the written and the spoken text over all the
    // words it is given, and over words around a cut it could space a mark
    // far from the cut otherwise than over each part ("Punkt de.Dazu",
    // "parents ' evening"), which is no reason to read across.
    bool same_apart() const { return together && before && after && *together == *before + *after; }
};

// The classifier's answer for the words after a cut, kept once asked: a stop
// judged first with its sentence and then with the words around it has the
// same words after it.
struct WordsAfterCut {
    bool classified = false;
    std::optional<std::string> tokens;

    const std::optional<std::string>& classify(const Grammars& grammars, std::string_view after) {
        if (!classified) tokens = grammars.apply(grammars.classifier, after);
        classified = true;
        return tokens;
    }
};

// Whether the words around a cut, marked up as `tokens`, read the same apart
// (the white space there, if any, kept between the two parts) as together;
// where they do and `before_spoken` is given, it is set to the reading of
// the words before. The parts read apart compare as the reading of the words
// before the cut with more after it, so where the words read together do not
// begin as that one does, they differ whatever the words after the cut read,
// and those are not read (an ordinal or abbreviation before the cut).
bool same_reading_apart(const Grammars& grammars, std::string_view words, std::size_t cut, std::size_t next,
                        const TokensAroundCut& tokens, std::optional<std::string>* before_spoken) {
    const std::string together = reading_for_comparison(grammars, speak_classified(grammars, words, tokens.together));
    std::string apart_reading = speak_classified(grammars, words.substr(0, cut), tokens.before);
    if (!together.starts_with(reading_for_comparison(grammars, apart_reading))) return false;
    const std::size_t before_length = apart_reading.size();
    const std::string_view after = words.substr(next);
    const auto after_tokens = tokens.after ? tokens.after : grammars.apply(grammars.classifier, after);
    apart_reading.append(next > cut ? " " : "").append(speak_classified(grammars, after, after_tokens));
    if (together != reading_for_comparison(grammars, apart_reading)) return false;
    if (before_spoken != nullptr) *before_spoken = apart_reading.substr(0, before_length);
    return true;
}

// Whether the text of `around` may be cut between `cut` and `next`: no class
// of the grammar (an abbreviation, title or ordinal, a number, an amount or
// a date) takes its meaning across, as the same tokens apart as together
// show, or else the same reading apart as together. Where it may and
// `before_spoken` is given, that is set to the reading of the words before
// the cut, unless the answer was known without reading them. `after`, where
// given, keeps the classifier's answer for the words after the cut.
bool reads_apart_within(const Grammars& grammars, std::string_view line, Span around, std::size_t cut,
                        std::size_t next, std::optional<std::string>* before_spoken = nullptr,
                        WordsAfterCut* after = nullptr) {
    const std::string_view words = line.substr(around.begin, around.end - around.begin);
    const std::size_t before_length = cut - around.begin;
    const std::size_t after_begin = next - around.begin;
    if (const bool* known = grammars.kept.cuts_read_apart.find(words, before_length, after_begin)) return *known;
    // The words before the cut begin the words around it, so one search
    // classifies both.
    auto [together, before] = grammars.classify_with_prefix(words, before_length);
    TokensAroundCut tokens{std::move(together), std::move(before), std::nullopt};
    if (tokens.together && tokens.before) {
        WordsAfterCut asked_here;
        tokens.after = (after != nullptr ? *after : asked_here).classify(grammars, words.substr(after_begin));
    }
    bool apart = tokens.same_apart();
    if (apart && before_spoken != nullptr) {
        *before_spoken = speak_tagged(grammars, words.substr(0, before_length), *tokens.before);
    } else if (!apart) {
        apart = same_reading_apart(grammars, words, before_length, after_begin, tokens, before_spoken);
    }
    grammars.kept.cuts_read_apart.add(words, before_length, after_begin, apart);
    return apart;
}

// The longest sentence whose first full stop in question is judged with
// all its words before the stop: the search that judges the stop then reads
// the sentence too. Where they do not read the same apart, the words around
// the stop are judged alone, as at the sentence's later stops, since words
// far before it may be marked up otherwise with more after them without a
// class reading across the stop. Bounded, so a sentence whose stop is
// refused costs at most this much more.
constexpr std::size_t longest_sentence_judged_whole = 512;

// What the search for where a sentence ends has found of it so far.
struct SentenceSoFar {
    bool judged_whole = false;  // a stop was judged with all the sentence's words before it
    std::optional<std::string> spoken;  // the sentence's reading, when a stop judged so ended it
};

// Whether a sentence may end in the white space from `cut` to `next`: the
// words around it read the same apart as together.
bool reads_apart_at_stop(const Grammars& grammars, std::string_view line, std::size_t piece_begin, std::size_t cut,
                         std::size_t next, SentenceSoFar& sentence) {
    const Span around = words_around(line, piece_begin, cut, next, around_stop);
    WordsAfterCut after;
    if (!sentence.judged_whole && cut - piece_begin <= longest_sentence_judged_whole) {
        sentence.judged_whole = true;
        if (reads_apart_within(grammars, line, {piece_begin, around.end}, cut, next, &sentence.spoken, &after)) {
            return true;
        }
    }
    return reads_apart_within(grammars, line, around, cut, next, nullptr, &after);
}

// Whether the full stop at `stop` follows a plain word: five or more
// letters, lower-case but for the first, and nothing else since the white
// space before, which with its stop reads as written on its own. Such a
// stop ends a sentence without reading the words around it twice; an
// abbreviation of as many letters ("approx.", "einschl.") is read out, so it
// is not taken for one, and the titles read only before a name ("Prof.",
// "Capt.") are shorter.
bool ends_plain_word(const Grammars& grammars, std::string_view line, std::size_t piece_begin, std::size_t stop) {
    constexpr std::size_t shortest_plain_word = 5;
    std::size_t begin = stop;
    while (begin > piece_begin && !is_token_space(line[begin - 1])) --begin;
    std::size_t letters = 0;
    for (std::size_t pos = begin; pos < stop;) {
        const char32_t letter = decode_utf8(line, pos);
        const bool capital_first = letters == 0 && platform::text::isLetter(letter);
        if (!platform::text::isLowercase(letter) && !capital_first) return false;
        ++letters;
    }
    if (letters < shortest_plain_word) return false;
    const std::string_view word = line.substr(begin, stop + 1 - begin);
    const std::string key(word);
    if (const bool* known = grammars.kept.words_as_written.find(key)) return *known;
    const bool as_written = speak_piece(grammars, word) == word;
    grammars.kept.words_as_written.add(key, as_written);
    return as_written;
}

bool continues_marks(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\uFF01' || c == U'\uFF1F' || c == U'\u3002' ||
           closes_quote_or_bracket(c);
}

bool ends_sentence_whatever_follows(char32_t mark) { return mark == U'\u0964' || mark == U'\u0965'; }

// Whether a run of marks in a language written with spaces holds a question
// or exclamation mark: such a run ends a sentence without its words being
// read twice.
bool holds_question_or_exclamation(std::string_view marks) {
    return marks.find_first_of("!?") != std::string_view::npos;
}

// Where the sentence ending at the run of marks from `pos` on lets the next
// one start, or npos; `past_marks` is set to the byte after that run (after
// the character at `pos` when it is no mark). A question or exclamation
// mark, or a full stop whose words around read the same apart, followed
// (after any closing quotes) by white space and a capital or a letter of a
// script without case ends a sentence; the danda ends one whatever follows.
// In a language written without spaces the full-width marks end one
// directly. The run is looked at once as a whole, and no further than the
// piece may reach: a run of marks costs its own length, and a sentence end
// beyond the piece's reach is left to the cut of a long piece.
std::size_t next_sentence_at(const Grammars& grammars, std::string_view line, std::size_t piece_begin,
                             std::size_t pos, std::size_t& past_marks, SentenceSoFar& sentence) {
    const bool written_without_spaces = grammars.separator.empty();
    std::size_t after = pos;
    const char32_t mark = decode_utf8(line, after);
    past_marks = after;
    if (written_without_spaces) {
        if (mark != U'\u3002' && mark != U'\uFF01' && mark != U'\uFF1F') return std::string_view::npos;
    } else if (mark != U'.' && mark != U'!' && mark != U'?' && !ends_sentence_whatever_follows(mark)) {
        return std::string_view::npos;
    }
    const std::size_t reach = std::min(line.size(), piece_begin + longest_piece);
    for (std::size_t next = after; next < line.size();) {
        const char32_t c = decode_utf8(line, next);
        if (!continues_marks(c)) break;
        if (next > reach) {
            past_marks = after;
            return std::string_view::npos;  // the marks run on past the piece's reach
        }
        after = next;
    }
    past_marks = after;
    if (written_without_spaces) return after < line.size() ? after : std::string_view::npos;
    if (after >= line.size() || !is_space_at(line, after)) return std::string_view::npos;
    const std::size_t start = after_white_space(line, after);
    if (start >= line.size()) return std::string_view::npos;
    if (ends_sentence_whatever_follows(mark)) return after;
    std::size_t next = start;
    if (!opens_sentence(decode_utf8(line, next))) return std::string_view::npos;
    if (mark == U'.' && !holds_question_or_exclamation(line.substr(pos, after - pos)) &&
        !ends_plain_word(grammars, line, piece_begin, pos) &&
        !reads_apart_at_stop(grammars, line, piece_begin, after, start, sentence)) {
        return std::string_view::npos;
    }
    return after;
}

// The last white space within reach of a piece from `begin` on, else its
// last character boundary: where a long piece is cut when no place within
// reach reads the same apart.
std::size_t last_cut_within_reach(std::string_view line, std::size_t begin) {
    const std::size_t reach = begin + longest_piece;
    for (std::size_t pos = reach; pos > begin + longest_piece / 2; --pos) {
        if (is_token_space(line[pos])) {
            while (pos > begin + 1 && is_token_space(line[pos - 1])) --pos;
            return pos;
        }
    }
    std::size_t pos = reach;
    while (pos > begin + 1 && is_continuation_byte(line[pos])) --pos;
    return pos;
}

// Whether every reading takes the characters on both sides of a boundary
// together: digits, the letters and digits of a code, and the parts of one
// written character (a letter and its combining marks, the letters a virama
// or a joiner joins).
bool joined_by_any_reading(char32_t left, char32_t right) {
    const auto part_of_number_or_code = [](char32_t c) {
        return platform::text::isDecimalDigit(c) || (c < 0x80 && platform::text::isLetter(c)) ||
               (c >= U'\uFF21' && c <= U'\uFF3A') || (c >= U'\uFF41' && c <= U'\uFF5A');
    };
    const auto is_joiner = [](char32_t c) { return c == U'\u200C' || c == U'\u200D'; };
    const bool after_virama = left == U'\u094D';
    if (platform::text::isMark(right) || after_virama || is_joiner(left) || is_joiner(right)) return true;
    return part_of_number_or_code(left) && part_of_number_or_code(right);
}

// The places where a long piece from `begin` on may be cut, from the last
// within reach down to the middle of the piece: white space, or, in a
// language written without spaces or a stretch without white space, a
// boundary between two characters that no reading joins.
class CutPlaces {
public:
    CutPlaces(std::string_view line, std::size_t begin, bool between_words_only)
        : line_(line), between_words_only_(between_words_only), lowest_(begin + longest_piece / 2),
          pos_(begin + longest_piece), begin_(begin) {}

    // The next place down, as the white space from `cut` to `next`; false when none is left.
    bool next(std::size_t& cut, std::size_t& next) {
        for (; pos_ > lowest_; --pos_) {
            if (is_continuation_byte(line_[pos_])) continue;
            cut = pos_;
            next = pos_;
            if (is_token_space(line_[pos_])) {
                while (cut > lowest_ && is_token_space(line_[cut - 1])) --cut;
                next = after_white_space(line_, pos_);
                pos_ = cut;
            } else {
                if (between_words_only_ || is_token_space(line_[pos_ - 1])) continue;
                std::size_t left_begin = pos_ - 1;
                while (left_begin > begin_ && is_continuation_byte(line_[left_begin])) --left_begin;
                std::size_t right_end = pos_;
                if (joined_by_any_reading(decode_utf8(line_, left_begin), decode_utf8(line_, right_end))) continue;
            }
            if (next >= line_.size() || cut <= lowest_) continue;
            --pos_;
            return true;
        }
        return false;
    }

private:
    std::string_view line_;
    bool between_words_only_;
    std::size_t lowest_;
    std::size_t pos_;
    std::size_t begin_;
};

// The text around a place where a long piece may be cut: words, or
// characters where the piece is cut between characters.
Span around_cut(std::string_view line, std::size_t begin, std::size_t cut, std::size_t next, bool between_words_only) {
    return between_words_only ? words_around(line, begin, cut, next, around_long_piece_cut)
                              : characters_around(line, begin, cut, next);
}

// One word (or character) before `pos`, or after it, no further than
// `lowest` or the line's end and no more than `widest_side_of_cut` away, so
// a long word is taken in part, as around a cut.
std::size_t one_unit_before(std::string_view line, std::size_t lowest, std::size_t pos, bool between_words_only) {
    lowest = std::max(lowest, pos - std::min(pos, widest_side_of_cut));
    if (!between_words_only) {
        if (pos > lowest) --pos;
        while (pos > lowest && is_continuation_byte(line[pos])) --pos;
        return pos;
    }
    while (pos > lowest && is_token_space(line[pos - 1])) --pos;
    while (pos > lowest && !is_token_space(line[pos - 1])) --pos;
    while (pos < line.size() && is_continuation_byte(line[pos])) ++pos;
    return pos;
}

std::size_t one_unit_after(std::string_view line, std::size_t pos, bool between_words_only) {
    const std::size_t highest = std::min(line.size(), pos + widest_side_of_cut);
    if (!between_words_only) {
        if (pos < line.size()) decode_utf8(line, pos);
        return pos;
    }
    const std::size_t from = pos;
    while (pos < highest && is_token_space(line[pos])) ++pos;
    while (pos < highest && !is_token_space(line[pos])) ++pos;
    while (pos > from && pos < line.size() && is_continuation_byte(line[pos])) --pos;
    return pos;
}

// Whether the words around a cut read the same apart as together whether
// they are taken with one more word before them, after them, or both: where
// they do not, the cut lies in a stretch whose reading is settled only by
// where it is cut off on either side, such as a list of amounts each of
// whose codes may be read with the amount before it or the one after it
// ("CHF 12.50 CHF 12.50"), and no window of words around it can judge it.
bool reads_apart_however_wide(const Grammars& grammars, std::string_view line, std::size_t begin, Span around,
                              std::size_t cut, std::size_t next, bool between_words_only) {
    const std::size_t wider_begin = one_unit_before(line, begin, around.begin, between_words_only);
    const std::size_t wider_end = one_unit_after(line, around.end, between_words_only);
    if (wider_begin < around.begin && !reads_apart_within(grammars, line, {wider_begin, around.end}, cut, next)) {
        return false;
    }
    if (wider_end == around.end) return true;
    if (!reads_apart_within(grammars, line, {around.begin, wider_end}, cut, next)) return false;
    return wider_begin == around.begin || reads_apart_within(grammars, line, {wider_begin, wider_end}, cut, next);
}

// The tokens a classifier's answer holds.
std::size_t token_count(const std::string& tagged) {
    std::size_t count = 0;
    for (std::size_t at = tagged.find("tokens {"); at != std::string::npos; at = tagged.find("tokens {", at + 1)) ++count;
    return count;
}

// Where a long piece from `begin` on is cut when the places around its
// reach lie in a stretch that only its ends settle: the piece's own
// beginning is such an end, so each place is judged by reading the piece
// from its beginning to just past the place, together and cut there. The
// reading so far ends past the place too, and its last word may belong to
// the next token, which would settle the whole stretch otherwise: of two
// ends a word apart, the one after which the next word starts a token of
// its own is taken. `first` and the next few of `places_below` are judged
// so, each at the cost of reading the piece; none when none reads apart so
// (or the piece has no reading to judge by).
std::optional<std::size_t> cut_of_stretch_read_from_begin(const Grammars& grammars, std::string_view line,
                                                          std::size_t begin, Span first, CutPlaces& places_below,
                                                          bool between_words_only) {
    constexpr std::size_t most_places_judged = 4;
    struct Place {
        std::size_t cut;
        std::size_t next;
        std::optional<std::string> before;
    };
    std::vector<Place> places{{first.begin, first.end, std::nullopt}};
    for (std::size_t cut = 0, next = 0; places.size() < most_places_judged && places_below.next(cut, next);) {
        places.push_back({cut, next, std::nullopt});
    }
    if (places.size() < 2) return std::nullopt;
    const std::size_t near_end = around_cut(line, begin, places[0].cut, places[0].next, between_words_only).end;
    const std::size_t far_end = one_unit_after(line, near_end, between_words_only);
    auto near = grammars.classify_unless_tied(line.substr(begin, near_end - begin), places[0].cut - begin);
    auto far = grammars.classify_unless_tied(line.substr(begin, far_end - begin), places[1].cut - begin);
    places[0].before = std::move(near.prefix);
    places[1].before = std::move(far.prefix);
    // An end where the reading ties is none that settles the stretch.
    if (far_end == near_end) far.text.reset();
    if (!near.text && !far.text) return std::nullopt;
    const bool far_joins = !near.text || (far.text && token_count(*far.text) <= token_count(*near.text));
    const std::size_t end = far_joins ? far_end : near_end;
    const std::optional<std::string>& together = far_joins ? far.text : near.text;
    const std::string_view words = line.substr(begin, end - begin);
    for (std::size_t i = 0; i < places.size(); ++i) {
        Place& place = places[i];
        if (place.next >= end) continue;
        if (i >= 2) place.before = grammars.classify_unless_tied(line.substr(begin, place.cut - begin), 0).text;
        if (!place.before) continue;
        const std::string_view after = line.substr(place.next, end - place.next);
        TokensAroundCut tokens{together, place.before, grammars.classify_unless_tied(after, 0).text};
        if (!tokens.after) continue;
        if (tokens.same_apart() ||
            same_reading_apart(grammars, words, place.cut - begin, place.next - begin, tokens, nullptr)) {
            return place.cut;
        }
    }
    return std::nullopt;
}

// Where a piece longer than `longest_piece` from `begin` on is cut: at the
// last place within reach where no class of the grammar reads across, so no
// number, amount, date or code is read in two parts. Such a place is white
// space whose words around read the same apart as together, or, in a
// language written without spaces or a stretch without white space, a
// boundary between two characters that no reading joins. A bounded number
// of places is tried, so the cut costs the same whatever the piece holds.
// A place whose verdict changes with a word more around it, or none reading
// apart, is judged again from the piece's beginning; when that settles
// nothing either, the piece is cut at its last white space, else at its
// last character boundary.
std::size_t cut_of_long_piece(const Grammars& grammars, std::string_view line, std::size_t begin) {
    constexpr int most_places_tried = 16;
    const std::size_t fallback = last_cut_within_reach(line, begin);
    const bool between_words_only = !grammars.separator.empty() && is_token_space(line[fallback]);
    CutPlaces places(line, begin, between_words_only);
    std::size_t cut = 0;
    std::size_t next = 0;
    for (int tried = 0; tried < most_places_tried && places.next(cut, next); ++tried) {
        const Span around = around_cut(line, begin, cut, next, between_words_only);
        if (!reads_apart_within(grammars, line, around, cut, next)) continue;
        if (reads_apart_however_wide(grammars, line, begin, around, cut, next, between_words_only)) return cut;
        // Failing a judgement from the piece's beginning, the words around
        // the cut are all there is to judge it by.
        return cut_of_stretch_read_from_begin(grammars, line, begin, {cut, next}, places, between_words_only)
            .value_or(cut);
    }
    // No place read apart: where they all lie in such a stretch, the piece's
    // beginning still settles it.
    CutPlaces from_the_top(line, begin, between_words_only);
    if (!from_the_top.next(cut, next)) return fallback;
    return cut_of_stretch_read_from_begin(grammars, line, begin, {cut, next}, from_the_top, between_words_only)
        .value_or(fallback);
}

// A piece of a line read on its own, with its reading where finding the
// piece's end read it already.
struct Piece {
    Span span;
    std::optional<std::string> spoken;
};

// The pieces of a line that are read on their own: its sentences, each cut
// again where it is longer than `longest_piece`. The white space between
// two pieces belongs to neither; the line's outer white space stays with
// its first and last piece.
std::vector<Piece> reading_pieces(const Grammars& grammars, std::string_view line) {
    std::vector<Piece> pieces;
    std::size_t begin = 0;
    SentenceSoFar sentence;
    for (std::size_t pos = 0; pos < line.size();) {
        if (pos - begin >= longest_piece) {
            const std::size_t cut = cut_of_long_piece(grammars, line, begin);
            pieces.push_back({{begin, cut}, std::nullopt});
            begin = after_white_space(line, cut);
            pos = begin;
            sentence = {};
            continue;
        }
        std::size_t past_marks = pos;
        const std::size_t end = next_sentence_at(grammars, line, begin, pos, past_marks, sentence);
        if (end != std::string_view::npos) {
            pieces.push_back({{begin, end}, std::move(sentence.spoken)});
            begin = after_white_space(line, end);
            pos = begin;
            sentence = {};
            continue;
        }
        pos = past_marks;
    }
    if (begin < line.size() || pieces.empty()) pieces.push_back({{begin, line.size()}, std::nullopt});
    return pieces;
}

// A line is read a sentence at a time, so a text reads as its sentences do
// and no reading runs from one sentence into the next.
std::string speak_line(const Grammars& grammars, std::string_view line) {
    const auto pieces = reading_pieces(grammars, line);
    // A single piece the length of the line is the line; one cut short of
    // it is followed by white space only, kept as written.
    if (pieces.size() == 1 && pieces.front().span.end == line.size()) return speak_piece(grammars, line);
    std::string spoken;
    std::size_t written_up_to = 0;
    for (const auto& [span, read] : pieces) {
        std::string piece_spoken;
        if (read) {
            piece_spoken = *read;
        } else if (span.end > span.begin) {
            piece_spoken = speak_piece(grammars, line.substr(span.begin, span.end - span.begin));
        }
        append_white_space_between(spoken, line, written_up_to, span.begin, piece_spoken, grammars.separator.empty());
        spoken += piece_spoken;
        written_up_to = span.end;
    }
    spoken.append(line.substr(written_up_to));
    return spoken;
}

// The run of white space around the line break at `pos`.
Span line_break_around(std::string_view text, std::size_t pos) {
    std::size_t begin = pos;
    while (begin > 0 && is_token_space(text[begin - 1])) --begin;
    std::size_t end = pos;
    while (end < text.size() && is_token_space(text[end])) ++end;
    return {begin, end};
}

}  // namespace

// Each line is read on its own and the white space holding the line breaks
// stays as written, so no reading runs across a line break.
std::string normalize(const Grammar& classifier, const Grammar& verbaliser, const Grammar* post,
                      std::string_view text, std::string_view separator, ApplyGrammar apply) {
    const CallOfThisThread call;
    const Grammars grammars{classifier, verbaliser, post, separator, apply,
                            ThreadAnswers::of_this_thread().of(classifier, verbaliser, post, separator, apply)};
    std::string spoken;
    std::size_t line_begin = 0;
    for (std::size_t pos = text.find('\n'); pos != std::string_view::npos; pos = text.find('\n', pos)) {
        const Span line_break = line_break_around(text, pos);
        if (line_break.begin > line_begin) {
            spoken += speak_line(grammars, text.substr(line_begin, line_break.begin - line_begin));
        }
        spoken.append(text.substr(line_break.begin, line_break.end - line_break.begin));
        line_begin = line_break.end;
        pos = line_break.end;
    }
    if (line_begin == 0) return speak_line(grammars, text);
    if (line_begin < text.size()) spoken += speak_line(grammars, text.substr(line_begin));
    return spoken;
}

std::size_t bytes_kept_by_thread() {
    return ThreadAnswers::of_this_thread().bytes() + engine::search_buffer_bytes_kept();
}

}  // namespace text_processing::fst::driver
