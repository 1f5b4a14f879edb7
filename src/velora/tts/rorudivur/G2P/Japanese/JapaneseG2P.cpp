/*
 * Loads the Japanese dictionary and the word list from one folder at construction, then turns each
 * text into phonemes with them. A text passes through trimming, a blank check, the conversion in
 * JapaneseCutlet and a check of the result, so a caller gets either a non-empty string or an
 * exception.
 */
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseG2P.h"

#include "platform/error/FileError.h"
#include "platform/text/TextLines.h"
#include "platform/text/UnicodeProperties.h"
#include "velora/tts/rorudivur/RorudiVurConstants.h"
#include "velora/tts/rorudivur/RorudiVurError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace velora {

namespace fs = std::filesystem;

namespace {

std::string readWholeFile(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw platform::FileError(errno, "open", file);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // close may overwrite errno, so the cause of the failed read is kept first.
            const int error = errno;
            ::close(descriptor);
            throw platform::FileError(error, "read", file);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return bytes;
}

JapaneseCutlet::WordSet readWordList(const fs::path& file) {
    const std::string text = readWholeFile(file);
    if (!platform::text::isValidUTF8(text)) throw platform::FileError(EILSEQ, "decode", file);
    JapaneseCutlet::WordSet words;
    for (const auto& line : platform::text::splitLines(text)) {
        if (line.empty()) continue;
        // A blank left on a word would keep it from matching text and raise the byte length that
        // longest() reports. Repeated words collapse in the set.
        words.insert(platform::text::trimming(line, platform::text::TrimSet::spaceSeparatorsAndTab));
    }
    return words;
}

}  // namespace

JapaneseG2P::JapaneseG2P(const fs::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(readWordList(directory / RorudiVurConstants::japaneseWordListFile)) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
    std::lock_guard guard(mutex_);
    const std::string trimmed = platform::text::trimming(text);
    if (trimmed.empty()) throw RorudiVurError::inputProcessingFailed("Japanese G2P received empty text.");
    std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
    // Text that is not blank can still end up here, since romajiWord gives nothing for the words
    // it drops.
    if (phonemes.empty()) {
        throw RorudiVurError::inputProcessingFailed("Japanese G2P produced no phonemes for '" +
                                                    RorudiVurError::inputExcerpt(text) + "'.");
    }
    return phonemes;
}

}  // namespace velora
