/*
 * Turns text into token ids by byte-level BPE, using a vocabulary, a merge list and added tokens
 * read from three files. Encoding first cuts out the added tokens, which map straight to their
 * ids, then splits the remaining text with a regular expression, merges the bytes of each piece
 * and looks up the resulting symbols. Punctuation clean-up is a separate static step that callers
 * run on the text beforehand. Construction does not check id ranges, so validation against the
 * embedding table has to be called before the ids are used as row numbers.
 */
#include "velora/tts/chatterbox/ChatterboxNanoTokenizer.h"

#include "platform/text/Unicode.h"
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

using orderedJson = nlohmann::ordered_json;

// Alternatives are tried from left to right, so contractions come before words. A single space
// joins the word after it, and the lookahead leaves the last space of a run for that word: "it's
// ok" with two spaces splits into "it", "'s", " " and " ok".
constexpr std::string_view nanoSplitPattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";
constexpr std::string_view nanoEmptyTextSentence = "You need to add some text for me to talk.";

// Unsigned values are tested first because the JSON library counts them as integers too, and
// reading one above the int64 maximum directly would wrap to a negative id. A number written as
// 5.0 is a float and is rejected.
std::optional<std::int64_t> nanoIntegerId(const orderedJson& value) {
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// An object of token → integer id, in file order.
std::vector<std::pair<std::string, std::int64_t>> nanoReadIdObject(const std::filesystem::path& url) {
    const auto root = orderedJson::parse(chatterbox::readWholeFile(url));
    const std::string file = url.filename().string();
    if (!root.is_object()) throw ChatterboxError::malformedAsset(file + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> entries;
    entries.reserve(root.size());
    for (const auto& [token, value] : root.items()) {
        const auto id = nanoIntegerId(value);
        if (!id) throw ChatterboxError::malformedAsset(file + ": non-integer id for '" + token + "'");
        entries.emplace_back(token, *id);
    }
    return entries;
}

// Lines split at LF (one CR before it dropped), empty lines dropped; "#"
// lines are comments and use up no rank.
ByteLevelBpe::MergeRanks nanoReadMerges(const std::filesystem::path& url) {
    const std::string text = chatterbox::readWholeFile(url);
    ByteLevelBpe::MergeRanks ranks;
    std::int64_t rank = 0;
    std::size_t start = 0;
    // The less-than-or-equal lets the loop finish on the text after the final LF, which is empty
    // and skipped if the file ends in one.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The whole line is the key and its rank is its place among the kept lines: "#v", "a b",
        // "c d" give "a b" rank 0 and "c d" rank 1. A repeated line takes the later rank.
        if (!line.empty() && line.front() != '#') ranks[std::string(line)] = rank++;
        start = end + 1;
    }
    return ranks;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL)
    : splitRegex_(nanoSplitPattern) {
    for (auto& [token, id] : nanoReadIdObject(vocabURL)) {
        vocab_[token] = id;
    }
    vocabInKeyOrder_.assign(vocab_.begin(), vocab_.end());
    // Gives validate a fixed order, so the same vocabulary names the same first bad token each
    // time.
    std::sort(vocabInKeyOrder_.begin(), vocabInKeyOrder_.end());
    mergeRank_ = nanoReadMerges(mergesURL);
    for (auto& [content, id] : nanoReadIdObject(addedTokensURL)) {
        AddedToken token;
        // Both values must be read before the content is moved away on the next lines.
        token.characters = platform::text::characterCount(content);
        token.ascii = chatterbox::isAsciiText(content);
        token.content = std::move(content);
        token.id = id;
        addedTokens_.push_back(std::move(token));
    }
    // Matching takes the first token that fits, so longer ones must come first or "<a" would hide
    // "<a>". Tokens of equal length keep their file order.
    std::stable_sort(addedTokens_.begin(), addedTokens_.end(),
                     [](const AddedToken& a, const AddedToken& b) { return a.characters > b.characters; });
    ByteLevelBpe::bytesToUnicode();
}

// Throws on the first id that is not a row of an embedding table with this many rows; 100 rows
// allow 0 to 99.
void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    const auto outside = [&](const char* what, std::int64_t id, const std::string& token) {
        return ChatterboxError::malformedAsset(std::string(what) + " id " + std::to_string(id) + " for '" + token +
                                               "' outside 0..<" + std::to_string(embeddingRows));
    };
    for (const auto& [token, id] : vocabInKeyOrder_) {
        if (id < 0 || id >= embeddingRows) throw outside("vocab", id, token);
    }
    for (const auto& token : addedTokens_) {
        if (token.id < 0 || token.id >= embeddingRows) throw outside("added-token", token.id, token.content);
    }
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const auto& segment : splitAddedTokens(text)) {
        if (segment.added) {
            ids.push_back(segment.id);
            continue;
        }
        WindowedMatches::forEach(splitRegex_, segment.text, [&](std::string_view piece) { appendPiece(piece, ids); });
    }
    return ids;
}

void ChatterboxNanoTokenizer::appendPiece(std::string_view piece, std::vector<std::int64_t>& ids) const {
    std::string key;
    ByteLevelBpe::mergeBytes(piece, mergeRank_, [&](std::string_view symbol) {
        key.assign(symbol);
        const auto found = vocab_.find(key);
        // A symbol missing from the vocabulary adds no id and raises no error.
        if (found != vocab_.end()) ids.push_back(found->second);
    });
}

std::vector<ChatterboxNanoTokenizer::Segment> ChatterboxNanoTokenizer::splitAddedTokens(std::string_view text) const {
    if (addedTokens_.empty()) return {Segment{false, 0, std::string(text)}};
    // Byte offsets of the character boundaries plus the end of the text, hence one entry more than
    // there are characters. Matching in whole characters means a token cannot begin or end inside
    // one.
    const auto offsets = chatterbox::characterOffsets(text);
    const std::size_t count = offsets.size() - 1;
    const auto matchAt = [&](std::size_t position) -> const AddedToken* {
        for (const auto& token : addedTokens_) {
            // Empty content would match without moving on.
            if (token.characters == 0 || count - position < token.characters) continue;
            const auto candidate =
                text.substr(offsets[position], offsets[position + token.characters] - offsets[position]);
            if (candidate == token.content) return &token;
            // Plain ASCII on both sides is equal only byte for byte; otherwise canonical equivalence counts.
            if (!(token.ascii && chatterbox::isAsciiText(candidate)) &&
                platform::text::canonicallyEqual(candidate, token.content)) {
                return &token;
            }
        }
        return nullptr;
    };

    std::vector<Segment> segments;
    std::size_t pendingStart = 0;
    const auto flushPending = [&](std::size_t end) {
        // Adjacent added tokens, or one at the start of the text, leave no empty text segment.
        // With "[x]" as an added token, "ab[x]c" gives "ab", the id and "c".
        if (end > pendingStart) segments.push_back({false, 0, std::string(text.substr(pendingStart, end - pendingStart))});
    };
    for (std::size_t position = 0; position < count;) {
        const AddedToken* match = matchAt(position);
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

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view input) {
    // Covers zero-length input only; text that shrinks to nothing further down is returned empty.
    if (input.empty()) return std::string(nanoEmptyTextSentence);
    std::string normalised = chatterbox::capitalizedAndCollapsed(input);

    // The order matters, because later pairs work on the results of earlier ones: " :" first
    // becomes " ," and then ",". Curly apostrophes become plain ones, which the contractions in
    // the split pattern need.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> nanoReplacements = {{
        {"\u2026", ", "},
        {":", ","},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    for (const auto& [from, to] : nanoReplacements) chatterbox::replaceAll(normalised, from, to);

    while (!normalised.empty() && normalised.back() == ' ') normalised.pop_back();
    if (normalised.empty()) return normalised;
    static constexpr std::array<char, 5> nanoSentenceEnds = {'.', '!', '?', '-', ','};
    // "Hello" gains a full stop and "Hello," stays as it is. A closing quotation mark is not in
    // the list, so a full stop is added after it even when the quoted sentence already ends in
    // one.
    const char last = normalised.back();
    // A last byte of a multi-byte character is never ASCII, so this tests the last character.
    if (std::find(nanoSentenceEnds.begin(), nanoSentenceEnds.end(), last) == nanoSentenceEnds.end()) {
        normalised += '.';
    }
    return normalised;
}

}  // namespace velora
