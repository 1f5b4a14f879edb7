// A tiny llama-architecture GGUF model whose greedy output is scripted, so the
// notes writer runs on the real llama.cpp engine without downloaded weights.
//
//   testsupport::TinyModel model;
//   model.script = {"{\"title\":\"Q4\",", "\"summary\":[],", ...};
//   testsupport::writeTinyGguf(folder / "notes.gguf", model);
//
// Shape: 1 block, E/64 attention heads of 16 dimensions, a feed-forward width
// of 64, F32 weights, a context length of 32768.
//
// How the script comes out: attention and feed-forward outputs are zero, so
// the hidden state is the embedding of the last token; every scripted token
// has its own one-hot embedding and the output table gives exactly one next
// token a high logit (a bigram table). The prompt's last token, the line feed
// after the assistant's opening, leads to the first piece; each piece leads
// to the next; the last piece leads to "<|im_end|>", or to itself when `loop`
// is set. Greedy sampling under a grammar then emits the script as long as
// the grammar allows each piece.
//
// Vocabulary: 0 "<unk>", 1 "<s>", 2 "</s>", 3 "<|im_start|>", 4 "<|im_end|>"
// (control), 5..260 the byte tokens "<0x00>".."<0xFF>", 261 "▁" (the space),
// then the distinct script pieces in order of first use (spaces written as
// "▁"). Pieces must be unique unless `loop` repeats the last one, must not be
// one of the tokens above and must not be a lone line feed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct TinyModel {
    enum class ChatTemplate {
        chatmlJinja,  // a ChatML Jinja text, recognised by its "<|im_start|>"
        chatmlName,   // the template name "chatml"
        absent,       // no template in the file
        unknown,      // a text llama.cpp does not recognise
    };

    std::vector<std::string> script;
    bool loop = false;
    int embedding = 64;  // 64 or 128; holds one state per scripted token
    ChatTemplate chatTemplate = ChatTemplate::chatmlJinja;
    // Output weights of NaN: every logit is NaN, as from a corrupt model.
    bool nanLogits = false;
};

// Writes the model; throws std::runtime_error when it cannot (a script with
// more pieces than states, or a file that cannot be written).
void writeTinyGguf(const std::filesystem::path& file, const TinyModel& model);

// The number of tokens of the vocabulary before the script pieces.
inline constexpr int tinyBaseVocabulary = 262;

}  // namespace testsupport
