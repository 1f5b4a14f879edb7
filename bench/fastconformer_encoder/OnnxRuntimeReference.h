// onnxruntime, as the benchmark's reference, in a child process: Node.js with
// the onnxruntime-node package (installed by setup-onnxruntime) runs
// onnxruntime-runner.cjs, which this class drives line by line.
//
//   OnnxRuntimeReference ort(bundle.path / kOnnxModel, inputFile, "mel", {1, 128, 1501});
//   double loadSeconds = ort.load(4);
//   double ms = ort.run();
//   std::vector<float> out = ort.lastOutput();
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fastconformer {

class OnnxRuntimeReference {
public:
    // Where the package is looked for: $TAMO_ONNXRUNTIME_NODE_MODULES, else
    // third_party/onnxruntime-node/node_modules of the source tree. None when missing.
    static std::optional<std::filesystem::path> nodeModules();

    OnnxRuntimeReference(const std::filesystem::path& model, const std::filesystem::path& input,
                         const std::string& inputName, const std::vector<int64_t>& dims);
    ~OnnxRuntimeReference();
    OnnxRuntimeReference(const OnnxRuntimeReference&) = delete;
    OnnxRuntimeReference& operator=(const OnnxRuntimeReference&) = delete;

    double load(int threads);          // seconds to create the session
    double run();                      // milliseconds of one run
    std::vector<float> lastOutput();   // of the last run

private:
    std::string ask(const std::string& command);   // throws std::runtime_error on "error ..." or a dead child

    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    std::filesystem::path outputFile_;
};

}  // namespace fastconformer
