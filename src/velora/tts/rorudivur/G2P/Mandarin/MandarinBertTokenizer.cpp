/*
 * Turns a vocabulary file into a token-to-id map, then a list of characters into the equally long
 * id, mask and type arrays a BERT model reads. load maps the file, numbers its lines and passes
 * the map to the constructor, which looks up the four framing ids once. encode then only reads
 * that state, so every tokenizer that exists has all four special tokens.
 */
#include "velora/tts/rorudivur/G2P/Mandarin/MandarinBertTokenizer.h"

#include "platform/error/FileError.h"
#include "platform/fs/MappedFile.h"
#include "platform/text/UnicodeProperties.h"

#include <algorithm>
#include <cerrno>

namespace velora {

using BertLoadError = MandarinBertTokenizer::LoadError;

// The message is built before the token is moved into the error, since the moved-from string could
// no longer supply it.
BertLoadError BertLoadError::missingSpecialToken(std::string token) {
    const std::string text = "BERT vocab is missing required special token '" + token + "'";
    return LoadError(Kind::missingSpecialToken, std::move(token), {}, text);
}

BertLoadError BertLoadError::emptyVocab(std::filesystem::path file) {
    const std::string text = "BERT vocab at " + file.string() + " is empty";
    return LoadError(Kind::emptyVocab, {}, std::move(file), text);
}

BertLoadError::LoadError(Kind kind, std::string token, std::filesystem::path file, const std::string& text)
    : std::runtime_error(text), kind_(kind), token_(std::move(token)), file_(std::move(file)) {}

MandarinBertTokenizer::MandarinBertTokenizer(Vocab vocab) : vocab_(std::move(vocab)) {
    const auto special = [this](const char* token) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
        return found->second;
    };
    clsId_ = special("[CLS]");
    sepId_ = special("[SEP]");
    padId_ = special("[PAD]");
    unkId_ = special("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabFile) {
    const platform::fs::MappedFile mapped(vocabFile);
    const std::string_view text(reinterpret_cast<const char*>(mapped.data()), mapped.size());
    if (!platform::text::isValidUTF8(text)) throw platform::FileError(EILSEQ, "decode", vocabFile);
    Vocab vocab;
    std::int32_t id = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line feed still counts, while a text ending in one stops the loop
        // with no extra empty token. An empty line in between is stored as an empty token and uses
        // up an id.
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        vocab.insert_or_assign(std::string(line), id++);  // a repeated token keeps its later line
        start = next;
    }
    if (vocab.empty()) throw LoadError::emptyVocab(vocabFile);
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars,
                                                             std::size_t maxLength) const {
    if (maxLength < 2)
        throw std::invalid_argument("MandarinBertTokenizer: maxLength " + std::to_string(maxLength) +
                                    " leaves no room for [CLS] and [SEP]");
    // The check above must come first: with maxLength below 2 this unsigned subtraction would wrap
    // to a huge count.
    const std::size_t kept = std::min(chars.size(), maxLength - 2);
    Encoded encoded;
    encoded.inputIds.reserve(maxLength);
    encoded.inputIds.push_back(clsId_);
    encoded.tokenPositionForChar.reserve(kept);
    for (std::size_t k = 0; k < kept; ++k) {
        const auto found = vocab_.find(chars[k]);
        // Taken before the push, so it is the index the id is about to get; the first character
        // gets 1 because [CLS] holds 0.
        encoded.tokenPositionForChar.push_back(static_cast<std::int64_t>(encoded.inputIds.size()));
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    encoded.inputIds.push_back(sepId_);
    // The mask is sized while inputIds holds only real tokens, so this must precede the padding.
    // Two characters with maxLength 6 give four ones, then two zeros.
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(maxLength, padId_);
    encoded.attentionMask.resize(maxLength, 0);
    encoded.tokenTypeIds.assign(maxLength, 0);
    return encoded;
}

}  // namespace velora
