/*
 * Reads a tokenizer.json and turns text into token ids by byte-level pair merging. Construction
 * goes through read, which collects the vocabulary, merge ranks, added tokens and split pattern
 * into a Contents that the second constructor moves into the members. encode then cuts the text
 * into words with the pattern, merges each word's bytes by rank and looks the resulting symbols up
 * in the vocabulary. Added tokens serve specialTokenId only; encode does not consult them.
 */
#include "velora/tts/neutts/NeuTtsBpeTokenizer.h"

#include "velora/tts/chatterbox/ChatterboxFiles.h"
#include "velora/tts/chatterbox/WindowedMatches.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace velora {

namespace {

using json = nlohmann::json;

// 65,536 bytes; only words longer than this get room reserved ahead in encode.
constexpr std::size_t longWordBytes = std::size_t{64} << 10;

// Whole numbers only; a fraction (even 3.0), text or a boolean is no id.
std::optional<std::int64_t> neuTtsIntegerId(const json& value) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values.
    // One above the signed maximum would otherwise not survive the conversion; here it is no id.
    if (value.is_number_unsigned()) {
        const auto id = value.get<std::uint64_t>();
        if (id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(id);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A "Split" description whose "pattern" is {"Regex": text}.
std::optional<std::string> neuTtsSplitRegex(const json& description) {
    if (!description.is_object()) return std::nullopt;
    const auto type = description.find("type");
    if (type == description.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
    const auto pattern = description.find("pattern");
    if (pattern == description.end() || !pattern->is_object()) return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
    return regex->get<std::string>();
}

// The pre_tokenizer's own pattern, else the first of its "pretokenizers" that has one.
std::optional<std::string> extractSplitPattern(const json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return std::nullopt;
    // The pre_tokenizer may itself be the Split, or hold a list of steps; its own pattern wins
    // over the list.
    if (auto own = neuTtsSplitRegex(*pre)) return own;
    const auto sequence = pre->find("pretokenizers");
    if (sequence == pre->end() || !sequence->is_array()) return std::nullopt;
    for (const auto& element : *sequence) {
        if (auto found = neuTtsSplitRegex(element)) return found;
    }
    return std::nullopt;
}

// Every element uses up a position, even one that names no merge.
ByteLevelBpe::MergeRanks neuTtsMergeRanks(const json& merges) {
    ByteLevelBpe::MergeRanks ranks;
    std::int64_t position = 0;
    for (const auto& element : merges) {
        if (element.is_string()) {
            ranks[element.get<std::string>()] = position;
        } else if (element.is_array() && element.size() == 2 && element[0].is_string() && element[1].is_string()) {
            ranks[element[0].get<std::string>() + " " + element[1].get<std::string>()] = position;
        }
        ++position;
    }
    return ranks;
}

// A missing or malformed list gives an empty map, and an entry without text content or a
// whole-number id is skipped. When content repeats, the last usable id stands.
std::unordered_map<std::string, std::int64_t> neuTtsAddedTokens(const json& root) {
    std::unordered_map<std::string, std::int64_t> tokens;
    const auto added = root.find("added_tokens");
    if (added == root.end() || !added->is_array()) return tokens;
    for (const auto& entry : *added) {
        if (!entry.is_object()) continue;
        const auto content = entry.find("content");
        const auto id = entry.find("id");
        if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
        if (const auto value = neuTtsIntegerId(*id)) tokens[content->get<std::string>()] = *value;
    }
    return tokens;
}

}  // namespace

NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string detail)
    : detail_(std::move(detail)), description_("Malformed tokenizer.json: " + detail_) {}

NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(std::string detail) {
    return TokenizerError(std::move(detail));
}

// The root object, model.vocab and model.merges are required and raise TokenizerError; added
// tokens and the pattern are optional. Text that is not JSON at all raises the parser's own
// exception instead.
NeuTtsBpeTokenizer::Contents NeuTtsBpeTokenizer::read(const std::filesystem::path& tokenizerJsonURL) {
    const json root = json::parse(chatterbox::readWholeFile(tokenizerJsonURL));
    if (!root.is_object()) throw TokenizerError::malformedTokenizerJson("root is not an object");
    const auto model = root.find("model");
    const bool hasModel = model != root.end() && model->is_object();
    // Without a model object, root.end() only fills the variable. The !hasModel test below must
    // stay first, so that it is never compared with an iterator of another object and `model` is
    // not dereferenced.
    const auto vocab = hasModel ? model->find("vocab") : root.end();
    if (!hasModel || vocab == model->end() || !vocab->is_object()) {
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    }
    Contents contents;
    contents.vocab.reserve(vocab->size());
    for (const auto& [token, value] : vocab->items()) {
        // A token whose id is not a whole number is left out, so encode treats it as unknown.
        if (const auto id = neuTtsIntegerId(value)) contents.vocab[token] = *id;
    }
    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) {
        throw TokenizerError::malformedTokenizerJson("missing model.merges");
    }
    contents.mergeRank = neuTtsMergeRanks(*merges);
    contents.addedTokens = neuTtsAddedTokens(root);
    // Taken when no usable Split pattern is found, which also lets encode search in windows.
    contents.pattern = extractSplitPattern(root).value_or(std::string(defaultSplitPattern));
    return contents;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL)
    : NeuTtsBpeTokenizer(read(tokenizerJsonURL)) {}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(Contents contents)
    : vocab_(std::move(contents.vocab)), addedTokens_(std::move(contents.addedTokens)),
      mergeRank_(std::move(contents.mergeRank)), splitRegex_(contents.pattern),
      splitsInWindows_(contents.pattern == defaultSplitPattern || contents.pattern == gpt2SplitPattern) {
    ByteLevelBpe::bytesToUnicode();
}

std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    // Reused for each symbol, so a lookup seldom needs a new allocation.
    std::string key;
    const auto encodeWord = [&](std::string_view word) {
        // A word gives at most one id per byte: room for them all at once
        // spares a long one the copy a doubling would make.
        if (word.size() > longWordBytes && ids.capacity() - ids.size() < word.size()) {
            ids.reserve(ids.size() + word.size());
        }
        ByteLevelBpe::mergeBytes(word, mergeRank_, [&](std::string_view symbol) {
            key.assign(symbol);
            const auto found = vocab_.find(key);
            // A symbol absent from the vocabulary adds nothing and raises no error, so the result
            // can be shorter than the symbol list, or empty.
            if (found != vocab_.end()) ids.push_back(found->second);
        });
    };
    // A pattern of the file's own is searched over the whole text at once:
    // only the known ones are sure to split the same a window at a time.
    if (splitsInWindows_) {
        WindowedMatches::forEach(splitRegex_, text, encodeWord);
    } else {
        // Only matched text is encoded; whatever the pattern skips between matches yields no ids.
        for (const auto& match : splitRegex_.allMatches(text)) encodeWord(match.text());
    }
    return ids;
}

std::optional<std::int64_t> NeuTtsBpeTokenizer::specialTokenId(const std::string& token) const {
    // The added tokens are asked first, so their id wins when the vocabulary holds the same text.
    if (const auto added = addedTokens_.find(token); added != addedTokens_.end()) return added->second;
    if (const auto entry = vocab_.find(token); entry != vocab_.end()) return entry->second;
    return std::nullopt;
}

}  // namespace velora
