// The notes writer: a local language model on llama.cpp turns a meeting's
// transcript into notes (title, summary, decisions, next steps, name guesses),
// its output forced into one JSON shape by a grammar and sampled greedily.
//
//   tamo::NoteTaker writer;
//   writer.load("/models/notes.gguf");               // once; reused by every run
//   auto text = tamo::NoteTaker::transcript(meeting.turns, nameOf, 90000);
//   tamo::Meeting::Notes notes = writer.notes(text, invitees, dictionary);
//
// One operation runs at a time (load, unload and notes take one lock); the
// static operations touch no state. Every failure is a NoteTakerError.
#pragma once

#include "tamo/core/Meeting.h"

#include <llama.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamo {

class NoteTaker {
public:
    NoteTaker() = default;
    ~NoteTaker();
    NoteTaker(const NoteTaker&) = delete;
    NoteTaker& operator=(const NoteTaker&) = delete;

    // Makes the GGUF model at `file` the loaded one, with a context of 32768
    // tokens. Returns at once when that file is already loaded. Throws
    // cantLoad (the file does not load; its text names the file and why) or
    // cantStart (no context); either way nothing is loaded afterwards.
    void load(const std::filesystem::path& file);
    // Why `file` would not load (e.g. "the file is not a GGUF model"), in the
    // user's terms, without loading it: a GGUF file whose header reads and
    // whose tensors all lie within it loads; nothing then.
    static std::optional<std::string> problem(const std::filesystem::path& file);

    // Frees the context and the model, if any. Never fails.
    void unload();

    // One generation run over the loaded model. Throws noModel before
    // loading, failed when llama.cpp rejects the prompt or a token (or throws),
    // and noNotes when the output is not a complete notes object. The model
    // stays loaded in every case.
    Meeting::Notes notes(const std::string& transcript, const std::vector<std::string>& invitees,
                         const std::vector<std::string>& dictionary);

    // The GGUF file loaded, if any.
    std::optional<std::filesystem::path> loaded() const;
    // Compute threads of the loaded model's context: the library's default,
    // but no more than the cores the loading thread may run on; 0 when
    // nothing is loaded.
    int computeThreads() const;

    // The transcript text the model reads (NotesFormat::transcript): one line
    // "[clock] label: text" per turn, the label being names(turn.speaker), cut
    // from the end to at most `budget` user-perceived characters (one line
    // always stays).
    static std::string transcript(const std::vector<Meeting::Turn>& turns,
                                  const std::function<std::string(const std::string&)>& names,
                                  std::int64_t budget);

    // The steps of a run, public so each can be checked on its own.

    // The user message: the invitees and dictionary lines when not empty,
    // then "Transcript:\n" and the transcript.
    static std::string userMessage(const std::string& transcript, const std::vector<std::string>& invitees,
                                   const std::vector<std::string>& dictionary);
    // The prompt through the model's chat template, or the ChatML text when
    // the template fails or its result does not fit the buffer.
    static std::string chat(const llama_model* model, std::string_view system, std::string_view user);
    // The tokens of `text`, without a beginning-of-text token; `special` reads
    // special-token texts as special tokens. Empty when llama.cpp cannot
    // tokenise the text.
    static std::vector<llama_token> tokenize(std::string_view text, const llama_vocab* vocab, bool special);
    // Feeds `tokens` at positions from `from` on, in batches of 2048 with the
    // logits of each batch's last token. Throws failed when one is rejected.
    static void decode(const std::vector<llama_token>& tokens, llama_pos from, llama_context* context);
    // The notes in the model's output bytes, or none when they are not one
    // complete notes object.
    static std::optional<Meeting::Notes> parse(std::string_view output);
    // The largest number of tokens to generate after a prompt of
    // `promptTokens` in a context of `contextTokens`.
    static std::int64_t outputBudget(std::int64_t contextTokens, std::int64_t promptTokens);

    // The system message of every run, kept byte for byte. The grammar the
    // output must follow is NotesFormat::grammar.
    static const std::string_view systemPrompt;

    static constexpr std::uint32_t contextTokens = 32768;
    static constexpr std::uint32_t batchTokens = 2048;
    static constexpr std::int32_t gpuLayers = 99;

private:
    std::string generate(llama_context* context, const llama_vocab* vocab, llama_pos promptTokens);
    void unloadLocked();

    mutable std::mutex mutex_;
    llama_model* model_ = nullptr;
    llama_context* context_ = nullptr;
    std::optional<std::filesystem::path> loaded_;
};

}  // namespace tamo
