/*
 * Reads an ARPA file into unigram and bigram tables and scores a word from them. Loading pulls one
 * line at a time from a chunked reader, checks its encoding, trims it, and then treats it as a
 * section header or as tab-separated data for the current section. Base-10 logarithms become
 * natural ones on the way in, so scoring only adds stored values. Scoring changes nothing in the
 * model.
 */
#include "velora/asr/parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include "platform/text/NumberFormat.h"
#include "velora/shared/AppLogger.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <vector>

namespace velora {

namespace {

constexpr std::size_t chunkSize = 65536;

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or values past U+10FFFF.
bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t value;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2, value = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, value = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, value = byte & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected here, which also keeps the loop
        // below within bounds.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest value that needs that many bytes. The bytes C0
        // AF decode to 0x2F, which is below 0x80 for length 2, so this overlong form is refused.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// The result is a view into the caller's text, so it must not outlive it. Removing '\r' lets files
// with CRLF line ends parse the same way.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Lines of a file read 64 KiB at a time; none once the file is done.
class ARPALineReader {
public:
    explicit ARPALineReader(const std::filesystem::path& file) : in_(file, std::ios::binary) {
        if (!in_) throw ARPAError::cannotOpen(file);
    }

    // Hands out the next line without its line feed, reading further chunks until one is found. A
    // line longer than a chunk simply grows the buffer over several reads.
    std::optional<std::string> next() {
        for (;;) {
            // The search resumes at searched_, so a long line is not rescanned after each read.
            // Once lines have been handed out, consumed_ may lie beyond it, hence the larger of
            // the two.
            if (const auto feed = buffer_.find('\n', std::max(searched_, consumed_)); feed != std::string::npos) {
                std::string line = buffer_.substr(consumed_, feed - consumed_);
                consumed_ = feed + 1;
                return line;
            }
            if (atEnd_) break;
            // Consumed lines leave the buffer once per read, not once per line.
            buffer_.erase(0, consumed_);
            consumed_ = 0;
            searched_ = buffer_.size();
            in_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
            // The final read is usually short and sets the stream's fail state, yet its bytes
            // still count. Only a read that delivers nothing marks the end.
            const auto count = static_cast<std::size_t>(in_.gcount());
            if (count == 0) atEnd_ = true;
            buffer_.append(chunk_.data(), count);
        }
        // A last line without a line feed is still returned, while a file that ends in one yields
        // no extra empty line.
        if (consumed_ >= buffer_.size()) return std::nullopt;
        std::string last = buffer_.substr(consumed_);
        buffer_.clear();
        consumed_ = 0;
        searched_ = 0;
        return last;
    }

private:
    std::ifstream in_;
    std::vector<char> chunk_ = std::vector<char>(chunkSize);
    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of the buffer already handed out as lines
    std::size_t searched_ = 0;  // bytes of the buffer known to hold no line feed
    bool atEnd_ = false;
};

std::vector<std::string_view> tabFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const auto tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) return fields;
        from = tab + 1;
    }
}

std::optional<float> number(std::string_view field) {
    const auto value = platform::text::parseDouble(field);
    if (!value) return std::nullopt;
    return static_cast<float>(*value);
}

// The back-off column is optional: when missing or not a number it becomes 0, which adds nothing
// to a score.
float backoffAt(const std::vector<std::string_view>& fields, std::size_t index) {
    if (fields.size() <= index) return 0;
    const auto value = number(fields[index]);
    return value ? *value * ARPALanguageModel::log10ToNat : 0;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& file) {
    static const AppLogger logger("ARPALanguageModel");
    ARPALineReader reader(file);
    ARPALanguageModel model;
    std::string section;
    while (const auto raw = reader.next()) {
        if (!isUtf8(*raw)) break;
        // The view points into raw, which lives until the end of this iteration; whatever is kept
        // must be copied into a string.
        const std::string_view line = trimmed(*raw);
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        // Any other backslash line becomes the current section, so data under an order not handled
        // below matches no branch and is dropped.
        if (line.starts_with('\\')) {
            section = line;
            continue;
        }
        // These count lines do not start with a number and would otherwise be logged as malformed.
        if (line.starts_with("ngram ")) continue;
        const auto fields = tabFields(line);
        const auto value = number(fields[0]);
        if (!value) {
            logger.warning("Skipping malformed ARPA line: " + std::string(line));
            continue;
        }
        // A file value of -2 is stored as about -4.605.
        const float logProb = *value * log10ToNat;
        if (section == "\\1-grams:" && fields.size() >= 2) {
            model.unigrams[std::string(fields[1])] = {logProb, backoffAt(fields, 2)};
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            model.bigrams[std::string(fields[1])][std::string(fields[2])] = {logProb, backoffAt(fields, 3)};
        }
    }
    return model;
}

// A known bigram returns at once, without back-off. Otherwise, with a previous word whose back-off
// is -0.5 and a word at -3, the result is -3.5; for an unknown word it is -0.5 - 23.026 = -23.526.
// An unknown previous word, or none, contributes 0.
float ARPALanguageModel::score(const std::string& word, const std::optional<std::string>& prev) const {
    float backoff = 0;
    if (prev) {
        if (const auto followers = bigrams.find(*prev); followers != bigrams.end()) {
            if (const auto found = followers->second.find(word); found != followers->second.end()) return found->second.logProb;
        }
        if (const auto unigram = unigrams.find(*prev); unigram != unigrams.end()) backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram != unigrams.end() ? unigram->second.logProb : unkLogProb);
}

}  // namespace velora
