#include "tamo/notes/NoteTaker.h"

#include "gguf.h"

#include "platform/sysinfo/HostProbe.h"
#include "platform/text/Unicode.h"
#include "tamo/core/NotesFormat.h"
#include "tamo/notes/NoteTakerError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace tamo {
namespace {

using Kind = NoteTakerError::Kind;

constexpr std::size_t pieceBuffer = 256;
constexpr std::int64_t maxOutputTokens = 4096;
constexpr std::int64_t contextReserve = 8;  // tokens never generated into

// While a model loads on this thread, the library's error lines.
thread_local std::vector<std::string>* loadErrors = nullptr;

void ignoreLog(ggml_log_level level, const char* text, void*) {
    if (loadErrors == nullptr || level != GGML_LOG_LEVEL_ERROR || text == nullptr) return;
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) loadErrors->push_back(std::move(line));
}

// A library error line without the names of the functions that wrote it
// ("gguf_init_from_file_impl: failed to read magic" -> "failed to read
// magic"; every line the library writes starts so): the user reads what is
// wrong with the file, not where it was noticed.
std::string withoutFunctionName(std::string line) {
    for (;;) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || colon == 0) return line;
        const bool identifier = std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
        if (!identifier) return line;
        line.erase(0, colon + 2);
    }
}

// The library's reason a file does not load, from its error lines: the
// text of its "error loading model: <reason>" line, unless that only says
// the loader failed: then the lines before it (the file reader's own).
// Its closing "failed to load model" says nothing and is left out.
std::string libraryReason(const std::vector<std::string>& lines) {
    constexpr std::string_view marker = "error loading model: ";
    std::vector<std::string> before;
    for (const std::string& line : lines) {
        const auto at = line.find(marker);
        if (at == std::string::npos) {
            before.push_back(withoutFunctionName(line));
            continue;
        }
        std::string reason = withoutFunctionName(line.substr(at + marker.size()));
        if (!reason.starts_with("failed to load model") || before.empty()) return reason;
        break;
    }
    std::string joined;
    for (const std::string& line : before) joined += (joined.empty() ? "" : "; ") + line;
    return joined;
}

// Why `file` is no model, when that shows without the library: it is
// missing, empty or not a GGUF file. Empty when it may be one.
std::string plainReason(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) return "it is a folder, not a GGUF file";
    if (!std::filesystem::is_regular_file(file, error)) return "there is no file there";
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    if (!in.read(magic, sizeof magic)) return "the file is too short to be a GGUF model";
    if (std::string_view(magic, sizeof magic) != "GGUF") return "the file is not a GGUF model";
    return {};
}

// "<file>: <reason>", for the error of a file that does not load.
std::string loadFailure(const std::filesystem::path& file, const std::string& libraryReason) {
    std::string reason = plainReason(file);
    if (reason.empty()) reason = libraryReason.empty() ? "the file is damaged or of an unknown kind" : libraryReason;
    return file.string() + ": " + reason;
}

struct SamplerFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using SamplerChain = std::unique_ptr<llama_sampler, SamplerFree>;

struct BatchFree {
    void operator()(llama_batch* batch) const {
        llama_batch_free(*batch);
        delete batch;
    }
};

// Runs a step made of llama.cpp calls. llama.cpp reports some faults by
// throwing (an exhausted grammar, a vocabulary that lacks a byte token); they
// become the writer's own failure, after the caller's resources are freed by
// their owners.
template <typename Step>
auto llamaStep(Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const NoteTakerError&) {
        throw;
    } catch (const std::exception&) {
        throw NoteTakerError(Kind::failed);
    }
}

std::string chatml(std::string_view system, std::string_view user) {
    std::string text = "<|im_start|>system\n";
    text += system;
    text += "<|im_end|>\n<|im_start|>user\n";
    text += user;
    text += "<|im_end|>\n<|im_start|>assistant\n";
    return text;
}

struct HeapText {
    explicit HeapText(std::string_view text) : data(static_cast<char*>(std::malloc(text.size() + 1))) {
        if (data == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(data, text.data(), text.size());
        data[text.size()] = '\0';
    }
    ~HeapText() { std::free(data); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    char* data;
};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += items[i];
    }
    return text;
}

// The bytes of a token's piece; special tokens are not rendered. A piece
// longer than the usual buffer is read again with the room it asks for.
std::string piece(const llama_vocab* vocab, llama_token token) {
    std::string buffer(pieceBuffer, '\0');
    std::int32_t n = llama_token_to_piece(vocab, token, buffer.data(), static_cast<std::int32_t>(buffer.size()), 0, false);
    if (n < 0) {
        buffer.assign(static_cast<std::size_t>(-static_cast<std::int64_t>(n)), '\0');
        n = llama_token_to_piece(vocab, token, buffer.data(), static_cast<std::int32_t>(buffer.size()), 0, false);
    }
    if (n <= 0) {
        return {};
    }
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

}  // namespace

NoteTaker::~NoteTaker() { unload(); }

std::optional<std::string> NoteTaker::problem(const std::filesystem::path& file) {
    if (std::string reason = plainReason(file); !reason.empty()) return reason;
    llama_log_set(ignoreLog, nullptr);
    std::vector<std::string> errorLines;
    loadErrors = &errorLines;
    gguf_context* header = gguf_init_from_file(file.c_str(), gguf_init_params{true, nullptr});
    loadErrors = nullptr;
    if (header == nullptr) {
        const std::string reason = libraryReason(errorLines);
        return reason.empty() ? "the file is damaged or of an unknown kind" : reason;
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    std::string outside;
    for (std::int64_t i = 0; i < gguf_get_n_tensors(header) && outside.empty(); ++i) {
        const std::uintmax_t end = gguf_get_data_offset(header) + gguf_get_tensor_offset(header, i) +
                                   gguf_get_tensor_size(header, i);
        if (error || end > size) outside = gguf_get_tensor_name(header, i);
    }
    gguf_free(header);
    if (!outside.empty())
        return "tensor '" + outside + "' data is not within the file bounds, model is corrupted or incomplete";
    return std::nullopt;
}

void NoteTaker::load(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    if (loaded_ == file) {
        return;
    }
    unloadLocked();

    llama_log_set(ignoreLog, nullptr);
    llama_backend_init();

    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = gpuLayers;
    llama_model* model = nullptr;
    std::vector<std::string> errorLines;
    loadErrors = &errorLines;
    try {
        model = llama_model_load_from_file(file.c_str(), modelParams);
    } catch (const std::exception& error) {
        model = nullptr;
        errorLines.push_back(std::string("error loading model: ") + error.what());
    }
    loadErrors = nullptr;
    if (model == nullptr) {
        throw NoteTakerError(Kind::cantLoad, loadFailure(file, libraryReason(errorLines)));
    }

    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = contextTokens;
    contextParams.n_batch = batchTokens;
    // The library's default of four compute threads assumes four free cores;
    // more threads than the process may run on only wait for one another at
    // every step.
    const int cores = platform::sysinfo::HostProbe::usableProcessorCount();
    contextParams.n_threads = std::min(contextParams.n_threads, cores);
    contextParams.n_threads_batch = std::min(contextParams.n_threads_batch, cores);
    llama_context* context = nullptr;
    try {
        context = llama_init_from_model(model, contextParams);
    } catch (const std::exception&) {
        context = nullptr;
    }
    if (context == nullptr) {
        llama_model_free(model);
        throw NoteTakerError(Kind::cantStart);
    }

    model_ = model;
    context_ = context;
    loaded_ = file;
}

void NoteTaker::unload() {
    std::lock_guard lock(mutex_);
    unloadLocked();
}

void NoteTaker::unloadLocked() {
    if (context_ != nullptr) {
        llama_free(context_);
        context_ = nullptr;
    }
    if (model_ != nullptr) {
        llama_model_free(model_);
        model_ = nullptr;
    }
    loaded_.reset();
}

std::optional<std::filesystem::path> NoteTaker::loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

int NoteTaker::computeThreads() const {
    std::lock_guard lock(mutex_);
    return context_ != nullptr ? static_cast<int>(llama_n_threads(context_)) : 0;
}

Meeting::Notes NoteTaker::notes(const std::string& transcript, const std::vector<std::string>& invitees,
                                const std::vector<std::string>& dictionary) {
    std::lock_guard lock(mutex_);
    if (model_ == nullptr || context_ == nullptr) {
        throw NoteTakerError(Kind::noModel);
    }
    const llama_vocab* vocab = llama_model_get_vocab(model_);
    llama_memory_clear(llama_get_memory(context_), true);

    const std::string prompt = chat(model_, systemPrompt, userMessage(transcript, invitees, dictionary));
    const std::vector<llama_token> tokens = tokenize(prompt, vocab, true);
    // Sampling needs the logits of a decoded token: llama.cpp aborts the
    // process when asked to sample after nothing was decoded.
    if (tokens.empty()) {
        throw NoteTakerError(Kind::failed);
    }
    decode(tokens, 0, context_);

    const std::string output = generate(context_, vocab, static_cast<llama_pos>(tokens.size()));
    if (auto result = parse(output)) {
        return *std::move(result);
    }
    throw NoteTakerError(Kind::noNotes);
}

std::string NoteTaker::generate(llama_context* context, const llama_vocab* vocab, llama_pos promptTokens) {
    SamplerChain chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler* grammarSampler =
        llamaStep([&] { return llama_sampler_init_grammar(vocab, std::string(NotesFormat::grammar).c_str(), "root"); });
    if (grammarSampler == nullptr) {
        throw NoteTakerError(Kind::failed);
    }
    llama_sampler_chain_add(chain.get(), grammarSampler);
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());

    const std::int64_t budget = outputBudget(llama_n_ctx(context), promptTokens);
    std::string output;
    for (std::int64_t k = 0; k < budget; ++k) {
        const llama_token token = llamaStep([&] { return llama_sampler_sample(chain.get(), context, -1); });
        if (llama_vocab_is_eog(vocab, token)) {
            break;
        }
        output += piece(vocab, token);
        decode({token}, static_cast<llama_pos>(promptTokens + k), context);
        if (!output.empty() && output.back() == '}' && parse(output)) {
            break;
        }
    }
    return output;
}

std::int64_t NoteTaker::outputBudget(std::int64_t contextTokens, std::int64_t promptTokens) {
    return std::min(std::max(contextTokens - promptTokens, contextReserve), maxOutputTokens + contextReserve) -
           contextReserve;
}

std::string NoteTaker::userMessage(const std::string& transcript, const std::vector<std::string>& invitees,
                                   const std::vector<std::string>& dictionary) {
    std::string message;
    if (!invitees.empty()) {
        message += "Invited (from the calendar): " + joined(invitees, ", ") + "\n";
    }
    if (!dictionary.empty()) {
        message += "Dictionary: " + joined(dictionary, ", ") + "\n";
    }
    message += "Transcript:\n";
    message += transcript;
    return message;
}

std::string NoteTaker::chat(const llama_model* model, std::string_view system, std::string_view user) {
    const char* chatTemplate = llama_model_chat_template(model, nullptr);
    const HeapText systemRole("system");
    const HeapText systemText(system);
    const HeapText userRole("user");
    const HeapText userText(user);
    const llama_chat_message messages[2] = {{systemRole.data, systemText.data}, {userRole.data, userText.data}};

    std::vector<char> buffer(2 * (system.size() + user.size()) + 4096, '\0');
    const auto length = static_cast<std::int32_t>(buffer.size());
    std::int32_t n = -1;
    try {
        n = llama_chat_apply_template(chatTemplate, messages, 2, true, buffer.data(), length);
    } catch (const std::exception&) {
        n = -1;
    }
    if (n < 1 || n > length) {
        return chatml(system, user);
    }
    // Invalid UTF-8 from the template becomes U+FFFD.
    return platform::text::utf8FromScalars(
        platform::text::unicodeScalars(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
}

std::vector<llama_token> NoteTaker::tokenize(std::string_view text, const llama_vocab* vocab, bool special) {
    const auto length = static_cast<std::int32_t>(text.size());
    const std::string terminated(text);
    std::vector<llama_token> tokens(text.size() + 9, 0);
    std::int32_t n = llamaStep([&] {
        return llama_tokenize(vocab, terminated.c_str(), length, tokens.data(), static_cast<std::int32_t>(tokens.size()),
                              false, special);
    });
    // A negative count is the room the text needs: a vocabulary that splits
    // text finer than one token per byte can pass the usual bound.
    if (n < 0 && n != INT32_MIN) {
        tokens.assign(static_cast<std::size_t>(-static_cast<std::int64_t>(n)), 0);
        n = llamaStep([&] {
            return llama_tokenize(vocab, terminated.c_str(), length, tokens.data(),
                                  static_cast<std::int32_t>(tokens.size()), false, special);
        });
    }
    if (n < 0) {
        return {};
    }
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

void NoteTaker::decode(const std::vector<llama_token>& tokens, llama_pos from, llama_context* context) {
    if (tokens.empty()) {
        return;
    }
    // Sized to what it will hold: generation feeds one token at a time, and a
    // full-size batch is thousands of allocations per token.
    const auto slots = static_cast<std::int32_t>(std::min<std::size_t>(batchTokens, tokens.size()));
    std::unique_ptr<llama_batch, BatchFree> batch(new llama_batch(llama_batch_init(slots, 0, 1)));
    for (std::size_t start = 0; start < tokens.size(); start += batchTokens) {
        const std::size_t size = std::min<std::size_t>(batchTokens, tokens.size() - start);
        for (std::size_t i = 0; i < size; ++i) {
            batch->token[i] = tokens[start + i];
            batch->pos[i] = from + static_cast<llama_pos>(start + i);
            batch->n_seq_id[i] = 1;
            batch->seq_id[i][0] = 0;
            batch->logits[i] = i + 1 == size ? 1 : 0;
        }
        batch->n_tokens = static_cast<std::int32_t>(size);
        if (llamaStep([&] { return llama_decode(context, *batch); }) != 0) {
            throw NoteTakerError(Kind::failed);
        }
    }
}

std::string NoteTaker::transcript(const std::vector<Meeting::Turn>& turns,
                                  const std::function<std::string(const std::string&)>& names,
                                  std::int64_t budget) {
    return NotesFormat::transcript(turns, names, budget);
}

std::optional<Meeting::Notes> NoteTaker::parse(std::string_view output) {
    try {
        const auto json = nlohmann::json::parse(output);
        // The model's record has every member, "names" included; the stored
        // notes may lack it, so their reader does not ask for it.
        if (!json.is_object() || !json.contains("names") || !json.at("names").is_array()) {
            return std::nullopt;
        }
        auto notes = json.get<Meeting::Notes>();
        if (!notes.names) {
            notes.names.emplace();
        }
        // What the model writes beyond the notes' members is no part of them:
        // only a stored record's unknown members are kept.
        notes.otherMembers.clear();
        for (Meeting::Action& action : notes.actions) action.otherMembers.clear();
        for (Meeting::NameGuess& guess : *notes.names) guess.otherMembers.clear();
        return notes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tamo
