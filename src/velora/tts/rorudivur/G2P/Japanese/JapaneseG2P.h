// The Japanese front end of the Kokoro engine: owns the loaded dictionary,
// its tokenizer and the known-word list, and turns one text into one phoneme
// string. Calls on one instance run one at a time.
//
//   JapaneseG2P g2p(assetFolder);          // sys.dic, unk.dic, char.bin, matrix.bin, ja_words.txt
//   auto phonemes = g2p.phonemize("今日は晴れ。");
#pragma once

#include "velora/tts/rorudivur/G2P/Japanese/JapaneseCutlet.h"
#include "velora/tts/rorudivur/G2P/Japanese/JapaneseTokenizer.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace velora {

class JapaneseG2P {
public:
    // Loads the dictionary and the word list ("ja_words.txt": one word per
    // line at any newline, blanks trimmed, empty lines skipped). Throws the
    // dictionary's errors and the word list's read error unchanged.
    explicit JapaneseG2P(const std::filesystem::path& directory);

    // Throws RorudiVurError::inputProcessingFailed for a blank text and for
    // a text that yields no phonemes.
    std::string phonemize(std::string_view text);

    const JapaneseCutlet::WordSet& dictionaryWords() const noexcept { return dictionaryWords_; }

private:
    JapaneseTokenizer tokenizer_;
    JapaneseCutlet::WordSet dictionaryWords_;
    std::mutex mutex_;
};

}  // namespace velora
