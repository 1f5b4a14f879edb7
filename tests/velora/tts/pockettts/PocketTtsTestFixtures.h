// Fixtures shared by the PocketTTS test files: a tokenizer of one piece per
// printable ASCII character (so a text of n characters encodes to n + 1 ids:
// the leading word mark, then one per character, spaces as word marks).
#pragma once

#include "support/tts/ProtoWireWriter.h"
#include "velora/tts/pockettts/Tokenizer/SentencePieceTokenizer.h"

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velora::pockettts_fixtures {

inline std::string characterTokenizerModel() {
    std::vector<std::pair<std::string, float>> pieces = {{"<unk>", 0}, {"<s>", 0}, {"</s>", 0}, {"\u2581", -1}};
    for (char c = 0x21; c <= 0x7E; ++c) pieces.emplace_back(std::string(1, c), -1);
    return ttsfixtures::sentencePieceModel(pieces);
}

inline SentencePieceTokenizer characterTokenizer() {
    const std::string model = characterTokenizerModel();
    return SentencePieceTokenizer(std::as_bytes(std::span(model.data(), model.size())));
}

}  // namespace velora::pockettts_fixtures
