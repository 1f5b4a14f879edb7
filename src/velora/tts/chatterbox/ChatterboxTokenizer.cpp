/*
 * Turns text into token ids for a language and tidies punctuation beforehand. Construction loads
 * the vocabulary, added tokens and merge ranks from JSON; validate then checks the ids against the
 * embedding table's row count, which neither construction nor encode does. encode builds one
 * tagged string, cuts it at the added tokens, splits the stretches between them into words and
 * punctuation runs, and turns those into ids through the merge ranks and the vocabulary. puncNorm
 * is static and uses none of the loaded data; encode does not call it, so the caller applies it
 * first.
 */
#include "velora/tts/chatterbox/ChatterboxTokenizer.h"

#include "platform/text/CharacterClasses.h"
#include "platform/text/Unicode.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/chatterbox/ByteLevelBpe.h"
#include "velora/tts/chatterbox/ChatterboxError.h"
#include "velora/tts/chatterbox/ChatterboxFiles.h"
#include "velora/tts/chatterbox/ChatterboxTextSupport.h"
#include "velora/tts/chatterbox/WindowedMatches.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

namespace velora {

namespace {

using json = nlohmann::json;

// Matches a run of word characters or a run of other non-space characters; white space falls
// between matches and yields no ids. "don't" splits into "don", "'" and "t".
constexpr std::string_view splitPattern = "[\\w]+|[^\\w\\s]+";
constexpr std::string_view emptyTextSentence = "You need to add some text for me to talk.";

// An integer that fits a signed 64-bit id; none for fractions, booleans, text
// and numbers beyond that range.
std::optional<std::int64_t> integerId(const json& value) {
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

void readVocab(const json& vocab, std::unordered_map<std::string, std::int64_t>& map,
               std::vector<std::pair<std::string, std::int64_t>>& inKeyOrder) {
    map.reserve(vocab.size());
    for (const auto& [token, value] : vocab.items()) {
        const auto id = integerId(value);
        if (!id) {
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token + "'");
        }
        map[token] = *id;
        inKeyOrder.emplace_back(token, *id);
    }
    std::sort(inKeyOrder.begin(), inKeyOrder.end());
}

std::vector<ChatterboxTokenizer::AddedToken> readAddedTokens(const json& root) {
    std::vector<ChatterboxTokenizer::AddedToken> tokens;
    const auto found = root.find("added_tokens");
    if (found == root.end() || !found->is_array()) return tokens;
    for (const auto& entry : *found) {
        const auto malformed = [] {
            return ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
        };
        if (!entry.is_object()) throw malformed();
        const auto content = entry.find("content");
        const auto idValue = entry.find("id");
        if (content == entry.end() || !content->is_string() || idValue == entry.end()) throw malformed();
        const auto id = integerId(*idValue);
        if (!id) throw malformed();
        ChatterboxTokenizer::AddedToken token;
        token.content = content->get<std::string>();
        token.id = *id;
        token.characters = platform::text::characterCount(token.content);
        token.ascii = chatterbox::isAsciiText(token.content);
        tokens.push_back(std::move(token));
    }
    // With the longest first, the matcher can stop at its first hit.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const auto& a, const auto& b) { return a.characters > b.characters; });
    return tokens;
}

// Every element uses up a rank, even one that names no merge.
std::unordered_map<std::string, std::int64_t> readMergeRanks(const json& model) {
    std::unordered_map<std::string, std::int64_t> ranks;
    const auto found = model.find("merges");
    if (found == model.end() || !found->is_array()) return ranks;
    std::int64_t position = 0;
    for (const auto& element : *found) {
        // Both spellings of a merge, "a b" and ["a", "b"], end up under the key "a b", and a
        // repeated pair keeps its last position. For ["a b", 5, ["c", "d"]] the ranks are 0 for "a
        // b" and 2 for "c d".
        if (element.is_string()) {
            ranks[element.get<std::string>()] = position;
        } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
            ranks[element[0].get<std::string>() + " " + element[1].get<std::string>()] = position;
        }
        ++position;
    }
    return ranks;
}

bool outsideRows(std::int64_t id, std::int64_t rows) { return id < 0 || id >= rows; }

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : splitRegex_(splitPattern) {
    const json root = json::parse(chatterbox::readWholeFile(tokenizerJsonURL));
    const auto missingVocab = [] { return ChatterboxError::malformedAsset("tokenizer json missing model.vocab"); };
    if (!root.is_object()) throw missingVocab();
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw missingVocab();
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw missingVocab();

    readVocab(*vocab, vocab_, vocabInKeyOrder_);
    addedTokens_ = readAddedTokens(root);
    mergeRank_ = readMergeRanks(*model);
    const auto unknown = vocab_.find("[UNK]");
    // Without an "[UNK]" entry the id falls back to 1, whatever the vocabulary holds there.
    unkId_ = unknown == vocab_.end() ? 1 : unknown->second;
}

void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
    const auto outside = [&](const char* what, std::int64_t id, const std::string& token) {
        return ChatterboxError::malformedAsset("tokenizer " + std::string(what) + " id " + std::to_string(id) +
                                               " for '" + token + "' outside 0..<" + std::to_string(embeddingRows));
    };
    for (const auto& [token, id] : vocabInKeyOrder_) {
        if (outsideRows(id, embeddingRows)) throw outside("vocab", id, token);
    }
    for (const auto& token : addedTokens_) {
        if (outsideRows(token.id, embeddingRows)) throw outside("added-token", token.id, token.content);
    }
    // The fallback id need not appear in the vocabulary, so the loops above may not have covered
    // it: with a single row, id 1 is out of range.
    if (outsideRows(unkId_, embeddingRows)) {
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
    }
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    // Lower-casing comes before "[SPACE]" goes in, or its capitals would be lost. NFKD comes
    // before it too, as that turns a no-break space into a plain one, which then counts as a
    // space. "Hi you" in "EN" becomes "[en]hi[SPACE]you".
    std::string tagged = "[" + platform::text::lowercased(languageId) + "]" +
                         platform::text::normalizeNFKD(platform::text::lowercased(text));
    chatterbox::replaceAll(tagged, " ", "[SPACE]");
    std::vector<std::int64_t> ids;
    for (const auto& segment : splitAddedTokens(tagged)) {
        if (segment.added) {
            ids.push_back(segment.id);
            continue;
        }
        WindowedMatches::forEach(splitRegex_, segment.text, [&](std::string_view piece) { appendBpe(piece, ids); });
    }
    return ids;
}

// Scans by character, emitting each added token as its own segment and the text between as plain
// ones. If "[en]" and "[SPACE]" are added tokens, "[en]hi[SPACE]you" matches at 0, moves to 4,
// flushes "hi" on the match at 6, moves to 13 and flushes "you" at the end.
std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(std::string_view text) const {
    const auto offsets = chatterbox::characterOffsets(text);
    const std::size_t count = offsets.size() - 1;
    const auto matchAt = [&](std::size_t position) -> const AddedToken* {
        for (const auto& token : addedTokens_) {
            // Empty content would match without moving on.
            if (token.characters == 0 || count - position < token.characters) continue;
            // The window is as many characters as the token has, not as many bytes, because
            // canonically equal text can differ in byte length.
            const auto candidate =
                text.substr(offsets[position], offsets[position + token.characters] - offsets[position]);
            if (candidate == token.content) return &token;
            // Equal as text also means canonically equal; plain ASCII on both sides is only equal byte for byte.
            if (!(token.ascii && chatterbox::isAsciiText(candidate)) && platform::text::canonicallyEqual(candidate, token.content)) {
                return &token;
            }
        }
        return nullptr;
    };

    std::vector<Segment> segments;
    std::size_t pendingStart = 0;
    const auto flushPending = [&](std::size_t end) {
        if (end > pendingStart) segments.push_back({false, 0, std::string(text.substr(pendingStart, end - pendingStart))});
    };
    for (std::size_t position = 0; position < count;) {
        // Tokens are looked for only at a character that is a lone '['; one with a combining mark
        // attached does not count. This spares a pass over the token list at the other characters.
        const bool bracket = offsets[position + 1] - offsets[position] == 1 && text[offsets[position]] == '[';
        const AddedToken* match = bracket && !addedTokens_.empty() ? matchAt(position) : nullptr;
        if (match == nullptr) {
            ++position;
            continue;
        }
        flushPending(offsets[position]);
        segments.push_back({true, match->id, {}});
        position += match->characters;
        pendingStart = offsets[position];
    }
    flushPending(text.size());
    return segments;
}

void ChatterboxTokenizer::appendBpe(std::string_view word, std::vector<std::int64_t>& ids) const {
    std::string key;
    ByteLevelBpe::mergeScalars(word, mergeRank_, [&](std::string_view symbol) {
        // The map is keyed by std::string, so the symbol is copied into one reused buffer for the
        // lookup. Each symbol handed over adds exactly one id.
        key.assign(symbol);
        const auto found = vocab_.find(key);
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    });
}

std::string ChatterboxTokenizer::puncNorm(std::string_view input) {
    // Only input without bytes gets the stock sentence; blank input collapses to nothing and ends
    // as "." below.
    if (input.empty()) return std::string(emptyTextSentence);
    std::string normalised = chatterbox::capitalizedAndCollapsed(input);

    // The rules run in table order, each on the result of the one before. "wait ... so" becomes
    // "wait ,  so" and then "wait,  so", whose double space stays, as collapsing is already done.
    // A spaced em dash becomes " - " after the " - " rule has run, so it stays a hyphen.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> replacements = {{
        {"...", ", "},
        {"\u2026", ", "},
        {":", ","},
        {" - ", ", "},
        {";", ", "},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    for (const auto& [from, to] : replacements) chatterbox::replaceAll(normalised, from, to);

    const auto offsets = chatterbox::characterOffsets(normalised);
    const auto characterAt = [&](std::string_view of, std::size_t k) {
        return of.substr(offsets[k], offsets[k + 1] - offsets[k]);
    };
    std::size_t characters = offsets.size() - 1;
    while (characters > 0 && characterAt(normalised, characters - 1) == " ") --characters;
    if (characters == 0) return ".";
    // Cutting at a character boundary keeps the earlier offsets valid for the last character.
    // "Hello;" has become "Hello, ", is cut to "Hello," and gets no full stop, since a comma is in
    // the list.
    normalised.resize(offsets[characters]);
    static constexpr std::array<std::string_view, 10> sentenceEnds = {
        ".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
    const auto last = characterAt(normalised, characters - 1);
    if (std::find(sentenceEnds.begin(), sentenceEnds.end(), last) == sentenceEnds.end()) normalised += '.';
    return normalised;
}

}  // namespace velora
