/*
 * Starts a Node.js child whose standard input and output are pipes, then trades single lines of
 * text with it. Each public call sends one command through ask and blocks until one line comes
 * back, so one object serves one caller at a time. Output tensors travel through a file beside the
 * input, not through the pipe. The destructor ends the child by closing its input.
 */
#include "bench/fastconformer_encoder/OnnxRuntimeReference.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace fastconformer {
namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = TAMO_SOURCE_DIR;

}  // namespace

std::optional<fs::path> OnnxRuntimeReference::nodeModules() {
    fs::path modules = kSourceDir / "third_party" / "onnxruntime-node" / "node_modules";
    // The variable counts when set and not empty. A folder named there without the package gives
    // nullopt; the source tree is not tried as well.
    if (const char* own = std::getenv("TAMO_ONNXRUNTIME_NODE_MODULES"); own && *own) modules = own;
    if (!fs::exists(modules / "onnxruntime-node" / "package.json")) return std::nullopt;
    return modules;
}

OnnxRuntimeReference::OnnxRuntimeReference(const fs::path& model, const fs::path& input, const std::string& inputName,
                                           const std::vector<int64_t>& dims)
    : outputFile_(fs::path(input).replace_extension(".onnxruntime-output.bin")) {
    const auto modules = nodeModules();
    if (!modules) throw std::runtime_error("onnxruntime-node is not installed: run bench/fastconformer_encoder/setup-onnxruntime");
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held a copy of
    // in[1], closing toChild_ would not give it end of input. The copies made by dup2 as 0 and 1
    // lose the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{"node", (kSourceDir / "bench" / "fastconformer_encoder" / "onnxruntime-runner.cjs").string(),
                                  model.string(), input.string(), inputName};
    for (int64_t d : dims) args.push_back(std::to_string(d));
    // Holds pointers into the strings of args, so args must be complete before this loop and
    // outlive the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"NODE_PATH=" + modules->string()};
    for (char** e = environ; *e; ++e) {
        // Drops an inherited NODE_PATH, so that the one set above is the only one.
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Returns the error number itself and does not report through errno, hence strerror(status)
    // below.
    const int status = posix_spawnp(&child_, "node", &actions, nullptr, argv.data(), envp.data());
    // The parent's copies of the child's pipe ends are closed next. With out[1] still open here, a
    // dead child would leave ask blocked in read instead of seeing end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (status != 0) {
        child_ = -1;
        throw std::runtime_error("cannot start node: " + std::string(std::strerror(status)));
    }
}

OnnxRuntimeReference::~OnnxRuntimeReference() {
    if (toChild_ >= 0) ::close(toChild_);   // end of input: the runner exits
    if (fromChild_ >= 0) ::close(fromChild_);
    // Has to follow the close of toChild_: waiting first would hang, with the runner still waiting
    // for a command.
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    std::error_code ignored;
    fs::remove(outputFile_, ignored);
}

std::string OnnxRuntimeReference::ask(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(toChild_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("the onnxruntime runner is gone");
    }
    for (;;) {
        // An answer may arrive in several reads, and a read may run past the newline; the rest
        // stays in pending_ for the next call.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string answer = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (answer.rfind("error ", 0) == 0) throw std::runtime_error("onnxruntime: " + answer.substr(6));
            return answer;
        }
        char buffer[4096];
        const ssize_t n = ::read(fromChild_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the onnxruntime runner ended without answering '" + command + "'");
        pending_.append(buffer, static_cast<size_t>(n));
    }
}

// Skips the first seven characters of the answer and parses the number after them; run skips four.
double OnnxRuntimeReference::load(int threads) { return std::stod(ask("load " + std::to_string(threads)).substr(7)); }

double OnnxRuntimeReference::run() { return std::stod(ask("run").substr(4)); }

std::vector<float> OnnxRuntimeReference::lastOutput() {
    ask("save " + outputFile_.string());
    // Opened at the end, so tellg gives the size: 188 x 1024 floats are 770048 bytes.
    std::ifstream file(outputFile_, std::ios::binary | std::ios::ate);
    std::vector<float> values(static_cast<size_t>(file.tellg()) / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

}  // namespace fastconformer
