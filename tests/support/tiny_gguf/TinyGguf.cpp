/*
 * Writes a one-block llama model in GGUF form that recites a fixed script when decoded greedily.
 * The vocabulary is built first and fixes the token ids, a table then says which token follows
 * which, and the tokens in that table become numbered states. The embedding turns a token into its
 * state and the output matrix turns the state into the logit of the follower. The block between
 * them has zero weights, so the current token alone decides the next one.
 */
#include "support/tiny_gguf/TinyGguf.h"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

namespace testsupport {
namespace {

constexpr int feedForward = 64;
// Attention heads narrower than the embedding: their output is zero anyway,
// and a 32768-token prompt then decodes about three times faster.
constexpr int headDimension = 16;
// An output weight, not the final logit: RMS normalisation scales a one-hot state by the square
// root of the embedding size, so at 64 the follower gets about 10 * 8 = 80 while the other tokens
// get 0.
constexpr float bigramLogit = 10.0F;
// This id and the next hold only while makeVocabulary adds its base tokens in the same order.
constexpr int endOfTurnToken = 4;  // "<|im_end|>"
constexpr int firstByteToken = 5;

// llama.cpp's token types.
enum TokenType : std::int32_t { normal = 1, unknown = 2, control = 3, byte = 6 };

// Gives null for a model without a template, and writeMetadata then leaves the key out. The ChatML
// text ends its generation prompt with a line feed, which is the token that starts the script.
const char* chatTemplateText(TinyModel::ChatTemplate chatTemplate) {
    switch (chatTemplate) {
        case TinyModel::ChatTemplate::chatmlJinja:
            return "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + "
                   "message['content'] + '<|im_end|>' + '\\n'}}{% endfor %}"
                   "{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";
        case TinyModel::ChatTemplate::chatmlName:
            return "chatml";
        case TinyModel::ChatTemplate::unknown:
            return "{% for m in messages %}{{ m.role }} says {{ m.text }}; {% endfor %}";
        case TinyModel::ChatTemplate::absent:
            break;
    }
    return nullptr;
}

// Replaces each space by U+2581, the mark SentencePiece vocabularies use for it. Going byte by
// byte keeps UTF-8 text intact, since a space byte never occurs inside a multibyte character.
std::string withSpaceMarks(const std::string& piece) {
    std::string out;
    for (char c : piece) {
        if (c == ' ') {
            out += "\xE2\x96\x81";
        } else {
            out += c;
        }
    }
    return out;
}

struct Vocabulary {
    std::vector<std::string> texts;
    std::vector<std::int32_t> types;
    std::vector<int> scriptIds;  // the token of each script piece, in order
};

// A token's id is its position in texts, so the base tokens take 0 to 261 (five specials, 256
// bytes, the space mark) and the first script piece gets 262.
Vocabulary makeVocabulary(const TinyModel& model) {
    Vocabulary vocab;
    auto add = [&](std::string text, std::int32_t type) {
        vocab.texts.push_back(std::move(text));
        vocab.types.push_back(type);
    };
    add("<unk>", unknown);
    add("<s>", control);
    add("</s>", control);
    add("<|im_start|>", control);
    add("<|im_end|>", control);
    static const char* hex = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        add(std::string("<0x") + hex[b >> 4] + hex[b & 15] + ">", byte);
    }
    add("\xE2\x96\x81", normal);

    std::map<std::string, int> ids;
    for (std::size_t i = 0; i < vocab.texts.size(); ++i) {
        ids.emplace(vocab.texts[i], static_cast<int>(i));
    }
    for (std::size_t i = 0; i < model.script.size(); ++i) {
        const std::string& piece = model.script[i];
        // A line feed must stay the byte token <0x0A>, because bigrams starts the script from that
        // id.
        if (piece.empty() || piece == "\n") {
            throw std::runtime_error("tiny model: a script piece is empty or a lone line feed");
        }
        const std::string text = withSpaceMarks(piece);
        auto found = ids.find(text);
        if (found == ids.end()) {
            const int id = static_cast<int>(vocab.texts.size());
            ids.emplace(text, id);
            add(text, normal);
            vocab.scriptIds.push_back(id);
            continue;
        }
        // A token can have just one follower, so pieces must be unique. The exception is a looping
        // script whose last piece repeats the one before: "a", "b", "b" gives a to b and b to b,
        // which agrees with the loop.
        const bool repeatsLast = model.loop && i + 1 == model.script.size() && !vocab.scriptIds.empty() &&
                                 found->second == vocab.scriptIds.back();
        if (!repeatsLast) {
            throw std::runtime_error("tiny model: script piece \"" + piece + "\" is not unique or is a base token");
        }
        vocab.scriptIds.push_back(found->second);
    }
    return vocab;
}

// The next token of each token that has one, by token id.
std::map<int, int> bigrams(const TinyModel& model, const Vocabulary& vocab) {
    std::map<int, int> next;
    if (vocab.scriptIds.empty()) {
        return next;
    }
    // The byte token of a line feed: 5 + 10 = 15.
    const int lineFeed = firstByteToken + '\n';
    next[lineFeed] = vocab.scriptIds.front();
    for (std::size_t i = 0; i + 1 < vocab.scriptIds.size(); ++i) {
        next[vocab.scriptIds[i]] = vocab.scriptIds[i + 1];
    }
    const int last = vocab.scriptIds.back();
    // A looping script repeats its last piece without end; otherwise the turn ends after it. The
    // end token gets no follower of its own.
    next[last] = model.loop ? last : endOfTurnToken;
    return next;
}

struct GgmlContextFree {
    void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
struct GgufContextFree {
    void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};

// Allocates tensors in one ggml context of a fixed size and registers them with the GGUF context.
// The GGUF side refers to the tensor data instead of copying it, so callers may fill a tensor
// after add, and the writer must live until the file is written.
class TensorWriter {
public:
    TensorWriter(gguf_context* gguf, std::size_t bytes) : gguf_(gguf) {
        // The last value is no_alloc: false makes ggml place the tensor data in this same memory,
        // so the byte count must cover data and overhead.
        ggml_init_params params{bytes, nullptr, false};
        ctx_.reset(ggml_init(params));
        if (!ctx_) {
            throw std::runtime_error("tiny model: no memory for the tensors");
        }
    }

    // A zero-filled F32 tensor of ne0 x ne1 (ne1 = 1 for a vector).
    float* add(const std::string& name, std::int64_t ne0, std::int64_t ne1 = 1) {
        ggml_tensor* tensor = ne1 == 1 ? ggml_new_tensor_1d(ctx_.get(), GGML_TYPE_F32, ne0)
                                       : ggml_new_tensor_2d(ctx_.get(), GGML_TYPE_F32, ne0, ne1);
        ggml_set_name(tensor, name.c_str());
        auto* data = static_cast<float*>(tensor->data);
        std::fill(data, data + ne0 * ne1, 0.0F);
        gguf_add_tensor(gguf_, tensor);
        return data;
    }

private:
    gguf_context* gguf_;
    std::unique_ptr<ggml_context, GgmlContextFree> ctx_;
};

void writeMetadata(gguf_context* gguf, const TinyModel& model, const Vocabulary& vocab) {
    const auto embedding = static_cast<std::uint32_t>(model.embedding);
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", "tiny scripted model");
    gguf_set_val_u32(gguf, "llama.context_length", 32768);
    gguf_set_val_u32(gguf, "llama.embedding_length", embedding);
    gguf_set_val_u32(gguf, "llama.block_count", 1);
    gguf_set_val_u32(gguf, "llama.feed_forward_length", feedForward);
    // One head at 64 and two at 128. The key, value and rope sizes below are set explicitly
    // because the default head width would be 64, which would not match the attention tensors.
    gguf_set_val_u32(gguf, "llama.attention.head_count", embedding / 64);
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", embedding / 64);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5F);
    gguf_set_val_u32(gguf, "llama.attention.key_length", headDimension);
    gguf_set_val_u32(gguf, "llama.attention.value_length", headDimension);
    gguf_set_val_u32(gguf, "llama.rope.dimension_count", headDimension);

    gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
    std::vector<const char*> texts;
    texts.reserve(vocab.texts.size());
    for (const auto& text : vocab.texts) {
        texts.push_back(text.c_str());
    }
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
    const std::vector<float> scores(vocab.texts.size(), 0.0F);
    gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    // Keeps the tokenizer from putting a space mark in front of the text.
    gguf_set_val_bool(gguf, "tokenizer.ggml.add_space_prefix", false);
    if (const char* text = chatTemplateText(model.chatTemplate)) {
        gguf_set_val_str(gguf, "tokenizer.chat_template", text);
    }
}

}  // namespace

void writeTinyGguf(const std::filesystem::path& file, const TinyModel& model) {
    // Both sizes are multiples of 64, which the head count relies on.
    if (model.embedding != 64 && model.embedding != 128) {
        throw std::runtime_error("tiny model: the embedding is 64 or 128");
    }
    const Vocabulary vocab = makeVocabulary(model);
    const std::map<int, int> next = bigrams(model, vocab);

    // One state per token that has a next token; state 0 is every other token.
    std::map<int, int> state;
    for (const auto& [token, following] : next) {
        // Numbering starts at 1, leaving 0 for tokens without a follower.
        state.emplace(token, static_cast<int>(state.size()) + 1);
    }
    const std::int64_t e = model.embedding;
    // States must stay below e to index an embedding row. At 64 that allows 63 states: the line
    // feed and 62 distinct pieces.
    if (static_cast<std::int64_t>(state.size()) >= e) {
        throw std::runtime_error("tiny model: the script has more pieces than the embedding has states");
    }
    const auto v = static_cast<std::int64_t>(vocab.texts.size());

    std::unique_ptr<gguf_context, GgufContextFree> gguf(gguf_init_empty());
    writeMetadata(gguf.get(), model, vocab);

    // Room for both vocabulary matrices, the attention and feed-forward weights and three norms.
    // The attention part is generous, as its tensors are e by e / 4; the 16 overheads cover the 12
    // tensors, and the extra bytes leave space for alignment.
    const std::size_t floats = 2 * e * v + 4 * e * e + 3 * e * feedForward + 3 * e;
    TensorWriter tensors(gguf.get(), floats * sizeof(float) + 16 * ggml_tensor_overhead() + 4096);

    float* embeddings = tensors.add("token_embd.weight", e, v);
    for (std::int64_t token = 0; token < v; ++token) {
        auto found = state.find(static_cast<int>(token));
        // Row `token` is one-hot at its state, since ne0 is the contiguous dimension.
        embeddings[token * e + (found == state.end() ? 0 : found->second)] = 1.0F;
    }
    std::fill_n(tensors.add("output_norm.weight", e), e, 1.0F);
    float* output = tensors.add("output.weight", e, v);
    if (model.nanLogits) {
        // NaN times zero is still NaN, so every logit is NaN whatever the token.
        std::fill_n(output, e * v, std::numeric_limits<float>::quiet_NaN());
    } else {
        for (const auto& [token, following] : next) {
            // The row is the follower and the column the current state. Column 0 stays empty, so a
            // token without a follower gives equal logits of 0.
            output[following * e + state.at(token)] = bigramLogit;
        }
    }
    std::fill_n(tensors.add("blk.0.attn_norm.weight", e), e, 1.0F);
    const std::int64_t attention = headDimension * (e / 64);
    // The weights left at zero make attention and feed-forward add nothing, and the residual path
    // carries the state unchanged to the output norm.
    tensors.add("blk.0.attn_q.weight", e, attention);
    tensors.add("blk.0.attn_k.weight", e, attention);
    tensors.add("blk.0.attn_v.weight", e, attention);
    tensors.add("blk.0.attn_output.weight", attention, e);
    std::fill_n(tensors.add("blk.0.ffn_norm.weight", e), e, 1.0F);
    tensors.add("blk.0.ffn_gate.weight", e, feedForward);
    tensors.add("blk.0.ffn_down.weight", feedForward, e);
    tensors.add("blk.0.ffn_up.weight", e, feedForward);

    // The false asks for the tensor data as well as the metadata.
    if (!gguf_write_to_file(gguf.get(), file.c_str(), false)) {
        throw std::runtime_error("tiny model: cannot write " + file.string());
    }
}

}  // namespace testsupport
