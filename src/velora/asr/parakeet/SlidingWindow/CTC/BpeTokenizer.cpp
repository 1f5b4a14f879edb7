/*
 * Loads a BPE vocabulary, merge list and added tokens from JSON and uses them to turn text into
 * token ids. Loading validates the structure first and then builds a table from each pair to its
 * rank, so finding a rank takes one hash lookup rather than a scan of the merges. Encoding
 * normalises the text, splits it into characters, merges the best-ranked pairs until none is left,
 * and maps each remaining piece to an id. The tables do not change after construction.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/BpeTokenizer.h"

#include "platform/text/Unicode.h"
#include "velora/asr/parakeet/SlidingWindow/CTC/TextFile.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace velora {

namespace {

using Json = nlohmann::json;

constexpr std::string_view tokenizerFileName = "tokenizer.json";
constexpr std::string_view unknownToken = "<unk>";

// A key unique to the pair: the left text's length, a colon, then both texts,
// so ("ab", "c") and ("a", "bc") never meet.
std::string pairKey(std::string_view left, std::string_view right) {
    // The two pairs above give "2:abc" and "1:abc"; without the length both would be "abc".
    std::string key = std::to_string(left.size());
    key.reserve(key.size() + 1 + left.size() + right.size());
    key += ':';
    key += left;
    key += right;
    return key;
}

bool fitsInt(const Json& value) {
    // Unsigned values are tested first because the parser also reports them as integers, and one
    // above the int64_t range would change its value in the signed conversion below.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    }
    if (!value.is_number_integer()) return false;
    const auto number = value.get<std::int64_t>();
    return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
}

// Strict, unlike the added tokens: a single id that is not an integer in int range rejects the
// whole vocabulary, since dropping the piece would silently map it to the unknown id.
std::unordered_map<std::string, int> readVocab(const Json& model) {
    const auto found = model.find("vocab");
    if (found == model.end() || !found->is_object()) throw BpeTokenizer::Error::missingField("model.vocab");
    std::unordered_map<std::string, int> vocab;
    vocab.reserve(found->size());
    for (const auto& [piece, id] : found->items()) {
        if (!fitsInt(id)) throw BpeTokenizer::Error::missingField("model.vocab");
        vocab.emplace(piece, id.get<int>());
    }
    return vocab;
}

// "left right": leading spaces skipped, split at the next space; everything
// after it, spaces included, is the right part. None when a part is empty.
std::optional<std::pair<std::string, std::string>> parseMerge(std::string_view entry) {
    const auto start = entry.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(start);
    const auto space = entry.find(' ');
    if (space == std::string_view::npos || space + 1 >= entry.size()) return std::nullopt;
    // "a b c" becomes ("a", "b c"), while "a" and "a " were turned away above.
    return std::pair<std::string, std::string>(entry.substr(0, space), entry.substr(space + 1));
}

std::vector<std::pair<std::string, std::string>> readMerges(const Json& model) {
    const auto found = model.find("merges");
    if (found == model.end() || !found->is_array()) throw BpeTokenizer::Error::missingField("model.merges");
    std::vector<std::pair<std::string, std::string>> merges;
    merges.reserve(found->size());
    for (const auto& entry : *found) {
        if (!entry.is_string()) throw BpeTokenizer::Error::missingField("model.merges");
        // An entry that does not split into two parts is dropped and takes no position, so later
        // merges move up one rank but keep their relative order.
        if (auto pair = parseMerge(entry.get_ref<const std::string&>())) merges.push_back(std::move(*pair));
    }
    return merges;
}

std::unordered_map<std::string, int> readAddedTokens(const Json& root) {
    std::unordered_map<std::string, int> added;
    const auto found = root.find("added_tokens");
    if (found == root.end() || !found->is_array()) return added;
    // One entry that is not an object discards the whole list. Entries that are objects but lack a
    // usable "content" or "id" are skipped singly in the next loop.
    for (const auto& entry : *found) {
        if (!entry.is_object()) return {};
    }
    for (const auto& entry : *found) {
        const auto content = entry.find("content");
        const auto id = entry.find("id");
        if (content == entry.end() || !content->is_string() || id == entry.end() || !fitsInt(*id)) continue;
        // Assignment lets the last entry win when the same content occurs twice.
        added[content->get<std::string>()] = id->get<int>();
    }
    return added;
}

}  // namespace

BpeTokenizer::Error::Error(Kind kind, std::string payload, std::string description)
    : kind_(kind), payload_(std::move(payload)), description_(std::move(description)) {}

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& file) {
    return Error(Kind::fileNotFound, file.string(), "tokenizer.json not found at " + file.string());
}

BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(std::string text) {
    // The description is built before the text is moved into the payload; the other order would
    // read a moved-from string.
    auto description = "Invalid JSON: " + text;
    return Error(Kind::invalidJSON, std::move(text), std::move(description));
}

BpeTokenizer::Error BpeTokenizer::Error::missingField(std::string field) {
    auto description = "Missing required field: " + field;
    return Error(Kind::missingField, std::move(field), std::move(description));
}

BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(std::string type) {
    auto description = "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.";
    return Error(Kind::unsupportedTokenizerType, std::move(type), std::move(description));
}

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, int> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, int> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    ranks_.reserve(merges_.size());
    for (std::size_t position = 0; position < merges_.size(); ++position) {
        // emplace keeps the first occurrence: a repeated pair can only match there.
        ranks_.emplace(pairKey(merges_[position].first, merges_[position].second), static_cast<int>(position));
    }
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
    const auto file = folder / tokenizerFileName;
    // With an error code, a failed existence check returns false instead of throwing, so it too is
    // reported as fileNotFound.
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) throw Error::fileNotFound(file);
    const Json root = Json::parse(readWholeTextFile(file));
    if (!root.is_object()) throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
    if (type->get_ref<const std::string&>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());
    auto vocab = readVocab(*model);
    auto merges = readMerges(*model);
    auto added = readAddedTokens(root);
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<const BpeTokenizer>(new BpeTokenizer(std::move(vocab), std::move(merges), std::move(added)));
}

std::vector<std::string> BpeTokenizer::initialSymbols(std::string_view text, bool prependWordBoundary) {
    const auto normalized = platform::text::normalizeNFKC(platform::text::lowercased(text));
    std::string marked;
    // The 3 extra bytes hold the UTF-8 form of the leading boundary mark.
    marked.reserve(normalized.size() + 3);
    if (prependWordBoundary) marked += wordBoundary;
    // Going byte by byte is enough, since the space byte never occurs inside a multi-byte UTF-8
    // character. "Hi yo" with the leading mark becomes "▁hi▁yo" and then six pieces.
    for (char c : normalized) {
        if (c == ' ') {
            marked += wordBoundary;
        } else {
            marked += c;
        }
    }
    return platform::text::graphemeClusters(marked);
}

// Smaller ranks merge earlier; -1 tells applyMerges that the pair cannot be merged.
int BpeTokenizer::rank(std::string_view left, std::string_view right) const {
    const auto found = ranks_.find(pairKey(left, right));
    return found == ranks_.end() ? -1 : found->second;
}

// Added tokens take precedence over the vocabulary, both for the piece itself and for the unknown
// token.
int BpeTokenizer::idOf(const std::string& piece) const {
    if (auto found = addedTokens_.find(piece); found != addedTokens_.end()) return found->second;
    if (auto found = vocab_.find(piece); found != vocab_.end()) return found->second;
    const std::string unknown(unknownToken);
    if (auto found = addedTokens_.find(unknown); found != addedTokens_.end()) return found->second;
    if (auto found = vocab_.find(unknown); found != vocab_.end()) return found->second;
    return 0;
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                      bool prependWordBoundary) const {
    // With merges ("▁", "a") at rank 0 and ("▁a", "b") at rank 1, "ab" starts as "▁", "a", "b",
    // becomes "▁a", "b", then "▁ab", and yields one id.
    const auto pieces = applyMerges(initialSymbols(text, prependWordBoundary),
                                    [this](const std::string& left, const std::string& right) {
                                        return rank(left, right);
                                    });
    std::vector<int> ids;
    ids.reserve(pieces.size());
    for (const auto& piece : pieces) ids.push_back(idOf(piece));
    return ids;
}

}  // namespace velora
